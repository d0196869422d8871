/*
 * Maps supervision enums to the texts the backend uses and back, and derives what the screens need
 * from raw request, grant and report fields. Both directions of a wire code read the same table,
 * so a new code is one new row. The time-based methods take `now` from the caller and keep no
 * state. A deadline counts as passed at its exact instant.
 */
#include "core/contracts/supervision_values.h"

#include <array>
#include <utility>

namespace murvello {

namespace {

// Parsers try the values in declaration order; `unknown` never matches.
constexpr std::array<std::pair<TimeRequestStatus, const char*>, 4> kStatusCodes{{
    {TimeRequestStatus::pending, "pending"},
    {TimeRequestStatus::approved, "approved"},
    {TimeRequestStatus::denied, "denied"},
    {TimeRequestStatus::expired, "expired"},
}};

// `AckError::unknown` has no row, so it has no wire code and parseAckError reaches it only as the
// fallback.
constexpr std::array<std::pair<AckError, const char*>, 3> kAckCodes{{
    {AckError::expired, "expired"},
    {AckError::noParentalSet, "no_parental_set"},
    {AckError::invalidParams, "invalid_params"},
}};

constexpr std::array<std::pair<TimeRequestAnswerError, const char*>, 2> kAnswerCodes{{
    {TimeRequestAnswerError::expired, "expired"},
    {TimeRequestAnswerError::alreadyAnswered, "already_answered"},
}};

template <typename Enum, std::size_t N>
std::optional<QString> codeOf(const std::array<std::pair<Enum, const char*>, N>& table, Enum value) {
    for (const auto& [candidate, code] : table) {
        if (candidate == value) return QString::fromLatin1(code);
    }
    return std::nullopt;
}

// The match is exact and case-sensitive: "denied" finds its value, while "Denied" or "denied "
// gives the fallback.
template <typename Enum, std::size_t N>
Enum valueOf(const std::array<std::pair<Enum, const char*>, N>& table, QStringView text, Enum fallback) {
    for (const auto& [candidate, code] : table) {
        if (text == QLatin1String(code)) return candidate;
    }
    return fallback;
}

qint64 spanMs(const QDateTime& from, const QDateTime& to) {
    return from.msecsTo(to);
}

}  // namespace

QString periodName(SupervisionPeriod period) {
    return period == SupervisionPeriod::day ? QStringLiteral("day") : QStringLiteral("week");
}

std::optional<SupervisionPeriod> parseSupervisionPeriod(QStringView name) {
    if (name == u"day") return SupervisionPeriod::day;
    if (name == u"week") return SupervisionPeriod::week;
    return std::nullopt;
}

std::optional<QString> wireCode(TimeRequestStatus status) { return codeOf(kStatusCodes, status); }
std::optional<QString> wireCode(AckError error) { return codeOf(kAckCodes, error); }
std::optional<QString> wireCode(TimeRequestAnswerError error) { return codeOf(kAnswerCodes, error); }

TimeRequestStatus parseTimeRequestStatus(QStringView text) {
    return valueOf(kStatusCodes, text, TimeRequestStatus::unknown);
}

std::optional<AckError> parseAckError(const std::optional<QString>& text) {
    // Blank text counts as no error here, unlike in parseTimeRequestAnswerError. The trim serves
    // this test alone: the lookup gets the untrimmed text, so " expired" becomes unknown.
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return valueOf(kAckCodes, QStringView(*text), AckError::unknown);
}

std::optional<TimeRequestAnswerError> parseTimeRequestAnswerError(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    return valueOf(kAnswerCodes, QStringView(*text), TimeRequestAnswerError::unknown);
}

QString toString(TimeRequestState state) {
    switch (state) {
        case TimeRequestState::pending: return QStringLiteral("pending");
        case TimeRequestState::expired: return QStringLiteral("expired");
        case TimeRequestState::denied: return QStringLiteral("denied");
        case TimeRequestState::sent: return QStringLiteral("sent");
        case TimeRequestState::received: return QStringLiteral("received");
        case TimeRequestState::released: return QStringLiteral("released");
        case TimeRequestState::notApplied: return QStringLiteral("notApplied");
        case TimeRequestState::unknown: break;
    }
    return QStringLiteral("unknown");
}

// Works for both alternatives because each has an `id`; a new cause type without one stops this
// from compiling.
QString blockCauseId(const BlockCauseView& cause) {
    return std::visit([](const auto& c) { return c.id; }, cause);
}

// The stored status decides first; for an approval the command fields then decide. A request
// pending until 10:00 is pending at 09:59 and expired at 10:00, without any change to its stored
// status.
TimeRequestState TimeRequest::stateAt(const QDateTime& now) const {
    switch (status) {
        case TimeRequestStatus::pending:
            return expiresAt > now ? TimeRequestState::pending : TimeRequestState::expired;
        case TimeRequestStatus::expired: return TimeRequestState::expired;
        case TimeRequestStatus::denied: return TimeRequestState::denied;
        case TimeRequestStatus::unknown: return TimeRequestState::unknown;
        case TimeRequestStatus::approved: break;
    }
    // An approval travels to the device as a command; its acknowledgement
    // error wins over whatever the delivery times say.
    if (!commandId) return TimeRequestState::unknown;
    if (ackError) return TimeRequestState::notApplied;
    // Later stages are tested first: with deliveredAt and ackedAt both set, the state is released,
    // not received.
    if (ackedAt) return TimeRequestState::released;
    if (deliveredAt) return TimeRequestState::received;
    return TimeRequestState::sent;
}

std::optional<QDateTime> TimeRequest::settledAt() const {
    // A recorded answer time wins. Without one, a pending or expired request yields its deadline,
    // with no look at the clock; an approved, denied or unknown one yields none.
    if (answeredAt) return answeredAt;
    if (status == TimeRequestStatus::pending || status == TimeRequestStatus::expired) return expiresAt;
    return std::nullopt;
}

// An `expired` acknowledgement error counts whatever the time. Otherwise an acknowledged command
// is no longer measured against its deadline, so a later `now` does not make it expired.
bool GrantCommandView::isExpiredAt(const QDateTime& now) const {
    if (ackError == AckError::expired) return true;
    if (!ackedAt) return !(expiresAt > now);
    return false;
}

// Steps back by this period's own length: a week from the 8th to the 15th gives the 1st.
QDateTime WeekReport::previousStart() const { return start.addMSecs(-spanMs(start, end)); }

bool WeekReport::previousPeriodCovered() const {
    // Coverage that begins exactly at previousStart() counts as full; an absent coverageStart
    // means not covered.
    return coverageStart && !(*coverageStart > previousStart());
}

QDateTime UsageSummary::previousStart() const { return start.addMSecs(-spanMs(start, end)); }

bool UsageSummary::previousPeriodCovered() const {
    return coverageStart && !(*coverageStart > previousStart());
}

}  // namespace murvello
