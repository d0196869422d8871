/*
 * Splits the built-in version text into name and build at the first '+' and reads the build as an
 * integer, giving none when that fails.
 */
#include "platform/installed_version.h"

#include "app_version.h"

namespace murvello::platform {

std::optional<AppVersion> parseVersionText(const QString& text) {
    // "1.4.0+27" gives "1.4.0" and "27"; "1.4.0" gives an empty build, for which versionCodeOf()
    // returns none; "+27" has no name and is rejected.
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    AppVersion version;
    version.name = plus < 0 ? text : text.left(plus);
    version.build = plus < 0 ? QString() : text.mid(plus + 1);
    if (version.name.isEmpty()) return std::nullopt;
    return version;
}

std::optional<int> versionCodeOf(const QString& build) {
    bool ok = false;
    const int code = build.toInt(&ok);
    return ok ? std::optional<int>(code) : std::nullopt;
}

std::optional<AppVersion> installedAppVersion() { return parseVersionText(QString::fromLatin1(kAppVersionText)); }

std::optional<int> installedVersionCode() {
    const auto version = installedAppVersion();
    return version ? versionCodeOf(version->build) : std::nullopt;
}

}  // namespace murvello::platform
