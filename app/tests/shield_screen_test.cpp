// The shield and its spend sheet offscreen over the real economy: the wait,
// the offer, the trade that reaches the device's own rules, and the two
// layouts. With SCREENS_RENDER_DIR set, the states are saved as pictures.
#include <QAccessible>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/holders/app_holders.h"
#include "util/derived_value.h"
#include "navigation/root_navigator.h"
#include "features/blocking/blocking_holders.h"
#include "features/gamification/gamification_holders.h"
#include "features/protection/protection_port.h"
#include "features/shield/shield_view_model.h"
#include "features/shield/spend_sheet_view_model.h"
#include "gamification_test_support.h"
#include "keyboard_test_support.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace shield_screen_test {
namespace {

const QString kOwnId = QStringLiteral("5f0c2b1e-3a4d-4e6f-9a8b-7c6d5e4f3a21");

// The shield over this device's own economy: a personal set blocking
// *.video.example, applied, and Breath lots the test adds.
class ShieldScreenPictures : public ScreenHost, public gamification_test::EconomyFixture {
protected:
    void SetUp() override {
        // The database reads the time from the fixture, so what it stores agrees with the clock
        // given to the port.
        database->setClock([this] { return time.now; });
        // The id of the editable set is stored before the repository is made.
        await(database->putSetting(QStringLiteral("ruleset.editable_id"), kOwnId));
        sync = std::make_shared<gamification_test::ApplyingSync>(*database);
        own = std::make_shared<LocalRuleSetRepository>(*database, sync);
    }
    void TearDown() override {
        // The order is view, port, database. The hosted QML was given the port as a raw pointer,
        // and the port's holders work on the database, so each goes before what it depends on.
        ScreenHost::TearDown();
        port.reset();
        murvello::testing::settle(*database);
    }

    // Replaces the friction and the rules of the device's own set and keeps the rest of the loaded
    // document. The tests call it before compose(), so the holders start from the saved rules.
    void ownSet(Friction friction, std::vector<Rule> rules) {
        RuleSetDocument document = await(own->load());
        document.friction = friction;
        document.rules = std::move(rules);
        await(own->save(document));
        murvello::testing::settle(*database);
    }
    static Rule videoRule() {
        Rule rule = makeRule(QStringLiteral("r-video"), QStringLiteral("*.video.example"));
        // The source tells this rule apart from the ones a trade adds, which creditRules() picks
        // out by "credit".
        rule.source = QStringLiteral("user");
        return rule;
    }

    // Builds the port from the real holders and credit service over the fixture's database. Only
    // the economy mode is fixed by the caller, so a test can ask for a supervised or switched-off
    // economy without storing anything for it. Lots and rules are put in place first.
    void compose(EconomyMode mode = EconomyMode::personal) {
        ProtectionHolders h;
        h.applied = std::make_shared<AppliedDocumentHolder>(*database);
        h.balance = std::make_shared<FolegoBalanceHolder>(*database, time.environment());
        h.economy = std::make_shared<DerivedValue<EconomyMode>>([mode] { return mode; });
        credits = std::make_shared<CreditService>(*database, own, time.environment());
        await(credits->start());
        h.spend = std::make_shared<SpendController>(credits);
        h.clock = [this] { return time.now; };
        port = std::make_unique<ProtectionPort>(h);
        // Until both holders have loaded, the shield would judge its offer without the applied
        // rules or the balance.
        ASSERT_TRUE(waitUntil([&] { return !h.applied->isLoading() && !h.balance->loading(); }));
    }

    // Opens the shield as a blocked hit would: `rule` is the rule that blocked, or nullopt when it
    // is not known, and `target` is what was blocked. The port is set on the engine's context
    // before the QML is created. compose() must have run, or the port is null.
    void host(const std::optional<Rule>& rule, const RuleTarget& target, int width = 1280) {
        AppContext::of(view.engine())->setProtection(port.get());
        hostQml("ShieldScreen {}", width, 800);
        // The arguments are built by the navigator's own function, so the screen gets the same map
        // here as in the app.
        view.rootObject()->setProperty("shield", QmlRootNavigator::shieldArguments(rule, target));
        vm = view.rootObject()->property("viewModel").value<ShieldViewModel*>();
        ASSERT_NE(vm, nullptr);
        // The wait starts after the first frame; only the test's own ticks move it.
        vm->setTickInterval(std::chrono::hours(1));
        showHosted();
        // The friction is read after the first frame.
        QCoreApplication::processEvents();
        settle();
    }
    // A popup is a QObject and not an item of the visual tree, so it is looked for among the
    // root's object children. Gives null when the screen has no sheet.
    QObject* sheetObject() {
        for (QObject* child : view.rootObject()->children()) {
            if (child->objectName() == QStringLiteral("shieldSpendSheet")) return child;
        }
        return nullptr;
    }
    // Reads the credits from the saved rule set, not from the screen, so a test that counts them
    // proves that the trade was stored.
    std::vector<Rule> creditRules() {
        std::vector<Rule> out;
        for (const Rule& rule : await(own->load()).rules) {
            if (rule.source == QStringLiteral("credit")) out.push_back(rule);
        }
        return out;
    }

    std::shared_ptr<gamification_test::ApplyingSync> sync;
    std::shared_ptr<LocalRuleSetRepository> own;
    std::shared_ptr<CreditService> credits;
    std::unique_ptr<ProtectionPort> port;
    // Belongs to the hosted screen and is set by host(). It stays null in the tests that host
    // other QML or build a view model themselves.
    ShieldViewModel* vm = nullptr;
};

TEST_F(ShieldScreenPictures, TheWaitHoldsTheOfferAndBackThenBreathTradesForTenMinutes) {
    ownSet(Friction{FrictionType::delay, 30}, {videoRule()});
    // Twelve minutes are enough for the 5 and 10 minute tiles but not for the 15 minute one, which
    // the checks on the sheet rely on.
    addLot(QStringLiteral("lot-1"), 12, time.now.addSecs(40 * 3600));
    compose();
    host(videoRule(), DomainTarget{QStringLiteral("m.video.example")});
    // The friction arrives after the first frame, so the ring is waited for before its texts are
    // read.
    ASSERT_TRUE(waitUntil([&] { return vm->hasRing(); }));

    EXPECT_EQ(text(item(QStringLiteral("shieldBadge"))), "HELD BY THE SHIELD");
    EXPECT_EQ(text(item(QStringLiteral("shieldHeadline"))), "m.video.example is blocked right now");
    // The wide layout names the blocked host here, although the rule's own target is
    // *.video.example.
    EXPECT_EQ(text(item(QStringLiteral("shieldRuleLine"))), "Rule \"m.video.example\" · All the time");
    EXPECT_EQ(text(item(QStringLiteral("shieldRingSeconds"))), "30 s");
    EXPECT_EQ(item(QStringLiteral("shieldSpend"))->property("label").toString(), "Spend 5 min of Breath · 12 left");
    // During the wait the offer can be read but not used, and going back is held as well.
    EXPECT_FALSE(item(QStringLiteral("shieldSpend"))->isEnabled());
    EXPECT_FALSE(vm->mayGoBack());
    render(QStringLiteral("shield-breathing-en"));
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("shield-breathing-pt"));
    setLocale(QStringLiteral("en"));

    // The friction asks for 30 seconds and one tick is one second. After 29 ticks the wait still
    // holds; the next one ends it and frees both the offer and the way back.
    for (int i = 0; i < 29; ++i) vm->tick();
    EXPECT_TRUE(vm->breathing());
    vm->tick();
    EXPECT_FALSE(vm->breathing());
    EXPECT_TRUE(vm->mayGoBack());
    EXPECT_EQ(text(item(QStringLiteral("shieldRingSeconds"))), "0 s");
    ASSERT_TRUE(item(QStringLiteral("shieldSpend"))->isEnabled());
    renderBoth(QStringLiteral("shield-ready"));

    // closed is a signal declared in QML, so there is no C++ member to point to and the spy takes
    // it by its text signature.
    QSignalSpy closed(view.rootObject(), SIGNAL(closed(QVariant)));
    tap(item(QStringLiteral("shieldSpend")));
    QObject* sheet = sheetObject();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    // The rule's whole domain is what opens.
    EXPECT_EQ(text(popupItem(sheet, QStringLiteral("spendScope"))),
              "This opens video.example and every subdomain — without that, the page would not load fully.");
    // The sheet opens with 5 minutes selected, so 12 - 5 = 7 remain. Picking 10 below changes this
    // to 2, and 15 is more than the balance.
    EXPECT_EQ(popupItem(sheet, QStringLiteral("spendConfirm"))->property("label").toString(), "Confirm trade · 7 will remain");
    EXPECT_FALSE(popupItem(sheet, QStringLiteral("spendTile15"))->isEnabled());
    renderBoth(QStringLiteral("shield-spend-sheet"));
    tap(popupItem(sheet, QStringLiteral("spendTile10")));
    EXPECT_EQ(popupItem(sheet, QStringLiteral("spendConfirm"))->property("label").toString(), "Confirm trade · 2 will remain");
    tap(popupItem(sheet, QStringLiteral("spendConfirm")));

    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    // The value tells how the shield ended: true after a trade, false from "Back to focus", and no
    // valid value when it closes by itself on a pause.
    EXPECT_EQ(closed.at(0).at(0).value<QVariant>().toBool(), true);
    EXPECT_EQ(text(item(QStringLiteral("shieldSnackBar"))), "Unlocked for 10 min.");
    const auto granted = creditRules();
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0].action, RuleAction::allow);
    // The credit covers the whole domain of the rule, although the shield was raised for
    // m.video.example. A credit for that host alone would leave the rest of the page blocked.
    EXPECT_EQ(ruleTargetToJson(granted[0].target), ruleTargetToJson(DomainTarget{QStringLiteral("*.video.example")}));
}

TEST_F(ShieldScreenPictures, WithoutAWaitBackToFocusClosesAndTheOfferFollowsTheEconomy) {
    // A PIN friction has no wait to sit out on the shield, so there is no ring and going back is
    // allowed at once.
    ownSet(Friction{FrictionType::pin, std::nullopt}, {videoRule()});
    // Four minutes are one short of the smallest trade, so a note takes the place of the button.
    addLot(QStringLiteral("lot-1"), 4, time.now.addSecs(40 * 3600));
    compose();
    host(std::nullopt, DomainTarget{QStringLiteral("m.video.example")});
    EXPECT_FALSE(vm->hasRing());
    EXPECT_FALSE(item(QStringLiteral("shieldSpend"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("shieldQuietNote"))), "Not enough Breath — earn more in Tasks");
    EXPECT_TRUE(vm->mayGoBack());
    QSignalSpy closed(view.rootObject(), SIGNAL(closed(QVariant)));
    tap(item(QStringLiteral("shieldBack")));
    // The count is read straight after the tap: without a wait, the button closes the shield at
    // once.
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.at(0).at(0).value<QVariant>().toBool(), false);
}

TEST_F(ShieldScreenPictures, ASupervisedDeviceGetsTheNoteAndNeverTheOffer) {
    ownSet(Friction{FrictionType::none, std::nullopt}, {videoRule()});
    // Thirty minutes would pay for any tile, so the missing button can only come from the
    // supervised economy.
    addLot(QStringLiteral("lot-1"), 30, time.now.addSecs(40 * 3600));
    compose(EconomyMode::kid);
    host(std::nullopt, AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), std::nullopt});
    EXPECT_FALSE(item(QStringLiteral("shieldSpend"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("shieldQuietNote"))), "This device is supervised. Only the guardian can unlock it.");
}

// A hit raised under the unlock sheet, then a pause: the pause drops the
// applied rules (the economy reads off), and the shield must neither call
// the person supervised nor stay up for rules that no longer hold.
TEST_F(ShieldScreenPictures, APauseClosesAShieldRaisedBeforeItAndNeverCallsThePersonSupervised) {
    ownSet(Friction{FrictionType::none, std::nullopt}, {videoRule()});
    addLot(QStringLiteral("lot-1"), 3, time.now.addSecs(40 * 3600));
    // The economy is off from the start, as it reads during a pause. With 3 minutes left the note
    // is about the balance, and must not be the one for a supervised device.
    compose(EconomyMode::off);
    host(std::nullopt, AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), std::nullopt});
    EXPECT_EQ(text(item(QStringLiteral("shieldQuietNote"))), "Not enough Breath — earn more in Tasks");
    QSignalSpy closed(view.rootObject(), SIGNAL(closed(QVariant)));
    // Clearing the applied document is all the test does here. The shield has to notice it through
    // the applied holder and close without a tap.
    await(database->clearAppliedDocument());
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    EXPECT_FALSE(closed.at(0).at(0).value<QVariant>().isValid());
}

TEST_F(ShieldScreenPictures, NoUsableTargetIsSaidAndNoSheetOpens) {
    ownSet(Friction{FrictionType::none, std::nullopt}, {videoRule()});
    addLot(QStringLiteral("lot-1"), 12, time.now.addSecs(40 * 3600));
    compose();
    // A name with a single label is no usable domain for a credit, and no rule is given that could
    // supply another target. The button still shows because the balance is enough, so the problem
    // is only said on the tap.
    host(std::nullopt, DomainTarget{QStringLiteral("intranet")});
    tap(item(QStringLiteral("shieldSpend")));
    EXPECT_EQ(text(item(QStringLiteral("shieldSnackBar"))), "We could not identify what to unlock here.");
    // The sheet exists as part of the screen, so it is its opened state that is checked and not
    // its absence.
    EXPECT_FALSE(sheetObject()->property("opened").toBool());
}

TEST_F(ShieldScreenPictures, TheLayoutTurnsIntoOneColumnBelow1024) {
    ownSet(Friction{FrictionType::delay, 30}, {videoRule()});
    addLot(QStringLiteral("lot-1"), 12, time.now.addSecs(40 * 3600));
    compose();
    Rule category = videoRule();
    // The rule's category and the blocked host differ on purpose, so the rule line shows which of
    // the two the narrow layout names.
    category.target = CategoryTarget{QStringLiteral("video")};
    // 1024 is the smallest width that is still wide, and 1023 below the first that is narrow. Only
    // one of the two layouts exists at a time.
    host(category, DomainTarget{QStringLiteral("m.video.example")}, 1024);
    EXPECT_NE(findItem(view.rootObject(), QStringLiteral("shieldWide")), nullptr);
    EXPECT_EQ(findItem(view.rootObject(), QStringLiteral("shieldNarrow")), nullptr);
    view.resize(1023, 800);
    ASSERT_TRUE(waitUntil([&] { return findItem(view.rootObject(), QStringLiteral("shieldNarrow")) != nullptr; }));
    EXPECT_EQ(findItem(view.rootObject(), QStringLiteral("shieldWide")), nullptr);
    // One column names the rule's own target: its category.
    EXPECT_EQ(text(item(QStringLiteral("shieldRuleLine"))), "Rule \"Video\" · All the time");
    EXPECT_NE(findItem(view.rootObject(), QStringLiteral("shieldInitials")), nullptr);
    render(QStringLiteral("shield-narrow-en"));
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("shield-narrow-pt"));
}


TEST_F(ShieldScreenPictures, ASheetKeepsItsSelectionOnARefusalAndHasNothingToTradeAtZero) {
    ownSet(Friction{FrictionType::none, std::nullopt}, {videoRule()});
    addLot(QStringLiteral("lot-1"), 20, time.now.addSecs(40 * 3600));
    compose();
    const QVariantMap target = ruleTargetToVariant(DomainTarget{QStringLiteral("*.video.example")});

    // The view models are driven directly here, without QML, so the sheet's answers can be read
    // from its signals.
    SpendSheetViewModel first;
    first.setPort(port.get());
    first.setTargetMap(target);
    QSignalSpy granted(&first, &SpendSheetViewModel::finished);
    await(first.confirmAsync());
    ASSERT_EQ(granted.count(), 1);
    // Nothing was selected, so the default of 5 minutes is traded and 15 of the 20 remain.
    EXPECT_EQ(granted.at(0).at(0).toInt(), 5);

    // The same target again while its credit runs: the refusal's text, the
    // sheet stays with its selection.
    SpendSheetViewModel second;
    second.setPort(port.get());
    second.setTargetMap(target);
    // Ten minutes are within the 15 that remain, so the refusal below comes from the running
    // credit and not from the balance.
    second.select(10);
    QSignalSpy messages(&second, &SpendSheetViewModel::message);
    QSignalSpy closed(&second, &SpendSheetViewModel::finished);
    await(second.confirmAsync());
    // finished would close the sheet, so a refusal sends only a message. The selection stays and
    // busy is cleared, which lets the user try again.
    EXPECT_EQ(closed.count(), 0);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "This block is already open under a running credit.");
    EXPECT_EQ(second.selected(), 10);
    EXPECT_FALSE(second.busy());

    // Spent down to nothing: no tiles, no trade; "Cancel" still closes.
    SpendSheetViewModel other;
    other.setPort(port.get());
    // Another target, since the running credit would refuse the first one again. The 15 minutes
    // picked here use up the balance: 20 - 5 - 15 = 0.
    other.setTargetMap(ruleTargetToVariant(CategoryTarget{QStringLiteral("social")}));
    other.select(15);
    await(other.confirmAsync());
    other.sheetOpened();
    // The balance comes from a holder that follows the database, so it reaches zero some time
    // after the trade has ended.
    ASSERT_TRUE(waitUntil([&] { return other.balance() == 0; }));
    EXPECT_FALSE(other.confirmEnabled());
    QSignalSpy cancelled(&other, &SpendSheetViewModel::finished);
    other.cancel();
    ASSERT_EQ(cancelled.count(), 1);
    // Zero minutes in finished means that the sheet closed without a trade.
    EXPECT_EQ(cancelled.at(0).at(0).toInt(), 0);
}

// A trade still running when the sheet is closed and opened again belongs to
// the earlier opening: the new one neither closes nor shows it.
TEST_F(ShieldScreenPictures, ATradeOfAnEarlierOpeningDoesNotLandOnTheNextOne) {
    ownSet(Friction{FrictionType::none, std::nullopt}, {videoRule()});
    addLot(QStringLiteral("lot-1"), 20, time.now.addSecs(40 * 3600));
    compose();
    SpendSheetViewModel sheet;
    sheet.setPort(port.get());
    sheet.setTargetMap(ruleTargetToVariant(DomainTarget{QStringLiteral("*.video.example")}));
    sheet.select(10);
    QSignalSpy finished(&sheet, &SpendSheetViewModel::finished);
    QSignalSpy messages(&sheet, &SpendSheetViewModel::message);
    auto trade = sheet.confirmAsync();
    // The trade must still be running at this point. If it had ended already, closing and opening
    // again would not overlap with it and the test would show nothing.
    ASSERT_FALSE(trade.isReady());
    EXPECT_TRUE(sheet.busy());
    // Closing and opening again starts afresh: busy is cleared and the selection returns from 10
    // to 5 while the earlier trade goes on.
    sheet.sheetClosed();
    sheet.sheetOpened();
    EXPECT_FALSE(sheet.busy());
    EXPECT_EQ(sheet.selected(), 5);
    await(std::move(trade));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(messages.count(), 0);
    EXPECT_FALSE(sheet.busy());
    // Only the sheet forgets the earlier trade. It is not cancelled, so its credit is still
    // granted and stored.
    EXPECT_EQ(creditRules().size(), 1u);
}

using SpendSheetKeyboard = ShieldScreenPictures;

TEST_F(SpendSheetKeyboard, TheSheetIsWalkedPickedTradedAndClosedWithKeysAloneAndEachControlIsNamed) {
    ownSet(Friction{FrictionType::none, std::nullopt}, {videoRule()});
    addLot(QStringLiteral("lot-1"), 12, time.now.addSecs(40 * 3600));
    compose();
    AppContext::of(view.engine())->setProtection(port.get());
    hostQml("Item { SpendSheet { objectName: \"sheet\" } }", 640, 800);
    showHosted();
    QObject* sheet = view.rootObject()->findChild<QObject*>(QStringLiteral("sheet"));
    ASSERT_NE(sheet, nullptr);
    QSignalSpy finished(sheet, SIGNAL(finished(int)));
    // openFor is a QML function with untyped parameters, so it is invoked by name with QVariant
    // arguments. The assertion inside leaves only this lambda, so the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    const auto open = [&] {
        QMetaObject::invokeMethod(sheet, "openFor",
                                  Q_ARG(QVariant, ruleTargetToVariant(DomainTarget{QStringLiteral("*.video.example")})),
                                  Q_ARG(QVariant, QStringLiteral("video.example")));
        ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    };
    ASSERT_NO_FATAL_FAILURE(open());

    // Balance 12: the 15-minute tile is disabled and Tab passes it by.
    QStringList order, said;
    // The object name and the spoken text are collected in the same walk, so both lists describe
    // the same four stops.
    for (int i = 0; i < 4; ++i) {
        keyboard::press(&view, Qt::Key_Tab);
        order << keyboard::focusedName(&view);
        said << keyboard::spokenFocus(&view);
    }
    EXPECT_EQ(order, (QStringList{"spendTile5", "spendTile10", "spendConfirm", "spendCancel"}));
    EXPECT_EQ(said, (QStringList{"radio button: Unlock for 5 minutes", "radio button: Unlock for 10 minutes",
                                 "button: Confirm trade · 7 will remain", "button: Cancel"}));
    // The walk starts from Cancel, where the four Tabs ended, and goes back three stops. The
    // disabled 15 minute tile is passed by in this direction too.
    EXPECT_EQ(keyboard::walk(&view, 3, true), (QStringList{"spendConfirm", "spendTile10", "spendTile5"}));

    // Escape closes it without a trade.
    keyboard::press(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_TRUE(creditRules().empty());

    // Enter picks ten minutes, Space trades them.
    ASSERT_NO_FATAL_FAILURE(open());
    // Escape spent nothing, so the balance is still 12 and ten minutes leave 2 on the confirm
    // button.
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("spendTile10")));
    // Enter on a tile only selects it. The trade waits for the confirm button.
    keyboard::press(&view, Qt::Key_Return);
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("spendConfirm")));
    EXPECT_EQ(keyboard::spokenFocus(&view), QStringLiteral("button: Confirm trade · 2 will remain"));
    keyboard::press(&view, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
    // The spy has seen both openings: index 0 is the Escape with 0 minutes, index 1 this trade
    // with the 10 that were picked.
    EXPECT_EQ(finished.at(1).at(0).toInt(), 10);
    EXPECT_EQ(creditRules().size(), 1u);
}

// A blocked row's button makes its sheet only when first tapped (a long list
// would otherwise make one per row), and the trade's words reach the row.
TEST_F(SpendSheetKeyboard, ARowsButtonMakesItsSheetOnTheFirstTapAndTheTradeIsSaidOnTheRow) {
    ownSet(Friction{FrictionType::none, std::nullopt}, {videoRule()});
    addLot(QStringLiteral("lot-1"), 12, time.now.addSecs(40 * 3600));
    compose();
    AppContext::of(view.engine())->setProtection(port.get());
    // The outer item keeps the last message of the row in a property, which the test can read from
    // C++.
    hostQml("Item { property string said\n"
            "  SpendButton { objectName: \"row\"; onMessage: (text) => parent.said = text } }",
            640, 800);
    showHosted();
    QQuickItem* row = item(QStringLiteral("row"));
    // The rule is set after the row is made, and the row shows itself only once it has an offer to
    // make, so its visibility is waited for.
    row->setProperty("rule", ruleVariant(videoRule()));
    ASSERT_TRUE(waitUntil([&] { return row->isVisible(); }));
    // No part of the sheet may exist before the tap. A hidden sheet would be found here as well,
    // since this search does not ask for visibility.
    EXPECT_EQ(findItem(view.rootObject(), QStringLiteral("spendTitle")), nullptr);

    tap(findItem(row, QStringLiteral("spendButton")));
    ASSERT_TRUE(waitUntil([&] {
        // An open popup is placed in the window's overlay, outside the root object, so the search
        // starts from the window's content item.
        QQuickItem* title = findVisibleItem(view.contentItem(), QStringLiteral("spendTitle"));
        return title != nullptr;
    }));
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("spendTile10")));
    keyboard::press(&view, Qt::Key_Return);
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("spendConfirm")));
    keyboard::press(&view, Qt::Key_Space);
    // The words arrive only after the trade has ended, so this wait also makes sure that the
    // credit is stored before it is counted.
    ASSERT_TRUE(waitUntil([&] { return !view.rootObject()->property("said").toString().isEmpty(); }));
    EXPECT_EQ(view.rootObject()->property("said").toString(), QStringLiteral("Unlocked for 10 min."));
    EXPECT_EQ(creditRules().size(), 1u);
}

// Each blocked row of a list carries its own button: a screen reader names it
// by what it unlocks, in both languages, so the rows' buttons are told apart.
TEST_F(SpendSheetKeyboard, ARowsButtonIsNamedByWhatItUnlocks) {
    Rule category = videoRule();
    category.id = QStringLiteral("r-social");
    category.target = CategoryTarget{QStringLiteral("social")};
    // Both rules are in the device's own set, so each row below stands for a block that really
    // applies.
    ownSet(Friction{FrictionType::none, std::nullopt}, {videoRule(), category});
    addLot(QStringLiteral("lot-1"), 12, time.now.addSecs(40 * 3600));
    compose();
    AppContext::of(view.engine())->setProtection(port.get());
    hostQml("Column { SpendButton { objectName: \"site\" } SpendButton { objectName: \"category\" } }", 640, 800);
    showHosted();
    item(QStringLiteral("site"))->setProperty("rule", ruleVariant(videoRule()));
    item(QStringLiteral("category"))->setProperty("rule", ruleVariant(category));
    // Looks the button up again on each call and gives an empty name while it or its accessible
    // interface is missing, so the wait below goes on instead of failing on a null pointer.
    const auto name = [&](const char* row) {
        QQuickItem* button = findItem(item(QString::fromLatin1(row)), QStringLiteral("spendButton"));
        QAccessibleInterface* iface = button ? QAccessible::queryAccessibleInterface(button) : nullptr;
        return iface ? iface->text(QAccessible::Name) : QString();
    };
    // A category is spoken by its translated name and a domain as it is written, so only the words
    // around *.video.example change with the language.
    const struct {
        const char* locale;
        QString site, category;
    } cases[] = {
        {"en", QStringLiteral("Unlock with Breath: *.video.example"), QStringLiteral("Unlock with Breath: Social networks")},
        {"pt", QStringLiteral("Liberar com Vezedo: *.video.example"), QStringLiteral("Liberar com Vezedo: Redes sociais")},
    };
    for (const auto& c : cases) {
        setLocale(QString::fromLatin1(c.locale));
        // Both names are waited for together after the language change, and the last names seen
        // are printed if they never match.
        ASSERT_TRUE(waitUntil([&] { return name("site") == c.site && name("category") == c.category; }))
            << c.locale << ": " << name("site").toStdString() << " / " << name("category").toStdString();
    }
    // The texts expected by the other tests are English unless they change the language
    // themselves.
    setLocale(QStringLiteral("en"));
}

}  // namespace
}  // namespace shield_screen_test
}  // namespace murvello::testing
