#pragma once

// The rows of a screen's list (lessons, a feed, day chips, ...): each row is
// a key and the values of the list's named roles. A new list is applied row by
// row, so a view keeps its delegates, their focus and its scroll position, and
// only the rows that changed are drawn again.
//
//   ValueRowsModel pills({"label", "selected"});
//   pills.replace({{"none", {{"label", "No limit"}, {"selected", true}}}, ...});
//
// Besides its named roles, each row offers `entry`: all its values at once,
// for a delegate that hands the row to a component.

#include <QHash>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "util/keyed_list_model.h"

namespace murvello {

struct ValueRow {
    QString key;
    QVariantMap values;  // by role name
    bool operator==(const ValueRow&) const = default;
};

class ValueRowsModel : public KeyedRows<ValueRow> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum { EntryRole = Qt::UserRole + 1, FirstValueRole };

    explicit ValueRowsModel(QStringList roles, QObject* parent = nullptr);
    // Rows replaced from plain maps take their key from the value under
    // keyName, or from their place when it is empty.
    ValueRowsModel(QStringList roles, QString keyName, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return rowCount(); }
    void replace(std::vector<ValueRow> rows) { replaceEntries(std::move(rows)); }
    void replace(const QVariantList& rows);

    // One row's values; empty outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;
    // One value of one row; invalid outside the list.
    Q_INVOKABLE QVariant value(int row, const QString& role) const;
    // The rows as their delegates see them, and their keys, in order.
    QVariantList values() const;
    QStringList keys() const;

signals:
    void countChanged();

protected:
    QString keyOf(const ValueRow& row) const override { return row.key; }

private:
    QStringList roles_;
    QString keyName_;
};

}  // namespace murvello
