#pragma once

// The hosted project's row-level policies: which rows of which tables a
// signed-in user reads and writes. A user reaches the families they own or
// have a member row in, and through them those families' members, devices
// and rule sets; account rows (profiles, feedback, alert settings, game
// rows) through their own id. The key alone (no user) reaches no row.

#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace murvello::local_backend::access {

// What one user reaches, worked out once from the stored rows.
struct Reach {
    QString userId;
    QSet<QString> families;
    QSet<QString> members;
    QSet<QString> devices;
    QSet<QString> ruleSets;
};

// The stored rows of a table whose column holds one of the values, found by
// the column's index (an empty list for an unknown table).
using RowLookup = std::function<std::vector<nlohmann::json>(const QString& table, const QString& column,
                                                             const QStringList& values)>;

Reach reachOf(const QString& userId, const RowLookup& rows);
// Whether the rules let the reach read or write this row of the table; a
// table outside the hosted schema has no rules.
bool reaches(const Reach& reach, const QString& table, const nlohmann::json& row);
// The family a device belongs to (through its member row).
std::optional<QString> familyOfDevice(const QString& deviceId, const RowLookup& rows);

// The column whose values bound the rows of the table the reach may touch,
// and those values (none at all for a hosted table it reaches no row of); no
// bound for a table outside the hosted schema. Every row `reaches` lets
// through has one of the values in that column.
struct Bound {
    QString column;
    QStringList values;
};
std::optional<Bound> boundOf(const Reach& reach, const QString& table);

}  // namespace murvello::local_backend::access
