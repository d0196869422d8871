/*
 * Gives each table two shapes: a row struct holding one complete record, and a Companion holding
 * the columns a write should touch. Reads go from a ResultRow through the static read() into plain
 * values; writes leave a Companion through columns() as ColumnValues. Texts such as kind, icon and
 * repeat stay QString here, so turning them into enums is left to the code that uses the rows.
 * Nullable columns are std::optional in both shapes.
 */
#pragma once

// Rows and change records of the four credit-economy tables: game_events (the
// ledger), folego_lots (earned credit), focus_sessions and personal_tasks.
// Instants are whole seconds in the database; a fraction of a second is lost
// on every write.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/store/sql.h"

namespace murvello {

struct GameEvent {
    QString id;
    QString kind;
    // Local calendar day as a YYYY-MM-DD key, kept beside occurredAt because the service's
    // duplicate checks look events up by day, kind and source. For a stored focus session it is
    // the day the planned end falls on, which can differ from the day of occurredAt.
    QString day;
    std::int64_t folegoMinutes = 0;
    std::optional<QString> sourceId;
    QString detailJson;
    QDateTime occurredAt;
    QDateTime updatedAt;
    std::optional<QDateTime> syncedAt;

    // Instants compare to the millisecond, so a row built in memory at 10:00:00.750 does not equal
    // the same row read back as 10:00:00.
    bool operator==(const GameEvent&) const = default;
    // "GameEvent(id: ..., kind: ..., ...)", fields in column order.
    QString toString() const;
    // Keyed by field name, instants as milliseconds since the epoch.
    nlohmann::ordered_json toJson() const;
    static GameEvent read(const ResultRow& row, const std::string& prefix = {});
};

struct FolegoLot {
    QString id;
    std::int64_t minutesGranted = 0;
    std::int64_t minutesConsumed = 0;
    QString source;  // "quest" or "focus_session"
    // The task id for a quest, the session id for a focus session.
    std::optional<QString> sourceId;
    QDateTime earnedAt;
    QDateTime expiresAt;
    QDateTime updatedAt;
    std::optional<QDateTime> syncedAt;

    bool operator==(const FolegoLot&) const = default;
    QString toString() const;
    nlohmann::ordered_json toJson() const;
    static FolegoLot read(const ResultRow& row, const std::string& prefix = {});
};

struct FocusSessionRow {
    QString id;
    QDateTime startedAt;
    std::int64_t plannedMinutes = 0;
    std::optional<QDateTime> endedAt;
    QString outcome;  // "running", "completed" or "abandoned"
    // Can be 0 on a completed session: the wake pass closes a session unpaid when the economy is
    // off or the clock was set back.
    std::int64_t rewardMinutes = 0;
    QDateTime updatedAt;
    std::optional<QDateTime> syncedAt;

    bool operator==(const FocusSessionRow&) const = default;
    QString toString() const;
    nlohmann::ordered_json toJson() const;
    static FocusSessionRow read(const ResultRow& row, const std::string& prefix = {});
};

struct PersonalTaskRow {
    QString id;
    QString name;
    QString icon;
    QString repeat;
    std::int64_t rewardMinutes = 0;
    QDateTime createdAt;
    QDateTime updatedAt;
    // Once set, the service treats the task as missing for both completion and editing.
    std::optional<QDateTime> deletedAt;
    std::optional<QDateTime> syncedAt;

    bool operator==(const PersonalTaskRow&) const = default;
    QString toString() const;
    nlohmann::ordered_json toJson() const;
    static PersonalTaskRow read(const ResultRow& row, const std::string& prefix = {});
};

// Qt's hash containers need equal rows to hash equally. Equality covers every field, so two
// versions of one record with the same id but different updatedAt are different keys.
size_t qHash(const GameEvent& row, size_t seed = 0);
size_t qHash(const FolegoLot& row, size_t seed = 0);
size_t qHash(const FocusSessionRow& row, size_t seed = 0);
size_t qHash(const PersonalTaskRow& row, size_t seed = 0);

// Change records: an insert writes the present columns and leaves the others
// to their defaults; an update writes exactly the present columns.

struct GameEventsCompanion {
    static constexpr const char* tableName = "game_events";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    // Columns an insert has to supply. Those not listed here, such as folego_minutes and
    // synced_at, may be left to the table.
    static constexpr std::array<const char*, 5> requiredColumns{"id", "kind", "day", "occurred_at", "updated_at"};

    Value<QString> id;
    Value<QString> kind;
    Value<QString> day;
    Value<std::int64_t> folegoMinutes;
    // Two layers: the Value says whether the column is written at all, the optional inside says
    // whether what is written is null. Clearing a column therefore needs a present Value holding
    // an empty optional.
    Value<std::optional<QString>> sourceId;
    Value<QString> detailJson;
    Value<QDateTime> occurredAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> syncedAt;

    ColumnValues columns() const;
};

struct FolegoLotsCompanion {
    static constexpr const char* tableName = "folego_lots";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 6> requiredColumns{"id", "minutes_granted", "source", "earned_at", "expires_at", "updated_at"};

    Value<QString> id;
    Value<std::int64_t> minutesGranted;
    Value<std::int64_t> minutesConsumed;
    Value<QString> source;
    Value<std::optional<QString>> sourceId;
    Value<QDateTime> earnedAt;
    Value<QDateTime> expiresAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> syncedAt;

    ColumnValues columns() const;
};

struct FocusSessionsCompanion {
    static constexpr const char* tableName = "focus_sessions";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 4> requiredColumns{"id", "started_at", "planned_minutes", "updated_at"};

    Value<QString> id;
    Value<QDateTime> startedAt;
    Value<std::int64_t> plannedMinutes;
    Value<std::optional<QDateTime>> endedAt;
    Value<QString> outcome;
    Value<std::int64_t> rewardMinutes;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> syncedAt;

    ColumnValues columns() const;
};

struct PersonalTasksCompanion {
    static constexpr const char* tableName = "personal_tasks";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 7> requiredColumns{"id", "name", "icon", "repeat", "reward_minutes", "created_at", "updated_at"};

    Value<QString> id;
    Value<QString> name;
    Value<QString> icon;
    Value<QString> repeat;
    Value<std::int64_t> rewardMinutes;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<std::optional<QDateTime>> syncedAt;

    ColumnValues columns() const;
};

}  // namespace murvello
