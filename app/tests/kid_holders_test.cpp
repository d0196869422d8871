/*
 * Exercises the providers a state::Scope hands out: what they give without overrides, and how the
 * paired flag, profile, wallet and coin day follow the profile store and the economy. The two
 * later tests override the store and the economy in the scope before reading a holder. Changes
 * then enter through the store, the economy or the manual clock and are observed through the
 * holders' values and signals.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "core/kid/kid_holders.h"
#include "core/state/errors.h"
#include "kid_fake_adapter.h"
#include "kid_test_support.h"
#include "wait_until.h"

namespace murvello {
namespace {

using namespace kid_test;
using murvello::testing::waitUntil;

TEST(KidHoldersTest, ServicesWithoutTheStartUpOverrideNameThemselves) {
    state::Scope scope;
    for (const auto* name : {"kidEconomyServiceProvider", "tokenSyncServiceProvider", "kidPairingServiceProvider"}) {
        try {
            if (QString(name) == "kidEconomyServiceProvider") scope.read(kidEconomyServiceProvider);
            else if (QString(name) == "tokenSyncServiceProvider") scope.read(tokenSyncServiceProvider);
            else scope.read(kidPairingServiceProvider);
            // Reached only when the read did not throw, which means the provider made up a service
            // on its own.
            ADD_FAILURE() << name;
        } catch (const NotProvidedError& error) {
            EXPECT_EQ(error.holder(), name);
        }
    }
    // The default store is unpaired and refuses writes.
    EXPECT_FALSE(scope.read(kidPairedProvider)->value());
    EXPECT_EQ(scope.read(kidContentPlatformProvider), ContentPlatform::windows);
}

TEST(KidHoldersTest, TheLinkAndTheWalletFollowTheirSources) {
    KidFixture fixture;
    putSetting(*fixture.db, "ui.device_role", "kid");
    fixture.loadStore();
    auto adapter = std::make_shared<FakeKidAdapter>();
    ManualClock clock;
    KidEconomySetup setup;
    // A plain pointer: the fixture owns the database and is declared first, so it is destroyed
    // after the economy.
    setup.database = fixture.db.get();
    setup.adapter = adapter;
    setup.store = fixture.store;
    setup.clock = clock.clock();
    auto economy = std::make_shared<KidEconomyService>(setup);

    state::Scope scope;
    // Overrides go in before the first read; without them the economy provider throws and the
    // default store stays unpaired.
    scope.override(kidProfileStoreProvider, fixture.store);
    scope.override(kidEconomyServiceProvider, economy);
    auto paired = scope.read(kidPairedProvider);
    auto profile = scope.read(kidProfileProvider);
    EXPECT_FALSE(paired->value());
    EXPECT_EQ(profile->value(), std::nullopt);
    // The spies attach after the first reads, so they count only what the pairing causes.
    QSignalSpy pairedChanges(paired.get(), &DerivedValueSignals::changed);
    QSignalSpy profileChanges(profile.get(), &DerivedValueSignals::changed);
    await(fixture.store->savePairing("dev-1", "tok", "fam-1", "mem-1", utc(2026, 3, 1)));
    EXPECT_EQ(pairedChanges.count(), 1);
    EXPECT_TRUE(paired->value());
    EXPECT_EQ(profileChanges.count(), 1);
    ASSERT_TRUE(profile->value());
    EXPECT_EQ(profile->value()->deviceId, "dev-1");

    auto wallet = scope.read(kidWalletProvider);
    auto day = scope.read(kidDayProvider);
    // Wallet and day fill in asynchronously. The fatal check also guards the dereference of the
    // wallet below.
    ASSERT_TRUE(waitUntil([&] { return wallet->wallet().has_value() && day->resolvedKey().has_value(); }));
    EXPECT_EQ(wallet->wallet()->earnedToday, 0);
    QSignalSpy dayChanges(day.get(), &KidDayHolder::changed);

    Game g;
    g.id = "g1";
    await(economy->completeGame(5, g, 5));
    // Balance and today's earnings are separate sums: after this one game the balance is 30 while
    // earnedToday is 10.
    ASSERT_TRUE(waitUntil([&] { return wallet->coins() == 30 && dayChanges.count() >= 1; }));
    EXPECT_EQ(wallet->wallet()->earnedToday, 10);
}

// A child who keeps the app open past midnight gets a new day: today's sums
// start again without any coin changing hands.
TEST(KidHoldersTest, TheCoinDayTurnsAtMidnightWithoutALedgerChange) {
    KidFixture fixture;
    putSetting(*fixture.db, "ui.device_role", "kid");
    fixture.loadStore();
    auto adapter = std::make_shared<FakeKidAdapter>();
    ManualClock clock;
    *clock.now = QDateTime(QDate(2026, 3, 2), QTime(23, 50), Qt::LocalTime).toUTC();
    KidEconomySetup setup;
    setup.database = fixture.db.get();
    setup.adapter = adapter;
    setup.store = fixture.store;
    setup.clock = clock.clock();
    auto economy = std::make_shared<KidEconomyService>(setup);
    state::Scope scope;
    scope.override(kidProfileStoreProvider, fixture.store);
    scope.override(kidEconomyServiceProvider, economy);
    await(fixture.store->savePairing("dev-1", "tok", "fam-1", "mem-1", utc(2026, 3, 1)));
    auto wallet = scope.read(kidWalletProvider);
    auto day = scope.read(kidDayProvider);
    Game g;
    g.id = "g1";
    await(economy->completeGame(5, g, 5));
    ASSERT_TRUE(waitUntil([&] { return wallet->wallet() && wallet->wallet()->earnedToday == 10; }));
    // The day key is the local date although the clock holds UTC. At UTC-3, 23:50 on 2 March is
    // already 02:50 UTC on the 3rd, yet the key must stay 2026-03-02.
    EXPECT_EQ(day->resolvedKey(), std::optional<QString>("2026-03-02"));

    // The minute check before midnight changes nothing; the one after turns the day.
    QSignalSpy dayChanges(day.get(), &KidDayHolder::changed);
    day->checkDay();
    EXPECT_EQ(dayChanges.count(), 0);
    // 23:50 plus 15 minutes is 00:05 on 3 March. Moving the clock is not enough here; checkDay()
    // is what makes the holder look at it again.
    clock.advanceSeconds(15 * 60);
    day->checkDay();
    ASSERT_TRUE(waitUntil([&] { return day->resolvedKey() == std::optional<QString>("2026-03-03"); }));
    // No game was played in between, so the drop from 10 to 0 comes from the new day alone and the
    // balance keeps its 30 coins.
    EXPECT_EQ(wallet->wallet()->earnedToday, 0);
    EXPECT_EQ(wallet->coins(), 30);
}

}  // namespace
}  // namespace murvello
