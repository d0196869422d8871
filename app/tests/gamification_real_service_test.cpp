#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/sync/sync_service.h"
#include "gamification_test_support.h"
#include "service_process_support.h"
#include "sync_test_support.h"
#include "wait_until.h"

// A spend against the real murvello-service of this build (console mode,
// temporary folders, DNS proxy on loopback): the credit reaches the service in
// the next applied document and leaves it again once pruned.
namespace murvello {
namespace {

using service_process::rcodeOf;
using murvello::testing::waitUntil;

using namespace gamification_test;
using testing::await;

const QString kOwnId = QStringLiteral("0c5e2f1a-9b8d-4c7e-a6f5-4e3d2c1b0a99");

class GamificationRealServiceTest : public ::testing::Test, public EconomyFixture {
protected:
    void SetUp() override {
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        ASSERT_NO_FATAL_FAILURE(service.start());
        real = service.makeAdapter();
        adapter = std::make_shared<sync_test::RecordingAdapter>(real);
        // The service judges expiry by its own clock: start from the real time.
        time.now = QDateTime::currentDateTimeUtc();
        database->setClock([this] { return time.now; });
    }

    QTemporaryDir dir;
    service_process::RealService service{dir.path()};
    std::shared_ptr<WindowsEnforcementAdapter> real;
    std::shared_ptr<sync_test::RecordingAdapter> adapter;
    std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
};

TEST_F(GamificationRealServiceTest, ASpentCreditOpensTheBlockUntilItIsPrunedAfterExpiry) {
    SyncServiceSetup setup;
    setup.database = database.get();
    setup.adapter = adapter;
    setup.backendUrl = QStringLiteral("http://127.0.0.1:9");
    setup.publishableKey = QStringLiteral("publishable-key");
    setup.secrets = secrets;
    auto sync = std::make_shared<SyncService>(std::move(setup));
    await(database->putSetting(QStringLiteral("ruleset.editable_id"), kOwnId));
    auto own = std::make_shared<LocalRuleSetRepository>(*database, sync);
    await(sync->start());

    const RuleSetDocument loaded = await(own->load());
    RuleSetParts parts;
    Rule block = testing::makeRule(QStringLiteral("user-block"), QStringLiteral("video.example"),
                                   QStringLiteral("user"));
    parts.rules = std::vector<Rule>{block};
    await(own->save(loaded.nextVersion(time.now, parts)));
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "video.example", 0x1001), 0x1001), 3);

    addLot(QStringLiteral("lot"), 20, time.now.addSecs(3600));
    CreditService credits(*database, own, time.environment());
    await(credits.start());
    const std::size_t appliesBefore = adapter->applied.size();
    await(credits.spend(5, DomainTarget{QStringLiteral("video.example")}));

    ASSERT_GT(adapter->applied.size(), appliesBefore);
    // A copy: the adapter keeps adding documents.
    const RuleSetDocument sent = adapter->applied.back();
    ASSERT_EQ(sent.rules.size(), 2u);
    const Rule credit = sent.rules.back();
    EXPECT_EQ(credit.source, QStringLiteral("credit"));
    EXPECT_EQ(credit.action, RuleAction::allow);
    EXPECT_EQ(await(real->state()).appliedVersion, sent.version);
    // Allowed now: the query goes upstream (where nothing answers) instead of
    // getting the block answer.
    EXPECT_NE(rcodeOf(sync_test::resolve(service, "video.example", 0x1002), 0x1002), 3);

    time.advance(std::chrono::minutes(5) + std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil(
        [&] { return !adapter->applied.back().ruleById(credit.id) && adapter->applied.back().version > sent.version; }));
    ASSERT_TRUE(waitUntil([&] { return await(real->state()).appliedVersion == adapter->applied.back().version; }));
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "video.example", 0x1003), 0x1003), 3);

    // Let the prune's own sync request end before everything goes.
    EXPECT_TRUE(waitUntil([&] { return credits.idle(); }));
    await(sync->syncNow(QStringLiteral("teste")));
    // The service's own comings and goings start work on the sync service in
    // the background: it ends before the service does.
    sync_test::windDown(*sync);
    testing::settle(*database);
}

}  // namespace
}  // namespace murvello
