#pragma once

#include <QString>

#include <optional>

namespace murvello::platform {

struct AppVersion {
    QString build;  // "158"
    QString name;   // "0.3.2"

    friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// The installed application's version as the build records it ("0.3.2+158"
// gives name 0.3.2 and build 158); none when the name is empty.
std::optional<AppVersion> installedAppVersion();
// The build number as an integer; none when it is not one.
std::optional<int> installedVersionCode();

// Reads a "name+build" version text; exposed for tests.
std::optional<AppVersion> parseVersionText(const QString& text);
std::optional<int> versionCodeOf(const QString& build);

}  // namespace murvello::platform
