/*
 * Checks task drafts and works out a day's task list from completion events and the active tasks.
 * buildTasksToday sorts the events into two lookups by task id, then walks the tasks in their
 * given order and asks dueOn about each. The counters of TasksToday are summed from that list on
 * every call, so they cannot drift from it.
 */
#include "core/gamification/task_models.h"

#include <QHash>
#include <QSet>

#include "core/gamification/gamification_dao.h"
#include "core/gamification/gamification_models.h"
#include "core/gamification/local_day.h"

namespace murvello {

std::optional<TaskDraftProblem> validateTaskDraft(const QString& name, std::int64_t rewardMinutes) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return TaskDraftProblem::nameEmpty;
    // Code points, not UTF-16 units: an emoji counts once.
    if (trimmed.toUcs4().size() > kMaxTaskNameCodePoints) return TaskDraftProblem::nameTooLong;
    bool known = false;
    for (auto choice : kTaskRewardChoices) known = known || choice == rewardMinutes;
    if (!known) return TaskDraftProblem::rewardInvalid;
    return std::nullopt;
}

bool dueOn(TaskRepeat repeat, const QString& dayKey) {
    if (repeat != TaskRepeat::weekdays) return true;
    const auto date = dateOfDayKey(dayKey);
    // Qt numbers Monday 1 and Sunday 7, so Friday (5) is due and Saturday (6) is not. A key that
    // gives no date makes a weekdays task not due.
    return date && date->dayOfWeek() <= 5;
}

int TasksToday::dueCount() const {
    int n = 0;
    for (const auto& entry : tasks) n += entry.due ? 1 : 0;
    return n;
}

int TasksToday::doneCount() const {
    int n = 0;
    // A task done on a day it is not due counts in neither counter, so done never exceeds due.
    for (const auto& entry : tasks) n += (entry.due && entry.done) ? 1 : 0;
    return n;
}

std::int64_t TasksToday::earnedMinutes() const {
    std::int64_t sum = 0;
    for (const auto& entry : tasks) sum += entry.earnedMinutes;
    return sum;
}

TasksToday buildTasksToday(const QList<GameEvent>& completions, const QString& dayKey,
                           const std::vector<PersonalTask>& tasks) {
    QHash<QString, std::int64_t> earnedToday;
    QSet<QString> doneOtherDay;
    for (const auto& event : completions) {
        if (event.kind != wireName(GameEventKind::questDone) || !event.sourceId) continue;
        if (event.day == dayKey) {
            // Several events of one task add up; one worth 0 minutes still creates the entry,
            // which is what marks the task done.
            earnedToday[*event.sourceId] += event.folegoMinutes;
        } else {
            doneOtherDay.insert(*event.sourceId);
        }
    }
    TasksToday today;
    today.day = dayKey;
    for (const auto& task : tasks) {
        const bool doneToday = earnedToday.contains(task.id);
        // A once-task leaves the list after the day it was completed.
        if (task.repeat == TaskRepeat::once && doneOtherDay.contains(task.id) && !doneToday) continue;
        today.tasks.push_back(TaskDay{task, dueOn(task, dayKey), doneToday, earnedToday.value(task.id, 0)});
    }
    return today;
}

std::vector<PersonalTask> tasksFromRows(const QList<PersonalTaskRow>& rows) {
    std::vector<PersonalTask> tasks;
    for (const auto& row : rows) {
        if (auto task = taskFromRow(row)) tasks.push_back(*task);
    }
    return tasks;
}

}  // namespace murvello
