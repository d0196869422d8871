#pragma once

// The holders through which screens read usage: the clock and zone they use,
// the refresh counter that makes every reader read again (on each return to
// the foreground, and when a 60 s check finds that the local day changed), the
// report of each (period, offset), and today's usage per application.

#include <QDate>
#include <QObject>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/state/clock.h"
#include "core/state/provider.h"
#include "core/usage/usage_reports.h"
#include "platform/app_lifecycle.h"

namespace murvello {

class UsageRefresh : public QObject {
    Q_OBJECT
    Q_PROPERTY(int value READ value NOTIFY changed)

public:
    // `lifecycle` may be null (no foreground signal).
    UsageRefresh(Clock clock, QTimeZone zone, platform::AppLifecycle* lifecycle, QObject* parent = nullptr);

    int value() const { return value_; }
    void refresh();
    // What the 60 s timer runs: a refresh only when the local date changed.
    void checkDay();

signals:
    void changed();

private:
    QDate today() const;

    Clock clock_;
    QTimeZone zone_;
    QDate remembered_;
    QTimer timer_;
    int value_ = 0;
};

// The report of one window, read again on every refresh.
class LocalUsageReportHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)

public:
    LocalUsageReportHolder(std::shared_ptr<EnforcementAdapter> adapter, Clock clock, QTimeZone zone,
                           std::shared_ptr<UsageRefresh> refresh, UsagePeriod period, int offset,
                           QObject* parent = nullptr);

    bool isLoading() const { return !value_.has_value(); }
    const std::optional<LocalUsageReportResult>& value() const { return value_; }
    // Today's usage per application; none while loading or when unavailable.
    std::optional<QMap<QString, qint64>> appsUsage() const;

signals:
    void changed();

private:
    void reload();

    std::shared_ptr<EnforcementAdapter> adapter_;
    Clock clock_;
    QTimeZone zone_;
    std::shared_ptr<UsageRefresh> refresh_;
    UsagePeriod period_;
    int offset_;
    int generation_ = 0;
    std::optional<LocalUsageReportResult> value_;
};

struct UsageWindowKey {
    UsagePeriod period = UsagePeriod::day;
    int offset = 0;
    bool operator==(const UsageWindowKey&) const = default;
};
struct UsageWindowKeyHash {
    std::size_t operator()(const UsageWindowKey& key) const {
        return std::hash<int>()(static_cast<int>(key.period)) ^ (std::hash<int>()(key.offset) << 2);
    }
};

extern const state::Provider<Clock> usageClockProvider;
extern const state::Provider<QTimeZone> usageLocationProvider;
extern const state::Provider<std::shared_ptr<UsageRefresh>> usageRefreshProvider;
extern const state::Family<UsageWindowKey, std::shared_ptr<LocalUsageReportHolder>, UsageWindowKeyHash>
    localUsageReportProvider;
// The day report of offset 0, read for its per-application usage.
extern const state::Provider<std::shared_ptr<LocalUsageReportHolder>> appsUsageTodayProvider;

}  // namespace murvello
