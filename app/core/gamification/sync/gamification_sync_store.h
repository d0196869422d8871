#pragma once

// The local side of the credit economy's sync: which rows of the four tables
// wait to be sent, marking them sent, and taking in backend rows. Plain
// functions over a Connection, run on the database worker.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "core/gamification/gamification_rows.h"
#include "core/store/sql.h"

namespace murvello::gamification_sync_db {

// Rows never sent, or changed since they were last sent.
QList<PersonalTaskRow> pendingTasks(Connection& db);
// Only the ledger kinds that leave the device.
QList<GameEvent> pendingGameEvents(Connection& db);
QList<FolegoLot> pendingFolegoLots(Connection& db);
// A running session is not sent until it ends.
QList<FocusSessionRow> pendingFocusSessions(Connection& db);

// A row as it was selected for sending: its id and its updated_at then.
using SentRow = std::pair<QString, QDateTime>;

// Sets synced_at = `at` on the rows still as they were selected; a row edited
// while its push was in flight stays pending.
void markSynced(Connection& db, const char* table, const std::vector<SentRow>& rows, const QDateTime& at);

// A backend row to take in: every column of the local row, keyed by id.
struct IncomingRow {
    QString id;
    QDateTime updatedAt;
    ColumnValues columns;
};

// Writes each incoming row in place of the local row with its id, unless the
// local row's updated_at is the same or later (the local row wins ties).
// Yields the number written.
int takeIn(Connection& db, const char* table, const std::vector<IncomingRow>& rows);

}  // namespace murvello::gamification_sync_db
