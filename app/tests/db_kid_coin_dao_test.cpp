/*
 * Checks the kid coin ledger by writing events through the DAO and reading them back. The fixture
 * gives each test its own in-memory database, and its small helpers block on the DAO's
 * asynchronous calls, so a database error surfaces as an exception at the helper call. An event
 * starts out unmarked and is then marked synced or refused. The tests pin down how those marks
 * decide what may be inserted, replaced, uploaded or overwritten by a server copy.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/kid/kid_coin_dao.h"
#include "db_test_support.h"

using namespace murvello;
using murvello::testing::await;
using murvello::testing::settle;

namespace {

QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

const QDateTime kNow = at(1'800'000'000);
const QString kDay = QStringLiteral("2026-03-01");

class KidCoinDaoTest : public ::testing::Test {
protected:
    // Must stay above dao: members are built in declaration order, and dao is constructed from
    // *db.
    std::unique_ptr<AppDatabase> db = AppDatabase::memory();
    KidCoinDao dao{*db};

    // With the default day, two lessons, games or missions of the same kind and source clash, so a
    // test that wants both rows has to vary the source or the day.
    void insert(const QString& id, KidCoinKind kind, const QString& source, QDateTime when = kNow,
                const QString& day = kDay, std::int64_t minutes = 5) {
        await(dao.insertEvent(id, kind, day, minutes, source, when));
    }

    // Keeps the order allEvents() delivers, without sorting, so that tests can check the ledger
    // order itself.
    QStringList ids() {
        QStringList out;
        for (const auto& event : await(dao.allEvents())) out << event.id;
        return out;
    }

    void refuse(const QString& id) { await(dao.markRefused({{id, QStringLiteral("limite diário")}}, kNow)); }
};

}  // namespace

TEST(KidCoinKinds, WiresAndSync) {
    const std::tuple<KidCoinKind, const char*, bool> cases[] = {
        {KidCoinKind::lesson, "lesson", true},        {KidCoinKind::game, "game", true},
        {KidCoinKind::mission, "mission", true},      {KidCoinKind::trade, "trade", true},
        {KidCoinKind::lessonDone, "lesson_done", false}, {KidCoinKind::gameDone, "game_done", false},
    };
    for (const auto& [kind, wire, sync] : cases) {
        EXPECT_EQ(wireName(kind), QString::fromLatin1(wire));
        EXPECT_EQ(syncs(kind), sync) << wire;
        // The mapping has to round-trip for the kinds that never sync too.
        EXPECT_EQ(kidCoinKindFromWire(QString::fromLatin1(wire)), kind);
    }
    // Unknown text yields no kind instead of an error, although a server row with this same kind
    // text can still be stored, as ServerCopies shows.
    EXPECT_EQ(kidCoinKindFromWire(u"bonus"), std::nullopt);
    EXPECT_EQ(syncedWires(), (QStringList{"lesson", "game", "mission", "trade"}));
}

TEST_F(KidCoinDaoTest, InsertStoresTheRow) {
    // The extra 700 ms must vanish: the row is expected back at exactly kNow, so times are kept in
    // whole seconds and cut, not rounded up.
    await(dao.insertEvent(QStringLiteral("lesson|l1"), KidCoinKind::lesson, kDay, 5, QStringLiteral("l1"),
                          kNow.addMSecs(700), {{"subject", "math"}, {"correct", 4}, {"total", 5}}));
    await(dao.insertEvent(QStringLiteral("trade|u1"), KidCoinKind::trade, kDay, -20, QStringLiteral("u1"), kNow));
    const auto lesson = await(dao.eventById(QStringLiteral("lesson|l1")));
    ASSERT_TRUE(lesson);
    // The detail keys go in as subject, correct, total and come back alphabetically, because
    // nlohmann::json keeps object keys sorted. The three empty values at the end are the sync and
    // refusal fields of a fresh row.
    EXPECT_EQ(*lesson, (KidCoinEvent{QStringLiteral("lesson|l1"), QStringLiteral("lesson"), kDay, 5,
                                     QStringLiteral("l1"), QStringLiteral(R"({"correct":4,"subject":"math","total":5})"),
                                     kNow, std::nullopt, std::nullopt, std::nullopt}));
    // Without a detail argument the column holds an empty JSON object, not null.
    EXPECT_EQ(await(dao.eventById(QStringLiteral("trade|u1")))->detailJson, QStringLiteral("{}"));
    EXPECT_FALSE(await(dao.eventById(QStringLiteral("nope"))));
}

TEST_F(KidCoinDaoTest, UniquenessAmongUnrefusedRows) {
    struct Case {
        const char* name;
        KidCoinKind firstKind;
        const char* firstDay;
        KidCoinKind secondKind;
        const char* secondDay;
        bool secondStored;
    };
    // Both rows share the source "src" but have different ids, so a rejection can only come from
    // the rule on kind, day and source. For lessons the day plays no part; for games and missions
    // it does.
    const Case cases[] = {
        {"lesson paid once ever", KidCoinKind::lesson, "2026-03-01", KidCoinKind::lesson, "2026-03-09", false},
        {"game once a day", KidCoinKind::game, "2026-03-01", KidCoinKind::game, "2026-03-01", false},
        {"game on another day", KidCoinKind::game, "2026-03-01", KidCoinKind::game, "2026-03-02", true},
        {"mission once a day", KidCoinKind::mission, "2026-03-01", KidCoinKind::mission, "2026-03-01", false},
        {"game and mission coexist", KidCoinKind::game, "2026-03-01", KidCoinKind::mission, "2026-03-01", true},
        {"trades unlimited", KidCoinKind::trade, "2026-03-01", KidCoinKind::trade, "2026-03-01", true},
        {"lesson_done unlimited", KidCoinKind::lessonDone, "2026-03-01", KidCoinKind::lessonDone, "2026-03-01", true},
        {"game_done unlimited", KidCoinKind::gameDone, "2026-03-01", KidCoinKind::gameDone, "2026-03-01", true},
    };
    for (const auto& c : cases) {
        // The cases share one database, and a leftover "first" would clash by id.
        await(dao.clearAll());
        insert(QStringLiteral("first"), c.firstKind, QStringLiteral("src"), kNow, QString::fromLatin1(c.firstDay));
        bool stored = true;
        try {
            insert(QStringLiteral("second"), c.secondKind, QStringLiteral("src"), kNow,
                   QString::fromLatin1(c.secondDay));
        } catch (const SQLite::Exception&) {
            stored = false;
        }
        EXPECT_EQ(stored, c.secondStored) << c.name;
        EXPECT_EQ(ids().size(), stored ? 2 : 1) << c.name;
    }
}

TEST_F(KidCoinDaoTest, ARefusedRowBlocksNothing) {
    insert(QStringLiteral("lesson|l1"), KidCoinKind::lesson, QStringLiteral("l1"));
    EXPECT_THROW(insert(QStringLiteral("lesson|other"), KidCoinKind::lesson, QStringLiteral("l1")), SQLite::Exception);
    // Refusing the row frees its lesson and source pair, yet the row itself stays in the ledger,
    // as the id list below shows.
    refuse(QStringLiteral("lesson|l1"));
    insert(QStringLiteral("lesson|other"), KidCoinKind::lesson, QStringLiteral("l1"));
    EXPECT_EQ(ids(), (QStringList{"lesson|l1", "lesson|other"}));
}

TEST_F(KidCoinDaoTest, InsertReplacesOnlyARefusedRow) {
    insert(QStringLiteral("lesson|l1"), KidCoinKind::lesson, QStringLiteral("l1"), kNow, kDay, 5);
    // The source differs here, so it is the id alone that clashes with the unrefused row.
    EXPECT_THROW(insert(QStringLiteral("lesson|l1"), KidCoinKind::lesson, QStringLiteral("l2"), kNow, kDay, 9),
                 SQLite::Exception);
    EXPECT_EQ(await(dao.eventById(QStringLiteral("lesson|l1")))->minutes, 5);

    refuse(QStringLiteral("lesson|l1"));
    // Once refused, the same id may be written again, and the new row starts without the old
    // refusal time and reason.
    insert(QStringLiteral("lesson|l1"), KidCoinKind::lesson, QStringLiteral("l1"), kNow.addSecs(60), kDay, 7);
    const auto again = await(dao.eventById(QStringLiteral("lesson|l1")));
    EXPECT_EQ(again->minutes, 7);
    EXPECT_FALSE(again->refusedAt);
    EXPECT_FALSE(again->refusedReason);
}

TEST_F(KidCoinDaoTest, AFailedInsertKeepsTheRefusedRow) {
    insert(QStringLiteral("game|a"), KidCoinKind::game, QStringLiteral("g1"));
    refuse(QStringLiteral("game|a"));
    // Takes the place for this game, day and source that the refusal of game|a left free.
    insert(QStringLiteral("game|b"), KidCoinKind::game, QStringLiteral("g1"));
    // Re-recording the refused id now clashes with game|b: nothing may change.
    EXPECT_THROW(insert(QStringLiteral("game|a"), KidCoinKind::game, QStringLiteral("g1")), SQLite::Exception);
    // The old refusal reason must still be there, so replacing a refused row either happens
    // completely or not at all.
    const auto kept = await(dao.eventById(QStringLiteral("game|a")));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->refusedReason, QStringLiteral("limite diário"));
}

TEST_F(KidCoinDaoTest, PendingUploadInLedgerOrder) {
    // Times run backwards: trade|000 is the newest at kNow + 1000 s and trade|104 the oldest at
    // kNow + 896 s. Ledger order therefore differs from both insertion order and id order.
    for (int i = 0; i < 105; ++i) {
        insert(QStringLiteral("trade|%1").arg(i, 3, 10, QLatin1Char('0')), KidCoinKind::trade,
               QStringLiteral("u%1").arg(i), kNow.addSecs(1000 - i));
    }
    // These rows are older than the trades, so they would head the batch if the filter let them
    // through.
    insert(QStringLiteral("lesson_done|x"), KidCoinKind::lessonDone, QStringLiteral("l1"), at(1));
    insert(QStringLiteral("game_done|x"), KidCoinKind::gameDone, QStringLiteral("g1"), at(1));
    insert(QStringLiteral("lesson|refused"), KidCoinKind::lesson, QStringLiteral("l9"), at(1));
    refuse(QStringLiteral("lesson|refused"));
    // Inserted in reverse id order at the same second, to show that the id breaks ties.
    insert(QStringLiteral("b-tie"), KidCoinKind::mission, QStringLiteral("m1"), at(2));
    insert(QStringLiteral("a-tie"), KidCoinKind::game, QStringLiteral("g2"), at(2));
    insert(QStringLiteral("synced"), KidCoinKind::lesson, QStringLiteral("l5"), at(2));
    await(dao.markSynced({QStringLiteral("synced")}, kNow));

    const auto pending = await(dao.pendingUpload());
    ASSERT_EQ(pending.size(), kKidCoinUploadBatch);
    EXPECT_EQ(pending[0].id, QStringLiteral("a-tie"));
    EXPECT_EQ(pending[1].id, QStringLiteral("b-tie"));
    EXPECT_EQ(pending[2].id, QStringLiteral("trade|104"));
    // The batch holds 100 rows: the two ties plus 98 trades, from 104 down to 007. The seven
    // newest trades wait for a later batch.
    EXPECT_EQ(pending.back().id, QStringLiteral("trade|007"));
    for (const auto& row : pending) {
        EXPECT_TRUE(row.kind != u"lesson_done" && row.kind != u"game_done" && !row.refusedAt && !row.syncedAt);
    }
    EXPECT_EQ(await(dao.pendingUpload(3)).size(), 3);
}

TEST_F(KidCoinDaoTest, MarksWithEmptyListsChangeNothing) {
    insert(QStringLiteral("t"), KidCoinKind::trade, QStringLiteral("u"));
    std::vector<QList<KidCoinEvent>> seen;
    auto subscription = dao.watchEvents().listen(nullptr, [&](const QList<KidCoinEvent>& v) { seen.push_back(v); });
    settle(*db);
    await(dao.markSynced({}, kNow));
    await(dao.markRefused({}, kNow));
    settle(*db);
    // The single entry is the list delivered on subscribing; marking with empty lists must not
    // notify watchers.
    EXPECT_EQ(seen.size(), 1u);

    // The unknown id is passed over without an error, and the known one is still marked, with one
    // notification for the call.
    await(dao.markSynced({QStringLiteral("t"), QStringLiteral("ghost")}, kNow));
    settle(*db);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back()[0].syncedAt, kNow);
}

TEST_F(KidCoinDaoTest, ServerCopies) {
    // Takes the kind as plain text, unlike insert(), and stamps the row as synced 30 seconds after
    // it occurred.
    const auto server = [this](const char* id, const char* kind, const char* source, std::int64_t minutes) {
        await(dao.upsertFromServer(QString::fromLatin1(id), QString::fromLatin1(kind), kDay, minutes,
                                   QString::fromLatin1(source), kNow, kNow.addSecs(30), {{"from", "server"}}));
    };

    // New to this device: stored as confirmed, whatever its kind text.
    server("bonus|1", "bonus", "b1", 3);
    auto row = await(dao.eventById(QStringLiteral("bonus|1")));
    EXPECT_EQ(row->syncedAt, kNow.addSecs(30));
    EXPECT_EQ(row->detailJson, QStringLiteral(R"({"from":"server"})"));

    // A local accepted copy wins; only its upload mark is set, once.
    insert(QStringLiteral("lesson|l1"), KidCoinKind::lesson, QStringLiteral("l1"), kNow, kDay, 5);
    server("lesson|l1", "lesson", "l1", 99);
    row = await(dao.eventById(QStringLiteral("lesson|l1")));
    EXPECT_EQ(row->minutes, 5);
    EXPECT_EQ(row->syncedAt, kNow.addSecs(30));
    // A repeated server copy, with a later sync time and other minutes, must not move the mark set
    // by the first.
    await(dao.upsertFromServer(QStringLiteral("lesson|l1"), QStringLiteral("lesson"), kDay, 42, QStringLiteral("l1"),
                               kNow, kNow.addSecs(999), nlohmann::json::object()));
    EXPECT_EQ(await(dao.eventById(QStringLiteral("lesson|l1")))->syncedAt, kNow.addSecs(30));

    // A local refused copy gives way to the server's.
    insert(QStringLiteral("game|g1"), KidCoinKind::game, QStringLiteral("g1"), kNow, kDay, 2);
    refuse(QStringLiteral("game|g1"));
    server("game|g1", "game", "g1", 4);
    row = await(dao.eventById(QStringLiteral("game|g1")));
    EXPECT_EQ(row->minutes, 4);
    EXPECT_FALSE(row->refusedAt);
    EXPECT_EQ(row->syncedAt, kNow.addSecs(30));

    // The server's copy of a lesson already paid locally under another id is dropped.
    server("lesson|dup", "lesson", "l1", 5);
    EXPECT_FALSE(await(dao.eventById(QStringLiteral("lesson|dup"))));
}

TEST_F(KidCoinDaoTest, ClearAllAndLedgerOrder) {
    insert(QStringLiteral("b"), KidCoinKind::trade, QStringLiteral("1"), at(10));
    insert(QStringLiteral("a"), KidCoinKind::trade, QStringLiteral("2"), at(10));
    insert(QStringLiteral("c"), KidCoinKind::trade, QStringLiteral("3"), at(5));
    // The earliest time comes first, so c at 5 leads; a and b share 10 and fall back to id order.
    EXPECT_EQ(ids(), (QStringList{"c", "a", "b"}));
    await(dao.clearAll());
    EXPECT_TRUE(ids().isEmpty());
}
