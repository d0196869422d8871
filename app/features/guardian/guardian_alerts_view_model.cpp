/*
 * Feeds the guardian's alerts screen with three row models: one card per active device, a feed
 * merging tamper incidents with notable activity, and the alert preferences. Tamper records and
 * read marks come from the port for the whole family, while requests, grants and activity are read
 * per device and kept in reads_. A change in any of these holders rebuilds the rows it affects and
 * then emits the matching signal. User actions run as detached coroutines that call the
 * repositories, and rows are always rebuilt whole from current state, never patched in place.
 */
#include "features/guardian/guardian_alerts_view_model.h"

#include <QVariantMap>

#include <algorithm>

#include "core/holders/app_holders.h"
#include "core/contracts/alert_contracts.h"
#include "core/contracts/family_repository.h"
#include "core/contracts/supervision_repository.h"
#include "util/detached.h"
#include "design/icons.h"
#include "features/guardian/guardian_home_view_model.h"
#include "l10n/l10n.h"

namespace murvello::guardian {

namespace {

QString glyph(char16_t code) { return QString(QChar(code)); }

// Kinds without a branch of their own get the shield.
QString activityGlyph(const ActivityItem& item) {
    if (std::holds_alternative<LessonActivity>(item.kind)) return glyph(icons::graduationCap);
    if (std::holds_alternative<ModeKeptActivity>(item.kind)) return glyph(icons::trophy);
    if (std::holds_alternative<NewAppActivity>(item.kind)) return glyph(icons::sparkles);
    if (std::holds_alternative<QuotaReachedActivity>(item.kind)) return glyph(icons::timer);
    return glyph(icons::shield);
}

// Joins only the parts that have text, so a missing one leaves no stray separator: "A", "" and "B"
// give "A · B".
QString joined(const QStringList& parts) {
    QStringList present;
    for (const auto& part : parts)
        if (!part.isEmpty()) present << part;
    return present.join(QStringLiteral(" · "));
}

// Gives the state's text and writes its tone through the pointer, which must not be null. Pending
// and unknown give an empty text with the muted tone; a pending request is shown through the
// card's own pending field instead.
QString requestStateText(TimeRequestState state, QString* tone) {
    *tone = QStringLiteral("muted");
    switch (state) {
    case TimeRequestState::sent: return texts().text("guardianStateSent");
    case TimeRequestState::received: return texts().text("guardianStateReceived");
    case TimeRequestState::released: *tone = QStringLiteral("positive"); return texts().text("guardianStateReleased");
    case TimeRequestState::notApplied: *tone = QStringLiteral("caution"); return texts().text("guardianStateNotApplied");
    case TimeRequestState::denied: return texts().text("guardianStateDenied");
    case TimeRequestState::expired: return texts().text("guardianStateExpired");
    case TimeRequestState::pending:
    case TimeRequestState::unknown: break;
    }
    return QString();
}


// The position here is the row number in the preferences model and the index setPreference
// receives. Reordering is fine only if kPreferenceTexts is reordered the same way.
constexpr AlertPreference kPreferences[] = {AlertPreference::timeRequest, AlertPreference::tamper,
                                            AlertPreference::blockedRepeat, AlertPreference::newApp,
                                            AlertPreference::lessons, AlertPreference::weeklyReport};
// Title and body keys, paired by position with kPreferences: entry 1 holds the texts for tamper.
constexpr const char* kPreferenceTexts[][2] = {
    {"guardianPrefTimeRequestTitle", "guardianPrefTimeRequestBody"}, {"guardianPrefTamperTitle", "guardianPrefTamperBody"},
    {"guardianPrefBlockedTitle", "guardianPrefBlockedBody"},         {"guardianPrefNewAppTitle", "guardianPrefNewAppBody"},
    {"guardianPrefLessonsTitle", "guardianPrefLessonsBody"},         {"guardianPrefWeeklyTitle", "guardianPrefWeeklyBody"},
};

std::shared_ptr<SettingsControllers> settingsOf(const GuardianPort* port) { return port ? port->settings() : nullptr; }

}  // namespace

// Cards are keyed by deviceId, which works because cardRows gives each device at most one card.
// Preferences are filled right away, since their texts need no port; until settings exist, each
// shows as enabled.
GuardianAlertsViewModel::GuardianAlertsViewModel(QObject* parent)
    : QObject(parent),
      cards_(new ValueRowsModel({QStringLiteral("kind"), QStringLiteral("deviceId"), QStringLiteral("requestId"),
                               QStringLiteral("title"), QStringLiteral("subtitle"), QStringLiteral("body"),
                               QStringLiteral("pending"), QStringLiteral("releaseLabel"), QStringLiteral("status"),
                               QStringLiteral("statusTone"), QStringLiteral("expired"), QStringLiteral("note"),
                               QStringLiteral("noteTone"), QStringLiteral("answering"), QStringLiteral("releasing"),
                               QStringLiteral("minutes"), QStringLiteral("target"), QStringLiteral("failed"),
                               QStringLiteral("grants"), QStringLiteral("grantsFailed")},
                              QStringLiteral("deviceId"), this)),
      lines_(new ValueRowsModel({QStringLiteral("kind"), QStringLiteral("key"), QStringLiteral("title"),
                               QStringLiteral("subtitle"), QStringLiteral("tone"), QStringLiteral("icon"),
                               QStringLiteral("unread"), QStringLiteral("tappable")},
                              QStringLiteral("id"), this)),
      preferences_(new ValueRowsModel({QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("enabled")},
                                    QString(), this)) {
    // Row texts are translated when the rows are built, so a new language means rebuilding all
    // three models.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &GuardianAlertsViewModel::updateAll);
    updatePreferences();
}

void GuardianAlertsViewModel::setPort(GuardianPort* port) {
    if (port_ == port) return;
    // Everything tied to the old port is disconnected before the pointers are replaced; otherwise
    // its signals would keep updating rows that now describe another port.
    if (port_) {
        disconnect(&port_->selection(), nullptr, this, nullptr);
        disconnect(port_, nullptr, this, nullptr);
    }
    if (tamper_) disconnect(tamper_.get(), nullptr, this, nullptr);
    if (marks_) disconnect(marks_.get(), nullptr, this, nullptr);
    port_ = port;
    // The per-device reads hold the old port's supervision repository, so they are dropped and
    // rebind() creates new ones.
    reads_.clear();
    tamper_.reset();
    marks_.reset();
    if (port_) {
        tamper_ = port_->tamperRecords();
        marks_ = port_->readMarks();
        connect(&port_->selection(), &HolderSignals::changed, this, &GuardianAlertsViewModel::rebind);
        // A child's request shows on its card as it arrives, not at the next refresh.
        // A grant the device took changes the request's state and the grant's: both read anew.
        connect(port_, &GuardianPort::timeRequestsChanged, this, [this](const QString& deviceId) {
            retryRequests(deviceId);
            retryGrants(deviceId);
        });
        connect(tamper_.get(), &HolderSignals::changed, this, &GuardianAlertsViewModel::tamperChanged);
        // The marks decide which lines read as unread, and so the count.
        connect(marks_.get(), &HolderSignals::changed, this, &GuardianAlertsViewModel::updateFeed);
        if (auto settings = settingsOf(port_))
            connect(settings.get(), &SettingsControllers::alertPreferencesChanged, this,
                    &GuardianAlertsViewModel::updatePreferences);
    }
    feed_.clear();
    // The connection above reports only later changes, so records already loaded are taken in
    // here, before rebind() builds the lines.
    if (tamper_ && tamper_->value()) feed_ = collapseTamperFeed(*tamper_->value());
    emit portChanged();
    updatePreferences();
    rebind();
}

void GuardianAlertsViewModel::tamperChanged() {
    // A holder with no value empties the feed instead of leaving earlier incidents in it.
    feed_ = tamper_ && tamper_->value() ? collapseTamperFeed(*tamper_->value()) : QList<TamperFeedItem>{};
    updateFeed();
}

void GuardianAlertsViewModel::updateCards() {
    cards_->replace(cardRows());
    emit cardsChanged();
}

bool GuardianAlertsViewModel::devicesFailed() const { return port_ && port_->selection().devicesFailed(); }

void GuardianAlertsViewModel::retryDevices() {
    if (port_) port_->selection().retryDevices();
}

void GuardianAlertsViewModel::updateFeed() {
    // Rows are replaced before feedChanged goes out, because feedState() looks at the model's row
    // count and a listener would otherwise read the state of the old rows. The unread count is
    // stored before countChanged for the same reason.
    lines_->replace(lineRows());
    unread_ = countUnread();
    emit feedChanged();
    emit countChanged();
}

void GuardianAlertsViewModel::updatePreferences() { preferences_->replace(preferenceValues()); }

void GuardianAlertsViewModel::updateAll() {
    updateCards();
    updateFeed();
    updatePreferences();
}

// Brings reads_ in line with the active devices: those that left are dropped, new ones get reads,
// and those that stay keep theirs with the values already loaded. Without a port both lists come
// out empty.
void GuardianAlertsViewModel::rebind() {
    if (port_) {
        const auto active = port_->selection().activeDevices();
        // A device that left the family takes its reads along: no failure
        // note or retry stays behind for it.
        for (auto it = reads_.begin(); it != reads_.end();) {
            const bool stays = std::any_of(active.begin(), active.end(),
                                           [&](const GuardianDevice& device) { return device.id() == it->first; });
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
            it = stays ? std::next(it) : reads_.erase(it);
        }
        for (const auto& device : active) readsOf(device);
    }
    updateCards();
    updateFeed();
}

// Finds the device's reads or creates and connects them. Needs port_ to be set, as it is used
// without a check when the device is new.
GuardianAlertsViewModel::DeviceReads& GuardianAlertsViewModel::readsOf(const GuardianDevice& device) {
    auto it = reads_.find(device.id());
    if (it != reads_.end()) return it->second;
    auto supervision = port_->supervision();
    const QString id = device.id();
    DeviceReads reads;
    // The lambdas own the repository pointer and the id, so a later reload works without reaching
    // back into this model.
    reads.requests = std::make_shared<AsyncValue<QList<TimeRequest>>>([supervision, id] { return supervision->timeRequests(id); });
    reads.grants = std::make_shared<AsyncValue<QList<GrantCommandView>>>([supervision, id] { return supervision->recentGrants(id); });
    reads.activity = std::make_shared<AsyncValue<ActivityFeed>>(
        [supervision, id] { return supervision->activity(id, SupervisionPeriod::week); });
    connect(reads.requests.get(), &HolderSignals::changed, this, &GuardianAlertsViewModel::updateCards);
    connect(reads.grants.get(), &HolderSignals::changed, this, &GuardianAlertsViewModel::updateCards);
    // Activity appears only in the feed, while requests and grants appear only on the cards; each
    // signal rebuilds just its own list.
    connect(reads.activity.get(), &HolderSignals::changed, this, &GuardianAlertsViewModel::updateFeed);
    return reads_.emplace(id, std::move(reads)).first->second;
}

// Gives nullopt while the marks are not known yet, which is different from empty marks: with
// nullopt there is no count at all, with empty marks everything counts as unseen. The error is
// checked before loading, so a retry after a failure keeps counting with empty marks as long as
// the holder still reports the error.
std::optional<ReadMarks> GuardianAlertsViewModel::marks() const {
    if (!marks_) return std::nullopt;
    // Marks that could not be read count as none: every activity alert is unread.
    if (marks_->error()) return ReadMarks{};
    if (marks_->loading()) return std::nullopt;
    return marks_->value();
}

// Collects the alert-worthy activity of all active devices, newest first. Both the feed lines and
// the unread count are built from it, so they agree on what an alert is.
QList<GuardianActivityAlert> GuardianAlertsViewModel::activityAlerts() const {
    QList<GuardianActivityAlert> alerts;
    if (!port_) return alerts;
    for (const auto& device : port_->selection().activeDevices()) {
        const auto it = reads_.find(device.id());
        // A device whose activity is not loaded or has failed adds nothing and does not hold back
        // the others.
        if (it == reads_.end() || !it->second.activity->value() || it->second.activity->error()) continue;
        const auto& feed = *it->second.activity->value();
        for (const auto& item : feed.items) {
            // An item carries the device's wall-clock time; it is converted with that feed's time
            // zone so that devices in different zones sort on one scale.
            if (isAlertWorthy(item)) alerts.append({device, item, deviceWallTimeToInstant(item.at, feed.timeZone)});
        }
    }
    // The stable sort keeps alerts with equal times in device order, so lines do not swap places
    // between rebuilds.
    std::stable_sort(alerts.begin(), alerts.end(),
                     [](const GuardianActivityAlert& a, const GuardianActivityAlert& b) { return a.time > b.time; });
    return alerts;
}

// Gives nullopt until both the tamper records and the marks are known. Callers keep that apart
// from 0: subtitle() is empty for nullopt but shows the plural text for 0.
std::optional<int> GuardianAlertsViewModel::countUnread() const {
    if (!tamper_ || !tamper_->value()) return std::nullopt;
    const auto current = marks();
    if (!current) return std::nullopt;
    return unreadCountOf(tamperFeed(), activityAlerts(), *current);
}

QString GuardianAlertsViewModel::subtitle() const {
    const auto count = unreadCount();
    return count ? texts().plural("guardianUnread", *count) : QString();
}

bool GuardianAlertsViewModel::markReadVisible() const {
    const auto count = unreadCount();
    return count && *count > 0;
}

QVariantMap GuardianAlertsViewModel::requestCard(const GuardianDevice& device, const TimeRequest& request,
                                                 const QDateTime& now) const {
    const auto state = request.stateAt(now);
    // The singular text takes only the member's name, while the other also takes the number, so
    // the plural form decides both the key and the arguments.
    const bool one = l10n::choosePluralForm(request.minutes, false) == l10n::PluralForm::one;
    const QString title = one ? texts().format("guardianRequestOne", {device.memberName})
                              : texts().format("guardianRequestOther", {device.memberName, QString::number(request.minutes)});
    const auto local = request.requestedAt.toLocalTime();
    QStringList subtitle;
    if (request.target) subtitle << presentation::targetLabel(texts(), *request.target).value_or(QString());
    // The clock formatter takes minutes since midnight in the guardian's local time: 14:05 becomes
    // 14 * 60 + 5 = 845.
    subtitle << texts().format("guardianAskedAt",
                               {ui::formatClock(texts(), local.time().hour() * 60 + local.time().minute())});
    QString statusTone;
    const QString status = requestStateText(state, &statusTone);
    QString note;
    QString noteTone;
    // The note left by an earlier answer to this request: neutral when it had already been
    // answered, caution when the answer failed.
    if (const auto it = notes_.find(request.id); it != notes_.end()) {
        note = texts().text(it.value() == AnswerNote::jaRespondido ? "guardianAnsweredFirst" : "guardianAnswerFailed");
        noteTone = it.value() == AnswerNote::jaRespondido ? QStringLiteral("neutral") : QStringLiteral("caution");
    }
    // Being in the map means an answer is on its way; the mapped value tells which one. An
    // approval sets both answering and releasing, a denial only answering.
    const auto flight = inFlight_.find(request.id);
    // As a number: QML compares a row's value with the enum's member as one.
    return {{QStringLiteral("kind"), int(CardKind::CardRequest)},
            {QStringLiteral("deviceId"), device.id()},
            {QStringLiteral("requestId"), request.id},
            {QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), joined(subtitle)},
            {QStringLiteral("pending"), state == TimeRequestState::pending},
            {QStringLiteral("releaseLabel"), texts().format("guardianRelease", {QString::number(request.minutes)})},
            {QStringLiteral("status"), status},
            {QStringLiteral("statusTone"), statusTone},
            {QStringLiteral("expired"), state == TimeRequestState::expired},
            {QStringLiteral("note"), note},
            {QStringLiteral("noteTone"), noteTone},
            {QStringLiteral("answering"), flight != inFlight_.end()},
            {QStringLiteral("releasing"), flight != inFlight_.end() && flight.value()},
            {QStringLiteral("minutes"), static_cast<int>(request.minutes)},
            {QStringLiteral("target"), request.target ? QVariant(QString::fromStdString(ruleTargetToJson(*request.target).dump()))
                                                      : QVariant()}};
}

// The card for a device with no request to show, listing its recent grants. Having no account is
// not reported as a failure of either read, since retrying would not help.
QVariantMap GuardianAlertsViewModel::releaseCard(const GuardianDevice& device, const DeviceReads& reads,
                                                 const QDateTime& now) const {
    const bool failed = reads.requests->error() && !isNoAccount(reads.requests->error());
    QVariantList grants;
    bool grantsFailed = false;
    // Grants already loaded stay visible during a reload, even one that follows an error. Once a
    // reload has settled with an error they give way to the failure flag.
    if (reads.grants->value() && !(reads.grants->error() && !reads.grants->loading())) {
        for (const auto& command : grantsToShow(*reads.grants->value(), now)) {
            const auto status = grantStatusOf(command, device.device, now);
            grants.append(QVariantMap{{QStringLiteral("title"), grantTitle(texts(), command)},
                                      {QStringLiteral("status"), grantStatusText(texts(), status)},
                                      {QStringLiteral("tone"), toneName(grantStatusTone(status))}});
        }
    } else if (reads.grants->error() && !isNoAccount(reads.grants->error())) {
        grantsFailed = true;
    }
    return {{QStringLiteral("kind"), int(CardKind::CardRelease)},
            {QStringLiteral("deviceId"), device.id()},
            {QStringLiteral("title"), texts().format("guardianReleaseCardTitle", {device.memberName})},
            {QStringLiteral("body"), texts().text("guardianReleaseCardBody")},
            {QStringLiteral("failed"), failed},
            {QStringLiteral("grants"), grants},
            {QStringLiteral("grantsFailed"), grantsFailed}};
}

QVariantList GuardianAlertsViewModel::cardRows() const {
    QVariantList cards;
    if (!port_) return cards;
    // One reading of the port's clock serves all cards, so a request cannot be pending for one
    // check and expired for the next.
    const auto now = port_->now();
    for (const auto& device : port_->selection().activeDevices()) {
        const auto it = reads_.find(device.id());
        // An active device without reads gets no card until rebind() has created them.
        if (it == reads_.end()) continue;
        const auto& reads = it->second;
        // Requests not loaded yet count as none, so the release card shows until they arrive.
        const auto requests = reads.requests->value().value_or(QList<TimeRequest>{});
        if (const auto request = timeRequestToShow(requests, now)) {
            cards.append(requestCard(device, *request, now));
            continue;
        }
        // Checked after the request, so dismissing hides only the release card: a dismissed device
        // still shows a request that comes in.
        if (dismissed_.contains(device.id())) continue;
        cards.append(releaseCard(device, reads, now));
    }
    return cards;
}

// Sums up the failed activity reads of all devices. If one device has no account and another fails
// for some other reason, the result is ActivityRetry, because a retry may still help the second.
GuardianAlertsViewModel::ActivityFailure GuardianAlertsViewModel::activityFailure() const {
    bool any = false;
    bool allNoAccount = true;
    for (const auto& [id, reads] : reads_) {
        // A read that is loading again is not counted, so the failure message goes away as soon as
        // a retry starts.
        if (!reads.activity->error() || reads.activity->loading()) continue;
        any = true;
        if (!isNoAccount(reads.activity->error())) allNoAccount = false;
    }
    if (!any) return ActivityFailure::ActivityNone;
    return allNoAccount ? ActivityFailure::ActivityNoAccount : ActivityFailure::ActivityRetry;
}

// Merges both sources into one list, newest first. Each line has exactly one of tamper and
// activity set, which lineRows relies on. For equal times the stable sort leaves tamper incidents
// ahead of activity.
QList<GuardianAlertsViewModel::Line> GuardianAlertsViewModel::buildLines() const {
    QList<Line> lines;
    for (const auto& item : tamperFeed()) lines.append({item.occurredAt(), item, std::nullopt});
    for (const auto& alert : activityAlerts()) lines.append({alert.time, std::nullopt, alert});
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.time > b.time; });
    return lines;
}

// The order of the checks matters: a tamper failure hides even lines from activity, and the feed
// waits for tamper records before showing anything. Emptiness is claimed only when no device is
// still on its first activity read; until then a placeholder stands in.
GuardianAlertsViewModel::FeedState GuardianAlertsViewModel::feedState() const {
    if (tamper_ && tamper_->error()) return FeedState::FeedFailure;
    if (!tamper_ || !tamper_->value()) return FeedState::FeedLoading;
    if (lines_->count() > 0) return FeedState::FeedLines;
    for (const auto& [id, reads] : reads_)
        if (reads.activity->firstLoad()) return FeedState::FeedPlaceholder;
    return FeedState::FeedEmpty;
}

QVariantList GuardianAlertsViewModel::lineRows() const {
    QVariantList out;
    if (!port_) return out;
    const auto current = marks();
    const auto devices = port_->selection().devices();
    for (const auto& line : buildLines()) {
        if (line.tamper) {
            const auto& item = *line.tamper;
            // Searched in devices(), not in the activeDevices() that activity uses. An incident
            // whose device is not found keeps its line, only without the device name and platform.
            std::optional<GuardianDevice> device;
            for (const auto& d : devices) {
                if (d.id() == item.lead.deviceId) {
                    device = d;
                    break;
                }
            }
            const auto detail = tamperDetailOf(item.lead);
            const QString title = presentation::tamperKindLabel(texts(), item.lead.kind, detail,
                                                      device ? std::optional(device->device.platform) : std::nullopt);
            const QString subtitle =
                joined({presentation::tamperDetailLabel(texts(), item.lead.kind, detail).value_or(QString()),
                        device ? texts().format("guardianOnDevice", {device->device.name}) : QString(),
                        ui::formatDateTime(texts(), item.occurredAt())});
            const bool unread = !item.isAcknowledged();
            // The two identifiers differ on purpose: id tells the model which row this is, while
            // key is the record id that tapLine() gets back. Only an unacknowledged incident can
            // be tapped.
            out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("tamper")},
                                   // The oldest record stays the incident's as it grows.
                                   {QStringLiteral("id"), QStringLiteral("tamper:") + item.records.last().id},
                                   {QStringLiteral("key"), item.lead.id},
                                   {QStringLiteral("title"), title},
                                   {QStringLiteral("subtitle"), subtitle},
                                   {QStringLiteral("tone"), QStringLiteral("caution")},
                                   {QStringLiteral("icon"), glyph(presentation::tamperKindIcon(item.lead.kind))},
                                   {QStringLiteral("unread"), unread},
                                   {QStringLiteral("tappable"), unread}});
        } else {
            // Set whenever tamper is not, as buildLines fills one of the two.
            const auto& alert = *line.activity;
            const QString subtitle = joined({activityMeta(texts(), alert.item).value_or(QString()),
                                             texts().format("guardianOnDevice", {alert.device.device.name}),
                                             ui::formatDateTime(texts(), alert.time)});
            const bool positive = activityTone(alert.item) == ActivityTone::positive;
            const QString title = activityTitle(texts(), alert.item);
            // Activity has no record id here, so the row's id is put together from device, time in
            // milliseconds and title; the title separates two events of the same instant. There is
            // no key because these lines cannot be tapped. Until the marks are known, the line
            // shows as read.
            out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("activity")},
                                   {QStringLiteral("id"), QStringLiteral("activity:%1:%2:%3")
                                                               .arg(alert.device.id())
                                                               .arg(alert.time.toMSecsSinceEpoch())
                                                               .arg(title)},
                                   {QStringLiteral("title"), title},
                                   {QStringLiteral("subtitle"), subtitle},
                                   {QStringLiteral("tone"), positive ? QStringLiteral("positive") : QStringLiteral("brand")},
                                   {QStringLiteral("icon"), activityGlyph(alert.item)},
                                   {QStringLiteral("unread"), current ? alert.isUnreadWith(*current) : false},
                                   {QStringLiteral("tappable"), false}});
        }
    }
    return out;
}

// --- actions ------------------------------------------------------------------------------

void GuardianAlertsViewModel::markAllRead() { detached(markAllReadAsync(), "mark alerts read"); }
void GuardianAlertsViewModel::tapLine(const QString& key) { detached(tapLineAsync(key), "acknowledge alert"); }
void GuardianAlertsViewModel::answer(const QString& deviceId, const QString& requestId, bool approve) {
    detached(answerAsync(deviceId, requestId, approve), "answer time request");
}

QCoro::Task<void> GuardianAlertsViewModel::markAllReadAsync() {
    if (!port_) co_return;
    auto family = port_->family();
    auto readState = port_->readState();
    // Incidents and marks are collected before the first suspension, so the run covers what was
    // listed when it began; an incident arriving meanwhile is not acknowledged unseen.
    const auto feed = tamperFeed();
    const auto toStore = guardianActivitySeenMarks(activityAlerts(), marks().value_or(ReadMarks{}));
    // The first failure ends the run; what was done stays done.
    for (const auto& item : feed) {
        for (const auto& record : item.records) {
            // An incident can mix acknowledged and new records; only the new ones are sent.
            if (record.acknowledgedAt) continue;
            auto acknowledge = family->acknowledgeTamper(record.id);
            co_await std::move(acknowledge);
        }
    }
    for (auto it = toStore.begin(); it != toStore.end(); ++it) {
        auto mark = readState->markSeen(it.key(), it.value());
        co_await std::move(mark);
    }
}

// The key is taken by value because the coroutine may outlive the string that tapLine() was given
// by reference.
QCoro::Task<void> GuardianAlertsViewModel::tapLineAsync(QString key) {
    if (!port_ || key.isEmpty()) co_return;
    QStringList ids;
    // The line's lead may change as the incident grows; any of its records finds it.
    for (const auto& item : tamperFeed()) {
        const bool found = std::any_of(item.records.begin(), item.records.end(),
                                       [&](const TamperRecord& record) { return record.id == key; });
        if (!found) continue;
        // Copied out before the first suspension, since feed_ may be replaced while the calls run.
        // If no incident holds the key, the list stays empty and nothing is sent.
        ids = item.unacknowledgedIds();
        break;
    }
    auto family = port_->family();
    for (const auto& id : ids) {
        auto acknowledge = family->acknowledgeTamper(id);
        co_await std::move(acknowledge);
    }
}

// Sends one answer and keeps the card in step with it: marked as in flight, then cleared, with a
// note when something went wrong. The ids come by value so they last across the suspension.
QCoro::Task<void> GuardianAlertsViewModel::answerAsync(QString deviceId, QString requestId, bool approve) {
    // A request already in flight is refused, so a double tap, or a denial right after an
    // approval, sends one answer only.
    if (!port_ || requestId.isEmpty() || inFlight_.contains(requestId)) co_return;
    if (reads_.find(deviceId) == reads_.end()) co_return;
    inFlight_.insert(requestId, approve);
    // A new attempt removes the note of the last one, and the rebuild shows the card as answering
    // before the call goes out.
    notes_.remove(requestId);
    updateCards();

    // The model can be destroyed while the answer is awaited. The guard is checked after resuming
    // and before any member is touched; until then only locals are used.
    QPointer<GuardianAlertsViewModel> self(this);
    auto family = port_->family();
    std::optional<AnswerNote> note;
    try {
        auto call = family->answerTimeRequest(approve, requestId);
        const TimeRequestAnswer answer = co_await std::move(call);
        if (answer.error == TimeRequestAnswerError::alreadyAnswered) note = AnswerNote::jaRespondido;
        else if (answer.error == TimeRequestAnswerError::unknown) note = AnswerNote::falhou;
    } catch (...) {
        // Caught here so that the cleanup below still runs; otherwise the request would stay in
        // inFlight_ and could never be answered again.
        note = AnswerNote::falhou;
    }
    if (!self) co_return;
    inFlight_.remove(requestId);
    if (note) notes_.insert(requestId, *note);
    // An unset note also differs from falhou, so both a success and an already answered request
    // reload requests and grants. After a failure nothing is reloaded, and the card keeps its
    // request with the note for another try.
    if (note != AnswerNote::falhou) {
        retryRequests(deviceId);
        retryGrants(deviceId);
    }
    updateCards();
}

void GuardianAlertsViewModel::dismiss(const QString& deviceId) {
    dismissed_.insert(deviceId);
    updateCards();
}

// Does nothing for a device without reads, such as one that left the family before its signal
// arrived.
void GuardianAlertsViewModel::retryRequests(const QString& deviceId) {
    if (const auto it = reads_.find(deviceId); it != reads_.end()) it->second.requests->reload();
}

void GuardianAlertsViewModel::retryGrants(const QString& deviceId) {
    if (const auto it = reads_.find(deviceId); it != reads_.end()) it->second.grants->reload();
}

// Reloads only the activity reads that hold an error; devices that loaded properly are left alone.
void GuardianAlertsViewModel::retryActivity() {
    for (auto& [id, reads] : reads_)
        if (reads.activity->error()) reads.activity->reload();
}

void GuardianAlertsViewModel::retryFeed() {
    if (tamper_) tamper_->reload();
}

// Reloads the three per-device reads of every active device, creating them where needed. Tamper
// records and marks are not read again here; retryFeed() does that for the tamper records.
void GuardianAlertsViewModel::refresh() {
    if (!port_) return;
    for (const auto& device : port_->selection().activeDevices()) {
        auto& reads = readsOf(device);
        reads.activity->reload();
        reads.grants->reload();
        reads.requests->reload();
    }
}


// Builds the rows in the order of kPreferences, whatever order the settings use, since QML hands
// the row number back to setPreference().
QVariantList GuardianAlertsViewModel::preferenceValues() const {
    const auto settings = settingsOf(port_);
    std::map<AlertPreference, bool> values;
    if (settings) {
        for (const auto& [preference, enabled] : settings->alertPreferences()) values[preference] = enabled;
    }
    QVariantList rows;
    for (std::size_t i = 0; i < std::size(kPreferences); ++i) {
        const auto found = values.find(kPreferences[i]);
        rows.append(QVariantMap{{QStringLiteral("title"), texts().text(kPreferenceTexts[i][0])},
                                {QStringLiteral("body"), texts().text(kPreferenceTexts[i][1])},
                                {QStringLiteral("enabled"), found == values.end() || found->second}});
    }
    return rows;
}

// The index is a row number, checked against the table's bounds: 0 is timeRequest, 5 is
// weeklyReport. The rows are not touched here; they follow when the settings report
// alertPreferencesChanged.
void GuardianAlertsViewModel::setPreference(int index, bool enabled) {
    const auto settings = settingsOf(port_);
    if (!settings || index < 0 || index >= static_cast<int>(std::size(kPreferences))) return;
    detached(settings->setAlertEnabled(kPreferences[index], enabled), "alert preference");
}

// A grant may have been sent from the sheet, so the device's grants are read again for its card.
void GuardianAlertsViewModel::grantSheetClosed(const QString& deviceId) { retryGrants(deviceId); }

}  // namespace murvello::guardian
