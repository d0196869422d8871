#include <QTest>

#include "core/repositories/rule_set_repository.h"
#include "core/store/database.h"
#include "core/sync/sync_service.h"
#include "sync_cloud_test_support.h"

// A guardian's computer at rest, against the stand-in backend and the real
// murvello-service: the family's quiet changes (its own heartbeat, cycles that
// bring nothing new) apply nothing, an edit or a start applies once, an edit
// saved while a cycle runs still leaves, and a grant delivered twice counts once.
namespace murvello::testing::sync_service_rest_test {
namespace {

using local_backend::BackendServer;
using sync_test::blockDomain;
using sync_test::document;

const QString kParental = QStringLiteral("7d1e6c2a-5b3f-4a8e-9c0d-1e2f3a4b5c6d");
const QString kChildSet = QStringLiteral("4b2c9e1d-7a6f-4c3b-9e8d-2f1a0b9c8d7e");
const QString kTopic = QStringLiteral("realtime:murvello:f1");

// This computer's devices row as the backend holds it.
json ownDeviceRow() {
    return {{"id", "dev-1"},         {"family_member_id", "m1"}, {"platform", "windows"}, {"name", "Sala"},
            {"os_version", "10"},    {"revoked_at", nullptr},    {"time_zone", nullptr},  {"app_version", "0.3.2+158"},
            {"last_heartbeat_at", nullptr}, {"enforcement_state", json::object()}, {"active_ruleset_version", nullptr}};
}

// The row after a heartbeat of this computer's service: only what a heartbeat writes changed.
json afterHeartbeat(int beat) {
    json row = ownDeviceRow();
    row["last_heartbeat_at"] = QStringLiteral("2026-03-01T10:00:%1Z").arg(beat % 60, 2, 10, QLatin1Char('0')).toStdString();
    row["enforcement_state"] = {{"state", "active"},
                                {"reasons", json::array()},
                                {"service", {{"ruleset_id", kParental.toStdString()}, {"uptime_seconds", beat}}}};
    row["active_ruleset_version"] = 4 + beat;
    return row;
}

class SyncRestTest : public CloudSyncFixture {
protected:
    void SetUp() override {
        CloudSyncFixture::SetUp();
        if (!started()) return;
        server.setTable("profiles");
        sync_test::serveGuardianMember(server, anaId);
        server.setTable("devices", json::array({ownDeviceRow()}));
        server.setRpc("device_rulesets", [this](const json&) { return BackendServer::rpcResult(deviceRuleSets); });
        for (const auto& [key, value] : {std::pair{"family.id", "f1"}, {"member.id", "m1"}, {"device.id", "dev-1"}})
            await(database->putSetting(QString::fromLatin1(key), QString::fromLatin1(value)));
        deviceSecrets->write(QStringLiteral("device.token"), QStringLiteral("token-of-dev-1"));
    }

    void TearDown() override {
        if (sync) {
            await(sync->syncNow(QStringLiteral("fim do teste")));
            sync_test::windDown(*sync);
        }
        sync.reset();
        BackendFixture::TearDown();
    }

    void startSignedIn() {
        signIn();
        SyncServiceSetup setup = cloudSetup();
        if (clock) setup.now = [held = clock] { return *held; };
        sync = std::make_shared<SyncService>(std::move(setup));
        await(sync->start());
        ASSERT_TRUE(eventually([&] { return sync->status().realtimeConnected; })) << "the family's channel never joined";
    }

    // Waits for the cycle a realtime change starts to have run, with what the
    // screens heard of the burst.
    QStringList burstAfter(const std::function<void()>& changes) {
        QList<QStringList> bursts;
        auto listening = sync->familyChanges().listen([&](const QStringList& tables) { bursts << tables; });
        changes();
        EXPECT_TRUE(eventually([&] { return !bursts.isEmpty(); })) << "the burst never started a cycle";
        // The burst's cycle is joined: it has ended once this returns.
        await(sync->syncNow(QStringLiteral("teste")));
        return bursts.isEmpty() ? QStringList() : bursts.front();
    }

    std::int64_t appliedVersion() {
        const auto applied = await(database->appliedDocument());
        return applied ? applied->version : -1;
    }
    std::optional<std::int64_t> serviceVersion() { return await(adapter->state()).appliedVersion; }

    json deviceRuleSets = json::array();
    std::shared_ptr<SyncService> sync;
    // The sync service's clock when set; the system's otherwise.
    std::shared_ptr<QDateTime> clock;
};

TEST_F(SyncRestTest, AFamilyAtRestAppliesNothingAndAStartOrAnEditAppliesOnce) {
    const RuleSetDocument parental = document(kParental, RuleSetMode::parental, 4, {blockDomain("b1", "games.example")});
    deviceRuleSets = json::array({parental.toJson()});
    server.setTable("rule_sets", json::array({{{"id", kParental.toStdString()}, {"family_id", "f1"}, {"version", 4}}}));
    // As a restart finds it: the set is already assigned here.
    await(database->upsertRuleSet(parental, {.assignedToDevice = true}));

    // The start applies it; the first cycle pulls the very same set and applies nothing more.
    startSignedIn();
    ASSERT_EQ(adapter->applied.size(), 1u);
    const std::int64_t version = appliedVersion();
    ASSERT_EQ(serviceVersion(), version);

    // Cycles that bring nothing new apply nothing.
    for (int cycle = 0; cycle < 3; ++cycle) await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_EQ(adapter->applied.size(), 1u);
    EXPECT_EQ(appliedVersion(), version);
    EXPECT_EQ(serviceVersion(), version);

    // An edit of the set here: applied once, by its save; the cycle that sends it applies nothing more.
    auto repository = std::make_shared<LocalRuleSetRepository>(*database, sync, kParental);
    RuleSetDocument edited = await(repository->load());
    edited.rules.push_back(blockDomain("b2", "videos.example"));
    edited = edited.nextVersion(QDateTime::currentDateTimeUtc(), {.rules = edited.rules});
    // What the backend builds for this computer once the edit reached it.
    deviceRuleSets = json::array({edited.toJson()});
    await(repository->save(edited));
    ASSERT_TRUE(eventually([&] { return await(database->queuedMutations(100)).empty(); }))
        << "the edit never left the outbox";
    await(sync->syncNow(QStringLiteral("teste")));
    ASSERT_EQ(adapter->applied.size(), 2u);
    EXPECT_EQ(adapter->applied.back().rules.size(), 2u);
    EXPECT_GT(appliedVersion(), version);
    EXPECT_EQ(serviceVersion(), appliedVersion());
}

// This computer's own heartbeats come back through the family's channel: they
// start no cycle (each cycle once applied, whose heartbeat started the next).
TEST_F(SyncRestTest, ThisComputersOwnHeartbeatStartsNoCycle) {
    const RuleSetDocument parental = document(kParental, RuleSetMode::parental, 4, {blockDomain("b1", "games.example")});
    deviceRuleSets = json::array({parental.toJson()});
    startSignedIn();
    for (int beat = 1; beat <= 3; ++beat) {
        const QStringList tables = burstAfter([&] {
            server.pushChange(kTopic, "public", "devices", "UPDATE", afterHeartbeat(beat));
            server.pushChange(kTopic, "public", "rule_sets", "UPDATE", {{"id", kParental.toStdString()}});
        });
        EXPECT_EQ(tables, QStringList{QStringLiteral("rule_sets")}) << "heartbeat " << beat;
    }
    EXPECT_EQ(adapter->applied.size(), 1u);

    // A change of this computer's row beyond its heartbeat is news, as is
    // another device's heartbeat.
    json renamed = afterHeartbeat(3);
    renamed["name"] = "Escritório";
    json otherDevice = afterHeartbeat(4);
    otherDevice["id"] = "dev-2";
    EXPECT_EQ(burstAfter([&] { server.pushChange(kTopic, "public", "devices", "UPDATE", renamed); }),
              QStringList{QStringLiteral("devices")});
    EXPECT_EQ(burstAfter([&] { server.pushChange(kTopic, "public", "devices", "UPDATE", otherDevice); }),
              QStringList{QStringLiteral("devices")});
}

// A save joins the cycle under way. A cycle that has already read its outbox
// goes round once more, so the edit leaves with no later event to wait for.
TEST_F(SyncRestTest, AnEditSavedWhileACycleAppliesLeavesBeforeThatCycleEnds) {
    deviceRuleSets = json::array({document(kParental, RuleSetMode::parental, 4, {blockDomain("b1", "games.example")}).toJson()});
    startSignedIn();
    ASSERT_EQ(adapter->applied.size(), 1u);
    // The child's set, as this guardian's screens keep it: here, not applied here.
    server.setTable("rule_sets", json::array({{{"id", kChildSet.toStdString()}, {"family_id", "f1"}, {"version", 2}}}));
    await(database->upsertRuleSet(document(kChildSet, RuleSetMode::parental, 2, {}), {.assignedToDevice = false}));

    // News for this computer: the realtime cycle applies it, and is held there.
    deviceRuleSets = json::array(
        {document(kParental, RuleSetMode::parental, 5, {blockDomain("b1", "games.example"), blockDomain("b2", "videos.example")})
             .toJson()});
    server.setTable("sync_log", json::array({{{"id", 1},
                                              {"family_id", "f1"},
                                              {"entity_type", "rule"},
                                              {"entity_id", "b2"},
                                              {"op", "insert"},
                                              {"version", 5}}}));
    auto gate = platform::Completer<void>::create();
    adapter->gate = gate;
    server.pushChange(kTopic, "public", "rules", "INSERT", {{"id", "b2"}});
    ASSERT_TRUE(eventually([&] { return adapter->applied.size() == 2u; })) << "the realtime cycle never applied";

    // The guardian adds a site to the child's set meanwhile.
    auto repository = std::make_shared<LocalRuleSetRepository>(*database, sync, kChildSet);
    RuleSetDocument child = await(repository->load());
    child.rules.push_back(blockDomain("s1", "jogos.example"));
    await(repository->save(child.nextVersion(QDateTime::currentDateTimeUtc(), {.rules = child.rules})));
    ASSERT_EQ(await(database->queuedMutations(100)).size(), 1u);

    gate->complete();
    EXPECT_TRUE(eventually([&] { return await(database->queuedMutations(100)).empty(); }))
        << "outbox rows left: " << await(database->queuedMutations(100)).size();
    bool sent = false;
    for (const auto& rule : server.table("rules"))
        sent = sent || (rule.value("rule_set_id", std::string()) == kChildSet.toStdString());
    EXPECT_TRUE(sent) << server.table("rules").dump();
}

json grantCommand(const char* id) {
    return {{"id", id},
            {"device_id", "dev-1"},
            {"cmd", "grant_time"},
            {"params", {{"minutes", 15}, {"target", {{"type", "domain"}, {"pattern", "games.example"}}}}},
            {"created_at", "2026-03-01T10:00:00Z"},
            {"delivered_at", "2026-03-01T10:00:01Z"},
            {"acked_at", nullptr},
            {"ack_error", nullptr},
            {"expires_at", "2099-01-01T00:00:00Z"}};
}

// The acknowledgement of a grant is lost: the command comes again, and the
// child still has the minutes the guardian gave, once.
TEST_F(SyncRestTest, AGrantDeliveredTwiceGrantsItsMinutesOnce) {
    deviceRuleSets = json::array({document(kParental, RuleSetMode::parental, 4, {blockDomain("b1", "games.example")}).toJson()});
    server.setTable("device_commands", json::array({grantCommand("c-grant")}));
    server.scriptNext("PATCH", "/rest/v1/device_commands",
                      BackendServer::restError(503, "XX000", "the acknowledgement is lost"));
    startSignedIn();
    ASSERT_TRUE(server.table("device_commands")[0]["acked_at"].is_null());
    await(sync->syncNow(QStringLiteral("polling")));
    ASSERT_TRUE(server.table("device_commands")[0]["acked_at"].is_string());

    const auto stored = await(database->ruleSetById(kParental));
    ASSERT_TRUE(stored);
    std::vector<QString> grants;
    for (const auto& rule : stored->rules)
        if (rule.action == RuleAction::allow) grants.push_back(rule.id);
    EXPECT_EQ(grants, std::vector<QString>{QStringLiteral("grant-c-grant")});
    EXPECT_EQ(stored->version, 5);
    int appliedGrants = 0;
    for (const auto& rule : adapter->applied.back().rules) appliedGrants += rule.action == RuleAction::allow ? 1 : 0;
    EXPECT_EQ(appliedGrants, 1);
}

// The acknowledgements are lost until the grant's minutes are over, and the
// guardian's next edit is pulled (which drops the expired rule): the command
// still pending gives the child no second grant, and once an acknowledgement
// is taken the command is done.
TEST_F(SyncRestTest, AGrantWhoseAcknowledgementsAreLostIsNotGivenAgainOnceItsMinutesAreOver) {
    clock = std::make_shared<QDateTime>(QDateTime::currentDateTimeUtc());
    deviceRuleSets = json::array({document(kParental, RuleSetMode::parental, 4, {blockDomain("b1", "games.example")}).toJson()});
    server.setTable("device_commands", json::array({grantCommand("c-grant")}));
    const auto loseTheAcknowledgement = [&] {
        server.scriptNext("PATCH", "/rest/v1/device_commands",
                          BackendServer::restError(503, "XX000", "the acknowledgement is lost"));
    };
    loseTheAcknowledgement();
    startSignedIn();
    ASSERT_TRUE(server.table("device_commands")[0]["acked_at"].is_null());
    const auto granted = await(database->ruleSetById(kParental));
    ASSERT_TRUE(granted && granted->ruleById(QStringLiteral("grant-c-grant")));
    const QDateTime end = *granted->ruleById(QStringLiteral("grant-c-grant"))->expiresAt;

    // Allow rules still running after the first grant's end, stored or applied.
    const auto grantsPast = [&](const QDateTime& instant) {
        std::vector<QString> found;
        auto scan = [&](const RuleSetDocument& d) {
            for (const auto& rule : d.rules)
                if (rule.action == RuleAction::allow && rule.expiresAt && *rule.expiresAt > instant) found.push_back(rule.id);
        };
        for (const auto& d : adapter->applied) scan(d);
        if (const auto stored = await(database->ruleSetById(kParental))) scan(*stored);
        return found;
    };

    *clock = clock->addSecs(20 * 60);
    deviceRuleSets = json::array(
        {document(kParental, RuleSetMode::parental, 5, {blockDomain("b1", "games.example"), blockDomain("b2", "videos.example")})
             .toJson()});
    server.setTable("sync_log", json::array({{{"id", 1},
                                              {"family_id", "f1"},
                                              {"entity_type", "rule"},
                                              {"entity_id", "b2"},
                                              {"op", "insert"},
                                              {"version", 5}}}));
    loseTheAcknowledgement();
    await(sync->syncNow(QStringLiteral("polling")));
    ASSERT_TRUE(server.table("device_commands")[0]["acked_at"].is_null());
    const auto pulled = await(database->ruleSetById(kParental));
    ASSERT_TRUE(pulled);
    ASSERT_TRUE(pulled->ruleById(QStringLiteral("b2"))) << "the edit was never pulled";
    EXPECT_EQ(grantsPast(end), std::vector<QString>{});

    // Taken at last: acknowledged without a code, and nothing granted again.
    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_TRUE(server.table("device_commands")[0]["acked_at"].is_string());
    EXPECT_TRUE(server.table("device_commands")[0]["ack_error"].is_null());
    EXPECT_EQ(grantsPast(end), std::vector<QString>{});
}

}  // namespace
}  // namespace murvello::testing::sync_service_rest_test
