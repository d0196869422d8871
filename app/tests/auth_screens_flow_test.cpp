/*
 * Calls the view models directly, without QML, and reads back their messages, the router's
 * location, the flow's recorded calls and the requests the server logged. Each fixture test gets a
 * fresh AuthWorld built over the backend client, and attach() connects a view model to it the way
 * a screen would. Work that may finish after the awaited call is polled with eventually(), while
 * the absence of a navigation is checked after a few rounds of the event loop. The last two tests
 * need no server: one runs without a client, the other only translates messages.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "auth_screens_test_support.h"
#include "features/auth/auth_flow.h"
#include "features/auth/reset_password_view_model.h"
#include "features/auth/sign_in_view_model.h"
#include "features/auth/sign_up_confirmation_view_model.h"
#include "features/auth/sign_up_view_model.h"
#include "l10n/l10n.h"

// The account screens' decisions against the stand-in backend: the notes each
// answer leaves, the confirmation and its countdown, where a signed-in screen
// goes, standalone through the router and embedded through the flow's controls.
namespace murvello::testing {
namespace {

// A task that is already finished when returned, for callbacks that must hand back something to
// await.
QCoro::Task<void> nothing() { co_return; }

class AuthScreensFlowTest : public BackendFixture {
protected:
    // The base set-up comes first because server and client belong to it. The locale sits on a
    // shared instance, so it is set again here instead of relying on what an earlier test left
    // behind.
    void SetUp() override {
        BackendFixture::SetUp();
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        server.addUser("ana@example.com", "secret-pass-1");
        server.setTable("family_members");
        server.setTable("profiles");
        world = std::make_unique<AuthWorld>(client);
    }
    // The view model receives plain pointers into world, so it must go before the fixture does; as
    // a local of the test body it does. The flow controls are what make it embedded: without them
    // it navigates through the router.
    template <class VM>
    void attach(VM& vm, bool embedded) {
        vm.setPort(&world->port);
        vm.setRouter(&world->router);
        if (embedded) vm.setFlowControls(flow.controls);
    }
    // The log adds up over the test, so a later check compares totals: a count that is still 1
    // after a second attempt means that the attempt sent nothing.
    int requests(const char* method, const char* path) {
        return static_cast<int>(server.http().requests(method, QString::fromLatin1(path)).size());
    }

    std::unique_ptr<AuthWorld> world;
    RecordingFlow flow;
};

TEST_F(AuthScreensFlowTest, WrongPasswordShowsTheBackendsMessageAndClearsBusy) {
    SignInViewModel vm;
    attach(vm, false);
    // The spaces and capitals are deliberate: the body checked below must carry the address
    // trimmed and in lower case.
    await(vm.submitAsync(QStringLiteral(" ANA@example.com "), QStringLiteral("wrong")));
    EXPECT_EQ(vm.errorMessage(), QStringLiteral("Wrong e-mail or password."));
    EXPECT_TRUE(vm.unconfirmedEmail().isEmpty());
    EXPECT_FALSE(vm.busy());
    // value(0) yields a default request when the log is empty, where indexing would read out of
    // range.
    const auto body = json::parse(server.http().requests("POST", "/auth/v1/token").value(0).body.toStdString());
    EXPECT_EQ(body["email"], "ana@example.com");
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-in"));

    // Invalid input never reaches the backend.
    await(vm.submitAsync(QStringLiteral("ana@"), QStringLiteral("x")));
    // The first of these fails on the address and the second on the empty password, so the total
    // stays at the one request sent above.
    await(vm.submitAsync(QStringLiteral("ana@example.com"), QString()));
    EXPECT_EQ(requests("POST", "/auth/v1/token"), 1);
}

TEST_F(AuthScreensFlowTest, SignedInLeavesByRouteOrThroughTheFlow) {
    {  // Standalone at the root: the profile.
        SignInViewModel vm;
        attach(vm, false);
        await(vm.submitAsync(QStringLiteral("ana@example.com"), QStringLiteral("secret-pass-1")));
        // The move to the profile may come after submitAsync has ended, so it is polled; on a
        // timeout the message prints where the router stood.
        ASSERT_TRUE(eventually([&] { return world->router.location() == QStringLiteral("/profile"); }))
            << world->router.location().toStdString();
        EXPECT_TRUE(vm.errorMessage().isEmpty());
        // Ends the session so that the embedded case below starts signed out and sees a sign-in of
        // its own.
        await(world->auth->signOut());
    }
    {  // Embedded: done(), and the router is left alone.
        world->router.go(QStringLiteral("/auth/sign-in"));
        SignInViewModel vm;
        attach(vm, true);
        await(vm.submitAsync(QStringLiteral("ana@example.com"), QStringLiteral("secret-pass-1")));
        // Waiting for the flow's call also gives a stray navigation time to happen before the
        // location is checked.
        ASSERT_TRUE(eventually([&] { return !flow.calls().isEmpty(); }));
        EXPECT_EQ(flow.calls(), QStringList{QStringLiteral("done")});
        EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-in"));
    }
    {  // Opened while signed in: it stays.
        // This block relies on the session the embedded block left open. A view model attached to
        // an existing session must react to a new sign-in only, not to the state it finds.
        SignInViewModel vm;
        attach(vm, false);
        QCoreApplication::processEvents();
        EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-in"));
    }
}

// The reset link signs the user in as it hands over the session: the sign-in
// screen the request came from must not then carry them off to the profile,
// away from the page that asks for the new password.
TEST_F(AuthScreensFlowTest, AResetLinkLeadsToTheNewPasswordNotTheProfile) {
    // The view model stays alive and attached for the whole test, because its reaction to the
    // sign-in below is what is being tested.
    SignInViewModel vm;
    attach(vm, false);
    await(vm.forgotPasswordAsync(QStringLiteral("ana@example.com")));
    // What the app's recovery listener does.
    auto recovering = world->auth->passwordRecoveryRequests().listen(
        [this](bool) { world->router.go(QStringLiteral("/auth/reset-password")); });
    // Handing over the code opens the session and also triggers the recovery listener, so two
    // navigations could compete here.
    await(world->auth->handleAuthLink(codeOnly(followEmailLink(server, QStringLiteral("ana@example.com")))));
    ASSERT_TRUE(world->auth->isSignedIn());
    // A navigation that must not happen cannot be waited for, so several rounds of the event loop
    // let queued work run before the location is read.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/reset-password"));
}

TEST_F(AuthScreensFlowTest, UnconfirmedAddressOffersTheCodeStandaloneAndEmbedded) {
    server.setConfirmationRequired(true);
    // This sign-up ends in an AuthFailure because confirmation is required, yet it leaves behind
    // the unconfirmed account that the sign-in below runs into.
    failureAs<AuthFailure>(world->auth->signUp(QStringLiteral("bia@example.com"), QStringLiteral("secret-pass-2")));

    SignInViewModel vm;
    attach(vm, false);
    await(vm.submitAsync(QStringLiteral("Bia@Example.com"), QStringLiteral("secret-pass-2")));
    EXPECT_EQ(vm.errorMessage(), QStringLiteral("Confirm your e-mail before signing in. Use the code we sent."));
    EXPECT_EQ(vm.unconfirmedEmail(), QStringLiteral("bia@example.com"));
    vm.confirmWithCode();
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-up"));
    // The address travels as the page's extra value, which lets the sign-up screen start on the
    // code step instead of the empty form.
    EXPECT_EQ(world->router.rootPages().last().toMap().value("extra").toString(), QStringLiteral("bia@example.com"));

    SignInViewModel embedded;
    attach(embedded, true);
    embedded.confirmWithCode();
    embedded.goToSignUp();
    embedded.back();
    // confirmWithCode() and goToSignUp() both count as a swap, even though this view model has
    // made no attempt and holds no unconfirmed address.
    EXPECT_EQ(flow.calls(), (QStringList{"swap", "swap", "back"}));
}

TEST_F(AuthScreensFlowTest, ResetEmailNamesTheNormalisedAddressUntilTheNextAttempt) {
    SignInViewModel vm;
    attach(vm, false);
    await(vm.forgotPasswordAsync(QStringLiteral("  ANA@example.com")));
    EXPECT_EQ(vm.resetSentTo(), QStringLiteral("ana@example.com"));
    EXPECT_EQ(vm.resetNote(), QStringLiteral("We sent a link to ana@example.com to reset your password."));
    // The note follows the language without a second request, since what is kept is the address
    // and not the finished sentence.
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    EXPECT_EQ(vm.resetNote(), QStringLiteral("Enviamos um link para ana@example.com redefinir sua senha."));
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    // Even an attempt that fails clears the reset note, so the note and the error are not shown
    // together.
    await(vm.submitAsync(QStringLiteral("ana@example.com"), QStringLiteral("wrong")));
    EXPECT_TRUE(vm.resetSentTo().isEmpty());
    EXPECT_FALSE(vm.errorMessage().isEmpty());
}

TEST_F(AuthScreensFlowTest, StandaloneBackReopensOnboardingAtTheRootAndPopsOtherwise) {
    // The push lays sign-up over the sign-in page, so back() has something to pop; the go()
    // further down replaces that with a root page, where it has not.
    world->router.push(QStringLiteral("/auth/sign-up"));
    SignUpViewModel signUp;
    attach(signUp, false);
    signUp.back();
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-in"));
    // At the root the sign-up back does nothing and its way to sign-in goes there.
    world->router.go(QStringLiteral("/auth/sign-up"));
    signUp.back();
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-up"));
    signUp.swapToSignIn();
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-in"));

    bool reopened = false;
    // The router keeps a callback that refers to a local of this test, so it must not be called
    // once the test body has ended. It returns a finished task because the action is awaited.
    world->router.setOnboardingActions(nullptr, [&reopened] {
        reopened = true;
        return nothing();
    });
    SignInViewModel signIn;
    attach(signIn, false);
    // A stray Escape at the root must not undo the finished onboarding.
    EXPECT_FALSE(signIn.escape());
    // Reopening could be queued, so the loop gets a few rounds before the flag is read as still
    // false.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(reopened);
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-in"));
    signIn.back();
    EXPECT_TRUE(eventually([&] { return reopened; }));
    // Over another page Escape pops, as the back control does.
    world->router.go(QStringLiteral("/auth/sign-up"));
    world->router.push(QStringLiteral("/auth/sign-in"));
    // The return value says whether Escape was used: true here because a page was popped, false at
    // the root above.
    EXPECT_TRUE(signIn.escape());
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-up"));
}

TEST_F(AuthScreensFlowTest, SignUpWithoutTermsShowsOnlyTheTermsMessage) {
    SignUpViewModel vm;
    attach(vm, false);
    await(vm.submitAsync(QStringLiteral("bia@example.com"), QStringLiteral("secret-pass-2")));
    EXPECT_EQ(vm.termsError(), QStringLiteral("You need to accept the terms to continue."));
    // Both fields are valid here, so the unaccepted terms alone hold the request back.
    EXPECT_EQ(requests("POST", "/auth/v1/signup"), 0);
    vm.setTermsAccepted(true);
    EXPECT_TRUE(vm.termsError().isEmpty());
    // Taking the tick away again does not raise the message; only a submit does.
    vm.setTermsAccepted(false);
    EXPECT_TRUE(vm.termsError().isEmpty());
    // A failing field still sets the terms message.
    await(vm.submitAsync(QStringLiteral("bia@example.com"), QStringLiteral("short")));
    EXPECT_FALSE(vm.termsError().isEmpty());
    EXPECT_EQ(requests("POST", "/auth/v1/signup"), 0);

    // The meter follows each edit: seven letters rate as weak, while an emptied field has no
    // strength at all rather than a weak one.
    vm.passwordEdited(QStringLiteral("abcdefg"));
    EXPECT_EQ(vm.strength(), QStringLiteral("weak"));
    vm.passwordEdited(QString());
    EXPECT_TRUE(vm.strength().isEmpty());

    vm.openTerms();
    vm.openPrivacy();
    // The opener records addresses instead of starting a browser; the list also fixes the order,
    // terms before privacy.
    EXPECT_EQ(world->opener->opened, (QList<QUrl>{QUrl("http://127.0.0.1:9/site/termos"),
                                                  QUrl("http://127.0.0.1:9/site/privacidade")}));

    vm.setTermsAccepted(true);
    // The set-up already registered this address, so the backend refuses it. The error stays on
    // the form and no confirmation opens, as the empty address below shows.
    await(vm.submitAsync(QStringLiteral("ana@example.com"), QStringLiteral("secret-pass-2")));
    EXPECT_EQ(vm.errorMessage(),
              QStringLiteral("An account with this e-mail already exists. Sign in, or confirm the e-mail if you haven't yet."));
    EXPECT_TRUE(vm.confirmationEmail().isEmpty());
}

TEST_F(AuthScreensFlowTest, ConfirmationOpensWithItsCountdownAndACodeSignsIn) {
    server.setConfirmationRequired(true);
    SignUpViewModel vm;
    attach(vm, true);
    vm.setTermsAccepted(true);
    await(vm.submitAsync(QStringLiteral(" Bia@Example.com"), QStringLiteral("secret-pass-2")));
    EXPECT_EQ(vm.confirmationEmail(), QStringLiteral("bia@example.com"));
    EXPECT_TRUE(vm.codeJustSent());
    // -1 means that the backend named no wait. The confirmation then falls back to a minute, which
    // is why the countdown below opens at 01:00.
    EXPECT_EQ(vm.confirmationCooldown(), -1);

    SignUpConfirmationViewModel confirm;
    // Only the port is handed over, no router and no flow controls: the confirmation itself cannot
    // leave the screen.
    confirm.setPort(&world->port);
    confirm.setEmail(vm.confirmationEmail());
    confirm.setCooldown(vm.confirmationCooldown());
    confirm.setCodeJustSent(vm.codeJustSent());
    confirm.start();
    EXPECT_EQ(confirm.sentNote(), QStringLiteral("We sent a six-digit code to bia@example.com. It is valid for 10 minutes."));
    EXPECT_EQ(confirm.countdownText(), QStringLiteral("Resend in 01:00"));
    // The test calls tick() by hand, one call for one second, so no real time has to pass.
    confirm.tick();
    EXPECT_EQ(confirm.countdownText(), QStringLiteral("Resend in 00:59"));
    // No resend while the wait runs.
    await(confirm.resendAsync());
    EXPECT_EQ(requests("POST", "/auth/v1/resend"), 0);
    // One tick was taken above, so 60 - 1 - 59 = 0. At zero the text is empty rather than 00:00,
    // and resending is allowed.
    for (int i = 0; i < 59; ++i) confirm.tick();
    EXPECT_EQ(confirm.secondsLeft(), 0);
    EXPECT_TRUE(confirm.countdownText().isEmpty());

    await(confirm.resendAsync());
    EXPECT_EQ(requests("POST", "/auth/v1/resend"), 1);
    EXPECT_TRUE(confirm.resent());
    EXPECT_EQ(confirm.resentNote(),
              QStringLiteral("We sent another code to bia@example.com. Use the newest one: the previous code no longer works."));
    // A successful resend starts the full wait again, from 0 back to 60.
    EXPECT_EQ(confirm.secondsLeft(), 60);

    await(confirm.confirmAsync(QStringLiteral("12345")));  // five digits: refused before the backend
    EXPECT_EQ(requests("POST", "/auth/v1/verify"), 0);
    await(confirm.confirmAsync(QStringLiteral("000000")));
    EXPECT_EQ(confirm.errorMessage(), QStringLiteral("Wrong or expired code. Check the digits or ask for another code."));
    // A failed code takes down the note about the resend, so the error stands alone.
    EXPECT_FALSE(confirm.resent());
    EXPECT_TRUE(confirm.resentNote().isEmpty());

    // The code is read only now, after the resend, because the newest one is the one that counts.
    await(confirm.confirmAsync(server.lastOtp(QStringLiteral("bia@example.com"))));
    EXPECT_TRUE(confirm.errorMessage().isEmpty());
    EXPECT_FALSE(confirm.confirming());
    ASSERT_TRUE(eventually([&] { return !flow.calls().isEmpty(); }));
    // The done call comes from vm, which is still attached to the flow and notices the session
    // that confirm opened. Both must therefore be alive while the code is checked.
    EXPECT_EQ(flow.calls(), QStringList{QStringLiteral("done")});
}

// A sign-up answered with 429 still moves on to the confirmation, because a code may already be in
// the mailbox. A wait named in the message is taken over, 37 giving 00:37; without one the
// cooldown is -1 and the countdown starts at 01:00.
TEST_F(AuthScreensFlowTest, RateLimitedSignUpWaitsForTheBackendsTime) {
    struct Case {
        const char* message;
        int cooldown;
        const char* countdown;
    };
    const Case cases[] = {
        {"For security purposes, you can only request this after 37 seconds.", 37, "Resend in 00:37"},
        {"Email rate limit exceeded", -1, "Resend in 01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The scripted answer stands in for the next sign-up only, so each pass of the loop
        // scripts its own before submitting.
        server.scriptNext(
            "POST", QStringLiteral("/auth/v1/signup"),
            local_backend::HttpResponse::json(429, QByteArray::fromStdString(json{{"code", 429},
                                                                   {"error_code", "over_email_send_rate_limit"},
                                                                   {"msg", c.message}}
                                                                  .dump())));
        SignUpViewModel vm;
        attach(vm, false);
        vm.setTermsAccepted(true);
        await(vm.submitAsync(QStringLiteral("bia@example.com"), QStringLiteral("secret-pass-2")));
        EXPECT_EQ(vm.confirmationEmail(), QStringLiteral("bia@example.com"));
        // No code left with this request, and this flag is what switches the note below from "We
        // sent" to "Use the code we already sent".
        EXPECT_FALSE(vm.codeJustSent());
        EXPECT_EQ(vm.confirmationCooldown(), c.cooldown);

        // No port is set, since only the countdown and the note are read and nothing is sent.
        SignUpConfirmationViewModel confirm;
        confirm.setEmail(vm.confirmationEmail());
        confirm.setCooldown(vm.confirmationCooldown());
        confirm.start();
        EXPECT_EQ(confirm.countdownText(), QString::fromUtf8(c.countdown));
        EXPECT_TRUE(confirm.sentNote().startsWith(QStringLiteral("Use the six-digit code we already sent to bia@example.com.")));
    }
}

// The initial address alone is enough: neither port nor router is set, and the state matches a
// confirmation for which no code has just gone out.
TEST_F(AuthScreensFlowTest, OpenedWithAnAddressStartsOnTheConfirmation) {
    SignUpViewModel vm;
    vm.setInitialEmail(QStringLiteral("bia@example.com"));
    EXPECT_EQ(vm.confirmationEmail(), QStringLiteral("bia@example.com"));
    EXPECT_FALSE(vm.codeJustSent());
    EXPECT_EQ(vm.confirmationCooldown(), -1);
}

TEST_F(AuthScreensFlowTest, NewPasswordIsSavedOnceAndLeadsHome) {
    await(world->auth->signIn(QStringLiteral("ana@example.com"), QStringLiteral("secret-pass-1")));
    world->router.go(QStringLiteral("/auth/reset-password"));
    ResetPasswordViewModel vm;
    vm.setPort(&world->port);
    vm.setRouter(&world->router);
    // Two quick presses: one request.
    auto first = vm.saveAsync(QStringLiteral("new-pass-1"));
    // The second call is made before the first is awaited, so it meets a save still in progress
    // and must end without a request of its own.
    auto second = vm.saveAsync(QStringLiteral("new-pass-1"));
    await(std::move(second));
    // Both tasks are run to their end before the count, so a late second request would show up in
    // it.
    await(std::move(first));
    EXPECT_EQ(requests("PUT", "/auth/v1/user"), 1);
    EXPECT_EQ(world->router.location(), QStringLiteral("/"));
    EXPECT_FALSE(vm.busy());

    world->router.go(QStringLiteral("/auth/reset-password"));
    // Seven characters, one short of the minimum of eight, so the total stays at the one request
    // from above.
    await(vm.saveAsync(QStringLiteral("seven77")));  // too short: never sent
    EXPECT_EQ(requests("PUT", "/auth/v1/user"), 1);
    vm.back();
    EXPECT_EQ(world->router.location(), QStringLiteral("/auth/sign-in"));
}

TEST(AuthScreensLocalMode, NoGoogleAndTheOfflineMessage) {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    // A null client stands for local mode: the port exists and answers, but each attempt ends in
    // the offline message.
    AuthWorld world(nullptr);
    SignInViewModel vm;
    vm.setPort(&world.port);
    EXPECT_FALSE(vm.googleAvailable());
    // The one-letter password is no obstacle, because sign-in only asks that the field is not
    // empty; the attempt gets as far as the port.
    await(vm.submitAsync(QStringLiteral("ana@example.com"), QStringLiteral("x")));
    EXPECT_EQ(vm.errorMessage(),
              QStringLiteral("You need an internet connection for this. Your rules keep working on this device."));
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    ResetPasswordViewModel reset;
    reset.setPort(&world.port);
    // Changing a password has an offline sentence of its own, different from the one for sign-in.
    await(reset.saveAsync(QStringLiteral("new-pass-1")));
    EXPECT_EQ(reset.errorMessage(), QStringLiteral("Para alterar a senha é preciso estar conectado à internet. Suas regras "
                                                   "continuam valendo neste aparelho."));
    // Puts the shared instance back to English for tests that do not set a language themselves.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

// The account service words the backend's conditions in Portuguese: they read
// in the interface's language; a transport failure keeps its type for the log only.
TEST(AuthScreensTexts, BackendConditionsInTheInterfacesLanguage) {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    const AuthFailure unreachable(
        QStringLiteral("Não foi possível falar com o servidor agora. Tente de novo em instantes. (NetworkError)"));
    // The error type in brackets at the end is dropped, in English here and in Portuguese further
    // down.
    EXPECT_EQ(shownAuthMessage(unreachable), QStringLiteral("Couldn't reach the server right now. Try again in a moment."));
    // The number is carried over from the Portuguese sentence into the English one, so 37 must
    // survive the translation.
    EXPECT_EQ(shownAuthMessage(AuthFailure(QStringLiteral("Aguarde 37 segundos antes de pedir outro e-mail."))),
              QStringLiteral("Wait 37 seconds before asking for another e-mail."));
    // A message that matches no known condition is shown as it came, so the user still reads
    // something.
    EXPECT_EQ(shownAuthMessage(AuthFailure(QStringLiteral("Outra coisa."))), QStringLiteral("Outra coisa."));
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    EXPECT_EQ(shownAuthMessage(unreachable),
              QStringLiteral("Não foi possível falar com o servidor agora. Tente de novo em instantes."));
    EXPECT_EQ(shownAuthMessage(AuthFailure(QStringLiteral("E-mail ou senha incorretos."))),
              QStringLiteral("E-mail ou senha incorretos."));
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

}  // namespace
}  // namespace murvello::testing
