#pragma once

// The earning side of the credit economy on this device: completing personal
// tasks and paying their reward, crediting finished focus sessions, creating,
// editing and deleting tasks, and the wake pass that closes stale focus
// sessions and prunes the ledger, run at start, at every local midnight and
// whenever the app comes back to the foreground.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>

#include "core/gamification/task_models.h"
#include "core/store/database.h"
#include "platform/timer_source.h"

namespace murvello {

inline constexpr const char* kGamificationCloudSyncKey = "gamification.cloud_sync_enabled";

// What the economy's services take from their surroundings; tests replace the
// clock, the zone, the timers and the id source.
struct GamificationEnvironment {
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::shared_ptr<platform::TimerSource> timers;  // system timers when none
    std::function<QString()> newId;                 // random version-4 ids when none

    // Fills what was left empty.
    GamificationEnvironment completed() const;
};

namespace gamification_steps {

// Off when the applied document is parental or the device is a child's; a
// missing applied document alone leaves it on.
bool economyOff(Connection& connection);
// The minutes the unexpired lots hold at `at`.
std::int64_t availableFolego(Connection& connection, const QDateTime& at);

}  // namespace gamification_steps

class GamificationService {
public:
    // The database must outlive the service.
    explicit GamificationService(AppDatabase& database, GamificationEnvironment environment = {});
    GamificationService(const GamificationService&) = delete;
    GamificationService& operator=(const GamificationService&) = delete;

    // Runs the first wake pass, then keeps a timer for local midnight. Later
    // calls return at once. Never fails.
    QCoro::Task<void> start();
    // Never fails.
    QCoro::Task<void> recomputeOnWake();

    // Never fails: errors come back as TaskUnavailable(failed).
    QCoro::Task<TaskOutcome> completeTask(QString taskId);
    // Never fails.
    QCoro::Task<void> recordFocusCompletion(std::int64_t plannedMinutes, QString sessionId);

    // Database errors reach the caller.
    QCoro::Task<TaskSaveResult> createTask(TaskIcon icon, QString name, TaskRepeat repeat, std::int64_t rewardMinutes);
    QCoro::Task<TaskSaveResult> updateTask(TaskIcon icon, QString taskId, QString name, TaskRepeat repeat,
                                           std::int64_t rewardMinutes);
    QCoro::Task<void> deleteTask(QString taskId);

    bool started() const { return started_; }

private:
    QCoro::Task<void> finishStaleFocusSessions(QDateTime now);
    void armMidnight();

    AppDatabase& database_;
    GamificationEnvironment env_;
    bool started_ = false;
    std::shared_ptr<void> midnight_;
};

}  // namespace murvello
