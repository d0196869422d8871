// The mode editor over a rule set kept in memory: what it shows when the set
// cannot be read, and its "Try again".

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>

#include "core/rule_engine/schedule_evaluation.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/clock.h"
#include "entry/compose_blocking.h"
#include "keyboard_test_support.h"
#include "list_rows.h"
#include "navigation/app_router.h"
#include "navigation/router_inputs.h"
#include "screen_test_support.h"
#include "settings_test_support.h"

namespace murvello::testing {
namespace {

// Hands the same in-memory repository to whichever target asks, so a test can fill `stored` to
// decide what is read and inspect `saves` to see what was written.
class MemoryRepositories : public RuleSetRepositories {
public:
    std::shared_ptr<MemoryRuleSetRepository> repository = std::make_shared<MemoryRuleSetRepository>();
    std::shared_ptr<RuleSetRepository> forTarget(const RuleSetTarget&) override { return repository; }
};

// Hosts mode screens over services built from test doubles. Tests fill the repository before
// opening a screen, or leave it empty to make the load fail.
class ModesScreenHost : public ScreenHost {
protected:
    void SetUp() override {
        // The overrides go in before the services are made from this scope, so nothing built there
        // can pick up the real repositories or clock first.
        scope.override(ruleSetRepositoriesProvider, std::shared_ptr<RuleSetRepositories>(repositories));
        // Time stands still at Monday noon UTC, which is 09:00 in the time zone set below, so
        // results do not depend on when the test runs.
        scope.override(clockProvider, Clock([] { return QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC); }));
        scope.override(currentPlatformProvider, RulePlatform::windows);
        scope.override(localTimezoneProvider, QStringLiteral("America/Sao_Paulo"));
        services = makeBlockingServices(scope);
    }
    // The editor of the mode `modeId` ("" for a new one), as its route opens it.
    void openEditor(const QString& modeId) {
        hostQml("ModeEditorScreen {}", 420, 900);
        QVariantMap page;
        // A new mode is expressed by leaving out the query altogether, not by passing an empty id.
        if (!modeId.isEmpty()) page.insert(QStringLiteral("query"), QVariantMap{{QStringLiteral("modo"), modeId}});
        // The page is set before the services, so the mode id is already in place when the
        // services arrive.
        view.rootObject()->setProperty("routePage", page);
        view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
        showHosted();
    }
    // A set with one enabled mode, "m1", that has neither rules nor a schedule.
    static RuleSetDocument withStudy() {
        RuleSetDocument document = ownDocument();
        document.schemaVersion = 2;
        ModeDefinition study;
        study.id = QStringLiteral("m1");
        study.name = QStringLiteral("Study");
        study.enabled = true;
        document.modes.push_back(study);
        return document;
    }

    // Members are destroyed in reverse order, so the services go before the scope they were made
    // from. Keep `services` last.
    std::shared_ptr<MemoryRepositories> repositories = std::make_shared<MemoryRepositories>();
    state::Scope scope;
    std::unique_ptr<BlockingServices> services;
};

using ModeEditorLoad = ModesScreenHost;

TEST_F(ModeEditorLoad, AFailedLoadOffersTryAgainWhichReadsTheSetAgain) {
    openEditor(QStringLiteral("m1"));  // nothing stored: the read fails
    QQuickItem* failure = item(QStringLiteral("modeEditorFailed"));
    // Loading finishes through the event loop, so the failure is waited for instead of checked at
    // once.
    ASSERT_TRUE(waitUntil([&] { return failure->isVisible(); }));
    // This device's own set, read from its data: a storage fault, not the connection.
    EXPECT_EQ(text(findItem(failure, QStringLiteral("loadFailureTitle"))), QStringLiteral("Couldn't read this device's data"));
    EXPECT_FALSE(item(QStringLiteral("modeNameField"))->isVisible());
    QQuickItem* retry = findItem(failure, QStringLiteral("retryButton"));
    ASSERT_NE(retry, nullptr);

    // Still unreadable: the failure stays.
    tap(retry);
    // The failure is already visible, so waiting for it would succeed immediately; settling gives
    // the retry time to finish first.
    settle();
    EXPECT_TRUE(failure->isVisible());

    // Filling the repository does not notify the screen; it takes the second tap to read the set
    // again.
    repositories->repository->stored = withStudy();
    tap(retry);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("modeNameField"))->isVisible(); }));
    EXPECT_FALSE(failure->isVisible());
    EXPECT_EQ(item(QStringLiteral("modeNameField"))->property("text").toString(), QStringLiteral("Study"));
}

// Where the pane sends the person: the app's router, each location it
// reaches recorded.
struct RecordingRouter {
    // The connection comes last, so location changes made while the router is being set up are not
    // recorded.
    RecordingRouter() {
        inputs.setProperty("onboardingCompleted", true);
        inputs.setProperty("deviceRole", QStringLiteral("own"));
        inputs.setProperty("signedIn", true);
        router.setInputs(&inputs);
        QObject::connect(&router, &AppRouter::locationChanged, &router, [this] { pushed << router.location(); });
    }
    // Declared before the router, and therefore destroyed after it: the router was given a pointer
    // to these inputs.
    FixedRedirectInputs inputs;
    AppRouter router;
    QStringList pushed;
};

class ModesKeyboard : public ModesScreenHost {
protected:
    // Adds one rule for "game.exe" to the "Study" mode, so the editor has a chip and the pane has
    // an avatar to show.
    static RuleSetDocument studyWithGame() {
        RuleSetDocument document = withStudy();
        Rule game;
        game.id = QStringLiteral("r1");
        game.priority = 10;
        game.target = AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), QStringLiteral("game.exe")};
        game.modeId = QStringLiteral("m1");
        document.rules.push_back(game);
        return document;
    }
    // Walks forward through `order` from the top, then back again, and checks
    // what a screen reader says of each control.
    void expectWalk(const QStringList& order, const QStringList& spoken) {
        // The names and spoken texts are gathered first and compared as whole lists, so a failure
        // shows the full walk and not just the first wrong stop.
        QStringList forward, said;
        for (int i = 0; i < order.size(); ++i) {
            keyboard::press(&view, Qt::Key_Tab);
            forward << keyboard::focusedName(&view);
            said << keyboard::spokenFocus(&view);
        }
        EXPECT_EQ(forward, order);
        EXPECT_EQ(said, spoken);
        // After the forward walk the focus is on the last control, so the way back leaves it out:
        // A, B, C forward gives B, A in reverse.
        QStringList back = order.mid(0, order.size() - 1);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(keyboard::walk(&view, static_cast<int>(back.size()), true), back);
    }
};

TEST_F(ModesKeyboard, TheEditorIsWalkedInReadingOrderAndUsedWithKeysAlone) {
    repositories->repository->stored = studyWithGame();
    openEditor(QStringLiteral("m1"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("modeNameField"))->isVisible(); }));
    expectWalk({"headerBack", "modeNameField", "scheduleAllTheTime", "scheduleChosenHours", "modeExecutableField",
                "modeAddApp", "modeChipRemove", "modeDelete", "modeSave"},
               {"button: Back", "text field: Mode name", "radio button: All the time",
                "radio button: Only during the chosen hours", "text field: Executable", "button: Add app",
                "button: Take game.exe out of the mode", "button: Delete mode", "button: Save mode"});

    // Space picks chosen hours; Enter in the field adds the typed app.
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("scheduleChosenHours")));
    keyboard::press(&view, Qt::Key_Space);
    EXPECT_TRUE(item(QStringLiteral("scheduleChosenHours"))->property("selected").toBool());
    // By the order walked above, one step back from the chosen hours is "All the time". Picking it
    // again means the later save needs no days or hours.
    keyboard::press(&view, Qt::Key_Backtab);
    keyboard::press(&view, Qt::Key_Space);
    EXPECT_TRUE(item(QStringLiteral("scheduleAllTheTime"))->property("selected").toBool());
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("modeExecutableField")));
    // Taken before the app is added, so the check below can tell the same chip from a rebuilt one
    // with the same name.
    QQuickItem* game = findItem(view.rootObject(), QStringLiteral("modeChip_game.exe"));
    // The keys go to the window and reach whichever item has focus, so the tab to the field must
    // come first.
    for (const char c : QByteArray("tool.exe")) QTest::keyClick(&view, c);
    keyboard::press(&view, Qt::Key_Return);
    EXPECT_TRUE(findItem(view.rootObject(), QStringLiteral("modeChip_tool.exe")));
    EXPECT_EQ(findItem(view.rootObject(), QStringLiteral("modeChip_game.exe")), game) << "a chip added keeps the others";

    // Enter asks before deleting; Escape closes the question and keeps the mode.
    QObject* dialog = view.rootObject()->findChild<QObject*>(QStringLiteral("modeDeleteDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("modeDelete")));
    keyboard::press(&view, Qt::Key_Return);
    // A Qt Quick popup counts as opened once its enter transition has ended, so Escape is sent to
    // a dialog that is fully open.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    keyboard::press(&view, Qt::Key_Escape);
    // Waits on `visible` because `opened` turns false as soon as closing starts, while the popup
    // may still be fading out.
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_TRUE(repositories->repository->saves.empty());

    // Space on "Save mode" saves, the typed app with it.
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("modeSave")));
    keyboard::press(&view, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !repositories->repository->saves.empty(); }));
    // One rule is the stored "game.exe", the other the typed "tool.exe".
    EXPECT_EQ(repositories->repository->saves.back().rules.size(), 2u);
}

TEST_F(ModesKeyboard, ThePaneIsWalkedInReadingOrderAndItsSwitchAndActionsAnswerKeys) {
    repositories->repository->stored = studyWithGame();
    RecordingRouter router;
    // Installed before the pane is created, so the router is there from the pane's first binding.
    AppContext::of(view.engine())->setAppRouter(&router.router);
    hostQml("BlockingModesPane {}", 420, 900);
    view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
    view.rootObject()->setProperty("subject", QVariant::fromValue<QObject*>(services->personalSubject()));
    view.rootObject()->setProperty("messenger", QVariant::fromValue<QObject*>(services->messenger()));
    showHosted();
    ASSERT_TRUE(waitUntil([&] { return findItem(view.rootObject(), QStringLiteral("modeCard_m1")); }));
    settle();
    expectWalk({"modesCreate", "modeSwitch", "modeEdit"},
               {"button: Create mode", "check box: Study mode", "button: Edit"});
    // The card's avatars are a list of their own, left alone by a switch.
    auto* cards = list_rows::modelOf(view.rootObject()->property("viewModel").value<QObject*>(), "cards");
    ASSERT_NE(cards, nullptr);
    // With no cards, value(0) gives an empty variant and the cast ends in a null pointer, which
    // the next assertion catches.
    auto* avatars = qobject_cast<QAbstractItemModel*>(
        list_rows::rowsOf(cards).value(0).toMap().value(QStringLiteral("avatars")).value<QObject*>());
    ASSERT_NE(avatars, nullptr);
    EXPECT_EQ(list_rows::rowsOf(avatars),
              (QVariantList{QVariantMap{{"label", "game.exe"}, {"identifier", "game.exe"}}}));
    // Connected after the first load has settled, so the log holds just what the switch causes.
    list_rows::ChangeLog avatarChanges(avatars);

    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("modeSwitch")));
    keyboard::press(&view, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !repositories->repository->saves.empty(); }));
    EXPECT_FALSE(repositories->repository->saves.back().modes.at(0).enabled);
    // Both counts must stay at zero: a rebuilt avatar list would show as a reshape even if its
    // rows ended up equal.
    EXPECT_TRUE(avatarChanges.changed.isEmpty());
    EXPECT_EQ(avatarChanges.reshaped, 0);
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("modeEdit")));
    keyboard::press(&view, Qt::Key_Return);
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("modesCreate")));
    // Enter on the keypad is a different key code from Return, used for "Edit" above; buttons must
    // answer both.
    keyboard::press(&view, Qt::Key_Enter);
    // "Edit" carries the mode's id and "Create mode" carries none, which is how the editor tells
    // the two apart. The router only records here, so the pane stays hosted between the two
    // presses.
    EXPECT_EQ(router.pushed, (QStringList{"/blocklist/mode?modo=m1", "/blocklist/mode"}));
}

}  // namespace
}  // namespace murvello::testing

#include "wait_until.h"
