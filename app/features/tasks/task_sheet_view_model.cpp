#include "features/tasks/task_sheet_view_model.h"

#include <algorithm>

#include "features/tasks/task_presentation.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

const l10n::AppLocalizations& texts() { return l10n::L10n::instance()->catalogue(); }

template <class Array, class Value>
int indexIn(const Array& values, const Value& value) {
    const auto found = std::find(values.begin(), values.end(), value);
    return found == values.end() ? -1 : static_cast<int>(found - values.begin());
}

QCoro::Task<void> detached(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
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

}  // namespace

TaskSheetViewModel::TaskSheetViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &TaskSheetViewModel::changed);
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
    nameError_.clear();
    sheetError_.clear();
    busy_ = false;
    emit changed();
}

bool TaskSheetViewModel::beginEdit(const QString& taskId) {
    if (!port_) return false;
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
    iconIndex_ = indexIn(kTaskIcons, task.icon);
    repeatIndex_ = indexIn(kTaskRepeats, task.repeat);
    reward_ = task.rewardMinutes;
    nameError_.clear();
    sheetError_.clear();
    busy_ = false;
    emit changed();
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
    if (index < 0 || index >= static_cast<int>(kTaskIcons.size()) || index == iconIndex_) return;
    iconIndex_ = index;
    emit changed();
}

void TaskSheetViewModel::setRepeatIndex(int index) {
    if (index < 0 || index >= static_cast<int>(kTaskRepeats.size()) || index == repeatIndex_) return;
    repeatIndex_ = index;
    emit changed();
}

void TaskSheetViewModel::setReward(int minutes) {
    if (minutes == reward_) return;
    reward_ = minutes;
    emit changed();
}

QVariantList TaskSheetViewModel::icons() const {
    QVariantList out;
    const auto& t = texts();
    for (std::size_t i = 0; i < kTaskIcons.size(); ++i) {
        out.push_back(QVariantMap{
            {QStringLiteral("glyph"), taskIconGlyph(kTaskIcons[i])},
            {QStringLiteral("semantics"), t.format("tasksSheetIconSemantics", {taskIconLabel(t, kTaskIcons[i])})},
            {QStringLiteral("selected"), static_cast<int>(i) == iconIndex_},
        });
    }
    return out;
}

QVariantList TaskSheetViewModel::repeats() const {
    QVariantList out;
    for (std::size_t i = 0; i < kTaskRepeats.size(); ++i) {
        out.push_back(QVariantMap{
            {QStringLiteral("label"), taskRepeatLabel(texts(), kTaskRepeats[i])},
            {QStringLiteral("selected"), static_cast<int>(i) == repeatIndex_},
        });
    }
    return out;
}

QVariantList TaskSheetViewModel::rewards() const {
    QVariantList out;
    for (const auto minutes : kTaskRewards) {
        out.push_back(QVariantMap{
            {QStringLiteral("minutes"), static_cast<int>(minutes)},
            {QStringLiteral("label"), texts().folegoMinutes(minutes)},
            {QStringLiteral("semantics"), texts().tasksRewardSemantics(minutes)},
            {QStringLiteral("selected"), minutes == reward_},
        });
    }
    return out;
}

QString TaskSheetViewModel::validateName(const QString& text) const {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return texts().text("tasksNameEmpty");
    // Counted in code points, as the stored name is.
    if (trimmed.toUcs4().size() > kTaskNameMaxLength) return texts().text("tasksNameTooLong");
    return {};
}

void TaskSheetViewModel::checkName() {
    const QString error = validateName(name_);
    if (error == nameError_) return;
    nameError_ = error;
    emit changed();
}

void TaskSheetViewModel::save() {
    if (!canSave()) return;
    detached(saveAsync());
}

QCoro::Task<void> TaskSheetViewModel::saveAsync() {
    const QString invalid = validateName(name_);
    if (!invalid.isEmpty()) {
        nameError_ = invalid;
        emit changed();
        co_return;
    }
    if (!port_ || busy_) co_return;
    busy_ = true;
    nameError_.clear();
    sheetError_.clear();
    emit changed();

    QPointer<TaskSheetViewModel> self(this);
    QPointer<TasksPort> port(port_);
    const TaskIcon icon = kTaskIcons.at(static_cast<std::size_t>(std::max(iconIndex_, 0)));
    const std::optional<TaskRepeat> repeat =
        repeatIndex_ >= 0 ? std::optional(kTaskRepeats.at(static_cast<std::size_t>(repeatIndex_)))
                          : (task_ ? std::optional(task_->repeat) : std::nullopt);
    std::optional<std::optional<TaskSaveProblem>> result;
    try {
        if (task_) {
            auto edit = port->edit(icon, task_->id, name_, repeat.value_or(TaskRepeat::daily), reward_);
            result = co_await std::move(edit);
        } else {
            auto create = port->create(icon, name_, repeat.value_or(TaskRepeat::daily), reward_);
            result = co_await std::move(create);
        }
    } catch (...) {
        result.reset();
    }
    if (!self) co_return;
    busy_ = false;
    if (!result) {
        sheetError_ = texts().text("tasksCouldNotSave");
    } else if (!*result) {
        emit changed();
        emit closeRequested(true);
        co_return;
    } else {
        const TaskSaveProblem problem = **result;
        if (problem == TaskSaveProblem::nameEmpty || problem == TaskSaveProblem::nameTooLong)
            nameError_ = problemText(problem);
        else
            sheetError_ = problemText(problem);
    }
    emit changed();
}

void TaskSheetViewModel::remove() {
    if (!editing() || busy_) return;
    detached(removeAsync());
}

QCoro::Task<void> TaskSheetViewModel::removeAsync() {
    if (!task_ || !port_ || busy_) co_return;
    busy_ = true;
    sheetError_.clear();
    emit changed();
    QPointer<TaskSheetViewModel> self(this);
    bool ok = true;
    try {
        auto removal = port_->remove(task_->id);
        co_await std::move(removal);
    } catch (...) {
        ok = false;
    }
    if (!self) co_return;
    busy_ = false;
    if (!ok) sheetError_ = texts().text("tasksCouldNotSave");
    emit changed();
    if (ok) emit closeRequested(true);
}

}  // namespace murvello
