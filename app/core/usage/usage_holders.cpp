/*
 * Supplies the clock, zone, refresh signal and usage reports through scope providers. A
 * UsageRefresh emits changed on foreground returns and on a new local day, and each
 * LocalUsageReportHolder connected to it starts a new read of its window. Reads run as detached
 * coroutines and hand their result back through a callback guarded by holder lifetime and by a
 * generation number. Holders keep their last value while a newer read is under way, so they count
 * as loading only before the first result.
 */
#include "core/usage/usage_holders.h"

#include <QPointer>

#include "core/holders/enforcement_holders.h"
#include "core/state/lifecycle_provider.h"
#include "util/detached.h"

namespace murvello {

// Gives UTC instants; the local date comes only from converting them with the zone below.
const state::Provider<Clock> usageClockProvider{
    QStringLiteral("usageClockProvider"),
    [](state::Scope&) -> Clock { return [] { return QDateTime::currentDateTimeUtc(); }; }};

const state::Provider<QTimeZone> usageLocationProvider{QStringLiteral("usageLocationProvider"),
                                                       [](state::Scope&) { return QTimeZone::systemTimeZone(); }};

const state::Provider<std::shared_ptr<UsageRefresh>> usageRefreshProvider{
    QStringLiteral("usageRefreshProvider"), [](state::Scope& scope) {
        // Stays null when the scope has no lifecycle, which leaves the 60 s day check as the
        // automatic trigger.
        platform::AppLifecycle* lifecycle = nullptr;
        if (scope.isProvided(appLifecycleProvider)) lifecycle = scope.read(appLifecycleProvider).get();
        return std::make_shared<UsageRefresh>(scope.read(usageClockProvider), scope.read(usageLocationProvider),
                                              lifecycle);
    }};

const state::Family<UsageWindowKey, std::shared_ptr<LocalUsageReportHolder>, UsageWindowKeyHash>
    localUsageReportProvider{QStringLiteral("localUsageReportProvider"), [](state::Scope& scope, const UsageWindowKey& key) {
                                 return std::make_shared<LocalUsageReportHolder>(
                                     scope.read(enforcementAdapterProvider), scope.read(usageClockProvider),
                                     scope.read(usageLocationProvider), scope.read(usageRefreshProvider), key.period,
                                     key.offset);
                             }};

// Goes through the family with the key {day, 0} instead of building a holder of its own.
const state::Provider<std::shared_ptr<LocalUsageReportHolder>> appsUsageTodayProvider{
    QStringLiteral("appsUsageTodayProvider"),
    [](state::Scope& scope) { return scope.read(localUsageReportProvider, UsageWindowKey{UsagePeriod::day, 0}); }};

UsageRefresh::UsageRefresh(Clock clock, QTimeZone zone, platform::AppLifecycle* lifecycle, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), zone_(std::move(zone)) {
    // Needs clock_ and zone_ already set. Left as an invalid date, it would make the first timer
    // tick look like a day change.
    remembered_ = today();
    if (lifecycle) connect(lifecycle, &platform::AppLifecycle::resumed, this, &UsageRefresh::refresh);
    timer_.setInterval(60 * 1000);
    connect(&timer_, &QTimer::timeout, this, &UsageRefresh::checkDay);
    timer_.start();
}

// The zone decides the date: 01:30 UTC on 2 May is still 1 May at UTC-3.
QDate UsageRefresh::today() const { return clock_().toTimeZone(zone_).date(); }

void UsageRefresh::refresh() {
    // Counted before the signal, so a slot that reads value() sees the new number.
    ++value_;
    emit changed();
}

void UsageRefresh::checkDay() {
    const QDate now = today();
    if (now == remembered_) return;
    // Stored before refreshing; otherwise every later tick would refresh again.
    remembered_ = now;
    refresh();
}

namespace {

// Parameters are taken by value because they must survive the suspension. The shared adapter
// pointer keeps alive the object that localUsageReport holds by reference.
QCoro::Task<void> readReport(QPointer<LocalUsageReportHolder> holder, std::shared_ptr<EnforcementAdapter> adapter,
                             QTimeZone zone, QDateTime now, UsagePeriod period, int offset,
                             std::function<void(LocalUsageReportResult)> deliver) {
    auto reading = localUsageReport(*adapter, zone, now, period, offset);
    LocalUsageReportResult result = co_await std::move(reading);
    // The callback captures a raw holder pointer, so it may run only while the QPointer shows that
    // the holder still exists.
    if (holder) deliver(std::move(result));
}

}  // namespace

LocalUsageReportHolder::LocalUsageReportHolder(std::shared_ptr<EnforcementAdapter> adapter, Clock clock,
                                               QTimeZone zone, std::shared_ptr<UsageRefresh> refresh,
                                               UsagePeriod period, int offset, QObject* parent)
    : QObject(parent),
      adapter_(std::move(adapter)),
      clock_(std::move(clock)),
      zone_(std::move(zone)),
      refresh_(std::move(refresh)),
      period_(period),
      offset_(offset) {
    // A positive offset is a programming error and fails here, not as a state.
    LocalUsageReport::window(zone_, clock_(), offset_, period_);
    connect(refresh_.get(), &UsageRefresh::changed, this, &LocalUsageReportHolder::reload);
    reload();
}

void LocalUsageReportHolder::reload() {
    // Two quick refreshes start reads 2 and 3; if read 2 ends last, its 2 no longer matches
    // generation_ and its result is dropped.
    const int generation = ++generation_;
    detached(readReport(this, adapter_, zone_, clock_(), period_, offset_,
                        [this, generation](LocalUsageReportResult result) {
                            // Only the latest read counts.
                            if (generation != generation_) return;
                            value_ = std::move(result);
                            emit changed();
                        }),
             "LocalUsageReportHolder.reload");
}

// An empty map is not the same as none: it means a report arrived without application entries.
std::optional<QMap<QString, qint64>> LocalUsageReportHolder::appsUsage() const {
    if (!value_) return std::nullopt;
    if (const auto* report = std::get_if<LocalUsageReport>(&*value_)) return report->secondsByApp;
    return std::nullopt;
}

}  // namespace murvello
