#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <QUuid>

#include "core/repositories/rule_set_repository.h"
#include "core/state/errors.h"
#include "core/store/database.h"
#include "core/sync/sync_service.h"
#include "kid_test_support.h"
#include "service_process_support.h"
#include "sync_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

// The sync service without a backend, against the real murvello-service of
// this build (console mode, temporary folders, DNS proxy on loopback).
namespace murvello::sync_service_local_test {
namespace {

using service_process::rcodeOf;
using murvello::testing::waitUntil;
using murvello::testing::kPatience;

using testing::await;

const QString kParentalId = QStringLiteral("7d1e6c2a-5b3f-4a8e-9c0d-1e2f3a4b5c6d");
const QString kOwnId = QStringLiteral("0c5e2f1a-9b8d-4c7e-a6f5-4e3d2c1b0a99");

// This device's own rules are the user's.
Rule blockDomain(const QString& id, const char* pattern) {
    return sync_test::blockDomain(id, pattern, QStringLiteral("user"));
}

using sync_test::document;

class SyncServiceLocalTest : public sync_test::ServiceFixture<::testing::Test> {
protected:

    std::shared_ptr<SyncService> makeSync(std::function<QCoro::Task<void>()> gamification = {}) {
        SyncServiceSetup setup = setupOnService();
        setup.backendUrl = QStringLiteral("http://127.0.0.1:9");
        setup.publishableKey = QStringLiteral("publishable-key");
        setup.gamificationSync = std::move(gamification);
        setup.secrets = secrets;
        return sync_test::windingSync(std::move(setup), winding);
    }

    // A cycle a test started and did not await (the one an edit asks for)
    // must not run on into the next test.
    void TearDown() override {
        EXPECT_TRUE(waitUntil([&] { return *winding == 0; }));
        sync_test::ServiceFixture<::testing::Test>::TearDown();
    }

    void assign(const RuleSetDocument& d, bool assigned = true) {
        RuleSetUpsertOptions options;
        options.assignedToDevice = assigned;
        options.origin = QStringLiteral("local");
        await(database->upsertRuleSet(d, options));
    }

    std::optional<AppliedDocument> appliedRow() {
        return await(database->run([](Connection& c) { return rule_set_tables::appliedRow(c); }));
    }

    std::optional<std::int64_t> serviceVersion() { return await(real->state()).appliedVersion; }

    std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<int> winding = std::make_shared<int>(0);
};

TEST_F(SyncServiceLocalTest, StartAppliesTheMergedAssignedSetsOnceAndRecordsThem) {
    auto sync = makeSync();
    std::vector<SyncStatus> seen;
    auto listening = sync->statusChanges().listen([&](const SyncStatus& s) { seen.push_back(s); });

    // Nothing assigned: nothing reaches the service and nothing is stored.
    await(sync->applyLocalDocuments());
    EXPECT_TRUE(adapter->applied.empty());
    EXPECT_FALSE(appliedRow());

    assign(document(kOwnId, RuleSetMode::personal, 4, {blockDomain("r1", "own.example")}));
    assign(document(kParentalId, RuleSetMode::parental, 9, {blockDomain("p1", "parental.example")}));
    await(sync->start());
    await(sync->start());

    ASSERT_EQ(adapter->applied.size(), 1u);
    const RuleSetDocument& sent = adapter->applied[0];
    EXPECT_EQ(sent.rulesetId, kParentalId);
    EXPECT_EQ(sent.version, 13);
    EXPECT_EQ(sent.mode, RuleSetMode::parental);
    EXPECT_EQ(serviceVersion(), 13);

    const auto row = appliedRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->documentJson.toStdString(), sent.toJsonText());
    EXPECT_EQ(row->sourceRuleSetIds.toStdString(), "[\"" + kParentalId.toStdString() + "\",\"" + kOwnId.toStdString() + "\"]");
    EXPECT_FALSE(row->lastError);
    EXPECT_EQ(await(database->setting(QStringLiteral("ruleset.merged_version"))), QStringLiteral("13"));
    ASSERT_TRUE(sync->lastCauseOrigins());
    EXPECT_EQ(sync->lastCauseOrigins()->fingerprint, kParentalId + "@13");

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().phase, SyncPhase::disabled);
    EXPECT_EQ(sync->status().phase, SyncPhase::disabled);
    EXPECT_FALSE(sync->status().message);

    // Unchanged sets are what the service already enforces: nothing goes out
    // and the version stays.
    await(sync->applyLocalDocuments());
    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_EQ(adapter->applied.size(), 1u);
    EXPECT_EQ(serviceVersion(), 13);
    EXPECT_EQ(appliedRow()->version, 13);
    // A change goes out, above the version applied last.
    assign(document(kOwnId, RuleSetMode::personal, 4, {blockDomain("r1", "own.example"), blockDomain("r2", "b.example")}));
    await(sync->applyLocalDocuments());
    ASSERT_EQ(adapter->applied.size(), 2u);
    EXPECT_EQ(adapter->applied[1].version, 14);
    EXPECT_EQ(serviceVersion(), 14);
}

TEST_F(SyncServiceLocalTest, ARefusalIsRecordedWithTheServicesTextAndNotResent) {
    auto sync = makeSync();
    assign(document(kOwnId, RuleSetMode::personal, 2, {blockDomain("r1", "own.example")}));
    await(sync->applyLocalDocuments());
    ASSERT_EQ(serviceVersion(), 2);
    const auto good = appliedRow();

    // The service takes only backend identifiers; the app stores any id.
    assign(document(kOwnId, RuleSetMode::personal, 2, {}), false);
    assign(document(QStringLiteral("feito-aqui"), RuleSetMode::personal, 3, {blockDomain("r1", "own.example")}));
    await(sync->start());

    ASSERT_EQ(adapter->applied.size(), 2u);
    const auto row = appliedRow();
    ASSERT_TRUE(row && row->lastError);
    EXPECT_FALSE(row->lastError->trimmed().isEmpty());
    EXPECT_EQ(row->documentJson, good->documentJson);
    EXPECT_EQ(sync->status().message, row->lastError);
    EXPECT_EQ(serviceVersion(), 2);

    // The editor's path gets the refusal itself.
    EXPECT_THROW(await(sync->applyLocalDocuments(true)), EnforcementException);
    EXPECT_EQ(adapter->applied.size(), 3u);

    // A cycle applies once and publishes the refusal, then goes back to waiting.
    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_EQ(adapter->applied.size(), 4u);
    EXPECT_EQ(sync->status().phase, SyncPhase::disabled);
    EXPECT_EQ(sync->status().message, row->lastError);
}

TEST_F(SyncServiceLocalTest, ConcurrentSyncRequestsShareOneCycle) {
    int cycles = 0;
    auto release = platform::Completer<void>::create();
    auto gamification = [&cycles, release]() -> QCoro::Task<void> {
        ++cycles;
        return [](std::shared_ptr<platform::Completer<void>> wait) -> QCoro::Task<void> { co_await *wait; }(release);
    };
    auto sync = makeSync(gamification);
    assign(document(kOwnId, RuleSetMode::personal, 1, {blockDomain("r1", "own.example")}));

    auto first = sync->syncNow(QStringLiteral("polling"));
    auto second = sync->syncNow(QStringLiteral("realtime"));
    auto third = sync->syncNow(QStringLiteral("edição local"));
    ASSERT_TRUE(waitUntil([&] { return cycles == 1; }));
    release->complete();
    await(std::move(first));
    await(std::move(second));
    await(std::move(third));
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(adapter->applied.size(), 1u);

    await(sync->syncNow(QStringLiteral("polling")));
    EXPECT_EQ(cycles, 2);
}

TEST_F(SyncServiceLocalTest, AnEditReachesTheServiceAndItsDnsProxyBlocksTheName) {
    auto sync = makeSync();
    await(database->putSetting(QStringLiteral("ruleset.editable_id"), kOwnId));
    auto repository = std::make_shared<LocalRuleSetRepository>(*database, sync);
    await(sync->start());

    const RuleSetDocument loaded = await(repository->load());
    RuleSetParts parts;
    parts.rules = std::vector<Rule>{blockDomain("new-rule", "newly-blocked.example")};
    await(repository->save(loaded.nextVersion(QDateTime::currentDateTimeUtc(), parts)));

    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "newly-blocked.example", 0x4242), 0x4242), 3);  // NXDOMAIN
    // The save asked for a cycle ("edição local"), which applies again: join it.
    await(sync->syncNow(QStringLiteral("teste")));
    EXPECT_EQ(serviceVersion(), appliedRow()->version);
}

// An apply from a running cycle and one from an edit must not cross: the older
// merge landing last would leave the edit unenforced at an equal version.
TEST_F(SyncServiceLocalTest, AppliesAreServedOneAtATimeInOrder) {
    auto sync = makeSync();
    assign(document(kOwnId, RuleSetMode::personal, 1, {blockDomain("r1", "own.example")}));
    adapter->gate = platform::Completer<void>::create();
    auto held = adapter->gate;

    auto fromCycle = sync->applyLocalDocuments();
    ASSERT_TRUE(waitUntil([&] { return adapter->applied.size() == 1; }));
    assign(document(kOwnId, RuleSetMode::personal, 2,
                    {blockDomain("r1", "own.example"), blockDomain("r2", "edited.example")}));
    auto fromEdit = sync->applyLocalDocuments(true);
    QTest::qWait(50);
    EXPECT_EQ(adapter->applied.size(), 1u);  // the edit waits for the apply in flight
    held->complete();
    await(std::move(fromCycle));
    await(std::move(fromEdit));

    ASSERT_EQ(adapter->applied.size(), 2u);
    EXPECT_EQ(adapter->applied[0].version, 1);
    EXPECT_EQ(adapter->applied[1].version, 2);
    EXPECT_EQ(adapter->applied[1].rules.size(), 2u);
    EXPECT_EQ(serviceVersion(), 2);
    EXPECT_FALSE(appliedRow()->lastError);
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "edited.example", 0x0101), 0x0101), 3);
}

TEST_F(SyncServiceLocalTest, APausedPersonalProtectionIsLeftAloneUntilAParentalSetArrives) {
    auto sync = makeSync();
    await(database->putSetting(QStringLiteral("protection.paused"), QStringLiteral("2026-03-01T10:00:00Z")));
    assign(document(kOwnId, RuleSetMode::personal, 1, {blockDomain("r1", "own.example")}));
    await(sync->applyLocalDocuments());
    EXPECT_TRUE(adapter->applied.empty());

    assign(document(kParentalId, RuleSetMode::parental, 3, {blockDomain("p1", "parental.example")}));
    await(sync->applyLocalDocuments());
    ASSERT_EQ(adapter->applied.size(), 1u);
    EXPECT_EQ(adapter->applied[0].mode, RuleSetMode::parental);
    EXPECT_FALSE(await(database->setting(QStringLiteral("protection.paused"))));
    EXPECT_TRUE(await(sync->parentalApplied()));
}

// Data that can be read but not written gives the service nothing, and an
// edit is refused rather than enforced unrecorded. A service left holding a
// version this app never recorded gets the next document above it.
TEST_F(SyncServiceLocalTest, AReadOnlyStartChangesNothingAndALaterStartGoesAboveTheServicesVersion) {
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("murvello.sqlite"));
    const auto syncOn = [&](AppDatabase& data) {
        SyncServiceSetup setup = setupOnService();
        setup.database = &data;
        setup.secrets = secrets;
        return sync_test::windingSync(std::move(setup), winding);
    };
    // Its data goes right after: the service, and all it started, go first.
    const auto letGo = [&](std::shared_ptr<SyncService>& sync) {
        std::weak_ptr<SyncService> gone = sync;
        sync.reset();
        ASSERT_TRUE(waitUntil([&] { return gone.expired() && *winding == 0; }))
            << "the sync service wound down";
    };
    const auto edit = [](LocalRuleSetRepository& repository, const char* host) {
        RuleSetDocument loaded = await(repository.load());
        RuleSetParts parts;
        std::vector<Rule> rules = loaded.rules;
        rules.push_back(blockDomain(QString::fromLatin1(host), host));
        parts.rules = std::move(rules);
        return await(repository.save(loaded.nextVersion(QDateTime::currentDateTimeUtc(), parts)));
    };

    {
        auto data = AppDatabase::openFile(path);
        await(data->putSetting(QStringLiteral("ruleset.editable_id"), kOwnId));
        RuleSetUpsertOptions options;
        options.assignedToDevice = true;
        options.origin = QStringLiteral("local");
        await(data->upsertRuleSet(document(kOwnId, RuleSetMode::personal, 4, {blockDomain("r1", "own.example")}),
                                  options));
        auto sync = syncOn(*data);
        await(sync->start());
        ASSERT_EQ(serviceVersion(), 4);
        ASSERT_NO_FATAL_FAILURE(letGo(sync));
    }
    const std::size_t sentBefore = adapter->applied.size();
    {
        auto data = AppDatabase::openFile(path, [](const QString&) { return false; });
        auto sync = syncOn(*data);
        await(sync->start());
        ASSERT_TRUE(data->readOnlyCopy());
        await(sync->applyLocalDocuments());
        auto repository = std::make_shared<LocalRuleSetRepository>(*data, sync);
        EXPECT_THROW(edit(*repository, "read-only.example"), StateError);
        EXPECT_EQ(await(repository->load()).version, 4);
        EXPECT_EQ(adapter->applied.size(), sentBefore);
        EXPECT_EQ(serviceVersion(), 4);
        repository.reset();
        ASSERT_NO_FATAL_FAILURE(letGo(sync));
    }

    // As an earlier start that could not record its applies leaves it.
    await(real->applyRuleSet(document(kOwnId, RuleSetMode::personal, 9,
                                      {blockDomain("r1", "own.example"), blockDomain("x", "unrecorded.example")})));
    ASSERT_EQ(serviceVersion(), 9);
    {
        auto data = AppDatabase::openFile(path);
        auto sync = syncOn(*data);
        await(sync->start());
        ASSERT_FALSE(adapter->applied.empty());
        EXPECT_EQ(adapter->applied.back().version, 10);
        EXPECT_EQ(serviceVersion(), 10);
        EXPECT_NE(rcodeOf(sync_test::resolve(service, "unrecorded.example", 0x5151), 0x5151), 3);
        // Edits go through again.
        auto repository = std::make_shared<LocalRuleSetRepository>(*data, sync);
        edit(*repository, "edited.example");
        EXPECT_EQ(rcodeOf(sync_test::resolve(service, "edited.example", 0x5152), 0x5152), 3);
        EXPECT_GT(serviceVersion().value_or(0), 10);
        await(sync->syncNow(QStringLiteral("teste")));
        repository.reset();
        ASSERT_NO_FATAL_FAILURE(letGo(sync));
    }
}

// The service stored a document and was killed before it answered. When its
// link comes back, it holds a version this app never recorded: the recorded
// merge goes to it again, so no rule is enforced that the lists do not show.
TEST_F(SyncServiceLocalTest, AServiceBackWithAnUnrecordedVersionGetsTheRecordedMergeAgain) {
    auto sync = makeSync();
    assign(document(kOwnId, RuleSetMode::personal, 4, {blockDomain("r1", "own.example")}));
    await(sync->start());
    ASSERT_EQ(serviceVersion(), 4);
    await(real->applyRuleSet(document(kOwnId, RuleSetMode::personal, 5,
                                      {blockDomain("r1", "own.example"), blockDomain("x", "ghost.example")})));
    ASSERT_EQ(rcodeOf(sync_test::resolve(service, "ghost.example", 0x6161), 0x6161), 3);

    ::kill(static_cast<pid_t>(service.process->processId()), SIGKILL);
    ASSERT_TRUE(service.process->waitForFinished(static_cast<int>(kPatience.count())));
    ASSERT_NO_FATAL_FAILURE(service.start());
    // What the service enforces once it is back is the recorded merge (no
    // ghost.example), and the record names the version the service holds. How
    // many applies that took depends on when the service's return is seen.
    std::uint16_t id = 0x6200;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto held = serviceVersion();
            if (!held || sync->applying() || !appliedRow() || appliedRow()->version != *held) return false;
            const std::uint16_t query = ++id;
            return rcodeOf(sync_test::resolve(service, "ghost.example", query), query) != 3;
        },
        "the service to enforce the recorded merge under the version the app recorded"))
        << "the service holds " << serviceVersion().value_or(-1);
    EXPECT_GT(serviceVersion().value_or(0), 4);
    EXPECT_NE(rcodeOf(sync_test::resolve(service, "ghost.example", 0x6162), 0x6162), 3);
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "own.example", 0x6163), 0x6163), 3);
}

// The same return, with every step waited for: the link up before the
// service is given a version the app never recorded, the cycle its stop starts
// over while it is down, then the service back. The recorded merge reaches it
// once, above the version it kept; nothing is sent while it cannot say what it
// holds, and the service's report of each applied document is no return.
TEST_F(SyncServiceLocalTest, AServiceBackGetsTheRecordedMergeOnceAboveTheVersionItKept) {
    bool linkUp = false;
    auto health = adapter->events().listen([&](const EnforcementEvent& event) {
        if (const auto* h = std::get_if<ServiceHealthEvent>(&event)) linkUp = h->isUp;
    });
    auto sync = makeSync();
    assign(document(kOwnId, RuleSetMode::personal, 4, {blockDomain("r1", "own.example")}));
    await(sync->start());
    ASSERT_TRUE(waitUntil([&] { return linkUp && !sync->applying(); }, "the service's event link to come up"));
    ASSERT_EQ(serviceVersion(), 4);
    const std::size_t sentBefore = adapter->applied.size();

    await(real->applyRuleSet(document(kOwnId, RuleSetMode::personal, 5,
                                      {blockDomain("r1", "own.example"), blockDomain("x", "ghost.example")})));
    ASSERT_EQ(rcodeOf(sync_test::resolve(service, "ghost.example", 0x6301), 0x6301), 3);

    ::kill(static_cast<pid_t>(service.process->processId()), SIGKILL);
    ASSERT_TRUE(service.process->waitForFinished(static_cast<int>(kPatience.count())));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto row = appliedRow();
            return row && row->lastError && !sync->applying();
        },
        "the cycle the stop starts to record that the service is out of reach"));
    EXPECT_EQ(appliedRow()->version, 4);

    ASSERT_NO_FATAL_FAILURE(service.start());
    std::uint16_t id = 0x6400;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto held = serviceVersion();
            if (!held || sync->applying() || appliedRow()->version != *held) return false;
            const std::uint16_t query = ++id;
            return rcodeOf(sync_test::resolve(service, "ghost.example", query), query) != 3;
        },
        "the service to enforce the recorded merge under the version the app recorded"))
        << "the service holds " << serviceVersion().value_or(-1);

    // On a loaded machine a send can meet a link that drops or a service
    // still too slow to answer, and the next one goes again with the same
    // version: every send carries 6, exactly one is taken, and any other
    // only failed to reach the service (a refusal would be a fault).
    std::vector<std::int64_t> sent;
    std::vector<std::int64_t> taken;
    QStringList unreached;
    for (std::size_t i = sentBefore; i < adapter->applied.size(); ++i) {
        sent.push_back(adapter->applied[i].version);
        if (const auto& failure = adapter->failures[i]) {
            unreached << *failure;
            EXPECT_TRUE(failure->startsWith(QStringLiteral("service_unavailable: "))) << failure->toStdString();
        } else {
            taken.push_back(adapter->applied[i].version);
        }
    }
    EXPECT_EQ(taken, std::vector<std::int64_t>{6}) << unreached.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(sent, std::vector<std::int64_t>(sent.size(), 6)) << unreached.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(serviceVersion(), 6);
    EXPECT_EQ(appliedRow()->version, 6);
    EXPECT_FALSE(appliedRow()->lastError);
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "own.example", 0x6302), 0x6302), 3);
}

TEST_F(SyncServiceLocalTest, TheServiceGetsTheCloudCredentialOnceAndOnlyWithAToken) {
    auto sync = makeSync();
    assign(document(kOwnId, RuleSetMode::personal, 1, {blockDomain("r1", "own.example")}));
    await(database->putSetting(QStringLiteral("device.id"), QStringLiteral("device-1")));
    await(sync->applyLocalDocuments());
    EXPECT_TRUE(adapter->cloudTokens.empty());  // no token, no credential, no notice

    // A token that an older version left in the settings moves to the secret store.
    const QString token = QStringLiteral("dG9rZW4tdG9rZW4tdG9rZW4tdG9rZW4tdG9rZW4tdG9rZW4=");
    await(database->putSetting(QStringLiteral("device.token"), token));
    await(sync->applyLocalDocuments());
    await(sync->applyLocalDocuments());
    EXPECT_EQ(adapter->cloudTokens, std::vector<QString>{token});
    EXPECT_FALSE(await(database->setting(QStringLiteral("device.token"))));
    EXPECT_EQ(secrets->read(QStringLiteral("device.token")), token);

    QFile cloud(service.dataDir() + QStringLiteral("/cloud.json"));
    ASSERT_TRUE(cloud.open(QIODevice::ReadOnly));
    const Json stored = Json::parse(cloud.readAll().toStdString());
    EXPECT_EQ(stored.value("device_token", std::string()), token.toStdString());

    // A new identity configures the service again.
    sync->forgetIdentity();
    await(sync->applyLocalDocuments());
    EXPECT_EQ(adapter->cloudTokens.size(), 2u);
}

// Nobody signs in on a paired kid computer: when its service stops under the
// guardian's set, the app reports the stop and the protection it leaves with
// the device token, as the service would.
TEST_F(SyncServiceLocalTest, OnAPairedKidComputerAStoppedServiceIsReportedWithTheDeviceToken) {
    kid_test::KidBackend backend;
    ASSERT_TRUE(backend.start());
    backend.answer(QStringLiteral("device_report_tamper_events"), 1);
    backend.answer(QStringLiteral("device_report_heartbeat"), nullptr);
    SyncServiceSetup setup = setupOnService();
    setup.kidGateway = backend.gateway;
    setup.pairedKid = [] { return std::optional(PairedKidDevice{QStringLiteral("dev-kid"), QStringLiteral("kid-token")}); };
    auto sync = sync_test::windingSync(std::move(setup), winding);
    assign(document(kParentalId, RuleSetMode::parental, 3, {sync_test::blockDomain("r1", "jogos.example")}));
    await(sync->start());
    ASSERT_EQ(serviceVersion(), 3);

    service.stop();
    ASSERT_TRUE(waitUntil([&] { return !backend.calls("device_report_tamper_events").isEmpty(); }))
        << "the stop was never reported";
    const auto reported = backend.calls("device_report_tamper_events").front();
    EXPECT_EQ(reported["p_device_token"], "kid-token");
    ASSERT_EQ(reported["p_events"].size(), 1u);
    const Json event = reported["p_events"][0];
    EXPECT_EQ(event["kind"], "service_stopped");
    EXPECT_EQ(event["detail"], Json({{"source", "service_health"}}));
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(event["id"].get<std::string>())).isNull());
    // Sent once: it leaves the queue.
    EXPECT_TRUE(waitUntil([&] { return sync->status().pendingTamperEvents == 0; }));

    ASSERT_TRUE(waitUntil([&] { return !backend.calls("device_report_heartbeat").isEmpty(); }))
        << "no heartbeat said the protection is down";
    const auto heartbeat = backend.calls("device_report_heartbeat").front();
    EXPECT_EQ(heartbeat["p_device_token"], "kid-token");
    EXPECT_EQ(heartbeat["p_enforcement_state"]["state"], "inactive");
    EXPECT_FALSE(heartbeat["p_enforcement_state"]["reasons"].empty());
}

}  // namespace
}  // namespace murvello::sync_service_local_test
