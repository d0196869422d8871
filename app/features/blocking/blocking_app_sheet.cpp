/*
 * Turns the state of one app in a subject's rule set into properties for a QML sheet, and turns
 * the sheet's choices into saves. A new services object or subject goes through bind(), which
 * fetches the controller and summary and listens to both; each signal from them rebuilds rules_
 * and emits changed, which in turn rebuilds the pills. Whether the app is blocked comes from the
 * summary, while the daily limit and the enabled state of the switch come from the controller's
 * document. Both edits run through record(), which sets the saved or failed flag once the save
 * ends.
 */
#include "features/blocking/blocking_app_sheet.h"

#include <QDebug>

#include "core/rule_engine/schedule_evaluation.h"
#include "core/repositories/rule_set_controller.h"
#include "util/detached.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

constexpr qint64 kLimitChoices[] = {15, 30, 45, 60, 90, 120, 180};

}  // namespace

// The position in this list is what chooseLimit() receives, so the order matters. A current limit
// of 60 gives eight entries with 60 at index 4; a current limit of 50 is not among the choices and
// becomes a ninth entry at index 8.
std::vector<std::optional<qint64>> limitOptions(std::optional<qint64> current) {
    std::vector<std::optional<qint64>> options{std::nullopt};
    // No limit counts as listed from the start, because the leading nullopt already stands for it;
    // otherwise it would be added twice.
    bool listed = !current;
    for (qint64 minutes : kLimitChoices) {
        options.emplace_back(minutes);
        if (current == minutes) listed = true;
    }
    if (!listed) options.push_back(current);
    return options;
}

AppSheetViewModel::AppSheetViewModel(QObject* parent)
    : ui::SheetViewModel(parent), limitPills_(new ValueRowsModel({QStringLiteral("label"), QStringLiteral("selected")}, this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &AppSheetViewModel::changed);
    // limitPills is a CONSTANT property, so QML does not read it again on changed; the rows inside
    // the model have to be replaced instead.
    connect(this, &AppSheetViewModel::changed, this, &AppSheetViewModel::updatePills);
    updatePills();
}

void AppSheetViewModel::setServices(BlockingServices* services) {
    if (services_ == services) return;
    services_ = services;
    bind();
}

void AppSheetViewModel::setSubject(BlockingSubjectRef* subject) {
    if (subject_ == subject) return;
    subject_ = subject;
    bind();
}

void AppSheetViewModel::setIdentifier(const QString& identifier) {
    if (identifier_ == identifier) return;
    identifier_ = identifier;
    emit bound();
    emit changed();
}

void AppSheetViewModel::setLabel(const QString& label) {
    if (label_ == label) return;
    label_ = label;
    emit bound();
    emit changed();
}

// A negative value is stored as nullopt and reads back as -1, while 0 remains a measured zero.
// Both signals are needed: secondsToday notifies through bound, the usedToday text through
// changed.
void AppSheetViewModel::setSecondsToday(qint64 seconds) {
    secondsToday_ = seconds < 0 ? std::nullopt : std::optional<qint64>(seconds);
    emit bound();
    emit changed();
}

QString AppSheetViewModel::categoryLabel() const {
    return presentation::appCategoryLabel(texts(), categoryKey_).value_or(QString());
}

void AppSheetViewModel::setCategoryKey(const QString& key) {
    categoryKey_ = key;
    emit bound();
}

RulePlatform AppSheetViewModel::platform() const {
    const RuleSetTarget target = subject_ ? subject_->subject()->target() : RuleSetTarget::personal();
    const RulePlatform current = services_ ? services_->currentPlatform() : RulePlatform::windows;
    return effectiveAuthoringPlatform(target, current);
}

// Old connections go first, so no refresh can run once summary_ has been reset. The first bound is
// emitted with the rules already empty, so its listeners do not see the previous subject's rules.
void AppSheetViewModel::bind() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    controller_.reset();
    summary_.reset();
    rules_.clear();
    emit bound();
    if (services_ && subject_) {
        const RuleSetTarget target = subject_->subject()->target();
        controller_ = services_->ruleSet(target);
        summary_ = services_->blockedSummary(target);
        const auto refresh = [this] {
            rules_ = blockedAppRules(summary_->summary(), platform());
            emit changed();
        };
        connections_.append(connect(summary_.get(), &BlockedSummaryHolder::summaryChanged, this, refresh));
        // The controller is followed too, since switchEnabled() and currentLimit() read its
        // document and not the summary.
        connections_.append(connect(controller_.get(), &RuleSetController::stateChanged, this, refresh));
        refresh();
        return;
    }
    emit changed();
}

// Points into rules_, so the result must not be kept past the next refresh or bind().
const Rule* AppSheetViewModel::rule() const { return ruleFor(rules_, identifier_); }

bool AppSheetViewModel::blocked() const { return rule() != nullptr; }

bool AppSheetViewModel::switchEnabled() const { return controller_ && controller_->hasDocument(); }

QString AppSheetViewModel::switchLabel() const { return texts().format("blockingBlockApp", {label_}); }

std::optional<qint64> AppSheetViewModel::currentLimit() const {
    if (!controller_ || !controller_->document()) return std::nullopt;
    const auto quota = appQuotaOf(*controller_->document(), identifier_);
    if (!quota) return std::nullopt;
    return quota->minutesPerDay;
}

bool AppSheetViewModel::limitsEnabled() const {
    return switchEnabled() && platform() == RulePlatform::android && !blocked();
}

// Exactly one pill is selected, because limitOptions() lists the current value once whatever it
// is. The formatter takes seconds, hence the factor: 90 minutes are passed as 5400.
void AppSheetViewModel::updatePills() {
    std::vector<ValueRow> pills;
    const auto current = currentLimit();
    for (const auto& option : limitOptions(current)) {
        pills.push_back(ValueRow{option ? QString::number(*option) : QStringLiteral("none"),
                                {{QStringLiteral("label"), option ? ui::formatScreenTime(texts(), *option * 60)
                                                                  : texts().text("blockingNoLimit")},
                                 {QStringLiteral("selected"), option == current}}});
    }
    limitPills_->replace(std::move(pills));
}

// Empty while limits can be chosen or no document is there. For a blocked app the blocked text
// wins, even when the platform would also rule limits out.
QString AppSheetViewModel::limitNote() const {
    if (limitsEnabled() || !switchEnabled()) return {};
    return texts().text(blocked() ? "blockingLimitBlocked" : "blockingLimitNotAndroid");
}

QString AppSheetViewModel::usedToday() const {
    return texts().format("blockingUsedToday", {secondsToday_ ? ui::formatScreenTime(texts(), *secondsToday_)
                                                              : texts().text("blockingNoMeasure")});
}

QString AppSheetViewModel::savedLine() const {
    if (!saved_ || !subject_) return {};
    return subject_->subject()->saveConfirmation(texts()).value_or(QString());
}

QString AppSheetViewModel::usageNote() const { return subject_ ? subject_->subject()->usageNote() : QString(); }

void AppSheetViewModel::resetForOpening() {
    saved_ = false;
    failed_ = false;
    emit changed();
}

QCoro::Task<void> AppSheetViewModel::record(EditAction action) {
    saved_ = false;
    failed_ = false;
    emit changed();
    // The sheet can be destroyed while the save is suspended, so after the await members are
    // reached through this pointer, once it has been checked.
    QPointer<AppSheetViewModel> self(this);
    const Opening asked = opening();
    bool done = false;
    try {
        // Calling the action inside the try also catches what it throws before it returns a task.
        auto running = action();
        co_await std::move(running);
        done = true;
    } catch (const std::exception& error) {
        qWarning().noquote() << "Falha ao salvar pela folha do aplicativo:" << error.what();
    } catch (...) {
        qWarning().noquote() << "Falha ao salvar pela folha do aplicativo.";
    }
    // The outcome belongs to the opening that made the change.
    if (!self || !self->isCurrent(asked)) co_return;
    self->saved_ = done;
    self->failed_ = !done;
    emit self->changed();
}

void AppSheetViewModel::setBlocked(bool value) { detached(setBlockedAsync(value), "app sheet"); }

QCoro::Task<void> AppSheetViewModel::setBlockedAsync(bool value) {
    if (!switchEnabled()) co_return;
    // The action holds copies and a weak pointer, so a pending save neither keeps the controller
    // alive nor follows a later change of identifier or label.
    std::weak_ptr<RuleSetController> weak = controller_;
    const QString identifier = identifier_;
    const QString label = label_;
    const RulePlatform on = platform();
    auto recording = record([weak, value, identifier, label, on]() -> QCoro::Task<void> {
        return onOpenRuleSet(weak, [value, identifier, label, on](RuleSetController& controller) {
            return controller.setAppBlocked(value, identifier, label, on);
        });
    });
    co_await std::move(recording);
}

void AppSheetViewModel::chooseLimit(int index) { detached(chooseLimitAsync(index), "app sheet"); }

QCoro::Task<void> AppSheetViewModel::chooseLimitAsync(int index) {
    if (!limitsEnabled()) co_return;
    // Rebuilds the list the pills were made from, so the index means the same in both: 0 passes
    // nullopt for no limit, 2 passes 30 minutes.
    const auto options = limitOptions(currentLimit());
    if (index < 0 || index >= static_cast<int>(options.size())) co_return;
    const std::optional<std::int64_t> minutes = options[static_cast<std::size_t>(index)];
    std::weak_ptr<RuleSetController> weak = controller_;
    const QString identifier = identifier_;
    const QString label = label_;
    auto recording = record([weak, identifier, label, minutes]() -> QCoro::Task<void> {
        return onOpenRuleSet(weak, [identifier, label, minutes](RuleSetController& controller) {
            return controller.setAppDailyLimit(identifier, label, minutes);
        });
    });
    co_await std::move(recording);
}

}  // namespace murvello
