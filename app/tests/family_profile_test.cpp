/*
 * Drives the guardian's Profile screen by tapping its items, then reads back the view model's
 * signals and text, the calls the server recorded, or what is on screen. A test first prepares its
 * RPC answers and cached family, then starts the world, hosts the QML and hands the screen its
 * port and settings as properties. Results that arrive through the backend or a popup are awaited
 * with waitUntil, while settle() lets the screen come to rest before a direct check. The header
 * test skips the screen and uses a bare view model, and the picture fixture at the end reuses the
 * same steps to render screens in two languages.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "features/family/guardian_profile_view_model.h"
#include "family_test_support.h"
#include "screen_test_support.h"
#include "settings_test_support.h"
#include "wait_until.h"

// The guardian's Profile tab offscreen, against the stand-in backend through
// the real cached family repository: the header, the devices and those still
// waiting, the add-device flow with its family and pair-device sheet, the
// suggestion and the theme.
namespace murvello::testing {
namespace {

using family::GuardianProfileViewModel;

class GuardianProfile : public ScreenHost {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        world = std::make_unique<FamilyWorld>(server);
        server.setTable("family_members", json::array());
    }
    // Signing in supplies the Ana Souza account unless the test has already set a profile of its
    // own; a signed-out open leaves the profile as it is. The port is read after world->start(),
    // and both properties are set before the window is shown.
    void open(bool signedIn) {
        world->start(signedIn);
        if (signedIn && !settings.profile)
            settings.profile = AccountProfile{QStringLiteral("u1"), QStringLiteral("ana@example.com"),
                                              QStringLiteral("Ana Souza")};
        hostQml("GuardianProfileScreen {}", 420, 1200);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(world->port.get()));
        view.rootObject()->setProperty("settings", QVariant::fromValue<QObject*>(&settings));
        showHosted();
        settle();
    }
    // Reads from the hosted root object, so this and the helpers below work only when the screen
    // itself is the root. A test that wraps the screen in another item has to look it up by name.
    GuardianProfileViewModel* vm() {
        return view.rootObject()->property("viewModel").value<GuardianProfileViewModel*>();
    }
    QObject* pageHost() { return view.rootObject()->property("pageHost").value<QObject*>(); }
    QObject* sheet() { return view.rootObject()->property("pairSheet").value<QObject*>(); }
    // A missing sheet counts as closed. On a Qt Quick Controls popup, `opened` turns true once the
    // enter transition has ended, so waiting for it also makes the sheet's items ready to tap.
    bool sheetOpen() { return sheet() && sheet()->property("opened").toBool(); }
    QQuickItem* sheetItem(const QString& name) { return popupItem(sheet(), name); }
    // Ana (m1) has both computers: d1, seen a minute ago, and d2, seen nine days ago and revoked
    // eight days ago. Bia (m2) is pending and has none. Call it before open().
    void familyWithAna() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        world->cacheFamily({cachedMember("m1", "Ana"), cachedMember("m2", "Bia", "pending")},
                           {cachedDevice("d1", "m1", "Notebook", now.addSecs(-60)),
                            cachedDevice("d2", "m1", "Old PC", now.addDays(-9), R"({"state":"active"})",
                                         now.addDays(-8))});
    }

    // Declared before the world so that it is destroyed after it, as the world is built on this
    // server.
    local_backend::BackendServer server;
    std::unique_ptr<FamilyWorld> world;
    FakeSettingsPort settings;
};

TEST_F(GuardianProfile, HeaderFollowsTheAccount) {
    struct Case {
        std::optional<AccountProfile> account;
        const char* name;
        const char* badge;
        const char* email;
    };
    // With neither name nor e-mail the header falls back to "Guardian" and "G". A name of three
    // spaces still counts as a name: it is shown unchanged, and its badge becomes "?". The badge
    // for "bia" is its first letter in upper case.
    const std::vector<Case> cases{
        {std::nullopt, "Guardian", "G", ""},
        {AccountProfile{"u1", "", std::nullopt}, "Guardian", "G", ""},
        {AccountProfile{"u1", "bia@example.com", QStringLiteral("   ")}, "   ", "?", "bia@example.com"},
        {AccountProfile{"u1", "bia@example.com", QStringLiteral("bia")}, "bia", "B", "bia@example.com"},
    };
    world->start(false);
    GuardianProfileViewModel model;
    model.setPort(world->port.get());
    model.setSettings(&settings);
    for (const auto& c : cases) {
        settings.profile = c.account;
        // The checks follow without a wait, so the model must give the new account as soon as
        // publish() returns.
        settings.publish();
        EXPECT_EQ(model.headerName(), QString::fromUtf8(c.name));
        EXPECT_EQ(model.badge(), QString::fromUtf8(c.badge));
        EXPECT_EQ(model.email(), QString::fromUtf8(c.email));
    }
}

TEST_F(GuardianProfile, ARevokedDeviceIsListedButNotCounted) {
    familyWithAna();
    open(true);
    ASSERT_TRUE(waitUntil([&] { return vm()->deviceRows()->count() == 2; }));
    settle();
    EXPECT_EQ(text(item("guardianProfileName")), "Ana Souza");
    // Two rows are listed, but d2 is revoked, which leaves one connected.
    EXPECT_EQ(text(item("guardianProfileCount")), "CONNECTED DEVICES · 1");
    EXPECT_TRUE(item("guardianProfileDevice_d2")->isVisible());
    EXPECT_TRUE(item("guardianProfilePending_m2")->isVisible());

    // Created after the screen has opened, so it records just the two taps below, in their order.
    QSignalSpy pushes(vm(), &GuardianProfileViewModel::pushRequested);
    tap(item("guardianProfileDevice_d1"));
    tap(item("guardianProfileAccount"));
    ASSERT_EQ(pushes.size(), 2);
    EXPECT_EQ(pushes[0][0].toString(), "/family/device/d1");
    EXPECT_EQ(pushes[1][0].toString(), "/resp/conta");
}

TEST_F(GuardianProfile, AddDeviceSignsInCreatesTheFamilyThenPairs) {
    server.setRpc("create_family", [](const json&) { return local_backend::BackendServer::rpcResult("f1"); });
    server.setRpc("create_invite", [](const json&) { return local_backend::BackendServer::rpcResult("K7Q2M9"); });
    open(false);
    QSignalSpy pushes(vm(), &GuardianProfileViewModel::pushRequested);
    tap(item("guardianProfileAddDevice"));
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0][0].toString(), "/auth/sign-in");

    // Coming back still signed out stops the flow without a word.
    vm()->signInClosed();
    // Nothing can be awaited when nothing should happen, so the screen is given time to react
    // before the page is checked.
    settle();
    EXPECT_FALSE(pageHost()->property("opened").toBool());

    tap(item("guardianProfileAddDevice"));
    // The session has to exist before signInClosed(), which is where the flow decides whether to
    // go on. The first return, still signed out, ended it, hence the second tap on the button.
    world->signInNow();
    vm()->signInClosed();
    ASSERT_TRUE(waitUntil([&] { return pageHost()->property("opened").toBool(); }));
    tap(popupItem(pageHost(), "createFamilyButton"));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    EXPECT_EQ(server.rpcCalls("create_family").size(), 1u);
    // The family was created a moment ago and has no member who could be given another code.
    EXPECT_FALSE(sheetItem("pairAgain")->isVisible());

    sheetItem("pairName")->setProperty("text", "  Leo ");
    tap(sheetItem("pairPrimary"));
    ASSERT_TRUE(waitUntil([&] { return sheetItem("pairCodeCard")->isVisible(); }));
    // The spaces around "  Leo " are trimmed before sending. A new child is sent with a role and
    // no member id.
    EXPECT_EQ(server.rpcCalls("create_invite")[0],
              (json{{"p_family_id", "f1"}, {"p_display_name", "Leo"}, {"p_role", "dependent"}}));
    EXPECT_EQ(sheetItem("pairPrimary")->property("label").toString(), "Close");
    EXPECT_TRUE(sheetItem("pairName")->isVisible());
    tap(sheetItem("pairPrimary"));
    ASSERT_TRUE(waitUntil([&] { return !sheetOpen(); }));
}

// No call to signInClosed() here: the screen has to notice by itself that the router's location
// has come back from the sign-in route.
TEST_F(GuardianProfile, TheFlowGoesOnWhenTheSignInRouteCloses) {
    server.setRpc("create_family", [](const json&) { return local_backend::BackendServer::rpcResult("f1"); });
    world->start(false);
    // A router that only keeps its location, as the screen reads it.
    hostQml("Item {\n"
            "  QtObject { id: router; objectName: \"router\"; property string location: \"/resp/perfil\"\n"
            "             function push(l) { location = l } }\n"
            "  GuardianProfileScreen { anchors.fill: parent; router: router }\n"
            "}",
            420, 1200);
    // The root is a plain Item holding the router, so the screen is found by name and its
    // properties are set on it directly.
    QObject* screen = item("guardianProfileScreen");
    QObject* router = view.rootObject()->findChild<QObject*>("router");
    ASSERT_NE(router, nullptr);
    screen->setProperty("port", QVariant::fromValue<QObject*>(world->port.get()));
    screen->setProperty("settings", QVariant::fromValue<QObject*>(&settings));
    showHosted();
    settle();
    tap(item("guardianProfileAddDevice"));
    EXPECT_EQ(router->property("location").toString(), "/auth/sign-in");

    // Signing in comes before the location changes back; in the other order the return would look
    // like an abandoned sign-in and stop the flow.
    world->signInNow();
    router->setProperty("location", "/resp/perfil");
    auto* host = screen->property("pageHost").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return host->property("opened").toBool(); }));
    EXPECT_TRUE(popupItem(host, "createFamilyButton")->isVisible());
}

TEST_F(GuardianProfile, APairAgainCodeNamesTheChildTwice) {
    server.setRpc("create_invite", [](const json&) { return local_backend::BackendServer::rpcResult("P4X8N2"); });
    familyWithAna();
    open(true);
    tap(item("guardianProfileAddDevice"));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    settle();
    EXPECT_TRUE(sheetItem("pairAgain")->isVisible());
    EXPECT_EQ(sheetItem("pairAgain_m1")->property("label").toString(), "New code for Ana");
    tap(sheetItem("pairAgain_m1"));
    ASSERT_TRUE(waitUntil([&] { return sheetItem("pairCodeCard")->isVisible(); }));
    // For a child already in the family the call carries the member id instead of a role, so the
    // code is tied to m1 and no second Ana is added.
    EXPECT_EQ(server.rpcCalls("create_invite")[0],
              (json{{"p_family_id", "f1"}, {"p_display_name", "Ana"}, {"p_member_id", "m1"}}));
    EXPECT_FALSE(sheetItem("pairName")->isVisible());
    EXPECT_FALSE(sheetItem("pairAgain")->isVisible());
    EXPECT_EQ(text(sheetItem("pairExisting")),
              "Type the code on the new device Ana will use. The devices Ana already has stay connected.");
}

TEST_F(GuardianProfile, SuggestionAndTheme) {
    open(true);
    auto* feedback = view.rootObject()->property("feedbackSheet").value<QObject*>();
    tap(item("guardianProfileSuggestion"));
    ASSERT_TRUE(waitUntil([&] { return feedback->property("opened").toBool(); }));
    QMetaObject::invokeMethod(feedback, "close");
    // Waits for `visible` rather than `opened`, which already turns false while the popup is still
    // closing.
    ASSERT_TRUE(waitUntil([&] { return !feedback->property("visible").toBool(); }));
    EXPECT_EQ(vm()->suggestionDetail(), "Tell us what the app is missing");
    // Emits the sheet's signal by hand in place of a real submission. Closing the sheet without it
    // left the detail text unchanged, as the check above shows.
    QMetaObject::invokeMethod(feedback, "sent");
    EXPECT_EQ(vm()->suggestionDetail(), "Received — thanks for the heads-up");

    vm()->selectTheme(QStringLiteral("dark"));
    ASSERT_TRUE(waitUntil([&] { return vm()->themeMode() == "dark"; }));
    // The fake port keeps each chosen theme in order, so the later check expects dark followed by
    // system.
    EXPECT_EQ(settings.themes, (std::vector<ThemeMode>{ThemeMode::dark}));
    EXPECT_EQ(vm()->modeDetail(), "Dark · only in your app");

    // Whoever picked a theme can go back to following the system.
    tap(findItem(item("guardianProfileThemeSwitch"), QStringLiteral("themeOption_system")));
    ASSERT_TRUE(waitUntil([&] { return vm()->themeMode() == "system"; }))
        << "waited a minute for the system theme to be chosen";
    EXPECT_EQ(settings.themes, (std::vector<ThemeMode>{ThemeMode::dark, ThemeMode::system}));
}

class GuardianProfilePictures : public GuardianProfile {
protected:
    // Renders the current state once per language, for example guardian-profile-en and
    // guardian-profile-pt, then returns to English so that the next steps start from the same
    // language.
    void both(const QString& name) {
        for (const char* code : {"en", "pt"}) {
            setLocale(QString::fromLatin1(code));
            settle();
            render(name + QLatin1Char('-') + QString::fromLatin1(code));
        }
        setLocale(QStringLiteral("en"));
    }
};

TEST_F(GuardianProfilePictures, DevicesAndPairSheet) {
    server.setRpc("create_invite", [](const json&) { return local_backend::BackendServer::rpcResult("K7Q2M9"); });
    familyWithAna();
    open(true);
    // Without this wait the first picture could be taken before the device rows have loaded.
    ASSERT_TRUE(waitUntil([&] { return vm()->deviceRows()->count() == 2; }));
    both(QStringLiteral("guardian-profile"));
    tap(item("guardianProfileAddDevice"));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(); }));
    both(QStringLiteral("guardian-profile-pair-sheet"));
    tap(sheetItem("pairAgain_m1"));
    ASSERT_TRUE(waitUntil([&] { return sheetItem("pairCodeCard")->isVisible(); }));
    both(QStringLiteral("guardian-profile-pair-code"));
}

}  // namespace
}  // namespace murvello::testing
