/*
 * Supplies the stats screen with a label, a state and a flag for its controls, all worked out from
 * a period and an offset. A new reports object or a new selection goes through watch(), which
 * fetches the matching holder, moves the change subscription to it and emits changed. The getters
 * store nothing: they read the current holder each time they are asked. HolderUsageReports answers
 * through callables that it runs anew on each call.
 */
#include "features/stats/stats_view_model.h"

#include <QLocale>

#include "core/usage/usage_holders.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

QLocale localeOf(const l10n::AppLocalizations& l10n) {
    return l10n.language() == l10n::Language::pt ? QLocale(QLocale::Portuguese, QLocale::Brazil)
                                                 : QLocale(QLocale::English, QLocale::UnitedStates);
}

// The quotes around 'de' make the date format copy it as text; without them its d would be read as
// the day number. In English, 5 March becomes "Mar 5".
QString shortMonthDay(const l10n::AppLocalizations& l10n, const QDate& date) {
    return localeOf(l10n).toString(date, l10n.language() == l10n::Language::pt ? QStringLiteral("d 'de' MMM")
                                                                                : QStringLiteral("MMM d"));
}

}  // namespace

std::optional<QString> statsPeriodKey(UsagePeriod period, int offset) {
    // Only the present period (0) and the one before it (-1) have names. Any other offset,
    // positive ones included, gives no key, and the caller falls back to dates.
    if (offset != 0 && offset != -1) return std::nullopt;
    switch (period) {
    case UsagePeriod::day: return offset == 0 ? QStringLiteral("today") : QStringLiteral("yesterday");
    case UsagePeriod::week: return offset == 0 ? QStringLiteral("thisWeek") : QStringLiteral("lastWeek");
    case UsagePeriod::month: break;
    }
    return offset == 0 ? QStringLiteral("thisMonth") : QStringLiteral("lastMonth");
}

QString statsPeriodLabel(const l10n::AppLocalizations& l10n, const UsageReportWindow& window) {
    if (const auto key = statsPeriodKey(window.period, window.offset)) {
        // Builds the catalogue key by raising the first letter: "lastWeek" becomes
        // "statsLastWeek". No key is empty, so at(0) is valid.
        const QString textKey = QStringLiteral("stats") + key->at(0).toUpper() + key->mid(1);
        // A key the catalogue lacks is thrown as an exception, so the general label stands in and
        // the getter still returns a text.
        try {
            return l10n.text(textKey);
        } catch (const l10n::UnknownTextKey&) {
            return l10n.text("statsSelectedPeriod");
        }
    }
    const QDate start = window.start.date();
    switch (window.period) {
    case UsagePeriod::day: return shortMonthDay(l10n, start);
    case UsagePeriod::week:
        // The window's end is taken as exclusive, so the last day shown is the one before it: a
        // window from Mar 3 to Mar 10 reads as Mar 3 and Mar 9.
        return shortMonthDay(l10n, start) + l10n.text("statsWeekJoin") +
               shortMonthDay(l10n, window.end.date().addDays(-1));
    case UsagePeriod::month: break;
    }
    return localeOf(l10n).toString(start, l10n.language() == l10n::Language::pt ? QStringLiteral("MMMM 'de' yyyy")
                                                                                 : QStringLiteral("MMMM yyyy"));
}

HolderUsageReports::HolderUsageReports(Parts parts, QObject* parent)
    : UsageReportsAccess(parent), parts_(std::move(parts)) {}

LocalUsageReportHolder* HolderUsageReports::report(UsagePeriod period, int offset) {
    // The shared pointer is a temporary that is gone when this returns, so the holder must be kept
    // alive by another owner for the raw pointer to stay usable.
    return parts_.report(period, offset).get();
}

void HolderUsageReports::refresh() { parts_.refresher()->refresh(); }
// The first call fetches the clock and the second reads the time from it.
QDateTime HolderUsageReports::now() const { return parts_.clock()(); }
QTimeZone HolderUsageReports::zone() const { return parts_.zone(); }

StatsViewModel::StatsViewModel(QObject* parent) : QObject(parent) {
    // The label depends on the language, so a language change has to make the bindings read it
    // again.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &StatsViewModel::changed);
}

void StatsViewModel::setReports(UsageReportsAccess* reports) {
    if (reports == reports_) return;
    reports_ = reports;
    watch();
}

void StatsViewModel::watch() {
    // Dropped first, so that a holder of the previous selection no longer triggers updates. On the
    // first run the connection is empty and this does nothing.
    disconnect(connection_);
    holder_ = reports_ ? reports_->report(period_, offset_) : nullptr;
    if (holder_) connection_ = connect(holder_, &LocalUsageReportHolder::changed, this, &StatsViewModel::changed);
    // Emitted even without a holder, because the period, the offset and the label may have changed
    // too.
    emit changed();
}

StatsViewModel::State StatsViewModel::state() const {
    // No reports object, a destroyed holder and a holder without a value yet all count as loading.
    if (!holder_ || !holder_->value()) return State::Loading;
    const LocalUsageReportResult& result = *holder_->value();
    const auto* unavailable = std::get_if<LocalUsageUnavailable>(&result);
    // Any result other than LocalUsageUnavailable is shown as a report.
    State out = State::Report;
    if (unavailable) {
        switch (unavailable->reason) {
        case UsageHistoryUnavailableReason::unsupported: out = State::Unsupported; break;
        case UsageHistoryUnavailableReason::permissionMissing: out = State::PermissionMissing; break;
        case UsageHistoryUnavailableReason::failed: out = State::Failed; break;
        }
    }
    return out;
}

bool StatsViewModel::showControls() const {
    const State current = state();
    // Loading and Failed keep the controls, so another period can still be picked while one is
    // pending or has failed.
    return current != State::Unsupported && current != State::PermissionMissing;
}

QString StatsViewModel::label() const {
    UsageReportWindow window;
    window.period = period_;
    window.offset = offset_;
    // The real window is worked out only when the label will need its dates. For offsets 0 and -1
    // statsPeriodLabel returns the named text before it reads them.
    if (!statsPeriodKey(period_, offset_) && reports_) {
        window = LocalUsageReport::window(reports_->zone(), reports_->now(), offset_, period_);
    }
    return statsPeriodLabel(texts(), window);
}

void StatsViewModel::selectPeriod(int index) {
    // The order gives the index its meaning: 0 is day, 1 week, 2 month. period() returns the
    // enum's own number, so the two agree only while the enum is numbered the same way.
    const UsagePeriod periods[] = {UsagePeriod::day, UsagePeriod::week, UsagePeriod::month};
    if (index < 0 || index > 2) return;
    period_ = periods[index];
    // An offset counts in units of its period, so it is not carried over to another one. Choosing
    // the same period again also returns to offset 0.
    offset_ = 0;
    watch();
}

void StatsViewModel::next() {
    if (offset_ >= 0) return;
    ++offset_;
    watch();
}

void StatsViewModel::retry() {
    // Emits nothing itself; the screen follows when the watched holder signals a change.
    if (reports_) reports_->refresh();
}

}  // namespace murvello
