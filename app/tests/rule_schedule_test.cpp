/*
 * Checks when a weekly schedule covers an instant, when that coverage ends, and which modes of a
 * document are active and in what order. Instants are built in a named zone, and schedules are
 * evaluated in their own zone, so the two may differ. The last test covers the holders for
 * platform and local time zone, the second of which must be overridden before it is read.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/rule_engine/schedule_evaluation.h"

using namespace murvello;

namespace {

const char* kZone = "America/Sao_Paulo";

// 2026-03-02 is a Monday.
QDateTime at(int day, int hour, int minute, int second = 0, const char* zone = kZone) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second), QTimeZone(zone));
}

Schedule schedule(std::vector<Weekday> days, std::vector<ScheduleWindow> windows, const char* zone = kZone) {
    return Schedule{QString::fromUtf8(zone), std::move(days), std::move(windows)};
}

// The id also serves as the name, since these tests tell modes apart by id alone.
ModeDefinition mode(const char* id, bool enabled, std::optional<Schedule> s) {
    return ModeDefinition{QString::fromUtf8(id), QString::fromUtf8(id), enabled, std::move(s)};
}

}  // namespace

TEST(RuleSchedule, Covers) {
    // An end before the start runs past midnight and belongs to the day it starts on: Monday's
    // 22:00 to 06:00 covers Tuesday 05:59, but not Monday 05:00.
    const auto overnight = schedule({Weekday::mon}, {{22 * 60, 6 * 60}});
    const auto overnightSun = schedule({Weekday::mon, Weekday::sun}, {{22 * 60, 6 * 60}});
    // Equal start and end mean 24 hours, not an empty window, so this one runs from Monday 08:00
    // until Tuesday 08:00.
    const auto fullDay = schedule({Weekday::mon}, {{8 * 60, 8 * 60}});
    // The start is included and the end is not: 16:59:59 is covered and 17:00:00 is free.
    const auto office = schedule({Weekday::mon}, {{9 * 60, 17 * 60}});
    struct Case {
        const char* name;
        Schedule schedule;
        QDateTime instant;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"mon 23:00", overnight, at(2, 23, 0), true},
        {"tue 05:59", overnight, at(3, 5, 59), true},
        {"tue 06:00", overnight, at(3, 6, 0), false},
        {"mon 05:00 without sun", overnight, at(2, 5, 0), false},
        {"mon 05:00 with sun", overnightSun, at(2, 5, 0), true},
        {"tue 23:00", overnight, at(3, 23, 0), false},
        {"24h from mon 08:00", fullDay, at(2, 8, 0), true},
        {"24h until tue 07:59", fullDay, at(3, 7, 59), true},
        {"24h ends tue 08:00", fullDay, at(3, 8, 0), false},
        {"16:59:59", office, at(2, 16, 59, 59), true},
        {"17:00:00", office, at(2, 17, 0), false},
        {"instant in another zone", office, at(2, 12, 0, 0, "UTC"), true},  // 09:00 in Sao Paulo
        {"no windows", schedule({Weekday::mon}, {}), at(2, 10, 0), false},
        {"no days", schedule({}, {{0, 0}}), at(2, 10, 0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(scheduleCovers(c.schedule, c.instant), c.covered) << c.name;
}

TEST(RuleSchedule, UnknownZoneIsUtc) {
    EXPECT_EQ(resolveLocation(QStringLiteral("Mars/Olympus")), QTimeZone::utc());
    EXPECT_EQ(resolveLocation(QString()), QTimeZone::utc());
    const auto office = schedule({Weekday::mon}, {{9 * 60, 17 * 60}}, "Mars/Olympus");
    // 09:00 UTC is 06:00 in Sao Paulo, outside the window, so this passes only if the unknown zone
    // was read as UTC.
    EXPECT_TRUE(scheduleCovers(office, at(2, 9, 0, 0, "UTC")));
    EXPECT_FALSE(scheduleCovers(office, at(2, 8, 59, 0, "UTC")));
    EXPECT_EQ(*scheduleEndsAt(office, at(2, 10, 0, 0, "UTC")), at(2, 17, 0, 0, "UTC"));
}

TEST(RuleSchedule, EndsAt) {
    // The second window starts in the minute the first one ends, so coverage is unbroken and the
    // end is 17:00, not 12:00.
    const auto adjacent = schedule({Weekday::mon}, {{9 * 60, 12 * 60}, {12 * 60, 17 * 60}});
    // March 6 is a Friday, so the end of its night falls on Saturday the 7th at 02:00.
    const auto friNight = schedule({Weekday::fri}, {{22 * 60, 2 * 60}});
    // Seven 24-hour windows join without a gap, and a schedule that never lets go has no end to
    // report.
    const auto always = schedule({Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri, Weekday::sat,
                                  Weekday::sun},
                                 {{0, 0}});
    EXPECT_EQ(*scheduleEndsAt(adjacent, at(2, 10, 0)), at(2, 17, 0));
    const auto saturday = scheduleEndsAt(friNight, at(6, 23, 0));
    ASSERT_TRUE(saturday);
    EXPECT_EQ(*saturday, at(7, 2, 0));
    EXPECT_EQ(saturday->timeZone(), QTimeZone(kZone)) << "given in the schedule's zone";
    EXPECT_FALSE(scheduleEndsAt(always, at(4, 13, 0)).has_value());
}

// Active modes come sorted by end, with the endless ones last. Ties keep the document's order, as
// "ends-17-a" and "ends-17-b" show. "open-2" has a schedule but no end, so it ranks with "open-1",
// which has none at all.
TEST(RuleSchedule, ActiveModesAt) {
    RuleSetDocument document;
    document.modes = {
        mode("open-1", true, std::nullopt),
        mode("ends-18", true, schedule({Weekday::mon}, {{9 * 60, 18 * 60}})),
        mode("disabled", false, std::nullopt),
        mode("ends-17-a", true, schedule({Weekday::mon}, {{8 * 60, 17 * 60}})),
        mode("not-now", true, schedule({Weekday::tue}, {{8 * 60, 17 * 60}})),
        mode("ends-17-b", true, schedule({Weekday::mon}, {{10 * 60, 17 * 60}})),
        mode("open-2", true, schedule({Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri,
                                       Weekday::sat, Weekday::sun},
                                      {{0, 0}})),
    };
    const auto active = activeModesAt(document, at(2, 11, 0));
    std::vector<QString> ids;
    for (const auto& a : active) ids.push_back(a.mode.id);
    EXPECT_EQ(ids, (std::vector<QString>{"ends-17-a", "ends-17-b", "ends-18", "open-1", "open-2"}));
    EXPECT_EQ(*active[0].endsAt, at(2, 17, 0));
    // The two last entries carry no end: one lacks a schedule and the other is covered all week.
    EXPECT_FALSE(active[3].endsAt.has_value());
    EXPECT_FALSE(active[4].endsAt.has_value());
}

TEST(RuleSchedule, PlatformAndZoneHolders) {
    state::Scope scope;
    EXPECT_EQ(scope.read(currentPlatformProvider), RulePlatform::windows);
    // The holder has no default, so reading it first must raise an error that names the holder.
    // The override below then makes the same read succeed.
    try {
        scope.read(localTimezoneProvider);
        FAIL() << "read without override";
    } catch (const NotProvidedError& error) {
        EXPECT_STREQ(error.what(), "fornecido em main");
        EXPECT_EQ(error.holder(), QStringLiteral("localTimezoneProvider"));
    }
    scope.override(localTimezoneProvider, QStringLiteral("America/Recife"));
    EXPECT_EQ(scope.read(localTimezoneProvider), QStringLiteral("America/Recife"));
}
