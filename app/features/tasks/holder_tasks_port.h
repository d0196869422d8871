#pragma once

// The tasks port of the composed app: today's list and the active tasks from
// the app-wide holders, the operations through the task controller, the
// balance, the ledger and the focus session from their holders.

#include <memory>
#include <optional>

#include "features/gamification/gamification_holders.h"
#include "features/tasks/tasks_port.h"

namespace murvello {

struct TasksPortHolders {
    std::shared_ptr<TasksTodayHolder> today;
    std::shared_ptr<TasksHolder> tasks;
    std::shared_ptr<TaskController> controller;
    std::shared_ptr<FolegoBalanceHolder> balance;    // optional
    std::shared_ptr<FolegoLedgerModel> ledger;       // optional
    std::shared_ptr<FocusSessionController> focus;   // optional
};

class HolderTasksPort : public TasksPort {
    Q_OBJECT

public:
    explicit HolderTasksPort(TasksPortHolders holders, QObject* parent = nullptr);

    bool loading() const override;
    bool failed() const override;
    std::vector<TaskListEntry> today() const override;
    std::optional<int> activeTaskCount() const override;
    void reload() override;
    QString balanceLabel() const override;
    QString balanceSemantics() const override;
    QAbstractItemModel* ledger() const override { return holders_.ledger.get(); }
    QObject* focusSession() const override { return holders_.focus.get(); }

    QCoro::Task<std::optional<TaskSaveProblem>> create(TaskIcon icon, QString name, TaskRepeat repeat,
                                                       std::int64_t rewardMinutes) override;
    QCoro::Task<std::optional<TaskSaveProblem>> edit(TaskIcon icon, QString taskId, QString name,
                                                     TaskRepeat repeat, std::int64_t rewardMinutes) override;
    QCoro::Task<void> remove(QString taskId) override;
    QCoro::Task<QString> completeAndExplain(QString taskId) override;

private:
    TasksPortHolders holders_;
};

}  // namespace murvello
