/*
 * Declares the app-wide providers and the holders that turn stored values and streams into Qt
 * properties. The database, backend, auth and sync providers throw until a scope overrides them,
 * and the others are built by reading those or the settings store. Stream-fed holders copy each
 * event into a member and then emit a signal. Settings controllers go the other way: they change
 * the member, emit, and only then await the write to the store.
 */
#include "core/holders/app_holders.h"

#include <QDebug>

#include "core/auth/auth_service.h"
#include "core/contracts/account_repository.h"
#include "core/sync/sync_service.h"
#include "core/backend/backend_runtime.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/store/database.h"
#include "util/detached.h"

namespace murvello {

namespace {

// Holds the sync service until its cycle ends.
QCoro::Task<void> syncHeld(std::shared_ptr<RuleSetSyncService> sync, QString reason) {
    // The pointer is a by-value parameter, so it lives in the coroutine frame and keeps the
    // service alive while the cycle is suspended, even if its other owners let go.
    auto cycle = sync->syncNow(std::move(reason));
    co_await cycle;
}

}  // namespace

// The holder's name is put in front of the fixed text, and the whole is stored as UTF-8, as
// std::logic_error takes a std::string.
MustOverrideError::MustOverrideError(const QString& holder)
    : std::logic_error((holder + QStringLiteral(
                                     " é fornecido por AppServices.overrides na entrada do aplicativo; testes "
                                     "devem sobrescrevê-lo no seu próprio escopo de estado."))
                           .toStdString()) {}

const state::Provider<std::shared_ptr<AppDatabase>> appDatabaseProvider{
    QStringLiteral("appDatabaseProvider"),
    [](state::Scope&) -> std::shared_ptr<AppDatabase> {
        // There is no default database: a scope that forgets the override fails at the first read
        // instead of running on an empty stand-alone store.
        throw MustOverrideError(QStringLiteral("appDatabaseProvider"));
    }};

const state::Provider<bool> storageEphemeralProvider{QStringLiteral("storageEphemeralProvider"),
                                                     [](state::Scope&) { return false; }};

// The composed sync service when there is one; tests may fill it directly.
const state::Provider<std::shared_ptr<RuleSetSyncService>> appSyncProvider{
    QStringLiteral("appSyncProvider"), [](state::Scope& scope) -> std::shared_ptr<RuleSetSyncService> {
        // Only the error of a provider that was not overridden becomes null; another exception
        // raised while the service is built still reaches the reader.
        try {
            return scope.read(syncServiceProvider);
        } catch (const MustOverrideError&) {
            return nullptr;
        }
    }};

const state::Provider<std::shared_ptr<backend::BackendRuntime>> backendRuntimeProvider{
    QStringLiteral("backendRuntimeProvider"), [](state::Scope&) -> std::shared_ptr<backend::BackendRuntime> {
        throw MustOverrideError(QStringLiteral("backendRuntimeProvider"));
    }};

const state::Provider<std::shared_ptr<AuthService>> authServiceProvider{
    QStringLiteral("authServiceProvider"), [](state::Scope&) -> std::shared_ptr<AuthService> {
        throw MustOverrideError(QStringLiteral("authServiceProvider"));
    }};

const state::Provider<std::shared_ptr<SyncService>> syncServiceProvider{
    QStringLiteral("syncServiceProvider"), [](state::Scope&) -> std::shared_ptr<SyncService> {
        throw MustOverrideError(QStringLiteral("syncServiceProvider"));
    }};

const state::Provider<bool> isCloudEnabledProvider{
    QStringLiteral("isCloudEnabledProvider"),
    [](state::Scope& scope) { return scope.read(backendRuntimeProvider)->isCloud(); }};

const state::Provider<Stream<std::optional<backend::AuthSession>>> authSessionProvider{
    QStringLiteral("authSessionProvider"),
    [](state::Scope& scope) { return scope.read(authServiceProvider)->sessionChanges(); }};

const state::Provider<Stream<std::optional<AccountProfile>>> accountProvider{
    QStringLiteral("accountProvider"),
    [](state::Scope& scope) { return scope.read(accountRepositoryProvider)->watch(); }};

SignedInHolder::SignedInHolder(bool restored, const Stream<std::optional<backend::AuthSession>>& sessions,
                               QObject* parent)
    : QObject(parent), signedIn_(restored) {
    // Only the presence of a session matters here. With a restored user, a first event carrying a
    // session changes nothing and stays silent, while an empty one turns signedIn_ false and
    // emits; a later session that merely replaces another is silent too.
    subscription_ = sessions.listen([this](const std::optional<backend::AuthSession>& session) {
        if (signedIn_ == session.has_value()) return;
        signedIn_ = session.has_value();
        emit changed();
    });
}

const state::Provider<std::shared_ptr<SignedInHolder>> isSignedInProvider{
    QStringLiteral("isSignedInProvider"), [](state::Scope& scope) {
        auto auth = scope.read(authServiceProvider);
        // The auth service's current answer seeds the holder, so it has a value before the stream
        // delivers its first event.
        return std::make_shared<SignedInHolder>(auth->isSignedIn(), scope.read(authSessionProvider));
    }};

SyncStatusHolder::SyncStatusHolder(SyncStatus current, const Stream<SyncStatus>& changes, QObject* parent)
    : QObject(parent), status_(std::move(current)) {
    // There is no comparison with the old status, so each published one emits, even when it equals
    // the last.
    subscription_ = changes.listen([this](const SyncStatus& status) {
        status_ = status;
        emit changed();
    });
}

QString SyncStatusHolder::phaseName() const { return toName(status_.phase); }

const state::Provider<std::shared_ptr<SyncStatusHolder>> syncStatusProvider{
    QStringLiteral("syncStatusProvider"), [](state::Scope& scope) {
        auto sync = scope.read(syncServiceProvider);
        return std::make_shared<SyncStatusHolder>(sync->status(), sync->statusChanges());
    }};

// mode_ is read through the member store_, because the parameter has already been moved from. This
// relies on store_ being declared before mode_ in the class.
ThemeModeController::ThemeModeController(std::shared_ptr<SettingsStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)), mode_(store_->themeMode()) {}

QCoro::Task<void> ThemeModeController::select(ThemeMode mode) {
    if (mode == mode_) co_return;
    mode_ = mode;
    // Emitted before the write, so the screens follow the choice without waiting for the store.
    emit changed();
    auto write = store_->setThemeMode(mode);
    co_await write;
}

const state::Provider<std::shared_ptr<ThemeModeController>> themeModeProvider{
    QStringLiteral("themeModeProvider"),
    [](state::Scope& scope) { return std::make_shared<ThemeModeController>(scope.read(settingsStoreProvider)); }};

// --- applied document ----------------------------------------------------------

AppliedDocumentHolder::AppliedDocumentHolder(AppDatabase& database, QObject* parent) : QObject(parent) {
    subscription_ = database.watchAppliedDocument().listen(
        this,
        [this](const std::optional<RuleSetDocument>& document) {
            // A delivered value ends loading even when it is empty: no applied document is a
            // valid, loaded state. It also clears an earlier failure.
            loading_ = false;
            failed_ = false;
            document_ = document;
            emit changed();
        },
        [this](std::exception_ptr) {
            loading_ = false;
            failed_ = true;
            // The last good document is dropped on an error, so mode() and friction() answer none
            // rather than describe a rule set that can no longer be confirmed.
            document_.reset();
            emit changed();
        });
}

// None covers three cases: still loading, a failed read and no applied document. Callers that must
// tell them apart need isLoading() or accountExitLock().
std::optional<RuleSetMode> AppliedDocumentHolder::mode() const {
    if (!document_) return std::nullopt;
    return document_->mode;
}

std::optional<Friction> AppliedDocumentHolder::friction() const {
    if (!document_) return std::nullopt;
    // The document's own friction is ignored for a parental set: one that stores another type
    // still answers pin here.
    if (document_->mode == RuleSetMode::parental) return Friction{FrictionType::pin, std::nullopt};
    return document_->friction;
}

AccountExitLock AppliedDocumentHolder::accountExitLock() const {
    // This test has to come first. document_ is empty while loading and after a failure, so
    // without it both cases would fall through to liberado and let the account be left before the
    // mode is known.
    if (loading_ || failed_) return AccountExitLock::indeterminado;
    if (document_ && document_->mode == RuleSetMode::parental) return AccountExitLock::supervisionado;
    return AccountExitLock::liberado;
}

QString AppliedDocumentHolder::modeName() const {
    const auto value = mode();
    // An absent mode becomes an empty string, since the Qt property has no other way to say none.
    return value ? toName(*value) : QString();
}

QString AppliedDocumentHolder::frictionTypeName() const {
    const auto value = friction();
    return value ? toName(value->type) : QString();
}

QString AppliedDocumentHolder::accountExitLockName() const { return toString(accountExitLock()); }

const state::Provider<std::shared_ptr<AppliedDocumentHolder>> appliedDocumentProvider{
    QStringLiteral("appliedDocumentProvider"), [](state::Scope& scope) {
        // The holder gets a plain reference and does not share ownership of the database.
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
    // The walk needs enumerators that run from 0 without gaps and end with weeklyReport; a
    // preference declared after it would be left out until this bound is moved.
    for (int i = 0; i <= static_cast<int>(AlertPreference::weeklyReport); ++i) {
        const auto preference = static_cast<AlertPreference>(i);
        // The set holds the disabled preferences, so absence means enabled and an empty set gives
        // true for each one.
        out.emplace_back(preference, disabledAlerts_.count(preference) == 0);
    }
    return out;
}

QVariantMap SettingsControllers::alertPreferenceMap() const {
    QVariantMap map;
    // QVariantMap orders its entries by key, so the declaration order of the list is lost here.
    for (const auto& [preference, enabled] : alertPreferences()) map.insert(toName(preference), enabled);
    return map;
}

QCoro::Task<void> SettingsControllers::selectDeviceRole(DeviceRole role) {
    if (role == deviceRole_) co_return;
    deviceRole_ = role;
    emit deviceRoleChanged();
    auto write = store_->setDeviceRole(role);
    co_await write;
}

QCoro::Task<void> SettingsControllers::markOnboardingCompleted() {
    // Unlike the other setters, this one and reopenOnboarding() do not compare first: a repeated
    // call emits and writes again.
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
    // The set is inverted to an enabled flag before comparing, so asking for the state already in
    // force neither emits nor writes.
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
    // Reached only once the write has succeeded, as a failed one throws out of the await above.
    // The sync is not awaited, so the caller finishes without it, and syncHeld keeps the service
    // alive meanwhile. Without a composed sync service, or when switching off, nothing starts.
    if (enabled && sync_) detached(syncHeld(sync_, QStringLiteral("progresso na nuvem")), "syncNow falhou");
}

const state::Provider<std::shared_ptr<SettingsControllers>> settingsControllersProvider{
    QStringLiteral("settingsControllersProvider"), [](state::Scope& scope) {
        // Reads appSyncProvider rather than syncServiceProvider, so the controllers can also be
        // built where no sync service is composed; they then get null.
        return std::make_shared<SettingsControllers>(scope.read(settingsStoreProvider), scope.read(appSyncProvider));
    }};

}  // namespace murvello
