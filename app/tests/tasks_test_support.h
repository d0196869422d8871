/*
 * Gives the task view-model tests an in-memory port and a builder for its entries. A test sets the
 * public fields, calls publish() so that listeners read them again, and looks in calls for what
 * was asked. The coroutines log their call first, suspend for a millisecond and only then touch
 * the script or the entries, so a test can act while one is pending. A scripted problem or
 * exception serves one operation and is cleared by it.
 */
#pragma once

// A scripted stand-in for the personal tasks behind the tasks screen and the
// task sheet: today's list, the task count and the balance are plain values;
// every operation is recorded and answers as scripted.

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "features/tasks/tasks_port.h"

namespace murvello::testing {

// A done entry has earned its full reward here; completeAndExplain() may store less when the
// wallet is nearly full.
inline TaskListEntry taskEntry(const QString& id, TaskRepeat repeat = TaskRepeat::daily, bool due = true,
                               bool done = false, std::int64_t reward = 5, TaskIcon icon = TaskIcon::bookOpen) {
    TaskListEntry entry;
    entry.task.id = id;
    entry.task.name = QStringLiteral("Task ") + id;
    entry.task.icon = icon;
    entry.task.repeat = repeat;
    entry.task.rewardMinutes = reward;
    entry.due = due;
    entry.done = done;
    entry.earnedMinutes = done ? reward : 0;
    return entry;
}

class FakeTasksPort : public TasksPort {
public:
    bool isLoading = false;
    bool isFailed = false;
    std::vector<TaskListEntry> entries;
    // Kept apart from entries because tasks can count without being listed today; nullopt means
    // the count is unknown.
    std::optional<int> count = 0;
    int balance = 0;
    // The next save answers this problem, or throws.
    std::optional<TaskSaveProblem> nextProblem;
    bool throwNext = false;
    QStringList calls;

    bool loading() const override { return isLoading; }
    bool failed() const override { return isFailed; }
    std::vector<TaskListEntry> today() const override { return entries; }
    std::optional<int> activeTaskCount() const override { return count; }
    void reload() override {
        calls << QStringLiteral("reload");
        isFailed = false;
        emit changed();
    }
    QString balanceLabel() const override { return QString::number(balance) + QStringLiteral(" min"); }
    QString balanceSemantics() const override { return balanceLabel(); }

    void publish() { emit changed(); }

    QCoro::Task<std::optional<TaskSaveProblem>> create(TaskIcon icon, QString name, TaskRepeat repeat,
                                                       std::int64_t reward) override {
        calls << QStringLiteral("create %1 %2 %3 %4").arg(wireName(icon), name, wireName(repeat)).arg(reward);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Read after the pause, so with two saves pending the first to resume takes the scripted
        // answer.
        if (auto refused = answer()) co_return refused;
        auto entry = taskEntry(QStringLiteral("n%1").arg(entries.size()), repeat, true, false, reward, icon);
        entry.task.name = name.trimmed();
        entries.push_back(entry);
        // An unknown count is taken as zero, so the first create after nullopt gives 1.
        count = count.value_or(0) + 1;
        emit changed();
        co_return std::nullopt;
    }

    QCoro::Task<std::optional<TaskSaveProblem>> edit(TaskIcon icon, QString taskId, QString name, TaskRepeat repeat,
                                                     std::int64_t reward) override {
        calls << QStringLiteral("edit %1 %2 %3 %4 %5").arg(taskId, wireName(icon), name, wireName(repeat)).arg(reward);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (auto refused = answer()) co_return refused;
        // A successful edit leaves entries as they were and emits nothing; tests check it through
        // calls.
        co_return std::nullopt;
    }

    QCoro::Task<void> remove(QString taskId) override {
        calls << QStringLiteral("remove ") + taskId;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Removal has no refusal value, so a waiting nextProblem stays in place for the next save.
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("database closed");
        }
        std::erase_if(entries, [&](const TaskListEntry& e) { return e.task.id == taskId; });
        emit changed();
    }

    // Grants the reward into a wallet capped at 60 minutes.
    QCoro::Task<QString> completeAndExplain(QString taskId) override {
        calls << QStringLiteral("complete ") + taskId;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        for (auto& entry : entries) {
            if (entry.task.id != taskId) continue;
            // With 57 minutes in the wallet and a reward of 5, min(5, 60 - 57) grants 3 and the
            // balance ends at 60.
            const int granted = std::min<int>(static_cast<int>(entry.task.rewardMinutes), 60 - balance);
            balance += granted;
            entry.done = true;
            entry.earnedMinutes = granted;
            emit changed();
            co_return QStringLiteral("+%1 min of Breath").arg(granted);
        }
        // An id that is not listed changes nothing and answers with an empty text.
        co_return QString();
    }

private:
    std::optional<TaskSaveProblem> answer() {
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("database closed");
        }
        // Copied before the reset, since the reset would empty the answer too. A throw above
        // leaves nextProblem untouched.
        auto problem = nextProblem;
        nextProblem.reset();
        return problem;
    }
};

}  // namespace murvello::testing
