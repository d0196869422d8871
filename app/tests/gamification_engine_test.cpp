/*
 * Checks the pure rules of the folego wallet with fixed inputs and one fixed instant, so no
 * database or running clock is involved. Lots built relative to kNow go through balanceOf, which
 * totals what is still usable, and planSpend, which splits an amount over the same lots by expiry.
 * Further tables pin how focus minutes become a reward, how the wallet cap trims that reward, and
 * which columns of a stored row reach the engine.
 */
#include "core/gamification/folego_engine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace murvello;

namespace {

const QDateTime kNow(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);

// The expiry is an offset from kNow: 0 means expiring at that very instant, which already counts
// as dead, and a negative value lies in the past.
LotInput lot(const char* id, std::int64_t granted, std::int64_t consumed, qint64 expiresInSeconds) {
    return LotInput{QString::fromLatin1(id), granted, consumed, kNow.addSecs(expiresInSeconds)};
}

constexpr qint64 kHour = 3600;

}  // namespace

TEST(GamificationEngine, BalanceCountsOnlyLiveLotsAndSplitsTheNext24Hours) {
    const std::vector<LotInput> lots{
        lot("expired-now", 5, 0, 0),           // expires exactly now: nowhere
        lot("spent", 5, 5, kHour),             // nothing left
        lot("overspent", 5, 7, kHour),         // consumed above granted
        lot("day-edge", 4, 0, 24 * kHour),     // total only, not soon
        lot("b", 10, 0, 30 * kHour),
        lot("a", 5, 2, kHour),
        lot("c", 2, 0, 2 * kHour),
    };
    const auto balance = FolegoEngine::balanceOf(lots, kNow);
    // Live remainders are 4, 10, 5 - 2 = 3 and 2, so the total is 19. The soon part takes only
    // expiries strictly inside 24 hours, 3 + 2 = 5, and the instant is the earliest live expiry,
    // that of lot a.
    EXPECT_EQ(balance, (FolegoBalance{4 + 10 + 3 + 2, 3 + 2, kNow.addSecs(kHour)}));

    EXPECT_EQ(FolegoEngine::balanceOf({}, kNow), FolegoBalance{});
    EXPECT_EQ(FolegoEngine::balanceOf(std::vector{lot("x", 5, 0, -1)}, kNow), FolegoBalance{});
}

TEST(GamificationEngine, SpendDrainsTheFirstToExpireAndReportsCoverage) {
    // B comes first in the input but expires later, so the plans below hold only if the order
    // follows expiry and not position.
    const std::vector<LotInput> ab{lot("B", 10, 0, 30 * kHour), lot("A", 5, 2, kHour)};
    EXPECT_EQ(FolegoEngine::balanceOf(ab, kNow), (FolegoBalance{13, 3, kNow.addSecs(kHour)}));

    struct Case {
        const char* name;
        std::int64_t amount;
        SpendPlan expected;
    };
    const std::vector<Case> cases{
        {"partly from the later lot", 5, {{{"A", 3}, {"B", 2}}, true}},
        {"exactly everything", 13, {{{"A", 3}, {"B", 10}}, true}},
        {"first lot alone", 2, {{{"A", 2}}, true}},
        {"more than available drains all, uncovered", 15, {{{"A", 3}, {"B", 10}}, false}},
        {"zero", 0, {{}, true}},
        {"negative", -5, {{}, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolegoEngine::planSpend(ab, kNow, c.amount), c.expected) << c.name;
    }
    EXPECT_EQ(FolegoEngine::planSpend({}, kNow, 0), (SpendPlan{{}, true}));
    EXPECT_EQ(FolegoEngine::planSpend({}, kNow, 5), (SpendPlan{{}, false}));
}

TEST(GamificationEngine, SpendSkipsDeadLotsAndBreaksExpiryTiesById) {
    const std::vector<LotInput> lots{
        lot("z", 4, 0, 5 * kHour),
        lot("m", 4, 0, 5 * kHour),
        lot("dead", 9, 0, 0),
        lot("empty", 3, 3, kHour),
        lot("late", 9, 0, 40 * kHour),
    };
    // The two lots at five hours tie, so m goes before z although z is listed first. 4 + 4 leaves
    // 2 of the 10 for the late lot.
    EXPECT_EQ(FolegoEngine::planSpend(lots, kNow, 10), (SpendPlan{{{"m", 4}, {"z", 4}, {"late", 2}}, true}));
}

TEST(GamificationEngine, FocusRewardRoundsHalfAwayFromZeroWithAMinimumOfOne) {
    // The reward is a fifth of the minutes, rounded to a whole number. Zero and negative lengths
    // still give 1.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {15, 3}, {25, 5}, {45, 9}, {90, 18}, {1, 1}, {0, 1}, {-10, 1},
        {2, 1},   // 0.4 rounds to 0, raised to the minimum
        {12, 2},  // 2.4
        {13, 3},  // 2.6
        {7, 1},   // 1.4
        {38, 8},  // 7.6
    };
    for (const auto& [minutes, reward] : cases) EXPECT_EQ(folegoRewardFor(minutes), reward) << minutes;
}

TEST(GamificationEngine, WalletCapLimitsOnlyWhatAGrantAdds) {
    struct Case {
        std::int64_t reward, available, granted;
    };
    // The cap is 60: with 58 held, a reward of 5 is cut to 2. A wallet already above it, such as
    // 75, gets 0 and not a negative grant.
    const std::vector<Case> cases{
        {5, 58, 2}, {5, 60, 0}, {5, 75, 0}, {10, 0, 10}, {5, 55, 5}, {18, 50, 10}, {0, 10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cappedGrant(c.reward, c.available), c.granted) << c.reward << " with " << c.available;
    }
}

TEST(GamificationEngine, LotInputCopiesTheRowsBalanceColumns) {
    FolegoLot row;
    row.id = "lot-1";
    row.minutesGranted = 10;
    row.minutesConsumed = 4;
    row.source = "quest";
    row.earnedAt = kNow;
    row.expiresAt = kNow.addSecs(48 * kHour);
    EXPECT_EQ(lotInputsOf({row}), (std::vector<LotInput>{{"lot-1", 10, 4, kNow.addSecs(48 * kHour)}}));
}
