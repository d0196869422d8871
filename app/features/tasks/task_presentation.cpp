/*
 * Maps a task's values to what is drawn for it: a pair of colours, an icon glyph and the texts for
 * its icon, repeat rule and reward. The functions keep no state, and those that give texts take
 * the catalogue as an argument, so the caller decides the language. A value outside the known
 * enumerators gets the book glyph or an empty text instead of an error.
 */
#include "features/tasks/task_presentation.h"

#include "design/icons.h"

namespace murvello {

TaskHue taskHueAt(const QList<QColor>& taskHues, qsizetype position) {
    // Returns default colours for an empty palette, which also keeps the modulo below from
    // dividing by zero.
    if (taskHues.isEmpty()) return {};
    const qsizetype n = taskHues.size();
    // The double modulo keeps negative positions in range, as % keeps the sign in C++. With 5
    // hues, position 7 gives 2, and -1 gives -1 + 5 = 4, the last hue.
    const QColor color = taskHues.at(((position % n) + n) % n);
    QColor soft = color;
    soft.setAlphaF(0.1f);
    return {color, soft};
}

// The values lie in Unicode's private use area, so they draw an icon only in a font that assigns
// them. A new icon needs an entry here, in taskIconLabel and in kTaskIcons.
char16_t taskIconCodePoint(TaskIcon icon) {
    switch (icon) {
    case TaskIcon::bookOpen: return 0xE05F;
    case TaskIcon::graduationCap: return 0xE234;
    case TaskIcon::dumbbell: return 0xE3A1;
    case TaskIcon::footprints: return 0xE3B9;
    case TaskIcon::brain: return 0xE3C6;
    case TaskIcon::guitar: return 0xE55F;
    case TaskIcon::paintbrush: return 0xE2E7;
    case TaskIcon::sun: return 0xE178;
    case TaskIcon::droplets: return 0xE0B5;
    case TaskIcon::utensils: return 0xE2F6;
    case TaskIcon::bike: return 0xE1D2;
    case TaskIcon::heart: return 0xE0F2;
    }
    return 0xE05F;
}

QString taskIconGlyph(TaskIcon icon) { return icons::glyph(taskIconCodePoint(icon)); }

QString taskIconLabel(const l10n::AppLocalizations& texts, TaskIcon icon) {
    switch (icon) {
    case TaskIcon::bookOpen: return texts.text("tasksIconBook");
    case TaskIcon::graduationCap: return texts.text("tasksIconStudy");
    case TaskIcon::dumbbell: return texts.text("tasksIconWorkout");
    case TaskIcon::footprints: return texts.text("tasksIconWalk");
    case TaskIcon::brain: return texts.text("tasksIconMind");
    case TaskIcon::guitar: return texts.text("tasksIconMusic");
    case TaskIcon::paintbrush: return texts.text("tasksIconArt");
    case TaskIcon::sun: return texts.text("tasksIconSun");
    case TaskIcon::droplets: return texts.text("tasksIconWater");
    case TaskIcon::utensils: return texts.text("tasksIconMeal");
    case TaskIcon::bike: return texts.text("tasksIconBike");
    case TaskIcon::heart: return texts.text("tasksIconHeart");
    }
    return {};
}

QString taskRepeatLabel(const l10n::AppLocalizations& texts, TaskRepeat repeat) {
    switch (repeat) {
    case TaskRepeat::daily: return texts.text("tasksRepeatDailyLabel");
    case TaskRepeat::weekdays: return texts.text("tasksRepeatWeekdaysLabel");
    case TaskRepeat::once: return texts.text("tasksRepeatOnceLabel");
    }
    return {};
}

// The wording used inside taskDetailLine; taskRepeatLabel gives the separate wording for the
// sheet's choices.
QString taskRepeatMeta(const l10n::AppLocalizations& texts, TaskRepeat repeat) {
    switch (repeat) {
    case TaskRepeat::daily: return texts.text("tasksRepeatDailyMeta");
    case TaskRepeat::weekdays: return texts.text("tasksRepeatWeekdaysMeta");
    case TaskRepeat::once: return texts.text("tasksRepeatOnceMeta");
    }
    return {};
}

QString taskDetailLine(const l10n::AppLocalizations& texts, TaskRepeat repeat, std::int64_t rewardMinutes) {
    // QString::number writes plain digits without grouping in every language, so 1000 stays
    // "1000".
    return taskRepeatMeta(texts, repeat) + QStringLiteral(" · ") +
           texts.format("tasksRewardBreath", {QString::number(rewardMinutes)});
}

}  // namespace murvello
