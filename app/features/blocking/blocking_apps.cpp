/*
 * Feeds an editor of app block rules with two row models, one for the platform the set is written
 * for and one for the others, and carries out its adds and removals. bind() takes the controller
 * and summary for the subject's target, and refresh() rebuilds both models from the summary. Edits
 * do not touch the rows: they go to the controller through run(), and the rows follow when the
 * summary reports a change. run() turns the outcome into a bool, which addAsync() uses to decide
 * whether the typed text goes back to its field.
 */
#include "features/blocking/blocking_apps.h"

#include <QDebug>

#include <algorithm>

#include "core/rule_engine/schedule_evaluation.h"
#include "core/repositories/rule_set_controller.h"
#include "util/detached.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

// The rule must target an app, as std::get throws for other target kinds. Without a label the
// identifier serves as title, so title and subtitle are then the same. The spend data is filled in
// for each rule here; refresh() clears it where it does not apply.
AppRuleEntry entryOf(const Rule& rule) {
    const auto& app = std::get<AppTarget>(rule.target);
    AppRuleEntry entry;
    entry.ruleId = rule.id;
    entry.identifier = app.identifier;
    entry.title = app.label.value_or(app.identifier);
    entry.platform = toName(app.platform);
    entry.platformLabel = presentation::platformLabel(texts(), app.platform);
    entry.subtitle = app.identifier;
    entry.spendRule = ruleVariant(rule);
    return entry;
}

}  // namespace

AppRuleRowsModel::AppRuleRowsModel(QObject* parent) : KeyedRows(parent) {
    connect(this, &QAbstractItemModel::rowsInserted, this, &AppRuleRowsModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &AppRuleRowsModel::countChanged);
}

QVariant AppRuleRowsModel::data(const QModelIndex& index, int role) const {
    const AppRuleEntry* entry = entryAt(index);
    if (!entry) return {};
    switch (role) {
        case RuleIdRole: return entry->ruleId;
        case IdentifierRole: return entry->identifier;
        case TitleRole: return entry->title;
        case PlatformRole: return entry->platform;
        case PlatformLabelRole: return entry->platformLabel;
        case SubtitleRole: return entry->subtitle;
        case SpendRuleRole: return entry->spendRule;
        // The target part of the rule's JSON form; an empty map on rows whose spendRule was
        // cleared.
        case CreditTargetRole: return entry->spendRule.value(QStringLiteral("target")).toMap();
        default: return {};
    }
}

QHash<int, QByteArray> AppRuleRowsModel::roleNames() const {
    return {{RuleIdRole, "ruleId"},     {IdentifierRole, "identifier"},       {TitleRole, "title"},
            {PlatformRole, "platform"}, {PlatformLabelRole, "platformLabel"}, {SubtitleRole, "subtitle"},
            {SpendRuleRole, "spendRule"}, {CreditTargetRole, "creditTarget"}};
}

std::vector<AppRuleEntry> ownPlatformRows(const KeyedRules& rules) {
    std::vector<AppRuleEntry> rows;
    for (const auto& entry : rules) rows.push_back(entryOf(entry.second));
    // Sorting ignores case, and the stable sort leaves equal titles in the order of the rules:
    // beta, Alpha, alpha becomes Alpha, alpha, beta.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AppRuleEntry& a, const AppRuleEntry& b) { return a.title.toLower() < b.title.toLower(); });
    return rows;
}

AppsEditorViewModel::AppsEditorViewModel(QObject* parent)
    : BlockingEditorBase(parent), rules_(new AppRuleRowsModel(this)), foreign_(new AppRuleRowsModel(this)) {
    // The rows hold platform labels already translated, so a new language needs them rebuilt, not
    // just a changed signal.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &AppsEditorViewModel::refresh);
}

// Without a subject the editor works on the personal set.
RuleSetTarget AppsEditorViewModel::target() const {
    return subject_ ? subject_->subject()->target() : RuleSetTarget::personal();
}

RulePlatform AppsEditorViewModel::authoring() const {
    const RulePlatform current = services_ ? services_->currentPlatform() : RulePlatform::windows;
    return effectiveAuthoringPlatform(target(), current);
}

void AppsEditorViewModel::bind() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    controller_.reset();
    summary_.reset();
    capabilities_.reset();
    emit bound();
    // With summary_ reset, refresh() empties both models, so no rows of the earlier binding
    // remain.
    if (!services_) return refresh();
    controller_ = services_->ruleSet(target());
    summary_ = services_->blockedSummary(target());
    connections_.append(
        connect(summary_.get(), &BlockedSummaryHolder::summaryChanged, this, &AppsEditorViewModel::refresh));
    // For other sets capabilities_ stays null, which keeps showAppsOffNote() false. Its signal
    // leads straight to changed, as the rows do not depend on capabilities.
    if (target().isPersonal()) {
        capabilities_ = services_->capabilities();
        connections_.append(
            connect(capabilities_.get(), &AsyncHolderBase::changed, this, &AppsEditorViewModel::changed));
    }
    refresh();
}

// Stays false until the capabilities have been read, so the note does not appear while the answer
// is still unknown.
bool AppsEditorViewModel::showAppsOffNote() const {
    return capabilities_ && capabilities_->value() && !capabilities_->value()->canBlockApps;
}

QString AppsEditorViewModel::note() const {
    // Another device's set has no note of its own: the default one says whose platform applies.
    if (subject_ && subject_->subject()->kind() != BlockingSubject::Kind::otherDevice)
        return subject_->subject()->typedAppsNote(texts());
    return texts().format("blockingOtherPlatformNote", {presentation::platformLabel(texts(), authoring())});
}

QString AppsEditorViewModel::hint() const {
    if (subject_ && subject_->isPersonal()) return texts().text("blockingExecutableHint");
    return texts().text("blockingIdentifierHint");
}

void AppsEditorViewModel::refresh() {
    std::vector<AppRuleEntry> own;
    std::vector<AppRuleEntry> others;
    if (summary_) {
        const RulePlatform platform = authoring();
        own = ownPlatformRows(blockedAppRules(summary_->summary(), platform));
        for (const Rule& rule : foreignAppRules(summary_->summary(), platform)) others.push_back(entryOf(rule));
        // ownSet() also needs a subject, so an editor without one shows no spend data even though
        // its target is the personal set.
        if (!ownSet()) {
            for (AppRuleEntry& row : own) row.spendRule.clear();
            for (AppRuleEntry& row : others) row.spendRule.clear();
        }
    }
    rules_->replace(std::move(own));
    foreign_->replace(std::move(others));
    emit changed();
}

// Gives true when the edit went through. Members are read before the first suspension and only
// locals after it, so the editor may be destroyed while the save runs.
QCoro::Task<bool> AppsEditorViewModel::run(EditAction action) {
    if (subject_) {
        auto saving = saveForSubject(messenger_, subject_->subject(), std::move(action));
        const bool done = co_await std::move(saving);
        co_return done;
    }
    // No feedback wanted; still, a failure out of a task started from QML
    // must not reach the event loop.
    try {
        auto running = action();
        co_await std::move(running);
        co_return true;
    } catch (const std::exception& error) {
        qWarning().noquote() << "Falha ao salvar uma regra de aplicativo:" << error.what();
    } catch (...) {
        qWarning().noquote() << "Falha ao salvar uma regra de aplicativo.";
    }
    co_return false;
}

void AppsEditorViewModel::add(const QString& text) { detached(addAsync(text), "blocked apps"); }

// Takes the text by value, because the coroutine outlives the call from QML that supplied it.
// Surrounding spaces are dropped for the rule, and a blank entry does nothing.
QCoro::Task<void> AppsEditorViewModel::addAsync(QString text) {
    const QString identifier = text.trimmed();
    if (identifier.isEmpty() || !controller_) co_return;
    const RulePlatform platform = authoring();
    std::weak_ptr<RuleSetController> controller = controller_;
    QPointer<AppsEditorViewModel> self(this);
    // A counter rather than a flag, since adds can overlap: with two saves running it goes from 2
    // to 1 to 0, and busy() turns false at the last one.
    ++busy_;
    // The text leaves the field as it is sent: what is typed while the save
    // runs is the next name, never a tail of this one.
    emit fieldCleared();
    emit changed();
    auto saving = run([controller, identifier, platform] {
        return onOpenRuleSet(controller, [identifier, platform](RuleSetController& c) {
            // The identifier doubles as label, as the user typed nothing else.
            return c.setAppBlocked(true, identifier, identifier, platform);
        });
    });
    const bool done = co_await std::move(saving);
    // The editor may be gone after the wait, and its counter with it, so this check has to come
    // before the decrement.
    if (!self) co_return;
    --self->busy_;
    // Hands back the text as typed, not the trimmed identifier.
    if (!done) emit self->fieldRestored(text);
    emit self->changed();
}

void AppsEditorViewModel::removeApp(const QString& identifier, const QString& platform) {
    detached(removeAppAsync(identifier, platform), "blocked apps");
}

// The platform arrives as the name entryOf() put into the row and is parsed back here. Unlike
// removeRule(), this goes by app and platform and not by rule id.
QCoro::Task<bool> AppsEditorViewModel::removeAppAsync(QString identifier, QString platform) {
    if (!controller_) co_return false;
    const RulePlatform parsed = parseRulePlatform(platform);
    std::weak_ptr<RuleSetController> controller = controller_;
    auto removing = run([controller, identifier, parsed] {
        return onOpenRuleSet(controller, [identifier, parsed](RuleSetController& c) {
            return c.setAppBlocked(false, identifier, std::nullopt, parsed);
        });
    });
    const bool done = co_await std::move(removing);
    co_return done;
}

void AppsEditorViewModel::removeRule(const QString& ruleId) {
    if (!controller_) return;
    std::weak_ptr<RuleSetController> controller = controller_;
    // The bool from run() is not used: with a subject saveForSubject() reports the outcome,
    // without one a failure is logged.
    detached(run([controller, ruleId] {
                 return onOpenRuleSet(controller, [ruleId](RuleSetController& c) { return c.removeRule(ruleId); });
             }),
             "AppsEditorViewModel.removeRule");
}

}  // namespace murvello
