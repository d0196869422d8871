#pragma once

// The tasks port of the composed app: today's list and the task count from
// the economy's database, the operations through the task controller, the
// balance, the ledger and the focus session from their holders.

#include <memory>
#include <optional>

#include "core/gamification/gamification_service.h"
#include "core/state/stream.h"
#include "features/gamification/gamification_holders.h"
#include "features/tasks/tasks_port.h"

namespace murvello {

class HolderTasksPort : public TasksPort {
    Q_OBJECT

public:
    // The database must outlive the port.
    HolderTasksPort(AppDatabase& database, std::shared_ptr<TaskController> controller,
                    std::shared_ptr<FolegoBalanceHolder> balance, std::shared_ptr<FolegoLedgerModel> ledger,
                    std::shared_ptr<FocusSessionController> focus, GamificationEnvironment environment = {},
                    QObject* parent = nullptr);

    bool loading() const override;
    bool failed() const override;
    std::vector<TaskListEntry> today() const override;
    std::optional<int> activeTaskCount() const override { return activeCount_; }
    void reload() override;
    QString balanceLabel() const override;
    QString balanceSemantics() const override;
    QAbstractItemModel* ledger() const override { return ledger_.get(); }
    QObject* focusSession() const override { return focus_.get(); }

    QCoro::Task<std::optional<TaskSaveProblem>> create(TaskIcon icon, QString name, TaskRepeat repeat,
                                                       std::int64_t rewardMinutes) override;
    QCoro::Task<std::optional<TaskSaveProblem>> edit(TaskIcon icon, QString taskId, QString name,
                                                     TaskRepeat repeat, std::int64_t rewardMinutes) override;
    QCoro::Task<void> remove(QString taskId) override;
    QCoro::Task<QString> completeAndExplain(QString taskId) override;

private:
    void watch();

    AppDatabase* database_;
    std::shared_ptr<TaskController> controller_;
    std::shared_ptr<FolegoBalanceHolder> balance_;
    std::shared_ptr<FolegoLedgerModel> ledger_;
    std::shared_ptr<FocusSessionController> focus_;
    GamificationEnvironment environment_;
    std::unique_ptr<TasksTodayHolder> today_;
    std::optional<int> activeCount_;
    Subscription countSubscription_;
};

}  // namespace murvello
