/*
 * Runs the gamification DAO against an in-memory database created for each test, covering the
 * ledger of game events, minute lots and their debits, focus sessions and personal tasks. Fixture
 * shortcuts write through the DAO with fixed values, and results are read back through its queries
 * or through plain SQL where the stored rows themselves matter. Times derive from one fixed
 * instant, so outcomes do not depend on the clock. Repeated inserts differ by table: a repeated
 * reward is dropped quietly, while a repeated lot or task id, or a second running session, throws.
 * The last test needs no database and checks the text names of the enums.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/gamification/gamification_dao.h"
#include "core/state/errors.h"
#include "db_test_support.h"

using namespace murvello;
using murvello::testing::await;
using murvello::testing::failureOf;
using murvello::testing::settle;

namespace {

QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// Equals 2027-01-15T08:00:00Z, the text expected from toString further down. It has no fraction,
// so it survives storage in whole seconds unchanged.
const QDateTime kNow = at(1'800'000'000);

class GamificationDaoTest : public ::testing::Test {
protected:
    std::unique_ptr<AppDatabase> db = AppDatabase::memory();
    // Must stay below the database: members are initialised in declaration order, and this one is
    // built from the object the pointer above refers to.
    GamificationDao dao{*db};

    std::int64_t count(const char* table) {
        const std::string sql = std::string("SELECT COUNT(*) AS n FROM ") + table;
        return await(db->run([sql](Connection& c) {
            return c.selectOne(sql, {}, [](const ResultRow& row) { return row.integer("n"); }).value_or(-1);
        }));
    }

    // Reads the table itself because the ledger stream is capped. The ids come back sorted, so
    // expected lists are alphabetical and say nothing about insertion order.
    QStringList eventIds() {
        const auto rows = await(db->run([](Connection& c) {
            return c.select("SELECT id FROM game_events ORDER BY id", {},
                            [](const ResultRow& row) { return row.text("id"); });
        }));
        return QStringList(rows.begin(), rows.end());
    }

    // Each event is worth 5 minutes and uses one instant for both of its times, so tests vary only
    // what decides uniqueness, filtering or pruning.
    void event(const char* id, GameEventKind kind, const char* day, std::optional<QString> source,
               QDateTime occurred = kNow) {
        await(dao.insertGameEvent(QString::fromLatin1(id), kind, QString::fromLatin1(day), 5, source, occurred,
                                  occurred));
    }

    // The earning time is set one hour before expiry. Tests only choose the expiry, which decides
    // whether a lot is active or old enough to prune.
    void lot(const char* id, std::int64_t minutes, QDateTime expires) {
        await(dao.insertLot(QString::fromLatin1(id), minutes, QStringLiteral("quest"), std::nullopt,
                            expires.addSecs(-3600), expires, kNow));
    }

    // Icon and repeat are passed as raw text, so a test can store a value that the enums do not
    // know.
    void task(const char* id, const char* repeat, QDateTime created = kNow, const char* icon = "book-open") {
        await(dao.insertTask(QString::fromLatin1(id), QStringLiteral("Ler"), QString::fromLatin1(icon),
                             QString::fromLatin1(repeat), 10, created, created));
    }

    void markSynced(const char* table) {
        const std::string sql = std::string("UPDATE ") + table + " SET synced_at = updated_at";
        await(db->run([sql](Connection& c) { c.execute(sql); }));
    }
};

}  // namespace

TEST_F(GamificationDaoTest, TableDefaultsAndRequiredColumns) {
    await(db->run([](Connection& c) {
        // The minutes and the detail text are left unset on purpose, so the values read back below
        // can only come from defaults. The lot and the session likewise omit consumed minutes,
        // outcome and reward.
        GameEventsCompanion e;
        e.id = QStringLiteral("e");
        e.kind = QStringLiteral("quest_done");
        e.day = QStringLiteral("2026-01-01");
        e.occurredAt = kNow;
        e.updatedAt = kNow;
        insertRecord(c, e);
        FolegoLotsCompanion l;
        l.id = QStringLiteral("l");
        l.minutesGranted = std::int64_t{10};
        l.source = QStringLiteral("quest");
        l.earnedAt = kNow;
        l.expiresAt = kNow;
        l.updatedAt = kNow;
        insertRecord(c, l);
        FocusSessionsCompanion f;
        f.id = QStringLiteral("f");
        f.startedAt = kNow;
        f.plannedMinutes = std::int64_t{25};
        f.updatedAt = kNow;
        insertRecord(c, f);
    }));
    const auto events = await(dao.watchEventsByKinds().get());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].folegoMinutes, 0);
    EXPECT_EQ(events[0].detailJson, QStringLiteral("{}"));
    // The lot expires at exactly kNow, and a lot is active only before its expiry. Asking one
    // second earlier finds it; asking at kNow would return an empty list.
    EXPECT_EQ(await(dao.activeLots(kNow.addSecs(-1)))[0].minutesConsumed, 0);
    const auto session = await(dao.focusSessionById(QStringLiteral("f")));
    EXPECT_EQ(session->outcome, QStringLiteral("running"));
    EXPECT_EQ(session->rewardMinutes, 0);

    // Icon, repeat, reward and times are missing. The insert must be refused with the record
    // error, and no partial row may remain.
    PersonalTasksCompanion incomplete;
    incomplete.id = QStringLiteral("t");
    incomplete.name = QStringLiteral("Ler");
    EXPECT_THROW(await(db->run([incomplete](Connection& c) { insertRecord(c, incomplete); })), InvalidRecordError);
    EXPECT_FALSE(await(dao.taskById(QStringLiteral("t"))));
}

TEST_F(GamificationDaoTest, RepeatedRewardsAreDroppedSilently) {
    const auto source = std::optional<QString>(QStringLiteral("task-1"));
    event("q1", GameEventKind::questDone, "2026-03-01", source);
    event("q1", GameEventKind::questDone, "2026-03-01", source);  // same id
    event("q2", GameEventKind::questDone, "2026-03-01", source);  // same kind, day and source
    event("q3", GameEventKind::questDone, "2026-03-02", source);  // another day
    event("f1", GameEventKind::focusDone, "2026-03-01", QStringLiteral("s1"));
    event("f2", GameEventKind::focusDone, "2026-03-01", QStringLiteral("s1"));
    event("n1", GameEventKind::questDone, "2026-03-01", std::nullopt);  // nulls never collide
    event("n2", GameEventKind::questDone, "2026-03-01", std::nullopt);
    // Spends are exempt from the rule: two with the same kind, day and source both stay, since one
    // rule can be paid for more than once a day.
    event("s1", GameEventKind::folegoSpend, "2026-03-01", QStringLiteral("rule-1"));
    event("s2", GameEventKind::folegoSpend, "2026-03-01", QStringLiteral("rule-1"));
    // Ten inserts leave seven rows; the second q1, q2 and f2 are the ones dropped.
    EXPECT_EQ(eventIds(), (QStringList{"f1", "n1", "n2", "q1", "q3", "s1", "s2"}));
}

TEST_F(GamificationDaoTest, LedgerDetailAndTextForm) {
    // The 999 milliseconds test truncation: rounding would give the next second. The detail keys
    // are passed with task_name first, but the JSON object sorts them, so icon leads in the stored
    // text.
    await(dao.insertGameEvent(QStringLiteral("q"), GameEventKind::questDone, QStringLiteral("2026-03-01"), 15,
                              QStringLiteral("t1"), kNow.addMSecs(999), kNow,
                              {{"task_name", "Ler"}, {"icon", "book-open"}}));
    const auto row = await(dao.watchEventsByKinds().get()).at(0);
    EXPECT_EQ(row.kind, QStringLiteral("quest_done"));
    EXPECT_EQ(row.detailJson, QStringLiteral(R"({"icon":"book-open","task_name":"Ler"})"));
    EXPECT_EQ(row.occurredAt, kNow) << "the fraction of a second is lost";
    EXPECT_EQ(row.toString(),
              QStringLiteral("GameEvent(id: q, kind: quest_done, day: 2026-03-01, folegoMinutes: 15, sourceId: t1, "
                             "detailJson: {\"icon\":\"book-open\",\"task_name\":\"Ler\"}, "
                             "occurredAt: 2027-01-15T08:00:00.000Z, updatedAt: 2027-01-15T08:00:00.000Z, "
                             "syncedAt: null)"));
    // The JSON form gives times in milliseconds, here 1,800,000,000,000, although the stored value
    // has only second precision.
    EXPECT_EQ(row.toJson()["occurredAt"], kNow.toMSecsSinceEpoch());
    // Equal rows must hash alike, so a copy has to give the same value.
    EXPECT_EQ(qHash(row), qHash(GameEvent(row)));
}

TEST_F(GamificationDaoTest, ExistenceQueries) {
    event("q", GameEventKind::questDone, "2026-03-01", QStringLiteral("t1"));
    event("f", GameEventKind::focusDone, "2026-03-01", QStringLiteral("s1"));
    EXPECT_TRUE(await(dao.gameEventExists(QStringLiteral("2026-03-01"), GameEventKind::questDone,
                                          QStringLiteral("t1"))));
    // Each negative case changes one part of the key, first the day and then the kind, to show
    // that all parts must match.
    EXPECT_FALSE(await(dao.gameEventExists(QStringLiteral("2026-03-02"), GameEventKind::questDone,
                                           QStringLiteral("t1"))));
    EXPECT_FALSE(await(dao.gameEventExists(QStringLiteral("2026-03-01"), GameEventKind::focusDone,
                                           QStringLiteral("t1"))));
    EXPECT_TRUE(await(dao.taskCompletedOnAnyDay(QStringLiteral("t1"))));
    // s1 is the source of a focus event on that day. Only finished quests count as task
    // completions, so a matching source id alone is not enough.
    EXPECT_FALSE(await(dao.taskCompletedOnAnyDay(QStringLiteral("s1"))));
}

TEST_F(GamificationDaoTest, LedgerStreamShowsTheNewestFifty) {
    for (int i = 0; i < 51; ++i) {
        // Two-digit padding yields e00 to e50, each a second later than the one before.
        await(dao.insertGameEvent(QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0')), GameEventKind::folegoSpend,
                                  QStringLiteral("2026-03-01"), -5, std::nullopt, kNow.addSecs(i), kNow));
    }
    const auto rows = await(dao.watchEventsByKinds().get());
    ASSERT_EQ(rows.size(), kLedgerStreamLimit);
    EXPECT_EQ(rows.front().id, QStringLiteral("e50"));
    // With 51 events and room for 50, only the oldest, e00, falls off, so the list ends at e01.
    EXPECT_EQ(rows.back().id, QStringLiteral("e01"));
}

TEST_F(GamificationDaoTest, TaskCompletionsFollowTheirTasks) {
    task("t1", "daily");
    task("t2", "once");
    event("c1", GameEventKind::questDone, "2026-03-01", QStringLiteral("t1"), kNow);
    event("c2", GameEventKind::questDone, "2026-03-01", QStringLiteral("t2"), kNow.addSecs(10));
    // The newest completion names a task that does not exist. It must be left out, which puts c2
    // first.
    event("c3", GameEventKind::questDone, "2026-03-01", QStringLiteral("gone"), kNow.addSecs(20));

    std::vector<QList<GameEvent>> seen;
    // The callback writes to the vector by reference, so the vector is declared first and outlives
    // the subscription.
    auto subscription = dao.watchTaskCompletions().listen(nullptr, [&](const QList<GameEvent>& v) { seen.push_back(v); });
    settle(*db);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen.back().size(), 2);
    EXPECT_EQ(seen.back()[0].id, QStringLiteral("c2"));

    // The ledger row of c2 is not touched; it disappears because its task is now marked deleted.
    await(dao.markTaskDeleted(QStringLiteral("t2"), kNow));
    settle(*db);
    ASSERT_EQ(seen.size(), 2u) << "a write to personal_tasks runs the watch again";
    ASSERT_EQ(seen.back().size(), 1);
    EXPECT_EQ(seen.back()[0].id, QStringLiteral("c1"));
}

// Three lots expire at, just after and just before kNow. The query time is cut to kNow, where only
// b, which has one second left, counts as active.
TEST_F(GamificationDaoTest, ActiveLotsAreStrictlyUnexpired) {
    lot("a", 10, kNow);
    lot("b", 10, kNow.addSecs(1));
    lot("c", 10, kNow.addSecs(-1));
    // An instant in the same second as the expiry counts as that second.
    const auto active = await(dao.activeLots(kNow.addMSecs(500)));
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].id, QStringLiteral("b"));
    // Unlike the active list, the watch includes expired lots, soonest expiry first: c, a, b.
    const auto all = await(dao.watchLots().get());
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].id, QStringLiteral("c"));
    // A repeated lot id raises an error instead of being ignored as a repeated reward is.
    EXPECT_THROW(lot("a", 5, kNow), SQLite::Exception);
}

TEST_F(GamificationDaoTest, LotDebits) {
    lot("a", 10, kNow.addSecs(3600));
    lot("b", 10, kNow.addSecs(7200));
    // An empty list of debits is valid and changes nothing.
    await(dao.applyLotDebits({}, kNow));
    // Lot a is debited 4 and then 3, giving 7. Lot b takes 15 out of 10 granted, so the DAO
    // applies a plan as it stands, and limiting it is up to the caller.
    await(dao.applyLotDebits({{QStringLiteral("a"), 4}, {QStringLiteral("a"), 3}, {QStringLiteral("b"), 15}},
                             kNow.addSecs(60)));
    auto lots = await(dao.watchLots().get());
    EXPECT_EQ(lots[0].minutesConsumed, 7) << "a lot named twice is debited twice";
    EXPECT_EQ(lots[1].minutesConsumed, 15) << "the plan may take more than was granted";
    EXPECT_EQ(lots[1].updatedAt, kNow.addSecs(60));

    // The debit of a comes before the unknown lot is reached. Without a rollback, a would stand at
    // 8 instead of 7. The failure text names the missing lot and is matched exactly.
    EXPECT_EQ(failureOf(dao.applyLotDebits({{QStringLiteral("a"), 1}, {QStringLiteral("zz"), 1}}, kNow)),
              "Lote de Vezedo zz não encontrado ao aplicar débito.");
    lots = await(dao.watchLots().get());
    EXPECT_EQ(lots[0].minutesConsumed, 7) << "the first debit of the failed call is undone";
}

TEST_F(GamificationDaoTest, DebitsJoinTheCallersTransaction) {
    lot("a", 10, kNow.addSecs(3600));
    // A spend: debits, then the ledger row, as one transaction.
    EXPECT_THROW(await(dao.transaction([](Connection& c) {
                     // The gamification_db functions work on the connection they are given, so
                     // both steps belong to the caller's transaction. By the time lot x turns out
                     // to be missing, the ledger row is written and a is already debited.
                     gamification_db::insertGameEvent(c, QStringLiteral("spend"), GameEventKind::folegoSpend,
                                                      QStringLiteral("2026-03-01"), -3, QStringLiteral("r"),
                                                      nlohmann::json::object(), kNow, kNow);
                     gamification_db::applyLotDebits(c, {{QStringLiteral("a"), 3}, {QStringLiteral("x"), 1}}, kNow);
                 })),
                 StateError);
    // Neither the ledger row nor the 3 minutes may remain, so a failed spend costs nothing and
    // leaves no trace.
    EXPECT_EQ(count("game_events"), 0);
    EXPECT_EQ(await(dao.watchLots().get())[0].minutesConsumed, 0);
}

TEST_F(GamificationDaoTest, PruneLedger) {
    // Three tasks separate the cases: pruning spares old completions of a one-time task that still
    // exists, but not those of a deleted or a daily one.
    task("once-live", "once");
    task("once-deleted", "once");
    task("daily", "daily");
    await(dao.markTaskDeleted(QStringLiteral("once-deleted"), kNow));
    const QDateTime old = kNow.addDays(-730);
    event("keep-once", GameEventKind::questDone, "2024-01-01", QStringLiteral("once-live"), old);
    event("drop-deleted-once", GameEventKind::questDone, "2024-01-01", QStringLiteral("once-deleted"), old);
    event("drop-daily", GameEventKind::questDone, "2024-01-01", QStringLiteral("daily"), old);
    event("drop-focus", GameEventKind::focusDone, "2024-01-01", QStringLiteral("s"), old);
    event("drop-spend", GameEventKind::folegoSpend, "2024-01-01", QStringLiteral("r"), old);
    event("keep-recent", GameEventKind::folegoSpend, "2026-03-01", QStringLiteral("r"), kNow);
    // Lies exactly on the cutoff and must survive, so only events strictly older are pruned.
    event("keep-at-cutoff", GameEventKind::focusDone, "2026-03-01", QStringLiteral("s2"), kNow.addDays(-90));

    // Only synced rows go while cloud sync is on; nothing is synced yet.
    EXPECT_EQ(await(dao.pruneGameEventsBefore(kNow.addDays(-90), true)), 0);
    // With false, rows go whether synced or not, so the four drop events are removed. The old
    // completion of once-live stays; without it, taskCompletedOnAnyDay would report that the task
    // was never done.
    EXPECT_EQ(await(dao.pruneGameEventsBefore(kNow.addDays(-90), false)), 4);
    EXPECT_EQ(eventIds(), (QStringList{"keep-at-cutoff", "keep-once", "keep-recent"}));

    // Once its task is deleted, the protected completion loses its exemption and the next prune
    // removes it.
    await(dao.markTaskDeleted(QStringLiteral("once-live"), kNow));
    EXPECT_EQ(await(dao.pruneGameEventsBefore(kNow.addDays(-90), false)), 1);
    EXPECT_EQ(eventIds(), (QStringList{"keep-at-cutoff", "keep-recent"}));
}

TEST_F(GamificationDaoTest, PruneLotsOnlySynced) {
    lot("old-unsynced", 5, kNow.addDays(-100));
    lot("old-synced", 5, kNow.addDays(-100));
    lot("fresh", 5, kNow);
    // Any non-null sync time marks the lot as synced; 1 is only a convenient value.
    await(db->run([](Connection& c) { c.execute("UPDATE folego_lots SET synced_at = 1 WHERE id = 'old-synced'"); }));
    // The first call may take only the synced lot, and the second then takes the unsynced one.
    // Each returns the number of rows it removed, and the fresh lot survives both.
    EXPECT_EQ(await(dao.pruneExpiredLotsBefore(kNow.addDays(-90), true)), 1);
    EXPECT_EQ(await(dao.pruneExpiredLotsBefore(kNow.addDays(-90), false)), 1);
    const auto lots = await(dao.watchLots().get());
    ASSERT_EQ(lots.size(), 1);
    EXPECT_EQ(lots[0].id, QStringLiteral("fresh"));
}

TEST_F(GamificationDaoTest, FocusSessions) {
    EXPECT_FALSE(await(dao.runningFocusSession()));
    await(dao.startFocusSession(QStringLiteral("s1"), 25, kNow, kNow));
    // The database itself refuses a second running session, so callers must finish the current one
    // first. The failed insert leaves s1 as it was.
    EXPECT_THROW(await(dao.startFocusSession(QStringLiteral("s2"), 25, kNow.addSecs(5), kNow)), SQLite::Exception);
    EXPECT_EQ(count("focus_sessions"), 1);
    EXPECT_EQ(await(dao.runningFocusSession())->id, QStringLiteral("s1"));

    // Returns the number of rows changed. The end time also becomes the update time, while the
    // start time is kept.
    EXPECT_EQ(await(dao.finishFocusSession(QStringLiteral("s1"), kNow.addSecs(1500), QStringLiteral("completed"), 10)),
              1);
    const auto done = await(dao.focusSessionById(QStringLiteral("s1")));
    EXPECT_EQ(done->outcome, QStringLiteral("completed"));
    EXPECT_EQ(done->endedAt, kNow.addSecs(1500));
    EXPECT_EQ(done->updatedAt, kNow.addSecs(1500));
    EXPECT_EQ(done->startedAt, kNow);
    EXPECT_EQ(done->rewardMinutes, 10);
    EXPECT_FALSE(await(dao.runningFocusSession()));

    // Finishing s1 makes room for a new session, and the id s2 is free because its earlier insert
    // failed.
    await(dao.startFocusSession(QStringLiteral("s2"), 25, kNow.addSecs(2000), kNow));
    EXPECT_EQ(await(dao.runningFocusSession())->id, QStringLiteral("s2"));
    // Finishing an unknown session changes no rows and does not throw.
    EXPECT_EQ(await(dao.finishFocusSession(QStringLiteral("ghost"), kNow, QStringLiteral("abandoned"), 0)), 0);
}

TEST_F(GamificationDaoTest, Tasks) {
    EXPECT_EQ(await(dao.activeTaskCount()), 0);
    task("b", "daily", kNow);
    task("a", "weekdays", kNow);
    // Created ten seconds before the others, so it sorts first. No TaskIcon has the name rocket,
    // yet the table accepts it, which sets up the mapping check below.
    task("c", "once", kNow.addSecs(-10), "rocket");
    EXPECT_EQ(await(dao.activeTaskCount()), 3);
    EXPECT_THROW(task("a", "daily"), SQLite::Exception);

    const auto live = await(dao.watchActiveTasks().get());
    QStringList order;
    for (const auto& row : live) order << row.id;
    // Oldest first; a and b share a creation time, so the id decides and a comes before b although
    // b was inserted first.
    EXPECT_EQ(order, (QStringList{"c", "a", "b"}));

    // The economy's task lists drop rows it cannot show.
    EXPECT_FALSE(taskFromRow(live[0]));
    const auto mapped = taskFromRow(live[1]);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->icon, TaskIcon::bookOpen);
    EXPECT_EQ(mapped->repeat, TaskRepeat::weekdays);
    EXPECT_EQ(mapped->rewardMinutes, 10);

    EXPECT_EQ(await(dao.updateTask(QStringLiteral("a"), QStringLiteral("Correr"), QStringLiteral("footprints"),
                                   QStringLiteral("daily"), 20, kNow.addSecs(60))),
              1);
    EXPECT_EQ(await(dao.markTaskDeleted(QStringLiteral("a"), kNow.addSecs(100))), 1);
    // The second delete finds no live row and returns 0, so the deletion time stays at 100 seconds
    // and does not move to 200.
    EXPECT_EQ(await(dao.markTaskDeleted(QStringLiteral("a"), kNow.addSecs(200))), 0);
    // Edits also skip deleted tasks, which is why the name below is still Correr.
    EXPECT_EQ(await(dao.updateTask(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("sun"),
                                   QStringLiteral("once"), 1, kNow.addSecs(300))),
              0);
    // Lookup by id still returns a deleted task, unlike the active list and count, so callers must
    // check deletedAt themselves.
    const auto deleted = await(dao.taskById(QStringLiteral("a")));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->name, QStringLiteral("Correr"));
    EXPECT_EQ(deleted->deletedAt, kNow.addSecs(100));
    EXPECT_EQ(deleted->updatedAt, kNow.addSecs(100));
    EXPECT_EQ(deleted->createdAt, kNow);
    EXPECT_EQ(await(dao.activeTaskCount()), 2);
}

TEST(GamificationValues, WireNames) {
    // Parsing needs an exact match: a capital letter or an empty text gives no value, and nothing
    // throws.
    const std::pair<const char*, std::optional<TaskIcon>> icons[] = {
        {"book-open", TaskIcon::bookOpen}, {"graduation-cap", TaskIcon::graduationCap}, {"heart", TaskIcon::heart},
        {"bike", TaskIcon::bike},          {"Heart", std::nullopt},                      {"", std::nullopt},
    };
    for (const auto& [text, expected] : icons) EXPECT_EQ(tryParseTaskIcon(QString::fromLatin1(text)), expected);
    // A name written by wireName must parse back to the same icon, or stored tasks would stop
    // mapping.
    for (auto icon : {TaskIcon::bookOpen, TaskIcon::utensils, TaskIcon::droplets}) {
        EXPECT_EQ(tryParseTaskIcon(wireName(icon)), icon);
    }
    EXPECT_EQ(tryParseTaskRepeat(u"weekdays"), TaskRepeat::weekdays);
    EXPECT_EQ(tryParseTaskRepeat(u"weekly"), std::nullopt);
    EXPECT_EQ(tryParseGameEventKind(u"folego_spend"), GameEventKind::folegoSpend);
    // An event kind the enum does not know gives no value, so callers have to handle stored text
    // they cannot interpret.
    EXPECT_EQ(tryParseGameEventKind(u"block_credit"), std::nullopt);
}
