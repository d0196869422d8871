// The protection card and its unlock sheet offscreen against the real
// murvello-service of this build (console mode, temporary folders, DNS proxy
// on loopback): the agreed wait, the release, the pause that clears the
// service's rules, switching back on, and the guardian PIN.
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/holders/app_holders.h"
#include "core/sync/sync_service.h"
#include "core/holders/enforcement_holders.h"
#include "features/protection/protection_holders.h"
#include "features/protection/protection_port.h"
#include "gamification_test_support.h"
#include "keyboard_test_support.h"
#include "platform/secret_store.h"
#include "screen_test_support.h"
#include "service_process_support.h"
#include "sync_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using service_process::rcodeOf;

// SetUp stores this id under ruleset.editable_id before it builds the repository and starts sync,
// so both begin with the editable rule set already chosen.
const QString kOwnId = QStringLiteral("7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

// Each test gets its own service process, temporary folder and database-backed sync. SetUp builds
// everything below the screen; the test then calls ownSet to save a rule set and compose to build
// the holders and show the card, in that order. Sync and the holders share one recording adapter,
// so what is sent to the service can be counted while the real service still does the work.
class ProtectionCardPictures : public ScreenHost, public gamification_test::EconomyFixture {
protected:
    // The skip leaves SetUp before anything is created, yet googletest still runs TearDown. That
    // is why TearDown tests protection and sync for null before using them.
    void SetUp() override {
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        // start() reports trouble through fatal assertions, which end only start() itself. The
        // macro ends SetUp as well, so no adapter is made for a service that did not come up.
        ASSERT_NO_FATAL_FAILURE(service.start());
        real = service.makeAdapter();
        adapter = std::make_shared<sync_test::RecordingAdapter>(real);
        time.now = QDateTime::currentDateTimeUtc();
        // The fixture keeps ownership of the database, while the protection holders ask for a
        // shared_ptr. The empty deleter hands them one that never frees it; a normal deleter would
        // destroy the database twice.
        shared = std::shared_ptr<AppDatabase>(database.get(), [](AppDatabase*) {});

        SyncServiceSetup setup;
        setup.database = database.get();
        setup.adapter = adapter;
        // The address is loopback, so sync has no outside backend to talk to and the tests depend
        // only on the local service.
        setup.backendUrl = QStringLiteral("http://127.0.0.1:9");
        setup.publishableKey = QStringLiteral("publishable-key");
        setup.secrets = std::make_shared<platform::MemorySecretStore>();
        sync = std::make_shared<SyncService>(std::move(setup));
        await(database->putSetting(QStringLiteral("ruleset.editable_id"), kOwnId));
        own = std::make_shared<LocalRuleSetRepository>(*database, sync);
        await(sync->start());
    }
    // The order follows who points at whom. The view goes before the port, because the QML context
    // was given the port as a raw pointer. Protection goes before state, because its refresh
    // callback holds a raw pointer to state, and state goes before events, which it was built on.
    // Sync is wound down after the holders that use it, and the database is settled last, when
    // nothing above it is left to write.
    void TearDown() override {
        // A test that stopped early can leave a pause or an activation talking
        // to the service; it writes to the database when the answer comes.
        if (protection) (void)waitUntil([&] { return !protection->loading(); });
        ScreenHost::TearDown();
        port.reset();
        protection.reset();
        unlock.reset();
        state.reset();
        events.reset();
        if (sync) sync_test::windDown(*sync);
        murvello::testing::settle(*database);
    }

    // Saves the next version of the editable rule set with one user rule for video.example, the
    // name that blocked() asks for. The friction decides what the unlock sheet demands:
    // Friction{delay, 300} is shown as a wait of 5 minutes, so the number is in seconds. A PIN is
    // passed as the hash the service returned, not as digits.
    void ownSet(Friction friction, std::optional<ParentalPin> pin = std::nullopt) {
        RuleSetParts parts;
        parts.rules = std::vector<Rule>{makeRule(QStringLiteral("r-video"), QStringLiteral("video.example"),
                                                 QStringLiteral("user"))};
        parts.friction = friction;
        if (pin) parts.parentalPin = pin;
        const RuleSetDocument loaded = await(own->load());
        await(own->save(loaded.nextVersion(QDateTime::currentDateTimeUtc(), parts)));
    }

    // Events come first because state and unlock are built from them, and the port comes after all
    // the holders it exposes. The port must be in the engine's context before hostQml creates the
    // card, which reads its model from there. The final wait makes tests start from a card that
    // already shows protection on.
    void compose() {
        events = std::make_shared<EnforcementEventsHolder>(adapter);
        state = std::make_shared<EnforcementStateController>(adapter, *events);
        unlock = std::make_shared<UnlockController>(adapter, events->stream());
        ProtectionSetup setup;
        setup.database = shared;
        setup.adapter = adapter;
        setup.sync = sync;
        // The callback captures a plain pointer, so state has to outlive protection. Capturing the
        // shared_ptr would make protection keep state alive and defeat the reset order in
        // TearDown.
        setup.refreshState = [s = state.get()] { return s->refresh(); };
        protection = std::make_shared<ProtectionController>(setup);
        ProtectionHolders h;
        h.enforcementState = state;
        h.protection = protection;
        h.unlock = unlock;
        h.applied = std::make_shared<AppliedDocumentHolder>(*database);
        port = std::make_unique<ProtectionPort>(h);
        AppContext::of(view.engine())->setProtection(port.get());
        hostQml("Item { ProtectionCard { objectName: \"card\"; x: 24; y: 24; width: 520 } }", 640, 760);
        showHosted();
        ASSERT_TRUE(waitUntil([&] { return cardModel()->property("on").toBool(); }));
    }

    // The card's snack bar shows over the whole window.
    QQuickItem* snack() {
        // A missing snack bar is recorded as a failure, and the placeholder item is returned in
        // place of null so that the reads that follow do not crash the whole run.
        QQuickItem* found = findItem(view.contentItem(), QStringLiteral("protectionSnackBar"));
        EXPECT_NE(found, nullptr);
        return found ? found : &missing;
    }
    QObject* cardModel() { return item(QStringLiteral("card"))->property("viewModel").value<QObject*>(); }
    // The sheet is looked for among the card's direct QObject children rather than in the tree of
    // visual items. It returns null if there is none, and callers use the result unchecked, so
    // compose must have run first.
    QObject* sheet() {
        for (QObject* child : item(QStringLiteral("card"))->children()) {
            if (child->objectName() == QStringLiteral("protectionUnlockSheet")) return child;
        }
        return nullptr;
    }
    QQuickItem* sheetItem(const QString& name) { return popupItem(sheet(), name); }
    // Expects protection to be on, since a tap on the switch while paused turns protection on
    // instead of opening the sheet. It holds a fatal assertion, so call it inside
    // ASSERT_NO_FATAL_FAILURE, or the test would carry on with a closed sheet.
    void openSheet() {
        tap(item(QStringLiteral("protectionSwitch")));
        ASSERT_TRUE(waitUntil([&] { return sheet()->property("opened").toBool(); }));
    }
    // Asks the service's own DNS proxy, so it shows what is really blocked and not what the card
    // claims. Response code 3 is NXDOMAIN, the answer for a blocked name. The same id goes to the
    // query and to the reading of its answer, and each call in these tests uses a different one.
    bool blocked(quint16 id) { return rcodeOf(sync_test::resolve(service, "video.example", id), id) == 3; }
    // The setting holds a value while protection is paused and is gone once it is switched back
    // on, so tests read it as a yes or no.
    std::optional<QString> mark() { return await(database->setting(QStringLiteral("protection.paused"))); }

    // Declared before the service because members are built in this order and destroyed in
    // reverse: the folder exists when the service receives its path, and it is removed only after
    // the service object is gone.
    QTemporaryDir serviceDir;
    service_process::RealService service{serviceDir.path()};
    // Kept beside the recording wrapper so that the PIN tests can set a PIN on the service
    // directly, outside what the wrapper sees.
    std::shared_ptr<WindowsEnforcementAdapter> real;
    std::shared_ptr<sync_test::RecordingAdapter> adapter;
    std::shared_ptr<AppDatabase> shared;
    std::shared_ptr<SyncService> sync;
    std::shared_ptr<LocalRuleSetRepository> own;
    std::shared_ptr<EnforcementEventsHolder> events;
    std::shared_ptr<EnforcementStateController> state;
    std::shared_ptr<UnlockController> unlock;
    std::shared_ptr<ProtectionController> protection;
    std::unique_ptr<ProtectionPort> port;
};

// A stopped service has paused nothing: the card says it is not running, in
// the interface's language, and shows protection again soon after it returns.
TEST_F(ProtectionCardPictures, AStoppedServiceIsSaidAndItsReturnSeenSoon) {
    ownSet(Friction{FrictionType::none, std::nullopt});
    compose();
    service.stop();
    ASSERT_TRUE(waitUntil(
        [&] { return text(item(QStringLiteral("protectionTitle"))) == "Protection service not running"; }))
        << text(item(QStringLiteral("protectionTitle"))).toStdString();
    EXPECT_EQ(cardModel()->property("detail").toString(), "Blocking resumes as soon as it runs again.");
    // The title and detail already explain the stopped service, so the caution text has to stay
    // empty and not say it again.
    EXPECT_EQ(cardModel()->property("cautionText").toString(), QString());
    renderBoth(QStringLiteral("protection-card-service-down"));
    // Only the process is started again. The adapter, the holders and the card stay as they were
    // and nothing asks them to refresh, so the title can change only if the app finds the service
    // by itself.
    ASSERT_NO_FATAL_FAILURE(service.start());
    // The link is tried again every few seconds at most.
    ASSERT_TRUE(waitUntil(
        [&] { return text(item(QStringLiteral("protectionTitle"))) == "Protection active"; }))
        << text(item(QStringLiteral("protectionTitle"))).toStdString();
}

TEST_F(ProtectionCardPictures, TheAgreedWaitCountsDownAndStaysProtectedWhenLeft) {
    // Five minutes is far longer than the steps below need, so the wait is not released while the
    // test is still looking at the countdown.
    ownSet(Friction{FrictionType::delay, 300});
    compose();
    EXPECT_EQ(text(item(QStringLiteral("protectionTitle"))), "Protection active");
    ASSERT_NO_FATAL_FAILURE(openSheet());
    EXPECT_EQ(text(sheetItem(QStringLiteral("unlockTitle"))), "Pause protection");
    EXPECT_EQ(text(sheetItem(QStringLiteral("unlockBody"))),
              "You agreed to wait 5 minutes before pausing. The clock has started.");
    // The full figure is read straight after opening, before waiting for the counting state; later
    // the clock may already show 04:59.
    EXPECT_EQ(text(sheetItem(QStringLiteral("unlockCountdownFigures"))), "05:00");
    ASSERT_TRUE(waitUntil([&] { return unlock->state().kind == UnlockFlowState::Kind::counting; }));
    EXPECT_EQ(text(sheetItem(QStringLiteral("unlockCountdownLabel"))), "Time left");
    EXPECT_FALSE(sheetItem(QStringLiteral("unlockPauseNow"))->isEnabled());
    // The real clock drives the wait, and a loaded machine may be slow to show
    // a tick: what matters is that it counts down from 05:00.
    ASSERT_TRUE(waitUntil(
        [&] { return text(sheetItem(QStringLiteral("unlockCountdownFigures"))).startsWith(QStringLiteral("04:")); },
        "the wait to count down"));
    render(QStringLiteral("protection-unlock-wait-en"));
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("protection-unlock-wait-pt"));
    setLocale(QStringLiteral("en"));

    tap(sheetItem(QStringLiteral("unlockStay")));
    ASSERT_TRUE(waitUntil([&] { return !sheet()->property("visible").toBool(); }));
    // Leaving drops the wait entirely: the flow is idle again, not paused halfway with time
    // already served.
    EXPECT_EQ(unlock->state(), UnlockFlowState::idle());
    EXPECT_TRUE(cardModel()->property("on").toBool());
    EXPECT_FALSE(snack()->isVisible());
    // The card saying "on" is not enough, so the proxy is asked as well.
    EXPECT_TRUE(blocked(0x2001));
}

TEST_F(ProtectionCardPictures, ReleasedByTheServiceThePausesClearsItsRulesAndSwitchingOnReappliesThem) {
    // One second lets the real service release the wait quickly, with no faked clock.
    ownSet(Friction{FrictionType::delay, 1});
    compose();
    // This must hold before the pause. Without it, the unblocked answer after the pause would
    // prove nothing, because the rule might never have been in force.
    ASSERT_TRUE(blocked(0x2101));
    renderBoth(QStringLiteral("protection-card-on"));
    ASSERT_NO_FATAL_FAILURE(openSheet());
    // The controller can be ready before the sheet has drawn its status, so both are awaited. A
    // lookup that finds no item gives the text "<missing>".
    ASSERT_TRUE(waitUntil([&] { return text(sheetItem(QStringLiteral("unlockStatus"))) != "<missing>" &&
                                             unlock->state().kind == UnlockFlowState::Kind::ready; }));
    const QObject* sheetModel = sheet()->property("viewModel").value<QObject*>();
    EXPECT_EQ(sheetModel->property("blockTitle").toString(), "Released");
    EXPECT_EQ(sheetModel->property("blockBody").toString(), "The wait is over. You can pause now.");
    ASSERT_TRUE(sheetItem(QStringLiteral("unlockPauseNow"))->isEnabled());
    renderBoth(QStringLiteral("protection-unlock-released"));

    tap(sheetItem(QStringLiteral("unlockPauseNow")));
    ASSERT_TRUE(waitUntil([&] { return text(snack()) == "Protection paused"; }));
    // By the time the snack bar speaks, the pause is already complete in the database: the mark is
    // stored and the applied document is gone. The card follows the service's state separately, so
    // its switch is waited for.
    EXPECT_TRUE(mark());
    EXPECT_FALSE(await(database->appliedDocument()));
    ASSERT_TRUE(waitUntil([&] { return !cardModel()->property("on").toBool(); }));
    EXPECT_EQ(text(item(QStringLiteral("protectionTitle"))), "Protection paused");
    EXPECT_FALSE(blocked(0x2102));
    render(QStringLiteral("protection-card-paused-en"));
    // The snack bar said it in English; the Portuguese picture goes without it.
    snack()->setVisible(false);
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("protection-card-paused-pt"));
    setLocale(QStringLiteral("en"));

    // Documents were already sent when the rule set was first applied, so only growth past this
    // count shows that switching on sent the rules again.
    const std::size_t sentBefore = adapter->applied.size();
    // Turning protection back on needs no wait and no PIN: the same switch acts at once, without
    // the sheet.
    tap(item(QStringLiteral("protectionSwitch")));
    ASSERT_TRUE(waitUntil([&] { return text(snack()) == "Protection on"; }));
    EXPECT_FALSE(mark());
    EXPECT_GT(adapter->applied.size(), sentBefore);
    ASSERT_TRUE(waitUntil([&] { return cardModel()->property("on").toBool(); }));
    EXPECT_TRUE(blocked(0x2103));
}

TEST_F(ProtectionCardPictures, TheGuardianPinIsAskedForAndAWrongOneLeavesProtectionOn) {
    // The service makes the hash, and the rule set has to carry that same hash, so this comes
    // before ownSet.
    const QString hash = await(real->setParentalPin(QStringLiteral("246813"), std::nullopt));
    ownSet(Friction{FrictionType::pin, std::nullopt}, ParentalPin{hash, true, std::nullopt});
    compose();
    ASSERT_NO_FATAL_FAILURE(openSheet());
    EXPECT_EQ(text(sheetItem(QStringLiteral("unlockTitle"))), "Guardian PIN");
    EXPECT_EQ(text(sheetItem(QStringLiteral("unlockBody"))),
              "On this device, only someone with the PIN can pause protection.");

    // The field is still empty. The error is read without waiting, because an empty PIN is refused
    // in the app before any request goes to the service.
    tap(sheetItem(QStringLiteral("unlockPauseNow")));
    QObject* sheetModel = sheet()->property("viewModel").value<QObject*>();
    EXPECT_EQ(sheetModel->property("pinError").toString(), "Fill in this field.");

    sheetModel->setProperty("pin", QStringLiteral("111111"));
    tap(sheetItem(QStringLiteral("unlockPauseNow")));
    // Unlike the empty field, a wrong PIN is judged by the service, so the message arrives later
    // and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return sheetModel->property("pinError").toString() == "Wrong PIN."; }));
    EXPECT_TRUE(sheet()->property("opened").toBool());
    // A refused PIN must leave no trace at any level: no pause mark, the applied document still
    // stored, and the name still blocked by the proxy.
    EXPECT_FALSE(mark());
    EXPECT_TRUE(await(database->appliedDocument()));
    EXPECT_TRUE(blocked(0x2201));
    render(QStringLiteral("protection-unlock-pin-en"));
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("protection-unlock-pin-pt"));
}

// The sheet is kept and opened again: every opening starts fresh and answers.
TEST_F(ProtectionCardPictures, TheSheetOpenedAgainStartsFreshRefusesAWrongPinAndClosesOnThePause) {
    const QString hash = await(real->setParentalPin(QStringLiteral("246813"), std::nullopt));
    ownSet(Friction{FrictionType::pin, std::nullopt}, ParentalPin{hash, true, std::nullopt});
    compose();
    // Taken once, before the first opening, and used for both openings, since the sheet and its
    // model are kept between them.
    QObject* sheetModel = sheet()->property("viewModel").value<QObject*>();
    // Returns whether the message came, so the caller can assert on it. The second use relies on
    // the reopened sheet having cleared pinError; otherwise the old message would satisfy the wait
    // at once.
    const auto wrongPin = [&] {
        sheetModel->setProperty("pin", QStringLiteral("111111"));
        tap(sheetItem(QStringLiteral("unlockPauseNow")));
        return waitUntil([&] { return sheetModel->property("pinError").toString() == "Wrong PIN."; });
    };
    ASSERT_NO_FATAL_FAILURE(openSheet());
    // Switched on so that the reset can be seen after reopening; left at false, the later check
    // would pass without any reset.
    sheetModel->setProperty("showPin", true);
    ASSERT_TRUE(wrongPin());
    tap(sheetItem(QStringLiteral("unlockStay")));
    ASSERT_TRUE(waitUntil([&] { return !sheet()->property("visible").toBool(); }));

    ASSERT_NO_FATAL_FAILURE(openSheet());
    EXPECT_EQ(sheetModel->property("pin").toString(), "");
    EXPECT_EQ(sheetModel->property("pinError").toString(), "");
    EXPECT_FALSE(sheetModel->property("showPin").toBool());
    // A refused attempt must not leave the buttons locked, neither in the next opening nor, as
    // checked below, right after another refusal.
    EXPECT_TRUE(sheetItem(QStringLiteral("unlockPauseNow"))->isEnabled());
    ASSERT_TRUE(wrongPin());
    EXPECT_TRUE(sheetItem(QStringLiteral("unlockStay"))->isEnabled());

    sheetModel->setProperty("pin", QStringLiteral("246813"));
    tap(sheetItem(QStringLiteral("unlockPauseNow")));
    // The pause is the service checking the PIN and then clearing the rules:
    // two requests the app itself gives a minute and a half each, so on a
    // loaded machine this wait goes past the usual minute.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet()->property("visible").toBool(); }, 200000))
        << "waited 200 s for the sheet to close once the right PIN paused protection";
    EXPECT_FALSE(sheetModel->property("busy").toBool());
    EXPECT_TRUE(mark());
    ASSERT_TRUE(waitUntil([&] { return !cardModel()->property("on").toBool(); }));
}

using UnlockSheetKeyboard = ProtectionCardPictures;

// The suite name is an alias of the card fixture, so SetUp and the helpers are the same and only
// the reported name differs. Apart from setting the PIN text through the model in two places,
// everything goes through key presses.
TEST_F(UnlockSheetKeyboard, TheSheetIsReachedWalkedAndClosedWithKeysAloneAndEachControlIsNamed) {
    const QString hash = await(real->setParentalPin(QStringLiteral("246813"), std::nullopt));
    ownSet(Friction{FrictionType::pin, std::nullopt}, ParentalPin{hash, true, std::nullopt});
    compose();
    ASSERT_TRUE(keyboard::tabTo(&view, QStringLiteral("protectionSwitch")));
    EXPECT_EQ(keyboard::spokenFocus(&view), QStringLiteral("check box: Protection on this device"));
    keyboard::press(&view, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return sheet()->property("opened").toBool(); }));

    // The PIN field has the focus; Tab goes on in reading order and back.
    ASSERT_TRUE(waitUntil([&] { return keyboard::focusedName(&view) == QStringLiteral("unlockPin"); }));
    // Hidden, the PIN is named by its label and read out only as its bullets.
    EXPECT_EQ(keyboard::spokenFocus(&view), QStringLiteral("text field: PIN"));
    // Four digits give four bullets, and readableText returns the field's text in two forms, so
    // both are compared. The next check makes sure that the digits are in neither of them.
    for (Qt::Key digit : {Qt::Key_2, Qt::Key_4, Qt::Key_6, Qt::Key_8}) keyboard::press(&view, digit);
    // Remembered here because the focus moves on, and the same field is read again once the PIN is
    // shown.
    QQuickItem* pinInput = view.activeFocusItem();
    EXPECT_EQ(keyboard::readableText(pinInput), (QStringList{"••••", "••••"}));
    EXPECT_FALSE(keyboard::readableText(pinInput).join(u' ').contains(QStringLiteral("2468")));
    // One Backspace for each digit typed, so the field is empty again before the walk.
    for (int i = 0; i < 4; ++i) keyboard::press(&view, Qt::Key_Backspace);
    QStringList said;
    for (const char* name : {"unlockPinToggle", "unlockPauseNow", "unlockStay"}) {
        keyboard::press(&view, Qt::Key_Tab);
        EXPECT_EQ(keyboard::focusedName(&view), QString::fromLatin1(name));
        said << keyboard::spokenFocus(&view);
    }
    EXPECT_EQ(said, (QStringList{"button: Show the PIN", "button: Pause now", "button: Stay protected"}));
    // Walks backwards from "Stay protected": three steps end on the PIN field, which is where the
    // next Tab starts.
    EXPECT_EQ(keyboard::walk(&view, 3, true), (QStringList{"unlockPauseNow", "unlockPinToggle", "unlockPin"}));

    // Space shows the PIN; Enter on "Pause now" with no PIN says why and sends nothing.
    keyboard::press(&view, Qt::Key_Tab);
    keyboard::press(&view, Qt::Key_Space);
    EXPECT_EQ(keyboard::spokenFocus(&view), QStringLiteral("button: Hide the PIN"));
    // Set through the model and not typed, so the focus stays on the toggle. It is cleared again
    // below, because Enter on "Pause now" has to meet an empty field.
    sheet()->property("viewModel").value<QObject*>()->setProperty("pin", QStringLiteral("1357"));
    EXPECT_EQ(keyboard::readableText(pinInput), (QStringList{"1357", "1357"})) << "shown, it is read as shown";
    sheet()->property("viewModel").value<QObject*>()->setProperty("pin", QString());
    keyboard::press(&view, Qt::Key_Tab);
    keyboard::press(&view, Qt::Key_Return);
    QObject* sheetModel = sheet()->property("viewModel").value<QObject*>();
    EXPECT_EQ(sheetModel->property("pinError").toString(), "Fill in this field.");
    EXPECT_TRUE(sheet()->property("opened").toBool());

    // Escape closes it; protection stays on.
    keyboard::press(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheet()->property("visible").toBool(); }));
    // Checked after Escape so that it covers the whole walk: neither the refused Enter nor closing
    // the sheet may have paused anything.
    EXPECT_FALSE(mark());
    EXPECT_TRUE(cardModel()->property("on").toBool());
    EXPECT_TRUE(blocked(0x2301));
}

}  // namespace
}  // namespace murvello::testing
