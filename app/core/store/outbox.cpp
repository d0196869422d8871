/*
 * Stores what the app still has to send and how far it has pulled. An edit is queued, read oldest
 * first, and then either deleted or kept with a higher attempt count and the last error. An event
 * stays in its table after upload and is only marked with a time, so block hits can still be
 * listed afterwards. A cursor per scope remembers the last log id. The outbox functions do the SQL
 * on a Connection, and the AppDatabase methods at the end wrap them in run, adding the current
 * time where one is stored.
 */
#include "core/store/outbox.h"

#include "core/store/database.h"

namespace murvello {

// enqueueMutation sets neither id, attempts nor last_error, so for a new row these are skipped
// here and come from the table definition.
ColumnValues PendingMutationsCompanion::columns() const {
    ColumnValues values;
    addIfPresent(values, "id", id);
    addIfPresent(values, "entity_type", entityType);
    addIfPresent(values, "entity_id", entityId);
    addIfPresent(values, "op", op);
    addIfPresent(values, "field", field);
    addIfPresent(values, "value_json", valueJson);
    addIfPresent(values, "base_version", baseVersion);
    addIfPresent(values, "updated_at", updatedAt);
    addIfPresent(values, "attempts", attempts);
    addIfPresent(values, "last_error", lastError);
    return values;
}

ColumnValues PendingEventsCompanion::columns() const {
    ColumnValues values;
    addIfPresent(values, "id", id);
    addIfPresent(values, "kind", kind);
    addIfPresent(values, "subtype", subtype);
    addIfPresent(values, "target", target);
    addIfPresent(values, "rule_id", ruleId);
    addIfPresent(values, "detail_json", detailJson);
    addIfPresent(values, "occurred_at", occurredAt);
    addIfPresent(values, "uploaded_at", uploadedAt);
    addIfPresent(values, "attempts", attempts);
    return values;
}

ColumnValues SyncCursorsCompanion::columns() const {
    ColumnValues values;
    addIfPresent(values, "scope", scope);
    addIfPresent(values, "last_log_id", lastLogId);
    addIfPresent(values, "last_pulled_at", lastPulledAt);
    return values;
}

namespace outbox {

namespace {

// Gives one bound value per id, to match the placeholders(ids.size()) in the statement. The type
// is named outright so that the id is stored as a 64-bit integer without any choice of conversion.
SqlArgs idArgs(const std::vector<std::int64_t>& ids) {
    SqlArgs args;
    for (auto id : ids) args.emplace_back(std::in_place_type<std::int64_t>, id);
    return args;
}

QString compact(const Json& json) {
    return QString::fromStdString(json.dump());
}

}  // namespace

// Fields are filled by position, so the order here must follow the declaration of PendingMutation.
// readEvent depends on PendingEvent in the same way.
PendingMutation readMutation(const ResultRow& row) {
    return PendingMutation{row.integer("id"),
                           row.text("entity_type"),
                           row.text("entity_id"),
                           row.text("op"),
                           row.optText("field"),
                           row.text("value_json"),
                           row.optInteger("base_version"),
                           row.time("updated_at"),
                           row.integer("attempts"),
                           row.optText("last_error")};
}

PendingEvent readEvent(const ResultRow& row) {
    return PendingEvent{row.integer("id"),        row.text("kind"),
                        row.optText("subtype"),   row.optText("target"),
                        row.optText("rule_id"),   row.text("detail_json"),
                        row.time("occurred_at"),  row.optTime("uploaded_at"),
                        row.integer("attempts")};
}

void enqueueMutation(Connection& connection, const MutationRequest& request, const QDateTime& now) {
    Json wrapped = Json::object();
    // The wrapper object keeps value_json valid JSON for every edit: the value 5 is stored as
    // {"value":5}, while a missing value and an explicit null both become {"value":null}.
    wrapped["value"] = request.value.value_or(Json());
    PendingMutationsCompanion record;
    record.entityType = request.entityType;
    record.entityId = request.entityId;
    record.op = request.op;
    record.field = request.field;
    record.valueJson = compact(wrapped);
    record.baseVersion = request.baseVersion;
    // The caller's own edit time wins over the clock. It also sets the place in the queue, so an
    // edit with an earlier time is read before ones queued sooner.
    record.updatedAt = request.updatedAt.value_or(now);
    insertRecord(connection, record);
}

std::vector<PendingMutation> queuedMutations(Connection& connection, int limit) {
    // The id breaks ties between edits with the same time, which keeps the order stable from one
    // read to the next.
    return connection.select(
        "SELECT * FROM pending_mutations ORDER BY updated_at ASC, id ASC LIMIT ?",
        sqlArgs(limit), readMutation);
}

void recordMutationFailure(Connection& connection, const std::vector<std::int64_t>& ids,
                           const QString& message) {
    // With no ids there is nothing to change, so no statement with an empty list is built.
    if (ids.empty()) return;
    // The message goes first because its parameter stands before the id list in the statement. For
    // ids 4 and 9 the bound values are message, 4, 9.
    SqlArgs args{message};
    for (auto id : ids) args.emplace_back(std::in_place_type<std::int64_t>, id);
    // The count is raised inside SQL, so no earlier read is needed. The new message replaces the
    // previous one, and the row stays in the queue for another try.
    connection.execute(
        "UPDATE pending_mutations SET attempts = attempts + 1, last_error = ? WHERE id IN (" +
            placeholders(ids.size()) + ")",
        args);
}

// Ids without a row are simply not matched, so deleting the same batch twice does no harm.
void deleteMutations(Connection& connection, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    connection.execute("DELETE FROM pending_mutations WHERE id IN (" + placeholders(ids.size()) + ")",
                       idArgs(ids));
}

void enqueueEvent(Connection& connection, const EventRequest& request) {
    PendingEventsCompanion record;
    record.kind = request.kind;
    record.subtype = request.subtype;
    record.target = request.target;
    record.ruleId = request.ruleId;
    // Encoding comes before the insert, so a detail that cannot be encoded fails without leaving a
    // row.
    record.detailJson = compact(request.detail);
    // Events carry their own time, which is why this function takes no current time, unlike
    // enqueueMutation.
    record.occurredAt = request.occurredAt;
    insertRecord(connection, record);
}

std::vector<PendingEvent> pendingTamperEvents(Connection& connection, int limit) {
    // An event leaves this list only once uploaded_at is set. The attempt count plays no part, so
    // a failed event comes back on the next call, still in order of occurrence.
    return connection.select(
        "SELECT * FROM pending_events WHERE kind = 'tamper' AND uploaded_at IS NULL "
        "ORDER BY occurred_at ASC, id ASC LIMIT ?",
        sqlArgs(limit), readEvent);
}

// Touches the counter alone; uploaded_at stays null, so the events remain pending.
void bumpEventAttempts(Connection& connection, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    connection.execute("UPDATE pending_events SET attempts = attempts + 1 WHERE id IN (" +
                           placeholders(ids.size()) + ")",
                       idArgs(ids));
}

void markEventsUploaded(Connection& connection, const std::vector<std::int64_t>& ids,
                        const QDateTime& now) {
    if (ids.empty()) return;
    // The time is converted to its stored form by hand because this statement does not go through
    // a change record. It is bound first, ahead of the ids, as in recordMutationFailure.
    SqlArgs args{toSql(now)};
    for (auto id : ids) args.emplace_back(std::in_place_type<std::int64_t>, id);
    connection.execute(
        "UPDATE pending_events SET uploaded_at = ? WHERE id IN (" + placeholders(ids.size()) + ")",
        args);
}

std::vector<PendingEvent> recentBlockHits(Connection& connection) {
    // Uploaded hits are included, since uploaded_at is not tested here. The id decides between
    // hits with the same time, the later row coming first.
    return connection.select(
        "SELECT * FROM pending_events WHERE kind = 'block_hit' "
        "ORDER BY occurred_at DESC, id DESC LIMIT ?",
        sqlArgs(kRecentBlockHits), readEvent);
}

// The scope is the key, so there is one row per scope and saving again replaces its values. The
// new id is not compared with the stored one; whatever the caller passes becomes the position.
void saveCursor(Connection& connection, const QString& scope, std::int64_t lastLogId,
                const QDateTime& now) {
    SyncCursorsCompanion record;
    record.scope = scope;
    record.lastLogId = lastLogId;
    record.lastPulledAt = std::optional<QDateTime>(now);
    upsertRecord(connection, record);
}

std::int64_t cursorFor(Connection& connection, const QString& scope) {
    // A scope that was never saved gives 0, the same as a row whose last log id is 0, so callers
    // need no separate case for the first pull.
    return connection
        .selectOne("SELECT last_log_id FROM sync_cursors WHERE scope = ?", sqlArgs(scope),
                   [](const ResultRow& row) { return row.integer("last_log_id"); })
        .value_or(0);
}

}  // namespace outbox

// --- AppDatabase operations --------------------------------------------------

QCoro::Task<void> AppDatabase::enqueueMutation(MutationRequest request) {
    // The clock is read when the method is called, so the fallback edit time does not depend on
    // when the lambda gets to run.
    const QDateTime now = this->now();
    return run([request, now](Connection& c) { outbox::enqueueMutation(c, request, now); });
}

QCoro::Task<std::vector<PendingMutation>> AppDatabase::queuedMutations(int limit) {
    return run([limit](Connection& c) { return outbox::queuedMutations(c, limit); });
}

QCoro::Task<void> AppDatabase::recordMutationFailure(std::vector<std::int64_t> ids, QString message) {
    // The list and the message are copied into the lambda because the parameters are gone once
    // this function has returned its task.
    return run([ids, message](Connection& c) { outbox::recordMutationFailure(c, ids, message); });
}

QCoro::Task<void> AppDatabase::deleteMutations(std::vector<std::int64_t> ids) {
    return run([ids](Connection& c) { outbox::deleteMutations(c, ids); });
}

QCoro::Task<void> AppDatabase::enqueueEvent(EventRequest request) {
    return run([request](Connection& c) { outbox::enqueueEvent(c, request); });
}

QCoro::Task<std::vector<PendingEvent>> AppDatabase::pendingTamperEvents(int limit) {
    return run([limit](Connection& c) { return outbox::pendingTamperEvents(c, limit); });
}

QCoro::Task<void> AppDatabase::bumpEventAttempts(std::vector<std::int64_t> ids) {
    return run([ids](Connection& c) { outbox::bumpEventAttempts(c, ids); });
}

QCoro::Task<void> AppDatabase::markEventsUploaded(std::vector<std::int64_t> ids) {
    // One reading serves the whole batch, so all its events get the same upload time.
    const QDateTime now = this->now();
    return run([ids, now](Connection& c) { outbox::markEventsUploaded(c, ids, now); });
}

QCoro::Task<std::vector<PendingEvent>> AppDatabase::recentBlockHits() {
    return run([](Connection& c) { return outbox::recentBlockHits(c); });
}

QCoro::Task<void> AppDatabase::saveCursor(QString scope, std::int64_t lastLogId) {
    const QDateTime now = this->now();
    return run([scope, lastLogId, now](Connection& c) { outbox::saveCursor(c, scope, lastLogId, now); });
}

QCoro::Task<std::int64_t> AppDatabase::cursorFor(QString scope) {
    return run([scope](Connection& c) { return outbox::cursorFor(c, scope); });
}

}  // namespace murvello
