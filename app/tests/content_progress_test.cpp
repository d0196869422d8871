/*
 * Feeds hand-made coin event rows to the progress calculations and checks the results for
 * completions, streaks, the week, subjects, badges, lesson locks and missions. Finished rows carry
 * a result, paid rows make earning days and unlock lessons, and refused rows count for nothing. A
 * finished play and its payment are two rows for one event, so several tests include both and
 * expect the pair to count once. Days are text keys passed in along with the current time, so the
 * results don't depend on the clock.
 */
#include <gtest/gtest.h>

#include "content_test_package.h"
#include "core/gamification/local_day.h"
#include "core/kid/kid_progress.h"
#include "core/content/content_parser.h"

using namespace murvello;
using murvello::testing::J;
using murvello::testing::validFiles;

namespace {

QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

int counter = 0;

// Builds an event with its kind as the wire name and a fresh id from the shared counter. Without a
// valid time it happens at 12:00 UTC on its day, so day and time agree. The default detail is 4
// right out of 5, which matters for sums in tests that leave it out.
KidCoinEvent row(KidCoinKind kind, const QString& source, const QString& day, qint64 minutes = 0,
                 const QString& detail = QStringLiteral("{\"correct\":4,\"total\":5}"),
                 QDateTime when = QDateTime()) {
    KidCoinEvent e;
    e.id = QStringLiteral("r%1").arg(++counter);
    e.kind = wireName(kind);
    e.sourceId = source;
    e.day = day;
    e.minutes = minutes;
    e.detailJson = detail;
    e.occurredAt = when.isValid() ? when : QDateTime(QDate::fromString(day, Qt::ISODate), QTime(12, 0), Qt::UTC);
    return e;
}

// Takes the row by value, so the caller's original stays unrefused and can be used for both cases.
KidCoinEvent refused(KidCoinEvent e) {
    e.refusedAt = e.occurredAt;
    e.refusedReason = QStringLiteral("limite");
    return e;
}

Mission missionWith(MissionRule rule, std::set<ContentPlatform> platforms = {ContentPlatform::windows}) {
    Mission m;
    m.id = QStringLiteral("m1");
    m.title = QStringLiteral("Missão");
    m.rule = rule;
    m.platforms = std::move(platforms);
    return m;
}

Badge badgeWith(BadgeRule rule, std::set<ContentPlatform> platforms = {ContentPlatform::windows}) {
    Badge b;
    b.id = QStringLiteral("c1");
    b.rule = rule;
    b.platforms = std::move(platforms);
    return b;
}

}  // namespace

TEST(ContentDayKeys, Arithmetic) {
    EXPECT_EQ(addLocalDays("2024-02-28", 1), "2024-02-29");
    EXPECT_EQ(addLocalDays("2024-12-31", 1), "2025-01-01");
    EXPECT_EQ(addLocalDays("2025-03-01", -1), "2025-02-28");
    EXPECT_EQ(mondayOfWeek("2025-03-09"), "2025-03-03");  // a Sunday
    EXPECT_EQ(mondayOfWeek("2025-03-03"), "2025-03-03");
    // The year is padded to four digits, which keeps text order the same as date order.
    EXPECT_EQ(dayKeyOf(QDate(987, 1, 2)), "0987-01-02");
}

TEST(ContentProgress, Completions) {
    const QString d = QStringLiteral("2025-03-10");
    // Finished twice on one day; a paid row of the same day and lesson adds
    // nothing; a paid row of another device (no finished row) counts with its
    // own detail; a refused row counts for nothing; a broken detail is 0 of 0.
    const QList<KidCoinEvent> rows = {
        row(KidCoinKind::lessonDone, "mat.b1.1", d, 0, "{\"correct\":5,\"total\":5}"),
        row(KidCoinKind::lesson, "mat.b1.1", d, 5),
        row(KidCoinKind::lessonDone, "mat.b1.1", d, 0, "{\"correct\":3.9,\"total\":\"5\"}"),
        row(KidCoinKind::lesson, "mat.b1.2", "2025-03-09", 5, "{\"correct\":2,\"total\":5}"),
        refused(row(KidCoinKind::lesson, "mat.b1.3", d, 5)),
        row(KidCoinKind::lessonDone, "mat.b1.4", d, 0, "não é json"),
        row(KidCoinKind::gameDone, "jogo-1", d, 0, "[1,2]"),
    };
    // Finished rows come first in input order, and the paid row of mat.b1.2 is appended after them
    // although it stands earlier in the input. 3.9 is cut to 3, and the total "5" counts as 0
    // because it is text.
    EXPECT_EQ(lessonCompletions(rows), (QList<KidCompletion>{{"mat.b1.1", d, 5, 5},
                                                            {"mat.b1.1", d, 3, 0},
                                                            {"mat.b1.4", d, 0, 0},
                                                            {"mat.b1.2", "2025-03-09", 2, 5}}));
    // "[1,2]" is valid JSON but no object, so the play is kept with 0 of 0.
    EXPECT_EQ(gamePlays(rows), (QList<KidCompletion>{{"jogo-1", d, 0, 0}}));
    EXPECT_TRUE(lessonEarned("mat.b1.1", rows));
    EXPECT_FALSE(lessonEarned("mat.b1.3", rows));
    EXPECT_EQ(lastEarnedLessonAt(rows), at("2025-03-10T12:00:00Z"));
    EXPECT_FALSE(lastEarnedLessonAt({}));
}

TEST(ContentProgress, Streaks) {
    const QString today = QStringLiteral("2025-03-10");
    QList<KidCoinEvent> rows = {
        row(KidCoinKind::lesson, "a", "2025-03-08", 5),
        row(KidCoinKind::game, "b", "2025-03-09", 10),
        // Trades and finished plays never make an earning day.
        row(KidCoinKind::trade, "t", "2025-03-07", -10),
        row(KidCoinKind::lessonDone, "a", "2025-03-06", 0),
        refused(row(KidCoinKind::mission, "m", "2025-03-07", 5)),
    };
    // Counting starts from yesterday: 9 and 8 March give 2. Had the trade or the refused mission
    // on the 7th counted, it would be 3.
    EXPECT_EQ(currentStreak(rows, today), 2);  // not broken before today's first earning
    EXPECT_EQ(bestStreak(rows), 2);
    rows << row(KidCoinKind::mission, "m", today, 5);
    EXPECT_EQ(currentStreak(rows, today), 3);
    // On the 12th neither that day nor the 11th has an earning, so the run that ended on the 10th
    // no longer counts.
    EXPECT_EQ(currentStreak(rows, "2025-03-12"), 0);  // a day's gap restarts it
    rows << row(KidCoinKind::lesson, "a", "2025-03-12", 5);
    EXPECT_EQ(currentStreak(rows, "2025-03-12"), 1);
    EXPECT_EQ(bestStreak(rows), 3);
    EXPECT_EQ(bestStreak({}), 0);
    // Across a month end.
    EXPECT_EQ(currentStreak({row(KidCoinKind::lesson, "a", "2025-02-28", 5), row(KidCoinKind::lesson, "a", "2025-03-01", 5)},
                            "2025-03-01"),
              2);
}

TEST(ContentProgress, WeekSummary) {
    const QList<KidCoinEvent> rows = {
        row(KidCoinKind::lessonDone, "a", "2025-03-09", 0, "{\"correct\":1,\"total\":5}"),  // Sunday before
        row(KidCoinKind::lessonDone, "a", "2025-03-10", 0, "{\"correct\":4,\"total\":5}"),  // Monday
        row(KidCoinKind::lessonDone, "b", "2025-03-12", 0, "{\"correct\":5,\"total\":5}"),
        row(KidCoinKind::gameDone, "g", "2025-03-11", 0, "{\"correct\":3,\"total\":5}"),
        row(KidCoinKind::lesson, "a", "2025-03-08", 5),
        row(KidCoinKind::lesson, "a", "2025-03-09", 5),
    };
    // Monday gives 4 of 5 and Wednesday 5 of 5, hence 10 and 9; the game adds 1 play but not its 3
    // of 5. The last value, 2, matches the paid days 8 and 9 March, which lie before this week, so
    // that run is not limited to the week.
    EXPECT_EQ(weekSummaryOf(rows, "2025-03-12"), (KidWeekSummary{10, 9, 1, 2}));
    // Asked on a Monday, only that Monday.
    EXPECT_EQ(weekSummaryOf(rows, "2025-03-10"), (KidWeekSummary{5, 4, 0, 2}));
}

TEST(ContentProgress, SubjectsProgress) {
    const auto bundle = parseContentFiles(validFiles());
    const QList<KidCoinEvent> rows = {row(KidCoinKind::lessonDone, "mat.b2.1", "2025-03-10"),
                                      row(KidCoinKind::lessonDone, "mat.b2.1", "2025-03-11"),
                                      row(KidCoinKind::lesson, "mat.b2.4", "2025-03-11", 5),
                                      row(KidCoinKind::lessonDone, "mat.b1.1", "2025-03-10")};
    // Grade 7 belongs to b2. mat.b2.1 finished on two days counts once, the paid mat.b2.4 counts
    // without a finished row, and mat.b1.1 is in the other band: 2 of 5.
    const auto progress = subjectsProgressOf(bundle, rows, 7);
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress[0].subject.id, "mat");
    EXPECT_EQ(progress[0].completed, 2);
    EXPECT_EQ(progress[0].total, 5);
    EXPECT_TRUE(subjectsProgressOf(bundle, rows, 10).isEmpty());
}

TEST(ContentProgress, BadgesProgress) {
    const QString d = QStringLiteral("2025-03-10");
    const QList<KidCoinEvent> rows = {
        row(KidCoinKind::lessonDone, "mat.b1.1", d, 0, "{\"correct\":5,\"total\":5}"),
        row(KidCoinKind::lessonDone, "mat.b1.1", d, 0, "{\"correct\":5,\"total\":5}"),
        row(KidCoinKind::lessonDone, "port.b1.1", d, 0, "{\"correct\":0,\"total\":0}"),
        row(KidCoinKind::lessonDone, "mat.b1.2", d, 0, "{\"correct\":4,\"total\":5}"),
        row(KidCoinKind::gameDone, "g", d, 0, "{\"correct\":4,\"total\":5}"),
        row(KidCoinKind::gameDone, "g", d, 0, "{\"correct\":5,\"total\":5}"),
        row(KidCoinKind::gameDone, "g", d, 0, "{\"correct\":3,\"total\":5}"),
        row(KidCoinKind::lesson, "mat.b1.1", "2025-03-09", 5, "{}"),
        row(KidCoinKind::lesson, "mat.b1.1", d, 5),
    };
    const QList<Badge> badges = {
        badgeWith(LessonsCompletedRule{5}),
        badgeWith(PerfectLessonsRule{5}),
        badgeWith(GamesWonRule{5}),
        badgeWith(StreakDaysRule{5}),
        badgeWith(SubjectLessonsCompletedRule{5, "mat"}),
        badgeWith(QuietNightsRule{5, 22, 24}),
        badgeWith(LessonsCompletedRule{5}, {ContentPlatform::android}),
    };
    const auto progress = badgesProgressOf(badges, rows, ContentPlatform::windows, std::nullopt);
    // One result per badge in the order given; badges that can't be earned here are reported as
    // unavailable, not left out.
    ASSERT_EQ(progress.size(), 7);
    // mat.b1.1 (twice), port.b1.1, mat.b1.2 and the other device's paid mat.b1.1 of 2025-03-09.
    EXPECT_EQ(progress[0].progress, 3);
    EXPECT_EQ(progress[1].progress, 1);  // 0 of 0 is not perfect
    // 4 of 5 is already a win and 3 of 5 is not, so two of the three plays count.
    EXPECT_EQ(progress[2].progress, 2);  // plays, not distinct games
    EXPECT_EQ(progress[3].progress, 2);
    EXPECT_EQ(progress[4].progress, 2);
    // The std::nullopt passed as the last argument leaves quiet nights without usage data to
    // judge.
    EXPECT_TRUE(progress[5].unavailable);
    EXPECT_EQ(progress[5].progress, 0);
    EXPECT_TRUE(progress[6].unavailable);
    EXPECT_EQ(progress[6].progress, 0);
    EXPECT_FALSE(progress[0].unavailable);
}

TEST(ContentProgress, LessonAvailability) {
    const auto bundle = parseContentFiles(validFiles());
    const auto siblings = bundle.lessonsFor("mat", "b1");
    const QDateTime paidAt = at("2025-03-10T12:00:00Z");
    const QList<KidCoinEvent> rows = {row(KidCoinKind::lesson, "mat.b1.1", "2025-03-10", 5, "{}", paidAt)};
    const auto now = paidAt.addSecs(600);
    EXPECT_EQ(lessonAvailabilityOf(siblings[0], siblings, {}, now), LessonAvailability{LessonAvailable{}});
    // An earned lesson can be redone at once: the wait of 3600 seconds applies to the next lesson,
    // not to this one.
    EXPECT_EQ(lessonAvailabilityOf(siblings[0], siblings, rows, now), LessonAvailability{LessonRedo{}});
    EXPECT_EQ(lessonAvailabilityOf(siblings[1], siblings, rows, now),
              LessonAvailability{LessonCoolingDown{paidAt.addSecs(3600)}});
    // The end of the wait is exclusive: exactly 3600 seconds after the payment the lesson is open.
    EXPECT_EQ(lessonAvailabilityOf(siblings[1], siblings, rows, paidAt.addSecs(3600)), LessonAvailability{LessonAvailable{}});
    // Lesson 3 stays locked even after the wait has passed, because lesson 2 hasn't been earned.
    EXPECT_EQ(lessonAvailabilityOf(siblings[2], siblings, rows, paidAt.addSecs(7200)),
              LessonAvailability{LessonLockedByOrder{}});
    // Sibling order comes from the lesson number, not the list order.
    QList<Lesson> reversed(siblings.rbegin(), siblings.rend());
    EXPECT_EQ(lessonAvailabilityOf(siblings[1], reversed, rows, paidAt.addSecs(7200)), LessonAvailability{LessonAvailable{}});
    // A refused payment does not unlock the next lesson.
    EXPECT_EQ(lessonAvailabilityOf(siblings[1], siblings, {refused(rows[0])}, now), LessonAvailability{LessonLockedByOrder{}});
}

TEST(ContentProgress, Missions) {
    const QString d = QStringLiteral("2025-03-10");
    const QList<KidCoinEvent> rows = {
        row(KidCoinKind::lessonDone, "mat.b1.1", d),
        row(KidCoinKind::lessonDone, "mat.b1.1", d),
        row(KidCoinKind::lessonDone, "mat.b1.2", "2025-03-09"),
        row(KidCoinKind::gameDone, "g", d, 0, "{\"correct\":3,\"total\":5}"),
        row(KidCoinKind::game, "g", d, 5, "{\"correct\":4,\"total\":5}"),  // paid here: already counted
        row(KidCoinKind::gameDone, "h", d, 0, "{\"correct\":2,\"total\":5}"),
        row(KidCoinKind::mission, "m1", d, 5),
    };
    // Plays are counted here, not distinct lessons: mat.b1.1 finished twice gives 2. mat.b1.2
    // falls on the day before.
    auto lessons = missionProgressOf(missionWith(LessonDoneRule{3}), d, rows, ContentPlatform::windows, std::nullopt);
    EXPECT_EQ(lessons.progress, 2);
    EXPECT_EQ(lessons.target, 3);
    // Set by the paid m1 row of this day, although progress is just 2 of 3. Asked about 9 March,
    // the same row doesn't count.
    EXPECT_TRUE(lessons.earnedToday);
    EXPECT_FALSE(lessons.unavailableReason);
    EXPECT_FALSE(missionProgressOf(missionWith(LessonDoneRule{3}), "2025-03-09", rows, ContentPlatform::windows, std::nullopt)
                     .earnedToday);

    auto rounds = missionProgressOf(missionWith(GameRoundsCorrectRule{10}), d, rows, ContentPlatform::windows, std::nullopt);
    // 3 right from g plus 2 from h. The paid row of g would add 4 and give 9 if the pair were
    // counted twice.
    EXPECT_EQ(rounds.progress, 5);
    EXPECT_EQ(rounds.target, 10);

    auto elsewhere = missionProgressOf(missionWith(LessonDoneRule{3}, {ContentPlatform::android}), d, rows,
                                       ContentPlatform::windows, std::nullopt);
    // An unavailable mission shows 0 even though two lessons were finished that day.
    EXPECT_EQ(elsewhere.progress, 0);
    EXPECT_EQ(elsewhere.unavailableReason, MissionUnavailableReason::platform);

    // The rule's 2 is the target; it is reported even when there is no usage to measure.
    const Mission social = missionWith(HourWithoutSocialRule{2, 8, 20});
    // Absent usage counts the same as an explicit unsupported answer, while a missing permission
    // and a failed query keep reasons of their own.
    const std::vector<std::pair<std::optional<UsageHistoryResult>, MissionUnavailableReason>> usageCases = {
        {std::nullopt, MissionUnavailableReason::usageUnsupported},
        {UsageHistoryUnavailable{UsageHistoryUnavailableReason::unsupported}, MissionUnavailableReason::usageUnsupported},
        {UsageHistoryUnavailable{UsageHistoryUnavailableReason::permissionMissing},
         MissionUnavailableReason::usagePermissionMissing},
        {UsageHistoryUnavailable{UsageHistoryUnavailableReason::failed}, MissionUnavailableReason::usageFailed},
    };
    for (const auto& [usage, reason] : usageCases) {
        const auto p = missionProgressOf(social, d, rows, ContentPlatform::windows, usage);
        EXPECT_EQ(p.target, 2);
        EXPECT_EQ(p.progress, 0);
        EXPECT_EQ(p.unavailableReason, reason);
    }
}
