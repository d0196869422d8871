#include "core/sync/sync_service.h"

#include <QDebug>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace murvello {

namespace {

const QString kPausedKey = QStringLiteral("protection.paused");
const QString kMergedVersionKey = QStringLiteral("ruleset.merged_version");
const QString kDeviceIdKey = QStringLiteral("device.id");
const QString kDeviceTokenKey = QStringLiteral("device.token");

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

SyncService::SyncService(SyncServiceSetup setup) : setup_(std::move(setup)), database_(*setup_.database) {}

SyncService::~SyncService() = default;

bool SyncService::isCloud() const { return false; }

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
    deviceId_.reset();
    cloudConfigured_ = false;
    pendingPairingNotice_.reset();
    forceFullPull_ = true;
}

// --- life cycle -----------------------------------------------------------------

QCoro::Task<void> SyncService::start() {
    if (started_) co_return;
    started_ = true;

    SyncStatusChange first;
    first.phase = isCloud() ? SyncPhase::idle : SyncPhase::disabled;
    emitStatus(first);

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
}

QCoro::Task<void> SyncService::syncNow(QString reason) {
    if (!currentSync_ || currentSync_->isDone()) {
        currentSync_ = platform::Completer<void>::create();
        runCycle(currentSync_, reason);
    }
    auto handle = currentSync_;
    co_await *handle;
}

// Started and not awaited by syncNow: it must swallow every failure.
QCoro::Task<void> SyncService::runCycle(std::shared_ptr<platform::Completer<void>> handle, QString reason) {
    try {
        auto cycle = runSyncCycle(reason);
        co_await cycle;
    } catch (...) {
        logFailure("syncNow", std::current_exception());
    }
    if (currentSync_ == handle) currentSync_.reset();
    handle->complete();
}

QCoro::Task<void> SyncService::runSyncCycle(QString reason) {
    if (cycleRunning_) co_return;
    cycleRunning_ = true;
    cycleMessage_.reset();
    std::exception_ptr failure;
    try {
        auto local = runLocalBranch();
        co_await local;
    } catch (...) {
        failure = std::current_exception();
    }
    Q_UNUSED(reason);
    cycleRunning_ = false;
    auto gamification = runGamificationSync();
    co_await gamification;
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> SyncService::runLocalBranch() {
    auto apply = applyLocalDocuments(false);
    co_await apply;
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
    auto readApplied = database_.appliedDocument();
    const std::optional<RuleSetDocument> applied = co_await readApplied;

    const auto merged =
        mergeRuleSets(assigned, applied ? std::optional<std::int64_t>(applied->version) : std::nullopt);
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
    std::optional<EnforcementException> refusal;
    try {
        auto apply = setup_.adapter->applyRuleSet(merged->document);
        co_await apply;
    } catch (const EnforcementException& error) {
        refusal = error;
    }
    if (refusal) {
        auto record = database_.recordApplyFailure(refusal->message());
        co_await record;
        publishMessage(refusal->message());
        if (rethrowFailure) throw *refusal;
        co_return;
    }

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
            auto readId = database_.setting(kDeviceIdKey);
            deviceId_ = co_await readId;
        }
        if (!deviceId_ || deviceId_->isEmpty()) co_return;
        auto readToken = database_.setting(kDeviceTokenKey);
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
