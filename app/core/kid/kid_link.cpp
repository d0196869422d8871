/*
 * Turns rows of the settings table into a KidLink value, and converts the instants and notice
 * names those rows hold to and from text. readKidLink looks at the departure row first and at the
 * pairing rows second, so a departure still waiting for the PIN wins over pairing rows that are
 * present.
 */
#include "core/kid/kid_link.h"

#include "core/rule_set/rule_set_document.h"
#include "core/store/settings_table.h"

namespace murvello {

QString toName(KidLeftNotice notice) {
    return notice == KidLeftNotice::device ? QStringLiteral("device") : QStringLiteral("computer");
}

std::optional<KidLeftNotice> tryParseKidLeftNotice(QStringView text) {
    if (text == u"device") return KidLeftNotice::device;
    if (text == u"computer") return KidLeftNotice::computer;
    return std::nullopt;
}

QString formatKidInstant(const QDateTime& instant) {
    // The shift to UTC has to come first, because the Z is appended as plain text: 11:05 at UTC-3
    // becomes 14:05 with a Z.
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseKidInstant(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    try {
        QDateTime parsed = parseInstant(text);
        if (!parsed.isValid()) return std::nullopt;
        return parsed;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

KidLink readKidLink(Connection& connection) {
    auto get = [&](const char* key) { return settings_table::get(connection, QString::fromLatin1(key)); };
    const auto left = get(kid_keys::leftFamily);
    if (left == QString::fromLatin1(kid_keys::leftPending)) return KidLink{KidLinkStatus::leftAwaitingPin, {}, {}};

    const auto deviceId = get(kid_keys::deviceId);
    const auto memberId = get(kid_keys::memberId);
    const auto familyId = get(kid_keys::familyId);
    const auto pairedAt = get(kid_keys::pairedAt);
    // The notice is read only on this path. Unknown text in the departure row gives an unpaired
    // link without a notice.
    if (!deviceId || !memberId || !familyId || !pairedAt || !parseKidInstant(*pairedAt)) {
        KidLink link;
        if (left) link.leftNotice = tryParseKidLeftNotice(*left);
        return link;
    }
    KidProfile profile;
    profile.deviceId = *deviceId;
    profile.displayName = get(kid_keys::displayName);
    if (const auto grade = get(kid_keys::grade)) {
        bool ok = false;
        const int value = grade->toInt(&ok);
        // Text that is not a whole number, such as "5a", leaves the grade unset but keeps the
        // pairing.
        if (ok) profile.grade = value;
    }
    profile.setupDone = get(kid_keys::setupDone) == QStringLiteral("true");
    profile.nativeLinked = get(kid_keys::nativeLinked) == QStringLiteral("true");
    return KidLink{KidLinkStatus::paired, profile, std::nullopt};
}

}  // namespace murvello
