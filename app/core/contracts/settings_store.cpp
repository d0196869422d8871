/*
 * Converts the settings enums to their stored names and back. Writing indexes a name table by enum
 * value; reading falls back to a default for theme and role, but reports an unknown alert as none.
 */
#include "core/contracts/settings_store.h"

#include <array>

namespace murvello {

namespace {

// Each table must follow the declaration order of its enum, because toName uses the enum value as
// index; at() throws for a value beyond the table.
constexpr std::array<const char*, 3> kThemeModes{"system", "light", "dark"};
constexpr std::array<const char*, 3> kDeviceRoles{"own", "resp", "kid"};
constexpr std::array<const char*, 6> kAlertPreferences{"timeRequest", "tamper",  "blockedRepeat",
                                                       "newApp",      "lessons", "weeklyReport"};

}  // namespace

QString toName(ThemeMode value) { return QLatin1String(kThemeModes.at(static_cast<std::size_t>(value))); }
QString toName(DeviceRole value) { return QLatin1String(kDeviceRoles.at(static_cast<std::size_t>(value))); }
QString toName(AlertPreference value) {
    return QLatin1String(kAlertPreferences.at(static_cast<std::size_t>(value)));
}

ThemeMode parseThemeMode(const std::optional<QString>& stored) {
    // An absent optional equals no text, so it falls through to system.
    if (stored == QLatin1String("light")) return ThemeMode::light;
    if (stored == QLatin1String("dark")) return ThemeMode::dark;
    return ThemeMode::system;
}

DeviceRole parseDeviceRole(const std::optional<QString>& stored) {
    if (stored == QLatin1String("resp")) return DeviceRole::resp;
    if (stored == QLatin1String("kid")) return DeviceRole::kid;
    return DeviceRole::own;
}

std::optional<AlertPreference> parseAlertPreference(const QString& text) {
    for (std::size_t i = 0; i < kAlertPreferences.size(); ++i) {
        // The index becomes the enum value: "newApp" at index 3 gives AlertPreference::newApp. The
        // comparison is case-sensitive.
        if (text == QLatin1String(kAlertPreferences[i])) return static_cast<AlertPreference>(i);
    }
    return std::nullopt;
}

const state::Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider{QStringLiteral("settingsStoreProvider")};

}  // namespace murvello
