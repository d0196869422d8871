#pragma once

// The settings port of the composed app, over its app-wide holders.

#include <QPointer>

#include <memory>
#include <optional>

#include "core/state/stream.h"
#include "features/settings/settings_port.h"

namespace murvello {

// Implements the settings port over app-wide objects handed to it in one bundle of shared
// pointers. The account's profile, its loading and failed flags, the family's device count and the
// app version are answered from fields cached in the object. Two subscription members live beside
// those caches, and the inherited changed signal tells readers to ask again. Actions are
// coroutines, so a caller awaits them or hands them to a detached runner.
class AccountRepository;
class AppDatabase;
class AppliedDocumentHolder;
class AuthService;
class CapabilitiesController;
class FamilyRepository;
class FolegoBalanceHolder;
class InstallStateHolder;
class PermissionStatusController;
class RuleSetController;
class SettingsControllers;
class SignedInHolder;
class SyncStatusHolder;
class ThemeModeController;
class UpdateStatusHolder;

class HolderSettingsPort : public SettingsPort {
    Q_OBJECT

public:
    // Named fields keep the many dependencies from being mixed up at the call. Apart from the
    // account stream, each one is a shared pointer, for which the forward declarations above are
    // enough.
    struct Parts {
        // This computer's own rule set.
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
        // Each listen reads the profile anew: a retry listens again.
        Stream<std::optional<AccountProfile>> account;
        std::shared_ptr<AppDatabase> database;
    };

    explicit HolderSettingsPort(Parts parts, QObject* parent = nullptr);
    ~HolderSettingsPort() override;

    // The base exposes these three as CONSTANT properties, so QML does not expect the pointers to
    // change during the port's life.
    QObject* ownRuleSet() const override;
    QObject* capabilities() const override;
    QObject* permissionStatus() const override;

    // Derived from accountSeen_, so a new port reports loading, and an empty account() after that
    // means there is no account.
    bool accountLoading() const override { return !accountSeen_; }
    std::optional<AccountProfile> account() const override { return account_; }
    bool accountFailed() const override { return accountFailed_; }
    void retryAccount() override;
    bool signedIn() const override;
    bool hasPassword() const override;
    SyncStatus syncStatus() const override;
    AccountExitLock exitLock() const override;
    std::optional<platform::AppVersion> appVersion() const override { return version_; }
    bool cloudSync() const override;
    DeviceRole deviceRole() const override;
    ThemeMode themeMode() const override;
    int familyDevices() const override { return familyDevices_; }
    bool hasUpdate() const override;
    std::optional<QString> updateVersionName() const override;
    bool updateCardShown() const override;
    int balanceMinutes() const override;

    QCoro::Task<void> setCloudSync(bool enabled) override;
    QCoro::Task<void> selectRole(DeviceRole role) override;
    QCoro::Task<void> selectTheme(ThemeMode mode) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<AccountWipeCounts> accountWipeCounts() override;
    QCoro::Task<void> deleteAccount(QString proof) override;
    QCoro::Task<void> sendFeedback(QString title, QString body) override;

private:
    // Declared before the subscriptions: members are destroyed in reverse order, so the
    // subscriptions end while the parts still exist.
    Parts parts_;
    void listenToAccount();

    // Kept apart from account_, whose empty state alone could not tell "not read yet" from "no
    // account".
    bool accountSeen_ = false;
    bool accountFailed_ = false;
    std::optional<AccountProfile> account_;
    // Starts at 0, the port's value for an unknown count.
    int familyDevices_ = 0;
    std::optional<platform::AppVersion> version_;
    Subscription accountSubscription_;
    Subscription membersSubscription_;
};

}  // namespace murvello
