#pragma once

// The kid computer's link to a family and the child's profile, as read from
// the local settings ("kid." keys). Values only; KidProfileStore writes them.

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

#include "core/store/sql.h"

namespace murvello {

enum class KidLinkStatus { unpaired, paired, leftAwaitingPin };

// Why an unpaired computer is no longer in a family: the family's side ended
// the link (`device`) or it was ended here with the guardian's PIN (`computer`).
enum class KidLeftNotice { device, computer };
QString toName(KidLeftNotice notice);
// The notice whose name equals the text, else none.
std::optional<KidLeftNotice> tryParseKidLeftNotice(QStringView text);

struct KidProfile {
    QString deviceId;
    std::optional<QString> displayName;
    std::optional<int> grade;
    bool setupDone = false;
    bool nativeLinked = false;
    bool operator==(const KidProfile&) const = default;
};

struct KidLink {
    KidLinkStatus status = KidLinkStatus::unpaired;
    std::optional<KidProfile> profile;       // only while paired
    std::optional<KidLeftNotice> leftNotice;  // only while unpaired
    bool operator==(const KidLink&) const = default;
};

namespace kid_keys {
inline constexpr const char* deviceToken = "kid.device_token";
inline constexpr const char* deviceId = "kid.device_id";
inline constexpr const char* memberId = "kid.member_id";
inline constexpr const char* familyId = "kid.family_id";
inline constexpr const char* pairedAt = "kid.paired_at";
inline constexpr const char* displayName = "kid.display_name";
inline constexpr const char* grade = "kid.grade";
inline constexpr const char* setupDone = "kid.setup_done";
inline constexpr const char* nativeLinked = "kid.native_linked";
inline constexpr const char* coinCursor = "kid.coin_cursor";
inline constexpr const char* pausedAt = "kid.paused_at";
inline constexpr const char* rulesetsSourceSha = "kid.rulesets_source_sha";
inline constexpr const char* leftFamily = "kid.left_family";
inline constexpr const char* leftPending = "computer_pending";

// Everything that makes up the link, in the order they are cleared. Leaving a
// family never removes `kid.left_family`, which records the departure.
inline constexpr std::array<const char*, 12> linkKeys{
    deviceToken, deviceId, memberId, familyId, pairedAt, displayName,
    grade, setupDone, nativeLinked, coinCursor, pausedAt, rulesetsSourceSha};
}  // namespace kid_keys

// The link as the settings hold it; a pairing with any key missing or an
// unreadable pairing instant reads as unpaired.
KidLink readKidLink(Connection& connection);

// UTC with three fraction digits, six when the microseconds are not zero:
// "2025-03-01T14:05:09.123Z". Qt keeps milliseconds only, so three it is.
QString formatKidInstant(const QDateTime& instant);
// None for a text that is not an ISO-8601 instant.
std::optional<QDateTime> parseKidInstant(const QString& text);

}  // namespace murvello
