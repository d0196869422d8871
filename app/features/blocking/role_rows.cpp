/*
 * Numbers a list of role names as Qt roles and answers delegates from each row's value map;
 * roleNames and data must keep the same numbering.
 */
#include "features/blocking/role_rows.h"

namespace murvello {

RoleRowsModel::RoleRowsModel(QStringList roles, QObject* parent) : KeyedRows(parent), roles_(std::move(roles)) {}

QVariant RoleRowsModel::data(const QModelIndex& index, int role) const {
    const RoleRow* row = entryAt(index);
    // Undoes the numbering of roleNames: with {"label", "selected"}, "selected" is Qt::UserRole +
    // 2, so at is 1.
    const int at = role - (Qt::UserRole + 1);
    if (!row || at < 0 || at >= roles_.size()) return {};
    return row->values.value(roles_[at]);
}

QHash<int, QByteArray> RoleRowsModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roles_[i].toUtf8());
    return names;
}

void RoleRowsModel::replace(std::vector<RoleRow> rows) {
    const int before = rowCount();
    replaceEntries(std::move(rows));
    // New contents under an unchanged row count emit no countChanged.
    if (rowCount() != before) emit countChanged();
}

QVariant RoleRowsModel::value(int row, const QString& role) const {
    if (row < 0 || row >= rowCount()) return {};
    return entries()[static_cast<std::size_t>(row)].values.value(role);
}

QStringList RoleRowsModel::keys() const {
    QStringList out;
    for (const RoleRow& row : entries()) out.append(row.key);
    return out;
}

}  // namespace murvello
