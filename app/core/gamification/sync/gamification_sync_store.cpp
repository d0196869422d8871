/*
 * Selects local rows awaiting a push, marks them sent, and writes backend rows into the local
 * tables. The bookkeeping rests on two columns: updated_at tells when a row last changed,
 * synced_at how far the backend is known to have it. A push reads a pending list, then passes the
 * same ids and times to markSynced; a pull passes converted rows to takeIn.
 */
#include "core/gamification/sync/gamification_sync_store.h"

#include "core/gamification/gamification_values.h"

namespace murvello::gamification_sync_db {

namespace {

// The NULL test is separate because a comparison with NULL is never true in SQL. The parentheses
// are needed since some queries append AND conditions, which bind tighter than OR; without them a
// never-sent running session would be selected.
constexpr const char* kPending = "(synced_at IS NULL OR updated_at > synced_at)";

std::optional<QDateTime> localUpdatedAt(Connection& db, const char* table, const QString& id) {
    return db.selectOne(std::string("SELECT updated_at FROM ") + table + " WHERE id = ?", sqlArgs(id),
                        [](const ResultRow& row) { return row.time("updated_at"); });
}

}  // namespace

// Deleted tasks are not filtered out, so a deletion reaches the backend as a row with deleted_at
// set.
QList<PersonalTaskRow> pendingTasks(Connection& db) {
    return toList(db.select(std::string("SELECT * FROM personal_tasks WHERE ") + kPending + " ORDER BY updated_at, id",
                            {}, [](const ResultRow& row) { return PersonalTaskRow::read(row); }));
}

QList<GameEvent> pendingGameEvents(Connection& db) {
    return toList(db.select(std::string("SELECT * FROM game_events WHERE ") + kPending +
                                " AND kind IN (?, ?, ?) ORDER BY updated_at, id",
                            sqlArgs(wireName(GameEventKind::questDone), wireName(GameEventKind::focusDone),
                                    wireName(GameEventKind::folegoSpend)),
                            [](const ResultRow& row) { return GameEvent::read(row); }));
}

QList<FolegoLot> pendingFolegoLots(Connection& db) {
    return toList(db.select(std::string("SELECT * FROM folego_lots WHERE ") + kPending + " ORDER BY updated_at, id",
                            {}, [](const ResultRow& row) { return FolegoLot::read(row); }));
}

QList<FocusSessionRow> pendingFocusSessions(Connection& db) {
    return toList(db.select(std::string("SELECT * FROM focus_sessions WHERE ") + kPending +
                                " AND outcome <> 'running' ORDER BY updated_at, id",
                            {}, [](const ResultRow& row) { return FocusSessionRow::read(row); }));
}

void markSynced(Connection& db, const char* table, const std::vector<SentRow>& rows, const QDateTime& at) {
    if (rows.empty()) return;
    const std::string sql = std::string("UPDATE ") + table + " SET synced_at = ? WHERE id = ? AND updated_at = ?";
    db.transaction([&](Connection& c) {
        // Marking leaves updated_at alone, so it does not look like an edit.
        for (const auto& [id, updatedAt] : rows) c.execute(sql, sqlArgs(at, id, updatedAt));
    });
}

int takeIn(Connection& db, const char* table, const std::vector<IncomingRow>& rows) {
    return db.transaction([&](Connection& c) {
        int written = 0;
        for (const auto& row : rows) {
            const auto local = localUpdatedAt(c, table, row.id);
            // A local row at 10:05 is kept against an incoming 10:03 or 10:05; 10:06 replaces it.
            if (local && *local >= row.updatedAt)
                continue;
            std::string columns;
            SqlArgs args;
            // OR REPLACE deletes the old row before inserting, so a column not listed would fall
            // to its default instead of keeping its value. Names and args grow together, which
            // keeps the placeholders aligned.
            for (const auto& value : row.columns) {
                if (!columns.empty()) columns += ", ";
                columns += '"' + value.column + '"';
                args.push_back(value.value);
            }
            // OR REPLACE also gives way to a local ledger row that records the
            // same grant under another id, so the pull never sticks on it.
            c.execute(std::string("INSERT OR REPLACE INTO ") + table + " (" + columns + ") VALUES (" +
                          placeholders(args.size()) + ")",
                      args);
            ++written;
        }
        return written;
    });
}

}  // namespace murvello::gamification_sync_db
