// The pairing wizard driven through its screen, offscreen, over the real
// pairing service against the backend test server: the code step's refusals,
// a pairing whose token sync fails to start, the permission row that turns
// allowed when the service runs, then name, year, "Start".

#include <QAccessible>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <QAccessible>

#include <stdexcept>

#include "core/kid/kid_holders.h"
#include "core/holders/enforcement_holders.h"
#include "features/kid/kid_pairing_port.h"
#include "features/kid/kid_pairing_view_model.h"
#include "features/permissions/permission_requests.h"
#include "kid_fake_adapter.h"
#include "kid_home_test_support.h"
#include "kid_test_support.h"
#include "core/state/lifecycle_provider.h"
#include "keyboard_test_support.h"
#include "list_rows.h"
#include "screen_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using namespace kid_test;
using View = KidPairingViewModel::View;
using Permissions = KidPairingViewModel::PermissionsState;

// The fake kid adapter with a permission status the test sets.
class PermissionAdapter : public FakeKidAdapter {
public:
    // Denied from the start, so a fresh wizard has one permission left. A test changes this field
    // first and then refreshes the controller, as the new value is seen at the next status read.
    PermissionState service = PermissionState::denied;
    bool statusFails = false;
    QCoro::Task<PermissionStatus> permissionStatus() override {
        // The co_return below makes this function a coroutine, so the exception is kept in the
        // task and reaches whoever awaits it, not the plain caller. The flag is tested at every
        // call, so one adapter can fail first and answer later.
        if (statusFails) throw EnforcementException(QStringLiteral("unavailable"), QStringLiteral("service down"));
        PermissionStatus status;
        // The single entry in the map is why the permissions step shows one row and the hint
        // counts "1 permission left."
        status.states[EnforcementPermission::windowsService] = service;
        co_return status;
    }
};

// SetUp hosts the wizard on a computer not yet paired, with the code step in front. Tests that
// need another stored state write their settings, call loadStore() again and build a port of their
// own, because the port made in SetUp keeps the store it was given.
class KidPairingScreenPictures : public ScreenHost, public KidFixture {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // without its server. The server starts before its gateway is handed to the pairing setup
        // below.
        ASSERT_TRUE(backend.start());
        loadStore();
        KidPairingSetup setup;
        setup.store = store;
        setup.adapter = adapter;
        setup.gateway = backend.gateway;
        setup.backendUrl = QStringLiteral("http://127.0.0.1");
        setup.publishableKey = QStringLiteral("pk");
        setup.timeZone = QStringLiteral("America/Sao_Paulo");
        setup.hostName = [] { return QStringLiteral("sala-pc"); };
        // The flag is shared, not copied by value: the setup is built here, before the test body
        // runs, and a test can still turn the failure on afterwards. With the flag false the task
        // ends at once and counts as a started sync.
        setup.startTokenSync = [flag = syncFails]() -> QCoro::Task<void> {
            if (*flag) throw std::runtime_error("token sync");
            co_return;
        };
        KidPairingPort::Parts parts;
        parts.link = std::make_shared<KidLinkController>(store);
        parts.store = store;
        parts.pairing = std::make_shared<KidPairingService>(setup);
        // Built on the same adapter the tests hold, so a change to its fields shows in the wizard
        // after a refresh.
        parts.permissions = std::make_shared<PermissionStatusController>(adapter, events, lifecycle);
        parts.windows = true;
        // Kept beside the port so that tests can refresh the controller and wait for its loading
        // to end.
        permissions = parts.permissions;
        port = std::make_unique<KidPairingPort>(parts);

        hostQml("KidPairingScreen {}", 900, 900);
        // The port is passed as a plain QObject pointer, which gives the screen no ownership; the
        // fixture or the test must keep the port alive while the screen uses it.
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
    }

    // Looked up at each call, never stored: hosting the screen again makes a new root object with
    // a new view model, and a kept pointer would be left on the old one.
    QObject* vm() { return view.rootObject()->property("viewModel").value<QObject*>(); }
    View viewName() { return vm()->property("view").value<View>(); }
    // Empties the field through its property, then sends real key events, so the text goes through
    // the same input path as a person's typing. Each call replaces what was there. Characters go
    // through toLatin1(), so the value must stay within Latin-1.
    void type(const QString& name, const QString& value) {
        QQuickItem* field = item(name);
        field->forceActiveFocus();
        field->setProperty("text", QString());
        for (const QChar c : value) QTest::keyClick(&view, c.toLatin1());
    }
    void pressPrimary() { tap(item(QStringLiteral("kidPairPrimaryButton"))); }
    ::testing::AssertionResult waitIdle() {
        return waitUntil([&] { return !vm()->property("busy").toBool(); }, "the pairing screen to be idle");
    }

    KidBackend backend;
    std::shared_ptr<PermissionAdapter> adapter = std::make_shared<PermissionAdapter>();
    // Initialised from the adapter, so the adapter must stay declared above it: members are built
    // in the order they are declared.
    EnforcementEventsHolder events{adapter};
    platform::AppLifecycle lifecycle;
    std::shared_ptr<PermissionStatusController> permissions;
    std::shared_ptr<bool> syncFails = std::make_shared<bool>(false);
    std::unique_ptr<KidPairingPort> port;
    // A member and not a local of its test, because the window still holds the pointer when the
    // test body returns.
    std::unique_ptr<KidPairingPort> leftPort;
};

TEST_F(KidPairingScreenPictures, TheLeavePanelOfAComputerThatLeftTheFamily) {
    // Written before loadStore(), so that the store the new port is built on already knows the
    // computer has left. The SetUp port was made without this mark and would still show the code
    // step.
    putSetting(*db, kid_keys::leftFamily, QString::fromLatin1(kid_keys::leftPending));
    loadStore();
    KidPairingPort::Parts parts;
    parts.link = std::make_shared<KidLinkController>(store);
    parts.store = store;
    parts.windows = true;
    leftPort = std::make_unique<KidPairingPort>(parts);
    hostQml("KidPairingScreen {}", 900, 900);
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(leftPort.get()));
    showHosted();
    ASSERT_EQ(viewName(), View::Leave);
    renderBoth(QStringLiteral("kid-pairing-leave"));
}

// Connect pressed from the keyboard, twice over a refusal and once more to
// pair: the button keeps the focus each time.
TEST_F(KidPairingScreenPictures, ConnectPressedWithTheKeyboardKeepsTheFocus) {
    type(QStringLiteral("kidPairCodeField"), QStringLiteral("abc12"));
    // The code is read in its field, not as six boxes of a letter or none.
    const QStringList shown = keyboard::texts(&view);
    EXPECT_FALSE(shown.contains(QString())) << shown.join(u'|').toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("A"))) << shown.join(u'|').toStdString();
    type(QStringLiteral("kidPairCodeField"), QStringLiteral("abc123"));
    press(Qt::Key_Tab);
    // Space acts on whatever holds the focus, so the presses below would prove nothing if Tab had
    // landed elsewhere.
    ASSERT_EQ(focused(), QStringLiteral("kidPairPrimaryButton"));
    keyboard::Announcements spoken(&view);
    for (int i = 0; i < 2; ++i) {
        backend.answer(QStringLiteral("device_pair"), {{"error", "expired"}});
        press(Qt::Key_Space);
        // The count of calls tells this press from the one before: the first press waits for 1,
        // the second for 2. Waiting on the error line alone could be met by the line the first
        // refusal left.
        ASSERT_TRUE(waitUntil([&] { return backend.calls(QStringLiteral("device_pair")).size() == i + 1; }));
        ASSERT_TRUE(waitIdle());
        EXPECT_TRUE(item(QStringLiteral("kidPairError"))->isVisible());
        EXPECT_EQ(focused(), QStringLiteral("kidPairPrimaryButton")) << "press " << i + 1;
        // Spoken again on the second refusal, the same words.
        EXPECT_EQ(spoken.take(), QStringList{"This code has expired. Ask your guardian for a new one."}) << i + 1;
    }
    // Paired: the code step gives way to the permissions, the focus still on the button.
    backend.answer(QStringLiteral("device_pair"), {{"device_id", "dev-7"}, {"member_id", "mem-7"}, {"family_id", "fam-7"}});
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return viewName() == View::Permissions; }));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(focused(), QStringLiteral("kidPairPrimaryButton"));
}

TEST_F(KidPairingScreenPictures, TheCodeStepShowsEachRefusalAndCallsOnlyWithSixCharacters) {
    renderBoth(QStringLiteral("kid-pairing-code"));

    type(QStringLiteral("kidPairCodeField"), QStringLiteral("abc12"));
    QAbstractItemModel* boxes = list_rows::modelOf(vm(), "codeBoxes");
    // Five characters typed in small letters show as capitals, and the sixth box is present but
    // empty.
    EXPECT_EQ(list_rows::columnOf(boxes, "text"), (QVariantList{"A", "B", "C", "1", "2", ""}));
    pressPrimary();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(text(item(QStringLiteral("kidPairError"))), "The code has 6 characters.");
    // The length is checked before the network: with five characters the message comes from the
    // wizard itself and the server hears nothing.
    EXPECT_TRUE(backend.calls(QStringLiteral("device_pair")).isEmpty());

    // An edit clears the error line; the character typed fills its own box only.
    item(QStringLiteral("kidPairCodeField"))->forceActiveFocus();
    // Started after the first five characters, so it records the sixth alone. Its index is 5, as
    // the boxes count from 0.
    list_rows::ChangeLog typed(boxes);
    // One key sent directly, because type() would empty the field first and so change the other
    // boxes too.
    QTest::keyClick(&view, '3');
    EXPECT_FALSE(item(QStringLiteral("kidPairError"))->isVisible());
    EXPECT_EQ(list_rows::columnOf(boxes, "text"), (QVariantList{"A", "B", "C", "1", "2", "3"}));
    EXPECT_EQ(typed.changed, QList<int>{5});
    EXPECT_EQ(typed.reshaped, 0);

    // The answer is a function, so each refusal is set on the server just before its own press and
    // not while the table is built.
    struct Case {
        std::function<void()> answer;
        QString text;
    };
    const Case cases[] = {
        {[&] { backend.answer(QStringLiteral("device_pair"), {{"error", "expired"}}); },
         "This code has expired. Ask your guardian for a new one."},
        {[&] { backend.refuse(QStringLiteral("device_pair"), QStringLiteral("28000"), 401); },
         "This device needs a new connection. Tap Connect again."},
    };
    for (const Case& c : cases) {
        c.answer();
        pressPrimary();
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("kidPairError"))->isVisible(); }));
        EXPECT_EQ(text(item(QStringLiteral("kidPairError"))), c.text);
        EXPECT_EQ(viewName(), View::Code);
    }
    // The code as typed reaches the service, which normalises it.
    EXPECT_EQ(backend.calls(QStringLiteral("device_pair")).last()["p_code"], "ABC123");
}

TEST_F(KidPairingScreenPictures, AFailingSyncStartStillPairsAndTheWizardRunsToTheEnd) {
    *syncFails = true;
    // The server accepts the pairing; what fails is the sync started on this computer. The wizard
    // must still move on, since the code has been used by then.
    backend.answer(QStringLiteral("device_pair"), {{"device_id", "dev-7"}, {"member_id", "mem-7"}, {"family_id", "fam-7"}});
    type(QStringLiteral("kidPairCodeField"), QStringLiteral("ABC123"));
    pressPrimary();
    ASSERT_TRUE(waitUntil([&] { return viewName() == View::Permissions; }));
    ASSERT_TRUE(waitIdle());

    // The protection service is not running: one row, one permission left.
    ASSERT_TRUE(waitUntil([&] { return !permissions->isLoading(); }));
    EXPECT_EQ(item(QStringLiteral("kidPairPermission0"))->property("value").toString(), "not allowed yet");
    EXPECT_TRUE(keyboard::spoken(item(QStringLiteral("kidPairPermission0"))).startsWith(QStringLiteral("button: ")));
    EXPECT_EQ(text(item(QStringLiteral("kidPairHint"))), "1 permission left.");
    EXPECT_FALSE(vm()->property("buttonEnabled").toBool());
    renderBoth(QStringLiteral("kid-pairing-permissions"));

    adapter->service = PermissionState::granted;
    // The task is held and not awaited here; the wait below lets it run and watches the row, which
    // is where the result must show.
    auto refresh = permissions->refresh();
    ASSERT_TRUE(waitUntil(
        [&] { return item(QStringLiteral("kidPairPermission0"))->property("value").toString() == "allowed"; }));
    // Allowed, the row is a line of text, no longer a button Tab skips.
    EXPECT_TRUE(keyboard::spoken(item(QStringLiteral("kidPairPermission0"))).startsWith(QStringLiteral("text: ")));
    EXPECT_FALSE(item(QStringLiteral("kidPairPermission0"))->activeFocusOnTab());
    EXPECT_TRUE(vm()->property("buttonEnabled").toBool());
    pressPrimary();
    // Read without waiting: leaving the permissions step happens within the press, while leaving
    // the profile step further down has to be waited for.
    EXPECT_EQ(viewName(), View::Profile);
    // The name field is named by its label.
    {
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(item(QStringLiteral("kidPairNameField")));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("YOUR NAME"));
    }

    // The name field is named for a screen reader as its section is.
    QAccessible::setActive(true);
    QAccessibleInterface* nameFace = QAccessible::queryAccessibleInterface(item(QStringLiteral("kidPairNameField")));
    ASSERT_NE(nameFace, nullptr);
    EXPECT_EQ(nameFace->text(QAccessible::Name), "YOUR NAME");

    // Spaces only, then a name without a year: Continue stays disabled.
    type(QStringLiteral("kidPairNameField"), QStringLiteral("   "));
    // With a year picked, the name is all that holds the button back, so this shows that three
    // spaces do not count as a name.
    tap(item(QStringLiteral("kidPairYear4")));
    EXPECT_FALSE(vm()->property("buttonEnabled").toBool());
    EXPECT_EQ(text(item(QStringLiteral("kidPairHint"))), "Write your name and pick your year to continue.");
    // The year tapped earlier survives the change of name, so the name alone is enough to enable
    // the button now.
    type(QStringLiteral("kidPairNameField"), QStringLiteral("Ana"));
    EXPECT_TRUE(vm()->property("buttonEnabled").toBool());
    renderBoth(QStringLiteral("kid-pairing-profile"));
    pressPrimary();
    ASSERT_TRUE(waitUntil([&] { return viewName() == View::Ready; }));
    EXPECT_EQ(text(item(QStringLiteral("kidPairBody"))), "Welcome, Ana. The agreement now applies on this device.");
    EXPECT_TRUE(list_rows::columnOf(list_rows::modelOf(vm(), "summary"), "text")
                    .contains("Year 4 lessons and games unlock extra time"));
    renderBoth(QStringLiteral("kid-pairing-ready"));

    // The spy is in place before the press, or a signal sent during the press would be missed. The
    // text form of the signal is used because the view model is known here only as a QObject.
    QSignalSpy finished(vm(), SIGNAL(finished()));
    ASSERT_TRUE(waitIdle());
    pressPrimary();
    ASSERT_TRUE(waitUntil([&] { return finished.count() >= 1; }));
    EXPECT_TRUE(store->link().profile && store->link().profile->setupDone);
}

// The wizard's rows ask through the app's request entry point: usage access
// shows its disclosure for a supervised audience before anything is asked.
TEST_F(KidPairingScreenPictures, PermissionRowsAskThroughTheRequestEntryPoint) {
    // Declared before the port that points to it, so it is destroyed after that port.
    PermissionRequests requests(permissions.get());
    KidPairingPort::Parts parts;
    parts.link = std::make_shared<KidLinkController>(store);
    parts.store = store;
    parts.permissions = permissions;
    parts.requests = &requests;
    KidPairingPort wired(parts);

    QStringList audiences;
    QObject::connect(&requests, &PermissionRequests::consentRequested, &requests,
                     [&](int ticket, const QString& audience) {
                         audiences.append(audience);
                         // Closed from the event loop, after the signal has returned, as a person
                         // would close it later. The ticket is copied because this handler's
                         // arguments are gone by then.
                         QTimer::singleShot(0, &requests, [&requests, ticket] { requests.consentClosed(ticket, false); });
                     });
    await(wired.requestPermission(EnforcementPermission::usageStats));
    EXPECT_EQ(audiences, QStringList{QStringLiteral("supervised")});
}

// A permission status that cannot be read says so on the permissions step,
// with a retry that reads it again, instead of waiting for ever.
TEST_F(KidPairingScreenPictures, APermissionStatusThatCannotBeReadSaysSoAndReadsAgain) {
    seedPairing(*db);
    loadStore();
    // Set before the new controller is built, so its first read already fails. The controller from
    // SetUp was made while the adapter still answered.
    adapter->statusFails = true;
    KidPairingPort::Parts parts;
    parts.link = std::make_shared<KidLinkController>(store);
    parts.store = store;
    parts.permissions = std::make_shared<PermissionStatusController>(adapter, events, lifecycle);
    parts.windows = true;
    KidPairingPort resumed(parts);
    // The old screen is dropped and the component cache cleared before hosting again, so the
    // engine loads the host file afresh.
    view.setSource(QUrl());
    view.engine()->clearComponentCache();
    hostQml("KidPairingScreen {}", 900, 900);
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&resumed));
    showHosted();
    ASSERT_EQ(viewName(), View::Permissions);
    ASSERT_TRUE(waitUntil([&] { return vm()->property("permissionsState").value<Permissions>() == Permissions::PermissionsFailed; }));
    EXPECT_TRUE(item(QStringLiteral("kidPairPermissionsFailed"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("kidPairPermissionsFailed"))->property("message").toString(),
              "Couldn't read this device's permissions right now.");
    EXPECT_TRUE(rowsOf(vm(), "permissionRows").isEmpty());
    // An empty list of rows must not pass for "nothing left to allow": with the status unknown the
    // button stays disabled.
    EXPECT_FALSE(vm()->property("buttonEnabled").toBool());
    renderBoth(QStringLiteral("kid-pairing-permissions-failed"));

    // The adapter recovers before the tap, so the retry is the read that succeeds. The service is
    // still denied, hence "not allowed yet" afterwards.
    adapter->statusFails = false;
    tap(item(QStringLiteral("kidPairPermissionsRetry")));
    ASSERT_TRUE(waitUntil([&] { return vm()->property("permissionsState").value<Permissions>() == Permissions::PermissionsReady; }));
    EXPECT_EQ(item(QStringLiteral("kidPairPermission0"))->property("value").toString(), "not allowed yet");
    EXPECT_FALSE(item(QStringLiteral("kidPairPermissionsFailed"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("kidPairPermissionsRetry"))->isVisible());
    // Unloads the screen while its port is still alive; the port is a local and goes away at the
    // end of this test.
    view.setSource(QUrl());
}

// A restart resumes where the stored link stands, whatever the wizard chose before.
TEST_F(KidPairingScreenPictures, ARestartResumesFromTheStoredDetails) {
    seedPairing(*db);
    putSetting(*db, kid_keys::displayName, QStringLiteral("Bia"));
    putSetting(*db, kid_keys::grade, QStringLiteral("3"));
    loadStore();
    KidPairingPort::Parts parts;
    parts.link = std::make_shared<KidLinkController>(store);
    parts.store = store;
    KidPairingPort resumed(parts);
    // The view model is driven without a screen, as the step it opens on depends on the stored
    // link alone. It is declared after the port, so it goes first.
    KidPairingViewModel model;
    model.setPort(&resumed);
    // Paired, with a name and a grade stored, the wizard opens on its last step. From there back()
    // walks one step at a time, Ready to Profile to Permissions, though none of them was visited
    // in this run.
    EXPECT_EQ(model.view(), View::Ready);
    model.back();
    EXPECT_EQ(model.view(), View::Profile);
    model.back();
    EXPECT_EQ(model.view(), View::Permissions);
    // No back from the permissions.
    EXPECT_FALSE(model.canGoBack());
}

}  // namespace
}  // namespace murvello::testing
