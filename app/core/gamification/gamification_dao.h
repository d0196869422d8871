#pragma once

// Data access of the credit economy over its four tables. The DAO keeps none
// of the economy's rules (rewards, wallet cap, due days); it stores what it is
// given, with these rules of its own: ledger inserts are idempotent, a spend's
// lot debits apply all or none, two prune rules, and a task row maps to a task
// value only when its icon and repeat are known.
//
// Every operation exists twice: as a plain function over a Connection (a step
// of a caller's transaction, run on the database worker) and as an awaitable
// method of GamificationDao. A transaction opened through the DAO is the
// database's own, so several DAOs over one database act as one.

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/gamification/gamification_rows.h"
#include "core/gamification/gamification_values.h"
#include "core/store/database.h"

namespace murvello {

// Minutes to take from one lot, as the credit service planned them.
struct LotDebit {
    QString id;
    std::int64_t minutes = 0;
};

// The ledger stream shows this many of the newest events.
inline constexpr int kLedgerStreamLimit = 50;

// The task of a row, or none when its icon or repeat is not a known wire name.
std::optional<PersonalTask> taskFromRow(const PersonalTaskRow& row);

namespace gamification_db {

// --- ledger ---
void insertGameEvent(Connection& db, const QString& id, GameEventKind kind, const QString& day,
                     std::int64_t folegoMinutes, const std::optional<QString>& sourceId,
                     const nlohmann::json& detail, const QDateTime& occurredAt, const QDateTime& updatedAt);
bool gameEventExists(Connection& db, const QString& day, GameEventKind kind, const QString& sourceId);
bool taskCompletedOnAnyDay(Connection& db, const QString& taskId);
QList<GameEvent> eventsByKinds(Connection& db);
QList<GameEvent> taskCompletions(Connection& db);
int pruneGameEventsBefore(Connection& db, const QDateTime& cutoff, bool onlySynced);

// --- lots ---
void insertLot(Connection& db, const QString& id, std::int64_t minutesGranted, const QString& source,
               const std::optional<QString>& sourceId, const QDateTime& earnedAt, const QDateTime& expiresAt,
               const QDateTime& updatedAt);
QList<FolegoLot> activeLots(Connection& db, const QDateTime& now);
QList<FolegoLot> allLots(Connection& db);
void applyLotDebits(Connection& db, const std::vector<LotDebit>& debits, const QDateTime& now);
int pruneExpiredLotsBefore(Connection& db, const QDateTime& cutoff, bool onlySynced);

// --- focus sessions ---
void startFocusSession(Connection& db, const QString& id, std::int64_t plannedMinutes, const QDateTime& startedAt,
                       const QDateTime& updatedAt);
int finishFocusSession(Connection& db, const QString& id, const QDateTime& endedAt, const QString& outcome,
                       std::int64_t rewardMinutes);
std::optional<FocusSessionRow> runningFocusSession(Connection& db);
std::optional<FocusSessionRow> focusSessionById(Connection& db, const QString& id);

// --- tasks ---
void insertTask(Connection& db, const QString& id, const QString& name, const QString& icon, const QString& repeat,
                std::int64_t rewardMinutes, const QDateTime& createdAt, const QDateTime& updatedAt);
int updateTask(Connection& db, const QString& id, const QString& name, const QString& icon, const QString& repeat,
               std::int64_t rewardMinutes, const QDateTime& updatedAt);
int markTaskDeleted(Connection& db, const QString& id, const QDateTime& deletedAt);
std::int64_t activeTaskCount(Connection& db);
std::optional<PersonalTaskRow> taskById(Connection& db, const QString& id);
QList<PersonalTaskRow> activeTasks(Connection& db);

}  // namespace gamification_db

class GamificationDao {
public:
    // The database must outlive the DAO.
    explicit GamificationDao(AppDatabase& database) : database_(&database) {}

    AppDatabase& database() const { return *database_; }

    // Runs `body(Connection&)` in one transaction of the database; the
    // gamification_db functions are its steps.
    template <class F>
    auto transaction(F body) {
        return database_->transaction(std::move(body));
    }

    QCoro::Task<> insertGameEvent(QString id, GameEventKind kind, QString day, std::int64_t folegoMinutes,
                                  std::optional<QString> sourceId, QDateTime occurredAt, QDateTime updatedAt,
                                  nlohmann::json detail = nlohmann::json::object());
    QCoro::Task<bool> gameEventExists(QString day, GameEventKind kind, QString sourceId);
    QCoro::Task<bool> taskCompletedOnAnyDay(QString taskId);
    // Quest, focus and spend events, newest first, at most kLedgerStreamLimit.
    WatchedQuery<QList<GameEvent>> watchEventsByKinds();
    // Completions of live tasks, newest first.
    WatchedQuery<QList<GameEvent>> watchTaskCompletions();
    QCoro::Task<int> pruneGameEventsBefore(QDateTime cutoff, bool onlySynced);

    QCoro::Task<> insertLot(QString id, std::int64_t minutesGranted, QString source, std::optional<QString> sourceId,
                            QDateTime earnedAt, QDateTime expiresAt, QDateTime updatedAt);
    QCoro::Task<QList<FolegoLot>> activeLots(QDateTime now);
    WatchedQuery<QList<FolegoLot>> watchLots();
    QCoro::Task<> applyLotDebits(std::vector<LotDebit> debits, QDateTime now);
    QCoro::Task<int> pruneExpiredLotsBefore(QDateTime cutoff, bool onlySynced);

    QCoro::Task<> startFocusSession(QString id, std::int64_t plannedMinutes, QDateTime startedAt,
                                    QDateTime updatedAt);
    QCoro::Task<int> finishFocusSession(QString id, QDateTime endedAt, QString outcome, std::int64_t rewardMinutes);
    QCoro::Task<std::optional<FocusSessionRow>> runningFocusSession();
    QCoro::Task<std::optional<FocusSessionRow>> focusSessionById(QString id);

    QCoro::Task<> insertTask(QString id, QString name, QString icon, QString repeat, std::int64_t rewardMinutes,
                             QDateTime createdAt, QDateTime updatedAt);
    QCoro::Task<int> updateTask(QString id, QString name, QString icon, QString repeat, std::int64_t rewardMinutes,
                                QDateTime updatedAt);
    QCoro::Task<int> markTaskDeleted(QString id, QDateTime deletedAt);
    QCoro::Task<std::int64_t> activeTaskCount();
    QCoro::Task<std::optional<PersonalTaskRow>> taskById(QString id);
    // Live tasks by creation, ties by id.
    WatchedQuery<QList<PersonalTaskRow>> watchActiveTasks();

private:
    AppDatabase* database_;
};

}  // namespace murvello
