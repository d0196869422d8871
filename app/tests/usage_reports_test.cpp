/*
 * Checks how a usage period becomes dates, how an axis ceiling is chosen, and what a report or
 * holder gives when no history can be read. The window tests call the calculation directly with a
 * fixed zone and instant. The report tests go through ScriptedUsageAdapter, which records the span
 * asked for and gives the scripted answer. The holder test puts that adapter, a fixed clock and a
 * zone into a scope, so results do not depend on the machine's date.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>
#include <stdexcept>

#include "core/state/errors.h"
#include "core/usage/usage_holders.h"
#include "core/usage/usage_reports.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "enforcement_test_support.h"
#include "usage_test_support.h"
#include "core/holders/enforcement_holders.h"
#include "task_wait.h"

using namespace murvello;
using murvello::testing::await;

namespace {

// Noon by default, well away from midnight and from the clock changes tested here, so the intended
// date is never in doubt.
QDateTime local(const char* zone, int y, int m, int d, int h = 12) {
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone(zone));
}
// Written in the time's own zone, so "00:00" also shows that a boundary is in the local zone:
// midnight in São Paulo in 2025 would read 03:00 in UTC.
QString dayOf(const QDateTime& t) { return t.date().toString(Qt::ISODate) + t.time().toString(" HH:mm"); }

}  // namespace

TEST(UsageWindows, CalendarWindows) {
    struct Case {
        const char* name;
        QDateTime now;
        int offset;
        UsagePeriod period;
        const char* start;
        const char* end;
        const char* previous;
    };
    const char* z = "America/Sao_Paulo";
    // Each end is the first instant of the next period. Weeks begin on Monday, so Sunday 9 March
    // 2025 still belongs to the week of 3 March, and 8 January 2025 with offset -2 goes from
    // Monday 6 January back to 23 December.
    const std::vector<Case> cases = {
        {"day before 1 March", local(z, 2025, 3, 1), -1, UsagePeriod::day, "2025-02-28 00:00", "2025-03-01 00:00", "2025-02-27 00:00"},
        {"leap year", local(z, 2024, 3, 1), -1, UsagePeriod::day, "2024-02-29 00:00", "2024-03-01 00:00", "2024-02-28 00:00"},
        {"week on a Sunday", local(z, 2025, 3, 9), 0, UsagePeriod::week, "2025-03-03 00:00", "2025-03-10 00:00", "2025-02-24 00:00"},
        {"week on a Monday", local(z, 2025, 3, 3, 0), 0, UsagePeriod::week, "2025-03-03 00:00", "2025-03-10 00:00", "2025-02-24 00:00"},
        {"two weeks back across a year", local(z, 2025, 1, 8), -2, UsagePeriod::week, "2024-12-23 00:00", "2024-12-30 00:00", "2024-12-16 00:00"},
        {"month before January", local(z, 2025, 1, 15), -1, UsagePeriod::month, "2024-12-01 00:00", "2025-01-01 00:00", "2024-11-01 00:00"},
        {"current month", local(z, 2025, 12, 31, 23), 0, UsagePeriod::month, "2025-12-01 00:00", "2026-01-01 00:00", "2025-11-01 00:00"},
    };
    for (const auto& c : cases) {
        // The instant is passed in UTC, so the window must convert it before choosing a date. In
        // the "current month" case, 31 December 23:00 is already 1 January 02:00 in UTC, which
        // would give the wrong month.
        const auto w = LocalUsageReport::window(QTimeZone(z), c.now.toUTC(), c.offset, c.period);
        EXPECT_EQ(dayOf(w.start), c.start) << c.name;
        EXPECT_EQ(dayOf(w.end), c.end) << c.name;
        EXPECT_EQ(dayOf(w.previousStart), c.previous) << c.name;
        // A current period has data only up to now; a past one is counted to its end.
        EXPECT_EQ(w.until, c.offset == 0 ? c.now : w.end) << c.name;
        EXPECT_EQ(w.offset, c.offset);
        EXPECT_EQ(w.period, c.period);
    }
}

TEST(UsageWindows, DaylightSavingDays) {
    const QTimeZone berlin("Europe/Berlin");
    auto day = [&](int m, int d) { return LocalUsageReport::window(berlin, local("Europe/Berlin", 2025, m, d), 0, UsagePeriod::day); };
    // The clocks go forward on 30 March and back on 26 October, so these days last 23 and 25
    // hours.
    EXPECT_EQ(day(3, 30).start.secsTo(day(3, 30).end), 23 * 3600);
    EXPECT_EQ(day(10, 26).start.secsTo(day(10, 26).end), 25 * 3600);
    EXPECT_EQ(day(10, 27).start.secsTo(day(10, 27).end), 24 * 3600);
    // The end comes from the calendar: adding 24 hours to the start would give 01:00 on the 31st.
    EXPECT_EQ(dayOf(day(3, 30).end), "2025-03-31 00:00");

    // A zone whose clocks skipped midnight: the day starts at the change.
    const QTimeZone saoPaulo("America/Sao_Paulo");
    const auto skipped = LocalUsageReport::window(saoPaulo, local("America/Sao_Paulo", 2018, 11, 4), 0, UsagePeriod::day);
    ASSERT_TRUE(skipped.start.isValid());
    // The clocks went from 00:00 to 01:00 that night, and 01:00 at two hours behind UTC is 03:00
    // UTC.
    EXPECT_EQ(skipped.start.toUTC(), QDateTime(QDate(2018, 11, 4), QTime(3, 0), Qt::UTC));
    EXPECT_EQ(skipped.start.secsTo(skipped.end), 23 * 3600);
}

TEST(UsageWindows, PositiveOffsetIsRefused) {
    // Caught by hand because the error's name, message and value are checked, not just its type.
    try {
        LocalUsageReport::window(QTimeZone("UTC"), QDateTime::currentDateTimeUtc(), 1, UsagePeriod::day);
        FAIL() << "accepted";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "offset");
        EXPECT_EQ(e.message(), "o período corrente é 0 e os passados são negativos");
        EXPECT_EQ(e.value().toInt(), 1);
    }
}

TEST(UsageAxis, Ceiling) {
    // A value already on a step stays there and one second more moves to the next: 21600 is kept,
    // 21601 gives 25200. Zero and negative values get 900, the lowest ceiling.
    const std::vector<std::pair<qint64, qint64>> cases = {
        {0, 900}, {-5, 900}, {1, 900}, {900, 900}, {901, 1200}, {2700, 2700}, {5401, 7200},
        {21600, 21600}, {21601, 25200}, {36000, 36000}, {36001, 39600},
    };
    for (const auto& [seconds, ceiling] : cases) EXPECT_EQ(usageAxisCeilingSeconds(seconds), ceiling) << seconds;
}

TEST(UsageReports, UnavailableForEveryReason) {
    // With no answer scripted, the request falls through to the real adapter's own reply.
    ScriptedUsageAdapter adapter;
    const QTimeZone zone("America/Sao_Paulo");
    const QDateTime now = local("America/Sao_Paulo", 2025, 3, 12);
    for (UsagePeriod period : {UsagePeriod::day, UsagePeriod::week, UsagePeriod::month}) {
        for (int offset : {0, -1, -3}) {
            const auto result = await(localUsageReport(adapter, zone, now, period, offset));
            EXPECT_EQ(std::get<LocalUsageUnavailable>(result).reason, UsageHistoryUnavailableReason::unsupported);
        }
    }
    // The span asked runs from the previous period's start to now.
    const auto& span = adapter.spans.last();
    const auto w = LocalUsageReport::window(zone, now, -3, UsagePeriod::month);
    EXPECT_EQ(span.start, w.previousStart);
    EXPECT_EQ(span.seconds, w.previousStart.secsTo(w.end));

    adapter.answer = [] { return UsageHistoryUnavailable{UsageHistoryUnavailableReason::permissionMissing}; };
    EXPECT_EQ(std::get<LocalUsageUnavailable>(await(localUsageReport(adapter, zone, now, UsagePeriod::day, 0))).reason,
              UsageHistoryUnavailableReason::permissionMissing);
    // The return type is spelled out because a lambda that only throws would be deduced as void,
    // which the answer's type does not accept.
    adapter.answer = []() -> UsageHistoryResult { throw std::runtime_error("sem serviço"); };
    EXPECT_EQ(std::get<LocalUsageUnavailable>(await(localUsageReport(adapter, zone, now, UsagePeriod::day, 0))).reason,
              UsageHistoryUnavailableReason::failed);
}

TEST(UsageRefreshCounter, DayChangeAndForeground) {
    // The clock reads this variable by reference, so changing it moves time: 23:59 now, 00:01 on
    // the next day after the 120 seconds below.
    QDateTime now = local("America/Sao_Paulo", 2025, 3, 12, 23).addSecs(59 * 60);
    platform::AppLifecycle lifecycle;
    UsageRefresh refresh([&now] { return now; }, QTimeZone("America/Sao_Paulo"), &lifecycle);
    refresh.checkDay();
    EXPECT_EQ(refresh.value(), 0);
    now = now.addSecs(120);  // past midnight
    refresh.checkDay();
    // The second check on the same new day must not count again.
    refresh.checkDay();
    EXPECT_EQ(refresh.value(), 1);
    // A resume counts by itself, although the day has not changed since the last check.
    lifecycle.simulateResume();
    EXPECT_EQ(refresh.value(), 2);
}

TEST(UsageHolders, ReportsReadAgainOnRefresh) {
    auto adapter = std::make_shared<ScriptedUsageAdapter>();
    state::Scope scope;
    // The overrides go in before the first read, so the report is built with them.
    scope.override(enforcementAdapterProvider, std::shared_ptr<EnforcementAdapter>(adapter));
    const QDateTime now = local("America/Sao_Paulo", 2025, 3, 12);
    scope.override(usageClockProvider, Clock([now] { return now; }));
    scope.override(usageLocationProvider, QTimeZone("America/Sao_Paulo"));

    auto today = scope.read(appsUsageTodayProvider);
    EXPECT_EQ(today, scope.read(localUsageReportProvider, UsageWindowKey{UsagePeriod::day, 0}));
    while (today->isLoading()) QCoreApplication::processEvents();
    EXPECT_FALSE(today->appsUsage());
    EXPECT_EQ(std::get<LocalUsageUnavailable>(*today->value()).reason, UsageHistoryUnavailableReason::unsupported);
    // Taken once loading is over, so that any further span comes from the refresh.
    const auto asked = adapter->spans.size();
    scope.read(usageRefreshProvider)->refresh();
    while (adapter->spans.size() == asked) QCoreApplication::processEvents();
    EXPECT_EQ(adapter->spans.size(), asked + 1);

    // A future window is refused by the read itself, not reported as unavailable.
    EXPECT_THROW(scope.read(localUsageReportProvider, UsageWindowKey{UsagePeriod::week, 1}), ArgumentError);
}
