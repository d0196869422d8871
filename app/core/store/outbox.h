#pragma once

// Tables that carry the app's traffic with the backend: pending_mutations (the
// outbox of local edits, one backend row change per row), pending_events (block
// hits and tamper events reported by the enforcement side) and sync_cursors
// (per scope, the last change-log entry pulled).

#include "core/rule_set/rule_set_enums.h"
#include "core/store/sql.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace murvello {

struct PendingMutation {
    std::int64_t id = 0;
    QString entityType;
    QString entityId;  // the backend key columns joined with "/"
    QString op;        // "insert", "update" or "delete"
    std::optional<QString> field;
    QString valueJson;  // {"value": ...}
    std::optional<std::int64_t> baseVersion;
    QDateTime updatedAt;
    std::int64_t attempts = 0;
    std::optional<QString> lastError;
    bool operator==(const PendingMutation&) const = default;
};

struct PendingMutationsCompanion {
    static constexpr const char* tableName = "pending_mutations";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 4> requiredColumns{"entity_type", "entity_id", "op",
                                                                "updated_at"};
    Value<std::int64_t> id;
    Value<QString> entityType;
    Value<QString> entityId;
    Value<QString> op;
    Value<std::optional<QString>> field;
    Value<QString> valueJson;
    Value<std::optional<std::int64_t>> baseVersion;
    Value<QDateTime> updatedAt;
    Value<std::int64_t> attempts;
    Value<std::optional<QString>> lastError;

    ColumnValues columns() const;
};

struct PendingEvent {
    std::int64_t id = 0;
    QString kind;  // "block_hit" or "tamper"
    std::optional<QString> subtype;
    std::optional<QString> target;
    std::optional<QString> ruleId;
    QString detailJson;
    QDateTime occurredAt;
    std::optional<QDateTime> uploadedAt;
    std::int64_t attempts = 0;
    bool operator==(const PendingEvent&) const = default;
};

struct PendingEventsCompanion {
    static constexpr const char* tableName = "pending_events";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 2> requiredColumns{"kind", "occurred_at"};
    Value<std::int64_t> id;
    Value<QString> kind;
    Value<std::optional<QString>> subtype;
    Value<std::optional<QString>> target;
    Value<std::optional<QString>> ruleId;
    Value<QString> detailJson;
    Value<QDateTime> occurredAt;
    Value<std::optional<QDateTime>> uploadedAt;
    Value<std::int64_t> attempts;

    ColumnValues columns() const;
};

struct SyncCursor {
    QString scope;
    std::int64_t lastLogId = 0;
    std::optional<QDateTime> lastPulledAt;
    bool operator==(const SyncCursor&) const = default;
};

struct SyncCursorsCompanion {
    static constexpr const char* tableName = "sync_cursors";
    static constexpr std::array<const char*, 1> keyColumns{"scope"};
    static constexpr std::array<const char*, 1> requiredColumns{"scope"};
    Value<QString> scope;
    Value<std::int64_t> lastLogId;
    Value<std::optional<QDateTime>> lastPulledAt;

    ColumnValues columns() const;
};

// One edit for the outbox. A missing value is written as {"value": null}; a
// missing time is the current time.
struct MutationRequest {
    QString entityType;
    QString entityId;
    QString op;
    std::optional<QString> field;
    std::optional<Json> value;
    std::optional<std::int64_t> baseVersion;
    std::optional<QDateTime> updatedAt;
};

// One event for the local queue.
struct EventRequest {
    QString kind;
    QDateTime occurredAt;
    std::optional<QString> subtype;
    std::optional<QString> target;
    std::optional<QString> ruleId;
    Json detail = Json::object();
};

namespace outbox {

inline constexpr int kDefaultMutationLimit = 200;
inline constexpr int kDefaultTamperLimit = 100;
inline constexpr int kRecentBlockHits = 20;

PendingMutation readMutation(const ResultRow& row);
PendingEvent readEvent(const ResultRow& row);

// The value is encoded before anything is written, so a value that is not valid
// JSON (a text that is not UTF-8) fails without a row.
void enqueueMutation(Connection& connection, const MutationRequest& request, const QDateTime& now);
// Oldest edit first: by updated_at, then by id.
std::vector<PendingMutation> queuedMutations(Connection& connection, int limit);
void recordMutationFailure(Connection& connection, const std::vector<std::int64_t>& ids,
                           const QString& message);
void deleteMutations(Connection& connection, const std::vector<std::int64_t>& ids);

void enqueueEvent(Connection& connection, const EventRequest& request);
std::vector<PendingEvent> pendingTamperEvents(Connection& connection, int limit);
void bumpEventAttempts(Connection& connection, const std::vector<std::int64_t>& ids);
void markEventsUploaded(Connection& connection, const std::vector<std::int64_t>& ids,
                        const QDateTime& now);
// The 20 block hits with the latest occurred_at, newest first.
std::vector<PendingEvent> recentBlockHits(Connection& connection);

void saveCursor(Connection& connection, const QString& scope, std::int64_t lastLogId,
                const QDateTime& now);
std::int64_t cursorFor(Connection& connection, const QString& scope);

}  // namespace outbox
}  // namespace murvello
