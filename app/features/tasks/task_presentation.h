#pragma once

// How tasks look on the tasks screen and the task sheet: the hue of a row by
// its position, the glyph and label of each icon, the texts of each repeat
// rule, and the three suggestions offered on an empty list.

#include <QColor>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>

#include "core/gamification/gamification_values.h"
#include "l10n/catalogue.h"

namespace murvello {

struct TaskHue {
    QColor color;
    QColor soft;  // the colour at alpha 0.1, behind the row's icon
};

// Rows cycle through the theme's task hues by position, not by icon.
TaskHue taskHueAt(const QList<QColor>& taskHues, qsizetype position);

inline constexpr std::array<TaskIcon, 12> kTaskIcons{
    TaskIcon::bookOpen, TaskIcon::graduationCap, TaskIcon::dumbbell, TaskIcon::footprints,
    TaskIcon::brain,    TaskIcon::guitar,        TaskIcon::paintbrush, TaskIcon::sun,
    TaskIcon::droplets, TaskIcon::utensils,      TaskIcon::bike,       TaskIcon::heart,
};
inline constexpr std::array<TaskRepeat, 3> kTaskRepeats{TaskRepeat::daily, TaskRepeat::weekdays, TaskRepeat::once};
inline constexpr std::array<std::int64_t, 3> kTaskRewards{3, 5, 10};
inline constexpr int kTaskLimit = 50;
inline constexpr int kTaskNameMaxLength = 60;

char16_t taskIconCodePoint(TaskIcon icon);
QString taskIconGlyph(TaskIcon icon);
QString taskIconLabel(const l10n::AppLocalizations& texts, TaskIcon icon);
QString taskRepeatLabel(const l10n::AppLocalizations& texts, TaskRepeat repeat);
QString taskRepeatMeta(const l10n::AppLocalizations& texts, TaskRepeat repeat);
// "every day · +5 Breath"
QString taskDetailLine(const l10n::AppLocalizations& texts, TaskRepeat repeat, std::int64_t rewardMinutes);

struct TaskSuggestion {
    const char* nameKey;
    TaskIcon icon;
};
inline constexpr std::array<TaskSuggestion, 3> kTaskSuggestions{{
    {"tasksSuggestionWalk", TaskIcon::footprints},
    {"tasksSuggestionRead", TaskIcon::bookOpen},
    {"tasksSuggestionScreenFree", TaskIcon::brain},
}};
inline constexpr std::int64_t kSuggestionReward = 5;

}  // namespace murvello
