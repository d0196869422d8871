/*
 * Exercises the database layer from opening a file to watched queries. Callers hand a function to
 * run or transaction; it executes on a worker thread with the connection, and its result or
 * exception comes back through the awaited task. Opening is deferred to the first statement, so
 * tests run one before they look at the file, its permissions or the recovery flags. Watch tests
 * call settle before counting deliveries, since these arrive separately from the write that caused
 * them.
 */
#include "db_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <SQLiteCpp/Exception.h>

#include <sys/stat.h>

#include <vector>

using namespace murvello;
using murvello::testing::await;
using murvello::testing::settle;

namespace {

// Gives nullopt when the key has no row, which is how the tests tell a missing setting from an
// empty one.
std::optional<QString> settingIn(Connection& c, const QString& key) {
    return c.selectOne("SELECT value FROM local_settings WHERE key = ?", sqlArgs(key),
                       [](const ResultRow& row) { return row.text("value"); });
}

// Inserts the key or overwrites its value, so repeated calls with one key leave a single row.
void putIn(Connection& c, const QString& key, const QString& value) {
    c.upsert("local_settings", {"key"}, {{"key", key}, {"value", value}});
}

}  // namespace

// The job returns the address of the thread it ran on, which is compared with the caller's. The
// second check matters to code that touches thread-bound objects after an await: it goes on where
// it started.
TEST(DbCore, StatementsRunOnTheWorkerAndResumeOnTheCallersThread) {
    auto db = AppDatabase::memory();
    QThread* caller = QThread::currentThread();
    QThread* worker = await(db->run([](Connection&) { return QThread::currentThread(); }));
    EXPECT_NE(worker, caller);
    EXPECT_EQ(QThread::currentThread(), caller);
}

TEST(DbCore, FileDatabaseIsCreatedInMissingFoldersAtTheFirstStatement) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a/b/murvello.sqlite");
    auto db = AppDatabase::openFile(path);
    EXPECT_FALSE(QFile::exists(path)) << "opening does no input or output";
    await(db->run([](Connection& c) { putIn(c, "k", "v"); }));
    EXPECT_TRUE(QFile::exists(path));
    // Closes the first database before the file is opened again, so the value read next must come
    // from disk.
    db.reset();
    auto again = AppDatabase::openFile(path);
    EXPECT_EQ(await(again->run([](Connection& c) { return settingIn(c, "k"); })), QString("v"));
}

// Just the file name is checked, since the folder before it differs by platform and user.
TEST(DbCore, DefaultFileLiesInTheApplicationSupportFolder) {
    EXPECT_TRUE(AppDatabase::defaultFilePath().endsWith("/murvello.sqlite"));
}

TEST(DbCore, FailedOpenFailsTheFirstAndEveryLaterStatement) {
    QTemporaryDir dir;
    // A plain file stands where the path needs a folder, so the folders below it cannot be created
    // and the open has to fail.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto db = AppDatabase::openFile(dir.filePath("blocker/sub/murvello.sqlite"));
    EXPECT_THROW(await(db->run([](Connection&) { return 1; })), std::exception);
    // The failure is lasting: a later statement throws too, instead of finding a half-opened
    // database.
    EXPECT_THROW(await(db->run([](Connection&) { return 1; })), std::exception);
}

namespace {

// Keeps the read, write and execute bits of owner, group and others. A failed stat gives 0, which
// cannot pass for the 0600 the tests expect.
unsigned modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return 0;
    return status.st_mode & 0777;
}

// A database of `rows` settings, closed again.
void fillDatabase(const QString& path, int rows) {
    auto db = AppDatabase::openFile(path);
    // One transaction covers all the inserts. The keys are numbered from 0, so three rows are k0,
    // k1 and k2. The database is closed when the function returns, which leaves the file free to
    // be read or altered.
    await(db->transaction([rows](Connection& c) {
        for (int i = 0; i < rows; ++i) putIn(c, QStringLiteral("k%1").arg(i), QString(200, QLatin1Char('x')));
    }));
}

void overwrite(const QString& path, qint64 offset, const QByteArray& bytes) {
    QFile file(path);
    // ReadWrite keeps the existing contents; WriteOnly alone would truncate the file and lose
    // everything around the patched range.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

// A damaged file is told apart from storage that cannot be written: it is
// moved aside under a dated name and the app starts over on a fresh file.
TEST(DbCore, ADamagedFileIsSetAsideWithADatedNameAndAFreshOneTakesItsPlace) {
    struct Case {
        // The label is printed on failure; the function receives the path and leaves a damaged
        // file there before the database is opened.
        const char* name;
        std::function<void(const QString&)> damage;
    };
    const Case cases[] = {
        {"not a database", [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(8192, '\x5a'));
         }},
        {"damaged pages", [](const QString& path) {
             // 400 values of 200 characters make 80,000 bytes of text, so the overwritten range,
             // bytes 12288 to 28671, falls inside the file. The start of the file stays intact,
             // which sets this case apart from the one above.
             fillDatabase(path, 400);
             // Past the header and the first pages: the tables' own pages.
             overwrite(path, 3 * 4096, QByteArray(4 * 4096, '\xa5'));
         }},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("murvello.sqlite");
        c.damage(path);
        QFile original(path);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        // The damaged bytes are saved before opening, to compare with the file that was set aside.
        const QByteArray before = original.readAll();
        original.close();

        const QDateTime started = QDateTime::currentDateTimeUtc();
        auto db = AppDatabase::openFile(path);
        // This first statement opens the file, finds the damage and moves it aside, so the path of
        // the set-aside file is asked for after it.
        await(db->run([](Connection& c) { putIn(c, "k", "fresh"); }));
        EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "k"); })), QString("fresh")) << c.name;

        const auto setAside = db->damagedFileSetAside();
        ASSERT_TRUE(setAside) << c.name;
        EXPECT_TRUE(setAside->startsWith(path + ".damaged-")) << setAside->toStdString();
        // ".damaged-" has 9 characters, so the stamp starts at path.size() + 9, and
        // yyyyMMdd-HHmmss takes 8 + 1 + 6 = 15 of them.
        const QDateTime stamp =
            QDateTime::fromString(setAside->mid(path.size() + 9, 15), QStringLiteral("yyyyMMdd-HHmmss"));
        EXPECT_TRUE(stamp.isValid()) << setAside->toStdString();
        // Parsing yields local time although the name holds UTC, so date and time are put together
        // again as UTC before comparing. Five seconds either way allow for a slow run.
        EXPECT_LE(std::abs(QDateTime(stamp.date(), stamp.time(), Qt::UTC).secsTo(started)), 5) << c.name;
        QFile kept(*setAside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.name;
        // The set-aside file must match byte for byte, so whatever it still holds remains
        // available.
        EXPECT_EQ(kept.readAll(), before) << c.name;
    }
}

TEST(DbCore, ASoundFileIsKeptAndNothingIsSetAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath("murvello.sqlite");
    fillDatabase(path, 3);
    auto db = AppDatabase::openFile(path);
    EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "k2"); })), QString(200, QLatin1Char('x')));
    EXPECT_FALSE(db->damagedFileSetAside());
    // Listed while the database is still open, so a plain read must leave no extra file in the
    // folder either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"murvello.sqlite"});
}

// A file the user may read but not write (itself, or its folder for the
// journal) still shows what it holds, from a copy in memory that takes changes
// and leaves the file as it was.
TEST(DbCore, AFileThatCannotBeWrittenIsReadIntoMemoryAndLeftUntouched) {
    // Runs once with the file refused and once with its folder refused; both must lead to the copy
    // in memory.
    for (const bool folderReadOnly : {false, true}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("murvello.sqlite");
        fillDatabase(path, 3);
        QFile original(path);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        const QString refused = folderReadOnly ? dir.path() : path;
        // The function tells the database whether a path may be written. It refuses exactly one
        // path and the real permissions stay as they are, so the outcome does not depend on the
        // rights of the user running the test.
        auto db = AppDatabase::openFile(path, [refused](const QString& at) { return at != refused; });
        EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "k2"); })), QString(200, QLatin1Char('x')))
            << folderReadOnly;
        EXPECT_TRUE(db->readOnlyCopy());
        EXPECT_FALSE(db->damagedFileSetAside());
        // The copy accepts the write and later reads see it, while the comparison below shows that
        // the file kept its old bytes.
        await(db->run([](Connection& c) { putIn(c, "k2", "changed"); }));
        EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "k2"); })), QString("changed"));
        // Closing comes before the comparison, so a write made on closing would be noticed as
        // well.
        db.reset();

        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(original.readAll(), before) << folderReadOnly;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"murvello.sqlite"}) << folderReadOnly;
    }
    // A writable file is the file itself.
    QTemporaryDir dir;
    auto db = AppDatabase::openFile(dir.filePath("murvello.sqlite"), [](const QString&) { return true; });
    await(db->run([](Connection& c) { putIn(c, "k", "v"); }));
    EXPECT_FALSE(db->readOnlyCopy());
}

TEST(DbCore, TheFileAndItsSideFilesAreTheOwnersAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("murvello.sqlite");
    {
        auto db = AppDatabase::openFile(path);
        await(db->transaction([](Connection& c) { putIn(c, "k", "v"); }));
        // Checked while the database is open, so that side files present during use are covered by
        // the loop that follows.
        EXPECT_EQ(modeOf(path), 0600u);
        for (const QString& side : QDir(dir.path()).entryList(QDir::Files))
            EXPECT_EQ(modeOf(dir.filePath(side)), 0600u) << side.toStdString();
    }
    // One left open to others by an older version is closed at the next open.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    auto db = AppDatabase::openFile(path);
    // The statement is needed before the mode is checked: openFile alone does not touch the file,
    // and the permissions are tightened during the real open.
    EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "k"); })), QString("v"));
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(DbCore, JobQueuedBeforeShutdownStillResumesItsCaller) {
    auto db = AppDatabase::memory();
    auto pending = db->run([](Connection&) { return 42; });
    // The job may still be waiting in the queue here. Shutdown has to let it finish, because a
    // dropped job would leave the caller waiting for a result that does not come.
    db.reset();
    EXPECT_EQ(await(std::move(pending)), 42);
}

// After shutdown submit returns false instead of queueing. runJob turns that into
// DatabaseClosedError on the task, so the awaiting caller gets an exception and does not hang.
TEST(DbCore, JobSubmittedAfterShutdownFailsItsTask) {
    auto core = std::make_shared<DatabaseCore>(DatabaseLocation{});
    core->shutdown();
    EXPECT_FALSE(core->submit([](DatabaseCore&) {}));
    auto late = detail::runJob<int>(core, [](Connection&) { return 1; });
    EXPECT_THROW(await(std::move(late)), DatabaseClosedError);
}

// SQLite sets foreign key enforcement per connection, so it has to be switched on at each open.
// The -1 keeps a missing value distinct from 0, which means off.
TEST(DbCore, ForeignKeysAreOn) {
    auto db = AppDatabase::memory();
    auto on = await(db->run([](Connection& c) {
        return c.selectOne("PRAGMA foreign_keys", {}, [](const ResultRow& r) {
            return r.optIntegerAt(0).value_or(-1);
        });
    }));
    EXPECT_EQ(on, 1);
}

// An exception thrown on the worker reaches the awaiting caller with its type kept, so callers can
// catch SQLite::Exception directly.
TEST(DbCore, StatementErrorsReachTheCallerUnchanged) {
    auto db = AppDatabase::memory();
    EXPECT_THROW(await(db->run([](Connection& c) { c.execute("SELECT * FROM no_such_table"); })),
                 SQLite::Exception);
    // Booleans admit only 0 and 1.
    EXPECT_THROW(await(db->run([](Connection& c) {
                     c.execute("INSERT INTO cached_devices (id, family_member_id, platform, name, "
                               "is_self) VALUES ('d', 'm', 'android', 'n', 2)");
                 })),
                 SQLite::Exception);
}

TEST(DbCore, ValuesAreBoundNeverSpliced) {
    auto db = AppDatabase::memory();
    // Put into the SQL text, this would end the string literal and start a second statement. It is
    // used as both key and value, so binding is checked in the conflict column as well as in the
    // data.
    const QString hostile = "x'); DROP TABLE local_settings; --";
    await(db->run([hostile](Connection& c) { putIn(c, hostile, hostile); }));
    EXPECT_EQ(await(db->run([hostile](Connection& c) { return settingIn(c, hostile); })), hostile);
}

TEST(DbCore, TimestampsKeepWholeSeconds) {
    auto db = AppDatabase::memory();
    // The 999 milliseconds show that the fraction is cut off and not rounded: 12:00:00.999 is read
    // back as 12:00:00.
    const QDateTime written(QDate(2024, 3, 9), QTime(12, 0, 0, 999), Qt::UTC);
    auto read = await(db->run([written](Connection& c) {
        c.upsert("sync_cursors", {"scope"}, {{"scope", QString("f")}, {"last_pulled_at", toSql(written)}});
        return c.selectOne("SELECT last_pulled_at FROM sync_cursors WHERE scope = 'f'", {},
                           [](const ResultRow& r) { return r.time("last_pulled_at"); });
    }));
    EXPECT_EQ(read, QDateTime(QDate(2024, 3, 9), QTime(12, 0, 0), Qt::UTC));
}

TEST(DbCore, TransactionsAreAllOrNothing) {
    auto db = AppDatabase::memory();
    EXPECT_THROW(await(db->transaction([](Connection& c) {
                     putIn(c, "a", "1");
                     // Fails after the first write has succeeded, so there is something to undo;
                     // the later read must not find "a".
                     c.execute("INSERT INTO no_such_table VALUES (1)");
                 })),
                 SQLite::Exception);
    EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "a"); })), std::nullopt);

    await(db->transaction([](Connection& c) {
        putIn(c, "a", "1");
        putIn(c, "b", "2");
    }));
    EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "b"); })), QString("2"));
}

// An inner transaction is a nested level of the outer one. If it throws, its own writes are undone
// and the exception passes on to the code around it, which decides about the rest.
TEST(DbCore, InnerTransactionJoinsTheOuterAndUndoesOnlyItsOwnWrites) {
    auto db = AppDatabase::memory();
    await(db->transaction([](Connection& c) {
        putIn(c, "outer", "1");
        try {
            c.transaction([](Connection& inner) {
                putIn(inner, "inner", "1");
                throw std::runtime_error("inner fails");
            });
        } catch (const std::runtime_error&) {
        }
        // Because the exception was caught inside the outer function, the outer transaction is
        // still open and commits "outer". Let through, it would have rolled back that write too.
        EXPECT_TRUE(c.inTransaction());
    }));
    EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "outer"); })), QString("1"));
    EXPECT_EQ(await(db->run([](Connection& c) { return settingIn(c, "inner"); })), std::nullopt);
}

// A change record tells three things apart: a column left out, a column set to null and a column
// with a value. A required column that was left out is refused by requireColumns, which needs no
// connection.
TEST(DbCore, ChangeRecordsWithoutARequiredColumnAreRefusedBeforeSql) {
    ColumnValues values{{"key", QString("k")}};
    EXPECT_THROW(requireColumns("local_settings", values, {"key", "value"}), InvalidRecordError);
    Value<std::optional<QString>> name;
    EXPECT_FALSE(name.present());
    // Assigning nullopt makes the column present with a null value; assigning absent takes it out
    // of the record again.
    name = std::nullopt;
    EXPECT_TRUE(name.present());
    EXPECT_FALSE(name.get().has_value());
    name = absent;
    EXPECT_FALSE(name.present());
}

TEST(DbCore, UpsertSetsOnlyPresentColumns) {
    auto db = AppDatabase::memory();
    auto row = await(db->run([](Connection& c) {
        c.upsert("sync_cursors", {"scope"},
                 {{"scope", QString("f")}, {"last_log_id", std::int64_t{5}}, {"last_pulled_at", std::int64_t{100}}});
        // The second write leaves out last_pulled_at, which must stay 100 while last_log_id goes
        // from 5 to 7. Replacing the whole row would lose the 100.
        c.upsert("sync_cursors", {"scope"}, {{"scope", QString("f")}, {"last_log_id", std::int64_t{7}}});
        return c.selectOne("SELECT last_log_id, last_pulled_at FROM sync_cursors WHERE scope = 'f'", {},
                           [](const ResultRow& r) {
                               return std::pair(r.integer("last_log_id"), r.integer("last_pulled_at"));
                           });
    }));
    EXPECT_EQ(row, std::pair(std::int64_t{7}, std::int64_t{100}));
}

// --- watched queries ---------------------------------------------------------

struct SettingWatch {
    // One entry per delivery, with nullopt for a missing key, so the size counts deliveries and
    // the content shows their order.
    std::vector<std::optional<QString>> seen;
    // Declared after the vector and therefore destroyed before it, so the subscription ends while
    // the vector it fills still exists.
    Subscription subscription;
};

// The callback keeps a reference to the watch, which must stay in place as long as the
// subscription is active. The null receiver means that no QObject bounds its lifetime; the
// subscription alone does.
static void watchKey(AppDatabase& db, SettingWatch& watch, const QString& key) {
    watch.subscription = db.watch([key](Connection& c) { return settingIn(c, key); })
                             .listen(nullptr, [&watch](const std::optional<QString>& value) {
                                 watch.seen.push_back(value);
                             });
}

// Redelivery goes by table, not by row: a write to another key of the same table runs the query
// again. Reads, writes to other tables and an update that changes no row do not.
TEST(DbWatch, DeliversAtOnceAndAgainOnlyAfterWritesToTablesItReads) {
    auto db = AppDatabase::memory();
    SettingWatch watch;
    watchKey(*db, watch, "k");
    settle(*db);
    ASSERT_EQ(watch.seen, (std::vector<std::optional<QString>>{std::nullopt}));

    struct Case {
        const char* what;
        std::function<void(Connection&)> write;
        bool redelivers;
    };
    // The cases share one database and build on each other in order. The first stores "1" under k,
    // so the raw statement has a row to change, and the delete at the end has rows to remove.
    const std::vector<Case> cases = {
        {"write to the watched table", [](Connection& c) { putIn(c, "k", "1"); }, true},
        {"write to another row of the same table", [](Connection& c) { putIn(c, "other", "x"); }, true},
        {"write to another table",
         [](Connection& c) { c.upsert("sync_cursors", {"scope"}, {{"scope", QString("s")}}); }, false},
        {"read of the watched table", [](Connection& c) { settingIn(c, "k"); }, false},
        {"update that matches no row",
         [](Connection& c) { c.execute("UPDATE local_settings SET value = 'z' WHERE key = 'none'"); }, false},
        {"raw statement naming the table", [](Connection& c) {
             c.execute("UPDATE local_settings SET value = value || '!' WHERE key IN (?)", sqlArgs(QString("k")));
         }, true},
        {"delete of every row", [](Connection& c) { c.execute("DELETE FROM local_settings"); }, true},
    };
    for (const auto& testCase : cases) {
        const auto before = watch.seen.size();
        await(db->run(testCase.write));
        // Needed for the rows that expect nothing too: without it a late delivery would be missed
        // here and counted against the next case.
        settle(*db);
        EXPECT_EQ(watch.seen.size(), before + (testCase.redelivers ? 1 : 0)) << testCase.what;
    }
    EXPECT_EQ(watch.seen.back(), std::nullopt);
}

// Three writes in one transaction give one delivery with the final value; "1" and "2" are not seen
// from outside. A rollback leaves the count at 2, the initial nullopt and the "3".
TEST(DbWatch, TransactionDeliversOnceAfterCommitAndNotAtAllWhenRolledBack) {
    auto db = AppDatabase::memory();
    SettingWatch watch;
    watchKey(*db, watch, "k");
    settle(*db);
    await(db->transaction([](Connection& c) {
        putIn(c, "k", "1");
        putIn(c, "k", "2");
        putIn(c, "k", "3");
    }));
    settle(*db);
    EXPECT_EQ(watch.seen, (std::vector<std::optional<QString>>{std::nullopt, QString("3")}));

    EXPECT_ANY_THROW(await(db->transaction([](Connection& c) {
        putIn(c, "k", "4");
        throw std::runtime_error("no");
    })));
    settle(*db);
    EXPECT_EQ(watch.seen.size(), 2u);
}

TEST(DbWatch, JoinedQueriesWatchEveryTableTheyRead) {
    auto db = AppDatabase::memory();
    std::vector<std::int64_t> counts;
    auto subscription = db->watch([](Connection& c) {
                              // count(*) without grouping yields a row even for empty tables, so
                              // the result can be dereferenced.
                              return *c.selectOne(
                                  "SELECT count(*) AS n FROM cached_assignments a LEFT JOIN "
                                  "local_rule_sets r ON r.rule_set_id = a.rule_set_id",
                                  {}, [](const ResultRow& r) { return r.integer("n"); });
                          })
                            .listen(nullptr, [&](const std::int64_t& n) { counts.push_back(n); });
    settle(*db);
    await(db->run([](Connection& c) {
        c.execute("INSERT INTO local_rule_sets (rule_set_id, version, mode, document_json, updated_at) "
                  "VALUES ('r', 1, 'personal', '{}', 0)");
    }));
    settle(*db);
    await(db->run([](Connection& c) {
        c.execute("INSERT INTO cached_assignments (device_id, rule_set_id) VALUES ('d', 'r')");
    }));
    settle(*db);
    // The first 0 is the initial delivery. The second follows the write to the joined table, which
    // leaves the count unchanged, so equal results are delivered again and not filtered out. The
    // assignment then gives 1.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 0, 1}));
}

// Covers two ways to end a subscription: cancelling it, and destroying the receiver it was bound
// to.
TEST(DbWatch, CancelledOrReceiverlessSubscriptionsStopDelivering) {
    auto db = AppDatabase::memory();
    SettingWatch watch;
    watchKey(*db, watch, "k");
    settle(*db);
    watch.subscription.cancel();
    await(db->run([](Connection& c) { putIn(c, "k", "1"); }));
    settle(*db);
    EXPECT_EQ(watch.seen.size(), 1u);

    std::vector<std::optional<QString>> seen;
    auto receiver = std::make_unique<QObject>();
    auto subscription = db->watch([](Connection& c) { return settingIn(c, "k"); })
                            .listen(receiver.get(), [&](const std::optional<QString>& v) { seen.push_back(v); });
    settle(*db);
    // The subscription object is still alive here, so it is the end of the receiver that stops the
    // deliveries.
    receiver.reset();
    await(db->run([](Connection& c) { putIn(c, "k", "2"); }));
    settle(*db);
    // This watch started after "1" was stored, so that is its initial delivery; the "2" written
    // after the receiver was gone does not appear.
    EXPECT_EQ(seen, (std::vector<std::optional<QString>>{QString("1")}));
}

TEST(DbWatch, FailingQueryReportsTheErrorAndKeepsWatching) {
    auto db = AppDatabase::memory();
    int errors = 0;
    std::vector<QString> values;
    auto subscription =
        db->watch([](Connection& c) {
              auto value = settingIn(c, "k");
              // The table has been read by the time this throws, so the query still depends on it,
              // and the later write runs it again, this time with a value.
              if (!value) throw std::runtime_error("absent");
              return *value;
          })
            .listen(nullptr, [&](const QString& v) { values.push_back(v); },
                    [&](std::exception_ptr) { ++errors; });
    settle(*db);
    await(db->run([](Connection& c) { putIn(c, "k", "1"); }));
    settle(*db);
    // The failed first run went to the error callback and the second to the value callback, so one
    // run reports to one of the two.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(values, (std::vector<QString>{"1"}));
}

// The function given to map turns the query result into what the listener receives: no row becomes
// false, and the stored "1" becomes true.
TEST(DbWatch, MappedQueryDeliversTheMappedValue) {
    auto db = AppDatabase::memory();
    std::vector<bool> seen;
    auto subscription = db->watch([](Connection& c) { return settingIn(c, "k"); })
                            .map([](std::optional<QString> v) { return v.has_value(); })
                            .listen(nullptr, [&](const bool& b) { seen.push_back(b); });
    settle(*db);
    await(db->run([](Connection& c) { putIn(c, "k", "1"); }));
    settle(*db);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}
