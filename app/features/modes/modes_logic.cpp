/*
 * Turns a mode's block rules into the app selection an editor works on, and that selection back
 * into the list a save sends. modeSelectionOf splits the mode's apps by platform, and
 * includeTypedApp adds to the same selection. Both take their key from modeAppKey, so a typed app
 * and a loaded one are recognised as the same app.
 */
#include "features/modes/modes_logic.h"

#include <algorithm>

#include "core/rule_engine/host_names.h"

namespace murvello {

std::vector<AppTarget> modeApps(const RuleSetDocument& document, const QString& modeId) {
    std::vector<AppTarget> apps;
    for (const Rule& rule : document.rules) {
        if (rule.modeId != modeId || rule.action != RuleAction::block) continue;
        if (const auto* app = std::get_if<AppTarget>(&rule.target)) apps.push_back(*app);
    }
    return apps;
}

QString modeAppKey(RulePlatform platform, const QString& identifier) {
    if (platform == RulePlatform::windows) return windowsExecutableName(identifier.trimmed());
    return identifier;
}

bool ModeAppSelection::contains(const QString& key) const {
    return std::any_of(selected.begin(), selected.end(), [&](const auto& entry) { return entry.first == key; });
}

bool ModeAppSelection::add(const QString& key, AppTarget app) {
    if (contains(key)) return false;
    selected.emplace_back(key, std::move(app));
    return true;
}

void ModeAppSelection::remove(const QString& key) {
    std::erase_if(selected, [&](const auto& entry) { return entry.first == key; });
}

std::vector<AppTarget> ModeAppSelection::all() const {
    std::vector<AppTarget> apps;
    for (const auto& entry : selected) apps.push_back(entry.second);
    apps.insert(apps.end(), kept.begin(), kept.end());
    return apps;
}

ModeAppSelection modeSelectionOf(const RuleSetDocument& document, const QString& modeId, RulePlatform platform) {
    ModeAppSelection selection;
    // Two rules whose identifiers give the same key collapse into the first, so all() can then
    // return fewer apps than modeApps did.
    for (AppTarget& app : modeApps(document, modeId)) {
        if (app.platform == platform) {
            // Taken before the move below, which may leave app's identifier empty.
            const QString key = modeAppKey(platform, app.identifier);
            selection.add(key, std::move(app));
        } else {
            selection.kept.push_back(std::move(app));
        }
    }
    return selection;
}

TypedApp includeTypedApp(ModeAppSelection& selection, RulePlatform platform, const QString& text) {
    const QString typed = text.trimmed();
    if (typed.isEmpty()) return TypedApp::ignored;
    const QString key = modeAppKey(platform, typed);
    // The key can come out empty although the text did not, and an empty key must not become an
    // app.
    if (key.isEmpty()) return TypedApp::ignored;
    // The key doubles as identifier and label, so a Windows path typed in full is stored as its
    // lower-cased file name.
    return selection.add(key, AppTarget{platform, key, key}) ? TypedApp::added : TypedApp::duplicate;
}

ModeSaveCheck checkModeSave(const QString& name, bool chosenHours, int dayCount, int windowCount) {
    // Without chosen hours the counts do not matter: ("Focus", false, 0, 0) passes, while
    // ("Focus", true, 2, 0) fails for want of a window.
    return {name.trimmed().isEmpty(), chosenHours && (dayCount == 0 || windowCount == 0)};
}

}  // namespace murvello
