// The settings pages driven offscreen over a scripted port and an in-memory own
// rule set: what a person taps and then reads. With SCREENS_RENDER_DIR set the
// states are also saved as pictures.

#include <algorithm>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include "screen_test_support.h"
#include "settings_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

// Fixture that loads a page into the offscreen window, binds it to the fake port and checks what a
// person sees. A test calls host() first, because `own` is an empty optional until then. Later
// changes go through `port`, which the page reads, while saves are read back from own->repository.
class SettingsPictures : public ScreenHost {
protected:
    void host(const QByteArray& qml, RuleSetDocument document = ownDocument({FrictionType::delay, 300}),
              int height = 800) {
        // The own set is built before anything else because the port is given a raw pointer to its
        // controller below; `own` keeps the ownership for the whole test.
        own.emplace(document);
        const bool signedIn = true;
        if (signedIn) port.profile = AccountProfile{"u1", "ana@example.com", QStringLiteral("Ana")};
        port.version = platform::AppVersion{"158", "0.3.2"};
        port.devices = 2;
        port.ownRuleSetObject = own->controller.get();
        hostQml(qml, 1280, height);
        // The root must declare a `port` property for its bindings to follow this. It is set after
        // loading and before showing, so the first visible frame already has its data.
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&port));
        showHosted();
        // The controller loads its document asynchronously, so checks made before this wait could
        // see a page without friction values. A failed ASSERT here ends host() alone, not the test
        // that called it.
        ASSERT_TRUE(waitUntil([&] { return own->controller->hasDocument(); }));
        settle();
    }
    // Dialogs are reached through properties of the root object rather than by searching the item
    // tree. A property that holds no object counts as closed.
    bool popupOpen(const char* property) {
        QObject* popup = view.rootObject()->property(property).value<QObject*>();
        return popup && popup->property("opened").toBool();
    }
    // Both languages, light and dark.
    void renderAll(const QString& name) {
        // Saves four pictures for one name: "protection" gives protection-en, protection-dark-en,
        // protection-pt and protection-dark-pt.
        for (const char* code : {"en", "pt"}) {
            setLocale(QString::fromLatin1(code));
            setDark(false);
            render(name + QStringLiteral("-") + QString::fromLatin1(code));
            setDark(true);
            render(name + QStringLiteral("-dark-") + QString::fromLatin1(code));
        }
        // Back to light and English, because tests go on to compare English texts after the
        // pictures.
        setDark(false);
        setLocale(QStringLiteral("en"));
    }
    // The named sections from the top of the page down.
    QStringList topToBottom(const QStringList& names) {
        // Positions are compared in scene coordinates, since the sections may have different
        // parents. The sort is stable, so sections at the same height keep the order given; a test
        // passes the order it expects and compares the result with it.
        QStringList sorted = names;
        std::stable_sort(sorted.begin(), sorted.end(), [this](const QString& a, const QString& b) {
            return item(a)->mapToScene(QPointF(0, 0)).y() < item(b)->mapToScene(QPointF(0, 0)).y();
        });
        return sorted;
    }

    FakeSettingsPort port;
    std::optional<OwnRuleSet> own;
};

// Walks one hosted page through supervised, free to leave and signed out, by changing the port
// between taps. The order matters: the profile is dropped last, because the sign-out row goes with
// it.
TEST_F(SettingsPictures, AccountVariantSignedInAndOut) {
    host("SettingsScreen { accountTab: true }");
    EXPECT_EQ(text(item("settingsEmail")), "ana@example.com");
    EXPECT_EQ(text(item("settingsAvatarLetter")), "A");
    EXPECT_EQ(text(item("settingsSyncLine")), "this device only");
    EXPECT_EQ(text(item("settingsVersion")), "Version 0.3.2 (158)");
    EXPECT_FALSE(item("settingsFriction")->isVisible());
    EXPECT_FALSE(item("settingsUpdateCard")->isVisible());
    const QStringList accountOrder{"settingsCloud", "settingsRole", "settingsSignOut", "settingsDeleteRow"};
    EXPECT_EQ(topToBottom(accountOrder), accountOrder);
    renderAll(QStringLiteral("settings-account"));

    // Supervised: only the guard's dialog, never the confirmation.
    port.lock = AccountExitLock::supervisionado;
    // The lock was changed without publish(): the page reads it at the moment of the tap, not from
    // an earlier notification.
    tap(item("settingsSignOut"));
    settle();
    EXPECT_TRUE(popupOpen("guardDialog"));
    EXPECT_FALSE(popupOpen("signOutDialog"));
    EXPECT_EQ(view.rootObject()->property("guardDialog").value<QObject*>()->property("title").toString(),
              "This device is supervised");
    render(QStringLiteral("settings-supervised-en"));
    EXPECT_EQ(port.signOuts, 0);
    // Closed by name, since the test holds the dialog as a plain QObject. The next tap then starts
    // from the page with no dialog over it.
    QMetaObject::invokeMethod(view.rootObject()->property("guardDialog").value<QObject*>(), "close");
    settle();

    // Progress kept only here: the question counts what signing out erases.
    port.lock = AccountExitLock::liberado;
    // Three tasks, two focus sessions and the balance of 25 become the sentence checked below. It
    // appears because the port's cloud flag is still false.
    port.wipeCounts = AccountWipeCounts{3, 2};
    port.balance = 25;
    tap(item("settingsSignOut"));
    settle();
    ASSERT_TRUE(popupOpen("signOutDialog"));
    // The message opens with a line about the rules, so just its ending is compared.
    EXPECT_TRUE(view.rootObject()->property("signOutDialog").value<QObject*>()->property("message").toString().endsWith(
        "signing out erases 3 tasks, 25 min of Breath and 2 focus sessions."));
    renderBoth(QStringLiteral("settings-sign-out"));
    QMetaObject::invokeMethod(view.rootObject()->property("signOutDialog").value<QObject*>(), "close");
    settle();
    EXPECT_EQ(port.signOuts, 0);

    // Signed out: the empty card; cloud, sign-out and delete are gone.
    port.profile.reset();
    // Writing the port's fields signals nothing; publish() emits changed(), which makes the page
    // read the account again.
    port.publish();
    settle();
    EXPECT_TRUE(item("settingsNoSession")->isVisible());
    EXPECT_FALSE(item("settingsSignOut")->isVisible());
    EXPECT_FALSE(item("settingsCloudBeforeRole")->isVisible());
    EXPECT_TRUE(item("settingsVersion")->isVisible());
    renderAll(QStringLiteral("settings-signed-out"));
}

// A profile that cannot be read is said, with a retry, like any other failed
// load; never a skeleton that waits for good.
TEST_F(SettingsPictures, AnAccountThatCannotBeReadShowsTheFailureAndTriesAgain) {
    host("SettingsScreen { accountTab: true }");
    // host() signs Ana in, so the failure is staged afterwards: no profile, the failed flag set,
    // then one notification for both.
    port.profile.reset();
    port.profileFailed = true;
    port.publish();
    settle();
    QQuickItem* failure = item("settingsAccountFailed");
    ASSERT_TRUE(failure->isVisible());
    EXPECT_EQ(text(findItem(failure, "loadFailureTitle")), "Couldn't read this device's data");
    EXPECT_FALSE(item("settingsNoSession")->isVisible());
    renderBoth(QStringLiteral("settings-account-failed"));
    // The fake's retry clears the failure and sets loading, so the card must hide although no
    // profile has arrived yet.
    tap(findItem(failure, "retryButton"));
    settle();
    EXPECT_EQ(port.profileRetries, 1);
    EXPECT_FALSE(failure->isVisible());
    // The fake never finishes a retry by itself; the test ends the loading and supplies the
    // profile by hand.
    port.loading = false;
    port.profile = AccountProfile{"u1", "ana@example.com", QStringLiteral("Ana")};
    port.publish();
    settle();
    EXPECT_EQ(text(item("settingsEmail")), "ana@example.com");
}

TEST_F(SettingsPictures, YouVariantChangesFrictionAndTheme) {
    // Tall enough for every section of the page.
    host("SettingsScreen { accountTab: false }", ownDocument({FrictionType::delay, 300}), 1900);
    EXPECT_TRUE(item("settingsFriction")->isVisible());
    EXPECT_TRUE(item("protectionFamilyRow")->isVisible());
    EXPECT_EQ(text(item("protectionFamilyRowDetail")), "2 devices");
    EXPECT_EQ(text(item("frictionDelayTitle")), "5 minutes wait");
    // Role comes before cloud here, the reverse of the account variant, where cloud is above role.
    const QStringList youOrder{"settingsFriction", "settingsProtection", "settingsAppearance", "settingsRole",
                               "settingsCloud", "settingsSignOut", "settingsDeleteRow"};
    EXPECT_EQ(topToBottom(youOrder), youOrder);
    renderAll(QStringLiteral("guardian-account"));

    tap(item("frictionNoneChip"));
    // The save runs asynchronously after the tap. The repository is awaited first and the snack
    // text second, because the message follows a finished save.
    ASSERT_TRUE(waitUntil([&] { return own->repository->saves.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return view.rootObject()->property("snackText").toString() != ""; }));
    EXPECT_EQ(view.rootObject()->property("snackText").toString(), "Friction updated");
    EXPECT_EQ(own->repository->saves.back().friction.type, FrictionType::none);
    EXPECT_EQ(text(item("frictionHint")), "Pausing takes effect immediately. Good for starting out.");

    tap(item("settingsTheme_dark"));
    settle();
    EXPECT_EQ(port.themes, std::vector<ThemeMode>{ThemeMode::dark});
}

TEST_F(SettingsPictures, DelayPillsSaveTheirWaitAndARolePillAsksBeforeChanging) {
    host("SettingsScreen { accountTab: false }", ownDocument({FrictionType::delay, 300}), 1900);
    // The pill's name carries its wait in seconds: 60 is saved as a delay of 60 and then read back
    // in the title as "1 minute wait".
    tap(item("frictionChoice60"));
    ASSERT_TRUE(waitUntil([&] { return own->repository->saves.size() == 1; }));
    EXPECT_EQ(own->repository->saves.back().friction.type, FrictionType::delay);
    EXPECT_EQ(own->repository->saves.back().friction.seconds, 60);
    ASSERT_TRUE(waitUntil([&] { return text(item("frictionDelayTitle")) == "1 minute wait"; }));

    // The current role's pill does nothing; another asks first.
    const QString current = QStringLiteral("own");
    tap(item("settingsRole_" + current));
    settle();
    EXPECT_FALSE(popupOpen("roleDialog"));
    tap(item("settingsRole_resp"));
    ASSERT_TRUE(waitUntil([&] { return popupOpen("roleDialog"); }));
    // Opening the question must not change the role yet; the port hears of it after the confirm
    // button is tapped.
    EXPECT_TRUE(port.roles.empty());
    QObject* dialog = view.rootObject()->property("roleDialog").value<QObject*>();
    // A popup's content is placed in the window's overlay, outside the page's own items, so its
    // button is looked up through the dialog.
    tap(popupItem(dialog, QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !port.roles.empty(); }));
    EXPECT_EQ(port.roles, std::vector<DeviceRole>{DeviceRole::resp});
}

TEST_F(SettingsPictures, ParentalSetDisablesTheChoices) {
    // The stored friction is none, yet the page must speak of the PIN, because the parental mode
    // overrides what is stored.
    host("ProtectionSettingsScreen {}", ownDocument({FrictionType::none, std::nullopt}, RuleSetMode::parental));
    EXPECT_TRUE(item("frictionParentalNote")->isVisible());
    EXPECT_FALSE(item("frictionNoneChip")->isEnabled());
    EXPECT_EQ(text(item("frictionHint")), "Only someone with the PIN can pause.");
    EXPECT_FALSE(item("protectionFamilyRow")->isVisible());
    renderAll(QStringLiteral("protection-parental"));
    // A tap on the disabled chip must reach nothing: after settling, the repository has no save.
    tap(item("frictionNoneChip"));
    settle();
    EXPECT_TRUE(own->repository->saves.empty());
}

TEST_F(SettingsPictures, ProtectionPagePictures) {
    host("ProtectionSettingsScreen {}");
    EXPECT_TRUE(item("protectionIntro")->isVisible());
    renderAll(QStringLiteral("protection"));
}

TEST_F(SettingsPictures, DeletePageAndFeedbackSheetPictures) {
    // The page is wrapped in an Item that declares `port`, so host() can set it on the root and
    // the binding hands it down.
    host("Item { property var port; DeleteAccountPage { anchors.fill: parent; port: parent.port } }");
    renderAll(QStringLiteral("settings-delete-account"));
}

// The longer suggestion: Tab goes from the title to the comment, and Tab
// there leaves it rather than typing a tab into it.
TEST_F(SettingsPictures, TheFeedbackCommentIsAStopOfTheTabKey) {
    // The alias exposes the sheet to C++ as a property of the root, which is how the test finds
    // and opens it.
    host("Item { id: root; property var port: null; property alias sheet: feedback\n"
         "FeedbackSheet { id: feedback; port: root.port; withComment: true } }");
    QObject* sheet = view.rootObject()->property("sheet").value<QObject*>();
    ASSERT_NE(sheet, nullptr);
    QMetaObject::invokeMethod(sheet, "open");
    // `opened` turns true once the enter transition is over, so focus is not moved while the sheet
    // is still coming in.
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    // The title field wraps an inner input, and it is that input which must take the focus for Tab
    // to start from the right place.
    QQuickItem* title = findItem(popupItem(sheet, QStringLiteral("feedbackTitleField")), QStringLiteral("fieldInput"));
    QQuickItem* comment = popupItem(sheet, QStringLiteral("feedbackCommentField"));
    ASSERT_NE(title, nullptr);
    title->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    EXPECT_TRUE(comment->hasActiveFocus());
    // One letter is typed between the two Tabs, so the text must end as "a"; a Tab taken as input
    // would leave a tab character after it.
    QTest::keyClick(&view, Qt::Key_A);
    press(Qt::Key_Tab);
    EXPECT_FALSE(comment->hasActiveFocus());
    EXPECT_EQ(comment->property("text").toString(), QStringLiteral("a"));
    press(Qt::Key_Backtab);
    EXPECT_TRUE(comment->hasActiveFocus());
}

}  // namespace
}  // namespace murvello::testing
