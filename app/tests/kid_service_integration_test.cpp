/*
 * Runs one story of a supervised computer from end to end: the backend test server hands out rule
 * sets, the sync pulls them, and the running service accepts, refuses or clears them. The fixture
 * starts the service process, saves a pairing in the store and points the sync at the server. The
 * test then goes in a fixed order, in which each stage relies on what the one before left behind:
 * a set is accepted, a later version of it is refused, and the computer leaves with the PIN that
 * the first set carries.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/kid/token_sync_service.h"
#include "kid_fake_adapter.h"
#include "kid_test_support.h"
#include "service_process_support.h"

// The kid token sync against the real murvello-service in console mode and
// the backend test server, both on loopback.
namespace murvello {
namespace {

using namespace kid_test;

class KidServiceIntegrationTest : public ::testing::Test, public KidFixture {
protected:
    void SetUp() override {
        // TearDown still runs after a skip, which is why it has to cope with a service that was
        // not made.
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        ASSERT_TRUE(backend.start());
        real = std::make_unique<service_process::RealService>(dir.path());
        real->start();
        // A fatal failure inside start() returns from start() alone, so SetUp has to stop itself.
        if (HasFatalFailure()) return;
        adapter = real->makeAdapter();
        loadStore();
        await(store->savePairing("dev-1", "TOKEN", "fam-1", "mem-1", utc(2026, 3, 1)));
        for (const char* procedure : {"device_pending_commands"}) backend.answer(procedure, json::array());
        backend.answer("device_report_coin_events", {{"accepted", json::array()}, {"refused", json::array()}});
        backend.answer("device_member_coin_events", {{"events", json::array()}, {"has_more", false}});

        TokenSyncSetup setup;
        // The fixture owns the database; the empty deleter lets the sync share it without freeing
        // it a second time.
        setup.database = std::shared_ptr<AppDatabase>(db.get(), [](AppDatabase*) {});
        setup.adapter = adapter;
        setup.store = store;
        setup.gateway = backend.gateway;
        setup.platform = TokenSyncPlatform::windows;
        setup.applyLocalDocuments = [this]() { return applyAssigned(db.get(), adapter.get()); };
        // The service reports to this loopback server by itself once configured.
        setup.backendUrl = backend.server.url().toString();
        setup.publishableKey = backend.server.key();
        setup.clock = clock.clock();
        sync = std::make_unique<TokenSyncService>(setup);
    }
    // The sync goes first because it uses the adapter, and the service is stopped after both are
    // released.
    void TearDown() override {
        sync.reset();
        adapter.reset();
        if (real) real->stop();
    }
    void serve(const std::vector<RuleSetDocument>& documents) {
        Json array = Json::array();
        for (const auto& d : documents) array.push_back(d.toJson());
        backend.server.setRpc("device_rulesets_by_token", [raw = array.dump()](const json&) {
            return HttpResponse::json(200, QByteArray::fromStdString(raw));
        });
    }

    QTemporaryDir dir;
    KidBackend backend;
    std::unique_ptr<service_process::RealService> real;
    std::shared_ptr<EnforcementAdapter> adapter;
    ManualClock clock;
    std::unique_ptr<TokenSyncService> sync;
};

TEST_F(KidServiceIntegrationTest, TheServiceAppliesPulledSetsKeepsTheDigestOfARefusalAndLetsTheGuardianLeave) {
    // The verifier is made through the service's own adapter, so the PIN given at the end is
    // checked against a hash in the form the service uses.
    const QString verifier = await(adapter->parentalPinHash(QStringLiteral("246810")));
    ASSERT_TRUE(verifier.startsWith(QStringLiteral("$argon2id$")));
    serve({parentalSet("6f1c2d3e-0000-4000-8000-000000000001", ParentalPin{verifier, false, std::nullopt})});
    await(sync->syncNow());
    EXPECT_EQ(await(adapter->state()).appliedVersion, 3);
    EXPECT_TRUE(store->link().profile->nativeLinked);
    const auto digest = setting(*db, kid_keys::rulesetsSourceSha);
    ASSERT_TRUE(digest.has_value());

    // A zone the service does not know: it refuses the document and keeps the old one.
    RuleSetDocument unknownZone = parentalSet("6f1c2d3e-0000-4000-8000-000000000001",
                                              ParentalPin{verifier, false, std::nullopt});
    unknownZone.version = 4;
    unknownZone.rules[0].schedule = Schedule{QStringLiteral("Mars/Olympus_Mons"), {Weekday::mon}, {{60, 120}}};
    serve({unknownZone});
    await(sync->syncNow());
    EXPECT_EQ(await(adapter->state()).appliedVersion, 3);
    // The digest still belongs to the accepted answer, so the refused one does not pass for
    // unchanged on the next pull.
    EXPECT_EQ(setting(*db, kid_keys::rulesetsSourceSha), digest);
    const auto record = await(db->watchAppliedMetadata().get());
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->lastError.has_value());

    // The wrong PIN has to come before the right one, which clears the document and with it the
    // PIN to check against.
    EXPECT_EQ(await(sync->leaveWithPin(QStringLiteral("000000"))), KidLeaveResult::wrongPin);
    EXPECT_EQ(await(adapter->state()).appliedVersion, 3);
    EXPECT_EQ(await(sync->leaveWithPin(QStringLiteral("246810"))), KidLeaveResult::left);
    EXPECT_FALSE(await(adapter->state()).appliedVersion.has_value());
    EXPECT_EQ(store->link().leftNotice, KidLeftNotice::computer);
    EXPECT_TRUE(await(db->assignedRuleSets()).empty());
}

}  // namespace
}  // namespace murvello
