/*
 * Stores and queries the credit economy's ledger, lots, focus sessions and personal tasks. The SQL
 * sits in plain functions that take an open Connection, so a caller can join several of them in
 * one transaction, as a credit spend does with its debits and ledger entry. The GamificationDao
 * methods further down add no logic: each passes the matching plain function to the database's
 * run() or watch(). Tasks are deleted by a timestamp, not by removing the row, and several ledger
 * and task queries depend on that mark.
 */
#include "core/gamification/gamification_dao.h"

#include "core/state/errors.h"

namespace murvello {

namespace {

// Plain functions around the static read() members, used as the row mappers of the queries below.
GameEvent readEvent(const ResultRow& row) { return GameEvent::read(row); }
FolegoLot readLot(const ResultRow& row) { return FolegoLot::read(row); }
FocusSessionRow readSession(const ResultRow& row) { return FocusSessionRow::read(row); }
PersonalTaskRow readTask(const ResultRow& row) { return PersonalTaskRow::read(row); }

}  // namespace

// A row whose icon or repeat text does not parse gives none instead of a task with a made-up
// value. Deleted rows are still converted and carry their deletedAt, so leaving them out is up to
// the query.
std::optional<PersonalTask> taskFromRow(const PersonalTaskRow& row) {
    const auto icon = tryParseTaskIcon(row.icon);
    const auto repeat = tryParseTaskRepeat(row.repeat);
    if (!icon || !repeat) return std::nullopt;
    return PersonalTask{row.id, row.name, *icon, *repeat, row.rewardMinutes, row.createdAt, row.updatedAt,
                        row.deletedAt};
}

namespace gamification_db {

// --- ledger ----------------------------------------------------------------

void insertGameEvent(Connection& db, const QString& id, GameEventKind kind, const QString& day,
                     std::int64_t folegoMinutes, const std::optional<QString>& sourceId,
                     const nlohmann::json& detail, const QDateTime& occurredAt, const QDateTime& updatedAt) {
    // `folegoMinutes` is signed: a spend of 10 is stored as -10. dump() throws when a string in
    // `detail` is not valid UTF-8, which ends the call before anything is written.
    GameEventsCompanion record;
    record.id = id;
    record.kind = wireName(kind);
    record.day = day;
    record.folegoMinutes = folegoMinutes;
    record.sourceId = sourceId;
    record.detailJson = QString::fromStdString(detail.dump());
    record.occurredAt = occurredAt;
    record.updatedAt = updatedAt;
    // A repeated grant (same id, or same kind, day and source for quest and
    // focus rewards) is dropped by the idempotency index without an error.
    insertRecord(db, record, InsertMode::OrIgnore);
}

// The answer is whether a row came back at all; its content is ignored, and LIMIT 1 ends the
// search at the first match. The day is part of the match, so the same source on another day does
// not count.
bool gameEventExists(Connection& db, const QString& day, GameEventKind kind, const QString& sourceId) {
    return db
        .selectOne("SELECT 1 AS found FROM game_events WHERE kind = ? AND day = ? AND source_id = ? LIMIT 1",
                   sqlArgs(wireName(kind), day, sourceId), [](const ResultRow&) { return true; })
        .has_value();
}

// Leaves the day out of the match, which suits tasks that can be done a single time. The task's
// repeat value is not looked at, so a repeating task also gives true after its first completion.
bool taskCompletedOnAnyDay(Connection& db, const QString& taskId) {
    return db
        .selectOne("SELECT 1 AS found FROM game_events WHERE kind = ? AND source_id = ? LIMIT 1",
                   sqlArgs(wireName(GameEventKind::questDone), taskId), [](const ResultRow&) { return true; })
        .has_value();
}

// The IN list holds three placeholders, one for each kind bound below, so adding a kind means
// changing both. The limit applies after the newest-first sort, so it is the oldest entries that
// fall away.
QList<GameEvent> eventsByKinds(Connection& db) {
    return toList(db.select("SELECT * FROM game_events WHERE kind IN (?, ?, ?) ORDER BY occurred_at DESC LIMIT ?",
                            sqlArgs(wireName(GameEventKind::questDone), wireName(GameEventKind::focusDone),
                                    wireName(GameEventKind::folegoSpend), kLedgerStreamLimit),
                            readEvent));
}

// The subquery hides completions of deleted tasks while their ledger rows stay stored. A row
// without a source is left out too, since NULL matches nothing in an IN list. No limit applies,
// unlike in eventsByKinds.
QList<GameEvent> taskCompletions(Connection& db) {
    return toList(db.select(
        "SELECT * FROM game_events WHERE kind = ?"
        " AND source_id IN (SELECT id FROM personal_tasks WHERE deleted_at IS NULL)"
        " ORDER BY occurred_at DESC",
        sqlArgs(wireName(GameEventKind::questDone)), readEvent));
}

// Returns the number of rows deleted; an event exactly at `cutoff` stays. The IS NOT NULL test
// matters: without it a completion with no source could make the whole NOT clause NULL, and the
// row would never be deleted. Once its task is marked deleted, an old completion can go as well.
int pruneGameEventsBefore(Connection& db, const QDateTime& cutoff, bool onlySynced) {
    // The completion of a live once-task is kept however old it is: it is
    // what tells that the task was done.
    std::string sql =
        "DELETE FROM game_events WHERE occurred_at < ?"
        " AND NOT (kind = ? AND source_id IS NOT NULL AND source_id IN"
        " (SELECT id FROM personal_tasks WHERE repeat = ? AND deleted_at IS NULL))";
    // Keeps rows without a sync time, however old, so that pruning does not drop what has not been
    // synced yet.
    if (onlySynced) sql += " AND synced_at IS NOT NULL";
    return db.execute(sql, sqlArgs(cutoff, wireName(GameEventKind::questDone), wireName(TaskRepeat::once)));
}

// --- lots ------------------------------------------------------------------

void insertLot(Connection& db, const QString& id, std::int64_t minutesGranted, const QString& source,
               const std::optional<QString>& sourceId, const QDateTime& earnedAt, const QDateTime& expiresAt,
               const QDateTime& updatedAt) {
    // A lot starts with nothing consumed. applyLotDebits later raises minutes_consumed and leaves
    // minutes_granted alone, so what is left is the difference of the two.
    FolegoLotsCompanion record;
    record.id = id;
    record.minutesGranted = minutesGranted;
    record.minutesConsumed = std::int64_t{0};
    record.source = source;
    record.sourceId = sourceId;
    record.earnedAt = earnedAt;
    record.expiresAt = expiresAt;
    record.updatedAt = updatedAt;
    insertRecord(db, record);
}

// Filters by time alone: a lot that is used up but not expired is still returned, and planSpend
// skips it. A lot expiring exactly at `now` is left out, the same rule the engine applies.
QList<FolegoLot> activeLots(Connection& db, const QDateTime& now) {
    return toList(
        db.select("SELECT * FROM folego_lots WHERE expires_at > ? ORDER BY expires_at ASC", sqlArgs(now), readLot));
}

// Takes no instant, so expired lots are included until they are pruned; balanceOf leaves them out
// at the `now` its caller gives.
QList<FolegoLot> allLots(Connection& db) {
    return toList(db.select("SELECT * FROM folego_lots ORDER BY expires_at ASC", {}, readLot));
}

// Works as a unit: a throw inside the callback abandons the transaction, so a spend across two
// lots is not left half paid. Debits are not compared with minutes_granted here; planSpend keeps
// each one within what its lot had left, so the plan has to come from current lots.
void applyLotDebits(Connection& db, const std::vector<LotDebit>& debits, const QDateTime& now) {
    if (debits.empty()) return;
    db.transaction([&](Connection& tx) {
        for (const auto& debit : debits) {
            const auto consumed = tx.selectOne("SELECT minutes_consumed FROM folego_lots WHERE id = ?",
                                               sqlArgs(debit.id),
                                               [](const ResultRow& row) { return row.integer("minutes_consumed"); });
            // A lot can be pruned between planning and paying. Throwing makes the whole payment
            // fail, where an update matching no row would pass unnoticed.
            if (!consumed) {
                throw StateError(QStringLiteral("Lote de Vezedo ") + debit.id +
                                 QStringLiteral(" não encontrado ao aplicar débito."));
            }
            // Adds to the value just read: 5 consumed and a debit of 6 store 11. The read is
            // repeated for each debit, so two debits on one lot add up.
            tx.update("folego_lots",
                      {{"minutes_consumed", toSql(*consumed + debit.minutes)}, {"updated_at", toSql(now)}},
                      "id = ?", sqlArgs(debit.id));
        }
    });
}

// Goes by expiry alone, whether or not the lot was used up. A lot expiring exactly at `cutoff`
// stays.
int pruneExpiredLotsBefore(Connection& db, const QDateTime& cutoff, bool onlySynced) {
    std::string sql = "DELETE FROM folego_lots WHERE expires_at < ?";
    if (onlySynced) sql += " AND synced_at IS NOT NULL";
    return db.execute(sql, sqlArgs(cutoff));
}

// --- focus sessions --------------------------------------------------------

void startFocusSession(Connection& db, const QString& id, std::int64_t plannedMinutes, const QDateTime& startedAt,
                       const QDateTime& updatedAt) {
    FocusSessionsCompanion record;
    record.id = id;
    record.startedAt = startedAt;
    record.plannedMinutes = plannedMinutes;
    // runningFocusSession looks for this exact text, so the two must change together. While such a
    // row exists, credit spends are refused.
    record.outcome = QStringLiteral("running");
    record.rewardMinutes = std::int64_t{0};
    record.updatedAt = updatedAt;
    // A second running session breaks the single-running index and fails.
    insertRecord(db, record);
}

// Selects by id alone, without asking whether the session is still running, and returns the number
// of rows changed: 0 for an unknown id. Any `outcome` other than "running" frees the way for the
// next session.
int finishFocusSession(Connection& db, const QString& id, const QDateTime& endedAt, const QString& outcome,
                       std::int64_t rewardMinutes) {
    FocusSessionsCompanion record;
    record.endedAt = std::optional<QDateTime>(endedAt);
    record.outcome = outcome;
    record.rewardMinutes = rewardMinutes;
    record.updatedAt = endedAt;
    return updateRecords(db, record, "id = ?", sqlArgs(id));
}

std::optional<FocusSessionRow> runningFocusSession(Connection& db) {
    return db.selectOne("SELECT * FROM focus_sessions WHERE outcome = ? ORDER BY started_at DESC LIMIT 1",
                        sqlArgs("running"), readSession);
}

std::optional<FocusSessionRow> focusSessionById(Connection& db, const QString& id) {
    return db.selectOne("SELECT * FROM focus_sessions WHERE id = ?", sqlArgs(id), readSession);
}

// --- tasks -----------------------------------------------------------------

void insertTask(Connection& db, const QString& id, const QString& name, const QString& icon, const QString& repeat,
                std::int64_t rewardMinutes, const QDateTime& createdAt, const QDateTime& updatedAt) {
    // `icon` and `repeat` are stored as given. Text that does not parse is accepted here but makes
    // taskFromRow return none later, so callers should pass names that its parsers know.
    PersonalTasksCompanion record;
    record.id = id;
    record.name = name;
    record.icon = icon;
    record.repeat = repeat;
    record.rewardMinutes = rewardMinutes;
    record.createdAt = createdAt;
    record.updatedAt = updatedAt;
    insertRecord(db, record);
}

int updateTask(Connection& db, const QString& id, const QString& name, const QString& icon, const QString& repeat,
               std::int64_t rewardMinutes, const QDateTime& updatedAt) {
    // created_at is not set, so an edited task keeps its place in activeTasks. A deleted task does
    // not match the condition, and the result is then 0.
    PersonalTasksCompanion record;
    record.name = name;
    record.icon = icon;
    record.repeat = repeat;
    record.rewardMinutes = rewardMinutes;
    record.updatedAt = updatedAt;
    return updateRecords(db, record, "id = ? AND deleted_at IS NULL", sqlArgs(id));
}

// The row stays, so ledger entries can still refer to it. A second call matches nothing, returns 0
// and keeps the first deletion time.
int markTaskDeleted(Connection& db, const QString& id, const QDateTime& deletedAt) {
    PersonalTasksCompanion record;
    record.deletedAt = std::optional<QDateTime>(deletedAt);
    record.updatedAt = deletedAt;
    return updateRecords(db, record, "id = ? AND deleted_at IS NULL", sqlArgs(id));
}

std::int64_t activeTaskCount(Connection& db) {
    const auto count = db.selectOne("SELECT COUNT(id) AS n FROM personal_tasks WHERE deleted_at IS NULL", {},
                                    [](const ResultRow& row) { return row.optInteger("n"); });
    // Two levels of optional: the outer one is empty when no row came back, the inner one when the
    // column is NULL. Either case counts as 0.
    return count && *count ? **count : 0;
}

// Finds deleted tasks too, unlike activeTasks; callers that need a live task must look at the
// deletion time.
std::optional<PersonalTaskRow> taskById(Connection& db, const QString& id) {
    return db.selectOne("SELECT * FROM personal_tasks WHERE id = ?", sqlArgs(id), readTask);
}

// The id settles the order of tasks created at the same instant, so the list does not shuffle
// between reads.
QList<PersonalTaskRow> activeTasks(Connection& db) {
    return toList(db.select("SELECT * FROM personal_tasks WHERE deleted_at IS NULL ORDER BY created_at ASC, id ASC",
                            {}, readTask));
}

}  // namespace gamification_db

// --- awaitable forms ---------------------------------------------------------

QCoro::Task<> GamificationDao::insertGameEvent(QString id, GameEventKind kind, QString day,
                                               std::int64_t folegoMinutes, std::optional<QString> sourceId,
                                               QDateTime occurredAt, QDateTime updatedAt, nlohmann::json detail) {
    // These methods are ordinary functions that return the task of run(), not coroutines, so their
    // parameters are gone once they return; the lambda must hold copies, not references. The
    // gamification_db:: prefix is needed as well, since the bare name would find the member
    // itself.
    return database_->run([=](Connection& c) {
        gamification_db::insertGameEvent(c, id, kind, day, folegoMinutes, sourceId, detail, occurredAt, updatedAt);
    });
}

QCoro::Task<bool> GamificationDao::gameEventExists(QString day, GameEventKind kind, QString sourceId) {
    return database_->run(
        [=](Connection& c) { return gamification_db::gameEventExists(c, day, kind, sourceId); });
}

QCoro::Task<bool> GamificationDao::taskCompletedOnAnyDay(QString taskId) {
    return database_->run([=](Connection& c) { return gamification_db::taskCompletedOnAnyDay(c, taskId); });
}

WatchedQuery<QList<GameEvent>> GamificationDao::watchEventsByKinds() {
    return database_->watch([](Connection& c) { return gamification_db::eventsByKinds(c); });
}

WatchedQuery<QList<GameEvent>> GamificationDao::watchTaskCompletions() {
    return database_->watch([](Connection& c) { return gamification_db::taskCompletions(c); });
}

QCoro::Task<int> GamificationDao::pruneGameEventsBefore(QDateTime cutoff, bool onlySynced) {
    return database_->run(
        [=](Connection& c) { return gamification_db::pruneGameEventsBefore(c, cutoff, onlySynced); });
}

QCoro::Task<> GamificationDao::insertLot(QString id, std::int64_t minutesGranted, QString source,
                                         std::optional<QString> sourceId, QDateTime earnedAt, QDateTime expiresAt,
                                         QDateTime updatedAt) {
    return database_->run([=](Connection& c) {
        gamification_db::insertLot(c, id, minutesGranted, source, sourceId, earnedAt, expiresAt, updatedAt);
    });
}

QCoro::Task<QList<FolegoLot>> GamificationDao::activeLots(QDateTime now) {
    return database_->run([=](Connection& c) { return gamification_db::activeLots(c, now); });
}

// Watches all lots, not the active ones, because a watched query would otherwise be tied to the
// instant at which it was set up.
WatchedQuery<QList<FolegoLot>> GamificationDao::watchLots() {
    return database_->watch([](Connection& c) { return gamification_db::allLots(c); });
}

// The list is moved into the lambda, which then owns it until the callback has run.
QCoro::Task<> GamificationDao::applyLotDebits(std::vector<LotDebit> debits, QDateTime now) {
    // An empty list opens no transaction and writes nothing (see the plain form).
    return database_->run(
        [debits = std::move(debits), now](Connection& c) { gamification_db::applyLotDebits(c, debits, now); });
}

QCoro::Task<int> GamificationDao::pruneExpiredLotsBefore(QDateTime cutoff, bool onlySynced) {
    return database_->run(
        [=](Connection& c) { return gamification_db::pruneExpiredLotsBefore(c, cutoff, onlySynced); });
}

QCoro::Task<> GamificationDao::startFocusSession(QString id, std::int64_t plannedMinutes, QDateTime startedAt,
                                                 QDateTime updatedAt) {
    return database_->run([=](Connection& c) {
        gamification_db::startFocusSession(c, id, plannedMinutes, startedAt, updatedAt);
    });
}

// The number of changed rows is passed through, so the caller can tell an unknown id, which gives
// 0, from a finished session.
QCoro::Task<int> GamificationDao::finishFocusSession(QString id, QDateTime endedAt, QString outcome,
                                                     std::int64_t rewardMinutes) {
    return database_->run([=](Connection& c) {
        return gamification_db::finishFocusSession(c, id, endedAt, outcome, rewardMinutes);
    });
}

QCoro::Task<std::optional<FocusSessionRow>> GamificationDao::runningFocusSession() {
    return database_->run([](Connection& c) { return gamification_db::runningFocusSession(c); });
}

QCoro::Task<std::optional<FocusSessionRow>> GamificationDao::focusSessionById(QString id) {
    return database_->run([=](Connection& c) { return gamification_db::focusSessionById(c, id); });
}

QCoro::Task<> GamificationDao::insertTask(QString id, QString name, QString icon, QString repeat,
                                          std::int64_t rewardMinutes, QDateTime createdAt, QDateTime updatedAt) {
    return database_->run([=](Connection& c) {
        gamification_db::insertTask(c, id, name, icon, repeat, rewardMinutes, createdAt, updatedAt);
    });
}

QCoro::Task<int> GamificationDao::updateTask(QString id, QString name, QString icon, QString repeat,
                                             std::int64_t rewardMinutes, QDateTime updatedAt) {
    return database_->run([=](Connection& c) {
        return gamification_db::updateTask(c, id, name, icon, repeat, rewardMinutes, updatedAt);
    });
}

QCoro::Task<int> GamificationDao::markTaskDeleted(QString id, QDateTime deletedAt) {
    return database_->run([=](Connection& c) { return gamification_db::markTaskDeleted(c, id, deletedAt); });
}

QCoro::Task<std::int64_t> GamificationDao::activeTaskCount() {
    return database_->run([](Connection& c) { return gamification_db::activeTaskCount(c); });
}

QCoro::Task<std::optional<PersonalTaskRow>> GamificationDao::taskById(QString id) {
    return database_->run([=](Connection& c) { return gamification_db::taskById(c, id); });
}

// Delivers raw rows, including any whose icon or repeat does not parse; taskFromRow is where those
// are sorted out.
WatchedQuery<QList<PersonalTaskRow>> GamificationDao::watchActiveTasks() {
    return database_->watch([](Connection& c) { return gamification_db::activeTasks(c); });
}

}  // namespace murvello
