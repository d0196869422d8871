/*
 * Stores the coin ledger and tracks where each event stands with the server. An event with neither
 * synced_at nor refused_at set is pending if its kind is one that syncs; the upload reads those
 * and then marks them synced or refused. Events coming from the server are merged with the local
 * rows by id. The free functions work on a connection the caller already holds, and the KidCoinDao
 * methods run the same functions through the database.
 */
#include "core/kid/kid_coin_dao.h"

namespace murvello {

namespace {

// The id settles the order of events with the same instant, so repeated reads list them alike.
constexpr const char* kLedgerOrder = " ORDER BY occurred_at ASC, id ASC";

KidCoinEvent readEvent(const ResultRow& row) { return KidCoinEvent::read(row); }

}  // namespace

namespace kid_coin_db {

QList<KidCoinEvent> allEvents(Connection& db) {
    return toList(db.select(std::string("SELECT * FROM kid_coin_events") + kLedgerOrder, {}, readEvent));
}

std::optional<KidCoinEvent> eventById(Connection& db, const QString& id) {
    return db.selectOne("SELECT * FROM kid_coin_events WHERE id = ?", sqlArgs(id), readEvent);
}

namespace {

// A ledger row as this device writes it or as the server hands it back.
KidCoinEventsCompanion eventRecord(const QString& id, const QString& kind, const QString& day, std::int64_t minutes,
                                   const QString& sourceId, const QDateTime& occurredAt, const nlohmann::json& detail) {
    // Sync and refusal times are not set here: a local event starts out pending, and
    // upsertFromServer adds the sync time itself.
    KidCoinEventsCompanion record;
    record.id = id;
    record.kind = kind;
    record.day = day;
    record.minutes = minutes;
    record.sourceId = sourceId;
    record.detailJson = QString::fromStdString(detail.dump());
    record.occurredAt = occurredAt;
    return record;
}

}  // namespace

void insertEvent(Connection& db, const QString& id, KidCoinKind kind, const QString& day, std::int64_t minutes,
                 const QString& sourceId, const QDateTime& occurredAt, const nlohmann::json& detail) {
    const KidCoinEventsCompanion record = eventRecord(id, wireName(kind), day, minutes, sourceId, occurredAt, detail);
    // Checked before the transaction opens, ahead of any change to the table.
    requireColumns(KidCoinEventsCompanion::tableName, record.columns(), KidCoinEventsCompanion::requiredColumns);
    // One step: an insert that fails must not have dropped the refused row.
    db.transaction([&](Connection& tx) {
        // Only a refused row makes way, so that an event the server turned down can be recorded
        // again under its id. A row that was not refused is left alone.
        tx.execute("DELETE FROM kid_coin_events WHERE id = ? AND refused_at IS NOT NULL", sqlArgs(id));
        insertRecord(tx, record);
    });
}

QList<KidCoinEvent> pendingUpload(Connection& db, int limit) {
    const auto wires = syncedWires();
    // Arguments must follow the order of the question marks: with three kinds, the first three
    // fill the IN list and the fourth is the limit.
    SqlArgs args;
    for (const auto& wire : wires) args.push_back(wire);
    // The limit applies after sorting, so the oldest pending events go up first.
    args.push_back(toSql(limit));
    return toList(db.select("SELECT * FROM kid_coin_events WHERE kind IN (" + placeholders(static_cast<std::size_t>(wires.size())) +
                                ") AND synced_at IS NULL AND refused_at IS NULL" + kLedgerOrder + " LIMIT ?",
                            args, readEvent));
}

void markSynced(Connection& db, const QStringList& ids, const QDateTime& at) {
    // Without ids there is nothing to mark, and no statement with an empty list is built.
    if (ids.isEmpty()) return;
    // The time comes first because SET stands before the IN list in the statement.
    SqlArgs args{toSql(at)};
    for (const auto& id : ids) args.push_back(id);
    db.execute("UPDATE kid_coin_events SET synced_at = ? WHERE id IN (" + placeholders(static_cast<std::size_t>(ids.size())) + ")", args);
}

// Each event has its own reason and so its own statement. The refused row stays in the ledger but
// no longer appears in pendingUpload.
void markRefused(Connection& db, const KidCoinRefusals& refusals, const QDateTime& at) {
    for (const auto& [id, reason] : refusals) {
        db.execute("UPDATE kid_coin_events SET refused_at = ?, refused_reason = ? WHERE id = ?",
                   sqlArgs(at, reason, id));
    }
}

void upsertFromServer(Connection& db, const QString& id, const QString& kind, const QString& day,
                      std::int64_t minutes, const QString& sourceId, const QDateTime& occurredAt,
                      const QDateTime& receivedAt, const nlohmann::json& detail) {
    const auto local = eventById(db, id);
    // A local row that was not refused wins over the server's copy. If it was still pending, the
    // server evidently has it: say an upload arrived but its answer was lost. It is then marked
    // synced and not sent again. A row already synced keeps its first sync time.
    if (local && !local->refusedAt) {
        if (!local->syncedAt) markSynced(db, {id}, receivedAt);
        return;
    }
    // The server now holds an event it had refused before, so its copy replaces the row and the
    // refusal goes with it.
    if (local) db.execute("DELETE FROM kid_coin_events WHERE id = ?", sqlArgs(id));
    KidCoinEventsCompanion record = eventRecord(id, kind, day, minutes, sourceId, occurredAt, detail);
    // With the sync time set from the start, pendingUpload does not send the server its own event
    // back.
    record.syncedAt = std::optional<QDateTime>(receivedAt);
    // A local unrefused event that already holds the same paid lesson (or the
    // same game or mission of the day) keeps its place; the copy is dropped.
    insertRecord(db, record, InsertMode::OrIgnore);
}

// Deletes events still waiting for upload as well, so what was not sent by then is gone from this
// device.
void clearAll(Connection& db) { db.execute("DELETE FROM kid_coin_events"); }

}  // namespace kid_coin_db

WatchedQuery<QList<KidCoinEvent>> KidCoinDao::watchEvents() {
    // Uses the same query as the one-time read, so both give the ledger in the same order.
    return database_->watch([](Connection& c) { return kid_coin_db::allEvents(c); });
}

QCoro::Task<QList<KidCoinEvent>> KidCoinDao::allEvents() {
    return database_->run([](Connection& c) { return kid_coin_db::allEvents(c); });
}

QCoro::Task<std::optional<KidCoinEvent>> KidCoinDao::eventById(QString id) {
    // Arguments are taken by value and copied into the lambda, so the work does not rely on the
    // caller's variables while the task is pending.
    return database_->run([=](Connection& c) { return kid_coin_db::eventById(c, id); });
}

QCoro::Task<> KidCoinDao::insertEvent(QString id, KidCoinKind kind, QString day, std::int64_t minutes,
                                      QString sourceId, QDateTime occurredAt, nlohmann::json detail) {
    return database_->run([=](Connection& c) {
        kid_coin_db::insertEvent(c, id, kind, day, minutes, sourceId, occurredAt, detail);
    });
}

QCoro::Task<QList<KidCoinEvent>> KidCoinDao::pendingUpload(int limit) {
    return database_->run([=](Connection& c) { return kid_coin_db::pendingUpload(c, limit); });
}

QCoro::Task<> KidCoinDao::markSynced(QStringList ids, QDateTime at) {
    return database_->run([=](Connection& c) { kid_coin_db::markSynced(c, ids, at); });
}

QCoro::Task<> KidCoinDao::markRefused(KidCoinRefusals refusals, QDateTime at) {
    return database_->run([=](Connection& c) { kid_coin_db::markRefused(c, refusals, at); });
}

QCoro::Task<> KidCoinDao::upsertFromServer(QString id, QString kind, QString day, std::int64_t minutes,
                                           QString sourceId, QDateTime occurredAt, QDateTime receivedAt,
                                           nlohmann::json detail) {
    return database_->run([=](Connection& c) {
        kid_coin_db::upsertFromServer(c, id, kind, day, minutes, sourceId, occurredAt, receivedAt, detail);
    });
}

QCoro::Task<> KidCoinDao::clearAll() {
    return database_->run([](Connection& c) { kid_coin_db::clearAll(c); });
}

}  // namespace murvello
