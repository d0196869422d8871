/*
 * Serves rows of named values to a view through numbered roles. replace() gives each map a key and
 * hands the list to replaceEntries(), which compares it with the current rows and announces the
 * differences; data(), get() and the list getters then read the stored entries.
 */
#include "ui/value_rows_model.h"

#include <utility>

namespace murvello {

ValueRowsModel::ValueRowsModel(QStringList roles, QObject* parent) : ValueRowsModel(std::move(roles), QString(), parent) {}

ValueRowsModel::ValueRowsModel(QStringList roles, QString keyName, QObject* parent)
    : KeyedRows(parent), roles_(std::move(roles)), keyName_(std::move(keyName)) {
    // One replace() may emit countChanged several times, once for each insertion or removal; a row
    // changed in place emits none.
    connect(this, &QAbstractItemModel::rowsInserted, this, &ValueRowsModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ValueRowsModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ValueRowsModel::countChanged);
}

QVariant ValueRowsModel::data(const QModelIndex& index, int role) const {
    const ValueRow* row = entryAt(index);
    if (!row) return {};
    if (role == EntryRole) return row->values;
    // Roles are numbered by their place in roles_, as in roleNames(): with {"label", "selected"},
    // FirstValueRole + 1 gives 1, "selected". Built-in roles such as Qt::DisplayRole come out
    // negative and yield an invalid value.
    const int at = role - FirstValueRole;
    if (at < 0 || at >= roles_.size()) return {};
    return row->values.value(roles_.at(at));
}

QHash<int, QByteArray> ValueRowsModel::roleNames() const {
    QHash<int, QByteArray> names{{EntryRole, QByteArrayLiteral("entry")}};
    for (int i = 0; i < roles_.size(); ++i) names.insert(FirstValueRole + i, roles_.at(i).toUtf8());
    return names;
}

void ValueRowsModel::replace(const QVariantList& rows) {
    std::vector<ValueRow> next;
    next.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap values = rows.at(i).toMap();
        QString key = keyName_.isEmpty() ? QString() : values.value(keyName_).toString();
        // Keys taken from the position do not follow content: a map added at the front gets "0",
        // and the old rows are compared with whatever now stands at their index.
        if (key.isEmpty()) key = QString::number(i);
        next.push_back({key, values});
    }
    replaceEntries(std::move(next));
}

QVariantMap ValueRowsModel::get(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    return entries()[static_cast<std::size_t>(row)].values;
}

QVariant ValueRowsModel::value(int row, const QString& role) const { return get(row).value(role); }

QVariantList ValueRowsModel::values() const {
    QVariantList out;
    for (const ValueRow& row : entries()) out.append(row.values);
    return out;
}

QStringList ValueRowsModel::keys() const {
    QStringList out;
    for (const ValueRow& row : entries()) out.append(row.key);
    return out;
}

}  // namespace murvello
