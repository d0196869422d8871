/*
 * Defines the app-wide providers and the two holders that screens read and change state through.
 * Providers for the database, backend runtime and auth service throw until a scope overrides them,
 * while the sync provider falls back to null. The applied-document holder follows a database
 * stream and derives mode, friction and exit lock from the latest event on each call. The settings
 * controllers load their values from the store once, then change memory, signal and write, in that
 * order; turning cloud sync on also starts a detached sync cycle.
 */
#include "core/app/app_holders.h"

#include <QDebug>

#include "core/auth/auth_service.h"
#include "core/backend/backend_runtime.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/store/database.h"

namespace murvello {

namespace {

// Both parameters are taken by value so that they live in the coroutine's own frame: the caller
// drops the returned task, and references could dangle once the cycle suspends.
QCoro::Task<void> syncInBackground(std::shared_ptr<RuleSetSyncService> sync, QString reason) {
    // Started and not awaited: a failed cycle must never end the process.
    try {
        // The call sits inside the try as well as the await, so an exception thrown before a task
        // is returned is also caught.
        auto cycle = sync->syncNow(reason);
        co_await cycle;
    } catch (const std::exception& error) {
        qDebug().noquote() << "syncNow falhou:" << error.what();
    } catch (...) {
        // Catches what does not derive from std::exception; nobody awaits this task, so the log is
        // the only trace of a failure.
        qDebug().noquote() << "syncNow falhou: erro desconhecido";
    }
}

}  // namespace

MustOverrideError::MustOverrideError(const QString& holder)
    : std::logic_error((holder + QStringLiteral(
                                     " é fornecido por AppServices.overrides na entrada do aplicativo; testes "
                                     "devem sobrescrevê-lo no seu próprio escopo de estado."))
                           .toStdString()) {}

// The lambda only throws, so its return type has to be spelled out; otherwise it would be deduced
// as void.
const state::Provider<std::shared_ptr<AppDatabase>> appDatabaseProvider{
    QStringLiteral("appDatabaseProvider"),
    [](state::Scope&) -> std::shared_ptr<AppDatabase> {
        throw MustOverrideError(QStringLiteral("appDatabaseProvider"));
    }};

const state::Provider<bool> storageEphemeralProvider{QStringLiteral("storageEphemeralProvider"),
                                                     [](state::Scope&) { return false; }};

// The default is a null pointer rather than a throw, so readers must test it before use.
const state::Provider<std::shared_ptr<RuleSetSyncService>> appSyncProvider{
    QStringLiteral("appSyncProvider"), [](state::Scope&) { return std::shared_ptr<RuleSetSyncService>(); }};

const state::Provider<std::shared_ptr<backend::BackendRuntime>> backendRuntimeProvider{
    QStringLiteral("backendRuntimeProvider"), [](state::Scope&) -> std::shared_ptr<backend::BackendRuntime> {
        throw MustOverrideError(QStringLiteral("backendRuntimeProvider"));
    }};

const state::Provider<std::shared_ptr<AuthService>> authServiceProvider{
    QStringLiteral("authServiceProvider"), [](state::Scope&) -> std::shared_ptr<AuthService> {
        throw MustOverrideError(QStringLiteral("authServiceProvider"));
    }};

// --- applied document ----------------------------------------------------------

AppliedDocumentHolder::AppliedDocumentHolder(AppDatabase& database, QObject* parent) : QObject(parent) {
    // Each event ends the loading state. A value may be an empty optional, which means loaded with
    // no applied document and is distinct from a failure. Both callbacks capture this.
    subscription_ = database.watchAppliedDocument().listen(
        this,
        [this](const std::optional<RuleSetDocument>& document) {
            // Clearing the failure here lets the holder recover when a document arrives after an
            // error.
            loading_ = false;
            failed_ = false;
            document_ = document;
            emit changed();
        },
        [this](std::exception_ptr) {
            loading_ = false;
            failed_ = true;
            // The last good document is dropped, so mode and friction turn empty instead of
            // showing stale values.
            document_.reset();
            emit changed();
        });
}

std::optional<RuleSetMode> AppliedDocumentHolder::mode() const {
    if (!document_) return std::nullopt;
    return document_->mode;
}

std::optional<Friction> AppliedDocumentHolder::friction() const {
    if (!document_) return std::nullopt;
    // A parental set answers with a PIN even if its document stores another friction type; the
    // stored value is not consulted.
    if (document_->mode == RuleSetMode::parental) return Friction{FrictionType::pin, std::nullopt};
    return document_->friction;
}

AccountExitLock AppliedDocumentHolder::accountExitLock() const {
    // This test must come first: while loading or after a failure document_ is empty, and the code
    // below would report the account as free to leave.
    if (loading_ || failed_) return AccountExitLock::indeterminado;
    if (document_ && document_->mode == RuleSetMode::parental) return AccountExitLock::supervisionado;
    return AccountExitLock::liberado;
}

// An empty string stands for no document, which is also the case while loading or after an error.
QString AppliedDocumentHolder::modeName() const {
    const auto value = mode();
    return value ? toName(*value) : QString();
}

QString AppliedDocumentHolder::frictionTypeName() const {
    const auto value = friction();
    return value ? toName(value->type) : QString();
}

QString AppliedDocumentHolder::accountExitLockName() const { return toString(accountExitLock()); }

const state::Provider<std::shared_ptr<AppliedDocumentHolder>> appliedDocumentProvider{
    QStringLiteral("appliedDocumentProvider"), [](state::Scope& scope) {
        // The holder gets a plain reference and takes no share in the database's ownership.
        return std::make_shared<AppliedDocumentHolder>(*scope.read(appDatabaseProvider));
    }};

// --- settings controllers --------------------------------------------------------

SettingsControllers::SettingsControllers(std::shared_ptr<SettingsStore> store,
                                         std::shared_ptr<RuleSetSyncService> sync, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      sync_(std::move(sync)),
      deviceRole_(store_->deviceRole()),
      onboardingCompleted_(store_->onboardingCompleted()),
      disabledAlerts_(store_->disabledAlerts()),
      gamificationCloudSync_(store_->gamificationCloudSyncEnabled()) {}

std::vector<std::pair<AlertPreference, bool>> SettingsControllers::alertPreferences() const {
    std::vector<std::pair<AlertPreference, bool>> out;
    // The loop relies on the enumerators running without gaps from 0 to weeklyReport; a preference
    // declared after it would be left out.
    for (int i = 0; i <= static_cast<int>(AlertPreference::weeklyReport); ++i) {
        const auto preference = static_cast<AlertPreference>(i);
        // The set stores what is switched off, so a preference absent from it counts as enabled.
        out.emplace_back(preference, disabledAlerts_.count(preference) == 0);
    }
    return out;
}

QVariantMap SettingsControllers::alertPreferenceMap() const {
    QVariantMap map;
    for (const auto& [preference, enabled] : alertPreferences()) map.insert(toName(preference), enabled);
    return map;
}

QCoro::Task<void> SettingsControllers::selectDeviceRole(DeviceRole role) {
    // Choosing the current role again neither signals nor writes.
    if (role == deviceRole_) co_return;
    deviceRole_ = role;
    emit deviceRoleChanged();
    auto write = store_->setDeviceRole(role);
    co_await write;
}

QCoro::Task<void> SettingsControllers::markOnboardingCompleted() {
    // Unlike the other setters, this one and reopenOnboarding do not compare first, so every call
    // signals and writes.
    onboardingCompleted_ = true;
    emit onboardingCompletedChanged();
    auto write = store_->setOnboardingCompleted(true);
    co_await write;
}

QCoro::Task<void> SettingsControllers::reopenOnboarding() {
    onboardingCompleted_ = false;
    emit onboardingCompletedChanged();
    auto write = store_->setOnboardingCompleted(false);
    co_await write;
}

QCoro::Task<void> SettingsControllers::setAlertEnabled(AlertPreference preference, bool enabled) {
    // Turns membership in the disabled set into an enabled flag: enabling erases the entry,
    // disabling inserts it.
    const bool current = disabledAlerts_.count(preference) == 0;
    if (current == enabled) co_return;
    if (enabled) {
        disabledAlerts_.erase(preference);
    } else {
        disabledAlerts_.insert(preference);
    }
    emit alertPreferencesChanged();
    auto write = store_->setAlertEnabled(preference, enabled);
    co_await write;
}

QCoro::Task<void> SettingsControllers::setGamificationCloudSync(bool enabled) {
    if (enabled == gamificationCloudSync_) co_return;
    gamificationCloudSync_ = enabled;
    emit gamificationCloudSyncChanged();
    auto write = store_->setGamificationCloudSync(enabled);
    co_await write;
    // Reached only once the write has succeeded, since a failed one throws at the await. The
    // sync's task is not awaited, so the caller does not wait for the cycle or see its errors;
    // without a sync service, or when switching off, nothing starts.
    if (enabled && sync_) syncInBackground(sync_, QStringLiteral("progresso na nuvem"));
}

const state::Provider<std::shared_ptr<SettingsControllers>> settingsControllersProvider{
    QStringLiteral("settingsControllersProvider"), [](state::Scope& scope) {
        // The store must not be null, because the constructor reads the starting values through
        // it; the sync service may be.
        return std::make_shared<SettingsControllers>(scope.read(settingsStoreProvider), scope.read(appSyncProvider));
    }};

}  // namespace murvello
