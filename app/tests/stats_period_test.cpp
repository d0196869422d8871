// The Stats tab's period keys and labels.

#include <gtest/gtest.h>

#include "features/stats/stats_view_model.h"
#include "l10n/catalogue.h"

namespace murvello::testing {
namespace {

const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsPt kPt;

TEST(StatsPeriod, KeysOfTheCurrentAndTheLastWindow) {
    // Period, offset from the current window, and expected key. Only offsets 0 and -1 have a key;
    // two days back or a month ahead gives none.
    const std::vector<std::tuple<UsagePeriod, int, std::optional<QString>>> cases = {
        {UsagePeriod::day, 0, "today"},          {UsagePeriod::day, -1, "yesterday"},
        {UsagePeriod::week, 0, "thisWeek"},      {UsagePeriod::week, -1, "lastWeek"},
        {UsagePeriod::month, 0, "thisMonth"},    {UsagePeriod::month, -1, "lastMonth"},
        {UsagePeriod::day, -2, std::nullopt},    {UsagePeriod::month, 1, std::nullopt},
    };
    for (const auto& [period, offset, key] : cases) EXPECT_EQ(statsPeriodKey(period, offset), key);
}

TEST(StatsPeriod, Labels) {
    // The offset is left at its default, which must mean the current window for the first two
    // labels.
    UsageReportWindow month;
    month.period = UsagePeriod::month;
    EXPECT_EQ(statsPeriodLabel(kEn, month), "this month");
    EXPECT_EQ(statsPeriodLabel(kPt, month), "este mês");
    month.offset = -1;
    EXPECT_EQ(statsPeriodLabel(kPt, month), "mês passado");

    // Further back, the dates: a week from Monday to Sunday.
    const QTimeZone zone("America/Sao_Paulo");
    // A Wednesday. Its week starts on Monday 2 March, so two weeks back runs from 16 to 22
    // February.
    const QDateTime now(QDate(2026, 3, 4), QTime(10, 0), zone);
    const UsageReportWindow week = LocalUsageReport::window(zone, now, -2, UsagePeriod::week);
    EXPECT_EQ(statsPeriodLabel(kEn, week), "Feb 16 – Feb 22");
    EXPECT_EQ(statsPeriodLabel(kPt, week), "16 de fev. a 22 de fev.");
    // Three days before 4 March is 1 March; a single day is labelled without a range.
    const UsageReportWindow day = LocalUsageReport::window(zone, now, -3, UsagePeriod::day);
    EXPECT_EQ(statsPeriodLabel(kEn, day), "Mar 1");
    // Two months before March is January, and a month this far back carries its year.
    const UsageReportWindow older = LocalUsageReport::window(zone, now, -2, UsagePeriod::month);
    EXPECT_EQ(statsPeriodLabel(kEn, older), "January 2026");
}

}  // namespace
}  // namespace murvello::testing
