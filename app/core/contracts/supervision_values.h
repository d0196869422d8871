#pragma once

// Values the guardian's supervision screens receive from the backend reads.
// Two kinds of time appear here: instants (UTC points in time) and wall times,
// the child device's own calendar date and clock reading held as a UTC-marked
// QDateTime that is never converted; wall times are only compared with other
// wall times of the same device.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

#include "core/contracts/ack_error.h"
#include "core/rule_set/rule_set_document.h"

namespace murvello {

enum class SupervisionPeriod { day, week };

enum class TimeRequestStatus { pending, approved, denied, expired, unknown };

enum class TimeRequestState { pending, expired, denied, sent, received, released, notApplied, unknown };

enum class TimeRequestAnswerError { expired, alreadyAnswered, unknown };

// Names as the backend carries them ("day", "week") and the reverse lookup.
QString periodName(SupervisionPeriod period);
std::optional<SupervisionPeriod> parseSupervisionPeriod(QStringView name);

// Wire codes; `unknown` has none, so no text can match it and it is reached
// only as the fallback of the parsers below.
std::optional<QString> wireCode(TimeRequestStatus status);
std::optional<QString> wireCode(TimeRequestAnswerError error);

// The value whose wire code equals the text, else `unknown`.
TimeRequestStatus parseTimeRequestStatus(QStringView text);
// None for none or the empty text only: a text of blanks is `unknown`.
std::optional<TimeRequestAnswerError> parseTimeRequestAnswerError(const std::optional<QString>& text);

QString toString(TimeRequestState state);

// --- apps of today ---------------------------------------------------------

struct AppToday {
    QString package;
    QString label;
    std::optional<QString> appCategory;
    bool isSystem = false;
    qint64 secondsToday = 0;
};

struct AppsToday {
    QList<AppToday> apps;
};

// --- activity feed ---------------------------------------------------------

struct RuleBlockCause {
    QString id;
    std::optional<QString> modeName;
};

struct QuotaBlockCause {
    QString id;
    std::optional<qint64> minutesPerDay;
};

using BlockCauseView = std::variant<RuleBlockCause, QuotaBlockCause>;

// The id of the rule or quota behind a block, whatever the cause's kind.
QString blockCauseId(const BlockCauseView& cause);

struct BlockedActivity {
    qint64 count = 0;
    std::optional<QString> package;
    std::optional<QString> label;
    std::optional<QString> category;
    std::optional<BlockCauseView> cause;
};

struct QuotaReachedActivity {
    std::optional<QString> package;
    std::optional<QString> label;
    std::optional<QString> category;
    std::optional<qint64> minutesPerDay;
};

struct NewAppActivity {
    QString package;
    QString label;
    std::optional<QString> appCategory;
};

struct TamperActivity {
    QString kind;
    qint64 count = 0;
    bool serious = false;
};

struct DomainAddedActivity {
    QString pattern;
};

struct ModeKeptActivity {
    QString name;
    qint64 streakDays = 0;
};

struct LessonActivity {
    std::optional<QString> subject;
    std::optional<qint64> grade;
    std::optional<qint64> correct;
    std::optional<qint64> total;
};

struct TimeRequestActivity {
    TimeRequestStatus status = TimeRequestStatus::unknown;
    qint64 minutes = 0;
    std::optional<RuleTarget> target;
};

using ActivityKind = std::variant<BlockedActivity, QuotaReachedActivity, NewAppActivity, TamperActivity,
                                  DomainAddedActivity, ModeKeptActivity, LessonActivity, TimeRequestActivity>;

// One feed entry: when it happened (wall time) and what happened. Entries of a
// kind this application does not know are dropped by the reader of the feed.
struct ActivityItem {
    QDateTime at;
    ActivityKind kind;
};

struct ActivityFeed {
    QString timeZone;
    QList<ActivityItem> items;
};

// --- time requests and grants ----------------------------------------------

struct TimeRequest {
    QString id;
    TimeRequestStatus status = TimeRequestStatus::unknown;
    qint64 minutes = 0;
    std::optional<RuleTarget> target;
    QDateTime requestedAt;
    QDateTime expiresAt;
    std::optional<QDateTime> answeredAt;
    std::optional<QString> commandId;
    std::optional<QDateTime> deliveredAt;
    std::optional<QDateTime> ackedAt;
    std::optional<AckError> ackError;

    // What the screens show for the request at `now`.
    TimeRequestState stateAt(const QDateTime& now) const;
    // When the request stopped waiting for an answer, if it has.
    std::optional<QDateTime> settledAt() const;
};

struct TimeRequestAnswer {
    // None: the answer was recorded.
    std::optional<TimeRequestAnswerError> error;
};

struct GrantCommandView {
    QString id;
    std::optional<qint64> minutes;
    std::optional<RuleTarget> target;
    QDateTime createdAt;
    QDateTime expiresAt;
    std::optional<QDateTime> deliveredAt;
    std::optional<QDateTime> ackedAt;
    std::optional<AckError> ackError;

    bool isExpiredAt(const QDateTime& now) const;
};

// --- weekly report ---------------------------------------------------------

struct WeekLessons {
    qint64 count = 0;
    std::optional<double> averageCorrect;
};

struct WeekScreenTime {
    qint64 totalSeconds = 0;
    qint64 deltaSeconds = 0;
};

struct WeekBlocks {
    qint64 total = 0;
};

struct WeekSeriousAlerts {
    qint64 total = 0;
    std::optional<QString> topKind;
};

struct CategoryTime {
    QString appCategory;
    qint64 seconds = 0;
};

struct LongestDay {
    QDateTime start;
    qint64 seconds = 0;
    std::optional<CategoryTime> topCategory;
};

struct ModeKept {
    QString name;
    qint64 scheduledDays = 0;
    qint64 keptDays = 0;
    qint64 streakDays = 0;
};

struct WeekReport {
    std::optional<WeekLessons> lessons;
    QDateTime start;
    QDateTime end;
    std::optional<QDateTime> coverageStart;
    WeekScreenTime screen;
    std::optional<WeekBlocks> blocks;
    WeekSeriousAlerts seriousAlerts;
    std::optional<LongestDay> longestDay;
    QList<ModeKept> modesKept;

    // The start of the week before, as long as this one.
    QDateTime previousStart() const;
    // True when the backend already held data for the whole period before, so
    // a comparison with it means something.
    bool previousPeriodCovered() const;
};

// --- usage summary ---------------------------------------------------------

struct UsagePoint {
    QDateTime start;
    qint64 seconds = 0;
};

struct UsageRankingEntry {
    QString package;
    QString label;
    std::optional<QString> appCategory;
    qint64 seconds = 0;
    qint64 opens = 0;
};

struct UsageOthers {
    qint64 packages = 0;
    qint64 seconds = 0;
    qint64 opens = 0;
};

struct UsageSummary {
    SupervisionPeriod period = SupervisionPeriod::day;
    QDateTime start;
    QDateTime end;
    std::optional<QDateTime> coverageStart;
    qint64 totalSeconds = 0;
    qint64 deltaSeconds = 0;
    QList<UsagePoint> series;
    QList<UsageRankingEntry> ranking;
    UsageOthers others;

    QDateTime previousStart() const;
    bool previousPeriodCovered() const;
};

}  // namespace murvello
