/*
 * Serves each row's value map under consecutive role numbers that start just above Qt::UserRole,
 * and turns row insertions, removals and resets into the count's change signal.
 */
#include "features/kid/kid_list_model.h"

namespace murvello {

KidListModel::KidListModel(QByteArrayList roles, QObject* parent) : KeyedRows(parent), roles_(std::move(roles)) {
    connect(this, &QAbstractItemModel::rowsInserted, this, &KidListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &KidListModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &KidListModel::countChanged);
}

QVariant KidListModel::data(const QModelIndex& index, int role) const {
    const KidListRow* row = entryAt(index);
    // Undoes the numbering of roleNames(): Qt::UserRole + 3 gives 2, the third role name.
    const int at = role - (Qt::UserRole + 1);
    if (!row || at < 0 || at >= roles_.size()) return {};
    return row->values.value(QString::fromLatin1(roles_.at(at)));
}

QHash<int, QByteArray> KidListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roles_.at(i));
    return names;
}

}  // namespace murvello
