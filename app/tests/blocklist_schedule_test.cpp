/*
 * Runs the block-list service through its schedule without real six-hour waits. Tests save an
 * applied document, step the manual timers, and then count passFinished signals, manifest reads at
 * the loopback server and pending timer delays. Pass counts are cumulative within a test, so each
 * expected number includes the earlier passes. Where a test needs a change to land in the middle
 * of a pass, the adapter's gate holds the delivery open until the test releases it.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "blocklist_test_support.h"
#include "core/blocklists/blocklist_service.h"
#include "db_test_support.h"
#include "enforcement_test_support.h"
#include "wait_until.h"

// When passes run: at start, every 6 h, on a doubling back-off after failures,
// at once for a newly used category whose list is missing, and when the app
// comes back with something missing or failed. The timers are hand-stepped.
namespace murvello {
namespace {

using namespace std::chrono_literals;
using murvello::testing::waitUntil;
using murvello::testing::kPatience;
using blocklist_test::makeList;
using blocklist_test::usingCategories;
using local_backend::HttpFault;
using testing::await;

class BlocklistScheduleTest : public blocklist_test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before its members are used.
        if (HasFatalFailure()) return;
        BlocklistServiceSettings settings = blocklist_test::serviceSettings(catalog.manifest(), dir, timers);
        settings.responseTimeout = kPatience;   // no test here studies the stall
        service = std::make_unique<BlocklistService>(*db, adapter, settings);
        // Attached before any test calls start(), so the first pass is counted too.
        passes = std::make_unique<QSignalSpy>(service.get(), &BlocklistService::passFinished);
    }
    void TearDown() override {
        // A pass held at the gate could not end, and the wait below would run out its full time;
        // the gate is therefore released first.
        if (adapter.gate) adapter.gate->complete();
        if (service->passInFlight()) (void)waitUntil([&] { return !service->passInFlight(); });
    }
    void apply(const QStringList& categories) {
        // The version goes up on each call, so even the same categories arrive as a newer
        // document.
        await(db->saveAppliedDocument(usingCategories(categories, ++version), {QStringLiteral("rs")}));
        testing::settle(*db);
    }
    // Waits until `n` passes have finished in all.
    void waitPasses(int n) {
        // The count may already be past `n`. Tests that need an exact number follow up with
        // settledPasses().
        ASSERT_TRUE(waitUntil([&] { return passes->count() >= n; }))
            << "passes finished: " << passes->count() << ", expected " << n;
    }
    // Lets triggers that would start a pass do so, then counts.
    int settledPasses() {
        testing::settle(*db);
        // Absence can't be waited for directly: the event loop gets 50 ms in which a wrongly
        // triggered pass could start, and such a pass is then allowed to finish so that it is
        // counted.
        QTest::qWait(50);
        (void)waitUntil([&] { return !service->passInFlight(); });
        return int(passes->count());
    }
    int manifestReads() const { return catalog.fetches(QStringLiteral("/catalog/manifest.json")); }

    std::unique_ptr<QSignalSpy> passes;
    std::int64_t version = 0;
};

TEST_F(BlocklistScheduleTest, AStartWithoutCategoriesPassesOnceThenWaitsSixHours) {
    apply({});
    service->start();
    waitPasses(1);
    // With no categories the pass still finishes and reports, but the report is empty and, as
    // checked below, the manifest is not read.
    EXPECT_EQ(service->lastReport(), BlocklistSyncReport{});
    EXPECT_EQ(timers->pending(), std::vector<std::chrono::milliseconds>{6h});
    EXPECT_EQ(manifestReads(), 0);
    // One second short of six hours nothing may run; the remaining second sets off the second
    // pass.
    timers->advance(6h - 1s);
    EXPECT_EQ(settledPasses(), 1);
    timers->advance(1s);
    waitPasses(2);
    EXPECT_EQ(timers->pending(), std::vector<std::chrono::milliseconds>{6h});
}

TEST_F(BlocklistScheduleTest, FailedPassesBackOffDoublingUpToSixHours) {
    apply({QStringLiteral("adult")});
    server.setFault("GET", QStringLiteral("/catalog/manifest.json"), HttpFault::NotFound);
    service->start();
    std::vector<std::chrono::minutes> delays;
    for (int pass = 1; pass <= 12; ++pass) {
        waitPasses(pass);
        ASSERT_TRUE(service->lastReport()->catalogError.has_value());
        const auto pending = timers->pending();
        // Exactly one timer may be pending. A second one would mean that an older schedule had
        // survived the new one.
        ASSERT_EQ(pending.size(), 1u);
        delays.push_back(std::chrono::duration_cast<std::chrono::minutes>(pending[0]));
        timers->advance(pending[0]);
    }
    // The delay after failure n is 2^(n-1) minutes: 256 after the ninth. The tenth would be 512
    // and is capped at 360, which is the regular six hours.
    const std::vector<std::chrono::minutes> expected{1min,  2min,   4min,   8min,   16min,  32min,
                                                     64min, 128min, 256min, 360min, 360min, 360min};
    EXPECT_EQ(delays, expected);

    // The catalog answers again: a clean pass resets the back-off.
    server.clearFaults();
    catalog.publish(QStringLiteral("adult"), QStringLiteral("1.0"), makeList(3));
    // The last advance in the loop already set off pass 13, so no further step is needed here.
    waitPasses(13);
    EXPECT_FALSE(service->lastReport()->hasFailure());
    EXPECT_EQ(timers->pending(), std::vector<std::chrono::milliseconds>{6h});
    server.setFault("GET", QStringLiteral("/catalog/manifest.json"), HttpFault::ServerError);
    timers->advance(6h);
    waitPasses(14);
    // One minute, not another 360: the clean pass in between forgot the earlier failures.
    EXPECT_EQ(timers->pending(), std::vector<std::chrono::milliseconds>{1min});
}

TEST_F(BlocklistScheduleTest, ANewlyUsedMissingCategoryStartsAPassAtOnce) {
    catalog.publish(QStringLiteral("gambling"), QStringLiteral("1.0"), makeList(3, "g"));
    catalog.publish(QStringLiteral("adult"), QStringLiteral("1.0"), makeList(3, "a"));
    apply({});
    service->start();
    waitPasses(1);

    apply({QStringLiteral("gambling")});
    waitPasses(2);
    EXPECT_EQ(service->lastReport()->updated, QStringList{"gambling"});
    EXPECT_EQ(adapter.deliveredCategories(), QStringList{"gambling"});

    // Already delivered, or a category dropped: nothing happens.
    await(service->refresh(QSet<QString>{QStringLiteral("adult")}));
    // Taken after the explicit refresh, which reads the manifest itself but does not add to the
    // passFinished count: the total below is still 2.
    const int reads = manifestReads();
    apply({QStringLiteral("gambling"), QStringLiteral("adult")});
    apply({QStringLiteral("adult")});
    EXPECT_EQ(settledPasses(), 2);
    EXPECT_EQ(manifestReads(), reads);
}

TEST_F(BlocklistScheduleTest, ChangesDuringAPassRerunOnlyForNewCategories) {
    catalog.publish(QStringLiteral("adult"), QStringLiteral("1.0"), makeList(3, "a"));
    catalog.publish(QStringLiteral("news"), QStringLiteral("1.0"), makeList(4, "n"));
    apply({QStringLiteral("adult")});

    // Same categories during the pass: no second pass.
    adapter.gate = platform::Completer<void>::create();
    service->start();
    // Once the manifest has been read, the pass is certainly under way and the document saved next
    // arrives in the middle of it.
    ASSERT_TRUE(waitUntil([&] { return manifestReads() == 1; }));
    apply({QStringLiteral("adult")});
    // The member is emptied before the gate opens, so later deliveries are not held.
    std::exchange(adapter.gate, nullptr)->complete();
    waitPasses(1);
    EXPECT_EQ(settledPasses(), 1);

    // A new category during the pass: one more pass, for it.
    await(db->saveBlocklist({QStringLiteral("adult"), 3, QString(), QString(), QStringLiteral("0.9")}));
    adapter.gate = platform::Completer<void>::create();
    auto during = service->refreshIfNeeded();   // the stored row is unapplied: a pass starts
    ASSERT_TRUE(waitUntil([&] { return service->passInFlight() && manifestReads() == 2; }));
    apply({QStringLiteral("adult"), QStringLiteral("news")});
    std::exchange(adapter.gate, nullptr)->complete();
    await(std::move(during));
    // Pass 2 is the gated one and pass 3 the rerun. By then adult has been delivered, so it comes
    // back as unchanged and news alone is updated.
    waitPasses(3);
    EXPECT_EQ(service->lastReport()->updated, QStringList{"news"});
    EXPECT_EQ(service->lastReport()->unchanged, QStringList{"adult"});
    EXPECT_EQ(settledPasses(), 3);
}

TEST_F(BlocklistScheduleTest, BackInTheForegroundOnlyWhenSomethingIsMissingOrFailed) {
    catalog.publish(QStringLiteral("adult"), QStringLiteral("1.0"), makeList(3, "a"));
    apply({QStringLiteral("adult")});
    service->start();
    waitPasses(1);
    ASSERT_FALSE(service->lastReport()->hasFailure());

    await(service->refreshIfNeeded());
    // Everything needed is installed and the last pass was clean, so coming back starts nothing.
    EXPECT_EQ(settledPasses(), 1);

    // A needed category the catalog does not offer stays missing: every return passes.
    apply({QStringLiteral("adult"), QStringLiteral("video")});
    waitPasses(2);
    // A category the catalog lacks is not a failure, yet it still counts as missing, which is why
    // the next call passes again.
    EXPECT_FALSE(service->lastReport()->hasFailure());
    await(service->refreshIfNeeded());
    EXPECT_EQ(settledPasses(), 3);

    // After a failed pass, too.
    apply({QStringLiteral("adult")});
    // The trailing 1 limits the fault to one request: the scheduled pass fails, and the one
    // started by refreshIfNeeded() gets a proper answer.
    server.setFault("GET", QStringLiteral("/catalog/manifest.json"), HttpFault::ServerError, 1);
    timers->advance(6h);
    waitPasses(4);
    ASSERT_TRUE(service->lastReport()->hasFailure());
    await(service->refreshIfNeeded());
    EXPECT_EQ(settledPasses(), 5);
    EXPECT_FALSE(service->lastReport()->hasFailure());
}

TEST_F(BlocklistScheduleTest, TheLastReportIsObservable) {
    state::Scope scope;
    // The fixture's unique_ptr owns the service. The empty deleter keeps the shared_ptr from
    // destroying it a second time.
    scope.override(blocklistServiceProvider, std::shared_ptr<BlocklistService>(service.get(), [](BlocklistService*) {}));
    EXPECT_TRUE(scope.read(blocklistCatalogConfiguredProvider));
    std::vector<std::optional<BlocklistSyncReport>> seen;
    auto subscription = scope.read(blocklistLastReportProvider).listen([&](const auto& r) { seen.push_back(r); });
    // Listening delivers the current value at once, here "no report yet", so a finished pass adds
    // the second element.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_value());
    apply({});
    service->start();
    waitPasses(1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], BlocklistSyncReport{});

    state::Scope empty;
    // Without an override the provider throws instead of building a default service.
    EXPECT_THROW(empty.read(blocklistServiceProvider), NotProvidedError);
}

}  // namespace
}  // namespace murvello
