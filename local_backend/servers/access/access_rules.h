#pragma once

// The hosted project's row-level policies: which rows of which tables a
// signed-in user reads and writes. A user reaches the families they own or
// have a member row in, and through them those families' members, devices
// and rule sets; account rows (profiles, feedback, alert settings, game
// rows) through their own id. The key alone (no user) reaches no row.

#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace murvello::local_backend::access {

// What one user reaches, worked out once from the stored rows.
struct Reach {
    QString userId;
    QSet<QString> families;
    QSet<QString> members;
    QSet<QString> devices;
    QSet<QString> ruleSets;
};

// The stored rows of a table (an empty array for an unknown one).
using StoredRows = std::function<const nlohmann::json&(const QString& table)>;

Reach reachOf(const QString& userId, const StoredRows& rows);
// Whether the rules let the reach read or write this row of the table; a
// table outside the hosted schema has no rules.
bool reaches(const Reach& reach, const QString& table, const nlohmann::json& row);
// The family a device belongs to (through its member row).
std::optional<QString> familyOfDevice(const QString& deviceId, const StoredRows& rows);

}  // namespace murvello::local_backend::access
