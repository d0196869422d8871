#pragma once

// The wire names of the credit economy as its tables store them, and the task
// value the economy works with.

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace murvello {

enum class GameEventKind { questDone, focusDone, folegoSpend };

enum class TaskIcon {
    bookOpen,
    graduationCap,
    dumbbell,
    footprints,
    brain,
    guitar,
    paintbrush,
    sun,
    droplets,
    utensils,
    bike,
    heart,
};

enum class TaskRepeat { daily, weekdays, once };

QString wireName(GameEventKind kind);
QString wireName(TaskIcon icon);
QString wireName(TaskRepeat repeat);

// The value whose wire name equals the text exactly, or none.
std::optional<GameEventKind> tryParseGameEventKind(QStringView text);
std::optional<TaskIcon> tryParseTaskIcon(QStringView text);
std::optional<TaskRepeat> tryParseTaskRepeat(QStringView text);

struct PersonalTask {
    QString id;
    QString name;
    TaskIcon icon = TaskIcon::bookOpen;
    TaskRepeat repeat = TaskRepeat::daily;
    std::int64_t rewardMinutes = 0;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const PersonalTask&) const = default;
};

}  // namespace murvello
