#pragma once

// Table local_settings: one text value per key. Every value is text; an absent
// key is a state of its own, never equal to any stored text.

#include "core/store/sql.h"

#include <QString>

#include <array>
#include <optional>

namespace murvello {

struct LocalSetting {
    QString key;
    QString value;
    bool operator==(const LocalSetting&) const = default;
};

struct LocalSettingsCompanion {
    static constexpr const char* tableName = "local_settings";
    static constexpr std::array<const char*, 1> keyColumns{"key"};
    static constexpr std::array<const char*, 2> requiredColumns{"key", "value"};

    Value<QString> key;
    Value<QString> value;

    ColumnValues columns() const;
};

namespace settings_table {

// The value of the key, or none.
std::optional<QString> get(Connection& connection, const QString& key);
// Inserts the row or, for an existing key, updates its value in the same statement.
void put(Connection& connection, const QString& key, const QString& value);
// Deletes the row; yields the rows deleted (0 for an absent key).
int remove(Connection& connection, const QString& key);

}  // namespace settings_table
}  // namespace murvello
