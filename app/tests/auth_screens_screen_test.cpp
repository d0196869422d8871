/*
 * Loads the real QML screens into an offscreen view, operates them with key presses and taps, and
 * reads back what is visible, what is spoken and what the server received. The shared host starts
 * the server and a signed-out world once for each test; open() then loads a screen, hands it port
 * and router, and shows it. Items are found by object name, so renaming one in QML breaks the
 * lookups here. The last test only renders pictures.
 */
#include <QJSEngine>
#include <QQmlEngine>
#include <QQuickItem>

#include "auth_screens_test_support.h"
#include "keyboard_test_support.h"
#include "screen_test_support.h"

// The account screens offscreen, against the stand-in backend: the two
// arrangements by width, when a field shows its error, what a person sees
// after a wrong password, a sign-up that needs its code, and the pictures.
namespace murvello::testing {
namespace {

class AuthScreenHost : public ScreenHost {
protected:
    // The assertion ends the set-up when the server does not start, so no world is built over a
    // dead server and the test body does not run.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        world = cloudAuthWorld(server);
    }
    // The screen standalone, or embedded with a recording flow.
    void open(const char* screen, int width, bool embedded = false) {
        reload(QByteArray(screen) + " {}", width);
        QObject* root = view.rootObject();
        root->setProperty("port", QVariant::fromValue<QObject*>(&world->port));
        root->setProperty("router", QVariant::fromValue<QObject*>(&world->router));
        if (embedded) {
            // The recording flow is built on the view's own engine, because its controls are
            // handed to QML as a value of that engine.
            flow = std::make_unique<RecordingFlow>(view.engine());
            root->setProperty("flowControls", QVariant::fromValue(flow->controls));
        }
        showHosted();
    }
    // The host file is rewritten for each screen: the engine must not keep the last one.
    void reload(const QByteArray& qml, int width) {
        // The old screen is unloaded before the cache is cleared, so the new source is loaded from
        // the rewritten file and not from a component still in use.
        view.setSource(QUrl());
        view.engine()->clearComponentCache();
        hostQml(qml, width, 800);
    }
    // Typing goes in at the cursor and does not clear the field first, so a second call continues
    // the text. A failed assertion ends only this helper, not the calling test.
    void typeInto(const QString& field, const QString& text) {
        QQuickItem* input = findItem(item(field), QStringLiteral("fieldInput"));
        ASSERT_NE(input, nullptr);
        input->forceActiveFocus();
        typeText(text);
    }
    // Keys go to whatever has the focus, and characters outside Latin-1 cannot be typed this way.
    void typeText(const QString& text) {
        for (const QChar c : text) QTest::keyClick(&view, c.toLatin1());
    }
    QString fieldMessage(const QString& field) { return text(findItem(item(field), QStringLiteral("fieldMessage"))); }
    // False both for an item that does not exist and for one that is hidden, itself or through a
    // parent, so a check for false does not tell the two apart.
    bool shown(const QString& name) {
        QQuickItem* it = findItem(view.rootObject(), name);
        return it && it->isVisible();
    }

    local_backend::BackendServer server;
    std::unique_ptr<AuthWorld> world;
    std::unique_ptr<RecordingFlow> flow;
};

using AuthScreensScreenTest = AuthScreenHost;

TEST_F(AuthScreensScreenTest, TwoPanesFrom1024AndTheBandBelow) {
    struct Case {
        int width;
        bool embedded;
        bool panel;
        bool wordmark;
        bool back;
    };
    // At 1024 the panel replaces the band. Below it, the standalone screen has the wordmark and no
    // back control, and the embedded one the reverse.
    const Case cases[] = {
        {1024, false, true, false, true},
        {1023, false, false, true, false},
        {1023, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.embedded);
        open("SignInScreen", c.width, c.embedded);
        EXPECT_EQ(shown("authBrandPanel"), c.panel);
        EXPECT_EQ(shown("authBrandBand"), !c.panel);
        EXPECT_EQ(shown("authWordmark"), c.wordmark);
        EXPECT_EQ(shown("authBack"), c.back);
        view.setSource(QUrl());
    }
}

TEST_F(AuthScreensScreenTest, AFieldShowsItsErrorOnlyOnceLeftAndDropsItWhenFixed) {
    open("SignInScreen", 1280);
    typeInto("signInEmail", "ana@exa");
    EXPECT_EQ(fieldMessage("signInEmail"), QString());
    // Moving the focus to the password is what counts as leaving the address field; until then the
    // unfinished text shows no error.
    findItem(item("signInPassword"), "fieldInput")->forceActiveFocus();
    EXPECT_EQ(fieldMessage("signInEmail"), QStringLiteral("Enter a valid email."));
    typeInto("signInEmail", "mple.c");
    EXPECT_EQ(fieldMessage("signInEmail"), QStringLiteral("Enter a valid email."));
    typeText(QStringLiteral("o"));
    EXPECT_EQ(fieldMessage("signInEmail"), QString());
}

TEST_F(AuthScreensScreenTest, SubmittingEmptyShowsBothErrorsAndSendsNothing) {
    open("SignInScreen", 1280);
    // The recorder is set up before the tap so that it catches what the tap sets off.
    keyboard::Announcements spoken(&view);
    tap(item("sign-in-submit"));
    EXPECT_EQ(fieldMessage("signInEmail"), QStringLiteral("Enter your email."));
    // Each field's error is spoken as it shows.
    EXPECT_EQ(spoken.take(), (QStringList{QStringLiteral("Enter your email."), QStringLiteral("Enter your password.")}));
    EXPECT_EQ(fieldMessage("signInPassword"), QStringLiteral("Enter your password."));
    EXPECT_EQ(server.http().requests("POST", "/auth/v1/token").size(), 0);
}

TEST_F(AuthScreensScreenTest, WrongPasswordShowsTheNoteAndTheEmailIsRewritten) {
    open("SignInScreen", 1280);
    typeInto("signInEmail", " Ana@Example.com");
    typeInto("signInPassword", "wrong");
    keyboard::Announcements spoken(&view);
    tap(item("sign-in-submit"));
    ASSERT_TRUE(eventually([&] { return shown("signInError"); }));
    EXPECT_EQ(item("signInError")->property("text").toString(), QStringLiteral("Wrong e-mail or password."));
    // The whole list is compared, so the message must be spoken once and with nothing beside it.
    EXPECT_EQ(spoken.take(), QStringList{QStringLiteral("Wrong e-mail or password.")});
    // The field itself now shows the address as it was sent, without the space and the capitals
    // typed above.
    EXPECT_EQ(text(findItem(item("signInEmail"), "fieldInput")), QStringLiteral("ana@example.com"));
    EXPECT_TRUE(shown("googleButton"));
}

TEST_F(AuthScreensScreenTest, SignUpWantsTheTermsThenTheCodeConfirmsEmbedded) {
    server.setConfirmationRequired(true);
    open("SignUpScreen", 1280, true);
    typeInto("signUpEmail", "bia@example.com");
    typeInto("signUpPassword", "secret-pass-2");
    keyboard::Announcements spoken(&view);
    tap(item("sign-up-submit"));
    EXPECT_EQ(text(item("termsError")), QStringLiteral("You need to accept the terms to continue."));
    // Only the presence of the sentence is checked, as the submit may announce other things as
    // well.
    EXPECT_TRUE(spoken.take().contains(QStringLiteral("You need to accept the terms to continue.")));
    // The tick box takes the focus and is the check box a screen reader
    // reads, named by the sentence.
    EXPECT_TRUE(keyboard::spoken(item("termsCheckbox")).startsWith(QStringLiteral("check box: I've read and accept the ")));
    EXPECT_EQ(server.http().requests("POST", "/auth/v1/signup").size(), 0);
    tap(item("termsCheckbox"));
    // Ticking the box removes the message at once; no second submit is needed.
    EXPECT_FALSE(shown("termsError"));
    tap(item("sign-up-submit"));
    ASSERT_TRUE(eventually([&] { return shown("signUpConfirmation"); }));
    // The code field takes the keyboard from the button that went with the form.
    EXPECT_TRUE(eventually([&] { return keyboard::focusedName(&view) == QStringLiteral("confirmCode"); }));
    EXPECT_EQ(text(item("confirmTitle")), QStringLiteral("Check your email"));
    EXPECT_EQ(text(item("resendCountdown")), QStringLiteral("Resend in 01:00"));
    EXPECT_FALSE(shown("resendCode"));

    // Letters are dropped and the rest is cut at six: 12ab345678 becomes 12345678 and then 123456.
    typeInto("confirmCode", "12ab345678");
    EXPECT_EQ(text(findItem(item("confirmCode"), "fieldInput")), QStringLiteral("123456"));
    // The field is already full at six digits, so the real code could not be typed without
    // emptying it first.
    findItem(item("confirmCode"), "fieldInput")->setProperty("text", QString());
    typeInto("confirmCode", server.lastOtp(QStringLiteral("bia@example.com")));
    tap(item("sign-up-confirm"));
    ASSERT_TRUE(eventually([&] { return !flow->calls().isEmpty(); }));
    EXPECT_EQ(flow->calls(), QStringList{QStringLiteral("done")});
}

// The two documents of the terms sentence are links the keyboard reaches
// after the tick box, each named and opened by Enter or Space.
TEST_F(AuthScreensScreenTest, TheTermsLinksAreReachedByTabAndOpenedByKeys) {
    open("SignUpScreen", 1280);
    item("termsCheckbox")->forceActiveFocus(Qt::TabFocusReason);
    keyboard::press(&view, Qt::Key_Tab);
    EXPECT_EQ(keyboard::spokenFocus(&view), QStringLiteral("link: Terms of Use"));
    // Opening a document leaves the focus on its link, so the next Tab goes on to the second one.
    keyboard::press(&view, Qt::Key_Return);
    keyboard::press(&view, Qt::Key_Tab);
    EXPECT_EQ(keyboard::spokenFocus(&view), QStringLiteral("link: Privacy Policy"));
    keyboard::press(&view, Qt::Key_Space);
    // The size is asserted first because the two lines below index into the list.
    ASSERT_EQ(world->opener->opened.size(), 2);
    EXPECT_TRUE(world->opener->opened[0].path().endsWith(QStringLiteral("/termos")));
    EXPECT_TRUE(world->opener->opened[1].path().endsWith(QStringLiteral("/privacidade")));
    keyboard::press(&view, Qt::Key_Tab);
    EXPECT_EQ(keyboard::spokenFocus(&view), QStringLiteral("button: Create account"));
    // The way to sign-in is a link too, and read as one.
    EXPECT_EQ(keyboard::spoken(item("signInLink")), QStringLiteral("link: Sign in"));
    EXPECT_TRUE(item("signInLink")->activeFocusOnTab());
}

// While its sign-in runs, the external provider's button shows its progress
// and a second tap starts nothing.
using GoogleButtonTest = ScreenHost;

// The press action counts into a property of the host, where the test can read it. The second half
// clears busy and taps the same button again: the count of 1 proves that a tap does reach it, so
// the 0 before came from the busy state.
TEST_F(GoogleButtonTest, TapsWhileBusyDoNothing) {
    hostQml("Item { id: host; property int taps: 0\n"
            "  GoogleButton { objectName: \"googleButton\"; label: \"Continue with Google\"; busy: true\n"
            "                 pressAction: function() { host.taps += 1 } } }",
            420, 200);
    showHosted();
    QQuickItem* button = item(QStringLiteral("googleButton"));
    tap(button);
    EXPECT_EQ(view.rootObject()->property("taps").toInt(), 0);
    EXPECT_TRUE(findItem(button, QStringLiteral("googleBusy"))->isVisible());
    button->setProperty("busy", false);
    tap(button);
    EXPECT_EQ(view.rootObject()->property("taps").toInt(), 1);
}

// Pictures of the three screens, wide and narrow, in both languages.
using AuthScreensPictures = AuthScreenHost;

// Three screens, two languages and two widths give 12 pictures, and the confirmation adds 2 x 2 =
// 4. Each picture loads its screen anew, so no state carries over from the one before.
TEST_F(AuthScreensPictures, EveryScreenWideAndNarrowInBothLanguages) {
    struct Shot {
        const char* route;
        const char* screen;
        const char* state;
    };
    const Shot shots[] = {
        {"sign-in", "SignInScreen", "form"},
        {"sign-up", "SignUpScreen", "form"},
        {"reset-password", "ResetPasswordScreen", "form"},
    };
    for (const Shot& shot : shots) {
        for (const char* language : {"en", "pt"}) {
            for (const auto& [size, width] : {std::pair{"wide", 1280}, std::pair{"narrow", 420}}) {
                open(shot.screen, width);
                // The language changes after the screen has loaded, so the texts must follow it
                // while shown.
                setLocale(QString::fromLatin1(language));
                render(QStringLiteral("%1-%2-%3-%4").arg(shot.route, shot.state, size, language));
                view.setSource(QUrl());
            }
        }
    }
    // The confirmation, as opened with an address waiting for its code.
    for (const char* language : {"en", "pt"}) {
        for (const auto& [size, width] : {std::pair{"wide", 1280}, std::pair{"narrow", 420}}) {
            // reload() is used instead of open() because the waiting address has to be set before
            // the screen is shown. It arrives under the key extra, the same one the router uses
            // for it.
            reload("SignUpScreen {}", width);
            view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&world->port));
            view.rootObject()->setProperty("routePage", QVariantMap{{"extra", QStringLiteral("bia@example.com")}});
            showHosted();
            setLocale(QString::fromLatin1(language));
            // Makes sure the picture shows the code step and not the sign-up form.
            EXPECT_TRUE(shown("signUpConfirmation"));
            render(QStringLiteral("sign-up-confirmation-%1-%2").arg(size, language));
            view.setSource(QUrl());
        }
    }
}

}  // namespace
}  // namespace murvello::testing
