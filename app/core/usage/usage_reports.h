#pragma once

// The screen time of this device: the calendar windows of the day, week and
// month being looked at (and of the period before each), the report asked of
// the enforcement adapter over such a window, and the top of a usage chart's
// axis. This platform never measures usage, so every report is unavailable.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <variant>

#include "core/contracts/enforcement_adapter.h"

namespace murvello {

enum class UsagePeriod { day, week, month };

struct UsageReportWindow {
    UsagePeriod period = UsagePeriod::day;
    int offset = 0;             // 0 the current period, -1 the one before, ...
    QDateTime start;            // local midnight starting the period
    QDateTime end;              // local midnight starting the next period
    QDateTime previousStart;    // local midnight starting the period before
    QDateTime until;            // now for the current period, end for a past one
    bool operator==(const UsageReportWindow&) const = default;
};

struct LocalUsageReport {
    UsageReportWindow reportWindow;
    QMap<QString, qint64> secondsByApp;

    // The window of the period `offset` periods before the one holding `now`,
    // in `zone`. An offset above 0 throws ArgumentError naming "offset".
    static UsageReportWindow window(const QTimeZone& zone, const QDateTime& now, int offset, UsagePeriod period);
};

struct LocalUsageUnavailable {
    UsageHistoryUnavailableReason reason = UsageHistoryUnavailableReason::unsupported;
    bool operator==(const LocalUsageUnavailable&) const = default;
};

using LocalUsageReportResult = std::variant<LocalUsageReport, LocalUsageUnavailable>;

// The first step of 15, 20, 30, 45, 60, 90, 120, 180, 240, 300, 360 minutes
// that holds the largest value; above 6 h, whole hours.
qint64 usageAxisCeilingSeconds(qint64 seconds);

// The local midnight that starts a date in a zone; a date whose midnight
// falls in a clock change starts when the change happens.
QDateTime localMidnight(const QDate& date, const QTimeZone& zone);

// Asks the adapter for the span from the window's previous start to its
// until time; any failure of the call is an unavailable result (failed).
QCoro::Task<LocalUsageReportResult> localUsageReport(EnforcementAdapter& adapter, QTimeZone zone, QDateTime now,
                                                     UsagePeriod period, int offset);

}  // namespace murvello
