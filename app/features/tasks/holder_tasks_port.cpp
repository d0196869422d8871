/*
 * Implements the tasks port by forwarding to the shared holders and the task controller. Reads are
 * taken from the holders at each call, and the holders' change signals are merged into the port's
 * single one. Writes are awaited on the controller, and save results are translated into the
 * port's own problem type. The today, tasks and controller entries must be set, since they are
 * used without a check, while the balance may be null.
 */
#include "features/tasks/holder_tasks_port.h"

namespace murvello {

namespace {

// No value means the save was accepted; each draft problem maps to the port's problem of the same
// name.
std::optional<TaskSaveProblem> problemOf(const TaskSaveResult& result) {
    if (!result.problem) return std::nullopt;
    switch (*result.problem) {
    case TaskDraftProblem::nameEmpty: return TaskSaveProblem::nameEmpty;
    case TaskDraftProblem::nameTooLong: return TaskSaveProblem::nameTooLong;
    case TaskDraftProblem::rewardInvalid: return TaskSaveProblem::rewardInvalid;
    case TaskDraftProblem::tooManyTasks: return TaskSaveProblem::tooManyTasks;
    case TaskDraftProblem::taskMissing: return TaskSaveProblem::taskMissing;
    }
    // Reached only by a value outside the listed ones. It still reports a refusal, because
    // returning nothing would read as success.
    return TaskSaveProblem::rewardInvalid;
}

}  // namespace

HolderTasksPort::HolderTasksPort(TasksPortHolders holders, QObject* parent)
    : TasksPort(parent), holders_(std::move(holders)) {
    // Signals are chained to signals, so a listener learns that something changed but not which
    // holder it came from, and has to read again.
    connect(holders_.today.get(), &TasksTodayHolder::changed, this, &TasksPort::changed);
    connect(holders_.tasks.get(), &TasksHolder::changed, this, &TasksPort::changed);
    if (holders_.balance) connect(holders_.balance.get(), &FolegoBalanceHolder::changed, this, &TasksPort::changed);
}

bool HolderTasksPort::loading() const { return holders_.today->loading(); }
bool HolderTasksPort::failed() const { return holders_.today->failed(); }

std::vector<TaskListEntry> HolderTasksPort::today() const {
    // Before the list has loaded this gives an empty vector, the same as a day without tasks;
    // loading() and failed() tell them apart.
    const auto& today = holders_.today->today();
    return today ? today->tasks : std::vector<TaskListEntry>{};
}

std::optional<int> HolderTasksPort::activeTaskCount() const {
    // No value means the tasks are not loaded yet, which callers must not confuse with a count of
    // 0.
    if (!holders_.tasks->tasks()) return std::nullopt;
    return holders_.tasks->count();
}

void HolderTasksPort::reload() { holders_.today->reload(); }

// Without a balance holder both balance texts are empty strings.
QString HolderTasksPort::balanceLabel() const { return holders_.balance ? holders_.balance->pillLabel() : QString(); }
QString HolderTasksPort::balanceSemantics() const { return holders_.balance ? holders_.balance->accessibleLabel() : QString(); }

QCoro::Task<std::optional<TaskSaveProblem>> HolderTasksPort::create(TaskIcon icon, QString name, TaskRepeat repeat,
                                                                    std::int64_t rewardMinutes) {
    // The parameters are taken by value and so live in the coroutine's frame until it ends, even
    // while it is suspended on the controller.
    auto save = holders_.controller->create(icon, name, repeat, rewardMinutes);
    const TaskSaveResult result = co_await std::move(save);
    co_return problemOf(result);
}

QCoro::Task<std::optional<TaskSaveProblem>> HolderTasksPort::edit(TaskIcon icon, QString taskId, QString name,
                                                                  TaskRepeat repeat, std::int64_t rewardMinutes) {
    // The task id comes before the name. Both are strings, so swapping them would still compile.
    auto save = holders_.controller->edit(icon, taskId, name, repeat, rewardMinutes);
    const TaskSaveResult result = co_await std::move(save);
    co_return problemOf(result);
}

QCoro::Task<void> HolderTasksPort::remove(QString taskId) {
    auto removal = holders_.controller->remove(taskId);
    // There is no result to translate; an exception from the controller's task is rethrown here
    // and reaches whoever awaits this one.
    co_await std::move(removal);
}

QCoro::Task<QString> HolderTasksPort::completeAndExplain(QString taskId) {
    auto completing = holders_.controller->completeAndExplain(taskId);
    const QString text = co_await std::move(completing);
    co_return text;
}

}  // namespace murvello
