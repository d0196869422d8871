#pragma once

// The settings store of the user-interface settings, over local_settings. The
// values are read once at start and kept in memory; a setter changes the value
// in memory first and then writes it.

#include "core/contracts/settings_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace murvello {

class AppDatabase;

namespace settings_keys {
inline const QString themeMode = QStringLiteral("ui.theme_mode");
inline const QString onboardingDone = QStringLiteral("ui.onboarding_done");
inline const QString gamificationCloudSync = QStringLiteral("gamification.cloud_sync_enabled");
inline const QString deviceRole = QStringLiteral("ui.device_role");
inline const QString alertsDisabled = QStringLiteral("ui.alerts_disabled");
}  // namespace settings_keys

// The stored list of disabled alerts: absent means only lessons; otherwise the
// exact names between commas (no trimming), unknown names skipped, each alert
// once at its first position.
std::vector<AlertPreference> parseDisabledAlertList(const std::optional<QString>& stored);
QString joinDisabledAlertList(const std::vector<AlertPreference>& disabled);

class LocalSettingsStore : public SettingsStore {
public:
    // Reads the five keys one after the other; a failed read fails the load.
    static QCoro::Task<std::shared_ptr<LocalSettingsStore>> load(AppDatabase& database);

    ThemeMode themeMode() const override { return themeMode_; }
    bool onboardingCompleted() const override { return onboardingCompleted_; }
    bool gamificationCloudSyncEnabled() const override { return gamificationCloudSync_; }
    DeviceRole deviceRole() const override { return deviceRole_; }
    AlertPreferences disabledAlerts() const override;
    // The disabled alerts in the order they are stored.
    const std::vector<AlertPreference>& disabledAlertList() const { return disabledAlerts_; }

    QCoro::Task<void> setThemeMode(ThemeMode mode) override;
    QCoro::Task<void> setOnboardingCompleted(bool completed) override;
    QCoro::Task<void> setGamificationCloudSync(bool enabled) override;
    QCoro::Task<void> setDeviceRole(DeviceRole role) override;
    QCoro::Task<void> setAlertEnabled(AlertPreference preference, bool enabled) override;

    // Re-reads the cloud-sync flag, which the sign-out wipe may have deleted.
    QCoro::Task<void> reloadAccountSettings();

private:
    LocalSettingsStore(AppDatabase& database, ThemeMode themeMode, bool onboardingCompleted,
                       bool gamificationCloudSync, DeviceRole deviceRole,
                       std::vector<AlertPreference> disabledAlerts);

    AppDatabase& database_;
    ThemeMode themeMode_;
    bool onboardingCompleted_;
    bool gamificationCloudSync_;
    DeviceRole deviceRole_;
    std::vector<AlertPreference> disabledAlerts_;
};

}  // namespace murvello
