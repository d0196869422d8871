/*
 * Checks how a local database file is created, upgraded or rejected when it is opened. Old files
 * are built with raw SQLite statements, then opened through AppDatabase, or handed to
 * migrateOnOpen directly when a test needs its own set of steps. The result is reduced to a
 * comparable description of tables and indices and held against a freshly created database.
 * Opening reports nothing by itself: failures show up when the first job run on the database is
 * awaited, which is why some tests run an empty one.
 */
#include "db_test_support.h"

#include "core/store/schema.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>

#include <map>
#include <string>
#include <vector>

using namespace murvello;
using murvello::testing::await;

namespace {

// --- files as earlier versions of the app left them ---------------------------

const char* const kCachedDevicesV1 =
    "CREATE TABLE IF NOT EXISTS \"cached_devices\" (\"id\" TEXT NOT NULL, \"family_member_id\" TEXT "
    "NOT NULL, \"platform\" TEXT NOT NULL, \"name\" TEXT NOT NULL, \"app_version\" TEXT NULL, "
    "\"os_version\" TEXT NULL, \"last_heartbeat_at\" INTEGER NULL, \"enforcement_state_json\" TEXT "
    "NOT NULL DEFAULT '{}', \"active_rule_set_version\" INTEGER NULL, \"is_self\" INTEGER NOT NULL "
    "DEFAULT 0 CHECK (\"is_self\" IN (0, 1)), PRIMARY KEY (\"id\"))";

// The ledger before the impulse economy was removed.
const char* const kGameEventsV2 =
    "CREATE TABLE IF NOT EXISTS \"game_events\" (\"id\" TEXT NOT NULL, \"kind\" TEXT NOT NULL, "
    "\"day\" TEXT NOT NULL, \"folego_minutes\" INTEGER NOT NULL DEFAULT 0, \"impulso_delta\" INTEGER "
    "NOT NULL DEFAULT 0, \"source_id\" TEXT NULL, \"detail_json\" TEXT NOT NULL DEFAULT '{}', "
    "\"occurred_at\" INTEGER NOT NULL, \"updated_at\" INTEGER NOT NULL, \"synced_at\" INTEGER NULL, "
    "PRIMARY KEY (\"id\"))";

// Looks up today's CREATE statement for tables that the old files share with the current schema. A
// table whose definition changes later needs a frozen copy like the two above, or the old files
// would silently change with it. An unknown name throws, so a typo stops the test.
const char* schemaSql(const char* table) {
    for (const auto& t : schema::tables()) {
        if (std::string(t.name) == table) return t.createSql;
    }
    throw std::logic_error(table);
}

void exec(SQLite::Database& db, const std::string& sql) { db.exec(sql); }

// Builds a file of the given version, with a little data in it.
void writeOldFile(const QString& path, int version) {
    // The connection closes when the function returns, so the caller finds a finished file.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    exec(db, "BEGIN");
    for (const char* table :
         {"local_rule_sets", "applied_documents", "pending_events", "pending_mutations", "sync_cursors",
          "cached_profiles", "cached_families", "cached_members"}) {
        exec(db, schemaSql(table));
    }
    // The first layout has neither revoked_at nor time_zone; they are added below for versions 3
    // and 4.
    exec(db, kCachedDevicesV1);
    for (const char* table : {"cached_assignments", "cached_tamper_events", "local_blocklists", "local_settings"}) {
        exec(db, schemaSql(table));
    }
    exec(db, "INSERT INTO sync_cursors (scope) VALUES ('local')");
    // Only the theme is stored, not ui.onboarding_done, so the upgrade test can tell kept settings
    // from newly seeded defaults.
    exec(db, "INSERT INTO local_settings VALUES ('ui.theme_mode', 'dark')");
    exec(db, "INSERT INTO local_settings VALUES ('ruleset.editable_id', 'r1')");
    exec(db, "INSERT INTO local_rule_sets (rule_set_id, version, mode, document_json, updated_at) "
             "VALUES ('r1', 3, 'personal', '{}', 100)");
    exec(db, "INSERT INTO cached_devices (id, family_member_id, platform, name) VALUES ('d1', 'm1', 'windows', 'PC')");
    if (version >= 2) {
        exec(db, kGameEventsV2);
        exec(db, schemaSql("folego_lots"));
        exec(db, schemaSql("focus_sessions"));
        exec(db, "CREATE TABLE impulso_days (day TEXT NOT NULL PRIMARY KEY, value INTEGER NOT NULL)");
        exec(db, "CREATE TABLE protection_spans (id TEXT NOT NULL PRIMARY KEY)");
        // Of these four events, e2 and e3 have kinds that version 5 removes, while e1 and e4 must
        // survive the upgrade.
        exec(db, "INSERT INTO game_events (id, kind, day, occurred_at, updated_at) VALUES "
                 "('e1', 'quest_done', '2024-03-09', 1, 1), ('e2', 'block_credit', '2024-03-09', 1, 1), "
                 "('e3', 'protection_pause', '2024-03-09', 1, 1), ('e4', 'folego_spend', '2024-03-09', 1, 1)");
        exec(db, "INSERT INTO local_settings VALUES ('gamification.last_rollup_day', '2024-03-09')");
        exec(db, "INSERT INTO local_settings VALUES ('gamification.journey_started_at', '2024-01-01')");
    }
    // ADD COLUMN appends at the end, so revoked_at has to come before time_zone. Column order is
    // part of the schema comparison.
    if (version >= 3) exec(db, "ALTER TABLE cached_devices ADD COLUMN \"revoked_at\" INTEGER NULL");
    if (version >= 4) exec(db, "ALTER TABLE cached_devices ADD COLUMN \"time_zone\" TEXT NULL");
    // Applies by hand what a version 5 file already has behind it: dropped tables, removed event
    // kinds and column, and the rollup day turned into a watermark one day later, 2024-03-09
    // becoming 2024-03-10.
    if (version >= 5) {
        exec(db, "DROP TABLE impulso_days");
        exec(db, "DROP TABLE protection_spans");
        exec(db, "DELETE FROM game_events WHERE kind IN ('block_credit', 'protection_pause')");
        exec(db, "ALTER TABLE game_events DROP COLUMN impulso_delta");
        exec(db, schemaSql("personal_tasks"));
        exec(db, "UPDATE local_settings SET key = 'gamification.day_watermark', value = '2024-03-10' "
                 "WHERE key = 'gamification.last_rollup_day'");
        exec(db, "DELETE FROM local_settings WHERE key = 'gamification.journey_started_at'");
    }
    // A version 1 file lacks the tables these indices are built on.
    if (version >= 2) {
        for (const char* index :
             {"CREATE UNIQUE INDEX IF NOT EXISTS idx_game_events_idempotent ON game_events (kind, day, "
              "source_id) WHERE kind IN ('quest_done', 'focus_done')",
              "CREATE INDEX IF NOT EXISTS idx_game_events_day ON game_events (day)",
              "CREATE INDEX IF NOT EXISTS idx_game_events_kind_occurred_at ON game_events (kind, occurred_at)",
              "CREATE INDEX IF NOT EXISTS idx_folego_lots_expires_at ON folego_lots (expires_at)",
              "CREATE UNIQUE INDEX IF NOT EXISTS idx_focus_sessions_single_running ON focus_sessions "
              "(outcome) WHERE outcome = 'running'"}) {
            exec(db, index);
        }
    }
    exec(db, "PRAGMA user_version = " + std::to_string(version));
    exec(db, "COMMIT");
}

// --- reading a schema back ------------------------------------------------------

struct SchemaShape {
    // Columns are kept in table order, so a moved column counts as a difference, while the order
    // in which tables were created does not.
    std::map<std::string, std::vector<std::string>> columns;  // table -> column descriptions
    // The SQL text is compared as it is stored, so even different spacing makes two indices
    // unequal.
    std::map<std::string, std::string> indices;               // name -> sql
    bool operator==(const SchemaShape&) const = default;
};

// Describes the schema through SQLite's own catalogue. CHECK constraints do not appear in
// table_info and so take no part in the comparison.
SchemaShape shapeOf(Connection& c) {
    SchemaShape shape;
    // Names starting with sqlite_ belong to SQLite itself, such as the sequence table behind
    // AUTOINCREMENT.
    auto tables = c.select("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                           {}, [](const ResultRow& r) { return r.text("name").toStdString(); });
    for (const auto& table : tables) {
        auto& columns = shape.columns[table];
        c.forEachRow("PRAGMA table_info(\"" + table + "\")", {}, [&](const ResultRow& r) {
            // Builds strings like "version INTEGER NOT NULL default=- pk=0". A dash stands for no
            // default, and pk is 0 outside the primary key or else the column's place in it,
            // counted from 1.
            columns.push_back(r.text("name").toStdString() + " " + r.text("type").toStdString() +
                              (r.integer("notnull") ? " NOT NULL" : " NULL") + " default=" +
                              r.optText("dflt_value").value_or("-").toStdString() +
                              " pk=" + std::to_string(r.integer("pk")));
        });
    }
    // Indices that SQLite creates by itself for PRIMARY KEY or UNIQUE have no SQL text and are
    // left out.
    c.forEachRow("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", {},
                 [&](const ResultRow& r) {
                     shape.indices[r.text("name").toStdString()] = r.text("sql").toStdString();
                 });
    return shape;
}

// An absent key gives nullopt, which keeps it distinct from a stored empty value.
std::optional<QString> setting(Connection& c, const char* key) {
    return c.selectOne("SELECT value FROM local_settings WHERE key = ?", sqlArgs(QString(key)),
                       [](const ResultRow& r) { return r.text("value"); });
}

// Returns an empty array when the file cannot be opened, so a comparison of two reads means
// something only if the first is known to be non-empty.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

TEST(DbMigration, NewDatabaseHasTheWholeSchemaTheLocalCursorAndTheDefaults) {
    auto db = AppDatabase::memory();
    await(db->run([](Connection& c) {
        auto shape = shapeOf(c);
        std::vector<std::string> names;
        for (const auto& [name, columns] : shape.columns) names.push_back(name);
        // The table, index and version numbers here are written by hand, so a schema change has to
        // update them. The loop below adds the name of a missing table to the failure.
        EXPECT_EQ(names.size(), 18u);
        for (const auto& table : schema::tables()) EXPECT_EQ(shape.columns.count(table.name), 1u) << table.name;
        EXPECT_EQ(shape.indices.size(), 8u);
        EXPECT_EQ(c.userVersion(), 6);

        auto cursors = c.select("SELECT scope, last_log_id, last_pulled_at FROM sync_cursors", {},
                                [](const ResultRow& r) {
                                    return std::tuple(r.text("scope"), r.integer("last_log_id"),
                                                      r.optInteger("last_pulled_at"));
                                });
        ASSERT_EQ(cursors.size(), 1u);
        // The seeded cursor starts at log id 0 with no pull time.
        EXPECT_EQ(cursors[0], std::tuple(QString("local"), std::int64_t{0}, std::optional<std::int64_t>{}));

        auto settings = c.select("SELECT key, value FROM local_settings ORDER BY key", {},
                                 [](const ResultRow& r) { return std::pair(r.text("key"), r.text("value")); });
        EXPECT_EQ(settings, (std::vector<std::pair<QString, QString>>{{"ui.onboarding_done", "false"},
                                                                       {"ui.theme_mode", "system"}}));
    }));
}

TEST(DbMigration, TablesFollowTheColumnConventions) {
    auto db = AppDatabase::memory();
    auto shape = await(db->run([](Connection& c) { return shapeOf(c); }));
    // Defaults appear as SQL source text, so the text default keeps its quotes ('server') while
    // the numeric one reads plain 0.
    EXPECT_EQ(shape.columns["local_rule_sets"],
              (std::vector<std::string>{
                  "rule_set_id TEXT NOT NULL default=- pk=1", "version INTEGER NOT NULL default=- pk=0",
                  "mode TEXT NOT NULL default=- pk=0", "document_json TEXT NOT NULL default=- pk=0",
                  "assigned_to_device INTEGER NOT NULL default=0 pk=0",
                  "origin TEXT NOT NULL default='server' pk=0", "name TEXT NULL default=- pk=0",
                  "owner_member_id TEXT NULL default=- pk=0", "family_id TEXT NULL default=- pk=0",
                  "updated_at INTEGER NOT NULL default=- pk=0"}));
    // A two-column key: device_id is first and rule_set_id second, hence pk=1 and pk=2.
    EXPECT_EQ(shape.columns["cached_assignments"],
              (std::vector<std::string>{"device_id TEXT NOT NULL default=- pk=1",
                                        "rule_set_id TEXT NOT NULL default=- pk=2",
                                        "assigned_at INTEGER NULL default=- pk=0"}));
    EXPECT_EQ(shape.columns["pending_mutations"].front(), "id INTEGER NOT NULL default=- pk=1");
}

TEST(DbMigration, EveryOlderVersionUpgradesToTheFreshSchemaKeepingItsData) {
    auto fresh = AppDatabase::memory();
    // The fresh schema is the yardstick, so this test needs no change of its own when a later step
    // alters a table.
    const auto expected = await(fresh->run([](Connection& c) { return shapeOf(c); }));
    // Stops at 5, the newest layout writeOldFile can build.
    for (int version = 1; version <= 5; ++version) {
        SCOPED_TRACE(version);
        QTemporaryDir dir;
        const QString path = dir.filePath("murvello.sqlite");
        writeOldFile(path, version);
        auto db = AppDatabase::openFile(path);
        await(db->run([&](Connection& c) {
            EXPECT_EQ(shapeOf(c), expected);
            EXPECT_EQ(c.userVersion(), 6);
            // Kept data, and no seeding over it.
            EXPECT_EQ(setting(c, "ui.theme_mode"), QString("dark"));
            // The old file had no such key. Defaults belong to a newly created database only, so
            // an upgrade must not add it.
            EXPECT_EQ(setting(c, "ui.onboarding_done"), std::nullopt);
            EXPECT_EQ(*c.selectOne("SELECT version FROM local_rule_sets WHERE rule_set_id = 'r1'", {},
                                   [](const ResultRow& r) { return r.integer("version"); }),
                      3);
            EXPECT_EQ(*c.selectOne("SELECT name FROM cached_devices WHERE id = 'd1'", {},
                                   [](const ResultRow& r) { return r.text("name"); }),
                      QString("PC"));
            // The old file already had its local cursor, and a second one must not appear.
            EXPECT_EQ(*c.selectOne("SELECT count(*) AS n FROM sync_cursors", {},
                                   [](const ResultRow& r) { return r.integer("n"); }),
                      1);
            // Version 1 files are written without events or gamification settings, so there is
            // nothing to check for them.
            if (version >= 2) {
                auto kinds = c.select("SELECT id FROM game_events ORDER BY id", {},
                                      [](const ResultRow& r) { return r.text("id"); });
                // For versions 2 to 4 the upgrade removes e2 and e3; in a version 5 file they were
                // gone before it was opened.
                EXPECT_EQ(kinds, (std::vector<QString>{"e1", "e4"}));
                EXPECT_EQ(setting(c, "gamification.day_watermark"), QString("2024-03-10"));
                EXPECT_EQ(setting(c, "gamification.last_rollup_day"), std::nullopt);
                EXPECT_EQ(setting(c, "gamification.journey_started_at"), std::nullopt);
            }
        }));
    }
}

TEST(DbMigration, UpgradeRunsExactlyTheMissingStepsInOrder) {
    // Each pair holds the stored version and the target versions whose steps must run, so a file
    // at 4 needs 5 and then 6.
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {1, {2, 3, 4, 5, 6}}, {4, {5, 6}}, {5, {6}}, {6, {}}};
    for (const auto& [version, expectedSteps] : cases) {
        SCOPED_TRACE(version);
        QTemporaryDir dir;
        const QString path = dir.filePath("murvello.sqlite");
        // There is no writer for version 6, so that file starts at 5 and is brought up by a normal
        // open. The inner scope closes it again before the counted run.
        writeOldFile(path, version == 6 ? 5 : version);
        if (version == 6) {
            auto db = AppDatabase::openFile(path);
            await(db->run([](Connection&) {}));
        }
        std::vector<int> ran;
        std::map<int, MigrationStep> steps;
        for (const auto& [to, step] : migrationSteps()) {
            // Wraps the real step to note its target version before running it. The number and the
            // step are captured by copy because the wrapper is used after this loop has ended; ran
            // is captured by reference and must outlive steps.
            steps[to] = [&ran, to = to, step = step](Connection& c) {
                ran.push_back(to);
                step(c);
            };
        }
        // Bypasses AppDatabase so that the recording steps can be passed in.
        Connection connection(std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE));
        migrateOnOpen(connection, path, steps);
        EXPECT_EQ(ran, expectedSteps);
        EXPECT_EQ(connection.userVersion(), 6);
    }
}

TEST(DbMigration, StepFiveMovesTheRollupDayToTheWatermark) {
    struct Case {
        const char* rollup;           // nullptr: absent
        const char* watermark;        // existing watermark, nullptr: absent
        std::optional<QString> expected;
    };
    // The watermark is the day after the rollup day, also across a leap day: 2024-02-29 gives
    // 2024-03-01. Text that is no date gives no watermark, and an existing watermark wins even
    // when it is earlier.
    const std::vector<Case> cases = {
        {"2024-03-09", nullptr, QString("2024-03-10")},
        {"2024-02-29", nullptr, QString("2024-03-01")},
        {"ontem", nullptr, std::nullopt},
        {"2024-03-09", "2024-01-01", QString("2024-01-01")},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.rollup ? testCase.rollup : "absent");
        QTemporaryDir dir;
        const QString path = dir.filePath("murvello.sqlite");
        // Version 4 is the last one that still holds the rollup day, so opening it runs step five
        // and then step six.
        writeOldFile(path, 4);
        {
            SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE);
            // Clears the gamification settings that writeOldFile put in, so each case starts from
            // exactly the rows it inserts.
            raw.exec("DELETE FROM local_settings WHERE key LIKE 'gamification.%'");
            SQLite::Statement insert(raw, "INSERT INTO local_settings VALUES (?, ?)");
            if (testCase.rollup) {
                insert.bind(1, "gamification.last_rollup_day");
                insert.bind(2, testCase.rollup);
                insert.exec();
                // A statement that has run must be reset before new values can be bound for the
                // second insert.
                insert.reset();
            }
            if (testCase.watermark) {
                insert.bind(1, "gamification.day_watermark");
                insert.bind(2, testCase.watermark);
                insert.exec();
            }
            raw.exec("INSERT INTO local_settings VALUES ('gamification.journey_started_at', 'x')");
        }
        auto db = AppDatabase::openFile(path);
        await(db->run([&](Connection& c) {
            EXPECT_EQ(setting(c, "gamification.day_watermark"), testCase.expected);
            // The old key disappears in every case, even when its text could not be turned into a
            // watermark.
            EXPECT_EQ(setting(c, "gamification.last_rollup_day"), std::nullopt);
            EXPECT_EQ(setting(c, "gamification.journey_started_at"), std::nullopt);
        }));
    }
}

TEST(DbMigration, VersionSixFileRunsNoStepAndKeepsChangedSettings) {
    QTemporaryDir dir;
    const QString path = dir.filePath("murvello.sqlite");
    {
        // The first open creates the file at version 6 with its defaults. One default is then
        // changed and the other deleted, and the second open must leave both as they are.
        auto db = AppDatabase::openFile(path);
        await(db->run([](Connection& c) {
            c.execute("UPDATE local_settings SET value = 'dark' WHERE key = 'ui.theme_mode'");
            c.execute("DELETE FROM local_settings WHERE key = 'ui.onboarding_done'");
        }));
    }
    auto db = AppDatabase::openFile(path);
    await(db->run([](Connection& c) {
        EXPECT_EQ(setting(c, "ui.theme_mode"), QString("dark"));
        EXPECT_EQ(setting(c, "ui.onboarding_done"), std::nullopt);
    }));
}

TEST(DbMigration, FileFromANewerAppIsRefusedAndLeftByteForByte) {
    QTemporaryDir dir;
    const QString path = dir.filePath("murvello.sqlite");
    {
        SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A hand-made file one version ahead, with a table this schema does not know.
        raw.exec(schemaSql("local_settings"));
        raw.exec("INSERT INTO local_settings VALUES ('ui.theme_mode', 'light')");
        raw.exec("CREATE TABLE future_things (id TEXT)");
        raw.exec("PRAGMA user_version = 7");
    }
    const QByteArray before = readBytes(path);
    // Two failed reads would both be empty and pass as equal, so the first read has to have found
    // something.
    ASSERT_FALSE(before.isEmpty());
    {
        // openFile itself does not throw here; the error arrives with the awaited job.
        auto db = AppDatabase::openFile(path);
        try {
            await(db->run([](Connection&) {}));
            FAIL() << "opening a newer file must fail";
        } catch (const DatabaseTooNewError& error) {
            EXPECT_EQ(error.storedVersion(), 7);
            EXPECT_EQ(error.supportedVersion(), 6);
            const std::string message = error.what();
            // The message shown has to name both the file's version and the newest one supported.
            EXPECT_NE(message.find("versão 7"), std::string::npos) << message;
            EXPECT_NE(message.find("versão 6"), std::string::npos) << message;
        }
        // Later statements fail the same way and still write nothing.
        EXPECT_THROW(await(db->run([](Connection&) {})), DatabaseTooNewError);
    }
    // Read after the inner scope has closed the database, so anything written on closing would
    // show up too.
    EXPECT_EQ(readBytes(path), before);
    // No journal, WAL or backup file may remain beside the untouched database.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"murvello.sqlite"});
}

TEST(DbMigration, MissingStepFailsWithTheStateErrorAndChangesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("murvello.sqlite");
    writeOldFile(path, 5);
    {
        SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE);
        // With -1 stored, the first step needed is the one leading to version 0, and no such step
        // exists. The error names that target, not the stored number.
        raw.exec("PRAGMA user_version = -1");
    }
    const QByteArray before = readBytes(path);
    auto db = AppDatabase::openFile(path);
    try {
        await(db->run([](Connection&) {}));
        FAIL() << "expected a state error";
    } catch (const StateError& error) {
        // The whole text is compared, so rewording the error means changing it here as well.
        EXPECT_STREQ(error.what(),
                     "Não há passo de migração do banco local para a versão 0. Acrescente-o em "
                     "AppDatabase._migrationSteps antes de subir schemaVersion.");
    }
    // Closes the database before the bytes are compared, so the check covers its shutdown too.
    db.reset();
    EXPECT_EQ(readBytes(path), before);
}

TEST(DbMigration, FailingStepLeavesTheFileAtItsOldVersion) {
    QTemporaryDir dir;
    const QString path = dir.filePath("murvello.sqlite");
    writeOldFile(path, 4);
    // A copy of the step map, so replacing step 6 affects this test alone.
    auto steps = migrationSteps();
    // The statement breaks off after the bracket, so SQLite rejects it. By then step 5 has already
    // done its work on this version 4 file.
    steps[6] = [](Connection& c) { c.executeScript("CREATE TABLE broken ("); };
    Connection connection(std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE));
    EXPECT_THROW(migrateOnOpen(connection, path, steps), SQLite::Exception);
    // Still 4 and not 5: the steps of one upgrade succeed or fail together. The missing
    // personal_tasks table, which step 5 creates, shows that its work was undone as well.
    EXPECT_EQ(connection.userVersion(), 4);
    EXPECT_EQ(*connection.selectOne("SELECT count(*) AS n FROM sqlite_master WHERE name = 'personal_tasks'", {},
                                    [](const ResultRow& r) { return r.integer("n"); }),
              0);
}

TEST(DbMigration, UniqueIndicesGuardRunningSessionsAndPaidLessons) {
    auto db = AppDatabase::memory();
    await(db->run([](Connection& c) {
        // No outcome is given, so the column default makes the session a running one, and a second
        // running session must be rejected.
        c.execute("INSERT INTO focus_sessions (id, started_at, planned_minutes, updated_at) VALUES ('f1', 1, 25, 1)");
        EXPECT_ANY_THROW(c.execute(
            "INSERT INTO focus_sessions (id, started_at, planned_minutes, updated_at) VALUES ('f2', 2, 25, 2)"));
        // Completing f1 frees the single running place, and the same insert for f2 now goes
        // through.
        c.execute("UPDATE focus_sessions SET outcome = 'completed' WHERE id = 'f1'");
        c.execute("INSERT INTO focus_sessions (id, started_at, planned_minutes, updated_at) VALUES ('f2', 2, 25, 2)");

        const char* lesson =
            "INSERT INTO kid_coin_events (id, kind, day, minutes, source_id, occurred_at, refused_at) "
            "VALUES (?, 'lesson', '2024-03-09', 5, 'L1', 1, ?)";
        // Row a is unrefused and takes the place for lesson L1. Row b, also unrefused, clashes
        // with it, while c carries a refusal time and falls outside the unique index.
        c.execute(lesson, sqlArgs(QString("a"), std::nullopt));
        EXPECT_ANY_THROW(c.execute(lesson, sqlArgs(QString("b"), std::nullopt)));
        c.execute(lesson, sqlArgs(QString("c"), std::int64_t{5}));
    }));
}
