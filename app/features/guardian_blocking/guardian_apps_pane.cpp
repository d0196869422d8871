/*
 * Builds the list of a child device's apps that a guardian can block, with today's use, category
 * and limit in each row. Once the port, the services and a guardian subject are all set, bind()
 * fetches three holders: the apps of the device, the rule set controller and the blocked summary.
 * A change in one of them runs refresh(), which rebuilds the rows and counts that state() and the
 * texts read. Blocking goes out through the controller, and the rows follow from its signals.
 */
#include "features/guardian_blocking/guardian_apps_pane.h"

#include <QVariantMap>

#include "core/repositories/rule_set_controller.h"
#include "features/blocking/blocking_holders.h"
#include "features/guardian_blocking/guardian_blocking_subject.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"
#include "util/detached.h"

namespace murvello::guardian {

namespace {

// Null for a missing reference and for a subject of another kind, so the pane stays empty unless a
// guardian's subject is set.
const GuardianBlockingSubject* guardianOf(const BlockingSubjectRef* ref) {
    return ref ? dynamic_cast<const GuardianBlockingSubject*>(ref->subject().get()) : nullptr;
}

}  // namespace

QList<AppToday> guardianVisibleApps(const AppsToday& apps, const RuleSetDocument& document) {
    const QSet<QString> cited = citedAppIdentifiers(document);
    QList<AppToday> shown;
    for (const AppToday& app : apps.apps) {
        // An app is hidden only when all three hold. A system app with 0 seconds today still shows
        // if a rule cites it, so its rule stays within reach, and one with 30 seconds shows
        // without a rule.
        if (app.isSystem && app.secondsToday <= 0 && !cited.contains(app.package)) continue;
        shown.append(app);
    }
    return shown;
}

GuardianAppsPaneViewModel::GuardianAppsPaneViewModel(QObject* parent)
    : QObject(parent),
      rows_(new ValueRowsModel({QStringLiteral("identifier"), QStringLiteral("label"), QStringLiteral("blocked"),
                               QStringLiteral("details"), QStringLiteral("secondsToday"), QStringLiteral("category")},
                              this)) {
    // The details are stored in the rows as finished text, so a new language needs them built
    // again. This connection is not in connections_ and outlives each bind().
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &GuardianAppsPaneViewModel::refresh);
}

void GuardianAppsPaneViewModel::setPort(GuardianPort* port) {
    // Setting the same pointer again must not rebind, since that would drop the holders and empty
    // the list on screen.
    if (port_ == port) return;
    port_ = port;
    bind();
}

void GuardianAppsPaneViewModel::setServices(BlockingServices* services) {
    if (services_ == services) return;
    services_ = services;
    bind();
}

void GuardianAppsPaneViewModel::setSubject(BlockingSubjectRef* subject) {
    if (subject_ == subject) return;
    subject_ = subject;
    bind();
}

void GuardianAppsPaneViewModel::bind() {
    // The old holders may live on elsewhere, so they are disconnected before being let go;
    // otherwise a former child's device would still trigger refreshes here.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    apps_.reset();
    controller_.reset();
    summary_.reset();
    // Sent while no holder is set, so a listener that asks at this moment gets the loading state
    // and not the previous subject's.
    emit bound();
    const GuardianBlockingSubject* subject = guardianOf(subject_);
    // The three setters may run in any order; until the last one is in place, this is skipped and
    // refresh() below just clears the rows.
    if (port_ && services_ && subject) {
        const RuleSetTarget target = subject->target();
        controller_ = services_->ruleSet(target);
        summary_ = services_->blockedSummary(target);
        apps_ = services_->childAppsToday(subject->device().id());
        // A pane opened again reads the list anew; the one shown meanwhile stays.
        if (!apps_->firstLoad() && !apps_->loading()) apps_->reload();
        connections_.append(connect(apps_.get(), &HolderSignals::changed, this, &GuardianAppsPaneViewModel::refresh));
        connections_.append(connect(summary_.get(), &BlockedSummaryHolder::summaryChanged, this,
                                    &GuardianAppsPaneViewModel::refresh));
        connections_.append(connect(controller_.get(), &RuleSetController::stateChanged, this,
                                    &GuardianAppsPaneViewModel::refresh));
    }
    refresh();
}

QString GuardianAppsPaneViewModel::childName() const {
    const GuardianBlockingSubject* subject = guardianOf(subject_);
    return subject ? subject->device().memberName : QString();
}

bool GuardianAppsPaneViewModel::collecting() const {
    const GuardianBlockingSubject* subject = guardianOf(subject_);
    return subject && subject->collecting();
}

void GuardianAppsPaneViewModel::refresh() {
    std::vector<ValueRow> rows;
    visibleCount_ = 0;
    blockedCount_ = 0;
    // All three sources are needed for a row, so until the last has arrived the list is empty and
    // both counts are zero.
    if (apps_ && apps_->value() && controller_ && controller_->document() && summary_) {
        const RuleSetDocument& document = *controller_->document();
        const KeyedRules blocked = blockedAppRules(summary_->summary(), RulePlatform::android);
        const bool usage = collecting();
        const auto& l10n = texts();
        for (const AppToday& app : guardianVisibleApps(*apps_->value(), document)) {
            const bool isBlocked = ruleFor(blocked, app.package) != nullptr;
            QStringList details;
            if (isBlocked) details << l10n.text("guardianBlockingRowBlocked");
            if (app.appCategory) {
                if (const auto label = presentation::appCategoryLabel(l10n, *app.appCategory)) details << *label;
            }
            if (usage) {
                // Use is mentioned only while it is being collected; without that, a zero would
                // wrongly read as an app not used today.
                details << (app.secondsToday < 1
                                ? l10n.text("guardianBlockingRowUnused")
                                : l10n.format("guardianBlockingRowToday", {ui::formatScreenTime(l10n, app.secondsToday)}));
            }
            if (const auto quota = appQuotaOf(document, app.package)) {
                // The quota is in minutes and the formatter takes seconds: 45 minutes are passed
                // as 2700.
                details << l10n.format("guardianBlockingRowLimit",
                                       {ui::formatScreenTime(l10n, quota->minutesPerDay * 60)});
            }
            ++visibleCount_;
            if (isBlocked) ++blockedCount_;
            rows.push_back(ValueRow{app.package,
                                   {{QStringLiteral("identifier"), app.package},
                                    {QStringLiteral("label"), app.label},
                                    {QStringLiteral("blocked"), isBlocked},
                                    {QStringLiteral("details"), details.join(QStringLiteral(" · "))},
                                    {QStringLiteral("secondsToday"), usage ? app.secondsToday : qint64(-1)},
                                    {QStringLiteral("category"), app.appCategory.value_or(QString())}}});
        }
    }
    // The rows go in before the signal, because state() counts them when the bindings read it
    // again.
    rows_->replace(std::move(rows));
    emit changed();
}

GuardianAppsPaneViewModel::State GuardianAppsPaneViewModel::state() const {
    if (!apps_ || !controller_ || !controller_->document()) return State::Loading;
    // A list shown while it is read again stays.
    if (!apps_->value()) return apps_->error() ? State::Failed : State::Loading;
    if (apps_->value()->apps.isEmpty()) return State::NoList;
    // An empty report was already answered as NoList; no rows here means that apps were reported
    // but the filter hid them all.
    return rows_->count() == 0 ? State::Nothing : State::List;
}

ReadFailure::Kind GuardianAppsPaneViewModel::failure() const { return readFailureOf(apps_ ? apps_->error() : nullptr); }

// The pane shows a parental set's rules, so the device has one.
CollectionNoticeTexts GuardianAppsPaneViewModel::collectionNotice() const {
    const GuardianBlockingSubject* subject = guardianOf(subject_);
    if (!subject) return {};
    return collectionNoticeTexts(texts(), guardianCollectionStateOf(subject->device().device, HasParentalSet::yes),
                                 childName());
}

// Title, body and tone are each worked out anew from the subject, and are empty when there is no
// guardian subject.
QString GuardianAppsPaneViewModel::collectionTitle() const { return collectionNotice().title; }
QString GuardianAppsPaneViewModel::collectionBody() const { return collectionNotice().body; }
QString GuardianAppsPaneViewModel::collectionTone() const { return collectionNotice().tone; }

QString GuardianAppsPaneViewModel::noListBody() const {
    return texts().format("guardianBlockingNoListBody", {childName()});
}

QString GuardianAppsPaneViewModel::nothingBody() const {
    return texts().format("guardianBlockingNothingBody", {childName()});
}

QString GuardianAppsPaneViewModel::kicker() const {
    // Both counts come from the last refresh() and cover shown apps only, so the blocked count,
    // passed first, cannot exceed the visible one: 3 and 12, for example.
    return texts().format("guardianBlockingKicker", {QString::number(blockedCount_), QString::number(visibleCount_)});
}

QString GuardianAppsPaneViewModel::listNote() const {
    return texts().format("guardianBlockingListNote", {childName()});
}

void GuardianAppsPaneViewModel::retry() {
    // Reads through the same holder, whose change signal brings the result into refresh().
    if (apps_) apps_->reload();
}

void GuardianAppsPaneViewModel::setBlocked(const QString& package, const QString& label, bool blocked) {
    if (!controller_ || !subject_) return;
    // The save may outlast this call, so the lambda owns copies of the controller and the texts. A
    // switch to another subject meanwhile resets controller_, but the change still goes to the
    // rule set it was made for.
    std::shared_ptr<RuleSetController> controller = controller_;
    const QString identifier = package;
    const QString name = label;
    detached(saveForSubject(messenger_, subject_->subject(),
                            [controller, blocked, identifier, name]() {
                                return controller->setAppBlocked(blocked, identifier, name, RulePlatform::android);
                            }),
             "GuardianAppsPaneViewModel.setBlocked");
}

}  // namespace murvello::guardian
