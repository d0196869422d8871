#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "core/holders/app_holders.h"
#include "navigation/app_router.h"
#include "navigation/guardian_push_listener.h"
#include "shell/app_context.h"
#include "db_test_support.h"
#include "entry_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace nav_wiring_test {

using namespace murvello;
using namespace murvello::testing;
// Not the enforcement tests' helper of that name.
using murvello::testing::Started;

// The router over the composed app: the root screen shows it, and changes of
// the app's state move it.
TEST(NavWiring, RouterFollowsTheAppStateInTheRootScreen) {
    QTemporaryDir dir;
    Started app({sandbox(dir, dir.filePath(QStringLiteral("data/murvello.sqlite"))), {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    state::Scope& scope = app.entry->scope();
    AppContext::of(app.view->engine())->setAppRouter(installRouter(scope));
    AppRouter* router = scope.read(routerProvider).get();

    // A fresh installation starts in onboarding.
    EXPECT_EQ(router->location(), QStringLiteral("/onboarding"));
    ASSERT_TRUE(waitUntil([&] { return router->viewAttached(); }));
    auto* page = qobject_cast<QQuickItem*>(app.find("page_onboarding"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());

    // Finishing onboarding on a personal device in local mode asks for an account.
    router->onboardingDone();
    ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/auth/sign-in"); }));
    EXPECT_TRUE(scope.read(settingsControllersProvider)->onboardingCompleted());

    // A kid device needs no account: the role change alone moves it to the pairing page.
    auto settings = scope.read(settingsControllersProvider);
    await(settings->selectDeviceRole(DeviceRole::kid));
    EXPECT_EQ(router->location(), QStringLiteral("/crianca/parear"));

    // Back into onboarding from there, the stored role unchanged.
    router->reopenOnboardingAtRole();
    ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/onboarding"); }));
    EXPECT_FALSE(settings->onboardingCompleted());
    EXPECT_EQ(settings->deviceRole(), DeviceRole::kid);
    // The state holder moves the router before its write is stored: let the
    // write end before the app goes.
    settle(*scope.read(appDatabaseProvider));

    // Not a guardian: the listener stays out of the guardian work.
    auto listener = scope.read(guardianPushListenerProvider);
    EXPECT_FALSE(listener->entered());
}

}  // namespace nav_wiring_test
