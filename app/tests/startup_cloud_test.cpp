#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/holders/app_holders.h"
#include "entry/app_services.h"
#include "core/auth/auth_service.h"
#include "core/remote/cached_family_repository.h"
#include "core/store/database.h"
#include "core/sync/sync_service.h"
#include "navigation/root_navigator.h"
#include "entry_test_support.h"
#include "sync_cloud_test_support.h"
#include "wait_until.h"

// The whole app's services composed in cloud mode, against the stand-in
// backend and the real murvello-service: what a guardian does from another
// device reaches this computer's service through the composed sync.
namespace murvello::testing {
namespace {

using service_process::rcodeOf;

using local_backend::BackendServer;
using local_backend::HttpResponse;

const QString kParental = QStringLiteral("7d1e6c2a-5b3f-4a8e-9c0d-1e2f3a4b5c6d");
const QString kElsewhere = QStringLiteral("3a9b8c7d-6e5f-4a3b-8c1d-0e9f8a7b6c5d");
const QString kTopic = QStringLiteral("realtime:murvello:f1");

using sync_test::blockDomain;

json command(const char* id, const char* cmd, json params) {
    return {{"id", id},
            {"device_id", "dev-1"},
            {"cmd", cmd},
            {"params", std::move(params)},
            {"created_at", "2026-03-01T10:00:00Z"},
            {"delivered_at", nullptr},
            {"acked_at", nullptr},
            {"ack_error", nullptr},
            {"expires_at", "2099-01-01T00:00:00Z"}};
}

class StartupCloudTest : public sync_test::ServiceFixture<BackendFixture> {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (!started()) return;
        anaId = server.addUser("ana@example.com", "secret1");
        sync_test::serveQuietFamily(server);
        server.setTable("profiles");
        server.setTable("rule_set_pins");
        sync_test::serveGuardianMember(server, anaId);
        server.setRpc("device_rulesets", [this](const json&) { return BackendServer::rpcResult(assigned); });
        server.setRpc("build_ruleset_document", [](const json& params) {
            const QString id = QString::fromStdString(params.value("p_rule_set_id", std::string()));
            if (id != kElsewhere) return BackendServer::restError(400, "22023", "rule set");
            return BackendServer::rpcResult(
                sync_test::document(kElsewhere, RuleSetMode::parental, 2, {blockDomain("e1", "elsewhere.example")})
                    .toJson());
        });
        server.scriptNext("POST", "/rest/v1/devices", HttpResponse::json(201, R"([{"id":"dev-1"}])"));
    }

    void TearDown() override {
        if (services) {
            auto sync = services->sync;
            await(sync->syncNow(QStringLiteral("fim do teste")));
        }
        services.reset();
        BackendFixture::TearDown();
    }

    void compose() {
        AppServicesEnvironment environment = sandbox(dir, QString());
        environment.createEnforcement = [adapter = adapter] {
            return std::static_pointer_cast<EnforcementAdapter>(adapter);
        };
        environment.bootstrapBackend = [client = client]() -> QCoro::Task<backend::BackendRuntime> {
            co_return backend::BackendRuntime::cloud(client);
        };
        environment.createSecretStore = [secrets = deviceSecrets] {
            return std::static_pointer_cast<platform::SecretStore>(secrets);
        };
        environment.syncPollInterval = std::chrono::milliseconds(100);
        auto composing = AppServices::bootstrap(std::move(database), environment);
        services = await(std::move(composing));
    }

    QList<local_backend::HttpRequest> requests(const QByteArray& method, const QString& path) {
        QList<local_backend::HttpRequest> out;
        for (const auto& request : server.http().requests()) {
            if (request.method == method && request.path == path) out.append(request);
        }
        return out;
    }

    json commandRow(const char* id) {
        for (const auto& row : server.table("device_commands"))
            if (row.value("id", std::string()) == id) return row;
        return nullptr;
    }

    bool idle() const { return services->sync->status().phase == SyncPhase::idle; }

    QString anaId;
    json assigned = json::array();
    std::shared_ptr<platform::MemorySecretStore> deviceSecrets = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<AppServices> services;
};

TEST_F(StartupCloudTest, AGuardiansWorkReachesTheServiceThroughTheComposedSync) {
    assigned = json::array(
        {sync_test::document(kParental, RuleSetMode::parental, 3, {blockDomain("b1", "blocked.example")}).toJson()});
    compose();
    ASSERT_TRUE(services->backend->isCloud());
    EXPECT_EQ(services->sync->status().phase, SyncPhase::idle);

    // Sign-in: this computer is registered and the service gets its credential.
    await(services->auth->signIn("ana@example.com", "secret1"));
    ASSERT_TRUE(eventually([&] { return !adapter->cloudTokens.empty() && idle(); }));
    const auto firstToken = deviceSecrets->read(QStringLiteral("device.token"));
    ASSERT_TRUE(firstToken);
    EXPECT_EQ(adapter->cloudTokens, std::vector<QString>{*firstToken});

    // The guardian's assignment is fetched and applied: the service blocks the name.
    ASSERT_TRUE(eventually(
        [&] { return !adapter->applied.empty() && adapter->applied.back().rulesetId == kParental; }));
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "blocked.example", 0x5151), 0x5151), 3);

    // A set assigned on another device is fetched when the family screens meet it.
    ASSERT_FALSE(await(services->database->ruleSetById(kElsewhere)));
    EXPECT_TRUE(await(services->family->ensureRuleSetLocally(kElsewhere)));
    const auto fetched = await(services->database->ruleSetById(kElsewhere));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->version, 2);
    EXPECT_EQ(server.rpcCalls("build_ruleset_document").size(), 1);

    // The realtime channel is joined: polls start nothing.
    ASSERT_TRUE(eventually([&] { return services->sync->status().realtimeConnected; }));

    // A grant: a change announced on the channel brings the command in.
    const json target{{"type", "domain"}, {"pattern", "blocked.example"}};
    server.setTable("device_commands",
                    json::array({command("c-grant", "grant_time", {{"minutes", 15}, {"target", target}})}));
    server.pushChange(kTopic, "public", "device_commands", "INSERT", {{"id", "c-grant"}});
    ASSERT_TRUE(eventually([&] { return commandRow("c-grant")["acked_at"].is_string(); }));
    EXPECT_TRUE(commandRow("c-grant").value("ack_error", json(nullptr)).is_null());
    bool granted = false;
    for (const auto& rule : adapter->applied.back().rules) {
        granted = granted || (rule.action == RuleAction::allow && rule.source == QStringLiteral("guardian"));
    }
    EXPECT_TRUE(granted);
    ASSERT_TRUE(eventually([&] { return idle(); }));

    // The server closes the channel: the status says so and the poll resumes.
    const auto polled = requests("GET", "/rest/v1/device_commands").size();
    server.closeChannel(kTopic);
    ASSERT_TRUE(eventually([&] { return !services->sync->status().realtimeConnected; }));
    EXPECT_TRUE(eventually([&] { return requests("GET", "/rest/v1/device_commands").size() >= polled + 2; }));

}

// Signing out takes this computer's registration with it; the next sign-in
// registers again and the service takes the new credential. (Under a parental
// set the service would want the guardian's PIN first: the account cannot be
// left then.)
TEST_F(StartupCloudTest, SigningOutAndInAgainHandsTheServiceTheNewCredential) {
    compose();
    await(services->auth->signIn("ana@example.com", "secret1"));
    ASSERT_TRUE(eventually([&] { return adapter->cloudTokens.size() == 1 && idle(); }));
    const auto firstToken = deviceSecrets->read(QStringLiteral("device.token"));
    ASSERT_TRUE(firstToken);

    await(services->auth->signOut());
    ASSERT_TRUE(eventually([&] { return services->sync->status().phase == SyncPhase::disabled; }));
    EXPECT_FALSE(deviceSecrets->read(QStringLiteral("device.token")));
    EXPECT_FALSE(services->sync->timersArmed());

    server.scriptNext("POST", "/rest/v1/devices", HttpResponse::json(201, R"([{"id":"dev-2"}])"));
    await(services->auth->signIn("ana@example.com", "secret1"));
    ASSERT_TRUE(eventually([&] { return adapter->cloudTokens.size() == 2 && idle(); }));
    const auto secondToken = deviceSecrets->read(QStringLiteral("device.token"));
    ASSERT_TRUE(secondToken);
    EXPECT_NE(*secondToken, *firstToken);
    EXPECT_EQ(adapter->cloudTokens.back(), *secondToken);
    EXPECT_EQ(requests("POST", "/rest/v1/devices").size(), 2);
    // Taken: no pairing notice, and no further attempt on the next cycle.
    EXPECT_EQ(services->sync->status().message, std::nullopt);
    await(services->sync->syncNow(QStringLiteral("teste")));
    EXPECT_EQ(adapter->cloudTokens.size(), 2u);
}

// A cycle still running when the composition goes keeps the sync service and
// what it runs on until it ends; then they go.
TEST_F(StartupCloudTest, ACycleInFlightOutlivesTheCompositionThenEnds) {
    // A stalled answer ends the cycle after this long; the sign-in and the
    // cycles before it share that timer, and a loaded machine answers them
    // from this process's own server well within it.
    auto config = configFor(server);
    config.requestTimeout = std::chrono::seconds(10);
    client = std::make_shared<backend::BackendClient>(config, secrets);
    compose();
    await(services->auth->signIn("ana@example.com", "secret1"));
    ASSERT_TRUE(eventually([&] { return idle() && services->sync->status().lastSyncAt; }));
    await(services->sync->syncNow(QStringLiteral("teste")));

    server.http().setFault("GET", "/rest/v1/device_commands", local_backend::HttpFault::Stall);
    const auto before = requests("GET", "/rest/v1/device_commands").size();
    auto cycle = services->sync->syncNow(QStringLiteral("teste"));
    ASSERT_TRUE(eventually([&] { return requests("GET", "/rest/v1/device_commands").size() > before; }));
    const std::weak_ptr<SyncService> sync = services->sync;
    const std::weak_ptr<AppDatabase> database = services->database;
    services.reset();
    EXPECT_FALSE(sync.expired());
    EXPECT_FALSE(database.expired());

    // The stalled answer times out; the cycle ends and lets everything go.
    EXPECT_TRUE(waitUntil([&] { return sync.expired() && database.expired(); }));
    await(std::move(cycle));
}

}  // namespace
}  // namespace murvello::testing

namespace murvello::testing {
namespace {

// A password-reset link handed to the running app (as a later process does
// through the link relay) takes the user to the new-password step, though the
// link carries only its code.
TEST(EntryLinksCloud, AResetLinkOpenedWithTheAppLeadsToTheNewPasswordStep) {
    local_backend::BackendServer server;
    ASSERT_TRUE(server.start());
    server.addUser("ana@example.com", "secret1");
    sync_test::serveQuietFamily(server);
    auto client = std::make_shared<backend::BackendClient>(configFor(server),
                                                           std::make_shared<platform::MemorySecretStore>());
    QTemporaryDir dir;
    AppServicesEnvironment environment = sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite")));
    environment.bootstrapBackend = [client]() -> QCoro::Task<backend::BackendRuntime> {
        co_return backend::BackendRuntime::cloud(client);
    };
    Started app({environment, {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    auto* navigator = app.entry->rootNavigator();
    ASSERT_NE(navigator, nullptr);
    // The routed view's navigation stack is in place.
    navigator->setReady(true);
    QSignalSpy went(navigator, &QmlRootNavigator::goRequested);

    await(app.entry->services()->auth->sendPasswordReset(QStringLiteral("ana@example.com")));
    app.entry->openLink(codeOnly(followEmailLink(server, QStringLiteral("ana@example.com"))));
    ASSERT_TRUE(waitUntil([&] { return went.count() >= 1; }));
    EXPECT_EQ(went.first().first().toString(), QStringLiteral("/auth/reset-password"));
    EXPECT_TRUE(app.entry->services()->auth->isSignedIn());
}

}  // namespace
}  // namespace murvello::testing
