// The guardian's Connect step in the composed app, in cloud mode against the
// stand-in backend and with the real murvello-service: without a family it
// makes "My family", then the invitation, shows its code, and says
// "Connected" once the child's device has joined.
#include <gtest/gtest.h>

#include <QQmlContext>

#include "keyboard_test_support.h"
#include "backend_test_support.h"
#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/sync/sync_service.h"
#include "entry_test_support.h"
#include "features/onboarding/onboarding_view_model.h"
#include "l10n/l10n.h"
#include "screen_test_support.h"
#include "service_process_support.h"
#include "sync_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using local_backend::BackendServer;

// SetUp prepares the backend and starts the service, but the app exists only once the test calls
// compose(). TearDown undoes this in reverse: app, service, backend.
class OnboardingConnect : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        // Skipping returns from SetUp at once, but TearDown still runs, so it has to cope with an
        // app that was never made and a service that was never started.
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        anaId = server.addUser("ana@example.com", "secret-pass-1");
        sync_test::serveQuietFamily(server);
        server.setTable("profiles");
        server.setTable("rule_set_pins");
        server.setTable("family_members");
        server.scriptNext("POST", "/rest/v1/devices", local_backend::HttpResponse::json(201, R"([{"id":"dev-1"}])"));
        // The handler runs when the app makes the call and reads anaId then. It fills both tables
        // before returning the id, so a read that follows the answer already finds the family with
        // Ana as its active guardian.
        server.setRpc("create_family", [this](const json& params) {
            server.setTable("families", json::array({{{"id", "f1"},
                                                       {"name", params.value("p_name", std::string())},
                                                       {"owner_user_id", anaId.toStdString()}}}));
            server.setTable("family_members", json::array({member("m1", "guardian", "active", "Ana", anaId)}));
            return BackendServer::rpcResult("f1");
        });
        // The new row is added to the current ones, so Ana's membership m1 is kept. The code
        // stored in the row and the one returned must be the same, since either may be what the
        // app shows.
        server.setRpc("create_invite", [this](const json& params) {
            json rows = server.table("family_members");
            json invited = member("m2", "dependent", "pending", params.value("p_display_name", std::string()), {});
            invited["invite_code"] = "K7Q2M9";
            rows.push_back(invited);
            server.setTable("family_members", rows);
            return BackendServer::rpcResult("K7Q2M9");
        });
        // A fatal assertion inside start() would leave only start(); this wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(service.start());
    }
    void TearDown() override {
        if (app) {
            // A last sync is awaited while the service and the backend are still up, and only then
            // is the app destroyed.
            await(app->entry->scope().read(syncServiceProvider)->syncNow(QStringLiteral("fim do teste")));
            app.reset();
        }
        service.stop();
        BackendFixture::TearDown();
    }

    // An empty userId becomes a JSON null: someone invited but not yet joined has no account to
    // refer to.
    static json member(const char* id, const char* role, const char* status, const std::string& name,
                       const QString& userId) {
        return {{"id", id},
                {"family_id", "f1"},
                {"user_id", userId.isEmpty() ? json(nullptr) : json(userId.toStdString())},
                {"role", role},
                {"status", status},
                {"display_name", name}};
    }

    void compose() {
        AppServicesEnvironment environment = sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite")));
        // The factory keeps a plain pointer to the service, so the service has to outlive the app
        // that uses the adapter.
        auto* real = &service;
        environment.createEnforcement = [real] {
            // release() gives up the adapter's ownership and the shared_ptr takes it over, so it
            // is deleted once.
            return std::shared_ptr<EnforcementAdapter>(real->makeAdapter().release());
        };
        environment.bootstrapBackend = [client = client]() -> QCoro::Task<backend::BackendRuntime> {
            co_return backend::BackendRuntime::cloud(client);
        };
        // A short poll lets changes in the backend's tables reach the app well within the test's
        // waits.
        environment.syncPollInterval = std::chrono::milliseconds(200);
        app = std::make_unique<Started>(EntryOptions{environment, {}});
        ASSERT_EQ(app->entry->outcome(), AppEntry::Outcome::composed);
    }
    // The view model can be found only after the onboarding screen has loaded, hence the polling.
    // ASSERT macros need a void function, so a timeout is recorded with EXPECT and null is
    // returned for the caller to check.
    OnboardingViewModel* flow() {
        OnboardingViewModel* vm = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            vm = app->root()->findChild<OnboardingViewModel*>(QStringLiteral("onboardingViewModel"));
            return vm != nullptr;
        }));
        return vm;
    }
    // By object name through the visual tree (the step is a Loader's item).
    static QQuickItem* findIn(QQuickItem* from, const QString& name) { return findVisibleItem(from, name); }
    // The "<missing>" marker tells an item that was not found from one whose property is empty.
    QString shown(const char* name, const char* property = "text") {
        QQuickItem* found = findIn(app->root(), QString::fromLatin1(name));
        return found ? found->property(property).toString() : QStringLiteral("<missing>");
    }

    QString anaId;
    QTemporaryDir dir;
    // Declared after dir, whose path it uses, and before app: destruction in reverse order removes
    // the app first and the directory after the service.
    service_process::RealService service{dir.filePath(QStringLiteral("service"))};
    std::unique_ptr<Started> app;
};

TEST_F(OnboardingConnect, MakesTheFamilyAndTheCodeThenSaysConnectedWhenTheChildJoins) {
    ASSERT_NO_FATAL_FAILURE(compose());
    auto& scope = app->entry->scope();
    // Signing in before the flow begins is what lets it pass over the account step.
    await(scope.read(authServiceProvider)->signIn(QStringLiteral("ana@example.com"), QStringLiteral("secret-pass-1")));
    auto* vm = flow();
    ASSERT_NE(vm, nullptr);
    vm->selectRole(QStringLiteral("resp"));
    vm->primary();
    vm->deckSkip();
    // Signed in by now: the account step is passed by; the service runs.
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::permissions && vm->footerEnabled(); }));
    vm->primary();
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::pin; }));
    await(vm->submitPinAsync(QStringLiteral("246810")));
    ASSERT_EQ(vm->currentStep(), OnboardingStep::connect) << vm->pinError().toStdString();
    EXPECT_EQ(vm->footerLabel(), QStringLiteral("Generate code"));

    // The spaces around the name are deliberate: create_invite must receive "Bia", and the waiting
    // line shows the trimmed name too.
    ASSERT_TRUE(await(vm->generateAsync(QStringLiteral(" Bia "))));
    // The count is asserted first because the next line indexes the first call.
    ASSERT_EQ(server.rpcCalls("create_family").size(), 1);
    EXPECT_EQ(server.rpcCalls("create_family")[0], (json{{"p_name", "My family"}}));
    ASSERT_EQ(server.rpcCalls("create_invite").size(), 1);
    EXPECT_EQ(server.rpcCalls("create_invite")[0],
              (json{{"p_family_id", "f1"}, {"p_display_name", "Bia"}, {"p_role", "dependent"}}));
    ASSERT_TRUE(waitUntil([&] { return shown("onboardingInviteCode", "code") == QStringLiteral("K7Q2M9"); }))
        << shown("onboardingInviteCode", "code").toStdString();
    EXPECT_EQ(shown("onboardingWaiting"), QStringLiteral("Waiting for Bia's device to join…"));
    // The code is read once, whole, not again letter by letter.
    const QStringList texts = keyboard::texts(app->view.get());
    EXPECT_EQ(texts.filter(QStringLiteral("K7Q2M9")).size(), 1) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("K"))) << texts.join(u'|').toStdString();
    EXPECT_EQ(vm->footerLabel(), QStringLiteral("Finish"));

    // Bia's phone redeems the code: her membership turns active with a device.
    json rows = server.table("family_members");
    // rows is a copy, so the new status reaches the backend only through the setTable call below.
    for (auto& row : rows) {
        if (row["id"] == "m2") row["status"] = "active";
    }
    server.setTable("family_members", rows);
    server.setTable("devices", json::array({{{"id", "d-bia"},
                                             {"family_member_id", "m2"},
                                             {"platform", "android"},
                                             {"name", "Bia's phone"}}}));
    // The notice comes after both tables are changed, so a sync it sets off finds the active
    // membership m2 and the device linked to it through family_member_id.
    server.pushChange(QStringLiteral("realtime:murvello:f1"), "public", "devices", "INSERT", {{"id", "d-bia"}});
    ASSERT_TRUE(waitUntil([&] { return vm->joined(); })) << vm->waitingLine().toStdString();
    EXPECT_EQ(shown("onboardingWaiting"), QStringLiteral("Connected"));
}

}  // namespace
}  // namespace murvello::testing
