#pragma once

// The rows of a kid list (lessons, games, missions, badges, ...): each row is
// a key and the values of the list's named roles. A new list is applied row
// by row, so a view keeps its delegates and only the rows that changed are
// drawn again.

#include <QByteArrayList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "core/util/keyed_list_model.h"

namespace murvello {

struct KidListRow {
    QString key;
    QVariantMap values;  // by role name
    bool operator==(const KidListRow&) const = default;
};

class KidListModel : public KeyedRows<KidListRow> {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    KidListModel(QByteArrayList roles, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }
    void replace(std::vector<KidListRow> rows) { replaceEntries(std::move(rows)); }

signals:
    void countChanged();

protected:
    QString keyOf(const KidListRow& row) const override { return row.key; }

private:
    QByteArrayList roles_;
};

}  // namespace murvello
