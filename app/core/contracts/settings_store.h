#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <set>

#include "core/state/provider.h"

namespace murvello {

enum class ThemeMode { system, light, dark };

// The personal role, the guardian role and the child role.
enum class DeviceRole { own, resp, kid };

// Guardian alerts that can be switched off, in declaration order.
enum class AlertPreference { timeRequest, tamper, blockedRepeat, newApp, lessons, weeklyReport };

// Ordered by declaration, so the stored list always comes out the same.
using AlertPreferences = std::set<AlertPreference>;

QString toName(ThemeMode value);
QString toName(DeviceRole value);
QString toName(AlertPreference value);

// "light" and "dark"; any other stored text is system.
ThemeMode parseThemeMode(const std::optional<QString>& stored);
// "resp" and "kid"; any other stored text is own.
DeviceRole parseDeviceRole(const std::optional<QString>& stored);
// The exact name, or none.
std::optional<AlertPreference> parseAlertPreference(const QString& text);

// The device's settings. Values are loaded once at start-up and read without
// waiting; a setter changes what readers see at once and then stores it.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    virtual ThemeMode themeMode() const = 0;
    virtual bool onboardingCompleted() const = 0;
    virtual bool gamificationCloudSyncEnabled() const = 0;
    virtual DeviceRole deviceRole() const = 0;
    virtual AlertPreferences disabledAlerts() const = 0;

    virtual QCoro::Task<void> setThemeMode(ThemeMode mode) = 0;
    virtual QCoro::Task<void> setOnboardingCompleted(bool completed) = 0;
    virtual QCoro::Task<void> setGamificationCloudSync(bool enabled) = 0;
    virtual QCoro::Task<void> setDeviceRole(DeviceRole role) = 0;
    // Enabled removes the preference from the disabled set, disabled adds it.
    virtual QCoro::Task<void> setAlertEnabled(AlertPreference preference, bool enabled) = 0;
};

// Overridden by the start-up composition.
extern const state::Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider;

}  // namespace murvello
