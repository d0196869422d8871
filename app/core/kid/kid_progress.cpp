/*
 * Derives completions, streaks, weekly totals, subject and badge progress, lesson availability and
 * mission progress from the coin rows the caller passes in. Lesson and game figures go through
 * completions(), which merges finished plays with paid rows, while streaks go through
 * earningDays() and the pay rules look at paid lesson rows alone. Refused rows are filtered out in
 * each of these paths. The functions share no state, so a caller wanting consistent figures must
 * hand the same rows to each. Days are handled as text keys that are compared and stepped, never
 * as instants.
 */
#include "core/kid/kid_progress.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "core/gamification/local_day.h"

namespace murvello {

namespace {

bool counted(const KidCoinEvent& row) { return !row.refusedAt.has_value(); }

bool ofKind(const KidCoinEvent& row, KidCoinKind kind) { return row.kind == wireName(kind); }

// A number of the detail, truncated; anything else is 0.
int detailNumber(const nlohmann::json& detail, const char* key) {
    auto it = detail.find(key);
    if (it == detail.end() || !it->is_number()) return 0;
    if (it->is_number_integer()) {
        // Large values are capped before narrowing: 3000000000 becomes 2147483647 instead of
        // wrapping to a negative count.
        if (it->is_number_unsigned()) return static_cast<int>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT_MAX));
        return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), INT_MIN, INT_MAX));
    }
    // Casting a double outside the int range is undefined, so the value is clamped before the
    // cast. 7.9 gives 7 and -2.5 gives -2.
    const double value = std::trunc(it->get<double>());
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

KidCompletion completionOf(const KidCoinEvent& row) {
    // With exceptions off, unreadable text yields a discarded value, which is not an object. It is
    // replaced by an empty object, so the row still counts as a completion, with 0 correct of 0.
    nlohmann::json detail = nlohmann::json::parse(row.detailJson.toStdString(), nullptr, false);
    if (!detail.is_object()) detail = nlohmann::json::object();
    return KidCompletion{row.sourceId, row.day, detailNumber(detail, "correct"), detailNumber(detail, "total")};
}

// Finished plays first; then paid rows that have no finished play of the same
// day and source (those were played on another device).
QList<KidCompletion> completions(const QList<KidCoinEvent>& rows, KidCoinKind done, KidCoinKind paid) {
    QList<KidCompletion> out;
    // Filled by the first loop only, so it never removes repeats within one kind. Lesson A
    // finished twice on a day and paid once gives two entries; a paid row of A on another day with
    // no finished play adds a third.
    std::set<QString> seen;
    for (const auto& row : rows) {
        if (!counted(row) || !ofKind(row, done)) continue;
        seen.insert(row.day + QLatin1Char('|') + row.sourceId);
        out << completionOf(row);
    }
    for (const auto& row : rows) {
        if (!counted(row) || !ofKind(row, paid)) continue;
        if (seen.count(row.day + QLatin1Char('|') + row.sourceId)) continue;
        out << completionOf(row);
    }
    // The paid rows come after all finished plays, so the list as a whole is not in time order.
    return out;
}

// The days that keep a streak alive: at least one row with positive minutes, of a kind that is
// recognised and that syncs. A finished play without minutes does not make its day count.
std::set<QString> earningDays(const QList<KidCoinEvent>& rows) {
    std::set<QString> days;
    for (const auto& row : rows) {
        if (!counted(row) || row.minutes <= 0) continue;
        const auto kind = kidCoinKindFromWire(row.kind);
        if (kind && syncs(*kind)) days.insert(row.day);
    }
    return days;
}

// Looks at the paid kind only: a lesson that was finished but has no counted paid row is still
// unpaid here, although lessonCompletions() lists it.
bool isPaidLesson(const QString& lessonId, const QList<KidCoinEvent>& rows) {
    return std::any_of(rows.begin(), rows.end(), [&](const KidCoinEvent& row) {
        return counted(row) && ofKind(row, KidCoinKind::lesson) && row.sourceId == lessonId;
    });
}

std::optional<MissionUnavailableReason> reasonOf(const std::optional<UsageHistoryResult>& usage) {
    // No usage value at all is reported as unsupported. A value that holds anything but the
    // unavailable alternative gives no reason.
    if (!usage) return MissionUnavailableReason::usageUnsupported;
    const auto* unavailable = std::get_if<UsageHistoryUnavailable>(&*usage);
    if (!unavailable) return std::nullopt;
    switch (unavailable->reason) {
        case UsageHistoryUnavailableReason::unsupported:
            return MissionUnavailableReason::usageUnsupported;
        case UsageHistoryUnavailableReason::permissionMissing:
            return MissionUnavailableReason::usagePermissionMissing;
        case UsageHistoryUnavailableReason::failed:
            return MissionUnavailableReason::usageFailed;
    }
    // Reached only when the reason holds a value outside the cases above; it keeps every path
    // returning.
    return MissionUnavailableReason::usageFailed;
}

}  // namespace

QList<KidCompletion> lessonCompletions(const QList<KidCoinEvent>& rows) {
    return completions(rows, KidCoinKind::lessonDone, KidCoinKind::lesson);
}

QList<KidCompletion> gamePlays(const QList<KidCoinEvent>& rows) {
    return completions(rows, KidCoinKind::gameDone, KidCoinKind::game);
}

bool lessonEarned(const QString& lessonId, const QList<KidCoinEvent>& rows) { return isPaidLesson(lessonId, rows); }

std::optional<QDateTime> lastEarnedLessonAt(const QList<KidCoinEvent>& rows) {
    std::optional<QDateTime> latest;
    for (const auto& row : rows) {
        if (!counted(row) || !ofKind(row, KidCoinKind::lesson)) continue;
        // Compares the instants instead of taking the last row, so the result does not depend on
        // the order of the rows.
        if (!latest || row.occurredAt > *latest) latest = row.occurredAt;
    }
    return latest;
}

// A day without earnings yet does not end the streak while it is still today: the walk then starts
// from yesterday. With the 10th, 11th and 12th earned, the result is 3 on the 12th and on the
// 13th, and 0 on the 14th.
int currentStreak(const QList<KidCoinEvent>& rows, const QString& todayKey) {
    const auto days = earningDays(rows);
    QString day = days.count(todayKey) ? todayKey : addLocalDays(todayKey, -1);
    int streak = 0;
    while (days.count(day)) {
        ++streak;
        const QString before = addLocalDays(day, -1);
        if (before == day) break;  // an unreadable key cannot be walked back
        day = before;
    }
    return streak;
}

int bestStreak(const QList<KidCoinEvent>& rows) {
    const auto days = earningDays(rows);  // sorted, distinct
    int best = 0;
    int run = 0;
    QString previous;
    for (const auto& day : days) {
        // Extends the run only when this day directly follows the previous one; otherwise a new
        // run of 1 starts. Days 1, 2, 3, 5, 6 give runs of 1, 2, 3, 1, 2 and a best of 3. No days
        // give 0.
        run = (!previous.isEmpty() && addLocalDays(previous, 1) == day) ? run + 1 : 1;
        best = std::max(best, run);
        previous = day;
    }
    return best;
}

KidWeekSummary weekSummaryOf(const QList<KidCoinEvent>& rows, const QString& todayKey) {
    const QString monday = mondayOfWeek(todayKey);
    // Relies on day keys sorting as text in calendar order. Both ends are included, and a row
    // dated after todayKey is left out.
    auto inWeek = [&](const QString& day) { return day >= monday && day <= todayKey; };
    KidWeekSummary out;
    for (const auto& c : lessonCompletions(rows)) {
        if (!inWeek(c.day)) continue;
        out.questionsAnswered += c.total;
        out.questionsRight += c.correct;
    }
    for (const auto& c : gamePlays(rows)) {
        if (inWeek(c.day)) ++out.gamesPlayed;
    }
    // Taken over all rows, not only this week's.
    out.bestStreak = bestStreak(rows);
    return out;
}

QList<SubjectProgress> subjectsProgressOf(const ContentBundle& bundle, const QList<KidCoinEvent>& rows, int grade) {
    const auto band = bundle.bandForGrade(grade);
    // A grade without a band gives an empty list, unlike a subject without lessons, which is
    // listed with a total of 0.
    if (!band) return {};
    // Holding ids rather than plays means a replayed lesson raises the count once. Lessons outside
    // the band are never looked up, so completed cannot exceed total.
    std::set<QString> done;
    for (const auto& c : lessonCompletions(rows)) done.insert(c.sourceId);
    QList<SubjectProgress> out;
    for (const auto& subject : bundle.subjects()) {
        const auto lessons = bundle.lessonsFor(subject.id, band->id);
        SubjectProgress progress{subject, 0, static_cast<int>(lessons.size())};
        for (const auto& lesson : lessons) {
            if (done.count(lesson.id)) ++progress.completed;
        }
        out << progress;
    }
    return out;
}

QList<BadgeProgress> badgesProgressOf(const QList<Badge>& badges, const QList<KidCoinEvent>& rows,
                                      ContentPlatform platform, const std::optional<UsageHistoryResult>&) {
    const auto lessons = lessonCompletions(rows);
    const auto games = gamePlays(rows);
    // Counts lesson ids, not plays: one lesson accepted three times still counts as 1.
    auto distinctLessons = [&](auto accept) {
        std::set<QString> ids;
        for (const auto& c : lessons) {
            if (accept(c)) ids.insert(c.sourceId);
        }
        return static_cast<int>(ids.size());
    };

    QList<BadgeProgress> out;
    for (const auto& badge : badges) {
        // A badge not meant for this platform stays in the list, marked unavailable, so the result
        // has one entry per badge in the given order.
        if (!badge.platforms.count(platform)) {
            out << BadgeProgress{badge, 0, true};
            continue;
        }
        BadgeProgress progress{badge, 0, false};
        std::visit(
            [&](const auto& rule) {
                using R = std::decay_t<decltype(rule)>;
                // The rule type picks its branch at compile time. A rule type added without a
                // branch of its own lands in the last one and shows as unavailable.
                if constexpr (std::is_same_v<R, LessonsCompletedRule>) {
                    progress.progress = distinctLessons([](const KidCompletion&) { return true; });
                } else if constexpr (std::is_same_v<R, PerfectLessonsRule>) {
                    // The total must be above 0, or a row with an unreadable detail (0 of 0) would
                    // pass as perfect.
                    progress.progress =
                        distinctLessons([](const KidCompletion& c) { return c.total > 0 && c.correct >= c.total; });
                } else if constexpr (std::is_same_v<R, GamesWonRule>) {
                    // Counts plays, so winning the same game twice adds 2.
                    progress.progress = static_cast<int>(
                        std::count_if(games.begin(), games.end(), [](const KidCompletion& c) { return c.correct >= 4; }));
                } else if constexpr (std::is_same_v<R, StreakDaysRule>) {
                    progress.progress = bestStreak(rows);
                } else if constexpr (std::is_same_v<R, SubjectLessonsCompletedRule>) {
                    // The dot keeps one subject id from matching another that begins with it:
                    // "art." accepts "art.1" but not "arts.1".
                    const QString prefix = rule.subjectId + QLatin1Char('.');
                    progress.progress =
                        distinctLessons([&](const KidCompletion& c) { return c.sourceId.startsWith(prefix); });
                } else {
                    // Quiet nights need a usage history, which this system never has.
                    progress.unavailable = true;
                }
            },
            badge.rule);
        out << progress;
    }
    return out;
}

// The order of the checks decides the answer: an already paid lesson is a redo even during a
// cooldown, and a lesson locked by order is reported as locked even if a cooldown is also running.
LessonAvailability lessonAvailabilityOf(const Lesson& lesson, const QList<Lesson>& siblings,
                                        const QList<KidCoinEvent>& rows, const QDateTime& now) {
    if (isPaidLesson(lesson.id, rows)) return LessonRedo{};
    QList<Lesson> ordered = siblings;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Lesson& a, const Lesson& b) { return a.number < b.number; });
    // Only the first unpaid sibling by number is open. With 1 paid out of 1, 2 and 3, lesson 2
    // goes on to the cooldown check and lesson 3 is locked. If all siblings are paid, the loop
    // ends without locking.
    for (const auto& sibling : ordered) {
        if (isPaidLesson(sibling.id, rows)) continue;
        if (sibling.id != lesson.id) return LessonLockedByOrder{};
        break;
    }
    // Searches all rows, so a paid lesson outside these siblings starts the cooldown too.
    const auto last = lastEarnedLessonAt(rows);
    if (!last) return LessonAvailable{};
    const QDateTime until = last->addSecs(murvello::kLessonCooldownSeconds);
    // The end is exclusive: a lesson paid at 10:00:00 blocks until 10:59:59, and at 11:00:00 the
    // next one is available.
    if (now < until) return LessonCoolingDown{until};
    return LessonAvailable{};
}

MissionProgress missionProgressOf(const Mission& mission, const QString& dayKey, const QList<KidCoinEvent>& rows,
                                  ContentPlatform platform, const std::optional<UsageHistoryResult>& usage) {
    MissionProgress out{mission, false, 0, 0, std::nullopt};
    // Earned state and target are filled in before the platform check, so an unavailable mission
    // still carries both.
    out.earnedToday = std::any_of(rows.begin(), rows.end(), [&](const KidCoinEvent& row) {
        return counted(row) && ofKind(row, KidCoinKind::mission) && row.day == dayKey && row.sourceId == mission.id;
    });
    std::visit(
        [&](const auto& rule) {
            using R = std::decay_t<decltype(rule)>;
            if constexpr (std::is_same_v<R, HourWithoutSocialRule>) {
                out.target = rule.hours;
            } else {
                // Every other mission rule must have a count member, or this generic lambda stops
                // compiling.
                out.target = rule.count;
            }
        },
        mission.rule);
    if (!mission.availableOn(platform)) {
        out.unavailableReason = MissionUnavailableReason::platform;
        return out;
    }
    if (std::holds_alternative<LessonDoneRule>(mission.rule)) {
        for (const auto& c : lessonCompletions(rows)) {
            // Not capped at the target: three lessons today against a target of 1 give a progress
            // of 3.
            if (c.day == dayKey) ++out.progress;
        }
    } else if (std::holds_alternative<GameRoundsCorrectRule>(mission.rule)) {
        for (const auto& c : gamePlays(rows)) {
            // Adds up the correct answers of the day's plays: rounds with 3 and 5 right give 8.
            if (c.day == dayKey) out.progress += c.correct;
        }
    } else {
        // Measuring an hour without social apps needs a usage history; this
        // system has none to offer, so progress stays 0 with the reason.
        out.unavailableReason = reasonOf(usage);
    }
    return out;
}

}  // namespace murvello
