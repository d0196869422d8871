// The onboarding's account step with the real account screens embedded,
// against the stand-in backend: a sign-up or a sign-in leads the guardian on
// to the next step; a wrong password keeps the step and says why.
#include <gtest/gtest.h>

#include "auth_screens_test_support.h"
#include "features/onboarding/onboarding_view_model.h"
#include "onboarding_test_support.h"
#include "screen_test_support.h"
#include "shell/app_context.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

class OnboardingAccountTest : public ScreenHost {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        world = cloudAuthWorld(server);
        // A guardian without an account: Mode, Account, Guardian PIN, Connect.
        port.role = DeviceRole::resp;
        AppContext::of(view.engine())->setAuthPort(&world->port);
        AppContext::of(view.engine())->setAppRouter(&world->router);
        hostQml("OnboardingScreen {}", 1280, 800);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&port));
        showHosted();
        vm = view.rootObject()->findChild<OnboardingViewModel*>(QStringLiteral("onboardingViewModel"));
        ASSERT_NE(vm, nullptr);
        vm->primary();
        vm->deckSkip();
        ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::account; }));
    }
    void TearDown() override {
        ScreenHost::TearDown();
    }
    // The field's input takes the text as if typed.
    void fill(const char* field, const QString& value) {
        QQuickItem* input = findItem(item(QString::fromLatin1(field)), QStringLiteral("fieldInput"));
        ASSERT_NE(input, nullptr);
        input->setProperty("text", value);
    }
    // The embedded screen is laid out over a few frames after it loads: a
    // tap lands where the item ends up.
    void press(const char* name) {
        QQuickItem* target = item(QString::fromLatin1(name));
        waitUntilStill(target);
        tap(target);
    }
    bool shown(const char* name) {
        QQuickItem* it = findItem(view.rootObject(), QString::fromLatin1(name));
        return it && it->isVisible();
    }

    local_backend::BackendServer server;
    std::unique_ptr<AuthWorld> world;
    FakeOnboardingPort port;
    OnboardingViewModel* vm = nullptr;
};

TEST_F(OnboardingAccountTest, SignUpWithANewAddressGoesOnToThePin) {
    ASSERT_TRUE(waitUntil([&] { return shown("signUpScreen"); }));
    EXPECT_FALSE(shown("onboardingFooter"));
    fill("signUpEmail", QStringLiteral("bia@example.com"));
    fill("signUpPassword", QStringLiteral("secret-pass-2"));
    press("termsCheckbox");
    press("sign-up-submit");
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::pin; }))
        << text(item(QStringLiteral("signUpError"))).toStdString();
    EXPECT_FALSE(server.userId(QStringLiteral("bia@example.com")).isEmpty());
    EXPECT_TRUE(world->port.signedIn());
    EXPECT_TRUE(shown("onboardingPinForm"));
    EXPECT_EQ(vm->progressLabel(), QStringLiteral("03/04"));
}

class OnboardingAccountPictures : public OnboardingAccountTest {};

// The PIN step keeps the verifier with the account's id: a profile that
// cannot be read is said there, with a retry.
TEST_F(OnboardingAccountPictures, AnAccountThatCannotBeReadIsSaidOnThePinStepWithARetry) {
    ASSERT_TRUE(waitUntil([&] { return shown("signUpScreen"); }));
    fill("signUpEmail", QStringLiteral("cida@example.com"));
    fill("signUpPassword", QStringLiteral("secret-pass-3"));
    press("termsCheckbox");
    press("sign-up-submit");
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::pin; }));
    EXPECT_FALSE(shown("onboardingAccountFailed"));
    port.profileFailed = true;
    emit port.changed();
    ASSERT_TRUE(waitUntil([&] { return shown("onboardingAccountFailed"); }));
    QQuickItem* failure = item(QStringLiteral("onboardingAccountFailed"));
    EXPECT_EQ(text(findItem(failure, QStringLiteral("loadFailureTitle"))), "Couldn't read this device's data");
    renderBoth(QStringLiteral("onboarding-pin-account-failed"));
    tap(findItem(failure, QStringLiteral("retryButton")));
    ASSERT_TRUE(waitUntil([&] { return !shown("onboardingAccountFailed"); }));
    EXPECT_EQ(port.profileRetries, 1);
    EXPECT_TRUE(shown("onboardingPinForm"));
}

TEST_F(OnboardingAccountTest, SignInKeepsTheStepOnAWrongPasswordAndGoesOnWithTheRightOne) {
    ASSERT_TRUE(waitUntil([&] { return shown("signInLink"); }));
    press("signInLink");
    ASSERT_TRUE(waitUntil([&] { return shown("signInScreen"); }));
    EXPECT_TRUE(vm->showSignIn());

    fill("signInEmail", QStringLiteral("ana@example.com"));
    fill("signInPassword", QStringLiteral("not-the-password"));
    press("sign-in-submit");
    ASSERT_TRUE(waitUntil([&] { return shown("signInError"); }));
    EXPECT_EQ(item(QStringLiteral("signInError"))->property("text").toString(),
              QStringLiteral("Wrong e-mail or password."));
    EXPECT_EQ(vm->currentStep(), OnboardingStep::account);
    EXPECT_FALSE(world->port.signedIn());

    fill("signInPassword", QStringLiteral("secret-pass-1"));
    press("sign-in-submit");
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::pin; }));
    EXPECT_TRUE(world->port.signedIn());
    EXPECT_TRUE(shown("onboardingPinForm"));
}

}  // namespace
}  // namespace murvello::testing
