/*
 * Drives the guardian's blocking screen, the parental rules screen of another device, and its tab
 * of installed apps. The first goes through a chain: selected device, parental assignment, target
 * lookup, then rule set controller, summary and subject; a change at one link drops what hangs
 * below it. Its coroutines run detached and carry a generation number, and a result whose number
 * is no longer current is discarded. generation_ guards the target lookup and servedGeneration_
 * the read of the served version. The other two view models simply rebuild from their inputs.
 */
#include "features/guardian_blocking/guardian_blocking_view_model.h"

#include <QDebug>
#include <QVariantMap>

#include "core/holders/app_holders.h"
#include "core/contracts/family_repository.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/errors.h"
#include "core/store/database.h"
#include "features/blocking/blocking_holders.h"
#include "features/guardian_blocking/guardian_blocking_subject.h"
#include "l10n/l10n.h"
#include "navigation/route_table.h"
#include "features/presentation/domain_formatters.h"
#include "util/detached.h"

namespace murvello::guardian {

namespace {

// Without a family repository the answer is false, which the target lookup turns into
// GuardianRuleSetUnavailable instead of passing over the set.
QCoro::Task<bool> ensureLocally(std::shared_ptr<FamilyRepository> family, QString id) {
    if (!family) co_return false;
    const bool here = co_await family->ensureRuleSetLocally(id);
    co_return here;
}

// A missing database or row gives nullopt. That does not equal "parental", so the lookup moves on
// to the next candidate.
QCoro::Task<std::optional<QString>> storedModeOf(std::shared_ptr<AppDatabase> database, QString id) {
    if (!database) co_return std::nullopt;
    const std::optional<LocalRuleSet> row = co_await database->ruleSetRow(id);
    if (!row) co_return std::nullopt;
    co_return row->mode;
}

// Holding the controller by shared_ptr keeps it alive until the change is finished, even if the
// view model binds to another set meanwhile.
QCoro::Task<void> setBlockedQuietly(std::shared_ptr<RuleSetController> controller, bool blocked, QString identifier,
                                    QString label, RulePlatform platform) {
    // On a failure the controller has put the previous document back: the switch returns.
    auto running = controller->setAppBlocked(blocked, identifier, label, platform);
    co_await std::move(running);
}

}  // namespace

// --- GuardianBlockingViewModel --------------------------------------------------

GuardianBlockingViewModel::GuardianBlockingViewModel(QObject* parent) : QObject(parent) {
    // The texts are put together in the getters, so after a language switch changed() alone makes
    // the bindings read them again.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &GuardianBlockingViewModel::changed);
}

GuardianBlockingViewModel::~GuardianBlockingViewModel() = default;

void GuardianBlockingViewModel::setPort(GuardianPort* port) {
    if (port_ == port) return;
    port_ = port;
    bind();
}

void GuardianBlockingViewModel::setServices(BlockingServices* services) {
    if (services_ == services) return;
    services_ = services;
    bind();
}

void GuardianBlockingViewModel::setByRoute(bool byRoute) {
    if (byRoute_ == byRoute) return;
    byRoute_ = byRoute;
    bind();
}

void GuardianBlockingViewModel::setRouteDeviceId(const QString& id) {
    if (routeDeviceId_ == id) return;
    routeDeviceId_ = id;
    bind();
}

void GuardianBlockingViewModel::bind() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    // With device_ empty, onSelection() cannot take the selection for the same device, so it goes
    // through watchDevice() and starts the whole chain again with the new port, services or route.
    device_.reset();
    dropTarget();
    emit bound();
    if (port_) {
        connections_.append(connect(&port_->selection(), &HolderSignals::changed, this,
                                    &GuardianBlockingViewModel::onSelection));
    }
    onSelection();
}

void GuardianBlockingViewModel::onSelection() {
    std::optional<GuardianDevice> selected;
    if (port_ && !byRoute_) selected = port_->selection().selected();
    // A route id that is not among the active devices leaves selected empty, and state() then
    // answers NoDevice; it does not fall back to the picked device.
    if (port_ && byRoute_) {
        for (const GuardianDevice& device : port_->selection().activeDevices()) {
            if (device.id() != routeDeviceId_) continue;
            selected = device;
            break;
        }
    }
    // The platform counts as part of the identity because the target is built from it: the same id
    // under another platform needs a new lookup. Without a selected device this is false as well,
    // so watchDevice() clears what was left.
    const bool sameDevice = selected && device_ && selected->id() == device_->id() &&
                            selected->device.platform == device_->device.platform;
    // A new report of the device (each heartbeat) is measured afresh.
    const bool reported = sameDevice && (selected->device.lastHeartbeatAt != device_->device.lastHeartbeatAt ||
                                         selected->device.appliedParental != device_->device.appliedParental ||
                                         selected->device.activeRuleSetVersion != device_->device.activeRuleSetVersion);
    // device_ has to be replaced before the calls below, since watchDevice() reads it, and only
    // after the comparisons above, which need the previous report.
    device_ = selected;
    if (!sameDevice) watchDevice();
    else if (reported) readServedVersion();
    emit changed();
}

void GuardianBlockingViewModel::readServedVersion() {
    // Counting up before the checks also voids a read still under way when no new one can start.
    // Until the new answer arrives, served_ keeps its last value.
    const int generation = ++servedGeneration_;
    if (!port_ || !target_ || !target_->ruleSetId) return;
    std::shared_ptr<FamilyRepository> family = port_->family();
    if (!family) return;
    detached(runServedRead(QPointer<GuardianBlockingViewModel>(this), generation,
                           family->servedRuleSetVersion(*target_->ruleSetId)),
             "GuardianBlockingViewModel.servedVersion");
}

QCoro::Task<void> GuardianBlockingViewModel::runServedRead(QPointer<GuardianBlockingViewModel> self, int generation,
                                                           QCoro::Task<std::optional<std::int64_t>> read) {
    const std::optional<std::int64_t> served = co_await std::move(read);
    // During the wait the view model may have been destroyed or have started another read. If
    // reads 4 and 5 overlap, the answer to 4 is dropped even when it arrives last.
    if (!self || self->servedGeneration_ != generation) co_return;
    self->served_ = served;
    emit self->changed();
}

void GuardianBlockingViewModel::watchDevice() {
    assignmentSubscription_ = Subscription();
    assignment_.reset();
    assignmentFailed_ = false;
    lookupFailed_ = false;
    lookupRunning_ = false;
    // Voids a lookup still running for the former device; without this its result could install
    // that device's target under the new one.
    ++generation_;
    dropTarget();
    if (!device_ || !port_) return;
    // Set before the first assignment arrives, so that state() says TargetLoading during the wait
    // and not NoRules.
    lookupRunning_ = true;
    assignmentSubscription_ = watchParentalAssignment(
        port_->database(), device_->id(), this,
        [this](const GuardianParentalAssignment& assignment) {
            assignment_ = assignment;
            assignmentFailed_ = false;
            lookUp();
        },
        [this](std::exception_ptr) {
            // Kept apart from lookupFailed_ because the two need different repairs: retry() has to
            // subscribe again here, while a failed lookup is simply run again.
            assignmentFailed_ = true;
            lookupRunning_ = false;
            lookupFailed_ = true;
            emit changed();
        });
}

void GuardianBlockingViewModel::lookUp() {
    if (!device_ || !port_ || !assignment_) return;
    lookupRunning_ = true;
    lookupFailed_ = false;
    // Each assignment update starts its own lookup, and only the latest may set the target; an
    // earlier one that finishes later finds a higher number and stops.
    const int generation = ++generation_;
    emit changed();
    std::shared_ptr<FamilyRepository> family = port_->family();
    std::shared_ptr<AppDatabase> database = port_->database();
    // The callbacks capture the family and the database, not this: the coroutine may still call
    // them after the view model is gone.
    GuardianTargetStores stores{
        [family](QString id) { return ensureLocally(family, std::move(id)); },
        [database](QString id) { return storedModeOf(database, std::move(id)); },
    };
    detached(runLookup(QPointer<GuardianBlockingViewModel>(this), generation,
                       guardianBlockingTarget(*assignment_, device_->device.platform, std::move(stores))),
             "GuardianBlockingViewModel.lookup");
}

QCoro::Task<void> GuardianBlockingViewModel::runLookup(QPointer<GuardianBlockingViewModel> self, int generation,
                                                       QCoro::Task<std::optional<RuleSetTarget>> lookup) {
    try {
        std::optional<RuleSetTarget> target = co_await std::move(lookup);
        if (!self || self->generation_ != generation) co_return;
        self->lookupRunning_ = false;
        self->setTarget(std::move(target));
    } catch (...) {
        qWarning().noquote() << "Falha ao achar o conjunto parental do aparelho:" << describeError(std::current_exception());
        // A failure is checked for age just as a result is, so an outdated lookup is logged but
        // cannot put the current device into TargetFailed.
        if (!self || self->generation_ != generation) co_return;
        self->lookupRunning_ = false;
        self->lookupFailed_ = true;
        emit self->changed();
    }
}

void GuardianBlockingViewModel::setTarget(std::optional<RuleSetTarget> target) {
    // An assignment update that leads to the same target keeps controller, summary and subject, so
    // an open editor is not torn down. changed() is still needed because lookupRunning_ has just
    // been cleared.
    if (target && target_ && *target == *target_) {
        emit changed();
        return;
    }
    dropTarget();
    target_ = std::move(target);
    if (target_ && services_ && device_) {
        controller_ = services_->ruleSet(*target_);
        summary_ = services_->blockedSummary(*target_);
        targetConnections_.append(connect(controller_.get(), &RuleSetController::stateChanged, this, [this] {
            // An edit here is not served before it leaves: until the device
            // reports again, it is measured by this computer's own count.
            const bool ready = controller_ && controller_->status() == RuleSetController::Status::Ready &&
                               controller_->hasDocument();
            const auto version = ready ? std::optional<std::int64_t>(controller_->document()->version) : std::nullopt;
            // With documentVersion_ at 4, an edit that makes it 5 drops the served version, and
            // propagation() then measures the device against 5. The counter goes up too, so that a
            // read begun before the edit cannot bring the earlier number back.
            if (documentVersion_ && version && *version != *documentVersion_) {
                ++servedGeneration_;
                served_.reset();
            }
            // A state without a ready document leaves the last version in place, so a change from
            // 4 to 5 is still noticed when a reload lies between them.
            if (version) documentVersion_ = version;
            emit changed();
        }));
        targetConnections_.append(connect(summary_.get(), &BlockedSummaryHolder::summaryChanged, this,
                                          &GuardianBlockingViewModel::changed));
        subject_ = new BlockingSubjectRef(std::make_shared<const GuardianBlockingSubject>(*device_, *target_), this);
        // Comes after target_ is set, because the read takes the set's id from it; dropTarget()
        // above has already emptied served_.
        readServedVersion();
    }
    emit changed();
}

void GuardianBlockingViewModel::dropTarget() {
    for (const auto& connection : targetConnections_) disconnect(connection);
    targetConnections_.clear();
    target_.reset();
    // Also voids a read of the served version in flight; otherwise the number of the former set
    // could be compared with the next set's document.
    ++servedGeneration_;
    served_.reset();
    documentVersion_.reset();
    controller_.reset();
    summary_.reset();
    // Deleted later, not at once: bindings may still hold the subject until the caller has emitted
    // its signal.
    if (subject_) subject_->deleteLater();
    subject_ = nullptr;
}

// Checks follow the chain from the device list down to the document, so the first missing link
// decides. NoRules is what remains when a lookup has ended without a failure and without a target.
// A target without a controller, as when no services are set, shows as DocumentLoading.
GuardianBlockingViewModel::State GuardianBlockingViewModel::state() const {
    if (port_ && port_->selection().devicesFailed()) return State::Failed;
    if (!port_ || port_->selection().devicesLoading()) return State::Loading;
    if (!device_) return State::NoDevice;
    if (!target_) {
        if (lookupFailed_) return State::TargetFailed;
        if (lookupRunning_) return State::TargetLoading;
        return State::NoRules;
    }
    if (!controller_) return State::DocumentLoading;
    if (!controller_->hasDocument()) {
        return controller_->status() == RuleSetController::Status::Failed ? State::DocumentFailed
                                                                          : State::DocumentLoading;
    }
    return State::Editor;
}

QString GuardianBlockingViewModel::subtitle() const {
    if (!device_) return {};
    QString text = texts().format("guardianBlockingSubtitle", {device_->memberName});
    // The device's name is added only when there are several active devices to tell apart.
    if (pickerEnabled()) text += QStringLiteral(" · ") + device_->device.name;
    return text;
}

bool GuardianBlockingViewModel::pickerEnabled() const {
    return port_ && port_->selection().activeDevices().size() > 1;
}

QString GuardianBlockingViewModel::ruleCountText() const {
    // Stays empty until the document is there, so that a set still loading does not read as one
    // without rules.
    if (!summary_ || !controller_ || !controller_->hasDocument()) return {};
    return guardianRuleCountText(texts(), summary_->total());
}

// Worked out at each read from the current report, document and served version, so no stored
// verdict has to be kept in step. Without a value, both the text and the tone are empty.
std::optional<GuardianPropagation> GuardianBlockingViewModel::propagation() const {
    if (!device_ || !controller_ || !controller_->hasDocument()) return std::nullopt;
    return guardianPropagationOf(device_->device, *controller_->document(), served_);
}

QString GuardianBlockingViewModel::propagationText() const {
    const auto verdict = propagation();
    return verdict ? guardianPropagationText(texts(), *verdict, device_->memberName) : QString();
}

QString GuardianBlockingViewModel::propagationTone() const {
    const auto verdict = propagation();
    return verdict ? guardianPropagationTone(*verdict) : QString();
}

QString GuardianBlockingViewModel::deviceLocation() const {
    return device_ ? QStringLiteral("/family/device/") + device_->id() : QString();
}

void GuardianBlockingViewModel::retry() {
    // The repairs go from the outermost failure inwards, because a later step cannot succeed while
    // an earlier one is broken.
    if (port_ && port_->selection().devicesFailed()) return port_->selection().retryDevices();
    // lookUp() would not help here: it returns at once without an assignment, and does not renew
    // the subscription.
    if (assignmentFailed_) return watchDevice();
    // The set was found but its document failed to load: the lookup would
    // find the same set again, so the failed holder itself reads again.
    if (target_ && controller_ && !controller_->hasDocument() &&
        controller_->status() == RuleSetController::Status::Failed)
        return controller_->reload();
    lookUp();
}

// --- ParentalRulesViewModel -----------------------------------------------------

ParentalRulesViewModel::ParentalRulesViewModel(QObject* parent) : QObject(parent) {}

void ParentalRulesViewModel::setServices(BlockingServices* services) {
    if (services_ == services) return;
    services_ = services;
    rebuild();
}

void ParentalRulesViewModel::setRuleSetId(const QString& id) {
    if (ruleSetId_ == id) return;
    ruleSetId_ = id;
    rebuild();
}

void ParentalRulesViewModel::setDevicePlatform(const QString& platform) {
    if (platform_ == platform) return;
    platform_ = platform;
    rebuild();
}

void ParentalRulesViewModel::rebuild() {
    if (subject_) subject_->deleteLater();
    // The subject stays null while either input is empty, which also covers the properties being
    // set one after the other, and when the platform name is rejected in the catch below.
    // ownPlatform() then answers false.
    subject_ = nullptr;
    if (!ruleSetId_.isEmpty() && !platform_.isEmpty()) {
        try {
            const RuleSetTarget target = RuleSetTarget::authored(ruleSetId_, parseRulePlatform(platform_));
            subject_ = new BlockingSubjectRef(std::make_shared<const OtherDeviceSubject>(target), this);
        } catch (const std::exception& error) {
            qWarning().noquote() << "Plataforma desconhecida para as regras parentais:" << platform_ << error.what();
        }
    }
    emit changed();
}

bool ParentalRulesViewModel::ownPlatform() const {
    if (!subject_ || !services_) return false;
    return subject_->subject()->target().devicePlatform == services_->currentPlatform();
}

// --- InstalledAppsTabViewModel --------------------------------------------------

InstalledAppsTabViewModel::InstalledAppsTabViewModel(QObject* parent)
    : QObject(parent),
      rows_(new ValueRowsModel({QStringLiteral("identifier"), QStringLiteral("label"), QStringLiteral("blocked"),
                               QStringLiteral("ruleId"), QStringLiteral("subtitle")},
                              this)) {
    // Connected to refresh(), not just to changed(), because the rows store translated subtitles
    // that have to be built again in the new language.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &InstalledAppsTabViewModel::refresh);
}

void InstalledAppsTabViewModel::setServices(BlockingServices* services) {
    if (services_ == services) return;
    services_ = services;
    bind();
}

void InstalledAppsTabViewModel::setSubject(BlockingSubjectRef* subject) {
    if (subject_ == subject) return;
    subject_ = subject;
    bind();
}

RuleSetTarget InstalledAppsTabViewModel::target() const {
    return subject_ ? subject_->subject()->target() : RuleSetTarget::personal();
}

void InstalledAppsTabViewModel::bind() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    installed_.reset();
    query_.reset();
    summary_.reset();
    controller_.reset();
    emit bound();
    if (services_ && subject_) {
        installed_ = services_->installedApps();
        query_ = services_->appSearchQuery();
        controller_ = services_->ruleSet(target());
        summary_ = services_->blockedSummary(target());
        connections_.append(
            connect(installed_.get(), &AsyncHolderBase::changed, this, &InstalledAppsTabViewModel::refresh));
        connections_.append(
            connect(query_.get(), &AppSearchQuery::changed, this, &InstalledAppsTabViewModel::refresh));
        // The rows take their rules from the summary alone, so its signal is the one that updates
        // the switches; the controller is held only for making changes.
        connections_.append(connect(summary_.get(), &BlockedSummaryHolder::summaryChanged, this,
                                    &InstalledAppsTabViewModel::refresh));
    }
    // Runs even when services or subject are missing: it then replaces the rows with none, so the
    // former subject's apps do not stay on show.
    refresh();
}

void InstalledAppsTabViewModel::refresh() {
    std::vector<ValueRow> rows;
    if (installed_ && installed_->value() && summary_ && services_) {
        // setBlocked() derives the platform in the same way, so a rule written by a switch is
        // looked for under the same platform here.
        const RulePlatform authoring =
            effectiveAuthoringPlatform(target(), services_->currentPlatform());
        const KeyedRules blocked = blockedAppRules(summary_->summary(), authoring);
        const auto apps = filterInstalledApps(sortedInstalledApps(*installed_->value()), query());
        for (const InstalledApp& app : apps) {
            const Rule* rule = ruleFor(blocked, app.identifier);
            // Without a rule the subtitle is the identifier. A rule with a schedule shows its
            // summary, and a rule without one blocks at all times.
            QString subtitle = app.identifier;
            if (rule) {
                subtitle = rule->schedule ? presentation::scheduleSummary(texts(), rule->schedule)
                                          : texts().text("blockingAlwaysBlocked");
            }
            rows.push_back(ValueRow{app.identifier,
                                   {{QStringLiteral("identifier"), app.identifier},
                                    {QStringLiteral("label"), app.label},
                                    {QStringLiteral("blocked"), rule != nullptr},
                                    {QStringLiteral("ruleId"), rule ? rule->id : QString()},
                                    {QStringLiteral("subtitle"), subtitle}}});
        }
    }
    rows_->replace(std::move(rows));
    emit changed();
}

InstalledAppsTabViewModel::State InstalledAppsTabViewModel::state() const {
    if (!installed_) return State::Loading;
    // A list shown while the inventory is read again stays.
    if (!installed_->value()) {
        // An error counts only while there is no value: a failed new read does not replace a list
        // that is already there.
        return installed_->hasError() ? State::Failed : State::Loading;
    }
    if (rows_->count() > 0) return State::List;
    // No rows under an empty query means Empty; under any other query it means NoMatch, even if
    // the inventory itself has no apps.
    return query().isEmpty() ? State::Empty : State::NoMatch;
}

// Looks at the inventory before the search is applied, which tells a device without apps from a
// search without a match when state() says NoMatch for both.
bool InstalledAppsTabViewModel::listsNone() const {
    return installed_ && installed_->value() && installed_->value()->empty();
}

QString InstalledAppsTabViewModel::query() const { return query_ ? query_->text() : QString(); }

void InstalledAppsTabViewModel::setQuery(const QString& text) {
    // The rows are not touched here; they follow when the query object emits changed, which bind()
    // connected to refresh().
    if (query_) query_->setText(text);
}

void InstalledAppsTabViewModel::retry() {
    if (installed_) installed_->invalidate();
}

void InstalledAppsTabViewModel::setBlocked(const QString& identifier, const QString& label, bool blocked) {
    if (!controller_ || !services_) return;
    const RulePlatform authoring =
        effectiveAuthoringPlatform(target(), services_->currentPlatform());
    // The row is not switched here: it changes when the summary reports the new rules. The call is
    // detached because QML does not wait for the coroutine.
    detached(setBlockedQuietly(controller_, blocked, identifier, label, authoring),
             "Falha ao bloquear um aplicativo de outro aparelho");
}

}  // namespace murvello::guardian
