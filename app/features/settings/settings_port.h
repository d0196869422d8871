#pragma once

// What the settings pages, the deletion page, the suggestion sheet and the
// profile tab need of the app: the account and its sync, the device's role and
// theme, the version, the exit lock, the family's device count and the account
// operations. The composed app fills it from its holders; tests give a fake.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/contracts/account_values.h"
#include "core/contracts/settings_store.h"
#include "core/sync/sync_status.h"
#include "platform/installed_version.h"

namespace murvello {

// What signing out erases from this device (the account caches hold them):
// the tasks not deleted and the focus sessions.
struct AccountWipeCounts {
    int tasks = 0;
    int focusSessions = 0;
};

class SettingsPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // The own editable rule set's controller (RuleSetController), the
    // capabilities and the permission status holders; null where the app has none.
    Q_PROPERTY(QObject* ownRuleSet READ ownRuleSet CONSTANT)
    Q_PROPERTY(QObject* capabilities READ capabilities CONSTANT)
    Q_PROPERTY(QObject* permissionStatus READ permissionStatus CONSTANT)
    Q_PROPERTY(bool updateCardShown READ updateCardShown NOTIFY changed)

public:
    using QObject::QObject;

    virtual QObject* ownRuleSet() const { return nullptr; }
    virtual QObject* capabilities() const { return nullptr; }
    virtual QObject* permissionStatus() const { return nullptr; }

    // Before the account's first value.
    virtual bool accountLoading() const = 0;
    virtual std::optional<AccountProfile> account() const = 0;
    // The account's profile could not be read; reading it again is asked by retryAccount.
    virtual bool accountFailed() const { return false; }
    virtual void retryAccount() {}
    virtual bool signedIn() const = 0;
    // True unless the account is known to have no password.
    virtual bool hasPassword() const = 0;
    virtual SyncStatus syncStatus() const = 0;
    virtual AccountExitLock exitLock() const = 0;
    virtual std::optional<platform::AppVersion> appVersion() const = 0;
    virtual bool cloudSync() const = 0;
    virtual DeviceRole deviceRole() const = 0;
    virtual ThemeMode themeMode() const = 0;
    // Devices summed over the family's members; 0 while unknown.
    virtual int familyDevices() const = 0;
    // The newer release's version name, none when there is no update.
    virtual bool hasUpdate() const = 0;
    virtual std::optional<QString> updateVersionName() const = 0;
    // A release is available and the installer has not reported whether it
    // can install it.
    virtual bool updateCardShown() const { return false; }
    // Available credit minutes; 0 while unknown.
    virtual int balanceMinutes() const = 0;

    virtual QCoro::Task<void> setCloudSync(bool enabled) = 0;
    virtual QCoro::Task<void> selectRole(DeviceRole role) = 0;
    virtual QCoro::Task<void> selectTheme(ThemeMode mode) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    virtual QCoro::Task<AccountWipeCounts> accountWipeCounts() = 0;
    virtual QCoro::Task<void> deleteAccount(QString proof) = 0;
    virtual QCoro::Task<void> sendFeedback(QString title, QString body) = 0;

signals:
    // Any value above changed.
    void changed();
};

}  // namespace murvello
