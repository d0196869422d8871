#include "features/tasks/holder_tasks_port.h"

#include "l10n/l10n.h"

namespace murvello {

namespace {

std::optional<TaskSaveProblem> problemOf(const TaskSaveResult& result) {
    if (!result.problem) return std::nullopt;
    switch (*result.problem) {
    case TaskDraftProblem::nameEmpty: return TaskSaveProblem::nameEmpty;
    case TaskDraftProblem::nameTooLong: return TaskSaveProblem::nameTooLong;
    case TaskDraftProblem::rewardInvalid: return TaskSaveProblem::rewardInvalid;
    case TaskDraftProblem::tooManyTasks: return TaskSaveProblem::tooManyTasks;
    case TaskDraftProblem::taskMissing: return TaskSaveProblem::taskMissing;
    }
    return TaskSaveProblem::rewardInvalid;
}

}  // namespace

HolderTasksPort::HolderTasksPort(AppDatabase& database, std::shared_ptr<TaskController> controller,
                                 std::shared_ptr<FolegoBalanceHolder> balance,
                                 std::shared_ptr<FolegoLedgerModel> ledger,
                                 std::shared_ptr<FocusSessionController> focus, GamificationEnvironment environment,
                                 QObject* parent)
    : TasksPort(parent),
      database_(&database),
      controller_(std::move(controller)),
      balance_(std::move(balance)),
      ledger_(std::move(ledger)),
      focus_(std::move(focus)),
      environment_(std::move(environment)) {
    if (balance_) connect(balance_.get(), &FolegoBalanceHolder::changed, this, &TasksPort::changed);
    GamificationDao dao(*database_);
    countSubscription_ = dao.watchActiveTasks().listen(
        this,
        [this](const QList<PersonalTaskRow>& rows) {
            activeCount_ = static_cast<int>(rows.size());
            emit changed();
        },
        [](std::exception_ptr) {});
    watch();
}

void HolderTasksPort::watch() {
    today_ = std::make_unique<TasksTodayHolder>(*database_, environment_);
    connect(today_.get(), &TasksTodayHolder::changed, this, &TasksPort::changed);
}

bool HolderTasksPort::loading() const { return today_->loading(); }
bool HolderTasksPort::failed() const { return today_->failed(); }

std::vector<TaskListEntry> HolderTasksPort::today() const {
    std::vector<TaskListEntry> out;
    if (!today_->today()) return out;
    for (const auto& day : today_->today()->tasks) out.push_back({day.task, day.due, day.done, day.earnedMinutes});
    return out;
}

void HolderTasksPort::reload() {
    watch();
    emit changed();
}

QString HolderTasksPort::balanceLabel() const { return balance_ ? balance_->pillLabel() : QString(); }
QString HolderTasksPort::balanceSemantics() const { return balance_ ? balance_->accessibleLabel() : QString(); }

QCoro::Task<std::optional<TaskSaveProblem>> HolderTasksPort::create(TaskIcon icon, QString name, TaskRepeat repeat,
                                                                    std::int64_t rewardMinutes) {
    auto save = controller_->create(icon, name, repeat, rewardMinutes);
    const TaskSaveResult result = co_await std::move(save);
    co_return problemOf(result);
}

QCoro::Task<std::optional<TaskSaveProblem>> HolderTasksPort::edit(TaskIcon icon, QString taskId, QString name,
                                                                  TaskRepeat repeat, std::int64_t rewardMinutes) {
    auto save = controller_->edit(icon, taskId, name, repeat, rewardMinutes);
    const TaskSaveResult result = co_await std::move(save);
    co_return problemOf(result);
}

QCoro::Task<void> HolderTasksPort::remove(QString taskId) {
    auto removal = controller_->remove(taskId);
    co_await std::move(removal);
}

QCoro::Task<QString> HolderTasksPort::completeAndExplain(QString taskId) {
    auto complete = controller_->complete(taskId);
    const TaskOutcome outcome = co_await std::move(complete);
    const auto key = taskOutcomeMessageKey(outcome);
    co_return key ? l10n::L10n::instance()->catalogue().text(*key) : QString();
}

}  // namespace murvello
