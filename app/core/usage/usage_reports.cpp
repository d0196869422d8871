/*
 * Turns a period and an offset into calendar boundaries in a zone, then asks the enforcement
 * adapter for the history between them. Dates are worked out first and converted to instants last,
 * so clock changes affect only the conversion. An unavailable answer and a thrown error both come
 * back as LocalUsageUnavailable, while a bad offset is thrown to whoever awaits. The chart axis
 * rounding stands apart and uses none of this.
 */
#include "core/usage/usage_reports.h"

#include <cmath>
#include <exception>

#include "core/state/errors.h"

namespace murvello {

QDateTime localMidnight(const QDate& date, const QTimeZone& zone) {
    QDateTime midnight(date, QTime(0, 0), zone);
    if (midnight.isValid()) return midnight;
    // Midnight skipped by a clock change: the day starts at the change, which is
    // midnight still counted with the offset of the evening before.
    const int before = zone.offsetFromUtc(QDateTime(date.addDays(-1), QTime(12, 0), zone));
    // With -3 h in force the evening before, the day starts at 03:00 UTC, which the zone shows as
    // 01:00 if clocks went forward one hour.
    return QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(-before).toTimeZone(zone);
}

UsageReportWindow LocalUsageReport::window(const QTimeZone& zone, const QDateTime& now, int offset,
                                           UsagePeriod period) {
    if (offset > 0) {
        throw ArgumentError(QStringLiteral("offset"), QStringLiteral("o período corrente é 0 e os passados são negativos"),
                            offset);
    }
    const QDateTime local = now.toTimeZone(zone);
    const QDate today = local.date();
    // Calendar arithmetic with roll-over: day 0 is the last day of the month before.
    const QDate firstOfMonth(today.year(), today.month(), 1);
    // Day 1 is the first of the month, and numbers beyond its end run into the next month.
    auto dayOfMonth = [&](qint64 day) { return firstOfMonth.addDays(day - 1); };
    const int d = today.day();
    // Qt counts Monday as 1 and Sunday as 7, so weeks here start on Monday.
    const int w = today.dayOfWeek();

    QDate start, end, previous;
    switch (period) {
        case UsagePeriod::day:
            start = dayOfMonth(d + offset);
            end = dayOfMonth(d + offset + 1);
            previous = dayOfMonth(d + offset - 1);
            break;
        case UsagePeriod::week:
            // For Thursday the 16th (d = 16, w = 4) at offset 0, the week runs from the 13th to
            // the 20th, and the previous one starts on the 6th.
            start = dayOfMonth(d - w + 1 + 7 * offset);
            end = dayOfMonth(d - w + 8 + 7 * offset);
            previous = dayOfMonth(d - w - 6 + 7 * offset);
            break;
        case UsagePeriod::month:
            // Counting from the first of the month avoids the clamping that addMonths applies to
            // days such as the 31st.
            start = firstOfMonth.addMonths(offset);
            end = firstOfMonth.addMonths(offset + 1);
            previous = firstOfMonth.addMonths(offset - 1);
            break;
    }
    UsageReportWindow out;
    out.period = period;
    out.offset = offset;
    // Each boundary is converted separately, so a day with a clock change may last 23 or 25 hours.
    out.start = localMidnight(start, zone);
    out.end = localMidnight(end, zone);
    out.previousStart = localMidnight(previous, zone);
    out.until = offset == 0 ? local : out.end;
    return out;
}

qint64 usageAxisCeilingSeconds(qint64 seconds) {
    // Kept fractional so that 901 s exceeds the 15 minute step and gives 20 minutes. Zero or
    // negative input counts as one minute and gives 15.
    const double minutes = seconds <= 0 ? 1.0 : static_cast<double>(seconds) / 60.0;
    for (int step : {15, 20, 30, 45, 60, 90, 120, 180, 240, 300, 360}) {
        if (step >= minutes) return static_cast<qint64>(step) * 60;
    }
    // 22000 s is about 6.1 h and becomes 7 h, or 25200 s.
    return static_cast<qint64>(std::ceil(minutes / 60.0)) * 3600;
}

QCoro::Task<LocalUsageReportResult> localUsageReport(EnforcementAdapter& adapter, QTimeZone zone, QDateTime now,
                                                     UsagePeriod period, int offset) {
    // Outside the try, so an ArgumentError is not turned into an unavailable result.
    const UsageReportWindow window = LocalUsageReport::window(zone, now, offset, period);
    UsageHistoryResult history;
    try {
        // One span covers the previous period and the current one so far: for today at 10:00 that
        // is 34 hours, barring a clock change.
        auto asking = adapter.usageHistory(UsageSpan{window.previousStart, window.previousStart.secsTo(window.until)});
        history = co_await std::move(asking);
    } catch (...) {
        co_return LocalUsageUnavailable{UsageHistoryUnavailableReason::failed};
    }
    if (const auto* unavailable = std::get_if<UsageHistoryUnavailable>(&history)) {
        co_return LocalUsageUnavailable{unavailable->reason};
    }
    // No adapter of this system measures usage; a measured history would be
    // summarised here.
    co_return LocalUsageReport{window, {}};
}

}  // namespace murvello
