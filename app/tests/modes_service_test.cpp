// The Modes tab and the mode editor in the composed app, enforced by the real
// murvello-service of this build: what a person does with a mode, what the
// database then keeps, and which applications the service blocks.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "blocking_app_fixture.h"
#include "core/repositories/rule_set_repository.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

// Drives the full app and then looks at two independent results: the document read back from the
// database and the status the service reports.
class ModesServiceTest : public BlockingAppTest {
protected:
    // A fatal assertion in a helper leaves just the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void openModesTab() {
        router->go(QStringLiteral("/blocklist"));
        QQuickItem* screen = waitFor(QStringLiteral("blocklistScreen"));
        ASSERT_NE(screen, nullptr);
        // The document must be loaded before the tab is opened, or the list could be judged while
        // it is still waiting for data.
        ASSERT_TRUE(waitUntil([&] { return own()->hasDocument(); }));
        tap(item(QStringLiteral("segment2")));
        ASSERT_NE(waitFor(QStringLiteral("modesList")), nullptr);
    }

    // What the database keeps for this device's own set (not the controller's copy).
    RuleSetDocument stored() {
        auto repository = app->entry->scope().read(ruleSetRepositoriesProvider)->forTarget(RuleSetTarget::personal());
        return await(repository->load());
    }

    // What the service reports once the app's apply reached it: the
    // Windows applications it blocks now and how many rules it holds. The
    // apply runs after the save, so this waits until they are as expected.
    struct Held {
        QStringList blocked;
        // -1 stands for a status without a rule count, so a missing count cannot pass for a set
        // with zero rules.
        qint64 rules = -1;
        // The names are compared as an ordered list, so an expected value must give them in the
        // order the service reports.
        bool operator==(const Held&) const = default;
        // GoogleTest finds this function by argument lookup and uses it to print both sides of a
        // failed comparison.
        friend void PrintTo(const Held& held, std::ostream* out) {
            *out << "blocked {" << held.blocked.join(QLatin1Char(',')).toStdString() << "}, " << held.rules << " rules";
        }
    };
    // Returns the last reading even when the wait runs out. Callers compare it again, so a failure
    // shows what the service really held instead of a bare timeout.
    Held heldBy(const Held& expected) {
        Held held;
        (void)waitUntil(
            [&] {
                const QJsonObject status = service.status();
                // Cleared on each poll; otherwise the names would pile up from one reading to the
                // next and never match.
                held = {};
                for (const QJsonValue& name :
                     status.value(QStringLiteral("wfp")).toObject().value(QStringLiteral("blocked_names")).toArray()) {
                    held.blocked << name.toString();
                }
                const QJsonValue count =
                    status.value(QStringLiteral("ruleset")).toObject().value(QStringLiteral("rules_count"));
                held.rules = count.isUndefined() ? -1 : count.toInteger();
                return held == expected;
            });
        return held;
    }
    // Comparing the JSON form covers whatever a rule writes out, not just the fields a test thinks
    // to name.
    static std::vector<Json> jsonOf(const std::vector<Rule>& rules) {
        std::vector<Json> out;
        for (const Rule& rule : rules) out.push_back(rule.toJson());
        return out;
    }

    // Stores an enabled mode through the controller, without the editor, and returns its id for
    // finding the card.
    QString seedMode(const char* name, std::vector<AppTarget> apps) {
        auto controller = own();
        // The fatal assertions need a function returning void, so this one uses EXPECT and carries
        // on after a failure.
        EXPECT_TRUE(waitUntil([&] { return controller->hasDocument(); }));
        const auto id = await(controller->saveModeWithApps(std::move(apps), true, std::nullopt,
                                                           QString::fromLatin1(name), std::nullopt));
        EXPECT_TRUE(id.has_value());
        // A failed save yields an empty id instead of reading an empty optional.
        return id.value_or(QString());
    }

    static AppTarget windowsApp(const char* name) {
        return AppTarget{RulePlatform::windows, QString::fromLatin1(name), QString::fromLatin1(name)};
    }
};

TEST_F(ModesServiceTest, CreatingStudyStoresOneModeAndOneRuleThatTheServiceEnforces) {
    ASSERT_NO_FATAL_FAILURE(openModesTab());
    ASSERT_NE(waitFor(QStringLiteral("modesEmpty")), nullptr);
    tap(item(QStringLiteral("modesCreate")));
    QQuickItem* name = waitFor(QStringLiteral("modeNameField"));
    ASSERT_NE(name, nullptr);
    // The spaces around the name must be gone from the stored mode, checked below as "Study".
    type(name, QStringLiteral("  Study "));
    type(item(QStringLiteral("modeExecutableField")), QStringLiteral("C:\\Games\\Game.EXE"));
    tap(item(QStringLiteral("modeAddApp")));
    ASSERT_NE(waitFor(QStringLiteral("modeChip_game.exe")), nullptr);
    EXPECT_EQ(findIn(item(QStringLiteral("modeChip_game.exe")), QStringLiteral("modeChipText"))->property("text"),
              QStringLiteral("game.exe"));
    tap(item(QStringLiteral("modeSave")));
    // The message is awaited before the database is read, so stored() does not run ahead of the
    // save.
    ASSERT_TRUE(waitUntil([&] { return snack() == QStringLiteral("Saved on this device."); }));
    ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/blocklist"); }));

    const RuleSetDocument document = stored();
    ASSERT_EQ(document.modes.size(), 1u);
    const ModeDefinition& mode = document.modes[0];
    EXPECT_EQ(mode.name, QStringLiteral("Study"));
    EXPECT_TRUE(mode.enabled);
    EXPECT_FALSE(mode.schedule);
    ASSERT_EQ(document.rules.size(), 1u);
    const Rule& rule = document.rules[0];
    // The rule is tied to the mode by the id generated at saving, so the expected value comes from
    // the stored mode.
    EXPECT_EQ(rule.modeId, mode.id);
    EXPECT_EQ(rule.action, RuleAction::block);
    EXPECT_EQ(std::get<AppTarget>(rule.target).identifier, QStringLiteral("game.exe"));
    EXPECT_EQ(std::get<AppTarget>(rule.target).platform, RulePlatform::windows);

    // One blocked name and one rule: the typed path must reach the service already reduced to
    // "game.exe".
    const Held expected{{QStringLiteral("game.exe")}, 1};
    EXPECT_EQ(heldBy(expected), expected);
    QQuickItem* card = waitFor(QStringLiteral("modeCard_") + mode.id);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(findIn(card, QStringLiteral("modeName"))->property("text").toString(), QStringLiteral("Study"));
    EXPECT_TRUE(findIn(card, QStringLiteral("modeSwitch"))->property("value").toBool());

    // "Edit" and "Create mode" sit at the right edge as buttons of their own
    // size, not across the whole card and heading with the label in the middle.
    for (QQuickItem* action : {findIn(card, QStringLiteral("modeEdit")), item(QStringLiteral("modesCreate"))}) {
        ASSERT_NE(action, nullptr);
        QQuickItem* row = action->parentItem();
        // Maps the button into its parent's coordinates, so its right edge can be compared with
        // the parent's width.
        const QRectF box = action->mapRectToItem(row, QRectF(0, 0, action->width(), action->height()));
        EXPECT_NEAR(box.right(), row->width(), 1.0) << action->objectName().toStdString();
        // Below a third of the row's width rules out a button stretched across it, which would
        // also touch the right edge and pass the check above.
        EXPECT_LT(box.width(), row->width() / 3) << action->objectName().toStdString();
    }
}

TEST_F(ModesServiceTest, DeletingAModeTakesItsRulesAwayAndKeepsTheBlocksWithoutAMode) {
    const QString modeId = seedMode("Study", {windowsApp("game.exe"), windowsApp("chat.exe")});
    // Blocks a third app outside the mode; it is the one that must survive the deletion.
    await(own()->setAppBlocked(true, QStringLiteral("notes.exe"), QStringLiteral("notes.exe"), RulePlatform::windows));
    const Held before{{"chat.exe", "game.exe", "notes.exe"}, 3};
    // Waits for the service to hold all three first. Without this starting point, the later result
    // could not be put down to the deletion.
    ASSERT_EQ(heldBy(before), before);

    ASSERT_NO_FATAL_FAILURE(openModesTab());
    QQuickItem* card = waitFor(QStringLiteral("modeCard_") + modeId);
    ASSERT_NE(card, nullptr);
    tap(findIn(card, QStringLiteral("modeEdit")));
    ASSERT_NE(waitFor(QStringLiteral("modeNameField")), nullptr);
    // A Qt Quick popup is an object and not an item, so it is looked up with findChild instead of
    // the item search.
    QObject* dialog = item(QStringLiteral("modeEditorScreen"))->findChild<QObject*>(QStringLiteral("modeDeleteDialog"));
    ASSERT_NE(dialog, nullptr);
    tap(item(QStringLiteral("modeDelete")));
    // The button is tapped once the dialog's enter transition has ended, when it has stopped
    // moving.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Delete the Study mode?"));
    tap(popupItem(dialog, QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return snack() == QStringLiteral("Saved on this device."); }));
    ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/blocklist"); }));

    const RuleSetDocument document = stored();
    EXPECT_TRUE(document.modes.empty());
    ASSERT_EQ(document.rules.size(), 1u);
    EXPECT_EQ(std::get<AppTarget>(document.rules[0].target).identifier, QStringLiteral("notes.exe"));
    // An empty mode id confirms that the surviving rule is the one without a mode.
    EXPECT_FALSE(document.rules[0].modeId);
    const Held after{{QStringLiteral("notes.exe")}, 1};
    EXPECT_EQ(heldBy(after), after);
    ASSERT_NE(waitFor(QStringLiteral("modesEmpty")), nullptr);
}

TEST_F(ModesServiceTest, SwitchingAModeOffLiftsItsBlocksAndOnAgainRestoresThemWithItsRules) {
    const QString modeId = seedMode("Study", {windowsApp("game.exe")});
    ASSERT_NO_FATAL_FAILURE(openModesTab());
    QQuickItem* card = waitFor(QStringLiteral("modeCard_") + modeId);
    ASSERT_NE(card, nullptr);
    // Held across both taps, so the card must be updated in place by the saves and not rebuilt.
    QQuickItem* toggle = findIn(card, QStringLiteral("modeSwitch"));
    // The rules as first stored are the yardstick for both passes of the loop.
    const std::vector<Json> rules = jsonOf(stored().rules);
    ASSERT_EQ(rules.size(), 1u);

    for (const bool on : {false, true}) {
        // Both saves show the same text, so the message alone cannot tell a new one from the last;
        // the serial number can.
        const int before = snackSerial();
        tap(toggle);
        ASSERT_TRUE(waitUntil([&] { return snackSerial() > before; }));
        EXPECT_EQ(snack(), QStringLiteral("Saved on this device."));
        const RuleSetDocument document = stored();
        EXPECT_EQ(document.modes.at(0).enabled, on);
        EXPECT_EQ(jsonOf(document.rules), rules);  // the mode's rules stay as they were
        // The switch must agree with the stored state after the save, not just at the moment of
        // the tap.
        EXPECT_EQ(toggle->property("value").toBool(), on);
        // Off, the mode's rule is still held but blocks nothing.
        const Held expected{on ? QStringList{QStringLiteral("game.exe")} : QStringList{}, 1};
        EXPECT_EQ(heldBy(expected), expected) << (on ? "on" : "off");
    }
}

}  // namespace
}  // namespace murvello::testing
