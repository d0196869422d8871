/*
 * Turns a rule's stored schedule into an editable draft and back, and drives the form that edits
 * it. Setting the services, rule or set rebinds to a rule set controller; refresh() then makes the
 * draft from the rule, if there is none yet. Edits copy the draft, change the copy and pass it to
 * replace(), whose changed signal also rebuilds the day and window rows. Saving writes the draft
 * through the controller and reports back by signal, leaving the draft as it is.
 */
#include "features/blocking/blocking_schedule.h"

#include <QDebug>

#include "core/rule_engine/schedule_evaluation.h"
#include "core/state/errors.h"
#include "core/repositories/rule_set_controller.h"
#include "util/detached.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

// Monday is index 0. toggleDay() indexes this array with the row number that updateRows() produced
// from it, so both depend on the same order.
constexpr Weekday kWeek[] = {Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu,
                             Weekday::fri, Weekday::sat, Weekday::sun};

}  // namespace

// A stored schedule keeps its own time zone, even if this device is in another. Without one, the
// draft already carries the local zone, so switching the schedule on later needs no further
// lookup.
ScheduleDraft ScheduleDraft::of(const std::optional<Schedule>& schedule, const QString& localZone) {
    ScheduleDraft draft;
    draft.scheduled = schedule.has_value();
    draft.tz = schedule ? schedule->tz : localZone;
    if (schedule) {
        draft.days.insert(schedule->days.begin(), schedule->days.end());
        draft.windows = schedule->windows;
    }
    return draft;
}

// An absent argument keeps the current value, while an empty set or list replaces it. The time
// zone has no parameter and is carried over from the copied draft.
ScheduleDraft ScheduleDraft::copyWith(std::optional<bool> newScheduled, std::optional<std::set<Weekday>> newDays,
                                      std::optional<std::vector<ScheduleWindow>> newWindows) const {
    ScheduleDraft next = *this;
    if (newScheduled) next.scheduled = *newScheduled;
    if (newDays) next.days = std::move(*newDays);
    if (newWindows) next.windows = std::move(*newWindows);
    return next;
}

// A draft that is switched off gives no schedule, whatever days and windows it still holds. They
// stay in the draft until then, so switching off and on again while editing loses nothing.
std::optional<Schedule> ScheduleDraft::toSchedule() const {
    if (!scheduled) return std::nullopt;
    Schedule schedule;
    schedule.tz = tz;
    // Week order, whatever order the days were picked in.
    for (Weekday day : kWeek) {
        if (days.count(day)) schedule.days.push_back(day);
    }
    schedule.windows = windows;
    return schedule;
}

ScheduleEditorViewModel::ScheduleEditorViewModel(QObject* parent)
    : QObject(parent),
      days_(new ValueRowsModel({QStringLiteral("label"), QStringLiteral("tooltip"), QStringLiteral("selected")}, this)),
      windows_(new ValueRowsModel({QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("startSemantics"),
                                  QStringLiteral("endSemantics"), QStringLiteral("crosses"), QStringLiteral("range")},
                                 this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &ScheduleEditorViewModel::changed);
    // Connected before any outside slot can be, so the rows are already rebuilt when later
    // listeners hear changed. A language change comes through the same signal and renews the row
    // texts.
    connect(this, &ScheduleEditorViewModel::changed, this, &ScheduleEditorViewModel::updateRows);
    updateRows();
}

void ScheduleEditorViewModel::setServices(BlockingServices* services) {
    if (services_ == services) return;
    services_ = services;
    bind();
}

// The draft belongs to the previous rule and must go before bind(), because refresh() only makes a
// draft when there is none.
void ScheduleEditorViewModel::setRuleId(const QString& ruleId) {
    if (ruleId_ == ruleId) return;
    ruleId_ = ruleId;
    draft_.reset();
    bind();
}

void ScheduleEditorViewModel::setRuleSetId(const QString& id) {
    if (ruleSetId_ == id) return;
    ruleSetId_ = id;
    draft_.reset();
    bind();
}

// The set id and the platform arrive one at a time, and target() means the personal set until both
// are there. Dropping the draft here discards one that may have been made from the personal set in
// between.
void ScheduleEditorViewModel::setDevicePlatform(const QString& platform) {
    if (devicePlatform_ == platform) return;
    devicePlatform_ = platform;
    draft_.reset();
    bind();
}

RuleSetTarget ScheduleEditorViewModel::target() const {
    if (ruleSetId_.isEmpty() || devicePlatform_.isEmpty()) return RuleSetTarget::personal();
    try {
        return RuleSetTarget::authored(ruleSetId_, parseRulePlatform(devicePlatform_));
    } catch (const std::exception&) {
        // Still the named set: only its authoring platform is unknown.
        return RuleSetTarget::authored(ruleSetId_, RulePlatform::windows);
    }
}

void ScheduleEditorViewModel::bind() {
    // The old controller may live on with other holders, so letting go of the pointer is not
    // enough: its stateChanged would still call refresh().
    disconnect(connection_);
    controller_.reset();
    // Sent while no controller is held, so found() is false for a slot that reads it here. The
    // refresh() below sends changed once the new controller is in place.
    emit bound();
    if (services_) {
        controller_ = services_->ruleSet(target());
        connection_ =
            connect(controller_.get(), &RuleSetController::stateChanged, this, &ScheduleEditorViewModel::refresh);
    }
    refresh();
}

// Looks the rule up anew on each call and gives nothing while the document is not loaded or has no
// rule with this id.
std::optional<Rule> ScheduleEditorViewModel::currentRule() const {
    if (!controller_ || !controller_->document()) return std::nullopt;
    return controller_->document()->ruleById(ruleId_);
}

void ScheduleEditorViewModel::refresh() {
    // Made once: later changes of the stored rule do not reset what is being edited.
    if (!draft_ && services_) {
        if (const auto rule = currentRule()) {
            draft_ = ScheduleDraft::of(rule->schedule, services_->localTimezone());
        }
    }
    emit changed();
}

// Both parts are needed: a rule removed from the document during editing leaves the draft behind,
// yet no longer counts as found.
bool ScheduleEditorViewModel::found() const { return draft_.has_value() && currentRule().has_value(); }

QString ScheduleEditorViewModel::ruleHeader() const {
    const auto rule = currentRule();
    if (!rule) return {};
    return texts().format("blockingRuleHeader", {presentation::targetLabel(texts(), rule->target).value_or(QString())});
}

// Also 0 when there is no rule, so the value only means something while found() is true.
int ScheduleEditorViewModel::targetKind() const {
    const auto rule = currentRule();
    return rule ? static_cast<int>(rule->target.index()) : 0;
}

void ScheduleEditorViewModel::updateRows() {
    std::vector<ValueRow> days;
    // The seven day rows exist even without a draft, then with none selected; window rows need a
    // draft.
    for (Weekday day : kWeek) {
        days.push_back(ValueRow{toName(day),
                               {{QStringLiteral("label"), presentation::weekdayShort(texts(), day)},
                                {QStringLiteral("tooltip"), presentation::weekdayLong(texts(), day)},
                                {QStringLiteral("selected"), draft_ && draft_->days.count(day) > 0}}});
    }
    days_->replace(std::move(days));
    std::vector<ValueRow> windows;
    if (draft_) {
        for (const ScheduleWindow& window : draft_->windows) {
            const QString start = ui::formatClock(texts(), window.start);
            const QString end = ui::formatClock(texts(), window.end);
            // An end equal to the start counts as the next day too. 22:00 to 06:00 is 1320 >= 360,
            // so it crosses; 09:00 to 17:00 is 540 >= 1020, so it does not.
            const bool crosses = window.start >= window.end;
            // Windows have no identity of their own: a row is its place in the list.
            windows.push_back(ValueRow{
                QString::number(windows.size()),
                {{QStringLiteral("start"), start},
                 {QStringLiteral("end"), end},
                 {QStringLiteral("startSemantics"),
                  texts().format("blockingTimeSemantics", {texts().text("blockingStart"), start})},
                 {QStringLiteral("endSemantics"), texts().format("blockingTimeSemantics", {texts().text("blockingEnd"), end})},
                 {QStringLiteral("crosses"), crosses},
                 {QStringLiteral("range"), texts().format(crosses ? "blockingRangeNextDay" : "blockingRange", {start, end})}}});
        }
    }
    windows_->replace(std::move(windows));
}

QString ScheduleEditorViewModel::timeZoneText() const {
    return draft_ ? texts().format("blockingTimeZone", {draft_->tz}) : QString();
}

void ScheduleEditorViewModel::replace(ScheduleDraft draft) {
    draft_ = std::move(draft);
    emit changed();
}

void ScheduleEditorViewModel::setScheduled(bool value) {
    if (draft_) replace(draft_->copyWith(value));
}

void ScheduleEditorViewModel::toggleDay(int index) {
    if (!draft_ || index < 0 || index >= 7) return;
    std::set<Weekday> days = draft_->days;
    const Weekday day = kWeek[index];
    // erase() returns how many days it removed: 0 means the day was not selected, so it is added.
    // Clearing the last day is allowed here; isValid() stops it at saving.
    if (!days.erase(day)) days.insert(day);
    replace(draft_->copyWith(std::nullopt, days));
}

void ScheduleEditorViewModel::addWindow() {
    if (!draft_) return;
    auto windows = draft_->windows;
    // Minutes since midnight: 1320 to 360, a window from 22:00 to 06:00 the next day.
    windows.push_back(ScheduleWindow{22 * 60, 6 * 60});
    replace(draft_->copyWith(std::nullopt, std::nullopt, windows));
}

// Later windows move up one place, and their row keys with them, so an index read before the
// removal may now name another window.
void ScheduleEditorViewModel::removeWindow(int index) {
    if (!draft_ || index < 0 || index >= static_cast<int>(draft_->windows.size())) return;
    auto windows = draft_->windows;
    windows.erase(windows.begin() + index);
    replace(draft_->copyWith(std::nullopt, std::nullopt, windows));
}

// The 0 for a missing window is also the value of midnight.
int ScheduleEditorViewModel::windowMinute(int index, bool start) const {
    if (!draft_ || index < 0 || index >= static_cast<int>(draft_->windows.size())) return 0;
    const ScheduleWindow& window = draft_->windows[static_cast<std::size_t>(index)];
    return start ? window.start : window.end;
}

void ScheduleEditorViewModel::setWindowTime(int index, bool start, int hour, int minute) {
    if (!draft_ || index < 0 || index >= static_cast<int>(draft_->windows.size())) return;
    // Keeps the stored minute within 0 to 1439, so 24:00 cannot be entered. Start and end are not
    // compared, since an end before the start is an overnight window.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return;
    auto windows = draft_->windows;
    ScheduleWindow& window = windows[static_cast<std::size_t>(index)];
    (start ? window.start : window.end) = hour * 60 + minute;
    replace(draft_->copyWith(std::nullopt, std::nullopt, windows));
}

void ScheduleEditorViewModel::save() { detached(saveAsync(), "rule schedule"); }

QCoro::Task<void> ScheduleEditorViewModel::saveAsync() {
    if (saving() || !draft_) co_return;
    // Set before the validity check, so that an incomplete draft shows its messages instead of the
    // save just doing nothing.
    showErrors_ = true;
    emit changed();
    if (!draft_->isValid()) co_return;
    // All that the save needs is copied before the wait, and the lambda does not capture this
    // object. The rule, draft or language can change meanwhile without altering what is written or
    // which message is reported.
    std::weak_ptr<RuleSetController> weak = controller_;
    const QString ruleId = ruleId_;
    const std::optional<Schedule> schedule = draft_->toSchedule();
    const QString done = texts().text("blockingScheduleSaved");
    const QString failure = texts().text("blockingSaveFailed");
    auto running = saving_.run([weak, ruleId, schedule] {
        return onOpenRuleSet(
            weak, [ruleId, schedule](RuleSetController& controller) { return controller.setSchedule(ruleId, schedule); });
    });
    const auto outcome = co_await std::move(running);
    // Started from QML: a failure passed on would end the app.
    if (outcome.failure) qWarning().noquote() << "Falha ao salvar a agenda da regra:" << describeError(outcome.failure);
    // Up to this check nothing after the wait touches a member, and the failure above is logged
    // even if it is not shown.
    if (!outcome.shown) co_return;
    if (outcome.failure) emit failed(failure);
    else emit saved(done);
}

}  // namespace murvello
