#include <algorithm>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QUuid>

#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "core/sync/sync_service.h"
#include "sync_cloud_test_support.h"

// The backend's side of the sync loop, against the stand-in backend and the
// real murvello-service: the pull, the guardian's device commands, the
// enforcement events and tamper upload, the heartbeat and realtime.
namespace murvello::testing {
namespace {

using local_backend::BackendServer;
using local_backend::HttpResponse;

// Rule set ids in UUID form, as the service refuses to apply a set whose id is anything else.
const QString kParental = QStringLiteral("7d1e6c2a-5b3f-4a8e-9c0d-1e2f3a4b5c6d");
const QString kSecond = QStringLiteral("3a9b8c7d-6e5f-4a3b-8c1d-0e9f8a7b6c5d");
const QString kOwn = QStringLiteral("0c5e2f1a-9b8d-4c7e-a6f5-4e3d2c1b0a99");
const QString kStale = QStringLiteral("5f0c7b8e-2a4d-4e6f-8a1b-3c5d7e9f1a2b");

using sync_test::blockDomain;

// Turns a block on games.example into an allow that ends secondsLeft from now. A negative value
// gives a rule that has already expired: -60 ended a minute ago. The source is what tells a credit
// from a guardian's grant.
Rule temporaryAllow(const char* id, const char* source, qint64 secondsLeft) {
    Rule rule = blockDomain(id, "games.example");
    rule.action = RuleAction::allow;
    rule.priority = 100;
    rule.source = QString::fromLatin1(source);
    rule.expiresAt = QDateTime::currentDateTimeUtc().addSecs(secondsLeft);
    return rule;
}

using sync_test::document;

// Only the id and the entity type vary: the id moves the cursor and the type decides what a pull
// refreshes. The family is always f1, the one whose cursor the tests read.
json logRow(int id, const char* type) {
    return {{"id", id}, {"family_id", "f1"}, {"entity_type", type}, {"entity_id", "x"}, {"op", "update"}, {"version", 1}};
}

// Builds an undelivered device command. The counter runs on across tests in the same process, so
// successive calls get rising creation times, 10:00:01Z, 10:00:02Z and so on, until the 60th wraps
// to 10:00:00Z. The default expiry lies far ahead; pass a past one for a command that must not be
// selected.
json command(const char* id, const char* cmd, json params, const char* expires = "2099-01-01T00:00:00Z") {
    static int order = 0;
    ++order;
    return {{"id", id},
            {"device_id", "dev-1"},
            {"cmd", cmd},
            {"params", std::move(params)},
            {"created_at", QStringLiteral("2026-03-01T10:00:%1Z").arg(order % 60, 2, 10, QLatin1Char('0')).toStdString()},
            {"delivered_at", nullptr},
            {"acked_at", nullptr},
            {"ack_error", nullptr},
            {"expires_at", expires}};
}

// Gives the tests a registered device, dev-1 of family f1, and keeps every service made through
// makeSync() so that teardown can drain it. The rule set answer is a plain member, so a test
// changes what the next pull receives by assigning to it.
class SyncLoopTest : public CloudSyncFixture {
protected:
    // The base has to run first, since it provides the server, the database and the secret store
    // filled here. When it did not start, nothing is seeded.
    void SetUp() override {
        CloudSyncFixture::SetUp();
        if (!started()) return;
        server.setTable("profiles");
        sync_test::serveGuardianMember(server, anaId);
        // The handler captures this and reads deviceRuleSets at each call, not when it is
        // installed, so later assignments take effect. A request for another device id gets a 400,
        // which makes a wrong identity show up as a failed pull instead of an empty one.
        server.setRpc("device_rulesets", [this](const json& params) {
            return params.value("p_device_id", std::string()) == "dev-1" ? BackendServer::rpcResult(deviceRuleSets)
                                                                           : BackendServer::restError(400, "22023", "device");
        });
        // This computer is already registered: its identity is in the settings
        // and its token in the secret store.
        for (const auto& [key, value] : {std::pair{"family.id", "f1"}, {"member.id", "m1"}, {"device.id", "dev-1"}})
            await(database->putSetting(QString::fromLatin1(key), QString::fromLatin1(value)));
        deviceSecrets->write(QStringLiteral("device.token"), QStringLiteral("token-of-dev-1"));
    }

    // A cycle, an event or a heartbeat started in the background must not
    // outlive the service it runs on: join whatever is still running before
    // tearing down.
    void TearDown() override {
        for (const auto& sync : made) {
            await(sync->syncNow(QStringLiteral("fim do teste")));
            EXPECT_TRUE(eventually([&] { return !sync->background().busy(); }));
        }
        // A service is given the fixture's database as a raw pointer, so the last references are
        // dropped before the base takes its objects down. The tests' own shared pointers have gone
        // by now, as the test body has returned.
        made.clear();
        BackendFixture::TearDown();
    }

    // Creates a service without starting it. The default poll of 300000 ms is five minutes, too
    // long to fire within a test, so cycles then come only from what the test does.
    std::shared_ptr<SyncService> makeSync(std::chrono::milliseconds poll = std::chrono::milliseconds(300000)) {
        SyncServiceSetup setup = cloudSetup();
        setup.pollInterval = poll;
        made.push_back(std::make_shared<SyncService>(std::move(setup)));
        return made.back();
    }

    // Signs in before start(), so the first cycle already has a session. Once this returns that
    // cycle is over, and its results can be checked without waiting.
    std::shared_ptr<SyncService> startSignedIn(std::chrono::milliseconds poll = std::chrono::milliseconds(300000)) {
        signIn();
        auto sync = makeSync(poll);
        await(sync->start());
        return sync;
    }

    // Requests of one method to one path ("/rest/v1/sync_log"), in order.
    QList<local_backend::HttpRequest> requests(const QByteArray& method, const QString& path) {
        QList<local_backend::HttpRequest> out;
        for (const auto& request : server.http().requests()) {
            if (request.method == method && request.path == path) out.append(request);
        }
        return out;
    }
    // Stands in for a cycle counter where nothing else reads the log: a cycle that pulls asks for
    // sync_log at least once.
    int logReads() { return int(requests("GET", "/rest/v1/sync_log").size()); }

    std::vector<RuleSetDocument> assigned() { return await(database->assignedRuleSets()); }
    std::optional<RuleSetDocument> stored(const QString& id) { return await(database->ruleSetById(id)); }
    std::int64_t cursor() { return await(database->cursorFor(QStringLiteral("f1"))); }

    // Returns a copy of the row as it is now, so call it again after a cycle to see new stamps. An
    // unknown id gives JSON null.
    json commandRow(const char* id) {
        for (const auto& row : server.table("device_commands"))
            if (row.value("id", std::string()) == id) return row;
        return nullptr;
    }

    // Starts as an empty list, which is a valid answer meaning that no set is assigned. An object
    // in its place makes the pull fail.
    json deviceRuleSets = json::array();
    std::vector<std::shared_ptr<SyncService>> made;
};

// --- pull -----------------------------------------------------------------------

TEST_F(SyncLoopTest, ThePullFollowsTheCursorPageByPageAndRefreshesOnlyWhatChanged) {
    // One row more than a page of 500, so the pull has to ask twice and the second page holds a
    // single entry.
    json log = json::array();
    for (int id = 1; id <= 501; ++id) log.push_back(logRow(id, "tamper_event"));
    server.setTable("sync_log", log);
    // Another family's entries are not this family's news.
    server.table("sync_log");

    auto sync = startSignedIn();
    // A first pull refreshes everything, reads 500 rows and at once the next page.
    auto reads = requests("GET", "/rest/v1/sync_log");
    ASSERT_EQ(reads.size(), 2);
    // Paging goes by id, not by offset: the second read starts after 500, the last id of the first
    // page. Its one row is short of the limit, so there is no third read and the cursor ends at
    // 501.
    EXPECT_EQ(reads[0].query.queryItemValue("id"), "gt.0");
    EXPECT_EQ(reads[0].query.queryItemValue("limit"), "500");
    EXPECT_EQ(reads[1].query.queryItemValue("id"), "gt.500");
    EXPECT_EQ(cursor(), 501);
    EXPECT_EQ(server.rpcCalls("device_rulesets").size(), 1);
    EXPECT_EQ(requests("GET", "/rest/v1/families").size(), 1);
    EXPECT_FALSE(sync->forceFullPull());

    // Tamper entries move the cursor and bring in the tamper records alone
    // (the first pull's second page held one already).
    EXPECT_EQ(requests("GET", "/rest/v1/tamper_events").size(), 2);
    // The table is replaced with the whole log plus one row. Only ids above the cursor count as
    // news, so the 501 old entries must not cause another refresh.
    log.push_back(logRow(502, "tamper_event"));
    server.setTable("sync_log", log);
    await(sync->syncNow("polling"));
    EXPECT_EQ(cursor(), 502);
    EXPECT_EQ(requests("GET", "/rest/v1/tamper_events").size(), 3);
    EXPECT_EQ(server.rpcCalls("device_rulesets").size(), 1);
    EXPECT_EQ(requests("GET", "/rest/v1/families").size(), 1);

    // A rule change refreshes the rule sets and the metadata, not the account.
    log.push_back(logRow(503, "rule"));
    server.setTable("sync_log", log);
    await(sync->syncNow("polling"));
    EXPECT_EQ(cursor(), 503);
    EXPECT_EQ(server.rpcCalls("device_rulesets").size(), 2);
    // The tamper records are part of the metadata, so this count goes from 3 to 4 although the new
    // entry is about a rule.
    EXPECT_EQ(requests("GET", "/rest/v1/tamper_events").size(), 4);
    EXPECT_EQ(requests("GET", "/rest/v1/families").size(), 1);

    // A member change refreshes the account.
    log.push_back(logRow(504, "family_member"));
    server.setTable("sync_log", log);
    await(sync->syncNow("polling"));
    EXPECT_EQ(requests("GET", "/rest/v1/families").size(), 2);
    // The rule sets stay at two fetches: a change of member alone does not ask for them again.
    EXPECT_EQ(server.rpcCalls("device_rulesets").size(), 2);

    // A forced pull refreshes everything without news, and clears the flag.
    sync->forgetIdentity();
    // forgetIdentity() raises this flag. Other tests use it too, whenever the server's answer
    // changes without a log row to announce it.
    ASSERT_TRUE(sync->forceFullPull());
    await(sync->syncNow("polling"));
    EXPECT_EQ(requests("GET", "/rest/v1/families").size(), 3);
    EXPECT_EQ(server.rpcCalls("device_rulesets").size(), 3);
    EXPECT_FALSE(sync->forceFullPull());
    // Refreshing everything does not rewind the log: the cursor stays at the last id seen.
    EXPECT_EQ(cursor(), 504);
}

// Sparse or odd rows are kept with defaults instead of being dropped or failing the pull. The rows
// below leave out roles, names and platforms, carry fractions where whole numbers belong, and hold
// a date that cannot be parsed.
TEST_F(SyncLoopTest, AFirstPullOfAnEmptyLogStoresZeroAndTheSnapshotFillsItsDefaults) {
    server.setTable("families", json::array({{{"id", "f1"}}}));
    // The guardian's row is copied from the table before setTable() replaces it, since the
    // argument is built first. It stays because the account still needs its own member beside the
    // sparse one.
    server.setTable("family_members",
                    json::array({server.table("family_members")[0], {{"id", "m2"}, {"family_id", "f1"}, {"birth_year", 2015.7}}}));
    server.setTable("devices", json::array({{{"id", "dev-1"}, {"family_member_id", "m1"}, {"name", "Sala"}},
                                            {{"id", "dev-2"},
                                             {"family_member_id", "m2"},
                                             {"platform", "windows"},
                                             {"active_ruleset_version", 7.9},
                                             {"enforcement_state", {{"state", "active"}}},
                                             {"last_heartbeat_at", "2026-03-01T07:00:00-03:00"}}}));
    server.setTable("tamper_events", json::array({{{"id", "t1"}, {"device_id", "dev-2"}, {"occurred_at", "garbage"}}}));

    auto sync = startSignedIn();
    EXPECT_EQ(sync->status().phase, SyncPhase::idle);
    EXPECT_EQ(cursor(), 0);
    const auto latest = requests("GET", "/rest/v1/sync_log");
    // The empty page is followed by a second read that asks for the newest id alone. That finds
    // nothing either, so the cursor is zero.
    ASSERT_EQ(latest.size(), 2);
    EXPECT_EQ(latest[1].query.queryItemValue("order"), "id.desc");
    EXPECT_EQ(latest[1].query.queryItemValue("limit"), "1");

    const auto members = await(database->run([](Connection& c) { return family_cache::membersWithDevices(c, "f1"); }));
    ASSERT_EQ(members.size(), 2);
    // The order of the members is not part of the check, so the child is picked by id.
    const auto& child = members[0].member.id == "m2" ? members[0] : members[1];
    EXPECT_EQ(child.member.role, "dependent");
    EXPECT_EQ(child.member.status, "pending");
    EXPECT_EQ(child.member.displayName, "Sem nome");
    EXPECT_EQ(child.member.birthYear, 2015);
    ASSERT_TRUE(child.device);
    // Fractions are cut, not rounded: 7.9 becomes 7, as 2015.7 became 2015 above.
    EXPECT_EQ(child.device->activeRuleSetVersion, 7);
    EXPECT_FALSE(child.device->isSelf);
    // The offset is honoured: 07:00 at -03:00 is 10:00 UTC.
    EXPECT_EQ(child.device->lastHeartbeatAt, QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate));

    const auto self = await(database->run([](Connection& c) { return family_cache::deviceById(c, "dev-1"); }));
    ASSERT_TRUE(self);
    // This device is recognised by comparing the row's id with the device.id setting, which SetUp
    // put at dev-1; dev-2 above is therefore not self.
    EXPECT_TRUE(self->isSelf);
    EXPECT_EQ(self->platform, "android");
    EXPECT_EQ(self->enforcementStateJson, "{}");

    const auto tamper = await(database->run([](Connection& c) { return family_cache::tamperEvents(c, "dev-2"); }));
    ASSERT_EQ(tamper.size(), 1);
    EXPECT_EQ(tamper[0].kind, "unknown");
    EXPECT_EQ(tamper[0].detailJson, "{}");
    // The unreadable "garbage" still ends as a valid time, so code that sorts or formats the event
    // has one to work with.
    EXPECT_TRUE(tamper[0].occurredAt.isValid());
}

// Merges a pull into three local sets. The parental set is replaced but keeps its live temporary
// rules, the new one is added, the editable one survives although the server does not list it, and
// the stale one leaves the assignment.
TEST_F(SyncLoopTest, PulledSetsReplaceTheAssignmentKeepingLiveGrantsAndFillingPinVerifiers) {
    // Two verifiers that can be told apart: one is put in the local copy, the other is served by
    // the backend. The second PIN is set with the first as proof, as one is already in force by
    // then.
    const QString localHash = await(real->setParentalPin("135790", std::nullopt));
    const QString remoteHash = await(real->setParentalPin("246801", PinProof{"135790"}));
    // This setting is what keeps kOwn assigned below. kStale is also personal and also missing
    // from the answer, but nothing names it, so it goes.
    await(database->putSetting("ruleset.editable_id", kOwn));
    RuleSetUpsertOptions assignedOption;
    assignedOption.assignedToDevice = true;
    // The stored copy is at version 4 and the pull brings version 5 with b1 alone. Of the three
    // temporary rules, the credit with an hour left and the grant with half an hour left are
    // carried over, while the grant that ended a minute ago is not.
    RuleSetDocument storedParental = document(kParental, RuleSetMode::parental, 4,
                                              {blockDomain("b1", "games.example"), temporaryAllow("c1", "credit", 3600),
                                               temporaryAllow("grant-live0000", "guardian", 1800),
                                               temporaryAllow("grant-gone0000", "guardian", -60)});
    storedParental.parentalPin = ParentalPin{localHash, true, std::nullopt};
    await(database->upsertRuleSet(storedParental, assignedOption));
    await(database->upsertRuleSet(document(kOwn, RuleSetMode::personal, 1, {blockDomain("o1", "own.example")}), assignedOption));
    await(database->upsertRuleSet(document(kStale, RuleSetMode::personal, 1, {}), assignedOption));

    RuleSetDocument pulledSecond = document(kSecond, RuleSetMode::parental, 2, {blockDomain("s1", "video.example")});
    // The document says only that a PIN exists and who set it. The verifier is missing, so the
    // pull has to fetch it in a call of its own.
    pulledSecond.parentalPin = ParentalPin{std::nullopt, true, QStringLiteral("m1")};
    // The last entry is a bare string. It must be passed over without costing the two proper
    // documents beside it.
    deviceRuleSets = json::array({document(kParental, RuleSetMode::parental, 5, {blockDomain("b1", "games.example")}).toJson(),
                                  pulledSecond.toJson(), "not a document"});
    // Answers for the second set only. The 404 for the parental set forces the fall back to the
    // verifier in the stored copy.
    server.setRpc("device_fetch_pin_hash", [remoteHash](const json& params) {
        if (params.value("p_rule_set_id", std::string()) == kSecond.toStdString())
            return BackendServer::rpcResult(remoteHash.toStdString());
        return BackendServer::restError(404, "P0002", "no pin");
    });

    auto sync = startSignedIn();
    std::vector<QString> ids;
    for (const auto& d : assigned()) ids.push_back(d.rulesetId);
    // Both lists are sorted because only membership is checked, not the order in which the sets
    // are returned.
    std::sort(ids.begin(), ids.end());
    std::vector<QString> expected{kParental, kSecond, kOwn};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);

    const auto parental = stored(kParental);
    ASSERT_TRUE(parental);
    EXPECT_EQ(parental->version, 5);
    std::vector<QString> ruleIds;
    for (const auto& rule : parental->rules) ruleIds.push_back(rule.id);
    // The server's rule comes first and the carried ones follow in their stored order.
    EXPECT_EQ(ruleIds, (std::vector<QString>{"b1", "c1", "grant-live0000"}));
    // The backend failed to give this one's verifier: the stored copy knew it.
    ASSERT_TRUE(parental->parentalPin);
    EXPECT_EQ(parental->parentalPin->argon2Hash, localHash);

    const auto second = stored(kSecond);
    ASSERT_TRUE(second && second->parentalPin);
    EXPECT_EQ(second->parentalPin->argon2Hash, remoteHash);
    EXPECT_TRUE(second->parentalPin->present);
    EXPECT_EQ(second->parentalPin->setBy, QStringLiteral("m1"));
    const auto calls = server.rpcCalls("device_fetch_pin_hash");
    // One call for each pulled parental set, including the one that failed. The personal set,
    // which was not pulled, causes none.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].value("p_device_token", std::string()), "token-of-dev-1");
}

// An answer that cannot be used must never empty the assignment, for that would lift the family's
// rules. One good set is assigned first and has to outlast both bad answers.
TEST_F(SyncLoopTest, AnAnswerThatIsNotAListOrOnlyNewerDocumentsKeepsTheAssignment) {
    deviceRuleSets = json::array({document(kParental, RuleSetMode::parental, 4, {blockDomain("b1", "games.example")}).toJson()});
    json newer = document(kSecond, RuleSetMode::parental, 1, {}).toJson();
    newer["schema_version"] = 99;

    // An object where a list belongs is a failed pull, so the phase is offline. A proper list
    // whose only document has an unknown schema is a pull that worked, so the phase is idle, with
    // a message that the former rules still hold.
    const struct {
        json answer;
        SyncPhase phase;
        std::optional<QString> message;
    } cases[] = {
        {json{{"sets", json::array()}}, SyncPhase::offline, std::nullopt},
        {json::array({newer}), SyncPhase::idle,
         QStringLiteral("O servidor enviou regras que este aplicativo não entende. As regras anteriores continuam "
                        "valendo. Atualize o aplicativo.")},
    };
    // The first cycle takes the good answer set above; without it there would be nothing to keep.
    auto sync = startSignedIn();
    for (const auto& c : cases) {
        deviceRuleSets = c.answer;
        // The log is empty, so without a forced pull the cycle would not ask for the rule sets and
        // the case would pass untested.
        sync->forgetIdentity();
        await(sync->syncNow("polling"));
        const auto now = assigned();
        ASSERT_EQ(now.size(), 1u) << c.answer.dump();
        EXPECT_EQ(now[0].rulesetId, kParental);
        EXPECT_EQ(sync->status().phase, c.phase) << c.answer.dump();
        if (c.message) {
            EXPECT_EQ(sync->status().message, c.message);
        }
    }
    // A failed pull is read again: the flag that asked for it stays.
    deviceRuleSets = json{{"sets", json::array()}};
    sync->forgetIdentity();
    await(sync->syncNow("polling"));
    EXPECT_TRUE(sync->forceFullPull());
}

// Fetching one document by id stores it with the origin "server". A null answer, or a service
// without a backend, gives false.
TEST_F(SyncLoopTest, AFetchedRuleSetIsStoredFromTheServer) {
    server.setRpc("build_ruleset_document", [](const json& params) {
        if (params.value("p_rule_set_id", std::string()) != kSecond.toStdString())
            return BackendServer::rpcResult(nullptr);
        return BackendServer::rpcResult(document(kSecond, RuleSetMode::personal, 3, {}).toJson());
    });
    // The service is never started here: the fetch works without a cycle.
    auto sync = makeSync();
    EXPECT_TRUE(await(sync->fetchRuleSetDocument(kSecond)));
    const auto row = await(database->ruleSetRow(kSecond));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->origin, "server");
    EXPECT_EQ(row->version, 3);
    EXPECT_FALSE(await(sync->fetchRuleSetDocument(kStale)));

    // Only the database and the adapter are set, so this service has no backend to ask. The fetch
    // must then return false without sending a request, which the unchanged call count shows.
    SyncServiceSetup local;
    local.database = database.get();
    local.adapter = adapter;
    SyncService offline(std::move(local));
    const auto before = server.rpcCalls("build_ruleset_document").size();
    EXPECT_FALSE(await(offline.fetchRuleSetDocument(kSecond)));
    EXPECT_EQ(server.rpcCalls("build_ruleset_document").size(), before);
}

// --- device commands ----------------------------------------------------------------

TEST_F(SyncLoopTest, CommandsAreDeliveredRunAndAcknowledgedWithTheirErrorCodes) {
    // Time can be granted only for something the parental set blocks, so this one rule decides
    // which of the targets below are accepted.
    deviceRuleSets = json::array({document(kParental, RuleSetMode::parental, 4, {blockDomain("b1", "*.games.example")}).toJson()});
    // Capitals and a trailing dot, to show that the pattern is brought to its stored form before
    // it is compared with the blocked "*.games.example" and saved.
    const json target{{"type", "domain"}, {"pattern", "*.Games.Example."}};
    // Each row takes its own way through the runner. 15 minutes are granted; 61 and 10.5 are
    // refused as invalid; open.example is refused because the set does not block it. An unknown
    // command is acknowledged without an error, a null params value does no harm to report_state,
    // and the last has expired.
    server.setTable("device_commands",
                    json::array({command("c-grant", "grant_time", {{"minutes", 15}, {"target", target}}),
                                 command("c-61", "grant_time", {{"minutes", 61}, {"target", target}}),
                                 command("c-frac", "grant_time", {{"minutes", 10.5}, {"target", target}}),
                                 command("c-open", "grant_time", {{"minutes", 5}, {"target", {{"type", "domain"}, {"pattern", "open.example"}}}}),
                                 command("c-odd", "reboot_now", json::object()),
                                 command("c-state", "report_state", nullptr),
                                 command("c-old", "apply_ruleset", json::object(), "2020-01-01T00:00:00Z")}));

    // The grant is stamped somewhere inside the first cycle, so times taken on both sides of it
    // give the range its expiry must fall in.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auto sync = startSignedIn();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const struct {
        const char* id;
        json ackError;
    } expected[] = {{"c-grant", nullptr}, {"c-61", "invalid_params"}, {"c-frac", "invalid_params"},
                    {"c-open", "invalid_params"}, {"c-odd", nullptr}, {"c-state", nullptr}};
    for (const auto& e : expected) {
        const json row = commandRow(e.id);
        EXPECT_TRUE(row["delivered_at"].is_string()) << e.id;
        EXPECT_TRUE(row["acked_at"].is_string()) << e.id;
        EXPECT_EQ(row["ack_error"], e.ackError) << e.id;
    }
    // An expired command is never selected.
    EXPECT_TRUE(commandRow("c-old")["acked_at"].is_null());

    // Each command is stamped delivered before it is acknowledged.
    const auto patches = requests("PATCH", "/rest/v1/device_commands");
    ASSERT_GE(patches.size(), 2);
    // c-grant is first in the list, so the first two patches are its own: the delivery stamp, then
    // the acknowledgement. A command that succeeds leaves ack_error out of the patch altogether.
    const json first = json::parse(patches[0].body.toStdString());
    const json second = json::parse(patches[1].body.toStdString());
    EXPECT_TRUE(first.contains("delivered_at") && !first.contains("acked_at"));
    EXPECT_TRUE(second.contains("acked_at") && !second.contains("ack_error"));
    EXPECT_EQ(patches[0].query.queryItemValue("id"), "eq.c-grant");

    // The grant is an allow rule of the parental set, in the next applied document.
    const auto parental = stored(kParental);
    ASSERT_TRUE(parental);
    // Adding the grant raises the local version from 4 to 5.
    EXPECT_EQ(parental->version, 5);
    ASSERT_EQ(parental->rules.size(), 2u);
    const Rule& grant = parental->rules[1];
    // Named by its command, so the same command delivered again finds it.
    EXPECT_EQ(grant.id, QStringLiteral("grant-c-grant"));
    EXPECT_EQ(grant.action, RuleAction::allow);
    EXPECT_EQ(grant.priority, 100);
    EXPECT_EQ(grant.source, QStringLiteral("guardian"));
    // Stored in the form the service takes.
    EXPECT_EQ(std::get<DomainTarget>(grant.target).pattern, "*.games.example");
    ASSERT_TRUE(grant.expiresAt);
    // 15 minutes are 900 seconds after the moment of granting. The extra second on either side
    // allows for rounding of the stored time.
    EXPECT_GE(*grant.expiresAt, before.addSecs(15 * 60).addMSecs(-1000));
    EXPECT_LE(*grant.expiresAt, after.addSecs(15 * 60).addMSecs(1000));
    ASSERT_FALSE(adapter->applied.empty());
    bool granted = false;
    // Storing the grant is not enough: it takes effect only when a document that contains it
    // reaches the service, so the last applied one is searched.
    for (const auto& rule : adapter->applied.back().rules) granted = granted || rule.id == grant.id;
    EXPECT_TRUE(granted);

    // "report_state" sent a heartbeat while it ran.
    EXPECT_GE(server.rpcCalls("device_heartbeat").size(), 1);

    // A pull that replaces the set keeps the live grant.
    server.setTable("sync_log", json::array({logRow(1, "rule")}));
    await(sync->syncNow("polling"));
    const auto pulled = stored(kParental);
    ASSERT_TRUE(pulled);
    // The server still answers with b1 alone, so the second rule can only have come from the
    // stored copy.
    EXPECT_EQ(pulled->rules.size(), 2u);
}

TEST_F(SyncLoopTest, ACommandThatFailsWhileRunningIsAcknowledgedWithoutACodeOfItsOwn) {
    // The service takes only backend identifiers, so every apply of this set
    // is refused.
    const QString refused = QStringLiteral("feito-aqui");
    // The pull stores the set although the service will refuse it, so the commands do find a
    // parental set and fail only later, on applying it.
    deviceRuleSets = json::array({document(refused, RuleSetMode::parental, 4, {blockDomain("b1", "games.example")}).toJson()});
    const json target{{"type", "domain"}, {"pattern", "games.example"}};
    server.setTable("device_commands", json::array({command("c-apply", "apply_ruleset", json::object()),
                                                    command("c-grant", "grant_time", {{"minutes", 15}, {"target", target}})}));
    auto sync = startSignedIn();
    // Acknowledged once run; only a code the command answers reaches the row.
    for (const char* id : {"c-apply", "c-grant"}) {
        EXPECT_TRUE(commandRow(id)["acked_at"].is_string()) << id;
        // A missing ack_error and a null one count the same here, as a patch without a code leaves
        // the column as it was.
        EXPECT_TRUE(commandRow(id).value("ack_error", json(nullptr)).is_null()) << id;
    }
    // Not carried out: the stored set is left as the service knows it.
    const auto parental = stored(refused);
    ASSERT_TRUE(parental);
    // Version 4 and one rule mean the refused grant left no trace. Had it been stored, the
    // database would list time that the service does not give.
    EXPECT_EQ(parental->version, 4);
    EXPECT_EQ(parental->rules.size(), 1u);

    // Without a parental set there is nothing to grant time in.
    deviceRuleSets = json::array({document(kOwn, RuleSetMode::personal, 1, {blockDomain("o1", "games.example")}).toJson()});
    server.setTable("device_commands", json::array({command("c-none", "grant_time", {{"minutes", 15}, {"target", target}})}));
    // No log row announces the new assignment, so a full pull is asked for. Within the cycle the
    // pull comes before the commands; otherwise the grant would still find the old parental set
    // and not answer no_parental_set.
    sync->forgetIdentity();
    await(sync->syncNow("polling"));
    EXPECT_EQ(commandRow("c-none")["ack_error"], "no_parental_set");
}

// --- events, tamper upload and heartbeat -------------------------------------------------

TEST_F(SyncLoopTest, TamperReportedByTheServiceIsUploadedWithTheServicesOwnId) {
    auto sync = startSignedIn();
    // A program outside the allowed list opens the pipe: the service reports it.
    const QString perl = QStandardPaths::findExecutable("perl");
    // The outsider has to be a separate program, as the service judges the process at the other
    // end of the pipe.
    if (perl.isEmpty()) GTEST_SKIP() << "perl is not installed";
    QProcess intruder;
    intruder.setStandardOutputFile(QProcess::nullDevice());
    intruder.setStandardErrorFile(QProcess::nullDevice());
    // Exits with 3 when the socket cannot be opened, so a failed connection is not mistaken for a
    // missing report. The sleep keeps the process and its connection there for a second.
    intruder.start(perl, {"-MIO::Socket::UNIX", "-e", "IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 3; sleep 1",
                          service.pipePath()});
    ASSERT_TRUE(intruder.waitForFinished(static_cast<int>(kPatience.count())));
    EXPECT_EQ(intruder.exitCode(), 0);
    ASSERT_TRUE(eventually([&] { return !server.table("tamper_events").empty(); }));
    // Read straight from the table, because pendingTamperEvents() no longer returns the event once
    // it has been uploaded.
    const auto pending = await(database->run([](Connection& c) {
        return c.select("SELECT * FROM pending_events WHERE kind = 'tamper'", {}, outbox::readEvent);
    }));
    ASSERT_FALSE(pending.empty());
    const json stored = json::parse(pending[0].detailJson.toStdString());
    ASSERT_TRUE(stored.contains("event_id"));

    const json row = server.table("tamper_events")[0];
    // The stored detail is an envelope with the service's event_id and the detail proper. The id
    // becomes the row's key and only the inner detail is sent.
    EXPECT_EQ(row["id"], stored["event_id"]);
    EXPECT_EQ(row["kind"], "unauthorized_pipe_client");
    EXPECT_EQ(row["device_id"], "dev-1");
    EXPECT_EQ(row["detail"], stored["detail"]);
    // UTC with exactly three digits of milliseconds and a Z, such as 2026-03-01T10:00:00.000Z.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(QString::fromStdString(row["occurred_at"].get<std::string>()))
                    .hasMatch());
    // The backend has the row before the local event is marked as sent, so the queue may take a
    // moment longer to empty.
    ASSERT_TRUE(eventually([&] { return await(database->pendingTamperEvents()).empty(); }));
}

// One bad event must not hold up the others. The two scripted refusals meet the batch of three and
// then the first event alone; the second and third are sent singly and accepted.
TEST_F(SyncLoopTest, ABatchTheBackendRefusesIsRetriedOneByOne) {
    const QDateTime at = QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate);
    // An event_id that is not a UUID cannot serve as the row's id, so these events take the
    // name-based one checked below.
    for (const char* kind : {"first_kind", "second_kind", "third_kind"})
        await(database->enqueueEvent(EventRequest{"tamper", at, QString::fromLatin1(kind), std::nullopt, std::nullopt,
                                                  Json{{"n", kind}, {"event_id", "not-a-uuid"}}}));
    const auto queued = await(database->pendingTamperEvents());
    ASSERT_EQ(queued.size(), 3u);
    // The batch, then the first event alone, are refused as invalid.
    server.scriptNext("POST", "/rest/v1/tamper_events", BackendServer::restError(400, "22023", "bad kind"), 2);

    auto sync = startSignedIn();
    const json rows = server.table("tamper_events");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["kind"], "second_kind");
    EXPECT_EQ(rows[1]["kind"], "third_kind");
    // The event_id is taken out of the detail before upload, even when it could not be used as the
    // id.
    EXPECT_EQ(rows[0]["detail"], (json{{"n", "second_kind"}}));
    // Without the service's id, a name-based id that every attempt repeats.
    const QString name = QStringLiteral("murvello:tamper:dev-1:%1:second_kind:2026-03-01T10:00:00.000Z").arg(queued[1].id);
    // The name is built from the device, the local row id, the kind and the time, none of which
    // changes between attempts, so a repeated upload carries the same key. The local row id keeps
    // two otherwise equal events apart.
    EXPECT_EQ(rows[0]["id"], QUuid::createUuidV5(QUuid("6ba7b811-9dad-11d1-80b4-00c04fd430c8"), name)
                                 .toString(QUuid::WithoutBraces)
                                 .toStdString());
    EXPECT_TRUE(await(database->pendingTamperEvents()).empty());
    const auto all = await(database->run([](Connection& c) {
        return c.select("SELECT * FROM pending_events ORDER BY id", {}, outbox::readEvent);
    }));
    // Only the refusal of an event sent alone is counted against it. The batch's refusal is not,
    // so the second event still has no attempts.
    EXPECT_EQ(all[0].attempts, 1);
    EXPECT_EQ(all[1].attempts, 0);
}

// A 500 may pass, so the event stays queued with one more attempt. A 403 with code 42501 will not
// change by trying again, so the event leaves the queue without ever reaching the backend's table.
TEST_F(SyncLoopTest, AGenericFailureKeepsTheEventsAndAnAuthorityRejectionGivesThemUp) {
    await(database->enqueueEvent(EventRequest{"tamper", QDateTime::currentDateTimeUtc(), "kind_a", std::nullopt,
                                              std::nullopt, Json::object()}));
    server.scriptNext("POST", "/rest/v1/tamper_events", BackendServer::restError(500, "XX000", "boom"));
    auto sync = startSignedIn();
    auto pending = await(database->pendingTamperEvents());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].attempts, 1);
    // The status shows the events still waiting, so a failed upload is visible there.
    EXPECT_EQ(sync->status().pendingTamperEvents, 1);

    server.scriptNext("POST", "/rest/v1/tamper_events", BackendServer::restError(403, "42501", "denied"));
    await(sync->syncNow("polling"));
    EXPECT_TRUE(await(database->pendingTamperEvents()).empty());
    EXPECT_TRUE(server.table("tamper_events").empty());
}

// Block hits can be frequent, so they are only written to the local database. Neither the log
// reads nor the published phases may show a cycle.
TEST_F(SyncLoopTest, ABlockHitIsRecordedWithoutStartingASync) {
    deviceRuleSets = json::array({document(kParental, RuleSetMode::parental, 4, {blockDomain("b1", "blocked.example")}).toJson()});
    auto sync = startSignedIn();
    // The baseline is taken after the first cycle, and the listener is added after it too, so that
    // cycle's own reads and phases are not counted.
    const int cycles = logReads();
    std::vector<SyncPhase> phases;
    auto subscription = sync->statusChanges().listen([&](const SyncStatus& s) { phases.push_back(s.phase); });

    ASSERT_TRUE(sync_test::resolve(service, "blocked.example", 0x4242));
    ASSERT_TRUE(eventually([&] { return !await(database->recentBlockHits()).empty(); }));
    const auto hits = await(database->recentBlockHits());
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].kind, "block_hit");
    EXPECT_EQ(hits[0].target, QStringLiteral("blocked.example"));
    EXPECT_EQ(hits[0].ruleId, QStringLiteral("b1"));
    EXPECT_EQ(hits[0].detailJson, "{}");
    // Leaves half a second for a cycle to show itself; checking at once would pass even if one
    // were about to begin.
    QTest::qWait(500);
    EXPECT_EQ(logReads(), cycles);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), SyncPhase::syncing), 0);
}

TEST_F(SyncLoopTest, TheHeartbeatFollowsTheFirstCycleAfterSignInAndCarriesTheState) {
    auto sync = makeSync();
    await(sync->start());
    // Started without a session, the service has nobody to report as, so no heartbeat goes out
    // until the sign-in below.
    EXPECT_TRUE(server.rpcCalls("device_heartbeat").empty());
    await(auth->signIn("ana@example.com", "secret1"));
    ASSERT_TRUE(eventually([&] { return server.rpcCalls("device_heartbeat").size() == 1; }));
    const json body = server.rpcCalls("device_heartbeat")[0];
    EXPECT_EQ(body["p_device_id"], "dev-1");
    EXPECT_EQ(body["p_app_version"], "0.3.2+158");
    ASSERT_TRUE(body["p_enforcement_state"].is_object());
    EXPECT_TRUE(body["p_enforcement_state"].contains("state"));
    // Both versions in the call come from the same state. If they were read at different times, an
    // apply in between could make them differ.
    EXPECT_EQ(body["p_active_ruleset_version"], body["p_enforcement_state"]["applied_version"]);
    // A cycle of its own sends none; a failing backend is ignored.
    await(sync->syncNow("polling"));
    EXPECT_EQ(server.rpcCalls("device_heartbeat").size(), 1);
    // The scripted 500 meets the heartbeat that the command sends. The command is still
    // acknowledged without an error, as a lost heartbeat is no failure of the command.
    server.scriptNext("POST", "/rest/v1/rpc/device_heartbeat", BackendServer::restError(500, "XX000", "down"));
    server.setTable("device_commands", json::array({command("c-hb", "heartbeat", json::object())}));
    await(sync->syncNow("polling"));
    EXPECT_TRUE(commandRow("c-hb")["acked_at"].is_string());
    EXPECT_TRUE(commandRow("c-hb")["ack_error"].is_null());
}

// --- realtime --------------------------------------------------------------------------

TEST_F(SyncLoopTest, ABurstOfChangesStartsOneCycleAfterTheLastAndThePollCoversADownChannel) {
    // The poll is made very short so that both halves can be seen: ticks that do nothing while the
    // channel is joined, and ticks that start cycles once it is down.
    auto sync = startSignedIn(std::chrono::milliseconds(200));
    ASSERT_TRUE(eventually([&] { return sync->status().realtimeConnected; }));
    EXPECT_TRUE(server.joinedTopics().contains("realtime:murvello:f1"));
    std::vector<std::string> tables;
    for (const auto& message : server.realtimeMessages()) {
        if (message.value("event", std::string()) != "phx_join") continue;
        for (const auto& change : message["payload"]["config"]["postgres_changes"]) {
            EXPECT_EQ(change["event"], "*");
            EXPECT_EQ(change["schema"], "public");
            EXPECT_FALSE(change.contains("filter"));
            tables.push_back(change["table"].get<std::string>());
        }
    }
    // The exact list also shows that the channel was joined once, since a second join would have
    // added the same tables again.
    EXPECT_EQ(tables, (std::vector<std::string>{"rule_sets", "rules", "device_rule_assignments", "device_commands",
                                                "tamper_events", "family_members", "devices", "time_requests"}));

    // Cycles started from now on, each noted when it begins.
    int cycles = 0;
    // Restarted at every push and read by the listener when a cycle begins, which gives the time
    // since the latest push. Before the first push it is invalid and the listener notes -1.
    QElapsedTimer sinceLast;
    qint64 startedAfterLast = -1;
    SyncPhase previous = sync->status().phase;
    // The syncing phase may be published more than once in a cycle, so only the change into it
    // counts as a beginning. The previous phase starts from the current one, so that a cycle
    // already running is not counted.
    auto subscription = sync->statusChanges().listen([&](const SyncStatus& s) {
        const bool begins = s.phase == SyncPhase::syncing && previous != SyncPhase::syncing;
        previous = s.phase;
        if (!begins) return;
        ++cycles;
        startedAfterLast = sinceLast.isValid() ? sinceLast.elapsed() : -1;
    });

    // A child's time request is told to the guardian's screens by its device
    // and starts no cycle; while joined, poll ticks start nothing either.
    QStringList askingDevices;
    auto asking = sync->timeRequestChanges().listen([&](const QString& device) { askingDevices << device; });
    server.pushChange("realtime:murvello:f1", "public", "time_requests", "INSERT",
                      {{"id", "tr-1"}, {"device_id", "dev-2"}, {"status", "pending"}});
    ASSERT_TRUE(eventually([&] { return !askingDevices.isEmpty(); }));
    EXPECT_EQ(askingDevices, QStringList{QStringLiteral("dev-2")});
    // One second covers about five poll ticks of 200 ms, besides any cycle the time request might
    // have started.
    QTest::qWait(1000);
    EXPECT_EQ(cycles, 0);

    // Ten changes 45 ms apart. A machine that stalls the test for longer than the quiet
    // time between two pushes makes them two bursts, which rightly start two cycles; such
    // a round proves nothing, so it is run again.
    bool judged = false;
    // Five rounds at most: on a machine that stalls every time the test fails at the end instead
    // of looping for ever.
    for (int round = 0; round < 5 && !judged; ++round) {
        cycles = 0;
        qint64 widestGap = 0;
        QElapsedTimer betweenPushes;
        for (int change = 0; change < 10; ++change) {
            // Measured just before the next push, so it includes the 45 ms wait and any stall on
            // top of it.
            if (betweenPushes.isValid()) widestGap = std::max(widestGap, betweenPushes.elapsed());
            server.pushChange("realtime:murvello:f1", "public", "rules", "UPDATE", {{"id", change}});
            betweenPushes.start();
            sinceLast.start();
            QTest::qWait(45);
        }
        ASSERT_TRUE(eventually([&] { return cycles > 0; }));
        ASSERT_TRUE(eventually([&] { return sync->status().phase == SyncPhase::idle; }));
        // Long enough for a second cycle from the same burst to appear; without the wait a count
        // of one would prove little.
        QTest::qWait(1500);
        // A gap of 400 ms is already well on the way to the 700 ms of quiet expected below, so
        // such a round is not judged.
        if (widestGap >= 400) continue;
        judged = true;
        // Started by the quiet time after the last change, not by any earlier one.
        EXPECT_GE(startedAfterLast, 700);
        EXPECT_EQ(cycles, 1);
    }
    ASSERT_TRUE(judged);

    // The channel goes down and stays down: the poll takes over.
    server.setRealtimeAccepting(false);
    // Refusing new connections comes before dropping the old ones, or the client could join again
    // at once and the poll would never be needed.
    server.dropRealtimeConnections();
    ASSERT_TRUE(eventually([&] { return !sync->status().realtimeConnected; }));
    // The count carries on from the judged round, which left it at 1, so at least two more cycles
    // have to come from the poll.
    EXPECT_TRUE(eventually([&] { return cycles >= 3; }));

    // Signing out stops the poll and leaves the channel.
    await(auth->signOut());
    ASSERT_TRUE(eventually([&] { return !sync->timersArmed(); }));
    EXPECT_FALSE(sync->status().realtimeConnected);
}

// The guardian's screens that read the backend directly hear of the family's
// changes: once per burst with the tables changed, and a device's grant
// command as a change of that device's requests.
TEST_F(SyncLoopTest, TheFamilysChangesReachTheScreensThatReadTheBackend) {
    auto sync = startSignedIn(std::chrono::milliseconds(200));
    ASSERT_TRUE(eventually([&] { return sync->status().realtimeConnected; }));
    QStringList devices;
    QList<QStringList> bursts;
    // Both subscriptions are held in variables to the end of the test, so the listeners are still
    // there when the burst is delivered.
    auto requests = sync->timeRequestChanges().listen([&](const QString& device) { devices << device; });
    auto family = sync->familyChanges().listen([&](const QStringList& tables) { bursts << tables; });
    server.pushChange("realtime:murvello:f1", "public", "device_commands", "UPDATE",
                      {{"id", "c1"}, {"device_id", "dev-2"}, {"acked_at", "2026-03-01T10:00:00Z"}});
    server.pushChange("realtime:murvello:f1", "public", "tamper_events", "INSERT",
                      {{"id", "t1"}, {"device_id", "dev-2"}, {"kind", "service_stopped"}});
    ASSERT_TRUE(eventually([&] { return !bursts.isEmpty(); }));
    // Both pushes name dev-2, but only the command counts as a change of its time requests, so the
    // device is listed once.
    EXPECT_EQ(devices, QStringList{QStringLiteral("dev-2")});
    ASSERT_EQ(bursts.size(), 1);
    EXPECT_EQ(bursts.front(), (QStringList{QStringLiteral("device_commands"), QStringLiteral("tamper_events")}));
}

TEST_F(SyncLoopTest, AChannelTheServerClosesIsDownAndThePollTakesOver) {
    auto sync = startSignedIn(std::chrono::milliseconds(100));
    ASSERT_TRUE(eventually([&] { return sync->status().realtimeConnected; }));
    // A poll tick may have started a cycle just before the join was confirmed.
    await(sync->syncNow(QStringLiteral("teste")));
    // Every cycle reads the device commands, so these reads count cycles. The baseline follows an
    // awaited syncNow(), so no earlier cycle can add to it.
    const int joined = int(requests("GET", "/rest/v1/device_commands").size());
    // Four ticks of the 100 ms poll pass, and none may start a cycle while the channel is joined.
    QTest::qWait(400);
    EXPECT_EQ(requests("GET", "/rest/v1/device_commands").size(), joined);

    // The server ends the channel; the socket stays up. The next poll cycle
    // clears the notice as it starts, so it is read as it is published.
    std::optional<QString> downNotice;
    // Keeps the first notice published while the channel is down, since later statuses may no
    // longer carry it.
    auto watching = sync->statusChanges().listen([&downNotice](const SyncStatus& status) {
        if (!status.realtimeConnected && status.message && !downNotice) downNotice = status.message;
    });
    server.closeChannel("realtime:murvello:f1");
    ASSERT_TRUE(eventually([&] { return !sync->status().realtimeConnected && downNotice.has_value(); }));
    EXPECT_EQ(downNotice,
              std::optional<QString>("Atualizações instantâneas indisponíveis; verificando a cada 5 minutos."));
    // Two more reads show that the poll goes on, where a single one could be a cycle started by
    // the closing itself.
    EXPECT_TRUE(eventually([&] { return requests("GET", "/rest/v1/device_commands").size() >= joined + 2; }));
    // Still one connection: closing the channel did not make the client open another socket.
    EXPECT_EQ(server.realtimeConnectionCount(), 1);
}

// A session the backend ends (not a sign-out of this app, which wipes the
// account's settings) takes the device token with it: the device row goes too,
// so the next sign-in registers again and the service gets its new credential.
TEST_F(SyncLoopTest, ASessionEndedElsewhereRegistersAgainAtTheNextSignIn) {
    auto sync = startSignedIn();
    // The service got the stored token exactly once, at the start; the count of two further down
    // depends on this.
    ASSERT_EQ(adapter->cloudTokens, std::vector<QString>{QStringLiteral("token-of-dev-1")});

    // Goes to the client directly instead of through the app's own auth object, so the sync
    // service just sees its session end.
    await(client->auth().signOut());
    ASSERT_TRUE(eventually([&] { return sync->status().phase == SyncPhase::disabled; }));
    EXPECT_FALSE(deviceSecrets->read(QStringLiteral("device.token")));
    // Queued before this read on the database's one worker.
    EXPECT_FALSE(await(database->setting(QStringLiteral("device.id"))));

    // Scripted before the sign-in, because registration follows from it in the background. The new
    // id, dev-2, can be told from the old one.
    server.scriptNext("POST", "/rest/v1/devices", HttpResponse::json(201, R"([{"id":"dev-2"}])"));
    signIn();
    ASSERT_TRUE(eventually([&] { return requests("POST", "/rest/v1/devices").size() == 1; }));
    ASSERT_TRUE(eventually([&] { return adapter->cloudTokens.size() == 2; }));
    const auto token = deviceSecrets->read(QStringLiteral("device.token"));
    ASSERT_TRUE(token);
    // The new token is not known beforehand, so the two places that must agree are compared: the
    // secret store and what the service was given.
    EXPECT_EQ(adapter->cloudTokens.back(), *token);
    EXPECT_EQ(await(database->setting(QStringLiteral("device.id"))), QStringLiteral("dev-2"));
}

// A device row whose token was lost (a secret store that could not be read)
// is registered again rather than left without a credential for good.
TEST_F(SyncLoopTest, ADeviceIdWithoutItsTokenRegistersAgain) {
    // Undoes half of what SetUp stored: the device.id setting still says dev-1, but there is no
    // token to go with it.
    deviceSecrets->remove(QStringLiteral("device.token"));
    server.scriptNext("POST", "/rest/v1/devices", HttpResponse::json(201, R"([{"id":"dev-2"}])"));
    auto sync = startSignedIn();
    // Registration is part of the awaited start, so the request can be counted without waiting.
    ASSERT_EQ(requests("POST", "/rest/v1/devices").size(), 1);
    const auto token = deviceSecrets->read(QStringLiteral("device.token"));
    ASSERT_TRUE(token);
    // Exactly one token was handed over, the new one, so the service was not given an empty or
    // former credential first.
    EXPECT_EQ(adapter->cloudTokens, std::vector<QString>{*token});
    EXPECT_EQ(await(database->setting(QStringLiteral("device.id"))), QStringLiteral("dev-2"));
}

}  // namespace
}  // namespace murvello::testing
