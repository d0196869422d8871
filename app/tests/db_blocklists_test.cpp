/*
 * Checks how blocklist rows are stored, marked as applied, ordered and watched, on an in-memory
 * database made anew for each test. Categories identify rows: saving one again replaces its row.
 * Timestamps come from a clock that the first test sets by hand, so stored times can be compared
 * exactly.
 */
#include "db_test_support.h"

#include <gtest/gtest.h>

using namespace murvello;
using murvello::testing::await;
using murvello::testing::settle;

TEST(DbBlocklists, SavingAgainReplacesTheRowAndClearsTheAcceptance) {
    auto db = AppDatabase::memory();
    murvello::testing::DatabaseClock clock;
    // The 750 milliseconds are there to be dropped: after 30 more seconds the clock reads
    // 12:00:30.750 and the row holds 12:00:30.
    clock.now = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 750), Qt::UTC);
    db->setClock(clock.function());
    await(db->saveBlocklist({"adult", 100, "/lists/adult.txt", QString(64, 'a'), "v1"}));
    EXPECT_EQ(await(db->markBlocklistApplied("adult")), 1);
    clock.now = clock.now.addSecs(30);
    // Replacing the list also clears appliedAt, because the earlier mark belonged to the old
    // contents; the list has to be marked again.
    await(db->saveBlocklist({"adult", 120, "/lists/adult.txt", QString(64, 'b'), "v2"}));
    auto rows = await(db->blocklists());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (LocalBlocklist{"adult", "v2", QString(64, 'b'), "/lists/adult.txt", 120,
                                       QDateTime(QDate(2026, 3, 1), QTime(12, 0, 30), Qt::UTC), std::nullopt}));
    clock.now = clock.now.addSecs(5);
    EXPECT_EQ(await(db->markBlocklistApplied("adult")), 1);
    EXPECT_EQ(await(db->blocklist("adult"))->appliedAt, QDateTime(QDate(2026, 3, 1), QTime(12, 0, 35), Qt::UTC));
}

// The result is the number of rows changed, so 0 tells the caller that the category has no row;
// marking does not create one.
TEST(DbBlocklists, MarkingAnUnknownCategoryChangesNothing) {
    auto db = AppDatabase::memory();
    EXPECT_EQ(await(db->markBlocklistApplied("news")), 0);
    EXPECT_TRUE(await(db->blocklists()).empty());
    EXPECT_EQ(await(db->blocklist("news")), std::nullopt);
}

TEST(DbBlocklists, ListsAreOrderedByCategoryAndWatched) {
    auto db = AppDatabase::memory();
    std::vector<std::vector<QString>> seen;
    auto subscription = db->watchBlocklists().listen(nullptr, [&](const std::vector<LocalBlocklist>& rows) {
        std::vector<QString> categories;
        for (const auto& row : rows) categories.push_back(row.category);
        seen.push_back(categories);
    });
    settle(*db);
    for (const char* category : {"games", "adult", "gambling"}) {
        await(db->saveBlocklist({category, 1, "/p", "h", "v"}));
    }
    settle(*db);
    // One delivery of the empty table at the start plus one for each of the three saves.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.front(), std::vector<QString>{});
    EXPECT_EQ(seen.back(), (std::vector<QString>{"adult", "gambling", "games"}));
    auto all = await(db->blocklists());
    EXPECT_EQ(all[1].category, "gambling");
}

// The exception is raised inside the job and reaches the caller through await.
TEST(DbBlocklists, RecordWithoutARequiredColumnIsRefusedBeforeSql) {
    auto db = AppDatabase::memory();
    LocalBlocklistsCompanion record;
    record.category = QString("adult");
    record.version = QString("v1");
    EXPECT_THROW(await(db->run([record](Connection& c) { insertRecord(c, record); })), InvalidRecordError);
}
