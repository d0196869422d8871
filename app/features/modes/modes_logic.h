#pragma once

// What the modes pane and the mode editor derive from a rule set document:
// a mode's apps, the key under which the editor keeps an app, the typed-app
// step and the checks a save passes first. Pure functions.

#include <QString>

#include <utility>
#include <vector>

#include "core/rule_set/rule_set_document.h"

namespace murvello {

// The block rules of the mode that target an app, in rule order, whatever
// their platform. Allow rules and other targets of the mode do not count.
std::vector<AppTarget> modeApps(const RuleSetDocument& document, const QString& modeId);

// On Windows the executable's lower-cased file name of the trimmed text, so
// "C:\Games\Game.EXE" and "game.exe" are one app; elsewhere the identifier.
QString modeAppKey(RulePlatform platform, const QString& identifier);

// The editor's apps: those of the editing platform by key in selection order,
// and those of other platforms, saved back untouched.
struct ModeAppSelection {
    std::vector<std::pair<QString, AppTarget>> selected;
    std::vector<AppTarget> kept;

    bool contains(const QString& key) const;
    // False when the key was already there: the first one stays.
    bool add(const QString& key, AppTarget app);
    void remove(const QString& key);
    // What a save sends: the selected apps, then the kept ones.
    std::vector<AppTarget> all() const;
};

ModeAppSelection modeSelectionOf(const RuleSetDocument& document, const QString& modeId, RulePlatform platform);

enum class TypedApp {
    ignored,    // nothing usable was typed: the field keeps its text
    added,      // a new app: the field empties
    duplicate,  // already selected: the field empties, nothing is added
};
TypedApp includeTypedApp(ModeAppSelection& selection, RulePlatform platform, const QString& text);

struct ModeSaveCheck {
    bool nameMissing = false;
    bool scheduleInvalid = false;
    bool passes() const { return !nameMissing && !scheduleInvalid; }
};
// With chosen hours a schedule needs a day and a window.
ModeSaveCheck checkModeSave(const QString& name, bool chosenHours, int dayCount, int windowCount);

}  // namespace murvello
