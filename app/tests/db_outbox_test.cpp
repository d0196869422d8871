/*
 * Exercises the outbox tables of the database: edits and events that wait to be sent, and the last
 * log id saved for each sync scope. The tests write through the asynchronous database calls, wait
 * for each one with await, and read the rows back through the same interface or with SQL on the
 * connection. Every test gets a new in-memory database and a clock moved by hand, so row ids start
 * afresh and stored times can be compared exactly.
 */
#include "db_test_support.h"

#include <gtest/gtest.h>

using namespace murvello;
using murvello::testing::await;
using murvello::testing::settle;

namespace {

struct DbOutbox : murvello::testing::ClockedDatabase {

    // Leaving out the time hands over nullopt, and the row is then stamped from the test clock.
    // Tests of ordering pass their own time instead.
    void queue(const QString& entity, std::optional<QDateTime> at = std::nullopt) {
        await(db->enqueueMutation({"rule", entity, "insert", std::nullopt, Json{{"x", 1}}, 3, at}));
    }
    std::vector<QString> queuedEntities(int limit = outbox::kDefaultMutationLimit) {
        std::vector<QString> ids;
        for (const auto& row : await(db->queuedMutations(limit))) ids.push_back(row.entityId);
        return ids;
    }
    // The time is given in whole seconds since the epoch. The kind is compared through std::string
    // because == on two char pointers would compare addresses, not text.
    void event(const char* kind, int second, std::optional<QString> target = std::nullopt) {
        await(db->enqueueEvent({kind, QDateTime::fromSecsSinceEpoch(second, Qt::UTC),
                                kind == std::string("tamper") ? std::optional<QString>("service_stopped")
                                                              : std::nullopt,
                                std::move(target), std::nullopt, Json::object()}));
    }
};

}  // namespace

TEST_F(DbOutbox, MutationRowsHoldTheValueUnderOneKey) {
    await(db->enqueueMutation({"rule", "s/r", "delete", std::nullopt, std::nullopt, 4, std::nullopt}));
    await(db->enqueueMutation({"rule_set", "s", "update", QString("friction"),
                               Json{{"type", "delay"}, {"seconds", 30}}, 2, std::nullopt}));
    auto rows = await(db->queuedMutations());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].field, std::nullopt);
    // A mutation without a value still stores an object, with JSON null under the key, so a reader
    // can parse the column the same way for deletes and updates.
    EXPECT_EQ(rows[0].valueJson, QString(R"({"value":null})"));
    EXPECT_EQ(rows[0].baseVersion, 4);
    EXPECT_EQ(rows[0].updatedAt, clock.now);
    EXPECT_EQ(rows[0].attempts, 0);
    EXPECT_EQ(rows[0].lastError, std::nullopt);
    EXPECT_EQ(rows[1].field, QString("friction"));
    // Comparing the text also pins the key order: "type" stays ahead of "seconds" as it was
    // written, where sorting would swap them.
    EXPECT_EQ(rows[1].valueJson, QString(R"({"value":{"type":"delay","seconds":30}})"));
}

TEST_F(DbOutbox, ValueThatIsNotJsonWritesNothing) {
    // The bytes ff fe can never occur in UTF-8, and below c3 starts a two-byte sequence that never
    // ends. JSON text can't hold either, so turning the value into text throws.
    EXPECT_ANY_THROW(await(db->enqueueMutation(
        {"rule", "s/r", "insert", std::nullopt, Json(std::string("\xff\xfe")), 1, std::nullopt})));
    EXPECT_ANY_THROW(await(db->enqueueEvent({"tamper", clock.now, std::nullopt, std::nullopt,
                                             std::nullopt, Json{{"k", std::string("\xc3")}}})));
    EXPECT_TRUE(await(db->queuedMutations()).empty());
    // The rejected event was of kind "tamper", so it would show up in this list if a row had been
    // written.
    EXPECT_TRUE(await(db->pendingTamperEvents()).empty());
}

TEST_F(DbOutbox, OldestEditComesFirstAndTiesGoByQueuingOrder) {
    const QDateTime t = clock.now;
    queue("b", t);
    queue("a", t);
    queue("older", t.addSecs(-10));
    queue("same-second", t.addMSecs(500));  // stored to the second: ties with "b" and "a"
    // "older" was queued third but is ten seconds earlier, so it leads. "b" stays ahead of "a",
    // which shows that ties are not broken by entity id.
    EXPECT_EQ(queuedEntities(), (std::vector<QString>{"older", "b", "a", "same-second"}));
    // The limit applies after sorting; otherwise the two rows queued first, "b" and "a", would
    // come back.
    EXPECT_EQ(queuedEntities(2), (std::vector<QString>{"older", "b"}));
}

TEST_F(DbOutbox, DefaultLimitReturnsThe200Oldest) {
    // Calling the outbox function on the connection inside one transaction queues all 250 rows as
    // a single job.
    await(db->transaction([](Connection& c) {
        for (int i = 0; i < 250; ++i) {
            // Times run backwards against insertion: entity 0 gets second 1000 and entity 249 gets
            // second 751. Oldest first is therefore the reverse of the queuing order.
            outbox::enqueueMutation(c, {"rule", QString::number(i), "delete", {}, {}, {}, {}},
                                    QDateTime::fromSecsSinceEpoch(1000 - i, Qt::UTC));
        }
    }));
    auto ids = queuedEntities();
    ASSERT_EQ(ids.size(), 200u);
    EXPECT_EQ(ids.front(), "249");
    // Entities 249 down to 50 make 200 rows; the 50 newest, 49 down to 0, are cut off.
    EXPECT_EQ(ids.back(), "50");
    EXPECT_EQ(queuedEntities(1000).size(), 250u);
}

TEST_F(DbOutbox, FailuresCountOnTheNamedRowsOnlyAndWakeWatchers) {
    // In a new table the ids come out as 1 to 6, equal to the entity names, so the calls below can
    // name rows by plain numbers.
    for (int i = 1; i <= 6; ++i) queue(QString::number(i));
    std::vector<std::vector<PendingMutation>> seen;
    auto subscription = db->watch([](Connection& c) { return outbox::queuedMutations(c, 200); })
                            .listen(nullptr, [&](const std::vector<PendingMutation>& rows) { seen.push_back(rows); });
    settle(*db);
    await(db->recordMutationFailure({3, 5}, "recusado"));
    await(db->recordMutationFailure({}, "nada"));
    settle(*db);
    // One delivery is the list at subscription and the other follows the recorded failure. The
    // call with no ids must not add a third.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& row : seen.back()) {
        const bool named = row.id == 3 || row.id == 5;
        EXPECT_EQ(row.attempts, named ? 1 : 0) << row.id;
        EXPECT_EQ(row.lastError, named ? std::optional<QString>("recusado") : std::nullopt) << row.id;
    }
    await(db->deleteMutations({2, 3}));
    await(db->deleteMutations({}));
    // Only rows 2 and 3 are gone: a recorded failure keeps row 5 in the queue, and an empty id
    // list deletes nothing.
    EXPECT_EQ(queuedEntities(), (std::vector<QString>{"1", "4", "5", "6"}));
}

TEST_F(DbOutbox, TamperQueueLeavesOutBlockHitsAndUploadedRows) {
    // The tamper events are inserted at seconds 30, 10 and 20, so the expected order can only come
    // from sorting by time.
    event("tamper", 30);
    event("block_hit", 5, QString("a.com"));
    event("tamper", 10);
    event("tamper", 20);
    auto pending = await(db->pendingTamperEvents());
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].occurredAt.toSecsSinceEpoch(), 10);
    EXPECT_EQ(pending[0].subtype, QString("service_stopped"));
    EXPECT_EQ(pending[0].detailJson, QString("{}"));
    EXPECT_EQ(await(db->pendingTamperEvents(1)).size(), 1u);

    // A bumped event stays pending with a higher count, while an uploaded one leaves the list. Of
    // seconds 10, 20 and 30, the last two remain.
    await(db->bumpEventAttempts({pending[1].id}));
    await(db->markEventsUploaded({pending[0].id}));
    await(db->markEventsUploaded({}));
    auto after = await(db->pendingTamperEvents());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, pending[1].id);
    EXPECT_EQ(after[0].attempts, 1);
    // Marking as uploaded keeps the row and stamps it with the clock. The pending list no longer
    // shows it, so it is read by id.
    auto uploaded = await(db->run([id = pending[0].id](Connection& c) {
        return c.selectOne("SELECT * FROM pending_events WHERE id = ?", sqlArgs(id), outbox::readEvent);
    }));
    EXPECT_EQ(uploaded->uploadedAt, clock.now);
}

TEST_F(DbOutbox, RecentBlockHitsAreThe20NewestNewestFirst) {
    for (int i = 1; i <= 25; ++i) event("block_hit", i * 10, QString("site%1.com").arg(i));
    // This is the newest event of all, so it would take the first place if the query did not
    // filter by kind.
    event("tamper", 1000);
    auto hits = await(db->recentBlockHits());
    ASSERT_EQ(hits.size(), 20u);
    EXPECT_EQ(hits.front().target, QString("site25.com"));
    // Twenty-five hits less the five oldest leaves site25 down to site6.
    EXPECT_EQ(hits.back().target, QString("site6.com"));
    for (const auto& hit : hits) EXPECT_EQ(hit.kind, QString("block_hit"));
}

TEST_F(DbOutbox, CursorsStartAtZeroAndKeepTheLastSavedId) {
    EXPECT_EQ(await(db->cursorFor("family-1")), 0);
    await(db->saveCursor("family-1", 42));
    EXPECT_EQ(await(db->cursorFor("family-1")), 42);
    // Moving the clock between the saves shows that the second save renews the pull time as well
    // as the id.
    clock.now = clock.now.addSecs(60);
    await(db->saveCursor("family-1", 50));
    auto row = await(db->run([](Connection& c) {
        return c.selectOne("SELECT * FROM sync_cursors WHERE scope = 'family-1'", {}, [](const ResultRow& r) {
            return SyncCursor{r.text("scope"), r.integer("last_log_id"), r.optTime("last_pulled_at")};
        });
    }));
    EXPECT_EQ(*row, (SyncCursor{"family-1", 50, clock.now}));
    // Scopes are independent: one that was never saved still reads as zero.
    EXPECT_EQ(await(db->cursorFor("local")), 0);
}
