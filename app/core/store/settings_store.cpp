/*
 * Turns five stored settings into typed values and keeps them in memory for the getters. load
 * reads and parses the rows, then passes them to the private constructor, so a store is complete
 * as soon as a caller holds it. Each setter converts its value back to text for putSetting, and
 * reloadAccountSettings refreshes one flag from the database. The AppDatabase is held by reference
 * and must outlive the store.
 */
#include "core/store/settings_store.h"

#include "core/store/database.h"

#include <QStringList>

#include <algorithm>

namespace murvello {

namespace {

QString flagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Only the exact text "true" counts: an absent key, "TRUE" or "1" all give false.
bool isTrue(const std::optional<QString>& stored) { return stored == QLatin1String("true"); }

}  // namespace

std::vector<AlertPreference> parseDisabledAlertList(const std::optional<QString>& stored) {
    // An absent key differs from an empty text: once every alert has been enabled, an empty list
    // is stored and this default no longer applies.
    if (!stored) return {AlertPreference::lessons};
    std::vector<AlertPreference> disabled;
    for (const QString& piece : stored->split(QLatin1Char(','))) {
        auto preference = parseAlertPreference(piece);
        if (preference && std::find(disabled.begin(), disabled.end(), *preference) == disabled.end()) {
            disabled.push_back(*preference);
        }
    }
    return disabled;
}

QString joinDisabledAlertList(const std::vector<AlertPreference>& disabled) {
    QStringList names;
    for (AlertPreference preference : disabled) names << toName(preference);
    return names.join(QLatin1Char(','));
}

LocalSettingsStore::LocalSettingsStore(AppDatabase& database, ThemeMode themeMode,
                                       bool onboardingCompleted, bool gamificationCloudSync,
                                       DeviceRole deviceRole,
                                       std::vector<AlertPreference> disabledAlerts)
    : database_(database),
      themeMode_(themeMode),
      onboardingCompleted_(onboardingCompleted),
      gamificationCloudSync_(gamificationCloudSync),
      deviceRole_(deviceRole),
      disabledAlerts_(std::move(disabledAlerts)) {}

QCoro::Task<std::shared_ptr<LocalSettingsStore>> LocalSettingsStore::load(AppDatabase& database) {
    // Tasks are named before they are awaited: g++ 12 mishandles non-trivial
    // temporaries inside a co_await expression.
    auto themeRead = database.setting(settings_keys::themeMode);
    const auto theme = co_await themeRead;
    auto onboardingRead = database.setting(settings_keys::onboardingDone);
    const auto onboarding = co_await onboardingRead;
    auto cloudSyncRead = database.setting(settings_keys::gamificationCloudSync);
    const auto cloudSync = co_await cloudSyncRead;
    auto roleRead = database.setting(settings_keys::deviceRole);
    const auto role = co_await roleRead;
    auto alertsRead = database.setting(settings_keys::alertsDisabled);
    const auto alerts = co_await alertsRead;
    // std::make_shared cannot reach the private constructor, hence the plain new.
    co_return std::shared_ptr<LocalSettingsStore>(new LocalSettingsStore(
        database, parseThemeMode(theme), isTrue(onboarding), isTrue(cloudSync),
        parseDeviceRole(role), parseDisabledAlertList(alerts)));
}

AlertPreferences LocalSettingsStore::disabledAlerts() const {
    return AlertPreferences(disabledAlerts_.begin(), disabledAlerts_.end());
}

// Not a coroutine: the member has changed by the time the call returns, and the returned task
// covers only the write. If that write fails, the member keeps the new value. The other setters
// work the same way.
QCoro::Task<void> LocalSettingsStore::setThemeMode(ThemeMode mode) {
    themeMode_ = mode;
    return database_.putSetting(settings_keys::themeMode, toName(mode));
}

QCoro::Task<void> LocalSettingsStore::setOnboardingCompleted(bool completed) {
    onboardingCompleted_ = completed;
    return database_.putSetting(settings_keys::onboardingDone, flagText(completed));
}

QCoro::Task<void> LocalSettingsStore::setGamificationCloudSync(bool enabled) {
    gamificationCloudSync_ = enabled;
    return database_.putSetting(settings_keys::gamificationCloudSync, flagText(enabled));
}

QCoro::Task<void> LocalSettingsStore::setDeviceRole(DeviceRole role) {
    deviceRole_ = role;
    return database_.putSetting(settings_keys::deviceRole, toName(role));
}

QCoro::Task<void> LocalSettingsStore::setAlertEnabled(AlertPreference preference, bool enabled) {
    // The list holds the disabled alerts, so enabling erases and disabling appends. A request that
    // matches the current state leaves the list as it is, which keeps each alert in it once, yet
    // the list is still written.
    auto found = std::find(disabledAlerts_.begin(), disabledAlerts_.end(), preference);
    if (enabled) {
        if (found != disabledAlerts_.end()) disabledAlerts_.erase(found);
    } else if (found == disabledAlerts_.end()) {
        disabledAlerts_.push_back(preference);
    }
    return database_.putSetting(settings_keys::alertsDisabled, joinDisabledAlertList(disabledAlerts_));
}

// A coroutine that uses the object after its await, so the store must stay alive until the task
// ends. A deleted key turns the flag off.
QCoro::Task<void> LocalSettingsStore::reloadAccountSettings() {
    auto read = database_.setting(settings_keys::gamificationCloudSync);
    const auto stored = co_await read;
    gamificationCloudSync_ = isTrue(stored);
}

}  // namespace murvello
