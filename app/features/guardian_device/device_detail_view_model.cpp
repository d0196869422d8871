/*
 * Turns one device's stored detail, plus the rule sets that can be assigned to it, into texts,
 * icons and row lists, and runs the actions on that device. Setting the port or the device id
 * rebuilds the sources; they report through one changed signal, which also refills the three row
 * models. Rule set ids that are assigned but not stored are fetched in the background, and that
 * progress decides which parental action is offered. Actions are coroutines that wait on the
 * family repository or on a completer the page settles through pinAnswered or pageClosed, so each
 * must allow for the view model going away while it is suspended.
 */
#include "features/guardian_device/device_detail_view_model.h"

#include <QDebug>

#include <algorithm>

#include "core/holders/app_holders.h"
#include "core/contracts/family_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/errors.h"
#include "core/state/stream_failures.h"
#include "util/detached.h"
#include "design/icons.h"
#include "features/guardian/guardian_logic.h"
#include "features/protection/enforcement_texts.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello::guardian {

namespace {

// Glyphs of the icon font beside those the kit names.
constexpr char16_t kShieldAlert = 0xE1FE;
constexpr char16_t kShieldOff = 0xE15A;
constexpr char16_t kSmartphone = 0xE163;
constexpr char16_t kMonitor = 0xE11D;
constexpr char16_t kLaptop = 0xE1CD;

// One QChar is enough because the glyph codes lie in the private use area of the basic plane, so
// no surrogate pair is needed.
QString glyph(char16_t code) { return QString(QChar(code)); }

// The type behind an exception pointer can be read only by rethrowing it. The pointer must not be
// null, which the caller ensures by asking only when the outcome holds a failure. A std::exception
// shows its own message, read as UTF-8; anything else falls back to the general save failure text.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return texts().text("guardianDeviceSaveFailed");
}

// Shared by the assigned and the available list: the keys must match the role names given to both
// models in the constructor.
QVariantMap summaryRow(const RuleSetSummaryView& set) {
    return {{QStringLiteral("id"), set.id},
            {QStringLiteral("name"), set.name},
            {QStringLiteral("line"), texts().format("guardianDeviceSetLine", {ruleCountText(set.ruleCount),
                                                                             QString::number(set.version)})}};
}


}  // namespace

// The first parental set in stored order wins. The result is a copy, so a caller may keep it
// across a wait while the detail is replaced.
std::optional<RuleSetSummaryView> parentalOf(const DeviceDetailView& detail) {
    for (const auto& set : detail.ruleSets)
        if (set.mode == RuleSetMode::parental) return set;
    return std::nullopt;
}

// A device counts as a placeholder only when nothing has been learned about it: name, reasons and
// status equal the defaults for its id, and heartbeat, active version and revocation are all
// absent. One heartbeat is enough to make it real, even if the name is still the default.
bool isPlaceholderDevice(const DeviceView& device) {
    const DeviceView placeholder = DeviceView::placeholder(device.id);
    return device.name == placeholder.name && device.reasons == placeholder.reasons &&
           device.enforcementStatus == placeholder.enforcementStatus && !device.lastHeartbeatAt &&
           !device.activeRuleSetVersion && !device.revokedAt;
}

QString ruleCountText(qint64 count) { return texts().plural("guardianDeviceRuleCount", count); }

DeviceDetailViewModel::DeviceDetailViewModel(QObject* parent)
    : QObject(parent),
      ruleSets_(new ValueRowsModel({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("line")},
                                 QStringLiteral("id"), this)),
      tamperRows_(new ValueRowsModel({QStringLiteral("id"), QStringLiteral("icon"), QStringLiteral("acknowledged"),
                                    QStringLiteral("label"), QStringLiteral("time"), QStringLiteral("seenText"),
                                    QStringLiteral("markName")},
                                   QStringLiteral("id"), this)),
      availableSets_(new ValueRowsModel({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("line")},
                                      QStringLiteral("id"), this)) {
    // Texts are translated when read, so a language change is passed on as a change of every
    // property.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &DeviceDetailViewModel::changed);
    // Connected here, before outside code can connect, so the rows are refilled before later
    // listeners of the same signal run. For that reason updateLists must not emit changed itself:
    // it would call itself without end.
    connect(this, &DeviceDetailViewModel::changed, this, &DeviceDetailViewModel::updateLists);
}

void DeviceDetailViewModel::setPort(GuardianPort* port) {
    // Setting the same port again must not rebind: that would drop the loaded detail and abandon a
    // fetch under way.
    if (port_ == port) return;
    port_ = port;
    rebind();
}

void DeviceDetailViewModel::setDeviceId(const QString& id) {
    if (deviceId_ == id) return;
    deviceId_ = id;
    rebind();
}

// Only say() uses the messenger, so the data sources stay as they are.
void DeviceDetailViewModel::setMessenger(SnackMessenger* messenger) {
    if (messenger_ == messenger) return;
    messenger_ = messenger;
    emit changed();
}

// Drops everything tied to the old port and id before taking the new ones. Setting the port and
// then the id binds twice, first with an empty id; the second pass discards all the first one
// began.
void DeviceDetailViewModel::rebind() {
    // The holders are shared and may outlive this reference, so releasing them does not by itself
    // stop their signals.
    disconnect(holderConnection_);
    disconnect(availableConnection_);
    holder_.reset();
    available_.reset();
    assignment_ = Subscription();
    account_ = Subscription();
    unstored_.clear();
    resolving_ = false;
    fetchFailed_ = false;
    // A fetch still suspended for the former device compares its generation on waking and ends
    // without touching the flags reset above.
    ++generation_;
    if (port_) {
        holder_ = port_->deviceDetail(deviceId_);
        holderConnection_ = connect(holder_.get(), &HolderSignals::changed, this, &DeviceDetailViewModel::changed);
        available_ = port_->availableRuleSets();
        availableConnection_ =
            connect(available_.get(), &HolderSignals::changed, this, &DeviceDetailViewModel::changed);
        listenToAccount();
        // The sets assigned to the device that are not stored here decide
        // whether a parental set exists: they are fetched before anything is
        // offered, so a second parental set is never made beside one.
        assignment_ = watchParentalAssignment(
            port_->database(), deviceId_, this,
            [this](const GuardianParentalAssignment& value) { resolveUnstored(value.unresolvedRuleSetIds); },
            [this](std::exception_ptr) { resolveUnstored({}); });
    }
    // Emitted without a port too, so the page clears what the former one showed.
    emit changed();
}

// Starts a new round for these ids and makes any earlier round stale. An empty list starts no
// fetch and clears both the resolving and the failed state.
void DeviceDetailViewModel::resolveUnstored(QStringList ids) {
    // The ids are fetched one after another, so sorting gives the same order whichever way the
    // watch lists them.
    std::sort(ids.begin(), ids.end());
    unstored_ = ids;
    fetchFailed_ = false;
    const int generation = ++generation_;
    resolving_ = !ids.isEmpty();
    emit changed();
    if (resolving_) detached(resolveAsync(QPointer<DeviceDetailViewModel>(this), generation, ids), "device detail");
}

// Works on the weak pointer and its own copies of the ids, since the view model can be destroyed
// at each wait. The first failure ends the round: with ids a, b and c and a failure at b, c is not
// asked for. Without a family repository the round fails at once.
QCoro::Task<void> DeviceDetailViewModel::resolveAsync(QPointer<DeviceDetailViewModel> self, int generation,
                                                      QStringList ids) {
    std::shared_ptr<FamilyRepository> family = self->port_ ? self->port_->family() : nullptr;
    bool failed = !family;
    for (const QString& id : ids) {
        if (failed) break;
        try {
            auto ensure = family->ensureRuleSetLocally(id);
            failed = !co_await std::move(ensure);
        } catch (const std::exception& error) {
            qWarning().noquote() << "device detail: fetching" << id << "failed:" << error.what();
            failed = true;
        }
        // A stale round leaves resolving_ alone, because the flag now belongs to the newer one.
        if (!self || self->generation_ != generation) co_return;
    }
    if (!self || self->generation_ != generation) co_return;
    // On success the stored sets change and the assignment watch speaks again.
    self->resolving_ = false;
    // unstored_ keeps its ids either way: retryFetch needs them after a failure, and after a
    // success parentalAction keeps waiting on them until the watch reports again.
    self->fetchFailed_ = failed;
    emit self->changed();
}

// Also serves as the retry: the new subscription replaces the old one, and the failure flag is
// cleared first so the new stream is judged afresh.
void DeviceDetailViewModel::listenToAccount() {
    accountFailed_ = false;
    if (!port_) return;
    try {
        const auto account = port_->account();
        if (!account) return;
        account_ = listenWithFailures<std::optional<AccountProfile>>(
            *account,
            [this](const std::optional<AccountProfile>& account) {
                accountValue_ = account;
                // A new account alone changes nothing on the page, as its id is read when a set is
                // created. Only recovering from a failure is announced.
                if (std::exchange(accountFailed_, false)) emit changed();
            },
            [this](std::exception_ptr) {
                accountFailed_ = true;
                emit changed();
            });
    } catch (const std::exception&) {
        // No account stream composed: nobody to name as the PIN's author.
    }
}

void DeviceDetailViewModel::retryAccount() {
    listenToAccount();
    emit changed();
}

// Passed by value, so resolveUnstored may overwrite unstored_ while using the list.
void DeviceDetailViewModel::retryFetch() { resolveUnstored(unstored_); }

void DeviceDetailViewModel::retryAvailable() {
    if (available_) available_->reload();
}

// A holder in error counts as having no detail, even if it still keeps an older value. The static
// empty optional gives the returned reference something that outlives the call. The reference
// follows the holder, so flows copy what they need before they wait.
const std::optional<DeviceDetailView>& DeviceDetailViewModel::detail() const {
    static const std::optional<DeviceDetailView> none;
    return holder_ && !holder_->error() ? holder_->value() : none;
}

void DeviceDetailViewModel::retry() {
    if (holder_) holder_->reload();
}

QString DeviceDetailViewModel::title() const {
    return detail() ? detail()->device.name : texts().text("guardianDeviceTitle");
}

// Starts from the neutral look, which also covers any status other than active and degraded. A
// missing heartbeat then overrides tone, icon, title and body together: an active status without a
// heartbeat ends up neutral with the clock, not positive with the shield.
QVariantMap DeviceDetailViewModel::status() const {
    if (!detail()) return {};
    const DeviceView& device = detail()->device;
    const auto& l10n = texts();
    QString tone = QStringLiteral("neutral");
    QString icon = glyph(kShieldOff);
    if (device.enforcementStatus == EnforcementStatus::active) {
        tone = QStringLiteral("positive");
        icon = glyph(icons::shieldCheck);
    } else if (device.enforcementStatus == EnforcementStatus::degraded) {
        tone = QStringLiteral("caution");
        icon = glyph(kShieldAlert);
    }
    QString footnote;
    // Read once, so the staleness test and the relative time are measured from the same moment.
    const QDateTime now = port_ ? port_->now() : QDateTime::currentDateTimeUtc();
    if (!device.lastHeartbeatAt) {
        footnote = l10n.text("guardianDeviceNoCheckIn");
    } else if (isHeartbeatStale(device.lastHeartbeatAt, now)) {
        footnote = l10n.text("guardianDeviceStale");
    } else {
        footnote = l10n.format("guardianDeviceLastCheckIn", {ui::formatRelative(l10n, *device.lastHeartbeatAt, now)});
    }
    // Without a heartbeat the status is only the default of an empty report:
    // saying "paused" would claim what nobody told.
    QString title = presentation::protectionTitle(l10n, device.enforcementStatus);
    QString body = presentation::protectionBody(l10n, device.enforcementStatus);
    if (!device.lastHeartbeatAt) {
        tone = QStringLiteral("neutral");
        icon = glyph(icons::clock);
        title = l10n.text("guardianDeviceNotReportedTitle");
        body = l10n.text("guardianDeviceNotReportedBody");
    }
    return {{QStringLiteral("tone"), tone},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("title"), title},
            {QStringLiteral("body"), body},
            {QStringLiteral("reasons"), deviceReasonTexts(l10n, device.reasons)},
            {QStringLiteral("reasonsTitle"),
             device.reasons.isEmpty() ? QString() : l10n.text("guardianDeviceWhatHappened")},
            {QStringLiteral("footnote"), footnote}};
}

QString DeviceDetailViewModel::platformIcon() const {
    if (!detail()) return {};
    switch (detail()->device.platform) {
    case RulePlatform::windows: return glyph(kMonitor);
    case RulePlatform::macos: return glyph(kLaptop);
    case RulePlatform::android:
    case RulePlatform::ios: return glyph(kSmartphone);
    }
    // Reached only by a value outside the cases above. Leaving out a default lets the compiler
    // warn when a platform is added.
    return glyph(kSmartphone);
}

QString DeviceDetailViewModel::platformLabel() const {
    return detail() ? presentation::platformLabel(texts(), detail()->device.platform) : QString();
}

QString DeviceDetailViewModel::versionText() const {
    if (!detail() || !detail()->device.activeRuleSetVersion) return {};
    return texts().format("guardianDeviceVersion", {QString::number(*detail()->device.activeRuleSetVersion)});
}

// Refills all three models from the current state; a missing detail or list empties its model
// instead of leaving the former device's rows.
void DeviceDetailViewModel::updateLists() {
    QVariantList sets;
    if (detail())
        for (const auto& set : detail()->ruleSets) sets.append(summaryRow(set));
    ruleSets_->replace(sets);
    tamperRows_->replace(tamperValues());
    QVariantList available;
    if (available_ && available_->hasValue())
        for (const auto& set : *available_->value()) available.append(summaryRow(set));
    availableSets_->replace(available);
}

// The order of the tests matters. A stored parental set wins over any fetch, and a failed fetch is
// tested before the leftover ids because those remain after a failure. After fetching two ids with
// success, resolving_ is false but unstored_ still holds two entries, so the answer stays
// resolving until the watch reports them stored. Create is left only when no parental set and no
// unstored id is known.
DeviceDetailViewModel::ParentalAction DeviceDetailViewModel::parentalAction() const {
    if (!detail() || isPlaceholderDevice(detail()->device)) return ParentalAction::ParentalNone;
    if (parentalOf(*detail())) return ParentalAction::ParentalEdit;
    if (resolving_) return ParentalAction::ParentalResolving;
    if (fetchFailed_) return ParentalAction::ParentalFetchFailed;
    if (!unstored_.isEmpty()) return ParentalAction::ParentalResolving;
    return ParentalAction::ParentalCreate;
}

QVariantList DeviceDetailViewModel::tamperValues() const {
    QVariantList rows;
    if (!detail()) return rows;
    const auto& l10n = texts();
    for (const auto& record : detail()->tamperRecords) {
        // Kept in a local because the mark button's name repeats it, telling the buttons of
        // different rows apart for a screen reader.
        const QString label =
            presentation::tamperKindLabel(l10n, record.kind, tamperDetailOf(record), detail()->device.platform);
        rows.append(QVariantMap{
            {QStringLiteral("id"), record.id},
            {QStringLiteral("icon"), glyph(presentation::tamperKindIcon(record.kind))},
            {QStringLiteral("acknowledged"), record.acknowledgedAt.has_value()},
            {QStringLiteral("label"), label},
            {QStringLiteral("time"), ui::formatDateTime(l10n, record.occurredAt)},
            {QStringLiteral("seenText"),
             record.acknowledgedAt
                 ? l10n.format("guardianDeviceSeenOn", {ui::formatDateTime(l10n, *record.acknowledgedAt)})
                 : QString()},
            {QStringLiteral("markName"), l10n.format("guardianDeviceMarkSeenName", {label})},
        });
    }
    return rows;
}

bool DeviceDetailViewModel::revoked() const { return detail() && detail()->device.revokedAt.has_value(); }

// A placeholder is refused because nothing is known of the device yet, and a revoked one because
// there is nothing left to revoke.
bool DeviceDetailViewModel::canRevoke() const {
    return detail() && !revoked() && !isPlaceholderDevice(detail()->device);
}

bool DeviceDetailViewModel::canAssign() const { return detail().has_value(); }

// A reload that still has a value keeps showing the list; loading is reported only while there is
// nothing to show. No value once loading has ended means failure, while an empty value is a valid
// answer of its own.
DeviceDetailViewModel::AvailableState DeviceDetailViewModel::availableState() const {
    if (!available_ || available_->firstLoad() || (available_->loading() && !available_->hasValue()))
        return AvailableState::AvailableLoading;
    if (!available_->hasValue()) return AvailableState::AvailableFailure;
    return available_->value()->isEmpty() ? AvailableState::AvailableEmpty : AvailableState::AvailableList;
}

QString DeviceDetailViewModel::revokeTitle() const {
    return texts().format("guardianDeviceRevokeTitle", {detail() ? detail()->device.name : QString()});
}

void DeviceDetailViewModel::say(const QString& text) {
    if (messenger_) messenger_->show(text);
}

// Waits for this device's own set when it is still loading: a PIN it carries
// must always be proved, loaded before this screen or not.
QCoro::Task<bool> DeviceDetailViewModel::ownSetHasPin() {
    if (!port_) co_return false;
    std::shared_ptr<RuleSetController> controller;
    try {
        controller = port_->ruleSet(RuleSetTarget::personal());
    } catch (const std::exception&) {
        // This device's own set is not composed: there is no PIN to prove.
        co_return false;
    }
    if (controller->isLoading()) {
        // Woken through the event loop and holding nothing but the completer:
        // a second change queued behind the first finds nothing gone.
        auto loaded = platform::Completer<void>::create();
        // The raw pointer is deliberate: the connection lives on the controller, and a shared
        // pointer in it would keep the controller alive through itself. The local shared pointer
        // holds it during the wait.
        const auto watching = connect(controller.get(), &RuleSetController::stateChanged, controller.get(),
                                      [loaded, c = controller.get()] {
                                          if (c->isLoading()) return;
                                          QMetaObject::invokeMethod(c, [loaded] { loaded->complete(); },
                                                                    Qt::QueuedConnection);
                                      });
        co_await *loaded;
        disconnect(watching);
    }
    // A load that ends without a document counts as no PIN. Nothing here reads the view model
    // after the wait, so its caller can check for itself whether it is still there.
    co_return controller->document() && controller->document()->parentalPin.has_value();
}

// --- flows --------------------------------------------------------------------------

void DeviceDetailViewModel::createParentalRules() { detached(createParentalRulesAsync(), "device detail"); }
void DeviceDetailViewModel::editParentalRules() { detached(editParentalRulesAsync(), "device detail"); }
void DeviceDetailViewModel::assign(const QString& ruleSetId) { detached(assignAsync(ruleSetId), "device detail"); }
void DeviceDetailViewModel::revoke() { detached(revokeAsync(), "device detail"); }

void DeviceDetailViewModel::acknowledge(const QString& recordId) {
    if (!port_) return;
    detached(port_->family()->acknowledgeTamper(recordId), "device detail");
}

// The completer is taken out before it is completed, so a second answer finds none and does
// nothing. An empty hash means the PIN was not given.
void DeviceDetailViewModel::pinAnswered(const QString& hash) {
    if (auto pin = std::exchange(pin_, nullptr)) pin->complete(hash);
}

// A page still open when the screen goes lets the action that opened it end,
// rather than leave it suspended for good; nothing after that wait touches
// the view model.
DeviceDetailViewModel::~DeviceDetailViewModel() {
    // Set before the completers fire, since a flow may resume while this destructor runs. A
    // QPointer is cleared only later, in the QObject destructor, so the null checks alone would
    // not notice that the view model is going.
    leaving_ = true;
    if (auto page = std::exchange(page_, nullptr)) page->complete();
    // The PIN page goes with the screen: its flow ends as if left unsaved.
    if (auto pin = std::exchange(pin_, nullptr)) pin->complete(QString());
}

void DeviceDetailViewModel::pageClosed() {
    // A page left before it took the focus still has its message said.
    pageShown();
    if (auto page = std::exchange(page_, nullptr)) page->complete();
}

void DeviceDetailViewModel::pageShown() {
    // Taken and cleared in one step: pageShown and then pageClosed say the message once.
    if (!afterPage_.isEmpty()) say(std::exchange(afterPage_, QString()));
}

QCoro::Task<void> DeviceDetailViewModel::createParentalRulesAsync() {
    // Checked again here, since the state may have moved on since the button was drawn.
    if (!port_ || busy() || parentalAction() != ParentalAction::ParentalCreate) co_return;
    // A copy, because the detail can be replaced while the PIN is asked.
    const DeviceView device = detail()->device;
    // Leaving while the PIN is asked: the page is going, busy stays.
    auto creating = operation_.run([this, device] { return createParentalRuleSet(this, device); }, {},
                                   [this] { return !leaving_; });
    const auto outcome = co_await std::move(creating);
    // This flow holds no QPointer, so nothing after the wait may touch a member before this test
    // has passed.
    if (!outcome.shown) co_return;
    if (outcome.failure) {
        emit pinSettled();
        say(failureText(outcome.failure));
        co_return;
    }
    const std::optional<QString> ruleSetId = *outcome.value;
    // An empty id is a cancelled PIN, not a failure: the PIN page is settled without a message.
    // After a success pinSettled is not sent; the rules page is requested instead.
    if (!ruleSetId) {
        emit pinSettled();
        co_return;
    }
    // Said once the rules page holds the focus: said as it opens, the
    // page's arrival drowns it for a screen reader.
    afterPage_ = texts().text("guardianDeviceRulesCreated");
    auto opening = openParentalRules(*ruleSetId, device);
    co_await std::move(opening);
}

// The PIN of the new set is asked first; none given (or the page gone), no set.
QCoro::Task<std::optional<QString>> DeviceDetailViewModel::createParentalRuleSet(QPointer<DeviceDetailViewModel> self,
                                                                                  DeviceView device) {
    auto checking = self->ownSetHasPin();
    const bool requireCurrent = co_await std::move(checking);
    // The wait for this device's own set can outlast the screen.
    if (!self) co_return std::nullopt;
    auto pin = platform::Completer<QString>::create();
    // Stored before the signal goes out, so an answer given directly inside the handler still
    // finds the completer.
    self->pin_ = pin;
    emit self->pinRequested(requireCurrent);
    const QString hash = co_await *pin;
    // Three ways to end without a set: the view model is gone, it is being destroyed, or the PIN
    // was left empty. Past this point the repository is asked to create it.
    if (!self || self->leaving_ || hash.isEmpty()) co_return std::nullopt;
    // Empty when no account has been reported; the set is created all the same.
    const QString setBy = self->accountValue_ ? self->accountValue_->id : QString();
    // Held locally, so the repository outlives the view model if the screen closes during the
    // call.
    std::shared_ptr<FamilyRepository> family = self->port_->family();
    auto creating = family->createParentalRuleSet(hash, device.id,
                                                  texts().format("guardianDeviceNewSetName", {device.name}), setBy);
    const QString ruleSetId = co_await std::move(creating);
    co_return ruleSetId;
}

QCoro::Task<void> DeviceDetailViewModel::editParentalRulesAsync() {
    QPointer<DeviceDetailViewModel> self(this);
    if (!port_ || busy() || !detail()) co_return;
    const auto parental = parentalOf(*detail());
    if (!parental) co_return;
    const DeviceView device = detail()->device;
    bool stored = false;
    try {
        // The rules page is opened by id, so the set must be stored here first. A false result and
        // an exception end alike, in one message and no page; the exception is logged as well.
        auto ensure = port_->family()->ensureRuleSetLocally(parental->id);
        stored = co_await std::move(ensure);
    } catch (const std::exception& error) {
        qWarning().noquote() << "device detail: fetching" << parental->id << "failed:" << error.what();
    }
    if (!self) co_return;
    if (!stored) {
        say(texts().text("guardianDeviceFetchFailed"));
        co_return;
    }
    auto opening = openParentalRules(parental->id, device);
    co_await std::move(opening);
}

// Ends when the page is closed or the view model is destroyed. The parameters are by value because
// a coroutine keeps only copies alive across its wait.
QCoro::Task<void> DeviceDetailViewModel::openParentalRules(QString ruleSetId, DeviceView device) {
    auto page = platform::Completer<void>::create();
    // Set before the signal, as the page may open and close within it. The local pointer keeps the
    // completer alive once pageClosed has emptied the member.
    page_ = page;
    emit pageRequested(QString::fromLatin1(kParentalRulesPage),
                       {{QStringLiteral("ruleSetId"), ruleSetId},
                        {QStringLiteral("deviceName"), device.name},
                        {QStringLiteral("devicePlatform"), toName(device.platform)}});
    co_await *page;
}

QCoro::Task<void> DeviceDetailViewModel::assignAsync(QString ruleSetId) {
    QPointer<DeviceDetailViewModel> self(this);
    if (!port_ || ruleSetId.isEmpty() || !detail()) co_return;
    try {
        auto assigning = port_->family()->assignRuleSet(deviceId_, ruleSetId);
        co_await std::move(assigning);
    } catch (const std::exception& error) {
        qWarning().noquote() << "device detail: assigning" << ruleSetId << "failed:" << error.what();
        // Success is silent. The weak pointer is needed only here, since the log line above uses
        // the flow's own copy of the id.
        if (self) say(texts().text("guardianDeviceSaveFailed"));
    }
}

QCoro::Task<void> DeviceDetailViewModel::revokeAsync() {
    if (!port_ || busy() || !canRevoke()) co_return;
    // The closure carries the repository and the id by value, so the call does not depend on the
    // view model or on a later change of its device.
    auto revoking = operation_.run([family = port_->family(), id = deviceId_] { return family->revokeDevice(id); });
    const auto outcome = co_await std::move(revoking);
    if (!outcome.shown) co_return;
    if (outcome.failure) {
        qWarning().noquote() << "device detail: revoking" << deviceId_ << "failed:" << describeError(outcome.failure);
        say(texts().text("guardianDeviceSaveFailed"));
        co_return;
    }
    // Said before closing is requested, because the handler of that signal may take the view model
    // away.
    say(texts().text("guardianDeviceRevoked"));
    emit closeRequested();
}

}  // namespace murvello::guardian
