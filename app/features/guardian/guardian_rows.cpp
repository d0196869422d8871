/*
 * Serves a list of value maps to QML, with the role names fixed at construction. Callers pass the
 * whole new list to replace(), which gives each map a key and leaves the row changes to the keyed
 * base class; data() and get() then read from the stored maps.
 */
#include "features/guardian/guardian_rows.h"

#include <utility>
#include <vector>

namespace murvello::guardian {

GuardianRows::GuardianRows(QStringList roles, QString keyName, QObject* parent)
    : KeyedRows(parent), roles_(std::move(roles)), keyName_(std::move(keyName)) {
    // These are the changes that can alter the number of rows; moves and value updates leave it as
    // it was.
    connect(this, &QAbstractItemModel::rowsInserted, this, &GuardianRows::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &GuardianRows::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &GuardianRows::countChanged);
}

QVariant GuardianRows::data(const QModelIndex& index, int role) const {
    const GuardianRow* row = entryAt(index);
    if (!row) return {};
    if (role == RowRole) return row->values;
    // The role's offset is its index in roles_: with roles "title" and "time", FirstValueRole + 1
    // gives "time". Built-in roles such as Qt::DisplayRole fall below zero and answer empty.
    const int value = role - FirstValueRole;
    if (value < 0 || value >= roles_.size()) return {};
    return row->values.value(roles_.at(value));
}

QHash<int, QByteArray> GuardianRows::roleNames() const {
    QHash<int, QByteArray> names{{RowRole, QByteArrayLiteral("entry")}};
    for (int i = 0; i < roles_.size(); ++i) names.insert(FirstValueRole + i, roles_.at(i).toUtf8());
    return names;
}

QVariantList GuardianRows::values() const {
    QVariantList out;
    for (const auto& row : entries()) out.append(row.values);
    return out;
}

QVariantMap GuardianRows::get(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    return entries()[static_cast<std::size_t>(row)].values;
}

void GuardianRows::replace(const QVariantList& rows) {
    std::vector<GuardianRow> next;
    next.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap values = rows.at(i).toMap();
        QString key = keyName_.isEmpty() ? QString() : values.value(keyName_).toString();
        // A row keyed by position takes its identity from its place, so a row put in ahead of it
        // shifts its key.
        if (key.isEmpty()) key = QString::number(i);
        next.push_back({key, values});
    }
    replaceEntries(std::move(next));
}

}  // namespace murvello::guardian
