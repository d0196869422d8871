#include "features/settings/holder_settings_port.h"

#include <QQmlEngine>

#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/contracts/account_repository.h"
#include "core/contracts/family_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/stream_failures.h"
#include "core/store/family_cache.h"
#include "core/update/update_holders.h"
#include "core/holders/enforcement_holders.h"
#include "features/gamification/gamification_holders.h"

namespace murvello {

namespace {

QObject* handOut(QObject* object) {
    if (object) QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

}  // namespace

struct HolderSettingsPort::Holders {
    std::shared_ptr<RuleSetController> ownRuleSet;
    std::shared_ptr<CapabilitiesController> capabilities;
    std::shared_ptr<PermissionStatusController> permissions;
    std::shared_ptr<SignedInHolder> signedIn;
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<SyncStatusHolder> sync;
    std::shared_ptr<AppliedDocumentHolder> applied;
    std::shared_ptr<SettingsControllers> settings;
    std::shared_ptr<ThemeModeController> theme;
    std::shared_ptr<UpdateStatusHolder> update;
    std::shared_ptr<InstallStateHolder> install;
    std::shared_ptr<FolegoBalanceHolder> balance;
    std::shared_ptr<AccountRepository> accounts;
    std::shared_ptr<FamilyRepository> family;
    std::shared_ptr<AppDatabase> database;
    // Each listen reads the profile anew: a retry listens again.
    Stream<std::optional<AccountProfile>> account;
};

HolderSettingsPort::HolderSettingsPort(state::Scope& scope, QObject* parent)
    : SettingsPort(parent), holders_(std::make_unique<Holders>()), version_(platform::installedAppVersion()) {
    Holders& h = *holders_;
    h.ownRuleSet = scope.read(ruleSetProvider, RuleSetTarget::personal());
    h.capabilities = scope.read(capabilitiesProvider);
    h.permissions = scope.read(permissionStatusProvider);
    h.signedIn = scope.read(isSignedInProvider);
    h.auth = scope.read(authServiceProvider);
    h.sync = scope.read(syncStatusProvider);
    h.applied = scope.read(appliedDocumentProvider);
    h.settings = scope.read(settingsControllersProvider);
    h.theme = scope.read(themeModeProvider);
    h.update = scope.read(updateStatusProvider);
    h.install = scope.read(installStateProvider);
    h.balance = scope.read(folegoBalanceProvider);
    h.accounts = scope.read(accountRepositoryProvider);
    h.family = scope.read(familyRepositoryProvider);
    h.account = scope.read(accountProvider);
    h.database = scope.read(appDatabaseProvider);

    connect(h.signedIn.get(), &SignedInHolder::changed, this, &SettingsPort::changed);
    connect(h.sync.get(), &SyncStatusHolder::changed, this, &SettingsPort::changed);
    connect(h.applied.get(), &AppliedDocumentHolder::changed, this, &SettingsPort::changed);
    connect(h.settings.get(), &SettingsControllers::deviceRoleChanged, this, &SettingsPort::changed);
    connect(h.settings.get(), &SettingsControllers::gamificationCloudSyncChanged, this, &SettingsPort::changed);
    connect(h.theme.get(), &ThemeModeController::changed, this, &SettingsPort::changed);
    connect(h.update.get(), &UpdateStatusHolder::changed, this, &SettingsPort::changed);
    connect(h.install.get(), &InstallStateHolder::changed, this, &SettingsPort::changed);
    connect(h.balance.get(), &FolegoBalanceHolder::changed, this, &SettingsPort::changed);

    listenToAccount();
    QPointer<HolderSettingsPort> self(this);
    membersSubscription_ = h.family->watchMembers().listen([self](const QList<FamilyMemberView>& members) {
        if (!self) return;
        int devices = 0;
        for (const FamilyMemberView& member : members) devices += static_cast<int>(member.devices.size());
        self->familyDevices_ = devices;
        emit self->changed();
    });
}

HolderSettingsPort::~HolderSettingsPort() = default;

void HolderSettingsPort::listenToAccount() {
    QPointer<HolderSettingsPort> self(this);
    accountSubscription_ = listenWithFailures<std::optional<AccountProfile>>(
        holders_->account,
        [self](const std::optional<AccountProfile>& account) {
            if (!self) return;
            self->accountSeen_ = true;
            self->accountFailed_ = false;
            self->account_ = account;
            emit self->changed();
        },
        [self](std::exception_ptr) {
            if (!self) return;
            self->accountFailed_ = true;
            emit self->changed();
        });
}

void HolderSettingsPort::retryAccount() {
    accountSeen_ = false;
    accountFailed_ = false;
    emit changed();
    listenToAccount();
}

QObject* HolderSettingsPort::ownRuleSet() const { return handOut(holders_->ownRuleSet.get()); }
QObject* HolderSettingsPort::capabilities() const { return handOut(holders_->capabilities.get()); }
QObject* HolderSettingsPort::permissionStatus() const { return handOut(holders_->permissions.get()); }

bool HolderSettingsPort::signedIn() const { return holders_->signedIn->signedIn(); }
bool HolderSettingsPort::hasPassword() const { return holders_->auth->hasPassword(); }
SyncStatus HolderSettingsPort::syncStatus() const { return holders_->sync->status(); }
AccountExitLock HolderSettingsPort::exitLock() const { return holders_->applied->accountExitLock(); }
bool HolderSettingsPort::cloudSync() const { return holders_->settings->gamificationCloudSync(); }
DeviceRole HolderSettingsPort::deviceRole() const { return holders_->settings->deviceRole(); }
ThemeMode HolderSettingsPort::themeMode() const { return holders_->theme->mode(); }
bool HolderSettingsPort::hasUpdate() const { return holders_->update->hasUpdate(); }

std::optional<QString> HolderSettingsPort::updateVersionName() const {
    const auto& release = holders_->update->status().release;
    if (!release) return std::nullopt;
    return release->versionName;
}

bool HolderSettingsPort::updateCardShown() const {
    return holders_->update->hasUpdate() && !holders_->install->state().has_value();
}

int HolderSettingsPort::balanceMinutes() const { return holders_->balance->total(); }

QCoro::Task<void> HolderSettingsPort::setCloudSync(bool enabled) {
    auto setting = holders_->settings->setGamificationCloudSync(enabled);
    co_await std::move(setting);
}

QCoro::Task<AccountWipeCounts> HolderSettingsPort::accountWipeCounts() {
    auto counting = family_cache::accountWipeCounts(*holders_->database);
    const auto [tasks, sessions] = co_await std::move(counting);
    co_return AccountWipeCounts{tasks, sessions};
}

QCoro::Task<void> HolderSettingsPort::selectRole(DeviceRole role) {
    auto selecting = holders_->settings->selectDeviceRole(role);
    co_await std::move(selecting);
}

QCoro::Task<void> HolderSettingsPort::selectTheme(ThemeMode mode) {
    auto selecting = holders_->theme->select(mode);
    co_await std::move(selecting);
}

QCoro::Task<void> HolderSettingsPort::signOut() {
    auto signingOut = holders_->accounts->signOut();
    co_await std::move(signingOut);
}

QCoro::Task<void> HolderSettingsPort::deleteAccount(QString proof) {
    auto deleting = holders_->accounts->deleteAccount(proof);
    co_await std::move(deleting);
}

QCoro::Task<void> HolderSettingsPort::sendFeedback(QString title, QString body) {
    auto sending = holders_->family->sendFeedback(title, body);
    co_await std::move(sending);
}

}  // namespace murvello
