/*
 * Turns the state behind a GuardianPort into values, texts and rows that QML binds, for a tab
 * header and for the Home tab. Getters work their answer out from the port and the held reads when
 * called, and the change signals tell QML to ask again; the row models are refilled by those same
 * signals. On the Home side, changes of selection, period, sign-in and collection lead to rebind,
 * which decides whether the usage and activity reads are kept, dropped or started. A finished read
 * then reports through its own signal without passing through rebind. The port has to be set
 * first: until then the getters give empty or default values.
 */
#include "features/guardian/guardian_home_view_model.h"

#include <QVariantMap>

#include "core/contracts/supervision_repository.h"
#include "core/usage/usage_reports.h"
#include "features/protection/enforcement_texts.h"
#include "l10n/l10n.h"

namespace murvello::guardian {

namespace {

// The neutral case leaves the switch for the shared return, so a value outside the enum also reads
// as neutral. With no default label, a compiler can still warn when an enumerator is added and not
// handled.
QString activityToneName(ActivityTone tone) {
    switch (tone) {
    case ActivityTone::positive: return QStringLiteral("positive");
    case ActivityTone::caution: return QStringLiteral("caution");
    case ActivityTone::neutral: break;
    }
    return QStringLiteral("neutral");
}

}  // namespace

QString toneName(ui::StatusTone tone) {
    switch (tone) {
    case ui::StatusTone::positive: return QStringLiteral("positive");
    case ui::StatusTone::caution: return QStringLiteral("caution");
    case ui::StatusTone::critical: return QStringLiteral("critical");
    case ui::StatusTone::brand: return QStringLiteral("brand");
    case ui::StatusTone::neutral: break;
    }
    return QStringLiteral("neutral");
}

// Presence is worked out once, so the online flag, the label and the tone of a row agree with each
// other. The keys have to match the names given to pickerRows_ in the header model's constructor.
QVariantMap guardianDeviceRowOf(const GuardianDevice& d, const QDateTime& now) {
    const auto p = guardianPresenceOf(d.device, now);
    return {{QStringLiteral("id"), d.id()},
            {QStringLiteral("childName"), d.memberName},
            {QStringLiteral("letter"), avatarLetter(d.memberName)},
            {QStringLiteral("online"), p.state == GuardianPresenceState::online},
            {QStringLiteral("modelLine"), guardianDeviceModelLine(texts(), d.device)},
            {QStringLiteral("presence"), guardianPresenceLabel(texts(), p, now)},
            {QStringLiteral("presenceTone"), toneName(guardianPresenceTone(p))}};
}

// --- header ---------------------------------------------------------------------------

GuardianDeviceHeaderModel::GuardianDeviceHeaderModel(QObject* parent)
    : QObject(parent),
      pickerRows_(new ValueRowsModel({QStringLiteral("id"), QStringLiteral("childName"), QStringLiteral("letter"),
                                      QStringLiteral("online"), QStringLiteral("modelLine"), QStringLiteral("presence"),
                                      QStringLiteral("presenceTone")},
                                     QStringLiteral("id"), this)) {
    // Connected in the constructor, ahead of handlers added later: Qt runs direct connections in
    // the order they were made, so those handlers find the rows already replaced.
    connect(this, &GuardianDeviceHeaderModel::changed, this, [this] { pickerRows_->replace(pickerValues()); });
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &GuardianDeviceHeaderModel::changed);
}

void GuardianDeviceHeaderModel::setPort(GuardianPort* port) {
    // Setting the same port again must not reach the connect below, which would add a second
    // connection and emit changed twice for one change.
    if (port_ == port) return;
    // The null signal and slot cut whatever runs from the old selection to this object. Without it
    // a port no longer shown would go on refreshing the header.
    if (port_) disconnect(&port_->selection(), nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(&port_->selection(), &HolderSignals::changed, this, &GuardianDeviceHeaderModel::changed);
    emit changed();
}

std::optional<GuardianDevice> GuardianDeviceHeaderModel::selected() const {
    return port_ ? port_->selection().selected() : std::nullopt;
}

GuardianPresence GuardianDeviceHeaderModel::presence() const {
    const auto d = selected();
    // A selected device implies a port, so port_ is read without a check of its own. With no
    // device the answer is a default-built presence.
    return d ? guardianPresenceOf(d->device, port_->now()) : GuardianPresence{};
}

QString GuardianDeviceHeaderModel::childName() const {
    const auto d = selected();
    return d ? d->memberName : QString();
}

QString GuardianDeviceHeaderModel::letter() const { return avatarLetter(childName()); }
bool GuardianDeviceHeaderModel::online() const { return presence().state == GuardianPresenceState::online; }

QString GuardianDeviceHeaderModel::deviceLine() const {
    const auto d = selected();
    if (!d) return QString();
    return d->device.name + QStringLiteral(" · ") + guardianPresenceLabel(texts(), presence(), port_->now());
}

bool GuardianDeviceHeaderModel::presenceCaution() const {
    const auto state = presence().state;
    return state == GuardianPresenceState::stale || state == GuardianPresenceState::untrusted;
}

QString GuardianDeviceHeaderModel::childrenText() const {
    return port_ ? childrenPillText(texts(), childCountOf(port_->selection().activeDevices())) : QString();
}

// Counts devices, not children: one child with two devices still gets a picker, while a single
// device leaves nothing to choose.
bool GuardianDeviceHeaderModel::pickerEnabled() const { return port_ && port_->selection().activeDevices().size() > 1; }

QVariantList GuardianDeviceHeaderModel::pickerValues() const {
    QVariantList rows;
    if (!port_) return rows;
    // Read once before the loop so that the rows are judged against the same moment.
    const auto now = port_->now();
    for (const auto& d : port_->selection().activeDevices()) rows.append(guardianDeviceRowOf(d, now));
    return rows;
}

// The header keeps no copy of the choice. It is stored in the port's selection, whose changed
// signal brings it back to the header and to the Home view model.
void GuardianDeviceHeaderModel::select(const QString& deviceId) {
    if (port_) port_->selection().select(deviceId);
}

// --- home -----------------------------------------------------------------------------

GuardianHomeViewModel::GuardianHomeViewModel(QObject* parent)
    : QObject(parent),
      apps_(new ValueRowsModel({QStringLiteral("label"), QStringLiteral("package"), QStringLiteral("category"),
                              QStringLiteral("share"), QStringLiteral("time"), QStringLiteral("opens"),
                              QStringLiteral("others")},
                             QStringLiteral("id"), this)),
      activityRows_(new ValueRowsModel({QStringLiteral("time"), QStringLiteral("title"), QStringLiteral("meta"),
                                      QStringLiteral("tone")},
                                     QStringLiteral("id"), this)) {
    // A new language goes to changedAll rather than rebind: texts are built again from the values
    // already held, and no read is started.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &GuardianHomeViewModel::changedAll);
    // Each list follows the concern it belongs to, row by row.
    connect(this, &GuardianHomeViewModel::usageChanged, this, [this] { apps_->replace(appValues()); });
    connect(this, &GuardianHomeViewModel::activityChanged, this,
            [this] { activityRows_->replace(activityValues()); });
}

void GuardianHomeViewModel::setPort(GuardianPort* port) {
    if (port_ == port) return;
    if (port_) {
        // The selection, the period and the port are separate senders, so each is cut on its own.
        // A connection added below needs its counterpart here, or the old port would still drive
        // rebind.
        disconnect(&port_->selection(), nullptr, this, nullptr);
        disconnect(&port_->period(), nullptr, this, nullptr);
        disconnect(port_, nullptr, this, nullptr);
    }
    port_ = port;
    if (port_) {
        connect(&port_->selection(), &HolderSignals::changed, this, &GuardianHomeViewModel::rebind);
        connect(&port_->period(), &HolderSignals::changed, this, &GuardianHomeViewModel::rebind);
        connect(port_, &GuardianPort::signInChanged, this, &GuardianHomeViewModel::rebind);
        // A new alert, a site added, a grant taken: the latest activity and the
        // screen time are read again, the shown ones kept until they arrive.
        connect(port_, &GuardianPort::familyChanged, this, &GuardianHomeViewModel::refresh);
    }
    // Also runs for a null port: there is no device then, so rebind drops the reads and the
    // getters fall back to their empty values.
    rebind();
}

void GuardianHomeViewModel::changedAll() {
    emit changed();
    emit usageChanged();
    emit activityChanged();
}

std::optional<GuardianDevice> GuardianHomeViewModel::device() const {
    return port_ ? port_->selection().selected() : std::nullopt;
}

SupervisionPeriod GuardianHomeViewModel::period() const {
    return port_ ? port_->period().period() : SupervisionPeriod::day;
}

// May be called at any time and as often as needed. A call that finds the same device, period and
// collection state keeps the running reads and just emits the signals. The steps go from the
// widest condition to the narrowest: device, sign-in, collection known, period, and each early
// return still emits changedAll.
void GuardianHomeViewModel::rebind() {
    const auto d = device();
    const QString deviceId = d ? d->id() : QString();
    const bool readable = d && port_->signedIn();
    // Compares the id alone. A selection change that brings the same device with a newer heartbeat
    // skips this block, so the collection watch and the reads survive it.
    if (deviceId != boundDevice_) {
        // Set before follow is called: should the callback run during that call, the nested rebind
        // finds the id already bound and does not follow a second time.
        boundDevice_ = deviceId;
        collection_.forget();
        usage_.reset();
        activity_.reset();
        boundPeriod_.reset();
        if (d) {
            collection_.follow(port_->database(), deviceId, this, [this](bool first, HasParentalSet before) {
                // Asked again when the callback runs, because the device's fields may have moved
                // on since the watch began.
                const auto shown = device();
                // Rebuilds the earlier answer from the state before this update, so that it can be
                // compared with collecting(), which uses the new state.
                const bool wasCollecting =
                    shown && guardianCollectionStateOf(shown->device, before) == GuardianCollectionState::collecting;
                // The first answer lets the waiting reads start, and a later one matters to them
                // when it turns collection on or off. For example, before gave not collecting and
                // now gives collecting: rebind runs. If both give collecting, the reads stay and
                // the texts alone are refreshed.
                if (first || collecting() != wasCollecting) {
                    // An empty boundPeriod_ differs from any period, so the rebind that follows
                    // sees a new key and starts the activity read anew, and the usage read too if
                    // the device is collecting.
                    boundPeriod_.reset();
                    rebind();
                }
                changedAll();
            });
        }
    }
    // Without a device or a sign-in, nothing read earlier may stay on show. The collection watch
    // is left alone, so signing in again with the same device can use what it already knows.
    if (!readable) {
        usage_.reset();
        activity_.reset();
        boundPeriod_.reset();
        changedAll();
        return;
    }
    // Whether to read usage cannot be decided yet. The callback above calls rebind again on its
    // first answer; meanwhile contentLoading is true.
    if (!collection_.known()) {
        changedAll();
        return;
    }
    const auto p = period();
    // Captured by value together with the id and the period, so a later reload repeats the read
    // for the key it was made for, whatever is selected by then.
    auto supervision = port_->supervision();
    const QString id = deviceId;
    // True for a changed period and also after the reads were dropped. Going from day to week,
    // boundPeriod_ holds day and p is week: usage_ is emptied here, and both reads are made anew
    // below if the device is collecting.
    const bool newKey = boundPeriod_ != p || !activity_;
    if (newKey) {
        boundPeriod_ = p;
        usage_.reset();
    }
    // A heartbeat can turn the device's usage upload on or off while the tab
    // is open: the usage read follows it under the same device and period.
    if (collecting() && !usage_) {
        usage_ = std::make_shared<AsyncValue<UsageSummary>>([supervision, id, p] { return supervision->usageSummary(id, p); });
        connect(usage_.get(), &HolderSignals::changed, this, &GuardianHomeViewModel::usageChanged);
        connect(usage_.get(), &HolderSignals::changed, this, &GuardianHomeViewModel::activityChanged);
    } else if (!collecting()) {
        usage_.reset();
    }
    // Does not ask about collecting: the activity is read even when the device's usage is not
    // collected.
    if (newKey) {
        activity_ = std::make_shared<AsyncValue<ActivityFeed>>([supervision, id, p] { return supervision->activity(id, p); });
        connect(activity_.get(), &HolderSignals::changed, this, &GuardianHomeViewModel::activityChanged);
    }
    // Needed even when both reads were kept, since the device's own fields may have changed. It
    // also covers a read that changed before its signal was connected.
    changedAll();
}

GuardianHomeViewModel::State GuardianHomeViewModel::state() const {
    if (!port_) return State::Loading;
    // Failure and loading are asked before the device, since a list not yet read has no selected
    // device and would otherwise show as Empty.
    if (port_->selection().devicesFailed()) return State::Failed;
    if (port_->selection().devicesLoading()) return State::Loading;
    return device() ? State::Device : State::Empty;
}

// Empty when there is nothing to warn of or nothing to go by: no device, a revoked one, one
// without a heartbeat, or active enforcement. Otherwise the title comes first and the reasons
// follow, so a title A with reasons B and C gives "A · B · C".
QString GuardianHomeViewModel::protectionNote() const {
    const auto d = device();
    if (!d || d->device.revokedAt || !d->device.lastHeartbeatAt ||
        d->device.enforcementStatus == EnforcementStatus::active)
        return QString();
    QStringList parts{presentation::protectionTitle(texts(), d->device.enforcementStatus)};
    // Reported as codes and the device app's Portuguese: said in this interface's language.
    parts << deviceReasonTexts(texts(), d->device.reasons);
    return parts.join(QStringLiteral(" · "));
}

int GuardianHomeViewModel::periodIndex() const { return period() == SupervisionPeriod::day ? 0 : 1; }
bool GuardianHomeViewModel::signInCard() const { return device() && !port_->signedIn(); }
// Excludes signInCard, which needs the opposite sign-in state, so the two are never true together.
bool GuardianHomeViewModel::contentLoading() const { return device() && port_->signedIn() && !collection_.known(); }

GuardianCollectionState GuardianHomeViewModel::collectionState() const { return collection_.collectionState(device()); }

// A summary without a coverage start counts as no data, so totalText shows the "none" text rather
// than a zero time.
std::optional<UsageSummary> GuardianHomeViewModel::totalsSummary() const {
    if (!usage_ || !usage_->value() || !usage_->value()->coverageStart) return std::nullopt;
    return usage_->value();
}

QString GuardianHomeViewModel::totalKicker() const {
    return texts().text(period() == SupervisionPeriod::day ? "guardianTotalKickerDay" : "guardianTotalKickerWeek");
}

QString GuardianHomeViewModel::totalText() const {
    const auto s = totalsSummary();
    return s ? ui::formatScreenTime(texts(), s->totalSeconds) : texts().text("guardianTotalNone");
}

bool GuardianHomeViewModel::deltaVisible() const {
    const auto s = totalsSummary();
    return s && s->previousPeriodCovered();
}

// Filled whenever there is a summary, even if the previous period is not covered; deltaVisible is
// what tells the view whether to show the text, tone and trend.
QString GuardianHomeViewModel::deltaText() const {
    const auto s = totalsSummary();
    return s ? usageDeltaOf(texts(), *s).text : QString();
}

QString GuardianHomeViewModel::deltaTone() const {
    const auto s = totalsSummary();
    return s ? toneName(usageDeltaOf(texts(), *s).tone) : QStringLiteral("neutral");
}

int GuardianHomeViewModel::deltaTrend() const {
    const auto s = totalsSummary();
    return s ? usageDeltaOf(texts(), *s).trend : 0;
}

GuardianHomeViewModel::UsageState GuardianHomeViewModel::usageState() const {
    // Comes first because rebind holds no usage read for a device that is not collecting; the next
    // test would then report loading without end.
    if (!collecting()) return UsageState::UsageCollection;
    if (!usage_ || usage_->firstLoad() || (usage_->loading() && !usage_->value() )) return UsageState::UsageLoading;
    // An error counts once no load is running, and then it wins over an older value. During a
    // retry the earlier value, if there is one, stays on show instead.
    if (usage_->error() && !usage_->loading()) return UsageState::UsageFailure;
    // The value is read without a check, which relies on AsyncValue holding one when it is past
    // its first load and has no error.
    if (!usage_->value()->coverageStart) return UsageState::UsageNoData;
    return UsageState::UsageChart;
}

ReadFailure::Kind GuardianHomeViewModel::usageFailure() const {
    return readFailureOf(usage_ ? usage_->error() : nullptr);
}

QString GuardianHomeViewModel::collectionTitle() const { return collection_.notice(texts(), device()).title; }
QString GuardianHomeViewModel::collectionBody() const { return collection_.notice(texts(), device()).body; }
QString GuardianHomeViewModel::collectionTone() const { return collection_.notice(texts(), device()).tone; }

QString GuardianHomeViewModel::noDataBody() const {
    const auto d = device();
    return d ? texts().format("guardianNoDataBody", {d->memberName}) : QString();
}

QVariantList GuardianHomeViewModel::bars() const {
    QVariantList out;
    if (!usage_ || !usage_->value()) return out;
    // In seconds and in series order, so a position here is the same position that ticks gives as
    // its index.
    for (const auto& point : usage_->value()->series) out.append(static_cast<double>(point.seconds));
    return out;
}

double GuardianHomeViewModel::ceiling() const {
    // Starting from zero means a missing or empty series asks for the axis ceiling of 0 seconds.
    // The result is in seconds like the bars, so the view can divide one by the other.
    qint64 largest = 0;
    if (usage_ && usage_->value()) {
        for (const auto& point : usage_->value()->series) largest = std::max(largest, point.seconds);
    }
    return static_cast<double>(usageAxisCeilingSeconds(largest));
}

QString GuardianHomeViewModel::ceilingLabel() const {
    return ui::formatScreenTime(texts(), static_cast<long long>(ceiling()));
}

QVariantList GuardianHomeViewModel::ticks() const {
    QVariantList out;
    if (!usage_ || !usage_->value()) return out;
    const auto& series = usage_->value()->series;
    const bool day = period() == SupervisionPeriod::day;
    // Positions in the series, not hours or dates: 0, 6, 12 and 18 for a day, 0, 2, 4 and 6 for a
    // week.
    const int indexes[] = {0, day ? 6 : 2, day ? 12 : 4, day ? 18 : 6};
    for (int index : indexes) {
        // A shorter series loses its later ticks instead of being read past its end: with 13
        // points in a day, 0, 6 and 12 are kept and 18 is skipped.
        if (index >= series.size()) continue;
        // Labels follow the start of the point in UTC, not in the viewer's time zone.
        const auto start = series[index].start.toUTC();
        const QString label = day ? QString::number(start.time().hour())
                                  : presentation::weekdayShort(texts(), static_cast<Weekday>(start.date().dayOfWeek() - 1));
        out.append(QVariantMap{{QStringLiteral("index"), index}, {QStringLiteral("label"), label}});
    }
    return out;
}

QString GuardianHomeViewModel::chartLabel() const {
    const qint64 total = usage_ && usage_->value() ? usage_->value()->totalSeconds : 0;
    return texts().format(period() == SupervisionPeriod::day ? "guardianChartDay" : "guardianChartWeek",
                          {ui::formatScreenTime(texts(), total)});
}

QString GuardianHomeViewModel::appsPeriod() const {
    return texts().text(period() == SupervisionPeriod::day ? "guardianAppsPeriodDay" : "guardianAppsPeriodWeek");
}

QVariantList GuardianHomeViewModel::appValues() const {
    QVariantList out;
    if (!usage_ || !usage_->value()) return out;
    const auto& s = *usage_->value();
    // A fraction of the period's whole total, not of the largest app: 900 of 3600 seconds gives
    // 0.25. A zero total gives 0.0 instead of a division by zero.
    auto share = [&s](qint64 seconds) { return s.totalSeconds > 0 ? double(seconds) / double(s.totalSeconds) : 0.0; };
    for (const auto& entry : s.ranking) {
        QString category;
        if (entry.appCategory) category = presentation::appCategoryLabel(texts(), *entry.appCategory).value_or(QString());
        // The id has to tell rows apart between refills, so an entry without a package uses its
        // label.
        out.append(QVariantMap{{QStringLiteral("id"), entry.package.isEmpty() ? entry.label : entry.package},
                               {QStringLiteral("label"), entry.label},
                               {QStringLiteral("package"), entry.package},
                               {QStringLiteral("category"), category},
                               {QStringLiteral("share"), share(entry.seconds)},
                               {QStringLiteral("time"), ui::formatScreenTime(texts(), entry.seconds)},
                               {QStringLiteral("opens"), texts().plural("guardianOpens", entry.opens)},
                               {QStringLiteral("others"), false}});
    }
    if (s.others.packages > 0) {
        // The fixed id keeps this the same row when the number of grouped apps, and with it the
        // label, changes.
        out.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("others:")},
                               {QStringLiteral("label"), texts().plural("guardianOthers", s.others.packages)},
                               {QStringLiteral("package"), QString()},
                               {QStringLiteral("category"), QString()},
                               {QStringLiteral("share"), share(s.others.seconds)},
                               {QStringLiteral("time"), ui::formatScreenTime(texts(), s.others.seconds)},
                               {QStringLiteral("opens"), texts().plural("guardianOpens", s.others.opens)},
                               {QStringLiteral("others"), true}});
    }
    return out;
}

QString GuardianHomeViewModel::noAppsText() const {
    return texts().text(period() == SupervisionPeriod::day ? "guardianNoAppsDay" : "guardianNoAppsWeek");
}

// Depends on the usage read as well: when that failed because there is no account, the activity
// section is hidden too. This is why the property is notified by usageChanged.
bool GuardianHomeViewModel::activityVisible() const {
    if (!device() || !port_->signedIn() || !collection_.known()) return false;
    return !(usage_ && usage_->error() && isNoAccount(usage_->error()));
}

GuardianHomeViewModel::ActivityState GuardianHomeViewModel::activityState() const {
    // The last part covers a retry after a failure: the old error may still be set, but while
    // loading without a value the state is loading, not failure.
    if (!activity_ || (!activity_->value() && !activity_->error()) || (activity_->loading() && !activity_->value()))
        return ActivityState::ActivityLoading;
    if (activity_->error() && !activity_->loading()) return ActivityState::ActivityFailure;
    // A value is certain here: without one, the tests above have already returned loading or
    // failure.
    return activity_->value()->items.isEmpty() ? ActivityState::ActivityEmpty : ActivityState::ActivityList;
}

ReadFailure::Kind GuardianHomeViewModel::activityFailure() const {
    return readFailureOf(activity_ ? activity_->error() : nullptr);
}

QVariantList GuardianHomeViewModel::activityValues() const {
    QVariantList out;
    if (!activity_ || !activity_->value()) return out;
    const auto summary = totalsSummary();
    // The peak comes from the same summary as the totals, so usage without a coverage start adds
    // no peak row.
    const auto peak = summary ? usagePeakOf(*summary) : std::nullopt;
    const auto p = period();
    for (const auto& entry : guardianActivityEntries(activity_->value()->items, peak)) {
        if (const auto* item = std::get_if<ActivityItem>(&entry)) {
            const QString title = activityTitle(texts(), *item);
            // Time and title together tell apart two items of the same millisecond. The title is
            // translated, so the id changes with the language.
            out.append(QVariantMap{{QStringLiteral("id"), QString::number(item->at.toMSecsSinceEpoch()) + title},
                                   {QStringLiteral("time"), activityTimeLabel(texts(), item->at, p)},
                                   {QStringLiteral("title"), title},
                                   {QStringLiteral("meta"), activityMeta(texts(), *item).value_or(QString())},
                                   {QStringLiteral("tone"), activityToneName(activityTone(*item))}});
        } else {
            // std::get throws if the entry holds another type, so a new kind of entry needs its
            // own branch before this one.
            const auto& pk = std::get<UsagePeak>(entry);
            out.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("peak:")},
                                   {QStringLiteral("time"), peakTimeLabel(texts(), pk)},
                                   {QStringLiteral("title"), peakTitle(texts(), pk)},
                                   {QStringLiteral("meta"), peakMeta(texts(), pk)},
                                   {QStringLiteral("tone"), QStringLiteral("neutral")}});
        }
    }
    return out;
}

QString GuardianHomeViewModel::noActivityText() const {
    return texts().text(period() == SupervisionPeriod::day ? "guardianNoActivityDay" : "guardianNoActivityWeek");
}

QString GuardianHomeViewModel::footnote() const {
    const auto d = device();
    return d ? texts().format("guardianHistoryNote", {d->memberName}) : QString();
}

// Only 1 means week; any other index gives day. The period's changed signal then leads to rebind,
// which starts the new reads.
void GuardianHomeViewModel::setPeriod(int index) {
    if (port_) port_->period().set(index == 1 ? SupervisionPeriod::week : SupervisionPeriod::day);
}

// Does nothing when no read is held, as for a device that is not collecting. The same read object
// is reloaded, so its connections stay in place.
void GuardianHomeViewModel::retryUsage() {
    if (usage_) usage_->reload();
}

void GuardianHomeViewModel::retryActivity() {
    if (activity_) activity_->reload();
}

void GuardianHomeViewModel::retryDevices() {
    if (port_) port_->selection().retryDevices();
}

// Goes around rebind on purpose of keeping the read objects: the device and period are unchanged,
// so there is no new key to bind.
void GuardianHomeViewModel::refresh() {
    retryUsage();
    retryActivity();
}

}  // namespace murvello::guardian
