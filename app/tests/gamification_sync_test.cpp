// The credit economy's sync against the loopback backend: what is pushed and
// marked, what is pulled and kept, the cursors, and the fall-backs.

#include <QDateTime>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "backend_test_support.h"
#include "core/auth/auth_service.h"
#include "core/gamification/gamification_dao.h"
#include "core/gamification/sync/gamification_sync.h"
#include "core/store/database.h"

namespace murvello::testing {
namespace {

using backend::BackendRuntime;
using local_backend::BackendServer;
using local_backend::HttpResponse;

// The fixture's starting clock. Rows are mostly written at kEarlier, an hour before, so a mark set
// by a run (10:00) can be told from a row's own time (09:00).
const QDateTime kNow(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
const QDateTime kEarlier(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

// Each test starts with an empty in-memory database, a signed-in user, empty game tables on the
// loopback server and the sync setting switched on, so a run goes through unless the test closes
// the gate itself.
class GamificationSyncTest : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        database = AppDatabase::memory();
        auth = std::make_shared<AuthService>(BackendRuntime::cloud(client), *database);
        server.setTable("family_members");
        server.setTable("profiles");
        server.setTable("game_tasks");
        server.setTable("game_events");
        server.setTable("game_folego_lots");
        server.setTable("game_focus_sessions");
        userId = server.addUser("ana@example.com", "secret1");
        await(auth->signIn("ana@example.com", "secret1"));
        putSetting(kGamificationCloudSyncSetting, "true");
        // The clock is a lambda that reads the fixture's now at each call, so a test moves time
        // for the existing sync object by assigning that field.
        sync = std::make_unique<GamificationSync>(*database, BackendRuntime::cloud(client), auth, [this] { return now; });
    }

    void putSetting(const char* key, const QString& value) {
        await(database->putSetting(QString::fromLatin1(key), value));
    }
    // Keeps an absent setting (nullopt) apart from a stored one, which the cursor tests rely on.
    std::optional<QString> setting(const char* key) { return await(database->setting(QString::fromLatin1(key))); }

    void runSync() { await(sync->syncNow()); }

    // Requests of the game tables only (sign-in traffic left out).
    QList<local_backend::HttpRequest> gameRequests(const QByteArray& method = {}) {
        // Requests keep the order in which they arrived, so tests can index them or take the last
        // one. An empty method lets every method through.
        QList<local_backend::HttpRequest> out;
        for (const auto& request : server.http().requests()) {
            if (!request.path.startsWith(QLatin1String("/rest/v1/game_"))) continue;
            if (!method.isEmpty() && request.method != method) continue;
            out.push_back(request);
        }
        return out;
    }

    // A missing row and a row with a NULL synced_at both come back as nullopt, because value_or
    // flattens the nested optional. A check for nullopt therefore does not prove that the row
    // exists. The table name is joined into the SQL since a placeholder can bind only values.
    std::optional<QDateTime> syncedAt(const char* table, const QString& id) {
        return await(database->run([table, id](Connection& c) {
            return c
                .selectOne(std::string("SELECT synced_at FROM ") + table + " WHERE id = ?", sqlArgs(id),
                           [](const ResultRow& row) { return row.optTime("synced_at"); })
                .value_or(std::nullopt);
        }));
    }

    // One time serves as both creation and update time, which is why the pushed task later shows
    // 09:00 in both columns.
    void addTask(const QString& id, const QDateTime& at, const QString& name = QStringLiteral("Ler")) {
        GamificationDao dao(*database);
        await(dao.insertTask(id, name, QStringLiteral("book-open"), QStringLiteral("daily"), 5, at, at));
    }
    // Written with plain SQL so that a test can choose any kind. synced_at is left out, and the
    // row therefore starts as not yet sent.
    void addEvent(const QString& id, const QString& kind, const QString& detail = QStringLiteral("{\"name\":\"Ler\"}")) {
        await(database->run([id, kind, detail](Connection& c) {
            c.execute("INSERT INTO game_events (id, kind, day, folego_minutes, source_id, detail_json, occurred_at,"
                      " updated_at) VALUES (?, ?, '2026-03-01', 5, 't1', ?, ?, ?)",
                      sqlArgs(id, kind, detail, kEarlier, kEarlier));
        }));
    }

    // Members are destroyed in reverse order, so sync goes before auth and database, from which it
    // was built. Keep this order when adding fields.
    std::unique_ptr<AppDatabase> database;
    std::shared_ptr<AuthService> auth;
    std::unique_ptr<GamificationSync> sync;
    QString userId;
    QDateTime now = kNow;
};

TEST_F(GamificationSyncTest, NothingLeavesTheDeviceUnlessTheGateIsOpen) {
    addTask(QStringLiteral("t1"), kEarlier);
    struct Case {
        const char* name;
        std::optional<QString> enabled;
        bool cloud = true;
        bool signedIn = true;
    };
    // Only the exact text "true" opens the gate; another letter case or a leading space keeps it
    // closed. The signed-out case has to stay last, because nothing signs the user in again.
    const Case cases[] = {
        {"setting absent", std::nullopt},
        {"setting false", QStringLiteral("false")},
        {"other letter case", QStringLiteral("True")},
        {"padded", QStringLiteral(" true")},
        {"local mode", QStringLiteral("true"), false},
        {"signed out", QStringLiteral("true"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has stored "true", and the absent case needs the row gone, so every pass deletes
        // it before writing its own value.
        await(database->run([](Connection& conn) {
            conn.execute("DELETE FROM local_settings WHERE key = ?", sqlArgs(QString::fromLatin1(kGamificationCloudSyncSetting)));
        }));
        if (c.enabled) putSetting(kGamificationCloudSyncSetting, *c.enabled);
        if (!c.signedIn) await(auth->signOut());
        // Built anew for each case because the runtime, cloud or local, is fixed at construction.
        GamificationSync gated(*database, c.cloud ? BackendRuntime::cloud(client) : BackendRuntime::local({}), auth);
        await(gated.syncNow());
        // Called without a method, this covers reads too: a closed gate stops the pull as well as
        // the push.
        EXPECT_TRUE(gameRequests().isEmpty());
        EXPECT_FALSE(gated.isRunning());
    }
    // The waiting task must not be marked as sent either, or it would be left out once the gate
    // opens.
    EXPECT_EQ(syncedAt("personal_tasks", QStringLiteral("t1")), std::nullopt);
}

TEST_F(GamificationSyncTest, PushesChangedRowsOnceWithTheBackendColumns) {
    GamificationDao dao(*database);
    addTask(QStringLiteral("t1"), kEarlier);
    addEvent(QStringLiteral("e1"), QStringLiteral("quest_done"));
    // Has the same shape as e1 apart from its kind, so the kind alone keeps it on the device.
    addEvent(QStringLiteral("e2"), QStringLiteral("bonus_local"));
    await(dao.insertLot(QStringLiteral("l1"), 5, QStringLiteral("quest"), QStringLiteral("t1"), kEarlier,
                        kEarlier.addDays(7), kEarlier));
    await(dao.startFocusSession(QStringLiteral("s1"), 25, kEarlier, kEarlier));

    runSync();

    // Compares the whole table, so an extra or missing column fails too. Times go out in UTC with
    // milliseconds, the signed-in user's id is added, and deleted_at is sent as an explicit null.
    EXPECT_EQ(server.table("game_tasks"),
              json::parse(R"([{"id":"t1","user_id":")" + userId.toStdString() +
                          R"(","name":"Ler","icon":"book-open","repeat":"daily","reward_minutes":5,)"
                          R"("created_at":"2026-03-01T09:00:00.000Z","updated_at":"2026-03-01T09:00:00.000Z",)"
                          R"("deleted_at":null}])"));
    const json events = server.table("game_events");
    ASSERT_EQ(events.size(), 1u);  // a kind that is not synced never leaves
    EXPECT_EQ(events[0]["id"], "e1");
    // Stored locally as text in detail_json, but sent as a JSON object under the name detail.
    EXPECT_EQ(events[0]["detail"], json({{"name", "Ler"}}));
    EXPECT_EQ(events[0]["source_id"], "t1");
    EXPECT_EQ(server.table("game_folego_lots")[0]["expires_at"], "2026-03-08T09:00:00.000Z");
    EXPECT_TRUE(server.table("game_focus_sessions").empty());  // still running
    const auto posts = gameRequests("POST");
    // One request each for tasks, events and lots. The focus table gets none, since its only
    // session is still running.
    ASSERT_EQ(posts.size(), 3);
    EXPECT_EQ(posts[0].query.queryItemValue("on_conflict", QUrl::FullyDecoded), "user_id,id");
    // The mark is the run's clock time, not the row's own update time.
    EXPECT_EQ(syncedAt("personal_tasks", QStringLiteral("t1")), kNow);
    EXPECT_EQ(syncedAt("game_events", QStringLiteral("e2")), std::nullopt);

    // Nothing changed: nothing is sent again.
    now = kNow.addSecs(60);
    runSync();
    // The rows' update times are not later than their marks, so the count stays at three although
    // a minute has passed.
    EXPECT_EQ(gameRequests("POST").size(), 3);

    // An edit and the end of the session are sent at the next run, alone.
    await(dao.updateTask(QStringLiteral("t1"), QStringLiteral("Ler mais"), QStringLiteral("book-open"),
                         QStringLiteral("daily"), 10, kNow.addSecs(30)));
    // Both changes are dated 10:00:30. That is after the task's mark of 10:00:00, so it is due
    // again, and the session has now ended and may leave for the first time.
    await(dao.finishFocusSession(QStringLiteral("s1"), kNow.addSecs(30), QStringLiteral("completed"), 5));
    now = kNow.addSecs(120);
    runSync();
    const auto later = gameRequests("POST");
    // Three earlier requests plus two new ones: index 3 is the edited task and index 4 the
    // finished session.
    ASSERT_EQ(later.size(), 5);
    EXPECT_EQ(json::parse(later[3].body.toStdString())[0]["name"], "Ler mais");
    EXPECT_EQ(later[4].path, "/rest/v1/game_focus_sessions");
    // Focus sessions are matched on id alone, unlike tasks, which use user_id and id together.
    EXPECT_EQ(later[4].query.queryItemValue("on_conflict", QUrl::FullyDecoded), "id");
    const json session = server.table("game_focus_sessions")[0];
    EXPECT_EQ(session["outcome"], "completed");
    EXPECT_EQ(session["ended_at"], "2026-03-01T10:00:30.000Z");
}

TEST_F(GamificationSyncTest, AFailedPushLeavesItsRowsForTheNextRunAndTheRestGoesOn) {
    addTask(QStringLiteral("t1"), kEarlier);
    addEvent(QStringLiteral("e1"), QStringLiteral("quest_done"));
    // Scripts only the next matching request, so the second run reaches the normal table handling.
    server.scriptNext("POST", "/rest/v1/game_tasks", BackendServer::restError(500, "XX000", "boom"));
    // A row that exists only on the server: finding it locally afterwards proves that the pull
    // still ran after the failed push.
    server.setTable("game_focus_sessions",
                    json::array({{{"id", "s9"}, {"started_at", "2026-03-01T08:00:00Z"}, {"planned_minutes", 25},
                                  {"outcome", "completed"}, {"updated_at", "2026-03-01T08:25:00.000Z"}}}));

    runSync();
    EXPECT_EQ(syncedAt("personal_tasks", QStringLiteral("t1")), std::nullopt);
    // Failure is handled table by table: the events are sent and marked although the tasks before
    // them failed.
    EXPECT_EQ(syncedAt("game_events", QStringLiteral("e1")), kNow);
    EXPECT_TRUE(await(GamificationDao(*database).focusSessionById(QStringLiteral("s9"))).has_value());

    runSync();
    EXPECT_EQ(server.table("game_tasks").size(), 1u);
    EXPECT_EQ(syncedAt("personal_tasks", QStringLiteral("t1")), kNow);
}

TEST_F(GamificationSyncTest, AConflictingEventBatchIsSentOneByOne) {
    // 23505 is PostgreSQL's code for a unique violation. It rejects the whole batch without
    // telling which row was the duplicate.
    const HttpResponse conflict = BackendServer::restError(409, "23505", "duplicate key");
    const HttpResponse created = HttpResponse::json(201, "[]");
    // The status says created, but the body breaks off, so the client sees a network error and
    // cannot rely on the row having been stored.
    HttpResponse cut = created;
    cut.delivery = HttpResponse::Delivery::CutMidBody;
    cut.body = "[{\"id\":";
    struct Case {
        const char* name;
        std::vector<HttpResponse> singles;
        bool marked;
    };
    // The length of singles is also the number of single requests expected. In the second case the
    // cut reply to b ends the attempt: c is never sent, and even a, which was accepted, stays
    // unmarked.
    const Case cases[] = {
        {"a second conflict means already there", {created, conflict, created}, true},
        {"a network error marks none", {created, cut}, false},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case its own ids. The first case's rows are all marked by then, so the second
        // batch again holds exactly three.
        const QString prefix = QStringLiteral("r%1-").arg(++run);
        for (const char* id : {"a", "b", "c"}) addEvent(prefix + QLatin1String(id), QStringLiteral("folego_spend"));
        const auto before = gameRequests("POST").size();
        // Replies are used in the order scripted: the batch must meet the conflict first, then the
        // single rows get theirs.
        server.scriptNext("POST", "/rest/v1/game_events", conflict);
        for (const auto& single : c.singles) server.scriptNext("POST", "/rest/v1/game_events", single);

        runSync();

        const auto posts = gameRequests("POST").mid(before);
        // One batch plus the singles: four requests in the first case, three in the second.
        ASSERT_EQ(posts.size(), static_cast<qsizetype>(1 + c.singles.size()));
        EXPECT_EQ(json::parse(posts[0].body.toStdString()).size(), 3u);
        for (qsizetype i = 1; i < posts.size(); ++i) {
            const json body = json::parse(posts[i].body.toStdString());
            ASSERT_EQ(body.size(), 1u);
            // Index 0 is the batch, so request 1 must carry a, request 2 b and request 3 c.
            EXPECT_EQ(body[0]["id"], (prefix + QChar(static_cast<char16_t>(u'a' + (i - 1)))).toStdString());
        }
        for (const char* id : {"a", "b", "c"})
            EXPECT_EQ(syncedAt("game_events", prefix + QLatin1String(id)).has_value(), c.marked) << id;
    }
}

TEST_F(GamificationSyncTest, PullTakesNewerRowsKeepsLocalTiesAndAdvancesTheCursors) {
    addTask(QStringLiteral("tie"), kEarlier, QStringLiteral("local tie"));
    addTask(QStringLiteral("newer"), kEarlier, QStringLiteral("local old"));
    // The fraction in reward_minutes is deliberate: 10.9 must arrive as 10, cut and not rounded.
    auto task = [](const char* id, const char* name, const char* updated) {
        return json{{"id", id},  {"user_id", "u"}, {"name", name}, {"icon", "sun"}, {"repeat", "once"},
                    {"reward_minutes", 10.9}, {"created_at", "2026-02-01T00:00:00Z"}, {"updated_at", updated},
                    {"deleted_at", nullptr}};
    };
    // The local rows are dated 09:00:00.000. An equal remote time keeps the local row, and one
    // millisecond more replaces it. The row without a name is not stored, but with 09:30 it is the
    // latest and so sets the cursor.
    server.setTable("game_tasks",
                    json::array({task("tie", "remote tie", "2026-03-01T09:00:00.000Z"),
                                 task("newer", "remote new", "2026-03-01T09:00:00.001Z"),
                                 json{{"id", "noname"}, {"icon", "sun"}, {"repeat", "once"}, {"reward_minutes", 3},
                                      {"updated_at", "2026-03-01T09:30:00.000Z"}}}));
    // Only q1 ends up stored. x2 has no kind, yet its 11:05 becomes the cursor, so the skipped
    // rows are not fetched again on every run.
    server.setTable("game_events",
                    json::array({{{"id", "x1"}, {"kind", "streak_bonus"}, {"updated_at", "2026-03-01T11:00:00.000Z"}},
                                 {{"id", "x2"}, {"updated_at", "2026-03-01T11:05:00.000Z"}},
                                 {{"id", "q1"}, {"kind", "quest_done"}, {"day", "2026-03-01"},
                                  {"folego_minutes", 5}, {"source_id", "newer"}, {"detail", {{"n", 1}}},
                                  {"occurred_at", "2026-03-01T08:00:00Z"}, {"updated_at", "2026-03-01T08:00:01.000Z"}}}));
    // Leaves out the source and the expiry on purpose, to show the fall-backs checked below.
    server.setTable("game_folego_lots",
                    json::array({{{"id", "l1"}, {"minutes_granted", 5}, {"updated_at", "2026-03-01T07:00:00.250Z"}}}));
    server.setTable("game_focus_sessions",
                    json::array({{{"id", "s1"}, {"outcome", "running"}, {"updated_at", "2026-03-01T06:00:00.000Z"}},
                                 {{"id", "s2"}, {"updated_at", "2026-03-01T06:30:00.000Z"}}}));

    runSync();

    GamificationDao dao(*database);
    EXPECT_EQ(await(dao.taskById(QStringLiteral("tie")))->name, "local tie");
    const auto newer = await(dao.taskById(QStringLiteral("newer")));
    EXPECT_EQ(newer->name, "remote new");
    EXPECT_EQ(newer->rewardMinutes, 10);
    EXPECT_EQ(newer->createdAt, QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(await(dao.taskById(QStringLiteral("noname"))).has_value());
    // A pulled row is marked with its own update time, read back in whole seconds (09:00:00.001
    // becomes 09:00:00), and not with the run's 10:00.
    EXPECT_EQ(syncedAt("personal_tasks", QStringLiteral("newer")), QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));

    const auto events = await(database->run([](Connection& c) {
        return c.select("SELECT id, detail_json FROM game_events ORDER BY id", {}, [](const ResultRow& r) {
            return r.text("id") + QLatin1Char('=') + r.text("detail_json");
        });
    }));
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("q1={\"n\":1}")});

    const auto lot = await(database->run([](Connection& c) {
        return *c.selectOne("SELECT * FROM folego_lots", {}, [](const ResultRow& r) { return FolegoLot::read(r); });
    }));
    // Fall-backs for the missing columns: the source becomes quest, and the expiry is the row's
    // update time without its 250 milliseconds.
    EXPECT_EQ(lot.source, "quest");
    EXPECT_EQ(lot.expiresAt, QDateTime(QDate(2026, 3, 1), QTime(7, 0), Qt::UTC));
    // A session reported as running elsewhere must not appear as a running one on this device.
    EXPECT_EQ(await(dao.runningFocusSession()), std::nullopt);
    EXPECT_FALSE(await(dao.focusSessionById(QStringLiteral("s2"))).has_value());

    // The skipped rows still moved their cursors; the focus table's too.
    EXPECT_EQ(setting(kGamificationSyncCursorSetting),
              QStringLiteral("{\"game_tasks\":\"2026-03-01T09:30:00.000Z\",\"game_events\":\"2026-03-01T11:05:00.000Z\","
                             "\"game_folego_lots\":\"2026-03-01T07:00:00.250Z\","
                             "\"game_focus_sessions\":\"2026-03-01T06:30:00.000Z\"}"));

    // The next pull asks only for what came after.
    runSync();
    const auto gets = gameRequests("GET");
    // The focus table is read last, so the last request carries its cursor. The filter is strictly
    // greater, which keeps the row that set the cursor from coming back.
    EXPECT_EQ(gets.last().query.queryItemValue("updated_at", QUrl::FullyDecoded), "gt.2026-03-01T06:30:00.000Z");
}

TEST_F(GamificationSyncTest, AFailedPullAdvancesNoCursorAndAWrongTypeFailsIt) {
    server.setTable("game_tasks",
                    json::array({{{"id", "t1"}, {"name", "Ler"}, {"icon", "sun"}, {"repeat", "daily"},
                                  {"reward_minutes", 5}, {"updated_at", "2026-03-01T09:00:00.000Z"}}}));
    server.setTable("game_events",
                    json::array({{{"id", "q1"}, {"kind", "quest_done"}, {"updated_at", "2026-03-01T09:00:00.000Z"}}}));
    // Tasks and events are read before the lots and succeed, yet their cursors are not kept: the
    // cursors are saved together, once every table has been read.
    server.scriptNext("GET", "/rest/v1/game_folego_lots", BackendServer::restError(500, "XX000", "boom"));
    runSync();
    EXPECT_EQ(setting(kGamificationSyncCursorSetting), std::nullopt);

    putSetting(kGamificationSyncCursorSetting, QStringLiteral("2026-02-01T00:00:00Z"));
    // planned_minutes is a text here where a number is expected, which makes the whole pull fail
    // instead of skipping the row.
    server.setTable("game_focus_sessions",
                    json::array({{{"id", "s1"}, {"outcome", "completed"}, {"planned_minutes", "25"},
                                  {"updated_at", "2026-03-01T09:00:00.000Z"}}}));
    runSync();
    // The old bare time stays as it was, and is not even rewritten into the object form. The
    // request below shows that it still served as the focus table's cursor.
    EXPECT_EQ(setting(kGamificationSyncCursorSetting), QStringLiteral("2026-02-01T00:00:00Z"));
    EXPECT_EQ(gameRequests("GET").last().query.queryItemValue("updated_at", QUrl::FullyDecoded), "gt.2026-02-01T00:00:00.000Z");
}

TEST_F(GamificationSyncTest, APullReadsAtMostTwentyPagesOldestFirst) {
    json rows = json::array();
    const QDateTime base(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    // Ids rise while times fall: t00000 is the newest at base + 10500 s and t10499 the oldest at
    // base + 1 s. A pull that followed the order of insertion would therefore read the wrong rows.
    for (int i = 0; i < 10500; ++i) {
        rows.push_back({{"id", QStringLiteral("t%1").arg(i, 5, 10, QLatin1Char('0')).toStdString()},
                        {"name", "n"}, {"icon", "sun"}, {"repeat", "daily"}, {"reward_minutes", 3},
                        {"updated_at", syncTimeText(base.addSecs(10500 - i)).toStdString()}});
    }
    server.setTable("game_tasks", rows);
    runSync();

    int taskPages = 0;
    for (const auto& request : gameRequests("GET")) {
        if (request.path != QLatin1String("/rest/v1/game_tasks")) continue;
        // Pages hold 500 rows with both ends included: 0-499, then 500-999, up to 9500-9999 for
        // the twentieth.
        EXPECT_EQ(request.header("Range"), QByteArray::number(taskPages * 500) + '-' +
                                               QByteArray::number(taskPages * 500 + 499));
        EXPECT_EQ(request.query.queryItemValue("order", QUrl::FullyDecoded), "updated_at.asc.nullslast");
        ++taskPages;
    }
    EXPECT_EQ(taskPages, 20);
    // 20 pages of 500 make 10,000 rows, so 500 of the 10,500 are left for a later run.
    EXPECT_EQ(await(GamificationDao(*database).activeTaskCount()), 10000);
    const json cursors = json::parse(setting(kGamificationSyncCursorSetting)->toStdString());
    // The last row read is the 10,000th oldest, at base + 10000 s. Since reading goes oldest
    // first, the 500 left over are all newer than this cursor and the next run can find them;
    // newest first would pass them by.
    EXPECT_EQ(cursors["game_tasks"], syncTimeText(base.addSecs(10000)).toStdString());
}

TEST_F(GamificationSyncTest, ASecondCallDuringARunReturnsAtOnce) {
    addTask(QStringLiteral("t1"), kEarlier);
    // The run starts with the call and not with the await, so isRunning is already true on the
    // next line.
    auto first = sync->syncNow();
    EXPECT_TRUE(sync->isRunning());
    // Returns while the first run is still open, and must not clear the running flag on its way
    // out.
    await(sync->syncNow());
    EXPECT_TRUE(sync->isRunning());
    await(std::move(first));
    EXPECT_FALSE(sync->isRunning());
    // A single request shows that the second call did no work of its own.
    EXPECT_EQ(gameRequests("POST").size(), 1);
}

TEST(GamificationSyncCursors, TheSettingIsReadLeniently) {
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QDateTime march(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    // A time without an offset is taken as local time, so the expected instant depends on the
    // machine's zone and is converted with toUTC below.
    const QDateTime localMarch(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime);
    struct Case {
        const char* name;
        std::optional<QString> value;
        QDateTime tasks;
        QDateTime events;
    };
    // A bare time applies to all tables, and 07:00 at -03:00 is the same instant as 10:00 UTC. In
    // an object each key stands alone: a missing or unreadable one falls back to the epoch, which
    // means reading that table from the start.
    const Case cases[] = {
        {"absent", std::nullopt, epoch, epoch},
        {"bare time for all", QStringLiteral("2026-03-01T10:00:00Z"), march, march},
        {"bare time with offset", QStringLiteral("2026-03-01T07:00:00-03:00"), march, march},
        {"object, one key", QStringLiteral(R"({"game_events":"2026-03-01T10:00:00.000Z"})"), epoch, march},
        {"no offset is local", QStringLiteral(R"({"game_tasks":"2026-03-01T10:00:00"})"), localMarch.toUTC(), epoch},
        {"unreadable value", QStringLiteral(R"({"game_tasks":12,"game_events":"soon"})"), epoch, epoch},
        {"empty object", QStringLiteral("{}"), epoch, epoch},
        {"array", QStringLiteral(R"(["2026-03-01T10:00:00Z"])"), epoch, epoch},
        {"neither", QStringLiteral("yesterday"), epoch, epoch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cursors = GamificationSync::cursorsFromSetting(c.value);
        EXPECT_EQ(cursors.value(QStringLiteral("game_tasks")), c.tasks);
        EXPECT_EQ(cursors.value(QStringLiteral("game_events")), c.events);
        // All four tables have an entry even for unusable input, so looking one up does not yield
        // an invalid default time.
        EXPECT_EQ(cursors.size(), 4);
    }
    // Only a JSON object is accepted as detail; an array and broken text both become an empty
    // object.
    EXPECT_EQ(GamificationSync::decodeDetail(QStringLiteral("[1]")), json::object());
    EXPECT_EQ(GamificationSync::decodeDetail(QStringLiteral("{oops")), json::object());
    EXPECT_EQ(GamificationSync::decodeDetail(QStringLiteral(R"({"a":2})")), json({{"a", 2}}));
}

}  // namespace
}  // namespace murvello::testing
