/*
 * Drives one focus session at a time through idle, running and finished. start writes the session
 * to the database, then enterRunning publishes the running state and schedules a tick that
 * schedules the next one; adopt enters the same path for a session left in the database. At the
 * planned end, finish publishes the reward and leaves the credit to a detached coroutine. The time
 * left is worked out anew from the clock and plannedEnd_ on each tick, so late ticks add no drift.
 * Coroutines that use members after a wait check a QPointer first, since the controller may be
 * gone by then.
 */
#include "features/gamification/focus_session_controller.h"

#include <QDebug>

#include "core/gamification/folego_engine.h"
#include "core/gamification/gamification_dao.h"
#include "core/gamification/gamification_models.h"
#include "core/store/rule_set_tables.h"
#include "core/store/settings_table.h"
#include "util/completer.h"
#include "util/detached.h"

namespace murvello {

namespace {

constexpr std::chrono::seconds kTick{1};

bool isFocusDuration(std::int64_t minutes) {
    for (auto d : kFocusDurations) {
        if (d == minutes) return true;
    }
    return false;
}

// Not awaited by the controller: the service is kept until the credit is
// written, even when the controller, its other owner, goes meanwhile.
QCoro::Task<void> creditFocusSession(std::shared_ptr<GamificationService> service, std::int64_t minutes,
                                     QString sessionId) {
    auto crediting = service->recordFocusCompletion(minutes, std::move(sessionId));
    co_await crediting;
}

}  // namespace

FocusSessionController::FocusSessionController(AppDatabase& database, std::shared_ptr<GamificationService> service,
                                               GamificationEnvironment environment, QObject* parent)
    : QObject(parent),
      database_(database),
      service_(std::move(service)),
      env_(environment.completed()),
      adoption_(platform::Completer<void>::create()) {
    // This comes last because a QCoro task runs at once up to its first wait, and adopt already
    // uses database_ and adoption_ there.
    detached(adopt(), "focus: adopting the running session");
}

QString FocusSessionController::stateName() const {
    switch (state_.kind) {
    case FocusSessionState::Kind::idle: return QStringLiteral("idle");
    case FocusSessionState::Kind::running: return QStringLiteral("running");
    case FocusSessionState::Kind::finished: return QStringLiteral("finished");
    }
    return {};
}

// For example 1 ms gives (1 + 999) / 1000 = 1, 1000 ms still gives 1, 1001 ms gives 2 and 0 ms
// gives 0.
int FocusSessionController::remainingSeconds() const {
    // Rounded up, so the clock shows 00:01 until the very end.
    return static_cast<int>((state_.remaining.count() + 999) / 1000);
}

QCoro::Task<void> FocusSessionController::adopted() {
    // The local copy keeps the completer alive for the waiting caller even if the controller is
    // destroyed meanwhile.
    auto adoption = adoption_;
    co_await *adoption;
}

QCoro::Task<void> FocusSessionController::adopt() {
    QPointer<FocusSessionController> self(this);
    auto adoption = adoption_;
    std::exception_ptr failure;
    try {
        auto awaited0 = database_.run(
            [](Connection& c) { return gamification_db::runningFocusSession(c); });
        const auto running = co_await awaited0;
        // A start may have entered running while the query waited; that newer session must not be
        // overwritten by the row read here.
        if (self && running && state_.kind != FocusSessionState::Kind::running) {
            // A 25 minute session started at 10:00 ends at 10:25, so an app reopened at 10:10
            // resumes with 15 minutes left.
            const QDateTime end = running->startedAt.addSecs(running->plannedMinutes * 60);
            // A session whose end has passed is the wake pass's to close.
            if (env_.clock() < end) enterRunning(end, running->id, running->plannedMinutes);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed after a failure too, or callers of adopted() would wait forever; the error itself
    // goes on to whoever runs adopt.
    adoption->complete();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> FocusSessionController::start(std::int64_t plannedMinutes) {
    if (!isFocusDuration(plannedMinutes)) co_return;
    if (state_.kind == FocusSessionState::Kind::running) co_return;
    QPointer<FocusSessionController> self(this);
    auto awaited1 = database_.run([](Connection& c) {
        const auto applied = rule_set_tables::appliedDocument(c);
        if (!applied || applied->mode != RuleSetMode::personal) return false;
        return settings_table::get(c, QStringLiteral("ui.device_role")) != QStringLiteral("kid");
    });
    const bool allowed = co_await awaited1;
    if (!self || !allowed) co_return;
    const QDateTime now = env_.clock();
    const QString id = env_.newId();
    // Looking for a running session and inserting the new one share a transaction, so two
    // overlapping starts cannot both insert.
    auto awaited2 = database_.transaction([id, plannedMinutes, now](Connection& c) {
        if (gamification_db::runningFocusSession(c)) return false;
        gamification_db::startFocusSession(c, id, plannedMinutes, now, now);
        return true;
    });
    const bool inserted = co_await awaited2;
    if (!self || !inserted || state_.kind == FocusSessionState::Kind::running) co_return;
    // The end counts from the start time handed to the database, not from when the write returned,
    // so a later adoption arrives at the same end.
    enterRunning(now.addSecs(plannedMinutes * 60), id, plannedMinutes);
}

QCoro::Task<void> FocusSessionController::abandon() {
    if (state_.kind != FocusSessionState::Kind::running) co_return;
    const QString id = sessionId_;
    const QDateTime now = env_.clock();
    // All of this precedes the database write: no tick can finish and credit the session during
    // the wait, and a second abandon returns at its first check.
    stopTicker();
    plannedEnd_.reset();
    sessionId_.clear();
    plannedMinutes_ = 0;
    publish(FocusSessionState{});
    auto awaited3 = database_.run([id, now](Connection& c) {
        gamification_db::finishFocusSession(c, id, now, QStringLiteral("abandoned"), 0);
    });
    co_await awaited3;
}

void FocusSessionController::startSession(int plannedMinutes) {
    detached(start(plannedMinutes), "focus: starting a session");
}

void FocusSessionController::abandonSession() { detached(abandon(), "focus: abandoning the session"); }

void FocusSessionController::enterRunning(QDateTime end, QString id, std::int64_t minutes) {
    plannedEnd_ = end;
    sessionId_ = id;
    plannedMinutes_ = minutes;
    const auto remaining = std::chrono::milliseconds(env_.clock().msecsTo(end));
    // An end already reached goes straight to finished, without a running state being published or
    // a tick scheduled.
    if (remaining.count() <= 0) {
        finish(id, minutes);
        return;
    }
    FocusSessionState running;
    running.kind = FocusSessionState::Kind::running;
    running.sessionId = id;
    running.minutes = minutes;
    running.remaining = remaining;
    publish(running);
    stopTicker();
    ticker_ = env_.timers->schedule(kTick, [this] { tick(); });
}

void FocusSessionController::tick() {
    if (!plannedEnd_) {
        stopTicker();
        return;
    }
    const auto remaining = std::chrono::milliseconds(env_.clock().msecsTo(*plannedEnd_));
    if (remaining.count() <= 0) {
        finish(sessionId_, plannedMinutes_);
        return;
    }
    FocusSessionState running = state_;
    running.remaining = remaining;
    publish(running);
    ticker_ = env_.timers->schedule(kTick, [this] { tick(); });
}

// The id is taken by value because sessionId_, which tick passes in, is cleared before the id is
// used for the credit.
void FocusSessionController::finish(QString id, std::int64_t minutes) {
    stopTicker();
    plannedEnd_.reset();
    sessionId_.clear();
    plannedMinutes_ = 0;
    FocusSessionState finished;
    finished.kind = FocusSessionState::Kind::finished;
    finished.rewardMinutes = folegoRewardFor(minutes);
    publish(finished);
    if (service_) detached(creditFocusSession(service_, minutes, id), "focus: crediting the session");
}

void FocusSessionController::publish(FocusSessionState state) {
    // Equal states are dropped, so stateChanged fires only when some field differs.
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

void FocusSessionController::stopTicker() { ticker_.reset(); }

}  // namespace murvello
