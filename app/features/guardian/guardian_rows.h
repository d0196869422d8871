#pragma once

// The rows of a guardian list: each row is the set of texts and flags its
// delegate shows, under the role names the model declares, with a key that
// keeps the row's identity across updates (a request, a record, a device).
// A new list is applied row by row, so a feed that gains a line keeps its
// scroll position and its other delegates.

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "core/util/keyed_list_model.h"

namespace murvello::guardian {

struct GuardianRow {
    QString key;
    QVariantMap values;
    bool operator==(const GuardianRow&) const = default;
};

class GuardianRows : public KeyedRows<GuardianRow> {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // `entry` is the whole row, for delegates that hand it to a component;
    // every other role is one of the row's values.
    enum { RowRole = Qt::UserRole + 1, FirstValueRole };

    // The row's key is its value under keyName, or its position when that is
    // empty.
    GuardianRows(QStringList roles, QString keyName, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return rowCount(); }
    // The rows as their delegates see them.
    QVariantList values() const;
    Q_INVOKABLE QVariantMap get(int row) const;

    void replace(const QVariantList& rows);

signals:
    void countChanged();

protected:
    QString keyOf(const GuardianRow& row) const override { return row.key; }

private:
    QStringList roles_;
    QString keyName_;
};

}  // namespace murvello::guardian
