/*
 * Reads the build number behind the first plus sign of a version text, for a given text or for the
 * application's own.
 */
#include "core/update/installed_version.h"

#include "app_version.h"

namespace murvello {

std::optional<qint64> buildNumberOf(const QString& versionText) {
    const qsizetype plus = versionText.indexOf(QLatin1Char('+'));
    if (plus < 0) return std::nullopt;
    const QString build = versionText.mid(plus + 1);
    if (build.isEmpty()) return std::nullopt;
    for (QChar c : build) {
        // toLongLong by itself would accept a sign: "1.0+-4" would give -4.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    bool ok = false;
    const qint64 value = build.toLongLong(&ok);
    // Digits can still overflow 64 bits.
    if (!ok) return std::nullopt;
    return value;
}

std::optional<qint64> installedVersionCode() { return buildNumberOf(QString::fromUtf8(kAppVersionText)); }

}  // namespace murvello
