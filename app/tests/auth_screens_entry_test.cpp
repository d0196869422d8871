// The account routes of the composed app open their screens over the app's
// own account service: in local mode there is no Google button, and a
// sign-in attempt answers with the offline message.

#include <gtest/gtest.h>

#include "entry_test_support.h"
#include "features/auth/auth_port.h"
#include "navigation/app_router.h"
#include "shell/app_context.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

TEST(AuthScreensEntry, TheSignInRouteUsesTheAppsAccountService) {
    QTemporaryDir dir;
    Started app({sandbox(dir, dir.filePath(QStringLiteral("data/murvello.sqlite"))), {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    AppContext* context = AppContext::of(app.view->engine());
    AuthPort* port = context->authPort();
    AppRouter* router = context->appRouter();
    ASSERT_NE(port, nullptr);
    ASSERT_NE(router, nullptr);
    EXPECT_FALSE(port->googleAvailable());

    router->go(QStringLiteral("/auth/sign-in"));
    QObject* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (screen = app.find("signInScreen")) != nullptr; }));
    QObject* vm = screen->property("viewModel").value<QObject*>();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->property("port").value<QObject*>(), port);
    EXPECT_EQ(vm->property("router").value<QObject*>(), router);
    EXPECT_FALSE(vm->property("googleAvailable").toBool());

    QMetaObject::invokeMethod(vm, "submit", Q_ARG(QString, QStringLiteral("ana@example.com")),
                              Q_ARG(QString, QStringLiteral("secret")));
    ASSERT_TRUE(waitUntil([&] { return !vm->property("errorMessage").toString().isEmpty(); }));
    EXPECT_EQ(vm->property("errorMessage").toString(),
              QStringLiteral("You need an internet connection for this. Your rules keep working on this device."));
}

}  // namespace
}  // namespace murvello::testing
