#pragma once

// App-wide state holders fed by the start-up composition, and the controllers
// behind the settings the screens change.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "core/contracts/account_values.h"
#include "core/contracts/settings_store.h"
#include "core/rule_set/rule_set_document.h"
#include "core/state/provider.h"
#include "core/state/stream.h"

namespace murvello {

class AppDatabase;
class AuthService;
class RuleSetSyncService;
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
