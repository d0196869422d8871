#pragma once

// What the tasks screen and the task sheet need of the personal tasks: today's
// list, the number of active tasks, and the task operations. The composed app
// fills it from the economy's state holders; tests give it a fake.

#include <QAbstractItemModel>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/gamification/gamification_values.h"
#include "core/gamification/task_models.h"

namespace murvello {

// One task of today's list: whether it counts today, whether it was
// completed today and what it earned today.
using TaskListEntry = TaskDay;

// Why a save was refused.
enum class TaskSaveProblem { nameEmpty, nameTooLong, rewardInvalid, tooManyTasks, taskMissing };

class TasksPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QAbstractItemModel* ledger READ ledger CONSTANT)
    Q_PROPERTY(QObject* focusSession READ focusSession CONSTANT)

public:
    using QObject::QObject;

    // Before the first value of today's list.
    virtual bool loading() const = 0;
    // Today's list could not be read.
    virtual bool failed() const = 0;
    virtual std::vector<TaskListEntry> today() const = 0;
    // Active (not deleted) tasks that can be read, none while unknown.
    virtual std::optional<int> activeTaskCount() const = 0;
    // Reads today's list again after a failure.
    virtual void reload() = 0;
    // The balance pill's text, e.g. "57 min".
    virtual QString balanceLabel() const = 0;
    virtual QString balanceSemantics() const = 0;
    // The ledger behind the balance pill and the focus session of the focus
    // card; a port with no economy behind it has neither.
    virtual QAbstractItemModel* ledger() const { return nullptr; }
    virtual QObject* focusSession() const { return nullptr; }

    // None: saved.
    virtual QCoro::Task<std::optional<TaskSaveProblem>> create(TaskIcon icon, QString name, TaskRepeat repeat,
                                                               std::int64_t rewardMinutes) = 0;
    virtual QCoro::Task<std::optional<TaskSaveProblem>> edit(TaskIcon icon, QString taskId, QString name,
                                                             TaskRepeat repeat, std::int64_t rewardMinutes) = 0;
    virtual QCoro::Task<void> remove(QString taskId) = 0;
    // Completes the task and yields the text the outcome shows (empty: none).
    virtual QCoro::Task<QString> completeAndExplain(QString taskId) = 0;

signals:
    // Today's list, the task count or the balance changed.
    void changed();
};

}  // namespace murvello
