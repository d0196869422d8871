/*
 * Checks that the block-hit log is read back from the event queue, newest first and without other
 * event types.
 */
#include "db_test_support.h"

#include "core/repositories/block_hit_rows.h"

#include <gtest/gtest.h>

using namespace murvello;
using murvello::testing::await;

TEST(RepoBlockHits, LogReadsTheNewestBlockHitsOfTheEventQueue) {
    auto db = AppDatabase::memory();
    LocalBlockHitLog log(recentBlockHitRows(*db));
    EXPECT_TRUE(await(log.recent(20)).empty());

    // Fixed instants keep the expected times independent of the clock.
    const auto at = [](int second) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + second, Qt::UTC); };
    await(db->enqueueEvent({"block_hit", at(1), std::nullopt, QString("a.com"), QString("r1"), Json::object()}));
    await(db->enqueueEvent({"block_hit", at(2), std::nullopt, std::nullopt, std::nullopt, Json::object()}));
    await(db->enqueueEvent({"tamper", at(3), QString("service_stopped"), std::nullopt, std::nullopt, Json::object()}));
    auto hits = await(log.recent(20));
    ASSERT_EQ(hits.size(), 2u);
    // The hit at(2) was queued without a target, which reads as empty text. The newer tamper event
    // is left out.
    EXPECT_EQ(hits[0].target, "");
    EXPECT_EQ(hits[0].occurredAt, at(2));
    EXPECT_EQ(hits[1].target, "a.com");
    EXPECT_EQ(hits[1].ruleId, QString("r1"));
    EXPECT_FALSE(hits[1].targetType);
}
