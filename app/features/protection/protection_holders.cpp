/*
 * Runs the operations on this device's protection and keeps their progress for the screens.
 * UnlockController asks the service for an unlock and counts down, but becomes ready only through
 * the service's event; the token from that event can serve as the proof of a pause.
 * ProtectionController pauses and activates by changing the service's rules together with a pause
 * mark in the database, and reconcile clears a mark the service contradicts.
 * RecentBlockHitsController joins the stored log with live events. Their coroutines hold the owner
 * through a QPointer and test it after waiting, since it may be destroyed meanwhile.
 */
#include "features/protection/protection_holders.h"

#include <QDebug>

#include "core/holders/app_holders.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/state/errors.h"
#include "core/store/database.h"
#include "features/protection/enforcement_texts.h"
#include "core/holders/enforcement_holders.h"
#include "util/detached.h"

namespace murvello {

namespace {

// The Z is literal text, true only because of toUTC before it: 09:30 at UTC-3 is stored as 12:30
// with a Z.
QString pauseMoment(const QDateTime& now) {
    return now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The step is taken by reference, so it must outlive the wait. The callers pass a member of the
// setup copy in their own frame, which does.
QCoro::Task<void> runIfSet(const std::function<QCoro::Task<void>()>& step) {
    if (!step) co_return;
    auto running = step();
    co_await running;
}

}  // namespace

QString unlockPurposeName(UnlockPurpose purpose) {
    // Whatever is not deviceAdmin is named as a pause.
    return purpose == UnlockPurpose::deviceAdmin ? QStringLiteral("UnlockPurpose.deviceAdmin")
                                                 : QStringLiteral("UnlockPurpose.pause");
}

// --- UnlockController ----------------------------------------------------------------

UnlockController::UnlockController(std::shared_ptr<EnforcementAdapter> adapter, Stream<EnforcementEvent> events,
                                   std::function<QDateTime()> clock, QObject* parent)
    : QObject(parent), adapter_(std::move(adapter)), clock_(std::move(clock)) {
    // A clock can be passed in to control the countdown; an empty one means the system's time.
    if (!clock_) clock_ = [] { return QDateTime::currentDateTime(); };
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &UnlockController::tick);
    const QPointer<UnlockController> self(this);
    // The token comes as an event, whatever the flow was doing (even after a
    // cancel): the service is the one that says the wait is over.
    events_ = events.listen([self](const EnforcementEvent& event) {
        if (!self) return;
        if (const auto* ready = std::get_if<UnlockReadyEvent>(&event)) {
            // The countdown has no more use once the token is here, even with time left on it.
            self->stopTicker();
            self->set(UnlockFlowState::ready(ready->token));
        }
    });
}

void UnlockController::set(UnlockFlowState state) {
    // An equal state raises no signal, so repeated calls do not redraw the screen.
    if (state_ == state) return;
    state_ = std::move(state);
    emit changed();
}

void UnlockController::stopTicker() { ticker_.stop(); }

// The adapter is passed as a shared copy, so the request stays valid if this controller is
// destroyed during it.
QCoro::Task<void> UnlockController::begin(Friction friction) { return run(this, adapter_, friction); }

QCoro::Task<void> UnlockController::run(QPointer<UnlockController> self, std::shared_ptr<EnforcementAdapter> adapter,
                                        Friction friction) {
    if (!self) co_return;
    // A PIN has no wait to request: the service is not asked, and the flow rests at idle.
    if (friction.type == FrictionType::pin) {
        self->set(UnlockFlowState::idle());
        co_return;
    }
    // A countdown from an earlier attempt must not tick on while the new request is under way.
    self->stopTicker();
    self->set(UnlockFlowState::starting());
    std::optional<QString> refusal;
    try {
        auto asking = adapter->beginUnlock();
        co_await asking;
    } catch (const EnforcementException& error) {
        refusal = enforcementErrorText(error);
    }
    // The controller is touched again only after this test, as the reply may come after its
    // destruction.
    if (!self) co_return;
    if (refusal) {
        self->set(UnlockFlowState::failed(*refusal));
        co_return;
    }
    // The ready event may have come while the reply was awaited.
    if (self->state_.kind == UnlockFlowState::Kind::ready) co_return;
    // Without friction there is nothing to count; the flow stays at starting until the ready event
    // arrives.
    if (friction.type == FrictionType::none) co_return;
    // A missing or negative wait becomes zero: -5 gives 0, which shows an ended countdown and
    // starts no ticker.
    const std::int64_t seconds = std::max<std::int64_t>(friction.seconds.value_or(0), 0);
    // The end is kept as a moment instead of a counter to decrease, so late or skipped ticks do
    // not lengthen the wait.
    self->deadline_ = self->clock_().addSecs(seconds);
    self->set(UnlockFlowState::counting(std::chrono::seconds(seconds)));
    if (seconds > 0) self->ticker_.start();
}

void UnlockController::tick() {
    // The ticker has no say in other states; a tick must not turn ready or failed back into
    // counting.
    if (!deadline_ || state_.kind != UnlockFlowState::Kind::counting) return;
    // For a 30-second wait, a tick 1.2 seconds after the start leaves 28800 ms. The value is
    // measured anew each time, so timer drift does not add up.
    const auto left = std::chrono::milliseconds(clock_().msecsTo(*deadline_));
    set(UnlockFlowState::counting(left));
    // Reaching zero never releases by itself: only the service's event does.
    if (left.count() <= 0) stopTicker();
}

// Only the local countdown ends here. The service is not told, so its ready event can still arrive
// and move the flow from idle to ready.
void UnlockController::cancel() {
    stopTicker();
    deadline_.reset();
    set(UnlockFlowState::idle());
}

// --- ProtectionController --------------------------------------------------------------

ProtectionController::ProtectionController(ProtectionSetup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)) {
    if (!setup_.clock) setup_.clock = [] { return QDateTime::currentDateTimeUtc(); };
}

// Signals on each call, even for an unchanged status. Leaving the error out clears the one from
// the previous operation.
void ProtectionController::set(Status status, std::exception_ptr error) {
    status_ = status;
    error_ = std::move(error);
    emit changed();
}

// Each operation gets a copy of the setup, so it can complete its database and service steps even
// if the controller goes away halfway.
QCoro::Task<void> ProtectionController::pause(UnlockProof proof) { return runPause(this, setup_, std::move(proof)); }
QCoro::Task<void> ProtectionController::activate() { return runActivate(this, setup_); }
QCoro::Task<void> ProtectionController::removeDeviceAdmin() { return runRemoveAdmin(this, setup_); }

QCoro::Task<void> ProtectionController::runPause(QPointer<ProtectionController> self, ProtectionSetup setup,
                                                 UnlockProof proof) {
    if (!self) co_return;
    self->set(Status::loading);
    const QString key = QString::fromLatin1(kProtectionPausedSetting);
    std::exception_ptr failure;
    try {
        // The mark is written before the rules are cleared. If this write fails, the service is
        // not asked at all; if the app ends between the two steps, a mark without a pause remains,
        // which reconcile removes.
        auto marking = setup.database->putSetting(key, pauseMoment(setup.clock()));
        co_await marking;
    } catch (...) {
        // The exception is kept for later because C++ does not allow co_await inside a catch
        // block, and undoing the mark has to wait for the database.
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            // The service judges the proof; a refusal comes back as an exception and ends in the
            // undo below.
            auto clearing = setup.adapter->clearRuleSet(proof);
            co_await clearing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Refused or unreachable: the service still enforces, so no mark.
            try {
                auto unmarking = setup.database->removeSetting(key);
                co_await unmarking;
            } catch (...) {
                // Only logged: the failure reported to the screen remains the one that stopped the
                // pause.
                qWarning().noquote() << "A marca de pausa não pôde ser removida:"
                                     << describeError(std::current_exception());
            }
        }
    }
    if (failure) {
        if (self) self->set(Status::failed, failure);
        co_return;
    }
    // The service has dropped its rules: the pause stands whatever follows.
    // Should forgetting the applied record fail, the next activation still
    // sends the rules (it forgets the record itself first).
    try {
        auto forgetting = setup.database->clearAppliedDocument();
        co_await forgetting;
        // Read again so that the screens show the state after the rules were dropped.
        auto rereading = runIfSet(setup.refreshState);
        co_await rereading;
    } catch (...) {
        qWarning().noquote() << "A pausa valeu, mas um passo local falhou:" << describeError(std::current_exception());
    }
    if (self) self->set(Status::done);
}

QCoro::Task<void> ProtectionController::runActivate(QPointer<ProtectionController> self, ProtectionSetup setup) {
    if (!self) co_return;
    self->set(Status::loading);
    std::exception_ptr failure;
    try {
        // The order matters: if the mark cannot be removed, no later step of this block runs and
        // no rules are sent while the device is still marked as paused.
        auto unmarking = setup.database->removeSetting(QString::fromLatin1(kProtectionPausedSetting));
        co_await unmarking;
        // Sent again even when nothing changed: the service holds nothing.
        auto forgetting = setup.database->clearAppliedDocument();
        co_await forgetting;
        // Thrown inside the block so that a missing sync is reported like any other failed
        // activation.
        if (!setup.sync) throw std::runtime_error("a sincronização não está disponível");
        auto applying = setup.sync->applyFromLocal(true);
        co_await applying;
    } catch (...) {
        failure = std::current_exception();
    }
    // The state is re-read after a failure too, since some steps may have taken effect. A failure
    // of this reading is logged and does not change the result of the activation.
    try {
        auto rereading = runIfSet(setup.refreshState);
        co_await rereading;
    } catch (...) {
        qWarning().noquote() << "O estado da proteção não pôde ser relido:" << describeError(std::current_exception());
    }
    if (self) self->set(failure ? Status::failed : Status::done, failure);
}

QCoro::Task<void> ProtectionController::runRemoveAdmin(QPointer<ProtectionController> self, ProtectionSetup setup) {
    if (!self) co_return;
    self->set(Status::loading);
    std::exception_ptr failure;
    try {
        // The permissions and capabilities are read only after the admin role is given up; read
        // earlier, they would still show the old situation.
        auto disabling = setup.adapter->disableDeviceAdmin();
        co_await disabling;
        auto permissions = runIfSet(setup.refreshPermissions);
        co_await permissions;
        auto capabilities = runIfSet(setup.refreshCapabilities);
        co_await capabilities;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) self->set(failure ? Status::failed : Status::done, failure);
}

// Repairs a pause mark that outlived its pause. It does nothing while the service reports no
// applied version, because then the mark may be true.
QCoro::Task<void> ProtectionController::reconcile(EnforcementState serviceState) {
    // Rules in force: the service reports the version it applies.
    if (!serviceState.appliedVersion) co_return;
    // Copied before the first wait, so the rest of the coroutine no longer uses the controller.
    auto database = setup_.database;
    auto sync = setup_.sync;
    try {
        auto reading = database->setting(QString::fromLatin1(kProtectionPausedSetting));
        const auto mark = co_await reading;
        // The usual case: rules are in force and no pause is marked, so there is nothing to
        // repair.
        if (!mark) co_return;
        qWarning().noquote() << "Marca de pausa sem pausa no serviço: removida.";
        auto unmarking = database->removeSetting(QString::fromLatin1(kProtectionPausedSetting));
        co_await unmarking;
        // Removing the mark is useful by itself; without a sync the local rules are just not
        // applied again here.
        if (sync) {
            auto applying = sync->applyFromLocal(false);
            co_await applying;
        }
    } catch (...) {
        qWarning().noquote() << "A marca de pausa não pôde ser conferida:" << describeError(std::current_exception());
    }
}

QString protectionFailureText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. A service refusal gets
        // its translated text, and everything else the general description.
        std::rethrow_exception(error);
    } catch (const EnforcementException& e) {
        return enforcementErrorText(e);
    } catch (...) {
        return describeError(error);
    }
}

// --- RecentBlockHitsController ------------------------------------------------------------

RecentBlockHitsController::RecentBlockHitsController(std::shared_ptr<BlockHitLog> log, Stream<EnforcementEvent> events,
                                                     QObject* parent)
    : QObject(parent) {
    const QPointer<RecentBlockHitsController> self(this);
    events_ = events.listen([self](const EnforcementEvent& event) {
        if (!self) return;
        const auto* hit = std::get_if<BlockHitEvent>(&event);
        if (!hit) return;
        // The newest hit goes first, so cutting the list to kLimit drops the oldest.
        self->hits_.insert(self->hits_.begin(), *hit);
        if (self->hits_.size() > kLimit) self->hits_.resize(kLimit);
        emit self->changed();
    });
    // The constructor cannot wait for the log, so the reading runs detached and announces its
    // result through changed.
    detached(readLog(this, std::move(log)), "recent block hits");
}

QCoro::Task<void> RecentBlockHitsController::readLog(QPointer<RecentBlockHitsController> self,
                                                     std::shared_ptr<BlockHitLog> log) {
    std::vector<BlockHitEvent> hits;
    try {
        // A missing log gives an empty list, as does one that cannot be read.
        if (log) {
            auto reading = log->recent(kLimit);
            hits = co_await reading;
        }
    } catch (...) {
        qWarning().noquote() << "Os bloqueios recentes não puderam ser lidos:" << describeError(std::current_exception());
    }
    if (!self) co_return;
    if (hits.size() > kLimit) hits.resize(kLimit);
    self->hits_ = std::move(hits);
    // Loading ends after a failed reading as well, so a screen that waits for it is not left
    // waiting.
    self->loading_ = false;
    emit self->changed();
}

// --- providers --------------------------------------------------------------------------

const state::Provider<std::shared_ptr<ProtectionController>> protectionControllerProvider{
    QStringLiteral("protectionControllerProvider"), [](state::Scope& scope) {
        ProtectionSetup setup;
        setup.database = scope.read(appDatabaseProvider);
        setup.adapter = scope.read(enforcementAdapterProvider);
        setup.sync = scope.read(appSyncProvider);
        // Held weakly, so the setup and its copies in running operations do not keep this holder
        // alive. Once it is gone the refresh is a finished task that does nothing; the permission
        // and capability refreshes follow the same rule.
        const std::weak_ptr<EnforcementStateController> state = scope.read(enforcementStateProvider);
        setup.refreshState = [state]() -> QCoro::Task<void> {
            if (auto holder = state.lock()) return holder->refresh();
            return []() -> QCoro::Task<void> { co_return; }();
        };
        const std::weak_ptr<PermissionStatusController> permissions = scope.read(permissionStatusProvider);
        setup.refreshPermissions = [permissions]() -> QCoro::Task<void> {
            if (auto holder = permissions.lock()) return holder->refresh();
            return []() -> QCoro::Task<void> { co_return; }();
        };
        const std::weak_ptr<CapabilitiesController> capabilities = scope.read(capabilitiesProvider);
        setup.refreshCapabilities = [capabilities]() -> QCoro::Task<void> {
            if (auto holder = capabilities.lock()) return holder->refresh();
            return []() -> QCoro::Task<void> { co_return; }();
        };
        return std::make_shared<ProtectionController>(std::move(setup));
    }};

const state::Provider<std::shared_ptr<UnlockController>> unlockControllerProvider{
    QStringLiteral("unlockControllerProvider"), [](state::Scope& scope) {
        // The adapter carries the request and the event stream brings back the token, so the flow
        // needs both.
        return std::make_shared<UnlockController>(scope.read(enforcementAdapterProvider),
                                                  scope.read(enforcementEventsProvider)->stream());
    }};

const state::Provider<std::shared_ptr<RecentBlockHitsController>> recentBlockHitsProvider{
    QStringLiteral("recentBlockHitsProvider"), [](state::Scope& scope) {
        return std::make_shared<RecentBlockHitsController>(scope.read(blockHitLogProvider),
                                                           scope.read(enforcementEventsProvider)->stream());
    }};

}  // namespace murvello
