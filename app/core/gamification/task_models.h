#pragma once

// Personal tasks as the economy sees them: the checks on a draft, the days a
// task counts on, today's list with its counters, and the outcomes of a
// completion and of a save.

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/gamification/gamification_rows.h"
#include "core/gamification/gamification_values.h"

namespace murvello {

inline constexpr int kMaxActiveTasks = 50;
inline constexpr int kMaxTaskNameCodePoints = 60;

enum class TaskDraftProblem { nameEmpty, nameTooLong, rewardInvalid, tooManyTasks, taskMissing };

// The first problem of a draft, in the order: empty name, long name, reward.
std::optional<TaskDraftProblem> validateTaskDraft(const QString& name, std::int64_t rewardMinutes);

// Whether a task with this repeat counts on the day of the key (YYYY-MM-DD).
bool dueOn(TaskRepeat repeat, const QString& dayKey);
inline bool dueOn(const PersonalTask& task, const QString& dayKey) { return dueOn(task.repeat, dayKey); }

struct TaskSaveResult {
    // None: saved.
    std::optional<TaskDraftProblem> problem;

    bool saved() const { return !problem.has_value(); }
    static TaskSaveResult ok() { return {}; }
    static TaskSaveResult rejected(TaskDraftProblem p) { return {p}; }
    bool operator==(const TaskSaveResult&) const = default;
};

enum class TaskUnavailableReason { parentalMode, clockRolledBack, taskMissing, failed };

struct TaskOutcome {
    enum class Kind { granted, alreadyDone, walletFull, notDueToday, unavailable };
    Kind kind = Kind::unavailable;
    std::int64_t minutes = 0;  // granted only
    TaskUnavailableReason reason = TaskUnavailableReason::failed;  // unavailable only

    static TaskOutcome granted(std::int64_t m) { return {Kind::granted, m, TaskUnavailableReason::failed}; }
    static TaskOutcome alreadyDone() { return {Kind::alreadyDone, 0, TaskUnavailableReason::failed}; }
    static TaskOutcome walletFull() { return {Kind::walletFull, 0, TaskUnavailableReason::failed}; }
    static TaskOutcome notDueToday() { return {Kind::notDueToday, 0, TaskUnavailableReason::failed}; }
    static TaskOutcome unavailable(TaskUnavailableReason r) { return {Kind::unavailable, 0, r}; }

    bool operator==(const TaskOutcome& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::granted) return minutes == other.minutes;
        if (kind == Kind::unavailable) return reason == other.reason;
        return true;
    }
};

struct TaskDay {
    PersonalTask task;
    bool due = false;
    bool done = false;
    std::int64_t earnedMinutes = 0;

    bool operator==(const TaskDay&) const = default;
};

struct TasksToday {
    QString day;
    std::vector<TaskDay> tasks;

    int dueCount() const;
    int doneCount() const;
    std::int64_t earnedMinutes() const;

    bool operator==(const TasksToday&) const = default;
};

// `completions` are "quest_done" events of any day; `tasks` the active tasks
// in their list order.
TasksToday buildTasksToday(const QList<GameEvent>& completions, const QString& dayKey,
                           const std::vector<PersonalTask>& tasks);

// The tasks of the rows, rows with an unknown icon or repeat left out.
std::vector<PersonalTask> tasksFromRows(const QList<PersonalTaskRow>& rows);

}  // namespace murvello
