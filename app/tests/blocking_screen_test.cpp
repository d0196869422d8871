// The blocking tab and the schedule editor in the composed app, enforced by
// the real murvello-service of this build (console mode, temporary folders,
// DNS proxy on loopback): what a person types and taps, what the screen then
// says, and what the service answers.

#include <gtest/gtest.h>

#include <csignal>

#include <QAccessible>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QSignalSpy>

#include "features/blocking/blocking_app_sheet.h"
#include <QTemporaryDir>
#include <QTest>

#include "blocking_app_fixture.h"
#include "blocklist_test_support.h"
#include "core/holders/app_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "db_test_support.h"
#include "design/design.h"
#include "entry_test_support.h"
#include "features/blocking/blocking_app_sheet.h"
#include "features/blocking/blocking_services.h"
#include "features/permissions/permission_requests.h"
#include "keyboard_test_support.h"
#include "l10n/l10n.h"
#include "navigation/app_router.h"
#include "navigation/router_inputs.h"
#include "service_process_support.h"
#include "shell/app_context.h"
#include "sync_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using BlockingScreenTest = BlockingAppTest;

// Walks one address through its whole life on the sites tab: added, enforced by the service,
// refused as a duplicate, kept while another tab shows, then removed. The steps share one screen
// and one rule set, so each relies on the state the step before it left, and the counts of 1 or 0
// rules hold only in this order.
TEST_F(BlockingScreenTest, SitesAreAddedRefusedKeptAcrossTabsAndRemovedWithConfirmation) {
    router->go(QStringLiteral("/blocklist"));
    QQuickItem* screen = waitFor(QStringLiteral("blocklistScreen"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->property("selectedTab").toInt(), 0);  // a new screen opens on Apps
    // The rule set loads in its own time. Later lines read own()->document() directly, so nothing
    // may be typed or checked until it is there.
    ASSERT_TRUE(waitUntil([&] { return own()->hasDocument(); }));

    tap(item(QStringLiteral("segment1")));
    QQuickItem* field = waitFor(QStringLiteral("blockingAddressField"));
    ASSERT_NE(field, nullptr);
    QQuickItem* add = item(QStringLiteral("blockingAddButton"));
    // The count line and the empty-list item are checked before the first add, so that the change
    // to "1 address" further down is known to come from that add.
    EXPECT_EQ(item(QStringLiteral("blockingAddressCount"))->property("text").toString(), QStringLiteral("no addresses"));
    EXPECT_NE(findIn(app->root(), QStringLiteral("blockingMyListEmpty")), nullptr);

    // Enter in the field adds the address; the field keeps the keyboard's focus.
    QQuickItem* input = findIn(field, QStringLiteral("fieldInput"));
    ASSERT_NE(input, nullptr);
    // Key events go to the item with active focus, so the inner input has to take it before Return
    // is sent to the window.
    input->forceActiveFocus(Qt::TabFocusReason);
    field->setProperty("text", QStringLiteral("HTTPS://WWW.Example.COM:8080/path?q=1#x"));
    // Stands before the key press so that the message raised by the save falls within its life and
    // take() can return it.
    keyboard::Announcements spoken(app->view.get());
    QTest::keyClick(app->view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return snack() == QStringLiteral("Saved on this device."); }));
    EXPECT_TRUE(spoken.take().contains(QStringLiteral("Saved on this device.")));
    ASSERT_NE(waitFor(QStringLiteral("blockingAddress_example.com")), nullptr);
    EXPECT_TRUE(input->hasActiveFocus());
    EXPECT_EQ(item(QStringLiteral("blockingAddressCount"))->property("text").toString(), QStringLiteral("1 address"));
    EXPECT_EQ(field->property("text").toString(), QString());
    // Fatal, because the next line indexes rules[0]. The pattern there covers subdomains, which is
    // why the lookup that follows asks for ads.example.com and not the typed name.
    ASSERT_EQ(own()->document()->rules.size(), 1u);
    EXPECT_EQ(std::get<DomainTarget>(own()->document()->rules[0].target).pattern, QStringLiteral("*.example.com"));
    // The service takes the saved set in its own time.
    EXPECT_TRUE(waitUntil([&] { return blocked("ads.example.com", 0x2001); }, "the service to block the added site"));
    // The counter-check: a service that blocked every name would pass the wait above but fail
    // here. It runs after that wait, when the saved set is known to be in force, so an unblocked
    // answer can't merely mean that the rules had not arrived.
    EXPECT_FALSE(blocked("example.org", 0x2002));
    // The blocked lookup raised the shield over the tab: back to focus.
    QQuickItem* shield = waitFor(QStringLiteral("shieldScreen"));
    ASSERT_NE(shield, nullptr);
    tap(findIn(shield, QStringLiteral("shieldBack")));
    // The shield lies over the tab, so the taps on the add button below have to wait until it is
    // gone.
    ASSERT_TRUE(waitUntil([&] { return findIn(app->root(), QStringLiteral("shieldScreen")) == nullptr; }));

    // A duplicate and an invalid address stay in the field with their error; blanks do nothing.
    const auto errorOf = [&] { return field->property("errorText").toString(); };
    // This spelling differs from the row on the list but comes down to the same example.com. The
    // error names the reduced form while the field keeps what was typed, so the two checks expect
    // different texts.
    field->setProperty("text", QStringLiteral("www.example.com"));
    tap(add);
    ASSERT_TRUE(waitUntil([&] { return errorOf() == QStringLiteral("example.com is already on the list"); }));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("www.example.com"));
    // A name without a dot is refused as an address and not added as a rule; the rule count of 1 a
    // few lines down confirms it.
    field->setProperty("text", QStringLiteral("localhost"));
    tap(add);
    ASSERT_TRUE(waitUntil([&] { return errorOf() == QStringLiteral("Type a valid address, like example.com"); }));
    // Messages here often carry the same words, so comparing texts could not show a new one. The
    // serial goes up with each message, and an equal serial later means that none was shown.
    const int before = snackSerial();
    field->setProperty("text", QStringLiteral("   "));
    // Takes away the error left by localhost. Otherwise the empty errorText expected below could
    // not tell a blank add that does nothing from an old error still standing.
    QMetaObject::invokeMethod(item(QStringLiteral("blocklistSitesPane"))->property("viewModel").value<QObject*>(),
                              "clearError");
    tap(add);
    // Nothing is supposed to happen, so there is no condition to wait for. The fixed pause gives
    // an unwanted save, error or message time to appear before the three checks.
    QTest::qWait(100);
    EXPECT_EQ(errorOf(), QString());
    EXPECT_EQ(snackSerial(), before);
    EXPECT_EQ(own()->document()->rules.size(), 1u);

    // The typed text survives a visit to another tab.
    field->setProperty("text", QStringLiteral("keep.example.net"));
    tap(item(QStringLiteral("segment2")));
    // The lookup must not find the field while another tab shows, yet the pointer taken at the
    // start is read again after the return. The test therefore depends on the field staying alive
    // while its tab is away, not being built anew.
    EXPECT_EQ(findIn(app->root(), QStringLiteral("blockingAddressField")), nullptr);
    tap(item(QStringLiteral("segment1")));
    ASSERT_NE(waitFor(QStringLiteral("blockingAddressField")), nullptr);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("keep.example.net"));

    // Remove: cancelled keeps the address, confirmed takes it away.
    QObject* dialog = item(QStringLiteral("blocklistSitesPane"))->findChild<QObject*>(QStringLiteral("blockingRemoveDialog"));
    // The dialog is searched for as a child object of the pane because it is not found as an item
    // among the rows. One dialog serves the removals, and its title tells which address it was
    // opened for.
    ASSERT_NE(dialog, nullptr);
    QQuickItem* row = item(QStringLiteral("blockingAddress_example.com"));
    tap(findIn(row, QStringLiteral("addressRemove")));
    // The title and position are read, and the buttons tapped, only once the dialog reports itself
    // opened. In the same way the test goes on after a cancel only when visible has turned false,
    // so the next tap on the row is not caught by a dialog still on its way out.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Remove example.com?"));
    // It asks in the middle of the window, like every dialog, not of the pane under the tabs.
    auto* box = dialog->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(box, nullptr);
    const QPointF middle = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
    // The content's centre, not the dialog's, is measured, and a title above or buttons below can
    // shift it. Hence the wide tolerance of 40: in a window 800 high the centre may lie between
    // 360 and 440.
    EXPECT_NEAR(middle.y(), app->view->height() / 2.0, 40.0);
    tap(popupItem(dialog, QStringLiteral("cancelButton")));
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    // Cancelling has no visible result to wait for beyond the dialog closing, so the pause leaves
    // room for a removal that should not come before the rules are counted.
    QTest::qWait(100);
    EXPECT_EQ(own()->document()->rules.size(), 1u);
    tap(findIn(row, QStringLiteral("addressRemove")));
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    tap(popupItem(dialog, QStringLiteral("confirmButton")));
    // The poll checks that there is a document before it looks into it, so a moment without one
    // counts as "not yet" instead of being dereferenced.
    ASSERT_TRUE(waitUntil([&] { return own()->document() && own()->document()->rules.empty(); }));
    ASSERT_TRUE(waitUntil(
        [&] { return item(QStringLiteral("blockingAddressCount"))->property("text") == QStringLiteral("no addresses"); }));
    EXPECT_EQ(snack(), QStringLiteral("Saved on this device."));
    // Removal has to reach the service as well as the stored set. The name that was blocked
    // earlier is asked for again until it gets through, as the service takes the new set with some
    // delay.
    EXPECT_TRUE(waitUntil([&] { return !blocked("ads.example.com", 0x2003); }));
}

// Names typed and entered faster than a save answers: each Enter adds exactly
// the text the field held then, and what is typed while saves run stays in the
// field. The service is held stopped, so every save waits on it.
TEST_F(BlockingScreenTest, AddressesEnteredFasterThanTheSavesAnswerAreEachAddedWhole) {
    router->go(QStringLiteral("/blocklist"));
    ASSERT_NE(waitFor(QStringLiteral("blocklistScreen")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return own()->hasDocument(); }));
    tap(item(QStringLiteral("segment1")));
    QQuickItem* field = waitFor(QStringLiteral("blockingAddressField"));
    ASSERT_NE(field, nullptr);
    QQuickItem* input = findIn(field, QStringLiteral("fieldInput"));
    ASSERT_NE(input, nullptr);
    input->forceActiveFocus(Qt::TabFocusReason);

    // Sends real key events one by one instead of setting the text property, so the characters
    // pass through the input's own editing just as Return does. toLatin1 limits it to Latin-1
    // text, which is enough for the names used here.
    const auto typeKeys = [&](const QString& text) {
        for (const QChar c : text) QTest::keyClick(app->view.get(), c.toLatin1());
    };
    // SIGSTOP freezes the process without ending it, so requests to it stay unanswered until
    // SIGCONT. Between the two signals only EXPECT checks may stand: a failing ASSERT would return
    // from the test and leave the service frozen.
    const auto pid = static_cast<pid_t>(service.process->processId());
    ::kill(pid, SIGSTOP);
    // Three different names, so that text lost, joined or entered twice shows up in the final
    // list. For example, a field cleared too late would give a pattern made of two names run
    // together.
    const QStringList names{QStringLiteral("one.race-example.com"), QStringLiteral("two.race-example.com"),
                            QStringLiteral("three.race-example.com")};
    for (const QString& name : names) {
        typeKeys(name);
        QTest::keyClick(app->view.get(), Qt::Key_Return);
        // Checked right after the key press, with no waiting: the field has to be empty before the
        // first letter of the next name arrives, although no save has been answered yet.
        EXPECT_EQ(field->property("text").toString(), QString()) << name.toStdString();
    }
    // The same name again while its save waits is a duplicate, and stays.
    typeKeys(names[1]);
    QTest::keyClick(app->view.get(), Qt::Key_Return);
    // This too is read without a wait. The name's save is still held up, so the duplicate check
    // must already know of an address that has been entered but not yet saved.
    EXPECT_EQ(field->property("errorText").toString(), QStringLiteral("two.race-example.com is already on the list"));
    // The refused name is still in the field. Without this reset the next keys would be added to
    // it, and the text expected at the end would not be four.race alone.
    field->setProperty("text", QString());
    // Typed without Return and before the service wakes, so the three saves end while this text is
    // in the field. A save that cleared the field on finishing, not on entry, would wipe it out.
    typeKeys(QStringLiteral("four.race"));
    ::kill(pid, SIGCONT);

    // Gives the stored patterns in document order, or an empty list while there is no document.
    // std::get would throw on a rule with another kind of target, so this reader suits only tests
    // that add nothing but addresses.
    const auto patterns = [&] {
        QStringList out;
        if (!own()->document()) return out;
        for (const Rule& rule : own()->document()->rules) out << std::get<DomainTarget>(rule.target).pattern;
        return out;
    };
    // List comparison also compares order, so the rules must stand in the order the names were
    // entered. Neither four.race nor a second entry for two.race-example.com may be among them.
    const QStringList wanted{QStringLiteral("*.one.race-example.com"), QStringLiteral("*.two.race-example.com"),
                             QStringLiteral("*.three.race-example.com")};
    // Both conditions matter: the patterns may already match while the last save is still running,
    // and the checks below are about the field after all saves have ended.
    ASSERT_TRUE(waitUntil([&] { return patterns() == wanted && !own()->isBusy(); }))
        << "the three addresses saved; the document holds: " << patterns().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return item(QStringLiteral("blockingAddressCount"))->property("text") == QStringLiteral("3 addresses"); }));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("four.race"));
    EXPECT_TRUE(waitUntil([&] { return blocked("www.three.race-example.com", 0x2101); }));
    EXPECT_FALSE(blocked("example.com", 0x2102));
}

// Adds one app and one address and checks that each row hands its own rule, and not its
// neighbour's, to the controls for spending credit. The app is added first and the address second,
// which fixes their places in the rule list as 0 and 1.
TEST_F(BlockingScreenTest, TheTabHoldsTheProtectionCardAndEachOwnAddressAndAppItsCreditControls) {
    router->go(QStringLiteral("/blocklist"));
    QQuickItem* screen = waitFor(QStringLiteral("blocklistScreen"));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return own()->hasDocument(); }));
    QQuickItem* card = findIn(screen, QStringLiteral("blocklistProtectionCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_NE(findIn(card, QStringLiteral("protectionSwitch")), nullptr);
    EXPECT_FALSE(findIn(card, QStringLiteral("protectionTitle"))->property("text").toString().isEmpty());

    // A row hands its own rule to the spend button and the rule's target to
    // the credit pill; with no Breath to spend, neither shows.
    const auto expectCreditControls = [&](QQuickItem* row, const QString& spendName, const Rule& own) {
        // A fatal check inside a lambda leaves only the lambda, so the test itself goes on after
        // it. The control's name is added to the message to tell the app's call from the
        // address's.
        ASSERT_NE(row, nullptr) << spendName.toStdString();
        // findChild walks the object tree and does not look at visibility. That is needed here,
        // since the button is expected to exist while being hidden.
        auto* spend = row->findChild<QQuickItem*>(spendName);
        ASSERT_NE(spend, nullptr) << spendName.toStdString();
        const QVariantMap rule = spend->property("rule").toMap();
        EXPECT_EQ(rule.value(QStringLiteral("id")).toString(), own.id);
        EXPECT_EQ(spend->property("ruleSetId").toString(), QString());
        EXPECT_FALSE(spend->isVisible());
        QQuickItem* pill = nullptr;
        // The pill is recognised by what it has, not by a name: a sibling of the spend button with
        // a target property. property() returns an invalid value for a name an item does not have,
        // which rules out other siblings, and the button itself is left out by comparison.
        for (QQuickItem* child : spend->parentItem()->childItems()) {
            if (child->property("target").isValid() && child != spend) pill = child;
        }
        ASSERT_NE(pill, nullptr);
        // Compares whole maps, so every key of the target has to agree, not only the identifier. A
        // pill bound to another row's rule would differ here.
        EXPECT_EQ(pill->property("target").toMap(), rule.value(QStringLiteral("target")).toMap());
        EXPECT_FALSE(pill->isVisible());
    };

    // The identifier field can be awaited at once because the screen opens on the apps tab,
    // without a tap on a segment.
    QQuickItem* identifier = waitFor(QStringLiteral("appsIdentifierField"));
    ASSERT_NE(identifier, nullptr);
    identifier->setProperty("text", QStringLiteral("game.exe"));
    tap(item(QStringLiteral("appsBlockButton")));
    ASSERT_TRUE(waitUntil([&] { return snack() == QStringLiteral("Saved on this device."); }));
    QQuickItem* appRow = waitFor(QStringLiteral("appRule_game.exe"));
    expectCreditControls(appRow, QStringLiteral("appSpend_game.exe"), own()->document()->rules.at(0));

    tap(item(QStringLiteral("segment1")));
    QQuickItem* field = waitFor(QStringLiteral("blockingAddressField"));
    ASSERT_NE(field, nullptr);
    field->setProperty("text", QStringLiteral("example.com"));
    tap(item(QStringLiteral("blockingAddButton")));
    QQuickItem* addressRow = waitFor(QStringLiteral("blockingAddress_example.com"));
    // The success message from blocking the app has the same words, so waiting for it again would
    // prove nothing. The second rule in the document is the sure sign that this save is in, and
    // at(1) below needs it.
    ASSERT_TRUE(waitUntil([&] { return own()->document()->rules.size() == 2u; }));
    expectCreditControls(addressRow, QStringLiteral("addressSpend_example.com"), own()->document()->rules.at(1));
}

// The protection page in the composed app: its rows open the PIN screen, the
// unlock sheet and, for usage access, the disclosure of the request entry point.
TEST_F(BlockingScreenTest, TheProtectionRowsOpenThePinScreenTheUnlockSheetAndTheDisclosure) {
    router->go(QStringLiteral("/protection"));
    QQuickItem* section = waitFor(QStringLiteral("protectionSection"));
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(waitUntil([&] { return own()->hasDocument(); }));

    tap(item(QStringLiteral("protectionPinRow")));
    // Pages and sheets open over the whole window, above the root page.
    const auto overWindow = [&](const char* name) {
        // Searches from the window's content item, because what opens over the whole window is not
        // looked for under the app's root page. A timeout fails the test without stopping it and
        // returns null, so callers check the pointer before using it.
        QQuickItem* found = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (found = findIn(app->view->contentItem(), QString::fromLatin1(name))) != nullptr; }))
            << name;
        return found;
    };
    QQuickItem* pin = overWindow("pinScreen");
    ASSERT_NE(pin, nullptr);
    EXPECT_FALSE(pin->property("requireCurrent").toBool());  // no PIN yet: define mode
    EXPECT_FALSE(pin->property("hashOnly").toBool());
    // The host is what has to go away when the PIN screen is left. It is fetched while the page is
    // open, and its visible property is then followed until it turns false.
    QObject* pageHost = app->root()->findChild<QObject*>(QStringLiteral("protectionPageHost"));
    ASSERT_NE(pageHost, nullptr);
    // Leaves the screen by calling its closed member by name, without typing a PIN. This way the
    // test covers how the host reacts and not the form inside the page.
    QMetaObject::invokeMethod(pin, "closed", Q_ARG(QString, QString()));
    ASSERT_TRUE(waitUntil([&] { return !pageHost->property("visible").toBool(); }));

    QObject* unlock = section->findChild<QObject*>(QStringLiteral("protectionAdminUnlockSheet"));
    ASSERT_NE(unlock, nullptr);
    // Raises the section's request directly instead of tapping a row. The purpose given here has
    // to come out again in the view model of the sheet, since that is how the sheet knows what is
    // being unlocked.
    QMetaObject::invokeMethod(section, "unlockRequested", Q_ARG(QString, QStringLiteral("deviceAdmin")));
    ASSERT_TRUE(waitUntil([&] { return unlock->property("opened").toBool(); }));
    EXPECT_EQ(unlock->property("viewModel").value<QObject*>()->property("purpose").toString(), QStringLiteral("deviceAdmin"));
    QMetaObject::invokeMethod(unlock, "close");
    ASSERT_TRUE(waitUntil([&] { return !unlock->property("visible").toBool(); }));

    auto* requests = AppContext::of(app->view->engine())->permissionRequests();
    ASSERT_NE(requests, nullptr);
    // Both spies are attached before the request starts, so neither outcome can slip by unseen.
    // The SIGNAL form is matched as text at run time; a changed signature would leave the spy
    // without a connection instead of failing to compile.
    QSignalSpy finished(requests, SIGNAL(finished(QString)));
    QSignalSpy failed(requests, SIGNAL(failed(QString,QString)));
    tap(item(QStringLiteral("protectionPermissionsRow")));
    QObject* sheet = section->property("permissionsSheet").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    QMetaObject::invokeMethod(section->property("model").value<QObject*>(), "grant", Q_ARG(QString, QStringLiteral("usageStats")));
    ASSERT_NE(overWindow("usageAccessConsentScreen"), nullptr);
    // Leaving the disclosure ends the request.
    QMetaObject::invokeMethod(section->property("consentHost").value<QObject*>(), "close");
    // Closing the disclosure may end the request as finished or as failed, and the test accepts
    // either one. Adding the two counts asks for a single outcome: 1 + 0 or 0 + 1 passes, while no
    // report at all runs into the timeout.
    ASSERT_TRUE(waitUntil([&] { return finished.count() + failed.count() == 1; }));
    EXPECT_EQ(findIn(app->view->contentItem(), QStringLiteral("usageAccessConsentScreen")), nullptr);
}

// Covers the two ways to end up with an app listed twice. Blocking it again on the screen must not
// make a second rule, and a second rule that got into the document by another way must still show
// as one row and go with one removal.
TEST_F(BlockingScreenTest, AnExecutableIsBlockedOnceAndTwoRulesOfOneAppGoWithItsRow) {
    router->go(QStringLiteral("/blocklist"));
    ASSERT_NE(waitFor(QStringLiteral("blocklistScreen")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return own()->hasDocument(); }));
    QQuickItem* field = waitFor(QStringLiteral("appsIdentifierField"));
    ASSERT_NE(field, nullptr);
    // Without a label the field is named by its hint.
    EXPECT_EQ(keyboard::spoken(findIn(field, QStringLiteral("fieldInput"))),
              QStringLiteral("text field: ") + field->property("hint").toString());
    EXPECT_FALSE(field->property("hint").toString().isEmpty());
    EXPECT_EQ(item(QStringLiteral("appsEditorNote"))->property("text").toString(),
              QStringLiteral("On this computer, block by executable name, like game.exe."));

    // The same padded text is entered twice. Each pass waits for the message serial to rise,
    // because the words are the same both times and the text of the first message would satisfy a
    // plain comparison in the second pass.
    for (int i = 0; i < 2; ++i) {
        const int before = snackSerial();
        field->setProperty("text", QStringLiteral("  game.exe  "));
        tap(item(QStringLiteral("appsBlockButton")));
        ASSERT_TRUE(waitUntil([&] { return snackSerial() > before; }));
        EXPECT_EQ(snack(), QStringLiteral("Saved on this device."));
        EXPECT_EQ(field->property("text").toString(), QString());
    }
    // Two successful saves, one rule: blocking an app that is already blocked is reported as saved
    // but adds nothing. The two checks on the target show that the spaces around the name are cut
    // and that the label falls back to the identifier when none is given.
    ASSERT_EQ(own()->document()->rules.size(), 1u);
    const auto& target = std::get<AppTarget>(own()->document()->rules[0].target);
    EXPECT_EQ(target.identifier, QStringLiteral("game.exe"));
    EXPECT_EQ(target.label, QStringLiteral("game.exe"));
    QQuickItem* blockedRow = waitFor(QStringLiteral("appRule_game.exe"));
    ASSERT_NE(blockedRow, nullptr);
    // The row, a stop of the Tab key when it opens the app's sheet, is a node
    // named by its app (the focus it takes is told), pressed as tapped;
    // its remove button stays a node of its own.
    QAccessible::setActive(true);
    QAccessibleInterface* rowFace = QAccessible::queryAccessibleInterface(blockedRow);
    ASSERT_NE(rowFace, nullptr);
    EXPECT_EQ(rowFace->role(), QAccessible::ListItem);
    EXPECT_EQ(rowFace->text(QAccessible::Name), QStringLiteral("game.exe"));
    // Compares two truths instead of demanding one: the row offers the press action exactly when
    // it is a stop of the Tab key. A row that can be focused but not pressed fails, and so does
    // the reverse.
    EXPECT_EQ(rowFace->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
              blockedRow->activeFocusOnTab());
    // section takes the part before the first colon, so of a reading such as "button: name" only
    // "button" is compared. The name is checked on its own further down.
    EXPECT_EQ(keyboard::spoken(findIn(blockedRow, QStringLiteral("appRuleRemove"))).section(u':', 0, 0),
              QStringLiteral("button"));
    // Its remove button says which app it removes; the identifier that is its
    // label too is read once, as the name.
    QAccessibleInterface* removeFace =
        QAccessible::queryAccessibleInterface(findIn(blockedRow, QStringLiteral("appRuleRemove")));
    ASSERT_NE(removeFace, nullptr);
    EXPECT_EQ(removeFace->text(QAccessible::Name), QStringLiteral("Remove game.exe"));
    // The description would repeat the identifier, which for this rule is also the label. It has
    // to be empty, or a screen reader would say game.exe twice.
    EXPECT_EQ(rowFace->text(QAccessible::Description), QString());

    // A second no-mode block rule of the same app (as a merge from elsewhere can leave):
    // one row, and its remove unblocks the app for good.
    RuleSetDocument twice = *own()->document();
    // A full copy except for the id, so both rules name the same app and differ only as entries.
    // Keeping the old id would make it the same rule twice, not a second one.
    Rule again = twice.rules[0];
    again.id = QStringLiteral("second-rule");
    twice.rules.push_back(again);
    auto repository = app->entry->scope().read(ruleSetRepositoriesProvider)->forTarget(RuleSetTarget::personal());
    // Saved through the repository and not through the screen, because the loop above showed that
    // the screen never makes a second rule for one app. The controller has to notice the new
    // version by itself, which the next wait confirms.
    await(repository->save(twice.nextVersion(QDateTime::currentDateTimeUtc())));
    ASSERT_TRUE(waitUntil([&] { return own()->document()->rules.size() == 2u; }));
    QQuickItem* row = waitFor(QStringLiteral("appRule_game.exe"));
    tap(findIn(row, QStringLiteral("appRuleRemove")));
    ASSERT_TRUE(waitUntil([&] { return own()->document()->rules.empty(); }));
    EXPECT_EQ(snack(), QStringLiteral("Saved on this device."));
    // An empty document is not enough: the row has to leave the screen too. It follows the
    // document with some delay, hence a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return findIn(app->root(), QStringLiteral("appRule_game.exe")) == nullptr; }));
}

// Goes through the schedule route in three stages: an id that no rule has, a save refused for
// missing choices, and a complete save. The rule is made through the controller first, because the
// route needs its generated id.
TEST_F(BlockingScreenTest, TheScheduleRouteSavesChosenHoursInTheDeviceZoneOrSaysTheRuleIsGone) {
    auto controller = own();
    ASSERT_TRUE(waitUntil([&] { return controller->hasDocument(); }));
    // The label differs from the identifier here on purpose of the header check: "Rule: Game" can
    // only come from the label, not from game.exe.
    await(controller->setAppBlocked(true, QStringLiteral("game.exe"), QStringLiteral("Game"), RulePlatform::windows));
    const QString ruleId = controller->document()->rules.at(0).id;

    router->go(QStringLiteral("/blocklist"));
    ASSERT_NE(waitFor(QStringLiteral("blocklistScreen")), nullptr);
    router->push(QStringLiteral("/blocklist/schedule/unknown-id"));
    ASSERT_NE(waitFor(QStringLiteral("scheduleNotFound")), nullptr);
    // The page for a missing rule must offer no save button, since there is nothing a schedule
    // could be attached to.
    EXPECT_EQ(findIn(app->root(), QStringLiteral("scheduleSave")), nullptr);
    router->pop();
    // The next push has to start from the tab page. Without this wait the second schedule page
    // could be looked up while the first is still leaving.
    ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/blocklist"); }));

    router->push(QStringLiteral("/blocklist/schedule/") + ruleId);
    QQuickItem* header = waitFor(QStringLiteral("scheduleRuleHeader"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->property("text").toString(), QStringLiteral("Rule: Game"));
    // A rule without a schedule opens the form on "all the time". The test then has to choose
    // hours itself before any day or window can be asked for.
    EXPECT_TRUE(item(QStringLiteral("scheduleAllTheTime"))->property("selected").toBool());

    tap(item(QStringLiteral("scheduleChosenHours")));
    ASSERT_NE(waitFor(QStringLiteral("scheduleAddWindow")), nullptr);
    // Saving with no day says why and saves nothing.
    tap(item(QStringLiteral("scheduleSave")));
    ASSERT_NE(waitFor(QStringLiteral("scheduleDayError")), nullptr);
    // One press reports both missing parts together, the day and the window, so a person does not
    // find out about the second only after mending the first.
    EXPECT_NE(findIn(app->root(), QStringLiteral("scheduleWindowError")), nullptr);
    EXPECT_FALSE(controller->document()->rules.at(0).schedule);

    tap(item(QStringLiteral("scheduleDay0")));
    QTest::qWait(50);
    // The day error goes as soon as a day is chosen, without another press of the save button. The
    // short pause lets the form update before the absence is checked.
    EXPECT_EQ(findIn(app->root(), QStringLiteral("scheduleDayError")), nullptr);
    tap(item(QStringLiteral("scheduleAddWindow")));
    QQuickItem* window = waitFor(QStringLiteral("scheduleWindow0"));
    ASSERT_NE(window, nullptr);
    // A new window starts out as 22:00 to 06:00. Its end lies before its start, which the form
    // reads as running past midnight and says so, instead of refusing it.
    EXPECT_EQ(findIn(window, QStringLiteral("windowRange"))->property("text").toString(),
              QStringLiteral("22:00 to 06:00 — crosses into the next day"));

    tap(item(QStringLiteral("scheduleSave")));
    ASSERT_TRUE(waitUntil([&] { return snack() == QStringLiteral("Schedule saved"); }));
    ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/blocklist"); }));
    // Looked up by id and not by position, and only after the app has returned to the tab, when
    // the save is over.
    const auto schedule = controller->document()->ruleById(ruleId)->schedule;
    ASSERT_TRUE(schedule);
    // No step of the test chooses a zone, so this name has to come from the device's setting. It
    // is stored with the schedule because 22:00 means nothing definite without a zone.
    EXPECT_EQ(schedule->tz, QStringLiteral("America/Sao_Paulo"));
    // Ties the first chip to its day: scheduleDay0 is Monday, and the one tap has to give exactly
    // that one day.
    EXPECT_EQ(schedule->days, std::vector<Weekday>{Weekday::mon});
    ASSERT_EQ(schedule->windows.size(), 1u);
    // Times are kept as minutes since midnight: 22 × 60 = 1320 for the start and 6 × 60 = 360 for
    // the end. The end stays smaller than the start when the window crosses midnight; no day's
    // worth of 1440 minutes is added to it.
    EXPECT_EQ(schedule->windows[0].start, 1320);
    EXPECT_EQ(schedule->windows[0].end, 360);
}

// The schedule form by pointer at 1280x800: the day chips stay where they
// were when one is chosen, and with eight windows the time picker and the
// remove dialog show whole in the middle of the window.
TEST_F(BlockingScreenTest, TheScheduleFormWorksByPointerWithEightWindows) {
    auto controller = own();
    ASSERT_TRUE(waitUntil([&] { return controller->hasDocument(); }));
    await(controller->setAppBlocked(true, QStringLiteral("game.exe"), QStringLiteral("Game"), RulePlatform::windows));
    router->go(QStringLiteral("/blocklist"));
    ASSERT_NE(waitFor(QStringLiteral("blocklistScreen")), nullptr);
    router->push(QStringLiteral("/blocklist/schedule/") + controller->document()->rules.at(0).id);
    ASSERT_NE(waitFor(QStringLiteral("scheduleRuleHeader")), nullptr);
    tap(item(QStringLiteral("scheduleChosenHours")));
    ASSERT_NE(waitFor(QStringLiteral("scheduleDay6")), nullptr);
    // The chip is brought into view and left to settle first, because the positions taken below
    // are plain points. Points read during scrolling would no longer be where the chips are when
    // the clicks come.
    reveal(item(QStringLiteral("scheduleDay0")));
    waitUntilStill(item(QStringLiteral("scheduleDay0")));

    // Monday to Sunday, each clicked where it was before any was chosen.
    QList<QPoint> places;
    // All seven centres are collected before the first click. If they were read one at a time, a
    // chip that grew when chosen would push the others along and the test would follow them
    // without noticing.
    for (int day = 0; day < 7; ++day) {
        QQuickItem* chip = item(QStringLiteral("scheduleDay%1").arg(day));
        places << chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint();
    }
    for (const QPoint& place : places) {
        // Clicks a point in the window, not an item. Had the row shifted, the click would land on
        // a neighbour or in a gap, and one of the seven checks below would find its day not
        // selected.
        QTest::mouseClick(app->view.get(), Qt::LeftButton, {}, place);
        QTest::qWait(20);
    }
    for (int day = 0; day < 7; ++day) {
        EXPECT_TRUE(item(QStringLiteral("scheduleDay%1").arg(day))->property("selected").toBool()) << day;
    }
    // Several days at once: check boxes. The one picked last keeps the focus,
    // and Space toggles it there.
    QQuickItem* sunday = item(QStringLiteral("scheduleDay6"));
    QAccessibleInterface* chipIface = QAccessible::queryAccessibleInterface(sunday);
    ASSERT_NE(chipIface, nullptr);
    EXPECT_EQ(chipIface->role(), QAccessible::CheckBox);
    // Sunday was the last place clicked, so it must hold the focus. The Space key that follows
    // goes to the focused item, and this check makes sure that it is this chip.
    EXPECT_TRUE(sunday->hasActiveFocus());
    QTest::keyClick(app->view.get(), Qt::Key_Space);
    QTest::qWait(20);
    // The chip is looked up afresh instead of through the earlier pointer, so the check speaks of
    // the item that is on screen now, even if the row was rebuilt by the toggle.
    EXPECT_FALSE(item(QStringLiteral("scheduleDay6"))->property("selected").toBool());
    EXPECT_TRUE(item(QStringLiteral("scheduleDay6"))->hasActiveFocus());
    QTest::keyClick(app->view.get(), Qt::Key_Space);
    QTest::qWait(20);
    EXPECT_TRUE(item(QStringLiteral("scheduleDay6"))->property("selected").toBool());

    // Each new row is awaited before the next tap, since adding one changes the layout around the
    // button. Rows are numbered from 0, so the eighth is scheduleWindow7.
    for (int i = 0; i < 8; ++i) {
        tap(item(QStringLiteral("scheduleAddWindow")));
        ASSERT_NE(waitFor(QStringLiteral("scheduleWindow%1").arg(i)), nullptr) << "window " << i + 1 << " added";
    }
    QQuickItem* last = waitFor(QStringLiteral("scheduleWindow7"));
    ASSERT_NE(last, nullptr);
    const QRectF window(QPointF(), QSizeF(app->view->size()));
    // Measures the popup's background, which is its visible surface, in window coordinates. It has
    // to lie wholly inside the window and be centred to within 1, and the least height catches a
    // popup that is inside only because it has been squeezed together.
    const auto placedWhole = [&](QObject* popup, qreal minHeight) {
        auto* surface = popup->property("background").value<QQuickItem*>();
        const QRectF box = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
        EXPECT_TRUE(window.contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        EXPECT_GE(box.height(), minHeight);
        EXPECT_NEAR(box.center().x(), window.center().x(), 1);
        EXPECT_NEAR(box.center().y(), window.center().y(), 1);
    };

    tap(findIn(last, QStringLiteral("windowStart")));
    QObject* picker = item(QStringLiteral("scheduleForm"))->property("timePicker").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return picker->property("opened").toBool(); }));
    placedWhole(picker, 250);
    // A screen reader reads the hour wheel as a spin box with its value.
    QQuickItem* hours = popupItem(picker, QStringLiteral("timePickerHours"));
    QAccessible::setActive(true);
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(hours);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::SpinBox);
    EXPECT_EQ(spoken->text(QAccessible::Name), "Hour");
    ASSERT_NE(spoken->valueInterface(), nullptr);
    // The wheel opens on the start of the window that was tapped: 22, from the 22:00 a new window
    // begins with. The largest value of 23 shows a 24-hour range.
    EXPECT_EQ(spoken->valueInterface()->currentValue().toInt(), 22);
    EXPECT_EQ(spoken->valueInterface()->maximumValue().toInt(), 23);
    // The mouse wheel a notch down, then OK: 23:00.
    const QPoint middle = hours->mapToScene(QPointF(hours->width() / 2, hours->height() / 2)).toPoint();
    // One notch of a wheel is 120 units of angle, and the minus sign turns it towards the user.
    // The pixel distance is left empty, as with an ordinary mouse, so the step has to be worked
    // out from the angle alone.
    QWheelEvent turn(middle, app->view->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // sendEvent delivers the event before it returns, so the new value can be read on the next
    // line without waiting. One notch takes the hour from 22 to 23.
    QCoreApplication::sendEvent(app->view.get(), &turn);
    EXPECT_EQ(spoken->valueInterface()->currentValue().toInt(), 23);
    tap(popupItem(picker, QStringLiteral("timePickerOk")));
    ASSERT_TRUE(waitUntil([&] { return !picker->property("visible").toBool(); }));
    // The rows are made again for the new windows; the new start button has the focus.
    last = waitFor(QStringLiteral("scheduleWindow7"));
    ASSERT_NE(last, nullptr);
    // Compared with the button found inside the row as it is now, on every try. Holding on to a
    // button of the old row would make the check fail or read an item that no longer exists.
    EXPECT_TRUE(waitUntil([&] { return app->view->activeFocusItem() == findIn(last, QStringLiteral("windowStart")); }));
    EXPECT_EQ(findIn(last, QStringLiteral("windowRange"))->property("text").toString(),
              QStringLiteral("23:00 to 06:00 — crosses into the next day"));

    tap(findIn(last, QStringLiteral("windowRemove")));
    QObject* dialog = item(QStringLiteral("scheduleForm"))->property("removeDialog").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    placedWhole(dialog, 150);
    tap(popupItem(dialog, QStringLiteral("confirmButton")));
    // The removed row was the last one, so the others keep their numbers 0 to 6 and the absence of
    // scheduleWindow7 is enough to show that it went.
    ASSERT_TRUE(waitUntil([&] { return findIn(app->root(), QStringLiteral("scheduleWindow7")) == nullptr; }));
    // The focus stays in the form, not on the title bar or the window.
    QQuickItem* form = item(QStringLiteral("scheduleForm"));
    // Climbs from the focused item through its parents until it meets the form. With no focused
    // item at all the loop does not run and the answer is false, so lost focus counts as a failure
    // too.
    const auto focusInForm = [&] {
        for (QQuickItem* up = app->view->activeFocusItem(); up; up = up->parentItem()) {
            if (up == form) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(focusInForm)) << app->view->activeFocusItem()->objectName().toStdString();
}

// Pairs two states in which the tab must stay usable: no category lists to offer, and a store that
// refuses to write. In the second the typed address must survive, so that the same tap can be
// tried again.
TEST_F(BlockingScreenTest, WithoutACatalogTheCategoriesSaySoAndAFailedSaveKeepsTheTypedAddress) {
    router->go(QStringLiteral("/blocklist"));
    ASSERT_NE(waitFor(QStringLiteral("blocklistScreen")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return own()->hasDocument(); }));
    tap(item(QStringLiteral("segment1")));

    // This build has no manifest address: no category lists, whatever the last refresh said.
    QQuickItem* empty = waitFor(QStringLiteral("blockingCategoriesEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->property("title").toString(), QStringLiteral("No category lists"));
    EXPECT_EQ(empty->property("message").toString(),
              QStringLiteral("This build of the app ships without the ready-made list catalogue. You can still block "
                             "individual apps and addresses."));

    // The rule set table refuses every write.
    auto database = app->entry->scope().read(appDatabaseProvider);
    // Makes saves fail inside the database itself, so the whole path from the button to the table
    // is run. Both INSERT and UPDATE get a trigger, as a save may write a new row or change an old
    // one. Being BEFORE triggers, they raise the error ahead of the row change.
    const auto refuse = [&](bool on) {
        await(database->run([on](Connection& c) {
            for (const char* when : {"INSERT", "UPDATE"}) {
                // The same name is built for creating and for dropping, for example
                // refuse_rule_sets_INSERT. The calls must alternate: switching on twice would try
                // to create a trigger that already exists.
                const std::string name = std::string("refuse_rule_sets_") + when;
                c.execute(on ? "CREATE TRIGGER " + name + " BEFORE " + when +
                                   " ON local_rule_sets BEGIN SELECT RAISE(FAIL, 'disk full'); END"
                             : "DROP TRIGGER " + name);
            }
        }));
    };
    refuse(true);
    QQuickItem* field = waitFor(QStringLiteral("blockingAddressField"));
    ASSERT_NE(field, nullptr);
    field->setProperty("text", QStringLiteral("news.example.org"));
    tap(item(QStringLiteral("blockingAddButton")));
    ASSERT_TRUE(waitUntil([&] { return snack() == QStringLiteral("Couldn't save right now. Try again."); }));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("news.example.org"));
    // The rule must be absent from the document in memory as well, not only from the table.
    // Otherwise the address would look blocked until the next start.
    EXPECT_TRUE(own()->document()->rules.empty());
    // The list keeps no row for it (a removed row's delegate waits in the list's pool).
    EXPECT_EQ(item(QStringLiteral("blockingSitesList"))->property("count").toInt(), 0);

    // The same text goes through once writes work again.
    refuse(false);
    // No text is set before this tap: it sends what the failed attempt left in the field. That the
    // add succeeds shows that the failure left no pending entry behind to be taken for a
    // duplicate.
    tap(item(QStringLiteral("blockingAddButton")));
    ASSERT_TRUE(waitUntil([&] { return snack() == QStringLiteral("Saved on this device."); }));
    EXPECT_EQ(item(QStringLiteral("blockingSitesList"))->property("count").toInt(), 1);
    EXPECT_EQ(field->property("text").toString(), QString());
    ASSERT_EQ(own()->document()->rules.size(), 1u);
}

// Checks the two sides of the sheet's height, which is the smaller of what the content needs and
// what the window allows. The first part has room to spare; the second shrinks the window until
// the limit applies.
TEST_F(BlockingScreenTest, TheAppSheetIsAsTallAsItsContentAndScrollsWhenTheWindowIsShorter) {
    auto controller = own();
    ASSERT_TRUE(waitUntil([&] { return controller->hasDocument(); }));
    await(controller->setAppBlocked(true, QStringLiteral("game.exe"), QStringLiteral("game.exe"), RulePlatform::windows));
    router->go(QStringLiteral("/blocklist"));
    QQuickItem* screen = waitFor(QStringLiteral("blocklistScreen"));
    ASSERT_NE(screen, nullptr);
    tap(waitFor(QStringLiteral("appRule_game.exe")));
    QObject* sheet = screen->findChild<QObject*>(QStringLiteral("blockingAppSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    auto* body = sheet->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(body, nullptr);
    // The three measures are functions and not stored numbers, because they are read again after
    // the window has changed size.
    const auto height = [&] { return sheet->property("height").toReal(); };
    const auto room = [&] { return sheet->property("maxHeight").toReal(); };
    const auto content = [&] { return body->property("contentHeight").toReal(); };

    // Room to spare: no blank below the last line, nothing to scroll.
    EXPECT_LT(height(), room());
    // The sheet stands 24 taller than its content, so content of 300 would give a sheet of 324.
    // The tolerance of 1 is there for rounding.
    EXPECT_NEAR(height(), content() + 24, 1);

    // A short window: the sheet takes the room it has and its content scrolls.
    const QSize size = app->view->size();
    app->view->resize(size.width(), 280);
    // The resize takes effect through events, so the limit has to drop below the new window height
    // before the heights mean anything. The sheet should then equal the limit while its content is
    // taller than the visible body, which is what makes it scroll.
    ASSERT_TRUE(waitUntil([&] { return room() < 280; }));
    EXPECT_NEAR(height(), room(), 1);
    EXPECT_GT(content(), body->height());
    app->view->resize(size);
}

// A save made from the sheet of one app ends after the sheet was opened
// again for another: the other app's sheet says nothing about it.
TEST_F(BlockingScreenTest, TheAppSheetOpenedAgainShowsNoOutcomeOfTheLastOpening) {
    auto controller = own();
    ASSERT_TRUE(waitUntil([&] { return controller->hasDocument(); }));
    await(controller->setAppBlocked(true, QStringLiteral("game.exe"), QStringLiteral("game.exe"), RulePlatform::windows));
    await(controller->setAppBlocked(true, QStringLiteral("chat.exe"), QStringLiteral("chat.exe"), RulePlatform::windows));
    router->go(QStringLiteral("/blocklist"));
    QQuickItem* screen = waitFor(QStringLiteral("blocklistScreen"));
    ASSERT_NE(screen, nullptr);
    tap(waitFor(QStringLiteral("appRule_game.exe")));
    QObject* sheet = screen->findChild<QObject*>(QStringLiteral("blockingAppSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    // The view model is used directly so that the test holds the running save as a task. A tap on
    // the sheet would give it nothing to await later.
    auto* vm = sheet->property("viewModel").value<AppSheetViewModel*>();
    ASSERT_NE(vm, nullptr);

    auto saving = vm->setBlockedAsync(false);
    // The whole test rests on the save outliving the first opening. Had it ended already, closing
    // and reopening would prove nothing, so this stops the test at once.
    ASSERT_FALSE(saving.isReady());
    QMetaObject::invokeMethod(sheet, "close");
    ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
    // The same sheet object is opened for the other app, and with it the same view model. The
    // arguments are passed as QVariant because that is how a QML function without declared types
    // takes them.
    QMetaObject::invokeMethod(sheet, "openFor", Q_ARG(QVariant, QStringLiteral("chat.exe")),
                              Q_ARG(QVariant, QStringLiteral("chat.exe")));
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    // The save for game.exe ends only here, with the sheet already showing chat.exe. The pause
    // after it lets late handlers run, so that a stray outcome has had its chance to show.
    await(std::move(saving));
    QTest::qWait(50);
    EXPECT_EQ(vm->identifier(), "chat.exe");
    EXPECT_EQ(vm->savedLine(), "");
    EXPECT_FALSE(vm->failed());
    // chat.exe is still blocked. The save just ended unblocked game.exe, so a false here would
    // mean that the result of one app had been written onto the sheet of the other.
    EXPECT_TRUE(vm->blocked());

    // The next change of this opening says it was saved.
    await(vm->setBlockedAsync(false));
    // The other half of the rule: dropping outcomes altogether would pass the checks above, so a
    // save made within this opening has to be announced.
    EXPECT_NE(vm->savedLine(), "");
}

// A suite name of its own, with the same fixture and behaviour, lets these tests be chosen or left
// out by a gtest filter such as BlockingPictures.*.
class BlockingPictures : public BlockingScreenTest {};

// Fills the rule set once and then shows the same states in English and Portuguese. Each pass has
// to end with the sheet closed and the location back at /blocklist, because the next pass starts
// from there with the same app.
TEST_F(BlockingPictures, TheTabTheAppSheetAndTheScheduleEditorInBothLanguages) {
    auto controller = own();
    ASSERT_TRUE(waitUntil([&] { return controller->hasDocument(); }));
    await(controller->setAppBlocked(true, QStringLiteral("game.exe"), QStringLiteral("game.exe"), RulePlatform::windows));
    await(controller->setAppBlocked(true, QStringLiteral("com.example.chat"), QStringLiteral("Chat"),
                                    RulePlatform::android));
    for (const char* host : {"example.com", "news.example.org"}) await(controller->addDomainWithSubdomains(host));
    // The first rule is game.exe, as it was blocked before the others were added. Adding something
    // ahead of it would give the schedule to another rule.
    const QString ruleId = controller->document()->rules.at(0).id;
    Schedule nights;
    nights.tz = QStringLiteral("America/Sao_Paulo");
    nights.days = {Weekday::mon, Weekday::tue, Weekday::wed};
    // In minutes since midnight: 1320 to 360 is 22:00 to 06:00 and crosses midnight, while 480 to
    // 720 is 08:00 to 12:00 on one day. The picture so holds a row of each kind.
    nights.windows = {{1320, 360}, {480, 720}};
    await(controller->setSchedule(ruleId, nights));

    for (const char* language : {"en", "pt"}) {
        l10n::L10n::instance()->setLocale(QString::fromLatin1(language));
        const QString suffix = QStringLiteral("-") + QString::fromLatin1(language);
        router->go(QStringLiteral("/blocklist"));
        QQuickItem* screen = waitFor(QStringLiteral("blocklistScreen"));
        ASSERT_NE(screen, nullptr);
        // Set on every pass, since the first pass leaves the screen on the sites tab and the
        // screen may still be the same one in the second.
        screen->setProperty("selectedTab", 0);
        ASSERT_NE(waitFor(QStringLiteral("appRule_game.exe")), nullptr);
        render(QStringLiteral("blocklist-apps") + suffix);
        tap(findIn(app->root(), QStringLiteral("appRule_game.exe")));
        QObject* sheet = screen->findChild<QObject*>(QStringLiteral("blockingAppSheet"));
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
        render(QStringLiteral("blocklist-app-sheet") + suffix);
        QMetaObject::invokeMethod(sheet, "close");
        ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
        screen->setProperty("selectedTab", 1);
        ASSERT_NE(waitFor(QStringLiteral("blockingAddress_example.com")), nullptr);
        render(QStringLiteral("blocklist-sites") + suffix);

        router->push(QStringLiteral("/blocklist/schedule/") + ruleId);
        // Waits for the second of the two windows, not the first, so that both rows are there when
        // the picture is made.
        ASSERT_NE(waitFor(QStringLiteral("scheduleWindow1")), nullptr);
        render(QStringLiteral("schedule") + suffix);
        router->pop();
        ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/blocklist"); }));
    }
    // The language belongs to an instance shared across the process. It is put back because other
    // tests compare English texts.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

// A stopped service is not a device that cannot block: the pane says the
// service is not running, in the interface's language, and the field still
// takes an address, kept on this device and blocked once the service is back.
TEST_F(BlockingPictures, TheSitesTabOfAStoppedServiceSaysItIsNotRunningInBothLanguages) {
    router->go(QStringLiteral("/blocklist"));
    QQuickItem* screen = waitFor(QStringLiteral("blocklistScreen"));
    ASSERT_NE(screen, nullptr);
    screen->setProperty("selectedTab", 1);
    ASSERT_NE(waitFor(QStringLiteral("blockingAddressField")), nullptr);
    service.stop();
    // Looks the note up on every call and gives an empty text while it is not there, so the wait
    // can poll from before the note appears, and the later call reads it in the new language.
    const auto note = [&] {
        QQuickItem* found = findIn(app->root(), QStringLiteral("blockingSitesOffNote"));
        return found ? found->property("text").toString() : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return note() == QStringLiteral("Protection service not running."); }))
        << "the service-down note; the pane reads: " << note().toStdString();
    QQuickItem* field = item(QStringLiteral("blockingAddressField"));
    EXPECT_TRUE(field->property("enabled").toBool());
    EXPECT_TRUE(item(QStringLiteral("blockingAddButton"))->property("enabled").toBool());
    render(QStringLiteral("blocklist-sites-service-down-en"));
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    // Read straight after the language change, without waiting: the note has to follow the
    // language while it is on screen, not only when the tab is next opened.
    EXPECT_EQ(note(), QStringLiteral("Serviço de proteção parado."));
    render(QStringLiteral("blocklist-sites-service-down-pt"));
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));

    // The save goes to the device's own store, so its message has to come although the service is
    // down. Enforcement is checked separately, after the restart below.
    field->setProperty("text", QStringLiteral("while-down.example"));
    tap(item(QStringLiteral("blockingAddButton")));
    ASSERT_TRUE(waitUntil([&] { return snack() == QStringLiteral("Saved on this device."); }, "the save's message"));
    ASSERT_NE(waitFor(QStringLiteral("blockingAddress_while-down.example")), nullptr);
    EXPECT_EQ(field->property("text").toString(), QString());
    ASSERT_EQ(own()->document()->rules.size(), 1u);
    EXPECT_EQ(std::get<DomainTarget>(own()->document()->rules[0].target).pattern,
              QStringLiteral("*.while-down.example"));

    // Fatal checks inside start() would only return from start(). The wrapper passes such a
    // failure on and ends the test here, instead of letting it wait for a service that did not
    // come up.
    ASSERT_NO_FATAL_FAILURE(service.start());
    EXPECT_TRUE(waitUntil([&] { return blocked("www.while-down.example", 0x3001); },
                          "the service, back, to block the site added while it was stopped"));
}

// The app over a loopback catalog of category lists, its passes stepped by hand.
class BlockingCatalogPictures : public BlockingScreenTest {
protected:
    // Points the app's list settings at the loopback catalog and at a folder within the test's
    // directory. The first version of the list is published here, before the settings are handed
    // on. The function captures copies of the address, folder and timers, and so does not depend
    // on the fixture object.
    void adjust(AppServicesEnvironment& environment) override {
        ASSERT_TRUE(catalogServer.listen());
        catalog.publish(QStringLiteral("social"), QStringLiteral("1"), "chat.example\nfriends.example\n");
        const QUrl manifest = catalog.manifest();
        const QString lists = dir.filePath(QStringLiteral("blocklists"));
        auto passTimers = timers;
        environment.blocklistSettings = [manifest, lists, passTimers] {
            BlocklistServiceSettings settings;
            settings.manifestAddress = manifest;
            settings.storageDirectory = [lists] { return lists; };
            settings.timers = passTimers;
            return settings;
        };
    }
    // Finds the line under a category's name, or null while the category has no row. The two
    // readers below build on it and turn null into an empty text or an invalid colour, so they can
    // be polled at any time.
    QQuickItem* subtitleItem(const QString& category) {
        QQuickItem* row = findIn(app->root(), QStringLiteral("blockingCategory_") + category);
        return row ? findIn(row, QStringLiteral("categorySubtitle")) : nullptr;
    }
    QString categorySubtitle(const QString& category) {
        QQuickItem* subtitle = subtitleItem(category);
        return subtitle ? subtitle->property("text").toString() : QString();
    }
    QColor subtitleColor(const QString& category) {
        QQuickItem* subtitle = subtitleItem(category);
        return subtitle ? subtitle->property("color").value<QColor>() : QColor();
    }

    // The order of these members matters: the catalog is built on the server, and members are made
    // in the order of declaration and destroyed in reverse, so the server is there first and goes
    // last.
    local_backend::HttpServer catalogServer;
    blocklist_test::Catalog catalog{catalogServer};
    std::shared_ptr<enforcement_test::ManualTimerSource> timers = std::make_shared<enforcement_test::ManualTimerSource>();
};

// A list the service did not take blocks nothing: its category says why and
// offers another try, which hands it over once the service can take it.
TEST_F(BlockingCatalogPictures, ACategoryWhoseListTheServiceDidNotTakeShowsTheFailureAndRetries) {
    router->go(QStringLiteral("/blocklist"));
    QQuickItem* screen = waitFor(QStringLiteral("blocklistScreen"));
    ASSERT_NE(screen, nullptr);
    screen->setProperty("selectedTab", 1);
    QQuickItem* row = waitFor(QStringLiteral("blockingCategory_social"));
    ASSERT_NE(row, nullptr);
    // Switching the category on is the only step taken by hand. The lookup below is blocked only
    // after the list has been fetched from the catalog and handed to the service.
    tap(findIn(row, QStringLiteral("categorySwitch")));
    ASSERT_TRUE(waitUntil([&] { return blocked("chat.example", 0x3101); }, "the category's list to be enforced"));
    // The blocked lookup raised the shield over the tab: back to the pane.
    QQuickItem* shield = waitFor(QStringLiteral("shieldScreen"));
    ASSERT_NE(shield, nullptr);
    tap(findIn(shield, QStringLiteral("shieldBack")));
    ASSERT_TRUE(waitUntil([&] { return findIn(app->root(), QStringLiteral("shieldScreen")) == nullptr; }));
    // While the list is in force there must be nothing to retry. This makes the button's later
    // appearance a result of the failed hand-over.
    EXPECT_EQ(findIn(app->root(), QStringLiteral("categoryRetry_social")), nullptr);

    // A newer list arrives while the service is stopped: downloaded, not handed over.
    catalog.publish(QStringLiteral("social"), QStringLiteral("2"), "chat.example\nfriends.example\nnew.example\n");
    service.stop();
    // Moves the hand-stepped clock on by six hours, so that the next pass comes due without real
    // waiting. The service is stopped before this; otherwise the new list would be handed over
    // normally and no failure would show.
    timers->advance(std::chrono::hours(6));
    const QString why =
        QStringLiteral("The protection service isn't running, so the list wasn't handed over. It will be handed over again.");
    ASSERT_TRUE(waitUntil([&] { return categorySubtitle(QStringLiteral("social")).contains(why); },
                          "the category to say its list was not handed over"))
        << categorySubtitle(QStringLiteral("social")).toStdString();
    QQuickItem* retry = waitFor(QStringLiteral("categoryRetry_social"));
    ASSERT_NE(retry, nullptr);
    // Switched on, yet blocking nothing: the row must not read as a quiet, working one.
    const design::MurvelloColors& colors = design::Design::instance()->theme()->colors();
    // rgb() leaves the transparency out of the comparison. The colour is polled because it may
    // reach its final value a little after the text has changed.
    EXPECT_TRUE(waitUntil([&] { return subtitleColor(QStringLiteral("social")).rgb() == colors.cautionText.rgb(); },
                          "the category's note to take the caution colour"));
    render(QStringLiteral("blocklist-sites-list-failed-en"));

    // The service has to be up before the retry is tapped, or the list would be refused once more
    // for the same reason.
    ASSERT_NO_FATAL_FAILURE(service.start());
    tap(retry);
    // new.example is only in version 2 of the list. Its being blocked proves that the new list was
    // handed over, whereas chat.example could still be blocked by version 1.
    ASSERT_TRUE(waitUntil([&] { return blocked("new.example", 0x3102); }, "the retried list to be enforced"));
    EXPECT_TRUE(waitUntil([&] { return findIn(app->root(), QStringLiteral("categoryRetry_social")) == nullptr; },
                          "the retry to go once the list is handed over"));
    EXPECT_FALSE(categorySubtitle(QStringLiteral("social")).contains(why));
    EXPECT_TRUE(waitUntil([&] { return subtitleColor(QStringLiteral("social")).rgb() == colors.textMuted.rgb(); },
                          "the category's note to go back to the quiet colour"));
}

class ModeEditorPictures : public BlockingScreenTest {};

// Saves two modes and then shows, in each language, the modes tab, the editor with a mode in it,
// the editor while it waits, and the page for a mode that does not exist. Every page pushed is
// popped again before the next, so the location is /blocklist between them.
TEST_F(ModeEditorPictures, TheModesTabTheEditorWhileLoadingAndAModeThatIsGoneInBothLanguages) {
    auto controller = own();
    ASSERT_TRUE(waitUntil([&] { return controller->hasDocument(); }));
    Schedule evenings;
    evenings.tz = QStringLiteral("America/Sao_Paulo");
    evenings.days = {Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri};
    // 1140 to 1320 minutes since midnight is 19:00 to 22:00, a window that stays within one day.
    evenings.windows = {{1140, 1320}};
    const auto modeId = await(controller->saveModeWithApps(
        {AppTarget{RulePlatform::windows, QStringLiteral("steam.exe"), QStringLiteral("steam.exe")},
         AppTarget{RulePlatform::windows, QStringLiteral("discord.exe"), QStringLiteral("discord.exe")}},
        true, std::nullopt, QStringLiteral("Study"), evenings));
    // The save returns an optional id, which is dereferenced below to find the card and open the
    // editor, so it has to be checked first. The second mode is saved without a schedule, so the
    // tab shows a card of each kind.
    ASSERT_TRUE(modeId);
    const auto offModeId = await(controller->saveModeWithApps(
        {AppTarget{RulePlatform::windows, QStringLiteral("chrome.exe"), QStringLiteral("chrome.exe")}}, false,
        std::nullopt, QStringLiteral("Weekend"), std::nullopt));
    ASSERT_TRUE(offModeId);

    for (const char* language : {"en", "pt"}) {
        l10n::L10n::instance()->setLocale(QString::fromLatin1(language));
        const QString suffix = QStringLiteral("-") + QString::fromLatin1(language);
        router->go(QStringLiteral("/blocklist"));
        QQuickItem* tabs = waitFor(QStringLiteral("blocklistScreen"));
        ASSERT_NE(tabs, nullptr);
        tabs->setProperty("selectedTab", 2);
        ASSERT_NE(waitFor(QStringLiteral("modeCard_") + *modeId), nullptr);
        ASSERT_NE(waitFor(QStringLiteral("modeCard_") + *offModeId), nullptr);
        render(QStringLiteral("blocklist-modes") + suffix);

        router->push(QStringLiteral("/blocklist/mode?modo=") + *modeId);
        QQuickItem* name = waitFor(QStringLiteral("modeNameField"));
        ASSERT_NE(name, nullptr);
        // The name and an app's chip show that the editor has loaded the mode given in the route
        // and has not opened as an empty form.
        EXPECT_EQ(name->property("text").toString(), QStringLiteral("Study"));
        ASSERT_NE(waitFor(QStringLiteral("modeChip_steam.exe")), nullptr);
        render(QStringLiteral("personal-mode-editor-edit") + suffix);

        // Without its services the editor waits for the rule set.
        QQuickItem* screen = waitFor(QStringLiteral("modeEditorScreen"));
        ASSERT_NE(screen, nullptr);
        // The services are kept so that they can be put back. They are replaced by a null pointer
        // that still has the type QObject*, not by an empty variant, so the property receives a
        // value of the kind it holds.
        const QVariant services = screen->property("services");
        screen->setProperty("services", QVariant::fromValue<QObject*>(nullptr));
        ASSERT_NE(waitFor(QStringLiteral("modeEditorLoading")), nullptr);
        // Without a loaded rule set there must be no save button: saving then could write a form
        // that was never filled from the stored mode.
        EXPECT_EQ(findIn(app->root(), QStringLiteral("modeSave")), nullptr);
        render(QStringLiteral("personal-mode-editor-loading") + suffix);
        // Put back before the page is popped, so that the screen leaves in the state it was opened
        // in.
        screen->setProperty("services", services);
        router->pop();
        ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/blocklist"); }));

        router->push(QStringLiteral("/blocklist/mode?modo=gone"));
        QQuickItem* missing = waitFor(QStringLiteral("modeEditorMissing"));
        ASSERT_NE(missing, nullptr);
        // The expected title is taken from the catalogue by its key, so that one check fits both
        // passes of the loop.
        EXPECT_EQ(missing->property("title").toString(), l10n::L10n::instance()->catalogue().text("modesGone"));
        EXPECT_EQ(findIn(app->root(), QStringLiteral("modeSave")), nullptr);
        render(QStringLiteral("personal-mode-editor-gone") + suffix);
        router->pop();
        ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/blocklist"); }));
    }
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

}  // namespace
}  // namespace murvello::testing
