#include <QCryptographicHash>
#include <QFile>
#include <QTimer>

#include "core/store/database.h"
#include "core/sync/sync_service.h"
#include "sync_cloud_test_support.h"

// The sync service's cloud cycle against the stand-in backend and the real
// murvello-service: identity and device registration, the service's cloud
// credential, the outbox push and the status it publishes.
namespace murvello::testing::sync_service_cloud_test {
namespace {

using local_backend::HttpResponse;

const QString kSet = QStringLiteral("5f0c7b8e-2a4d-4e6f-8a1b-3c5d7e9f1a2b");

struct Sent {
    QByteArray method;
    QString path;
    json body;
    QString query;
};

class SyncServiceCloudTest : public CloudSyncFixture {
protected:
    void SetUp() override {
        CloudSyncFixture::SetUp();
        if (!started()) return;
        membership("active");
        // One entry, so that only the first pull of a sign-in reads everything.
        server.setTable("sync_log", json::array({{{"id", 1}, {"family_id", "f1"}, {"entity_type", "tamper_event"}}}));
        server.setTable("profiles");
        server.setTable("rule_set_pins");
        for (const char* table : {"rules", "rule_set_modes", "rule_set_quotas"})
            server.setTable(table);
        server.scriptNext("POST", "/rest/v1/devices", HttpResponse::json(201, R"([{"id":"dev-1"}])"));
    }

    void membership(const char* status) {
        server.setTable("family_members", json::array({{{"id", "m1"},
                                                        {"family_id", "f1"},
                                                        {"user_id", anaId.toStdString()},
                                                        {"status", status}}}));
    }

    // Work a service started in the background (an event record, a cycle)
    // must not outlive it nor the database and adapter it runs on. As the app
    // does on its way out, a service the test lets go stops listening at once
    // and goes once that work has ended; the fixture waits for that.
    void TearDown() override {
        EXPECT_TRUE(eventually([&] { return *winding == 0; }));
        CloudSyncFixture::TearDown();
    }

    std::shared_ptr<SyncService> makeSync(QString host = QStringLiteral("test-host")) {
        SyncServiceSetup setup = cloudSetup();
        setup.hostName = [host] { return host; };
        setup.osVersion = [] { return QStringLiteral("Test OS 1"); };
        return sync_test::windingSync(std::move(setup), winding);
    }
    std::shared_ptr<int> winding = std::make_shared<int>(0);

    // Signs in and starts the service, which runs its first cycle.
    std::shared_ptr<SyncService> startSignedIn() {
        signIn();
        auto sync = makeSync();
        await(sync->start());
        return sync;
    }

    std::optional<QString> setting(const char* key) { return await(database->setting(QString::fromLatin1(key))); }

    void enqueue(const char* type, const QString& entity, const char* op, std::optional<QString> field,
                 std::optional<Json> value, int second) {
        MutationRequest request{QString::fromLatin1(type), entity, QString::fromLatin1(op), std::move(field),
                                std::move(value), std::nullopt,
                                QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate).addSecs(second)};
        await(database->enqueueMutation(request));
    }

    Json ruleRow(const char* id, int priority) {
        return Json{{"rule_set_id", kSet.toStdString()}, {"external_id", id}, {"action", "block"}, {"priority", priority}};
    }

    // The table writes sent, in order.
    std::vector<Sent> writes() {
        std::vector<Sent> out;
        for (const auto& request : server.http().requests()) {
            if (request.method == "GET" || !request.path.startsWith("/rest/v1/") || request.path.contains("/rpc/")) continue;
            out.push_back({request.method, request.path.mid(9), json::parse(request.body.toStdString(), nullptr, false),
                           request.query.toString(QUrl::FullyDecoded)});
        }
        return out;
    }

    std::vector<PendingMutation> outbox() { return await(database->queuedMutations(1000)); }

};

TEST_F(SyncServiceCloudTest, RegistersThisComputerOnceAndHandsTheServiceItsCredential) {
    auto sync = startSignedIn();

    EXPECT_EQ(setting("family.id"), QStringLiteral("f1"));
    EXPECT_EQ(setting("member.id"), QStringLiteral("m1"));
    EXPECT_EQ(setting("device.id"), QStringLiteral("dev-1"));
    EXPECT_EQ(setting("device.reported_identity"), QStringLiteral("test-host\nTest OS 1"));
    // The token is a secret: kept out of the database.
    EXPECT_FALSE(setting("device.token"));
    const auto token = deviceSecrets->read("device.token");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(token->toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);

    const auto sent = writes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "devices");
    const json& row = sent[0].body;
    EXPECT_EQ(row.at("family_member_id"), "m1");
    EXPECT_EQ(row.at("platform"), "windows");
    EXPECT_EQ(row.at("name"), "test-host");
    EXPECT_EQ(row.at("app_version"), "0.3.2+158");
    EXPECT_EQ(row.at("os_version"), "Test OS 1");
    // Only the digest of the token reaches the backend.
    EXPECT_EQ(row.at("device_token_hash"),
              QCryptographicHash::hash(token->toUtf8(), QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_FALSE(row.dump().find(token->toStdString()) != std::string::npos);

    // The service got the credential, once.
    EXPECT_EQ(adapter->cloudTokens, std::vector<QString>{*token});
    QFile cloud(service.dataDir() + QStringLiteral("/cloud.json"));
    ASSERT_TRUE(cloud.open(QIODevice::ReadOnly));
    const json stored = json::parse(cloud.readAll().toStdString());
    EXPECT_EQ(stored.value("device_token", std::string()), token->toStdString());
    EXPECT_EQ(stored.value("supabase_url", std::string()), server.url().toString(QUrl::StripTrailingSlash).toStdString());

    EXPECT_EQ(sync->status().phase, SyncPhase::idle);
    EXPECT_TRUE(sync->status().lastSyncAt);
    EXPECT_FALSE(sync->status().message);
    EXPECT_TRUE(sync->timersArmed());

    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_EQ(writes().size(), 1u);
    EXPECT_EQ(adapter->cloudTokens.size(), 1u);

    // Signing out stops the timers and forgets the identity.
    await(auth->signOut());
    ASSERT_TRUE(eventually([&] { return sync->status().phase == SyncPhase::disabled; }));
    EXPECT_FALSE(sync->timersArmed());
    EXPECT_FALSE(deviceSecrets->read("device.token"));
}

TEST_F(SyncServiceCloudTest, WithoutAnActiveMembershipTheCycleAsksForAFamilyAndStillApplies) {
    membership("pending");
    RuleSetDocument own;
    own.rulesetId = kSet;
    RuleSetUpsertOptions options;
    options.assignedToDevice = true;
    await(database->upsertRuleSet(own, options));

    auto sync = startSignedIn();
    EXPECT_EQ(sync->status().phase, SyncPhase::idle);
    EXPECT_EQ(sync->status().message, QStringLiteral("Crie uma família para sincronizar este aparelho."));
    // At start; the cycle's apply finds the service enforcing that very merge.
    EXPECT_EQ(adapter->applied.size(), 1u);
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(setting("device.id"));
}

TEST_F(SyncServiceCloudTest, TheOutboxReachesTheTablesCollapsedAndInDocumentOrder) {
    enqueue("rule_set", kSet, "insert", std::nullopt, Json{{"id", kSet.toStdString()}, {"name", "Meu bloqueio"}}, 0);
    enqueue("rule", kSet + "/r1", "insert", std::nullopt, ruleRow("r1", 10), 1);
    enqueue("rule", kSet + "/r1", "update", QStringLiteral("priority"), 20, 2);
    enqueue("rule_set_mode", kSet + "/m1", "insert", std::nullopt,
            Json{{"rule_set_id", kSet.toStdString()}, {"external_id", "m1"}, {"name", "Foco"}}, 3);
    enqueue("rule", kSet + "/r1", "update", QStringLiteral("priority"), 30, 4);
    // Insert, delete, insert of one rule before a push: the rule ends present.
    enqueue("rule", kSet + "/r2", "insert", std::nullopt, ruleRow("r2", 10), 5);
    enqueue("rule", kSet + "/r2", "delete", std::nullopt, std::nullopt, 6);
    enqueue("rule", kSet + "/r2", "insert", std::nullopt, ruleRow("r2", 11), 7);
    // A PIN set while signed out names no setter.
    enqueue("rule_set_pin", kSet, "insert", std::nullopt,
            Json{{"rule_set_id", kSet.toStdString()}, {"argon2_hash", "$argon2id$x"}, {"set_by", ""}}, 8);

    auto sync = startSignedIn();
    EXPECT_TRUE(outbox().empty());
    std::vector<std::string> order;
    for (const auto& w : writes()) order.push_back(w.method.toStdString() + " " + w.path.toStdString());
    EXPECT_EQ(order, (std::vector<std::string>{"POST devices", "POST rule_sets", "POST rule_set_modes", "POST rules",
                                               "PATCH rules", "POST rules", "POST rule_set_pins"}));
    const auto sent = writes();
    EXPECT_EQ(sent[4].body, (json{{"priority", 30}}));
    EXPECT_TRUE(sent[4].query.contains("external_id=eq.r1")) << sent[4].query.toStdString();
    EXPECT_FALSE(sent[6].body.contains("set_by"));
    EXPECT_TRUE(sent[6].query.contains("on_conflict=rule_set_id"));

    const json rules = server.table("rules");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].at("priority"), 30);
    EXPECT_EQ(rules[1].at("external_id"), "r2");
    EXPECT_EQ(rules[1].at("priority"), 11);
    EXPECT_TRUE(rules[1]["deleted_at"].is_null());
    EXPECT_EQ(sync->status().pendingMutations, 0);
}

TEST_F(SyncServiceCloudTest, AFailingStepIsRetriedHoldingItsDocumentBackAndDroppedOnItsFifthFailure) {
    server.scriptNext("POST", "/rest/v1/rule_set_modes",
                      local_backend::BackendServer::restError(500, "XX000", "falha temporária"), 5);
    enqueue("rule_set_mode", kSet + "/m1", "insert", std::nullopt,
            Json{{"rule_set_id", kSet.toStdString()}, {"external_id", "m1"}}, 0);
    enqueue("rule", kSet + "/r1", "insert", std::nullopt, ruleRow("r1", 10), 1);
    enqueue("device", "dev-9", "update", QStringLiteral("name"), "Sala", 2);
    server.setTable("devices", json::array({{{"id", "dev-9"}, {"name", "Antigo"}}}));

    auto sync = startSignedIn();
    // The rule waits behind its mode; another document's row is not held.
    auto rows = outbox();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].attempts, 1);
    EXPECT_EQ(rows[0].lastError, QStringLiteral("falha temporária"));
    EXPECT_EQ(rows[1].attempts, 0);
    EXPECT_EQ(server.table("devices")[0].at("name"), "Sala");
    EXPECT_EQ(sync->status().phase, SyncPhase::idle);
    EXPECT_FALSE(sync->forceFullPull());

    for (int cycle = 2; cycle <= 4; ++cycle) await(sync->syncNow(QStringLiteral("polling")));
    ASSERT_EQ(outbox().size(), 2u);
    EXPECT_EQ(outbox()[0].attempts, 4);
    const auto fullPulls = server.rpcCalls("device_rulesets").size();
    EXPECT_EQ(fullPulls, 1);  // a retry asks for no full pull

    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_TRUE(outbox().empty());  // the mode gave up, its rule discarded unsent
    EXPECT_TRUE(server.table("rules").empty());
    // Giving up asked for a full pull, which the same cycle made.
    EXPECT_EQ(server.rpcCalls("device_rulesets").size(), fullPulls + 1);
    EXPECT_FALSE(sync->forceFullPull());
}

TEST_F(SyncServiceCloudTest, RefusedChangesAreDroppedAndTheirMessageOutlivesTheCycle) {
    struct Case {
        const char* name;
        std::function<void(local_backend::BackendServer&)> script;
        QString message;
    };
    const std::vector<Case> cases{
        {"authority rejection",
         [](local_backend::BackendServer& s) {
             s.scriptNext("POST", "/rest/v1/rule_set_modes",
                          local_backend::BackendServer::restError(403, "42501",
                                                             "new row violates row-level security policy"));
         },
         QStringLiteral("O servidor não autorizou esta alteração. Regras definidas pelo responsável não podem ser "
                        "modificadas neste aparelho.")},
        {"no row back",
         [](local_backend::BackendServer& s) {
             s.scriptNext("POST", "/rest/v1/rule_set_modes", HttpResponse::json(201, "[]"));
         },
         QStringLiteral("Uma alteração sua não foi aceita pelo servidor e foi desfeita. Regras definidas pelo "
                        "responsável têm prioridade.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.scriptNext("POST", "/rest/v1/devices", HttpResponse::json(201, R"([{"id":"dev-1"}])"));
        c.script(server);
        enqueue("rule_set_mode", kSet + "/m1", "insert", std::nullopt,
                Json{{"rule_set_id", kSet.toStdString()}, {"external_id", "m1"}}, 0);
        enqueue("rule", kSet + "/r1", "insert", std::nullopt, ruleRow("r1", 10), 1);

        auto sync = startSignedIn();
        EXPECT_TRUE(outbox().empty());
        EXPECT_TRUE(server.table("rules").empty());
        // The full pull the drop asked for was made by the same cycle.
        EXPECT_FALSE(sync->forceFullPull());
        // The cycle ended well, and the refusal is still what the user reads.
        EXPECT_EQ(sync->status().phase, SyncPhase::idle);
        EXPECT_EQ(sync->status().message, c.message);
        await(auth->signOut());
    }
}

TEST_F(SyncServiceCloudTest, OtherBackendErrorsStopTheCycleWithTheirMessage) {
    server.scriptNext("GET", "/rest/v1/family_members", local_backend::BackendServer::restError(500, "XX000", "quebrou"));
    auto sync = startSignedIn();
    EXPECT_EQ(sync->status().phase, SyncPhase::error);
    EXPECT_EQ(sync->status().message, QStringLiteral("O servidor recusou a sincronização: quebrou"));
}

TEST_F(SyncServiceCloudTest, ALostConnectionIsOfflineAndAnUnexpectedFailureNamesItsType) {
    // This computer's own set: a pull never unassigns it.
    await(database->putSetting(QStringLiteral("ruleset.editable_id"), kSet));
    RuleSetDocument own;
    own.rulesetId = kSet;
    RuleSetUpsertOptions options;
    options.assignedToDevice = true;
    await(database->upsertRuleSet(own, options));
    await(auth->signIn("ana@example.com", "secret1"));
    auto sync = makeSync();
    await(sync->start());
    const auto appliedBefore = adapter->applied.size();

    HttpResponse cut = HttpResponse::json(200, R"([{"id":"m1","family_id":"f1"},{"id")");
    cut.delivery = HttpResponse::Delivery::CutMidBody;
    server.scriptNext("GET", "/rest/v1/family_members", cut);
    await(database->removeSetting(QStringLiteral("member.id")));
    sync->forgetIdentity();
    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_EQ(sync->status().phase, SyncPhase::offline);
    EXPECT_EQ(sync->status().message,
              QStringLiteral("Sem conexão agora. Suas regras continuam valendo neste aparelho."));
    // The local rules are applied again: the service already enforces them,
    // so nothing new is sent.
    EXPECT_EQ(adapter->applied.size(), appliedBefore);
    EXPECT_EQ(await(adapter->state()).appliedVersion, await(database->appliedDocument())->version);

    // An answer that is not JSON came over a sound connection: not "no
    // connection", but a failure named by its type.
    server.scriptNext("GET", "/rest/v1/family_members", HttpResponse::text(200, "isto não é JSON"));
    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_EQ(sync->status().phase, SyncPhase::offline);
    EXPECT_EQ(sync->status().message,
              QStringLiteral("A sincronização falhou (polling). Tentaremos de novo em instantes. Detalhe: ReplyFormatError"));

    // The next good cycle clears it.
    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_EQ(sync->status().phase, SyncPhase::idle);
    EXPECT_FALSE(sync->status().message);
}

TEST_F(SyncServiceCloudTest, AComputerWithoutAHostNameRegistersAsEsteComputador) {
    await(auth->signIn("ana@example.com", "secret1"));
    auto sync = makeSync(QString());
    await(sync->start());
    const auto sent = writes();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].body.at("name"), "Este computador");
    EXPECT_EQ(setting("device.reported_identity"), QStringLiteral("Este computador\nTest OS 1"));
}

}  // namespace
}  // namespace murvello::testing::sync_service_cloud_test
