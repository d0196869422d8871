/*
 * Drives the sheet that creates, edits or deletes a task. beginNew and beginEdit fill the values
 * and then call began(), which starts a new opening and marks the chosen rows; the setters change
 * one value each and announce it. Saving and deleting run as coroutines through one shared
 * operation, so a second is turned away while the first is busy. Each remembers the opening it was
 * asked in, so that a late result can be told from a current one. Success asks the sheet to close,
 * and a refusal stays on it as a message.
 */
#include "features/tasks/task_sheet_view_model.h"

#include <algorithm>

#include "util/detached.h"
#include "features/tasks/task_presentation.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

// Gives -1 for a value that is not listed, which setSelected takes as no choice: among the rewards
// 3, 5 and 10, 10 gives 2 and 7 gives -1.
template <class Array, class Value>
int indexIn(const Array& values, const Value& value) {
    const auto found = std::find(values.begin(), values.end(), value);
    return found == values.end() ? -1 : static_cast<int>(found - values.begin());
}

QString problemText(TaskSaveProblem problem) {
    switch (problem) {
    case TaskSaveProblem::nameEmpty: return texts().text("tasksNameEmpty");
    case TaskSaveProblem::nameTooLong: return texts().text("tasksNameTooLong");
    case TaskSaveProblem::rewardInvalid: return texts().text("tasksCouldNotSave");
    case TaskSaveProblem::tooManyTasks: return texts().text("tasksTooMany");
    case TaskSaveProblem::taskMissing: return texts().text("tasksMissing");
    }
    return texts().text("tasksCouldNotSave");
}

// The texts are fixed when the rows are built, so the model calls this again after a language
// change. The value of an icon or repeat row is its index.
std::vector<TaskChoicesModel::Choice> iconChoices() {
    std::vector<TaskChoicesModel::Choice> out;
    const auto& t = texts();
    for (std::size_t i = 0; i < kTaskIcons.size(); ++i) {
        out.push_back({taskIconGlyph(kTaskIcons[i]),
                       taskIconLabel(t, kTaskIcons[i]),
                       t.format("tasksSheetIconSemantics", {taskIconLabel(t, kTaskIcons[i])}),
                       static_cast<int>(i)});
    }
    return out;
}

std::vector<TaskChoicesModel::Choice> repeatChoices() {
    std::vector<TaskChoicesModel::Choice> out;
    for (std::size_t i = 0; i < kTaskRepeats.size(); ++i)
        out.push_back({QString(), taskRepeatLabel(texts(), kTaskRepeats[i]), QString(), static_cast<int>(i)});
    return out;
}

// Unlike the other two lists, the value here is the number of minutes, which is what setReward
// expects, and not the row.
std::vector<TaskChoicesModel::Choice> rewardChoices() {
    std::vector<TaskChoicesModel::Choice> out;
    for (const auto minutes : kTaskRewards) {
        out.push_back({QString(), texts().folegoMinutes(minutes), texts().tasksRewardSemantics(minutes),
                       static_cast<int>(minutes)});
    }
    return out;
}

}  // namespace

// --- choices ------------------------------------------------------------------

TaskChoicesModel::TaskChoicesModel(std::function<std::vector<Choice>()> choices, QObject* parent)
    : QAbstractListModel(parent), choicesOf_(std::move(choices)), choices_(choicesOf_()) {
    // Announcing changed data is enough only because the rebuilt list has as many rows as before;
    // a function whose row count varied would need a model reset. The selection is a row number
    // and so stays valid. The constructor fills choices_ by calling choicesOf_, which must
    // therefore stay declared before it.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, [this] {
        choices_ = choicesOf_();
        if (!choices_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
    });
}

int TaskChoicesModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so any valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(choices_.size());
}

QVariant TaskChoicesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Choice& choice = choices_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case GlyphRole: return choice.glyph;
    case LabelRole: return choice.label;
    case SemanticsRole: return choice.semantics;
    case ValueRole: return choice.value;
    case SelectedRole: return index.row() == selected_;
    default: return {};
    }
}

QHash<int, QByteArray> TaskChoicesModel::roleNames() const {
    return {{GlyphRole, "glyph"}, {LabelRole, "label"}, {SemanticsRole, "semantics"}, {ValueRole, "value"},
            {SelectedRole, "selected"}};
}

void TaskChoicesModel::setSelected(int row) {
    if (row < 0 || row >= rowCount()) row = -1;
    if (row == selected_) return;
    const int before = selected_;
    // Set before the signals go out, since views call data() in response and must see the new row.
    // Going from row 1 to row 2 refreshes just those two, and a -1 on either side is skipped.
    selected_ = row;
    for (const int changed : {before, row}) {
        if (changed >= 0) emit dataChanged(index(changed), index(changed), {SelectedRole});
    }
}

// --- sheet --------------------------------------------------------------------

TaskSheetViewModel::TaskSheetViewModel(QObject* parent)
    : ui::SheetViewModel(parent),
      icons_(new TaskChoicesModel(iconChoices, this)),
      repeats_(new TaskChoicesModel(repeatChoices, this)),
      rewards_(new TaskChoicesModel(rewardChoices, this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &TaskSheetViewModel::changed);
    markChoices();
}

void TaskSheetViewModel::resetForOpening() {
    // Clears the messages and the operation but not the task or its values, which beginNew and
    // beginEdit have already filled in when they call began().
    nameError_.clear();
    operation_.reset();
}

void TaskSheetViewModel::began() {
    // Call began() only after the values are set: marking the choices reads them, and changed
    // makes the bindings do the same.
    sheetOpened();
    markChoices();
    emit changed();
}

void TaskSheetViewModel::markChoices() {
    icons_->setSelected(iconIndex_);
    repeats_->setSelected(repeatIndex_);
    // The icon and the repeat rule are stored as rows, the reward as minutes, so its row is looked
    // up: 5 marks row 1, and an amount that is not offered marks none.
    rewards_->setSelected(indexIn(kTaskRewards, reward_));
}

void TaskSheetViewModel::setPort(TasksPort* port) {
    if (port_ == port) return;
    port_ = port;
    emit changed();
}

void TaskSheetViewModel::beginNew() {
    task_.reset();
    name_.clear();
    iconIndex_ = indexIn(kTaskIcons, TaskIcon::bookOpen);
    repeatIndex_ = indexIn(kTaskRepeats, TaskRepeat::daily);
    reward_ = 5;
    began();
}

bool TaskSheetViewModel::beginEdit(const QString& taskId) {
    if (!port_) return false;
    // Searches only today's list. When the id is not in it, the sheet keeps its former values and
    // no new opening starts.
    for (const auto& entry : port_->today()) {
        if (entry.task.id != taskId) continue;
        beginEdit(entry.task);
        return true;
    }
    return false;
}

void TaskSheetViewModel::beginEdit(const PersonalTask& task) {
    task_ = task;
    name_ = task.name;
    // An icon or rule that is not among the choices gives -1 here and marks no row; saveAsync
    // deals with that case.
    iconIndex_ = indexIn(kTaskIcons, task.icon);
    repeatIndex_ = indexIn(kTaskRepeats, task.repeat);
    reward_ = task.rewardMinutes;
    began();
}

QString TaskSheetViewModel::title() const {
    return texts().text(editing() ? "tasksSheetEditTitle" : "tasksSheetNewTitle");
}

QString TaskSheetViewModel::saveLabel() const { return texts().text(editing() ? "tasksSheetSave" : "tasksCreate"); }

void TaskSheetViewModel::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    // A change clears a refusal; a validation message stays only while the
    // name is still invalid.
    if (!nameError_.isEmpty()) nameError_ = validateName(name_);
    emit changed();
}

void TaskSheetViewModel::setIconIndex(int index) {
    // Out-of-range rows are ignored, so this setter cannot bring back -1, which only the begin
    // functions can store.
    if (index < 0 || index >= static_cast<int>(kTaskIcons.size()) || index == iconIndex_) return;
    iconIndex_ = index;
    markChoices();
    emit changed();
}

void TaskSheetViewModel::setRepeatIndex(int index) {
    if (index < 0 || index >= static_cast<int>(kTaskRepeats.size()) || index == repeatIndex_) return;
    repeatIndex_ = index;
    markChoices();
    emit changed();
}

void TaskSheetViewModel::setReward(int minutes) {
    // Any amount is accepted, even one without a row; judging it is left to the port, which can
    // answer rewardInvalid.
    if (minutes == reward_) return;
    reward_ = minutes;
    markChoices();
    emit changed();
}

QString TaskSheetViewModel::validateName(const QString& text) const {
    // Outer white space does not count towards the limit. A character outside the basic plane
    // counts once although QString stores two units, so 60 such emoji pass.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return texts().text("tasksNameEmpty");
    // Counted in code points, as the stored name is.
    if (trimmed.toUcs4().size() > kTaskNameMaxLength) return texts().text("tasksNameTooLong");
    return {};
}

void TaskSheetViewModel::checkName() {
    // Also removes an old message once the name is valid, since the empty result then differs from
    // it.
    const QString error = validateName(name_);
    if (error == nameError_) return;
    nameError_ = error;
    emit changed();
}

void TaskSheetViewModel::save() {
    if (!canSave()) return;
    // Started without waiting, so the caller gets no result; the outcome shows through the
    // signals.
    detached(saveAsync(), "task sheet");
}

QCoro::Task<void> TaskSheetViewModel::saveAsync() {
    // The name is checked before the port is touched, so an invalid one is reported even without a
    // port and is never sent.
    const QString invalid = validateName(name_);
    if (!invalid.isEmpty()) {
        nameError_ = invalid;
        emit changed();
        co_return;
    }
    if (!port_ || busy()) co_return;
    nameError_.clear();
    QPointer<TasksPort> port(port_);
    // Taken before the first suspension. The sheet may be opened for another task while the save
    // runs, and isCurrent compares against this mark.
    const Opening asked = opening();
    // With no icon row chosen, -1 is raised to 0 and the first icon, the book, is saved.
    const TaskIcon icon = kTaskIcons.at(static_cast<std::size_t>(std::max(iconIndex_, 0)));
    // Without a chosen row an edited task keeps its own repeat rule, so saving a new name does not
    // change it. Only a new task without a rule falls back to daily.
    const std::optional<TaskRepeat> repeat =
        repeatIndex_ >= 0 ? std::optional(kTaskRepeats.at(static_cast<std::size_t>(repeatIndex_)))
                          : (task_ ? std::optional(task_->repeat) : std::nullopt);
    // The operation gets the work, the text for an exception, and the test whether this opening is
    // still the current one. The icon and the rule are copied in, while the task, name and reward
    // are read when the work starts.
    auto saving = operation_.run(
        [this, port, icon, repeat]() -> QCoro::Task<std::optional<TaskSaveProblem>> {
            if (task_) return port->edit(icon, task_->id, name_, repeat.value_or(TaskRepeat::daily), reward_);
            return port->create(icon, name_, repeat.value_or(TaskRepeat::daily), reward_);
        },
        [](std::exception_ptr) { return texts().text("tasksCouldNotSave"); }, [this, asked] { return isCurrent(asked); });
    const auto outcome = co_await std::move(saving);
    // Leave before the value is read, as it is needed only when the operation succeeded.
    if (!outcome.succeeded()) co_return;
    // Two layers: the operation can succeed while the port refuses. An empty inner value means the
    // task was saved; otherwise it holds the reason.
    if (!*outcome.value) {
        emit closeRequested(true);
        co_return;
    }
    const TaskSaveProblem problem = **outcome.value;
    // Name problems appear under the name field; the others, such as too many tasks, become the
    // operation's error, which sheetError() returns.
    if (problem == TaskSaveProblem::nameEmpty || problem == TaskSaveProblem::nameTooLong) nameError_ = problemText(problem);
    else operation_.setError(problemText(problem));
    emit changed();
}

void TaskSheetViewModel::remove() {
    // Does not ask for canSave(), so a task can be deleted while its name field is empty.
    if (!editing() || busy()) return;
    detached(removeAsync(), "task sheet");
}

QCoro::Task<void> TaskSheetViewModel::removeAsync() {
    // Checked again because this coroutine is public and can be started without remove().
    if (!task_ || !port_ || busy()) co_return;
    const Opening asked = opening();
    // Deleting has no refusal value as saving does, so an exception is the one failure given a
    // message here.
    auto removing = operation_.run([this] { return port_->remove(task_->id); },
                                   [](std::exception_ptr) { return texts().text("tasksCouldNotSave"); },
                                   [this, asked] { return isCurrent(asked); });
    const auto outcome = co_await std::move(removing);
    if (outcome.succeeded()) emit closeRequested(true);
}

}  // namespace murvello
