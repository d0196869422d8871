#pragma once

// App-wide state holders fed by the start-up composition, and the controllers
// behind the settings the screens change.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "core/backend/auth_client.h"
#include "core/contracts/account_values.h"
#include "core/contracts/settings_store.h"
#include "core/rule_set/rule_set_document.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/sync/sync_status.h"

namespace murvello {

class AppDatabase;
class AuthService;
class RuleSetSyncService;
class SyncService;
namespace backend {
class BackendRuntime;
}

// Thrown by a holder that only the composition fills, read without it: the
// message names the holder.
class MustOverrideError : public std::logic_error {
public:
    explicit MustOverrideError(const QString& holder);
};

extern const state::Provider<std::shared_ptr<AppDatabase>> appDatabaseProvider;
// True when the app runs over an in-memory database: nothing will be kept.
extern const state::Provider<bool> storageEphemeralProvider;
// The sync service as the settings controllers use it (a cycle on demand);
// empty while no sync service is composed.
extern const state::Provider<std::shared_ptr<RuleSetSyncService>> appSyncProvider;
extern const state::Provider<std::shared_ptr<backend::BackendRuntime>> backendRuntimeProvider;
extern const state::Provider<std::shared_ptr<AuthService>> authServiceProvider;
extern const state::Provider<std::shared_ptr<SyncService>> syncServiceProvider;

// Whether the app talks to a backend (cloud mode).
extern const state::Provider<bool> isCloudEnabledProvider;
// The session as it changes (none when signed out); nothing in local mode.
extern const state::Provider<Stream<std::optional<backend::AuthSession>>> authSessionProvider;
// The account profile of the signed-in user as it changes (none when none).
extern const state::Provider<Stream<std::optional<AccountProfile>>> accountProvider;

// Whether someone is signed in: the restored user until the session stream
// speaks, then whether its latest session is present.
class SignedInHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)

public:
    SignedInHolder(bool restored, const Stream<std::optional<backend::AuthSession>>& sessions,
                   QObject* parent = nullptr);
    bool signedIn() const { return signedIn_; }

signals:
    void changed();

private:
    bool signedIn_;
    Subscription subscription_;
};
extern const state::Provider<std::shared_ptr<SignedInHolder>> isSignedInProvider;

// The sync service's status: its current one, then every one it publishes.
class SyncStatusHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool realtimeConnected READ realtimeConnected NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    SyncStatusHolder(SyncStatus current, const Stream<SyncStatus>& changes, QObject* parent = nullptr);
    const SyncStatus& status() const { return status_; }
    QString phaseName() const;
    bool realtimeConnected() const { return status_.realtimeConnected; }
    QString message() const { return status_.message.value_or(QString()); }

signals:
    void changed();

private:
    SyncStatus status_;
    Subscription subscription_;
};
extern const state::Provider<std::shared_ptr<SyncStatusHolder>> syncStatusProvider;

// The theme mode of the settings: changed at once, then written.
class ThemeModeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ modeName NOTIFY changed)

public:
    explicit ThemeModeController(std::shared_ptr<SettingsStore> store, QObject* parent = nullptr);
    ThemeMode mode() const { return mode_; }
    QString modeName() const { return toName(mode_); }
    // The same mode again writes nothing.
    QCoro::Task<void> select(ThemeMode mode);

signals:
    void changed();

private:
    std::shared_ptr<SettingsStore> store_;
    ThemeMode mode_;
};
extern const state::Provider<std::shared_ptr<ThemeModeController>> themeModeProvider;

// What the applied rule set means for the screens: its mode, the friction an
// unlock asks for (a PIN for a parental set, whatever it says) and whether the
// account may be left. Loading until the first read of the applied document.
class AppliedDocumentHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString mode READ modeName NOTIFY changed)
    Q_PROPERTY(QString frictionType READ frictionTypeName NOTIFY changed)
    Q_PROPERTY(QString accountExitLock READ accountExitLockName NOTIFY changed)

public:
    explicit AppliedDocumentHolder(AppDatabase& database, QObject* parent = nullptr);

    bool isLoading() const { return loading_; }
    const std::optional<RuleSetDocument>& document() const { return document_; }
    std::optional<RuleSetMode> mode() const;
    std::optional<Friction> friction() const;
    AccountExitLock accountExitLock() const;

    QString modeName() const;
    QString frictionTypeName() const;
    QString accountExitLockName() const;

signals:
    void changed();

private:
    bool loading_ = true;
    bool failed_ = false;
    std::optional<RuleSetDocument> document_;
    Subscription subscription_;
};
extern const state::Provider<std::shared_ptr<AppliedDocumentHolder>> appliedDocumentProvider;

// The settings controllers: each keeps its value in memory, changes it at
// once and then writes the setting; a failed write reaches the caller with the
// value left changed.
class SettingsControllers : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString deviceRole READ deviceRoleName NOTIFY deviceRoleChanged)
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted NOTIFY onboardingCompletedChanged)
    Q_PROPERTY(QVariantMap alertPreferences READ alertPreferenceMap NOTIFY alertPreferencesChanged)
    Q_PROPERTY(bool gamificationCloudSync READ gamificationCloudSync NOTIFY gamificationCloudSyncChanged)

public:
    SettingsControllers(std::shared_ptr<SettingsStore> store, std::shared_ptr<RuleSetSyncService> sync,
                        QObject* parent = nullptr);

    DeviceRole deviceRole() const { return deviceRole_; }
    QString deviceRoleName() const { return toName(deviceRole_); }
    bool onboardingCompleted() const { return onboardingCompleted_; }
    // For each preference in declaration order: enabled.
    std::vector<std::pair<AlertPreference, bool>> alertPreferences() const;
    QVariantMap alertPreferenceMap() const;
    bool gamificationCloudSync() const { return gamificationCloudSync_; }

    QCoro::Task<void> selectDeviceRole(DeviceRole role);
    QCoro::Task<void> markOnboardingCompleted();
    QCoro::Task<void> reopenOnboarding();
    QCoro::Task<void> setAlertEnabled(AlertPreference preference, bool enabled);
    // Switching it on starts a sync with the reason "progresso na nuvem".
    QCoro::Task<void> setGamificationCloudSync(bool enabled);

signals:
    void deviceRoleChanged();
    void onboardingCompletedChanged();
    void alertPreferencesChanged();
    void gamificationCloudSyncChanged();

private:
    std::shared_ptr<SettingsStore> store_;
    std::shared_ptr<RuleSetSyncService> sync_;
    DeviceRole deviceRole_;
    bool onboardingCompleted_;
    AlertPreferences disabledAlerts_;
    bool gamificationCloudSync_;
};
extern const state::Provider<std::shared_ptr<SettingsControllers>> settingsControllersProvider;

}  // namespace murvello
