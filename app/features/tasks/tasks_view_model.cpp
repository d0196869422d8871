/*
 * Turns the port's task data into rows, texts and numbers for the screen, and turns taps into port
 * calls. The port's changed signal and a language change both lead to refresh(), which takes over
 * today's list when it is readable and then emits changed. Counts, progress and card texts are
 * computed from the rows on each read, so there is no second copy to keep in step. Completing and
 * creating run as coroutines that send back at most a message; the rows themselves change only
 * through refresh().
 */
#include "features/tasks/tasks_view_model.h"

#include <QCoro/QCoroTask>

#include <algorithm>

#include "util/detached.h"
#include "features/tasks/task_presentation.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

// A value that does not convert becomes an invalid QColor but keeps its slot, so the colours after
// it stay at their positions.
QList<QColor> colorsOf(const QVariantList& list) {
    QList<QColor> out;
    for (const auto& value : list) out.push_back(value.value<QColor>());
    return out;
}

}  // namespace

// --- rows ---------------------------------------------------------------------

QVariant TaskRowsModel::data(const QModelIndex& index, int role) const {
    const TaskListEntry* found = entryAt(index);
    if (!found) return {};
    const TaskListEntry& entry = *found;
    const QString detail = taskDetailLine(texts(), entry.task.repeat, entry.task.rewardMinutes);
    switch (role) {
    case IdRole: return entry.task.id;
    case NameRole: return entry.task.name;
    case GlyphRole: return taskIconGlyph(entry.task.icon);
    case DetailRole: return detail;
    case DueRole: return entry.due;
    case DoneRole: return entry.done;
    case SemanticsRole: return entry.task.name + QStringLiteral(" · ") + detail;
    // Depends on where the row stands, not on its entry, which is why positionRoles() names it
    // separately.
    case PositionRole: return index.row();
    default: return {};
    }
}

QHash<int, QByteArray> TaskRowsModel::roleNames() const {
    return {{IdRole, "taskId"},   {NameRole, "name"}, {GlyphRole, "glyph"},         {DetailRole, "detail"},
            {DueRole, "due"},     {DoneRole, "done"}, {SemanticsRole, "semantics"}, {PositionRole, "position"}};
}

// --- suggestions ----------------------------------------------------------------

TaskSuggestionsModel::TaskSuggestionsModel(QObject* parent) : QAbstractListModel(parent) {
    // The suggestion texts are looked up in data() on each call, so a language change only has to
    // announce all rows as changed; no roles are named, which means every role.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this,
            [this] { emit dataChanged(index(0), index(rowCount() - 1)); });
}

int TaskSuggestionsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: an item has no children, so a valid parent yields 0.
    return parent.isValid() ? 0 : static_cast<int>(kTaskSuggestions.size());
}

QVariant TaskSuggestionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& suggestion = kTaskSuggestions.at(static_cast<std::size_t>(index.row()));
    const auto& t = texts();
    const QString name = t.text(suggestion.nameKey);
    switch (role) {
    case NameRole: return name;
    case GlyphRole: return taskIconGlyph(suggestion.icon);
    case DetailRole: return taskDetailLine(t, TaskRepeat::daily, kSuggestionReward);
    case SemanticsRole: return t.format("tasksSuggestionSemantics", {name});
    default: return {};
    }
}

QHash<int, QByteArray> TaskSuggestionsModel::roleNames() const {
    return {{NameRole, "name"}, {GlyphRole, "glyph"}, {DetailRole, "detail"}, {SemanticsRole, "semantics"}};
}

// --- screen -----------------------------------------------------------------

TasksViewModel::TasksViewModel(QObject* parent)
    : QObject(parent), rows_(new TaskRowsModel(this)), suggestions_(new TaskSuggestionsModel(this)) {
    // The rows' detail texts and this object's own texts both depend on the language:
    // retranslate() covers the former, the changed signal from refresh() the latter.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, [this] {
        rows_->retranslate();
        refresh();
    });
}

void TasksViewModel::setPort(TasksPort* port) {
    if (port_ == port) return;
    // Without this the previous port would go on triggering refresh() after it was replaced.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &TasksPort::changed, this, &TasksViewModel::refresh);
    // A new port need not emit anything by itself, so its current state is read at once.
    refresh();
}

void TasksViewModel::refresh() {
    // While a reload runs with a list already shown, the old list stays.
    if (port_ && !port_->loading() && !port_->failed()) rows_->replace(port_->today());
    // Emitted even when the rows were left alone, because loading, failed and the balance texts
    // are read straight from the port and share this signal.
    emit changed();
}

// No port counts as loading. A failure outranks loading, so loading() and failed() are never true
// together.
bool TasksViewModel::loading() const { return !port_ || (port_->loading() && !port_->failed()); }
bool TasksViewModel::failed() const { return port_ && port_->failed(); }
QString TasksViewModel::balanceLabel() const { return port_ ? port_->balanceLabel() : QString(); }
QString TasksViewModel::balanceSemantics() const { return port_ ? port_->balanceSemantics() : QString(); }

int TasksViewModel::dueCount() const {
    const auto& entries = rows_->entries();
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.due; }));
}

// A task that is done but not due is left out, which keeps this at or below dueCount() and
// progress() within 0 to 1.
int TasksViewModel::doneCount() const {
    const auto& entries = rows_->entries();
    return static_cast<int>(
        std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.due && e.done; }));
}

QString TasksViewModel::doneOfDue() const {
    return texts().format("tasksDoneOfDue", {QString::number(doneCount()), QString::number(dueCount())});
}

double TasksViewModel::progress() const {
    const int due = dueCount();
    // A day with tasks but none due has a due count of 0, so the division is skipped. With 4 due
    // and 3 done the result is 0.75.
    return due == 0 ? 0.0 : static_cast<double>(doneCount()) / due;
}

QString TasksViewModel::todayLine() const {
    const int done = doneCount();
    if (done < 1) return texts().text("tasksNoneDoneYet");
    std::int64_t earned = 0;
    // Sums over every row, including tasks that are not due, unlike the two counts.
    for (const auto& entry : rows_->entries()) earned += entry.earnedMinutes;
    // plural() picks its form by the tasks still open and fills %1 with that number; %2 is left
    // for the minutes earned. With 4 due, 3 done and 30 minutes earned, %1 becomes 1 and %2
    // becomes 30.
    return texts().plural("tasksTodayLine", dueCount() - done).replace(QStringLiteral("%2"), QString::number(earned));
}

QString TasksViewModel::totalText() const {
    // Counts all rows of today's list, due or not.
    return texts().format("tasksInTotal", {QString::number(rows_->rowCount())});
}

int TasksViewModel::activeTaskCount() const {
    if (!port_) return 0;
    // An unknown count reads as 0, so createEnabled() holds until the port knows the number.
    return port_->activeTaskCount().value_or(0);
}

QColor TasksViewModel::hueColor(const QVariantList& taskHues, int position) const {
    return taskHueAt(colorsOf(taskHues), position).color;
}

QColor TasksViewModel::hueSoft(const QVariantList& taskHues, int position) const {
    return taskHueAt(colorsOf(taskHues), position).soft;
}

void TasksViewModel::tapRow(int index) { detached(tapRowAsync(index), "tasks"); }

QCoro::Task<void> TasksViewModel::tapRowAsync(int index) {
    const auto& entries = rows_->entries();
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size() || !port_) co_return;
    // A copy, because entries refers to the row model's own list, which a refresh may replace
    // while this coroutine is still running.
    const TaskListEntry entry = entries.at(static_cast<std::size_t>(index));
    // Checked before due, so a task already done today reports what it earned even if it is not
    // due.
    if (entry.done) {
        emit message(texts().format("tasksDoneTodayEarned", {QString::number(entry.earnedMinutes)}));
        co_return;
    }
    if (!entry.due) {
        emit message(texts().text("tasksOnlyWeekdays"));
        co_return;
    }
    // The view model may be destroyed while the port works. After the co_await, members may be
    // touched only once this pointer has been found non-null.
    QPointer<TasksViewModel> self(this);
    auto complete = port_->completeAndExplain(entry.task.id);
    const QString text = co_await std::move(complete);
    if (self && !text.isEmpty()) emit self->message(text);
}

void TasksViewModel::editRow(int index) {
    const auto& entries = rows_->entries();
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return;
    // Takes any row, done or not due as well, since editing does not depend on today's state.
    emit openSheet(entries.at(static_cast<std::size_t>(index)).task.id);
}

void TasksViewModel::createSuggestion(int index) { detached(createSuggestionAsync(index), "tasks"); }

QCoro::Task<void> TasksViewModel::createSuggestionAsync(int index) {
    if (index < 0 || index >= static_cast<int>(kTaskSuggestions.size()) || !port_) co_return;
    const auto& suggestion = kTaskSuggestions.at(static_cast<std::size_t>(index));
    QPointer<TasksViewModel> self(this);
    // Collects both ways a save can fail, a returned TaskSaveProblem and an exception, so that
    // they end in the same message whatever the reason.
    bool refused = false;
    try {
        auto create = port_->create(suggestion.icon, texts().text(suggestion.nameKey), TaskRepeat::daily,
                                    kSuggestionReward);
        refused = (co_await std::move(create)).has_value();
    } catch (...) {
        refused = true;
    }
    // A saved task reaches the list through the port.
    if (self && refused) emit self->message(texts().text("tasksCouldNotSave"));
}

void TasksViewModel::openCreate() {
    // Tests the limit again at the moment of the call, whatever state the tile was drawn in. The
    // empty id stands for a new task.
    if (createEnabled()) emit openSheet(QString());
}

void TasksViewModel::retry() {
    if (port_) port_->reload();
}

}  // namespace murvello
