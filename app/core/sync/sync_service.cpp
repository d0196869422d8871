#include "core/sync/sync_service.h"

#include "app_version.h"
#include "core/auth/auth_service.h"
#include "core/state/errors.h"
#include "util/detached.h"

#include <QDebug>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace murvello {

namespace {

const QString kPausedKey = QStringLiteral("protection.paused");
const QString kMergedVersionKey = QStringLiteral("ruleset.merged_version");
const QString kDeviceIdSetting = QStringLiteral("device.id");

const QString kPairingNotice = QStringLiteral(
    "O serviço deste computador está pareado com outra credencial de nuvem. Pause a proteção com o PIN do "
    "responsável: o pareamento e as regras se refazem sozinhos na sincronização seguinte.");

void logFailure(const char* where, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        qWarning().noquote() << "SyncService." << where << "falhou:" << error.what();
    } catch (...) {
        qWarning().noquote() << "SyncService." << where << "falhou: erro desconhecido";
    }
}

}  // namespace

QString errorTypeName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    const auto colon = name.lastIndexOf(QLatin1String("::"));
    return colon >= 0 ? name.mid(colon + 2) : name;
}

SyncService::SyncService(SyncServiceSetup setup) : setup_(std::move(setup)), database_(*setup_.database) {
    if (!setup_.secrets) setup_.secrets = std::make_shared<platform::MemorySecretStore>();
    if (setup_.runtime.isCloud()) {
        const auto& config = setup_.runtime.client()->config();
        if (setup_.backendUrl.isEmpty()) setup_.backendUrl = config.url.toString(QUrl::StripTrailingSlash);
        if (setup_.publishableKey.isEmpty()) setup_.publishableKey = config.publishableKey;
    }
    pollTimer_.setInterval(setup_.pollInterval);
    heartbeatTimer_.setInterval(setup_.heartbeatInterval);
    QObject::connect(&pollTimer_, &QTimer::timeout, [this] {
        if (!status_.realtimeConnected) detached(syncNow(QStringLiteral("polling")), "SyncService.syncNow");
    });
    QObject::connect(&heartbeatTimer_, &QTimer::timeout,
                     [this] { BackgroundWork::run(holdSelf(), sendHeartbeat(), "SyncService.heartbeat"); });
    debounceTimer_.setSingleShot(true);
    debounceTimer_.setInterval(setup_.realtimeDebounce);
    QObject::connect(&debounceTimer_, &QTimer::timeout, [this] {
        if (!changedTables_.isEmpty()) familyChangeSource_.add(std::exchange(changedTables_, {}));
        detached(syncNow(QStringLiteral("realtime")), "SyncService.syncNow");
    });
}

SyncService::~SyncService() { leaveRealtime(); }

bool SyncService::isCloud() const { return setup_.runtime.isCloud(); }

std::optional<QString> SyncService::signedInUserId() const {
    if (!setup_.auth) return std::nullopt;
    const auto user = setup_.auth->currentUser();
    if (!user || user->id.isEmpty()) return std::nullopt;
    return user->id;
}

void SyncService::emitStatus(const SyncStatusChange& change) {
    status_ = copyWith(status_, change);
    statusSource_.add(status_);
}

void SyncService::publishMessage(const QString& message) {
    if (cycleRunning_) cycleMessage_ = message;
    SyncStatusChange change;
    change.message = message;
    emitStatus(change);
}

void SyncService::forgetIdentity() {
    familyId_.reset();
    memberId_.reset();
    deviceId_.reset();
    ownDeviceRow_.reset();
    cloudConfigured_ = false;
    pendingPairingNotice_.reset();
    forceFullPull_ = true;
}

// --- life cycle -----------------------------------------------------------------

QCoro::Task<void> SyncService::start() {
    if (started_) co_return;
    started_ = true;

    SyncStatusChange first;
    first.notices = setup_.runtime.notices();
    first.phase = isCloud() ? SyncPhase::idle : SyncPhase::disabled;
    emitStatus(first);

    listenToEnforcementEvents();
    followServiceReturns();

    try {
        auto apply = applyLocalDocuments(false);
        co_await apply;
    } catch (...) {
        logFailure("start", std::current_exception());
    }
    try {
        auto counters = refreshCounters();
        co_await counters;
    } catch (...) {
        logFailure("start", std::current_exception());
    }

    if (!isCloud()) co_return;
    if (setup_.auth) {
        sessionSubscription_ = setup_.auth->sessionChanges().listen(
            [this](const std::optional<backend::AuthSession>& session) { onSessionChanged(session.has_value()); });
    }
    armCloudTimers();
    if (signedInUserId()) {
        auto first = syncNow(QStringLiteral("início"));
        co_await first;
    }
}

void SyncService::armCloudTimers() {
    pollTimer_.start();
    heartbeatTimer_.start();
}

void SyncService::teardownCloud() {
    pollTimer_.stop();
    heartbeatTimer_.stop();
    leaveRealtime();
}

void SyncService::quiesce() {
    sessionSubscription_.cancel();
    enforcementEvents_.cancel();
    serviceReturns_.cancel();
    teardownCloud();
}

void SyncService::onSessionChanged(bool signedIn) {
    if (!signedIn) {
        sessionSeen_ = false;
        // A pass owed to an edit of the account that has just gone has nothing left to send.
        repassReason_.reset();
        teardownCloud();
        forgetIdentity();
        // The account's data goes with it: the next sign-in registers anew.
        // The device row and its token go together, or the next sign-in would
        // find the row and never hand the service a token again.
        BackgroundWork::run(holdSelf(), forgetDeviceRegistration(), "SyncService.forgetDeviceRegistration");
        SyncStatusChange change;
        change.phase = SyncPhase::disabled;
        emitStatus(change);
        return;
    }
    const bool first = !sessionSeen_;
    sessionSeen_ = true;
    armCloudTimers();
    if (first) {
        BackgroundWork::run(holdSelf(), syncThenHeartbeat(), "SyncService.syncThenHeartbeat");
    } else {
        detached(syncNow(QStringLiteral("sessão iniciada")), "SyncService.syncNow");
    }
}

// Started and not awaited.
QCoro::Task<void> SyncService::syncThenHeartbeat() {
    auto cycle = syncNow(QStringLiteral("sessão iniciada"));
    co_await cycle;
    auto heartbeat = sendHeartbeat();
    co_await heartbeat;
}

QCoro::Task<void> SyncService::syncNow(QString reason) {
    // Joining a cycle that has already read its outbox and its news would
    // leave what this request is about (an edit saved just now) waiting for
    // some unrelated later cycle: that cycle goes round once more instead.
    if (cyclePastPush_) repassReason_ = reason;
    return cycles_.join([this, reason](SingleFlight<void>::Flight flight) {
        detached(runCycle(holdSelf(), std::move(flight), reason), "SyncService.syncNow");
    });
}

// Started and not awaited by syncNow: it must swallow every failure.
QCoro::Task<void> SyncService::runCycle(BackgroundWork::Hold hold, SingleFlight<void>::Flight handle, QString reason) {
    std::optional<QString> pass = reason;
    while (pass) {
        try {
            auto cycle = runSyncCycle(*pass);
            co_await cycle;
        } catch (...) {
            logFailure("syncNow", std::current_exception());
        }
        cyclePastPush_ = false;
        pass = std::exchange(repassReason_, std::nullopt);
    }
    cycles_.finish(handle);
    (void)hold;
}

QCoro::Task<void> SyncService::runSyncCycle(QString reason) {
    if (cycleRunning_) co_return;
    cycleRunning_ = true;
    cyclePastPush_ = false;
    cycleMessage_.reset();
    std::exception_ptr failure;
    try {
        if (!isCloud() || !signedInUserId()) {
            auto local = runLocalBranch();
            co_await local;
        } else {
            std::exception_ptr stepFailure;
            try {
                auto cloud = runCloudBranch();
                co_await cloud;
            } catch (...) {
                stepFailure = std::current_exception();
            }
            if (stepFailure) {
                enum class Kind { socket, request, other } kind = Kind::other;
                QString message;
                try {
                    std::rethrow_exception(stepFailure);
                } catch (const backend::NetworkError& error) {
                    if (error.kind() == backend::NetworkError::Kind::socket) {
                        kind = Kind::socket;
                    } else {
                        message = error.typeName();
                    }
                } catch (const backend::RestError& error) {
                    kind = Kind::request;
                    message = translate(error);
                } catch (const backend::BackendError& error) {
                    message = error.typeName();
                } catch (const std::exception& error) {
                    message = errorTypeName(error);
                } catch (...) {
                    message = QStringLiteral("erro desconhecido");
                }
                SyncStatusChange change;
                if (kind == Kind::socket) {
                    auto apply = applyLocalDocuments(false);
                    co_await apply;
                    change.phase = SyncPhase::offline;
                    change.message = QStringLiteral("Sem conexão agora. Suas regras continuam valendo neste aparelho.");
                } else if (kind == Kind::request) {
                    change.phase = SyncPhase::error;
                    change.message = message;
                } else {
                    change.phase = SyncPhase::offline;
                    change.message = QStringLiteral("A sincronização falhou (") + reason +
                                     QStringLiteral("). Tentaremos de novo em instantes. Detalhe: ") + message;
                }
                // Signed out while this cycle ran (its requests then fail): the
                // sign-out's "disabled" stands.
                if (signedInUserId()) emitStatus(change);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    cycleRunning_ = false;
    auto gamification = runGamificationSync();
    co_await gamification;
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> SyncService::runCloudBranch() {
    SyncStatusChange syncing;
    syncing.phase = SyncPhase::syncing;
    syncing.clearMessage = true;
    emitStatus(syncing);

    auto identify = ensureIdentity();
    if (!co_await identify) {
        auto apply = applyLocalDocuments(false);
        co_await apply;
        SyncStatusChange change;
        change.phase = SyncPhase::idle;
        change.message = QStringLiteral("Crie uma família para sincronizar este aparelho.");
        emitStatus(change);
        co_return;
    }

    auto configure = ensureServiceCloudConfig();
    co_await configure;
    cyclePastPush_ = true;
    auto push = pushMutations();
    co_await push;
    auto assignment = ensureOwnAssignment();
    co_await assignment;
    auto pulling = pull();
    co_await pulling;
    auto commands = drainDeviceCommands();
    co_await commands;
    auto tamper = uploadTamperEvents();
    co_await tamper;
    auto apply = applyLocalDocuments(false);
    co_await apply;
    auto realtime = ensureRealtime();
    co_await realtime;
    auto counters = refreshCounters();
    co_await counters;

    // Signed out while this cycle ran: the sign-out's "disabled" stands.
    if (!signedInUserId()) co_return;
    SyncStatusChange done;
    done.phase = SyncPhase::idle;
    done.lastSyncAt = setup_.now().toUTC();
    // What a step of this cycle told the user (a refused change or document)
    // stays; otherwise the pending pairing notice, or nothing.
    if (cycleMessage_) {
        done.message = cycleMessage_;
    } else if (pendingPairingNotice_) {
        done.message = pendingPairingNotice_;
    } else {
        done.clearMessage = true;
    }
    emitStatus(done);
}

QCoro::Task<void> SyncService::runLocalBranch() {
    auto apply = applyLocalDocuments(false);
    co_await apply;
    auto kidReports = reportAsKidDevice();
    co_await kidReports;
    auto counters = refreshCounters();
    co_await counters;
    SyncStatusChange change;
    change.phase = SyncPhase::disabled;
    change.realtimeConnected = false;
    emitStatus(change);
}

QCoro::Task<void> SyncService::runGamificationSync() {
    if (!setup_.gamificationSync) co_return;
    try {
        auto sync = setup_.gamificationSync();
        co_await sync;
    } catch (...) {
        logFailure("gamificationSync", std::current_exception());
    }
}

QCoro::Task<void> SyncService::refreshCounters() {
    auto readMutations = database_.queuedMutations(kCounterLimit);
    const auto mutations = co_await readMutations;
    auto readTamper = database_.pendingTamperEvents(kCounterLimit);
    const auto tamper = co_await readTamper;
    SyncStatusChange change;
    change.pendingMutations = static_cast<int>(mutations.size());
    change.pendingTamperEvents = static_cast<int>(tamper.size());
    emitStatus(change);
}

// --- applying documents to the service --------------------------------------------------

QCoro::Task<SyncService::ServiceHolds> SyncService::serviceVersion() {
    ServiceHolds holds;
    try {
        auto asking = setup_.adapter->state();
        const EnforcementState held = co_await asking;
        if (held.serviceReachable) {
            holds.version = held.appliedVersion;
        } else {
            holds.unreachable = EnforcementException(
                QStringLiteral("service_unavailable"),
                held.reasons.isEmpty() ? QStringLiteral("O serviço de proteção não está disponível neste momento.")
                                       : held.reasons.front());
        }
    } catch (...) {
        logFailure("serviceVersion", std::current_exception());
    }
    co_return holds;
}

void SyncService::followServiceReturns() {
    if (serviceReturns_.active() || !setup_.adapter) return;
    serviceReturns_ = setup_.adapter->events().listen([this](const EnforcementEvent& event) {
        const auto* health = std::get_if<ServiceHealthEvent>(&event);
        if (!health) return;
        // The service also reports itself up after each document it applies,
        // ours or another client's: only a link that was down and is back is
        // a return, or every apply would start another.
        const bool returned = health->isUp && !serviceUp_;
        serviceUp_ = health->isUp;
        if (!returned) return;
        BackgroundWork::run(holdSelf(), reconcileWithService(), "SyncService.reconcileWithService");
    });
}

// Started and not awaited: it must swallow every failure.
QCoro::Task<void> SyncService::reconcileWithService() {
    try {
        auto job = applyQueue_.run([this] { return reconcileOnce(); });
        co_await job;
    } catch (...) {
        logFailure("reconcileWithService", std::current_exception());
    }
}

QCoro::Task<void> SyncService::reconcileOnce() {
    // A service that comes back holding another version than the one recorded
    // here enforces a document the lists do not show: this device's own
    // merge goes to it again, above the version it holds.
    auto readApplied = database_.appliedDocument();
    const std::optional<RuleSetDocument> applied = co_await readApplied;
    auto asking = setup_.adapter->state();
    const EnforcementState held = co_await asking;
    if (!held.serviceReachable) co_return;
    const std::optional<std::int64_t> recorded =
        applied ? std::optional<std::int64_t>(applied->version) : std::nullopt;
    if (held.appliedVersion == recorded && !applyOwed_) co_return;
    auto apply = applyOnce(false);
    co_await apply;
}

QCoro::Task<void> SyncService::applyLocalDocuments(bool rethrowFailure) {
    auto job = applyQueue_.run([this, rethrowFailure] { return applyOnce(rethrowFailure); });
    co_await job;
}

QCoro::Task<void> SyncService::applyOnce(bool rethrowFailure) {
    if (setup_.skipLocalApply) {
        auto ask = setup_.skipLocalApply();
        const std::optional<bool> skip = co_await ask;
        if (skip.value_or(false)) co_return;
    }

    auto readAssigned = database_.assignedRuleSets();
    const std::vector<RuleSetDocument> assigned = co_await readAssigned;
    // Data that cannot be written cannot record what the service is given:
    // the service keeps what it has, and an edit fails instead of being
    // enforced while its record is lost at the next start.
    if (database_.readOnlyCopy()) {
        if (rethrowFailure) {
            throw StateError(QStringLiteral("Os dados deste aparelho não podem ser gravados agora: as regras não "
                                            "foram aplicadas ao serviço de proteção."));
        }
        co_return;
    }
    auto readApplied = database_.appliedDocument();
    const std::optional<RuleSetDocument> applied = co_await readApplied;

    auto asking = serviceVersion();
    const ServiceHolds holds = co_await asking;
    const std::optional<std::int64_t>& held = holds.version;
    std::optional<std::int64_t> last = applied ? std::optional<std::int64_t>(applied->version) : std::nullopt;
    // The service may hold a version that was never recorded here (it stored
    // one and died before answering, or this app could not write its data):
    // the next document goes above it, or the service would refuse it as older.
    if (held && (!last || *held > *last)) last = held;

    const auto merged = mergeRuleSets(assigned, last);
    if (!merged) co_return;

    auto readPaused = database_.setting(kPausedKey);
    const auto paused = co_await readPaused;
    if (paused) {
        if (merged->document.mode == RuleSetMode::personal) co_return;
        // A parental document ends a personal pause.
        auto unpause = database_.removeSetting(kPausedKey);
        co_await unpause;
    }

    auto configure = ensureServiceCloudConfig();
    co_await configure;

    lastCauseOrigins_ = causeOriginsOf(*merged, assigned);
    // The service already enforces this very merge: sending it again under a
    // higher version changes nothing there but the version, which its reports
    // carry to the family, whose change comes back here as a cycle that would
    // send it once more, for ever.
    if (applied && held && *held == applied->version && !holds.unreachable) {
        RuleSetDocument same = merged->document;
        same.version = applied->version;
        if (same.toJson() == applied->toJson()) co_return;
    }
    std::exception_ptr refusal;
    QString refusalMessage;
    try {
        // A service that could not say what it holds is down or on its way
        // back, holding a version this merge may not be above: nothing goes
        // to it, and its return brings it the recorded merge.
        if (holds.unreachable) throw *holds.unreachable;
        auto apply = setup_.adapter->applyRuleSet(merged->document);
        co_await apply;
    } catch (const EnforcementException& error) {
        refusal = std::current_exception();
        refusalMessage = error.message();
        applyOwed_ = error.code() == QLatin1String("service_unavailable");
    }
    if (refusal) {
        auto record = database_.recordApplyFailure(refusalMessage);
        co_await record;
        publishMessage(refusalMessage);
        if (rethrowFailure) std::rethrow_exception(refusal);
        co_return;
    }

    applyOwed_ = false;
    auto save = database_.saveAppliedDocument(merged->document, merged->sourceIds);
    co_await save;
    auto writeVersion = database_.putSetting(kMergedVersionKey, QString::number(merged->document.version));
    co_await writeVersion;
}

QCoro::Task<bool> SyncService::parentalApplied() {
    auto read = database_.appliedDocument();
    const auto applied = co_await read;
    co_return applied && applied->mode == RuleSetMode::parental;
}

QCoro::Task<void> SyncService::ensureServiceCloudConfig() {
    if (cloudConfigured_) co_return;
    try {
        if (!deviceId_) {
            auto readId = database_.setting(kDeviceIdSetting);
            deviceId_ = co_await readId;
        }
        if (!deviceId_ || deviceId_->isEmpty()) co_return;
        auto readToken = deviceToken();
        const auto token = co_await readToken;
        if (!token || token->isEmpty()) co_return;

        std::optional<QString> refusedCode;
        try {
            auto configure = setup_.adapter->configureCloudSync(setup_.backendUrl, setup_.publishableKey, *token);
            co_await configure;
            cloudConfigured_ = true;
            pendingPairingNotice_.reset();
        } catch (const EnforcementException& error) {
            refusedCode = error.code();
        }
        // The service is bound to another cloud credential and wants the
        // guardian's proof before it takes this one.
        if (refusedCode && (*refusedCode == QLatin1String("proof_required") ||
                            *refusedCode == QLatin1String("proof_invalid"))) {
            pendingPairingNotice_ = kPairingNotice;
        }
    } catch (...) {
        logFailure("ensureServiceCloudConfig", std::current_exception());
    }
}

}  // namespace murvello
