#pragma once

// The scripted tasks port for QML-driven tests and hosts: what a test script
// sets up (today's tasks, the active count, the balance) and reads back (the
// calls the screen made).

#include <QStringList>

#include "core/gamification/gamification_values.h"
#include "tasks_test_support.h"

namespace murvello::testing {

class ScriptedTasksPort : public FakeTasksPort {
    Q_OBJECT

public:
    using FakeTasksPort::FakeTasksPort;

    // A task of today's list: repeat "daily", "weekdays" or "once".
    Q_INVOKABLE void addTask(const QString& id, const QString& name, const QString& repeat, bool due, bool done,
                             int reward) {
        auto entry = taskEntry(id, tryParseTaskRepeat(repeat).value_or(TaskRepeat::daily), due, done, reward);
        entry.task.name = name;
        entries.push_back(entry);
        count = static_cast<int>(entries.size());
        emit changed();
    }
    Q_INVOKABLE void setActiveCount(int active) {
        count = active;
        emit changed();
    }
    Q_INVOKABLE void setBalance(int minutes) {
        balance = minutes;
        emit changed();
    }
    Q_INVOKABLE QStringList callLog() const { return calls; }
};

}  // namespace murvello::testing
