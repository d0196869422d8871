// A mode's apps, the editor's app keys, the typed-app step and the checks a
// save passes first.

#include <gtest/gtest.h>

#include "db_test_support.h"
#include "features/modes/modes_logic.h"
#include "features/modes/modes_pane.h"

namespace murvello::testing {
namespace {

// Builds an app rule that by default blocks and belongs to mode "m1"; pass std::nullopt as the
// mode for a rule outside any mode.
Rule appRule(const QString& id, RulePlatform platform, const QString& identifier,
             std::optional<QString> modeId = QStringLiteral("m1"), RuleAction action = RuleAction::block) {
    // The domain given here is a filler that the app target replaces two statements later.
    Rule rule = makeRule(id, QStringLiteral("x.example"));
    rule.target = AppTarget{platform, identifier, std::nullopt};
    rule.action = action;
    rule.modeId = std::move(modeId);
    return rule;
}

// Reduces apps to their identifiers so that content and order can be compared in one step.
QStringList identifiersOf(const std::vector<AppTarget>& apps) {
    QStringList out;
    for (const AppTarget& app : apps) out.append(app.identifier);
    return out;
}

TEST(ModesLogic, ModeAppsCountBlockedAppsOfEveryPlatformOnly) {
    Rule domain = makeRule(QStringLiteral("d"), QStringLiteral("games.example"));
    domain.modeId = QStringLiteral("m1");
    // Four of the six rules must drop out: "c" allows instead of blocking, "d" targets a domain,
    // "e" belongs to "m2" and "f" has no mode. That leaves "a" and "b", in document order and
    // across platforms.
    const RuleSetDocument document = makeDocument(
        QStringLiteral("s"), 1,
        {appRule("a", RulePlatform::windows, "game.exe"), appRule("b", RulePlatform::android, "com.game"),
         appRule("c", RulePlatform::windows, "allowed.exe", QStringLiteral("m1"), RuleAction::allow), domain,
         appRule("e", RulePlatform::windows, "other.exe", QStringLiteral("m2")),
         appRule("f", RulePlatform::windows, "free.exe", std::nullopt)});
    EXPECT_EQ(identifiersOf(modeApps(document, QStringLiteral("m1"))), (QStringList{"game.exe", "com.game"}));
}

TEST(ModesLogic, KeysAndTypedApps) {
    struct Case {
        RulePlatform platform;
        QString typed;
        TypedApp outcome;
        QString key;
    };
    // On Windows the key is the trimmed text after the last slash or backslash, in lower case:
    // "C:\Games\Game.EXE" becomes "game.exe". A path ending in a separator leaves no name and is
    // ignored, like blank input. Android identifiers keep their case.
    const std::vector<Case> cases = {
        {RulePlatform::windows, "C:\\Games\\Game.EXE", TypedApp::added, "game.exe"},
        {RulePlatform::windows, "  /opt/bin/Tool.exe  ", TypedApp::added, "tool.exe"},
        {RulePlatform::windows, "game.exe", TypedApp::duplicate, "game.exe"},
        {RulePlatform::windows, "   ", TypedApp::ignored, ""},
        {RulePlatform::windows, "C:\\Games\\", TypedApp::ignored, ""},
        {RulePlatform::android, "com.Game.App", TypedApp::added, "com.Game.App"},
    };
    ModeAppSelection selection;
    selection.add(QStringLiteral("game.exe"), AppTarget{RulePlatform::windows, "game.exe", "game.exe"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Only the duplicate row starts with an app already chosen; the others start empty, so no
        // row sees what an earlier one added.
        ModeAppSelection copy = c.typed == "game.exe" ? selection : ModeAppSelection{};
        const auto before = copy.selected.size();
        EXPECT_EQ(includeTypedApp(copy, c.platform, c.typed), c.outcome);
        if (c.outcome == TypedApp::added) {
            // Must stop the test on a mismatch, since back() on an empty vector is undefined.
            ASSERT_EQ(copy.selected.size(), before + 1);
            EXPECT_EQ(copy.selected.back().first, c.key);
            // The typed path is not kept: the key also becomes the identifier and the label.
            EXPECT_EQ(copy.selected.back().second.identifier, c.key);
            EXPECT_EQ(copy.selected.back().second.label, std::optional<QString>(c.key));
        } else {
            // Duplicate and ignored input must leave the selection as it was.
            EXPECT_EQ(copy.selected.size(), before);
        }
    }
}

TEST(ModesLogic, SelectionKeepsOtherPlatformsAndFirstRuleWins) {
    const RuleSetDocument document = makeDocument(
        QStringLiteral("s"), 1,
        {appRule("a", RulePlatform::windows, "C:\\Games\\Game.exe"), appRule("b", RulePlatform::android, "com.game"),
         appRule("c", RulePlatform::windows, "GAME.EXE"), appRule("d", RulePlatform::windows, "chat.exe")});
    // Rules "a" and "c" both reduce to the key "game.exe", so four rules give two chosen Windows
    // apps and one kept Android app.
    ModeAppSelection selection = modeSelectionOf(document, QStringLiteral("m1"), RulePlatform::windows);
    ASSERT_EQ(selection.selected.size(), 2u);
    EXPECT_EQ(selection.selected[0].first, "game.exe");
    // The key is normalised, but the identifier stays as the first rule stored it, so loading does
    // not rewrite the path.
    EXPECT_EQ(selection.selected[0].second.identifier, "C:\\Games\\Game.exe");
    EXPECT_EQ(identifiersOf(selection.kept), (QStringList{"com.game"}));
    selection.remove(QStringLiteral("game.exe"));
    // Removal goes by key, and the joined list puts the edited platform's apps before those kept
    // from other platforms.
    EXPECT_EQ(identifiersOf(selection.all()), (QStringList{"chat.exe", "com.game"}));
}

TEST(ModesLogic, SaveChecks) {
    struct Case {
        QString name;
        bool chosenHours;
        int days;
        int windows;
        bool nameMissing;
        bool scheduleInvalid;
    };
    // Days and windows count only with chosen hours: "Study" with zero of both passes when they
    // are off. With them on, a zero in either one is enough to fail. A name of spaces counts as
    // missing, and the last row shows both faults reported together.
    const std::vector<Case> cases = {
        {"Study", false, 0, 0, false, false}, {"  Study  ", true, 1, 1, false, false},
        {"", false, 0, 0, true, false},        {"   ", false, 0, 0, true, false},
        {"Study", true, 0, 1, false, true},    {"Study", true, 2, 0, false, true},
        {"", true, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const ModeSaveCheck check = checkModeSave(c.name, c.chosenHours, c.days, c.windows);
        EXPECT_EQ(check.nameMissing, c.nameMissing);
        EXPECT_EQ(check.scheduleInvalid, c.scheduleInvalid);
        EXPECT_EQ(check.passes(), !c.nameMissing && !c.scheduleInvalid);
    }
}

TEST(ModesLogic, AvatarsShowThreeAndTheRest) {
    std::vector<AppTarget> apps;
    for (const char* id : {"a.exe", "b.exe", "c.exe", "d.exe", "e.exe"}) {
        apps.push_back(AppTarget{RulePlatform::windows, id, std::nullopt});
    }
    // A label takes the place of the identifier in the avatars; the other apps here have none and
    // show their identifiers.
    apps[1].label = QStringLiteral("Browser");
    const ModeAvatars five = modeAvatarsOf(apps);
    EXPECT_EQ(five.letters, (QStringList{"a.exe", "Browser", "c.exe"}));
    // Five apps less the three shown gives "+2".
    EXPECT_EQ(five.more, "+2");
    apps.resize(3);
    // With exactly three apps nothing is left over, and the text is empty instead of "+0".
    EXPECT_EQ(modeAvatarsOf(apps).more, "");
    EXPECT_TRUE(modeAvatarsOf({}).letters.isEmpty());
}

}  // namespace
}  // namespace murvello::testing
