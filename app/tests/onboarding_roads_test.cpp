// The roads of a fresh install through the composed app: Child to the pairing
// wizard; Personal held on the permissions step until the service runs;
// Guardian's PIN kept by the real service with its verifier in the own set.
#include <gtest/gtest.h>

#include <QQmlContext>

#include "core/app/app_holders.h"
#include "core/rule_set/rule_set_controller.h"
#include "core/store/database.h"
#include "entry_test_support.h"
#include "features/enforcement/enforcement_holders.h"
#include "features/onboarding/onboarding_view_model.h"
#include "l10n/l10n.h"
#include "navigation/app_router.h"
#include "service_process_support.h"
#include "task_wait.h"

namespace murvello {
namespace {

using testing::await;
using testing::sandbox;
using testing::Started;

class OnboardingRoads : public ::testing::Test {
protected:
    void SetUp() override { l10n::L10n::instance()->setLocale(QStringLiteral("en")); }

    AppServicesEnvironment withService() {
        auto environment = sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite")));
        auto* real = &service;
        environment.createEnforcement = [real] {
            return std::shared_ptr<EnforcementAdapter>(real->makeAdapter().release());
        };
        return environment;
    }
    static OnboardingViewModel* flowOf(Started& app) {
        OnboardingViewModel* vm = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            vm = app.root()->findChild<OnboardingViewModel*>(QStringLiteral("onboardingViewModel"));
            return vm != nullptr;
        }, 10000));
        return vm;
    }
    static QString location(Started& app) {
        auto* router = qobject_cast<AppRouter*>(
            app.view->rootContext()->contextProperty(QStringLiteral("appRouter")).value<QObject*>());
        return router ? router->location() : QString();
    }

    QTemporaryDir dir;
    service_process::RealService service{dir.filePath(QStringLiteral("service"))};
};

TEST_F(OnboardingRoads, ChildStoresItsRoleAndOpensThePairingWizard) {
    Started app({sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}});
    auto* vm = flowOf(app);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(location(app), QStringLiteral("/onboarding"));
    vm->selectRole(QStringLiteral("kid"));
    vm->primary();
    vm->deckSkip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return location(app) == QStringLiteral("/crianca/parear"); }, 10000))
        << location(app).toStdString();
    auto database = app.entry->scope().read(appDatabaseProvider);
    EXPECT_EQ(await(database->setting(QStringLiteral("ui.device_role"))), QStringLiteral("kid"));
    EXPECT_EQ(await(database->setting(QStringLiteral("ui.onboarding_done"))), QStringLiteral("true"));
}

TEST_F(OnboardingRoads, PersonalSignedOutContinuesOnceTheServiceRuns) {
    Started app({withService(), {}});
    auto* vm = flowOf(app);
    ASSERT_NE(vm, nullptr);
    vm->primary();
    vm->deckSkip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->footerNote() == QStringLiteral("1 essential permission missing."); },
                                10000))
        << vm->footerNote().toStdString();
    EXPECT_EQ(vm->currentStep(), OnboardingStep::permissions);
    EXPECT_EQ(vm->progressLabel(), QStringLiteral("02/04"));
    EXPECT_FALSE(vm->footerEnabled());

    service.start();
    // The app back in the foreground reads the status again.
    await(app.entry->scope().read(permissionStatusProvider)->refresh());
    EXPECT_TRUE(vm->footerEnabled());
    vm->primary();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->currentStep() == OnboardingStep::shield; }, 5000));
    EXPECT_EQ(vm->progressLabel(), QStringLiteral("03/04"));
}

TEST_F(OnboardingRoads, GuardianPinIsKeptByTheServiceAndItsVerifierInTheOwnSet) {
    service.start();
    Started app({withService(), {}});
    auto* vm = flowOf(app);
    ASSERT_NE(vm, nullptr);
    vm->selectRole(QStringLiteral("resp"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->stepCount() == 5; }, 10000)) << vm->stepCount();
    vm->primary();
    vm->deckSkip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->currentStep() == OnboardingStep::account; }, 5000));
    // No account screens in this build's tests: the step lets the guardian on.
    vm->accountDone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->currentStep() == OnboardingStep::permissions; }, 5000));
    EXPECT_EQ(vm->progressLabel(), QStringLiteral("03/05"));
    EXPECT_TRUE(vm->footerEnabled());
    vm->primary();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->currentStep() == OnboardingStep::pin; }, 5000));

    await(vm->submitPinAsync(QStringLiteral("246810")));
    EXPECT_EQ(vm->pinError(), QString());
    EXPECT_EQ(vm->currentStep(), OnboardingStep::connect);
    auto own = app.entry->scope().read(ruleSetProvider, RuleSetTarget::personal());
    ASSERT_TRUE(own->document().has_value());
    ASSERT_TRUE(own->document()->parentalPin.has_value());
    EXPECT_TRUE(own->document()->parentalPin->argon2Hash.value_or(QString()).startsWith(QStringLiteral("$argon2id$")));
    auto adapter = app.entry->scope().read(enforcementAdapterProvider);
    EXPECT_TRUE(await(adapter->verifyParentalPin(QStringLiteral("246810"))));
    EXPECT_FALSE(await(adapter->verifyParentalPin(QStringLiteral("135790"))));
}

}  // namespace
}  // namespace murvello
