/*
 * Pays out credit by writing a lot and a ledger event together, inside one database transaction
 * per operation. Public calls read the clock and make any id first, then hand copies to a lambda
 * that checks the rules on the connection and writes. The ledger event doubles as the proof of
 * payment, so each payment path looks for it before granting. The day watermark is tested before
 * paying and raised afterwards, which keeps a clock set back from reopening an earlier day. The
 * wake pass closes overdue focus sessions and then prunes old records, and the midnight timer
 * repeats it.
 */
#include "core/gamification/gamification_service.h"

#include <QDebug>

#include <exception>

#include "core/gamification/folego_engine.h"
#include "core/gamification/gamification_dao.h"
#include "core/gamification/gamification_models.h"
#include "core/gamification/local_day.h"
#include "core/state/errors.h"
#include "core/store/rule_set_tables.h"
#include "core/store/settings_table.h"

namespace murvello {

namespace {

// Seconds in a minute, for turning planned minutes into the seconds addSecs takes.
constexpr std::int64_t kMinute = 60;

// These texts are stored in the rows, so changing one would separate new records from those
// already written.
const QString kQuestSource = QStringLiteral("quest");
const QString kFocusSource = QStringLiteral("focus_session");
const QString kCompleted = QStringLiteral("completed");

// Inserts the lot (when something was granted) and the event of a focus
// session credited at `at`.
void creditFocus(Connection& c, const QString& sessionId, const QString& day, std::int64_t grant,
                 const QDateTime& at, const QString& eventId) {
    // A full wallet gives a grant of 0, and then no empty lot is stored.
    if (grant > 0) {
        gamification_db::insertLot(c, folego_ids::focusLotId(sessionId), grant, kFocusSource, sessionId, at,
                                   at.addSecs(kLotLifeSeconds), at);
    }
    // Written even for a grant of 0, because finding this event is what stops the same session
    // from being credited a second time.
    gamification_db::insertGameEvent(c, eventId, GameEventKind::focusDone, day, grant, sessionId,
                                     nlohmann::json::object(), at, at);
}

}  // namespace

// Works on a copy and leaves the caller's environment as it was. The clock has a default already,
// but a caller may have set it to an empty function, which would throw when called.
GamificationEnvironment GamificationEnvironment::completed() const {
    GamificationEnvironment out = *this;
    if (!out.clock) out.clock = [] { return QDateTime::currentDateTime(); };
    if (!out.timers) out.timers = platform::systemTimerSource();
    if (!out.newId) out.newId = [] { return folego_ids::randomId(); };
    return out;
}

namespace gamification_steps {

bool economyOff(Connection& connection) {
    const auto applied = rule_set_tables::appliedDocument(connection);
    if (applied && applied->mode == RuleSetMode::parental) return true;
    // A role that was never stored compares unequal to "kid", so the economy stays on.
    return settings_table::get(connection, QStringLiteral("ui.device_role")) == QStringLiteral("kid");
}

// Uses the same instant to select the lots and to total them. Call it in the transaction that
// inserts the new lot, or another grant could slip in between the balance and the insert.
std::int64_t availableFolego(Connection& connection, const QDateTime& at) {
    const auto lots = lotInputsOf(gamification_db::activeLots(connection, at));
    return FolegoEngine::balanceOf(lots, at).total;
}

}  // namespace gamification_steps

// The environment is completed once here, so the other methods call the clock, timers and id
// source without testing for empty ones.
GamificationService::GamificationService(AppDatabase& database, GamificationEnvironment environment)
    : database_(database), env_(environment.completed()) {}

QCoro::Task<void> GamificationService::start() {
    if (started_) co_return;
    // Set before the first co_await, so a second call made while the first pass is suspended
    // returns at once and does not arm another timer.
    started_ = true;
    try {
        co_await recomputeOnWake();
        armMidnight();
    } catch (...) {
        qWarning() << "gamification: start failed:" << describeError(std::current_exception());
    }
}

// Schedules one wake-up and arms itself again from the callback. The delay is worked out anew from
// the zone's calendar each time: at 23:50 it is 600000 ms, and a day with a clock change gets its
// real length where a fixed 24 hours would drift.
void GamificationService::armMidnight() {
    midnight_.reset();
    const QDateTime now = env_.clock().toTimeZone(env_.zone);
    const QDateTime next(now.date().addDays(1), QTime(0, 0), env_.zone);
    const auto delay = std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(next)));
    midnight_ = env_.timers->schedule(delay, [this] {
        // QCoro starts a task when it is called, so the pass runs without an await and the next
        // midnight is armed without waiting for it.
        auto pass = recomputeOnWake();  // never fails; not awaited
        armMidnight();
    });
}

// Runs two transactions in a row, both based on one clock reading. If closing sessions throws, the
// pruning is left for a later pass; if pruning throws, the sessions already closed stay closed.
QCoro::Task<void> GamificationService::recomputeOnWake() {
    try {
        const QDateTime now = env_.clock();
        auto awaited0 = finishStaleFocusSessions(now);
        co_await awaited0;
        const QTimeZone zone = env_.zone;
        const QDateTime cutoff = now.addSecs(-kLedgerRetentionSeconds);
        auto awaited1 = database_.transaction([now, zone, cutoff](Connection& c) {
            local_day_watermark::observe(c, now, zone);
            // While cloud progress is on, only what the backend already has may go.
            const bool syncOn = settings_table::get(c, QString::fromLatin1(kGamificationCloudSyncKey)) ==
                                QStringLiteral("true");
            gamification_db::pruneGameEventsBefore(c, cutoff, syncOn);
            gamification_db::pruneExpiredLotsBefore(c, cutoff, syncOn);
        });
        co_await awaited1;
    } catch (...) {
        qWarning() << "gamification: wake pass failed:" << describeError(std::current_exception());
    }
}

// Closes the running session once its planned end has passed, paying for it if nothing has been
// paid yet. Everything is dated at the planned end, however late the pass runs.
QCoro::Task<void> GamificationService::finishStaleFocusSessions(QDateTime now) {
    const QTimeZone zone = env_.zone;
    const QString eventId = env_.newId();
    auto awaited2 = database_.transaction([now, zone, eventId](Connection& c) {
        // Only withholds the payment. The session is still closed below, with a reward of 0, so it
        // does not stay running.
        const bool skip = gamification_steps::economyOff(c) || local_day_watermark::isClockRolledBack(c, now, zone);
        const auto running = gamification_db::runningFocusSession(c);
        if (!running) return;
        // A 25 minute session started at 10:00 ends 1500 seconds later, at 10:25. A pass at 10:24
        // leaves it running, one at exactly 10:25 closes it.
        const QDateTime end = running->startedAt.addSecs(running->plannedMinutes * kMinute);
        if (now < end) return;
        // Taken from the end, not from now: 25 minutes started at 23:50 belong to the next day.
        // recordFocusCompletion derives the day the same way for a stored session, and the two
        // must agree or each would miss the other's event and pay again.
        const QString day = localDayKey(end, zone);
        const bool credited = gamification_db::gameEventExists(c, day, GameEventKind::focusDone, running->id);
        std::int64_t grant = 0;
        if (!skip && !credited) {
            // The balance is taken at the end of the session too, and the lot's lifetime counts
            // from there, not from the wake-up.
            grant = cappedGrant(folegoRewardFor(running->plannedMinutes), gamification_steps::availableFolego(c, end));
            creditFocus(c, running->id, day, grant, end, eventId);
        }
        gamification_db::finishFocusSession(c, running->id, end, kCompleted, grant);
    });
    co_await awaited2;
}

// Checks and writes share one transaction, so a repeated tap finds the first one's event. The
// order of the checks decides which reason is reported: a deleted task under a clock set back
// reports the clock.
QCoro::Task<TaskOutcome> GamificationService::completeTask(QString taskId) {
    try {
        const QDateTime now = env_.clock();
        const QTimeZone zone = env_.zone;
        auto awaited3 = database_.transaction([now, zone, taskId](Connection& c) -> TaskOutcome {
            if (gamification_steps::economyOff(c)) return TaskOutcome::unavailable(TaskUnavailableReason::parentalMode);
            const QString day = localDayKey(now, zone);
            // With the watermark at 2024-05-11 and the clock set to 2024-05-10 the task is
            // refused. Otherwise a daily task could be paid for an earlier day that has no event
            // yet.
            if (local_day_watermark::isClockRolledBack(c, now, zone)) {
                return TaskOutcome::unavailable(TaskUnavailableReason::clockRolledBack);
            }
            const auto row = gamification_db::taskById(c, taskId);
            // A row that taskFromRow cannot turn into a task is reported as missing, like a
            // deleted one.
            const auto task = row ? taskFromRow(*row) : std::nullopt;
            if (!task || task->deletedAt) return TaskOutcome::unavailable(TaskUnavailableReason::taskMissing);
            if (!dueOn(*task, day)) return TaskOutcome::notDueToday();
            // A one-time task is spent by a completion on any day, while the other repeats look
            // only at today's event.
            const bool done = task->repeat == TaskRepeat::once
                                  ? gamification_db::taskCompletedOnAnyDay(c, taskId)
                                  : gamification_db::gameEventExists(c, day, GameEventKind::questDone, taskId);
            if (done) return TaskOutcome::alreadyDone();
            const std::int64_t grant =
                cappedGrant(task->rewardMinutes, gamification_steps::availableFolego(c, now));
            // Returns before any write, so the task does not count as done and can be completed
            // later when there is room. A focus session differs: it is recorded even with a grant
            // of 0.
            if (grant <= 0) return TaskOutcome::walletFull();
            gamification_db::insertLot(c, folego_ids::questLotId(day, taskId), grant, kQuestSource, taskId, now,
                                       now.addSecs(kLotLifeSeconds), now);
            // Name and icon are copied as they are now, so the ledger entry still describes the
            // task after an edit or deletion.
            nlohmann::json detail = {{"task_name", task->name.toStdString()},
                                     {"icon", wireName(task->icon).toStdString()}};
            gamification_db::insertGameEvent(c, folego_ids::questEventId(day, taskId), GameEventKind::questDone,
                                             day, grant, taskId, detail, now, now);
            local_day_watermark::observe(c, now, zone);
            return TaskOutcome::granted(grant);
        });
        auto outcome = co_await awaited3;
        co_return outcome;
    } catch (...) {
        qWarning() << "gamification: task completion failed:" << describeError(std::current_exception());
    }
    co_return TaskOutcome::unavailable(TaskUnavailableReason::failed);
}

// Credits a session reported as finished, at the current time. A refusal by the first two checks
// leaves the session row untouched, and the wake pass closes it after its planned end.
QCoro::Task<void> GamificationService::recordFocusCompletion(std::int64_t plannedMinutes, QString sessionId) {
    try {
        const QDateTime now = env_.clock();
        const QTimeZone zone = env_.zone;
        const QString eventId = env_.newId();
        auto awaited4 = database_.transaction([now, zone, eventId, plannedMinutes, sessionId](Connection& c) {
            if (gamification_steps::economyOff(c)) return;
            if (local_day_watermark::isClockRolledBack(c, now, zone)) return;
            const auto row = gamification_db::focusSessionById(c, sessionId);
            // Without a stored session there is no planned end to date it by, so today is used.
            const QString day =
                localDayKey(row ? row->startedAt.addSecs(row->plannedMinutes * kMinute) : now, zone);
            if (gamification_db::gameEventExists(c, day, GameEventKind::focusDone, sessionId)) return;
            const std::int64_t grant =
                cappedGrant(folegoRewardFor(plannedMinutes), gamification_steps::availableFolego(c, now));
            creditFocus(c, sessionId, day, grant, now, eventId);
            const auto running = gamification_db::runningFocusSession(c);
            // Only the running session is closed; the credit above stands even if this one is not
            // running or has no row.
            if (running && running->id == sessionId) {
                gamification_db::finishFocusSession(c, sessionId, now, kCompleted, grant);
            }
            local_day_watermark::observe(c, now, zone);
        });
        co_await awaited4;
    } catch (...) {
        qWarning() << "gamification: focus credit failed:" << describeError(std::current_exception());
    }
}

QCoro::Task<TaskSaveResult> GamificationService::createTask(TaskIcon icon, QString name, TaskRepeat repeat,
                                                            std::int64_t rewardMinutes) {
    if (auto problem = validateTaskDraft(name, rewardMinutes)) co_return TaskSaveResult::rejected(*problem);
    const QDateTime now = env_.clock();
    const QString id = env_.newId();
    const QString trimmed = name.trimmed();
    auto awaited5 = database_.transaction([=](Connection& c) -> TaskSaveResult {
        // Counted in the same transaction as the insert, so two creations at once cannot both take
        // the last free place.
        if (gamification_db::activeTaskCount(c) >= kMaxActiveTasks) {
            return TaskSaveResult::rejected(TaskDraftProblem::tooManyTasks);
        }
        gamification_db::insertTask(c, id, trimmed, wireName(icon), wireName(repeat), rewardMinutes, now, now);
        return TaskSaveResult::ok();
    });
    auto result = co_await awaited5;
    co_return result;
}

// A changed reward applies to later completions only, since past grants already stand in their own
// lots and events.
QCoro::Task<TaskSaveResult> GamificationService::updateTask(TaskIcon icon, QString taskId, QString name,
                                                            TaskRepeat repeat, std::int64_t rewardMinutes) {
    if (auto problem = validateTaskDraft(name, rewardMinutes)) co_return TaskSaveResult::rejected(*problem);
    const QDateTime now = env_.clock();
    const QString trimmed = name.trimmed();
    auto awaited6 = database_.transaction([=](Connection& c) -> TaskSaveResult {
        const auto row = gamification_db::taskById(c, taskId);
        if (!row || row->deletedAt) return TaskSaveResult::rejected(TaskDraftProblem::taskMissing);
        gamification_db::updateTask(c, taskId, trimmed, wireName(icon), wireName(repeat), rewardMinutes, now);
        return TaskSaveResult::ok();
    });
    auto result = co_await awaited6;
    co_return result;
}

// Marks the row and keeps it, which is why completeTask and updateTask test deletedAt as well as a
// missing row.
QCoro::Task<void> GamificationService::deleteTask(QString taskId) {
    const QDateTime now = env_.clock();
    auto awaited7 = database_.run([taskId, now](Connection& c) { gamification_db::markTaskDeleted(c, taskId, now); });
    co_await awaited7;
}

}  // namespace murvello
