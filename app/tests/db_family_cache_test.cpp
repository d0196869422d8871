/*
 * Exercises the family cache functions against an in-memory database: tests seed rows through the
 * cache's own write calls or raw SQL, then read them back with one-shot lookups, watched queries
 * and plain row counts. Builder helpers produce complete records, so a test states only the fields
 * it is about. The fixture gives each test its own database, so nothing carries over between them.
 * Writes are awaited before the next step, and the live watch test also settles the database so
 * that pending deliveries have arrived before they are counted. The last two tests cover the
 * account wipe, first succeeding and then failing near its end.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/store/family_cache.h"
#include "db_test_support.h"

using namespace murvello;
using namespace murvello::family_cache;
using murvello::testing::await;
using murvello::testing::settle;

namespace {

// Whole seconds in UTC, so an expected time carries no fraction or local offset that could spoil
// an equality check. For example, at(1000) is 1970-01-01T00:16:40Z.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// Names go through fromUtf8 because they may hold accented letters; fromLatin1 would turn the two
// bytes of the í in the default name into two characters. Ids are plain ASCII, so fromLatin1 is
// enough for them.
CachedFamiliesCompanion family(const char* id, const char* name = "Família") {
    CachedFamiliesCompanion r;
    r.id = QString::fromLatin1(id);
    r.name = QString::fromUtf8(name);
    r.ownerUserId = QStringLiteral("owner");
    return r;
}

// The userId stays null unless a test ties the member to a profile, as the self-membership test
// does. The role defaults to dependent because the family tamper query keeps or drops events by
// it.
CachedMembersCompanion member(const char* id, const char* familyId, const char* name, const char* role = "dependent",
                              std::optional<QString> userId = std::nullopt) {
    CachedMembersCompanion r;
    r.id = QString::fromLatin1(id);
    r.familyId = QString::fromLatin1(familyId);
    r.userId = userId;
    r.role = QString::fromLatin1(role);
    r.status = QStringLiteral("active");
    r.displayName = QString::fromUtf8(name);
    // These typed empty optionals set the columns to null explicitly instead of leaving the fields
    // of the record untouched.
    r.birthYear = std::optional<std::int64_t>();
    r.inviteCode = std::optional<QString>();
    r.inviteExpiresAt = std::optional<QDateTime>();
    return r;
}

// Fills every field a device test reads back later, with a fixed heartbeat at 1000 seconds, so a
// lost or altered column shows up as a mismatch after an upsert or a join.
CachedDevicesCompanion device(const char* id, const char* memberId, const char* name) {
    CachedDevicesCompanion r;
    r.id = QString::fromLatin1(id);
    r.familyMemberId = QString::fromLatin1(memberId);
    r.platform = QStringLiteral("windows");
    r.name = QString::fromUtf8(name);
    r.appVersion = std::optional<QString>(QStringLiteral("1.0"));
    r.osVersion = std::optional<QString>();
    r.lastHeartbeatAt = std::optional<QDateTime>(at(1000));
    r.enforcementStateJson = QStringLiteral(R"({"state":"active"})");
    r.activeRuleSetVersion = std::optional<std::int64_t>(3);
    r.isSelf = false;
    r.revokedAt = std::optional<QDateTime>();
    r.timeZone = std::optional<QString>(QStringLiteral("America/Sao_Paulo"));
    return r;
}

// A missing time becomes a null assignedAt. The test is on presence, not on value, so a time of 0
// would still be stored as the epoch.
CachedAssignmentsCompanion assignment(const char* deviceId, const char* ruleSetId, std::optional<qint64> when) {
    CachedAssignmentsCompanion r;
    r.deviceId = QString::fromLatin1(deviceId);
    r.ruleSetId = QString::fromLatin1(ruleSetId);
    r.assignedAt = when ? std::optional<QDateTime>(at(*when)) : std::optional<QDateTime>();
    return r;
}

// Takes the id as a QString, unlike the other builders, because the cap test generates hundreds of
// numbered ids.
CachedTamperEventsCompanion tamper(const QString& id, const char* deviceId, qint64 when) {
    CachedTamperEventsCompanion r;
    r.id = id;
    r.deviceId = QString::fromLatin1(deviceId);
    r.kind = QStringLiteral("uninstall_attempt");
    r.detailJson = QStringLiteral(R"({"outcome":"pin_rejected"})");
    r.occurredAt = at(when);
    // Events start out unacknowledged. Saving the same record again therefore also writes this
    // null, which the acknowledgement test relies on.
    r.acknowledgedAt = std::optional<QDateTime>();
    return r;
}

// Collects every delivery of a watched query.
template <class T>
struct Recorder {
    std::vector<T> values;
    // Declared after the vector, so it is destroyed first, while the vector that the callback
    // appends to still exists.
    Subscription subscription;
    // The callback captures this, so a recorder must stay at the same address once it listens; do
    // not copy or move it afterwards. Each delivery is copied into the vector, in order of
    // arrival.
    void listen(const WatchedQuery<T>& query) {
        subscription = query.listen(nullptr, [this](const T& value) { values.push_back(value); });
    }
};

class FamilyCacheTest : public ::testing::Test {
protected:
    std::unique_ptr<AppDatabase> db = AppDatabase::memory();

    // The table name is joined into the SQL because SQLite cannot bind an identifier as a
    // parameter; callers pass fixed names. COUNT(*) yields one row even for an empty table, so -1
    // would mean that no row came back and cannot be mistaken for a count of zero.
    std::int64_t count(const char* table) {
        const std::string sql = std::string("SELECT COUNT(*) AS n FROM ") + table;
        // The statement is captured by value, so the callback owns its text no matter when it
        // runs.
        return await(db->run([sql](Connection& c) {
            return c.selectOne(sql, {}, [](const ResultRow& row) { return row.integer("n"); }).value_or(-1);
        }));
    }
};

}  // namespace

TEST_F(FamilyCacheTest, SnapshotUpsertsAndNeverDeletes) {
    await(saveFamilySnapshot(*db, {family("f1")}, {member("m1", "f1", "Ana")},
                             {device("d1", "m1", "PC"), device("d2", "m1", "Notebook")}));
    auto renamed = device("d1", "m1", "PC da sala");
    // The second snapshot has no families or members and only d1. A save that took absence for
    // deletion would lose d2 here, while an upsert only rewrites the row for d1.
    await(saveFamilySnapshot(*db, {}, {}, {renamed}));

    const auto d1 = await(deviceById(*db, QStringLiteral("d1")));
    ASSERT_TRUE(d1);
    EXPECT_EQ(d1->name, QStringLiteral("PC da sala"));
    EXPECT_EQ(d1->lastHeartbeatAt, at(1000));
    EXPECT_EQ(d1->timeZone, QStringLiteral("America/Sao_Paulo"));
    const auto d2 = await(deviceById(*db, QStringLiteral("d2")));
    ASSERT_TRUE(d2) << "a device missing from a later pull stays cached";
    EXPECT_EQ(d2->name, QStringLiteral("Notebook"));
    // An unknown id gives an empty result, not an exception.
    EXPECT_FALSE(await(deviceById(*db, QStringLiteral("nope"))));
}

TEST_F(FamilyCacheTest, SnapshotWithAnIncompleteRecordWritesNothing) {
    CachedDevicesCompanion broken;
    broken.id = QStringLiteral("d9");  // no member, platform or name
    // The family and the member are complete, and only the device lacks required fields. Zero rows
    // in both of their tables show that one bad record stops the whole save, not just its own
    // insert.
    EXPECT_THROW(await(saveFamilySnapshot(*db, {family("f1")}, {member("m1", "f1", "Ana")}, {broken})),
                 InvalidRecordError);
    EXPECT_EQ(count("cached_families"), 0);
    EXPECT_EQ(count("cached_members"), 0);
}

TEST_F(FamilyCacheTest, ReplaceAssignments) {
    await(addAssignment(*db, QStringLiteral("d0"), QStringLiteral("local-only"), at(50)));
    // The list names d1 with rs1 twice. The pair identifies a row, so the later entry wins and its
    // time is 200, not 100. A null time is accepted for d2, which leaves two rows in total.
    await(replaceAssignments(*db, {assignment("d1", "rs1", 100), assignment("d1", "rs1", 200),
                                   assignment("d2", "rs2", std::nullopt)}));
    const auto d1 = await(watchAssignments(*db, QStringLiteral("d1")).get());
    ASSERT_EQ(d1.size(), 1);
    EXPECT_EQ(d1[0].assignedAt, at(200));
    EXPECT_EQ(count("cached_assignments"), 2) << "the local assignment is gone";

    // An empty list is still a full replacement, so it clears the table instead of being skipped.
    await(replaceAssignments(*db, {}));
    EXPECT_EQ(count("cached_assignments"), 0);
}

TEST_F(FamilyCacheTest, AddAssignmentOnlyMovesTheTime) {
    await(replaceAssignments(*db, {assignment("d1", "rs1", 100), assignment("d1", "rs0", 50)}));
    // The pair d1 and rs1 exists already, so its time moves from 100 to 999 and no third row
    // appears.
    await(addAssignment(*db, QStringLiteral("d1"), QStringLiteral("rs1"), at(999)));
    const auto rows = await(watchAssignments(*db, QStringLiteral("d1")).get());
    ASSERT_EQ(rows.size(), 2);
    // The seed listed rs1 before rs0, yet rs0 reads back first, so the order comes from the query
    // and not from insertion. Its time is still 50, untouched by the change to rs1.
    EXPECT_EQ(rows[0], (CachedAssignment{QStringLiteral("d1"), QStringLiteral("rs0"), at(50)}));
    EXPECT_EQ(rows[1], (CachedAssignment{QStringLiteral("d1"), QStringLiteral("rs1"), at(999)}));
}

TEST_F(FamilyCacheTest, RevokeLocallyDropsTheDevicesAssignments) {
    await(saveFamilySnapshot(*db, {family("f1")}, {member("m1", "f1", "Ana")},
                             {device("d1", "m1", "PC"), device("d2", "m1", "Notebook")}));
    // Both devices hold rule set a, so the test can tell a delete by device from a delete by rule
    // set: d1 must lose three rows while d2 keeps its one.
    await(replaceAssignments(*db, {assignment("d1", "a", 1), assignment("d1", "b", 2), assignment("d1", "c", 3),
                                   assignment("d2", "a", 4)}));
    await(markDeviceRevokedLocally(*db, QStringLiteral("d1"), at(5000)));

    const auto d1 = await(deviceById(*db, QStringLiteral("d1")));
    EXPECT_EQ(d1->revokedAt, at(5000));
    // The local revocation sets the revocation time and leaves the rest of the device row, such as
    // its name, as it was.
    EXPECT_EQ(d1->name, QStringLiteral("PC"));
    EXPECT_TRUE(await(watchAssignments(*db, QStringLiteral("d1")).get()).isEmpty());
    EXPECT_EQ(await(watchAssignments(*db, QStringLiteral("d2")).get()).size(), 1);
    EXPECT_FALSE(await(deviceById(*db, QStringLiteral("d2")))->revokedAt);

    // Revoking a device that is not cached is a no-op, so callers need not look it up first.
    EXPECT_NO_THROW(await(markDeviceRevokedLocally(*db, QStringLiteral("ghost"), at(1))));
}

TEST_F(FamilyCacheTest, AcknowledgeAndTamperUpserts) {
    await(saveTamperEvents(*db, {tamper(QStringLiteral("t1"), "d1", 100)}));
    await(acknowledgeTamperLocally(*db, QStringLiteral("t1"), at(150)));
    // An unknown event id is ignored too, and the single row found below shows that no event was
    // created for it.
    EXPECT_NO_THROW(await(acknowledgeTamperLocally(*db, QStringLiteral("ghost"), at(150))));
    auto rows = await(watchTamperEvents(*db, QStringLiteral("d1")).get());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].acknowledgedAt, at(150));
    EXPECT_EQ(rows[0].detailJson, QStringLiteral(R"({"outcome":"pin_rejected"})"));

    // A later pull carries the backend's view, acknowledgement included.
    await(saveTamperEvents(*db, {tamper(QStringLiteral("t1"), "d1", 100), tamper(QStringLiteral("t2"), "d1", 90)}));
    rows = await(watchTamperEvents(*db, QStringLiteral("d1")).get());
    ASSERT_EQ(rows.size(), 2);
    // Newest first: t1 occurred at 100 and t2 at 90. The incoming t1 has a null acknowledgement,
    // so the upsert replaces the local 150 with null; a local acknowledgement lasts only until a
    // save carries something else.
    EXPECT_EQ(rows[0].id, QStringLiteral("t1"));
    EXPECT_FALSE(rows[0].acknowledgedAt);
}

TEST_F(FamilyCacheTest, TamperEventsOfADeviceAreCappedNewestFirst) {
    std::vector<CachedTamperEventsCompanion> events;
    // Events t0 to t249 occur at 1000 to 1249, one second apart, so their order by time is
    // unambiguous.
    for (int i = 0; i < 250; ++i) events.push_back(tamper(QStringLiteral("t%1").arg(i), "d1", 1000 + i));
    // Newer than all the events of d1. If the limit were applied before the device filter, this
    // row would take one of the slots and t50 would drop out.
    events.push_back(tamper(QStringLiteral("other"), "d2", 5000));
    await(saveTamperEvents(*db, events));
    const auto rows = await(watchTamperEvents(*db, QStringLiteral("d1")).get());
    ASSERT_EQ(rows.size(), kTamperEventLimit);
    EXPECT_EQ(rows.front().id, QStringLiteral("t249"));
    // The newest 200 of 250 run from t249 down to t50, which matches a limit of 200.
    EXPECT_EQ(rows.back().id, QStringLiteral("t50"));
}

TEST_F(FamilyCacheTest, FamilyTamperEventsAreThoseOfDependentsDevices) {
    // The device called orphan names a member that is not cached, which the save accepts: the link
    // between device and member is not enforced on write.
    await(saveFamilySnapshot(*db, {family("f1"), family("f2")},
                             {member("kid", "f1", "Bia"), member("mom", "f1", "Mãe", "guardian"),
                              member("kid2", "f2", "Caio")},
                             {device("dk", "kid", "PC Bia"), device("dg", "mom", "PC Mãe"),
                              device("dk2", "kid2", "PC Caio"), device("orphan", "nobody", "Sem dono")}));
    // Each event takes a different path: k and k2 sit on dependents' devices in two families, g on
    // a guardian's device, u on a device that is not cached, and o on a device without a cached
    // member.
    await(saveTamperEvents(*db, {tamper(QStringLiteral("k"), "dk", 10), tamper(QStringLiteral("g"), "dg", 20),
                                 tamper(QStringLiteral("k2"), "dk2", 30), tamper(QStringLiteral("u"), "uncached", 40),
                                 tamper(QStringLiteral("o"), "orphan", 50)}));
    const auto rows = await(watchFamilyTamperEvents(*db).get());
    QStringList ids;
    for (const auto& row : rows) ids << row.id;
    // Only events whose device leads to a cached dependent remain, across all families, with the
    // one at 30 ahead of the one at 10.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("k2"), QStringLiteral("k")}));
}

TEST_F(FamilyCacheTest, MembersWithDevicesJoinAndOrder) {
    // Members and devices are given in the reverse of the expected order, so a query without its
    // own sorting would fail. Member x belongs to another family and must stay out along with its
    // device.
    await(saveFamilySnapshot(*db, {family("f1")},
                             {member("m2", "f1", "Bia"), member("m1", "f1", "Ana"), member("x", "f2", "Outra")},
                             {device("d2", "m2", "Tablet"), device("d1", "m2", "Notebook"),
                              device("dx", "x", "PC")}));
    const auto rows = await(watchMembersWithDevices(*db, QStringLiteral("f1")).get());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].member.id, QStringLiteral("m1"));
    // A member without devices still produces one row, with an empty device, while Bia appears
    // once for each of her two devices. That makes three rows for two members, so callers must not
    // treat the row count as a member count.
    EXPECT_FALSE(rows[0].device);
    EXPECT_EQ(rows[1].device->name, QStringLiteral("Notebook"));
    EXPECT_EQ(rows[2].device->name, QStringLiteral("Tablet"));
    EXPECT_EQ(rows[2].member.displayName, QStringLiteral("Bia"));
    EXPECT_EQ(rows[2].device->enforcementStateJson, QStringLiteral(R"({"state":"active"})"));
    EXPECT_EQ(rows[2].device->activeRuleSetVersion, 3);
}

TEST_F(FamilyCacheTest, MembersWatchRunsAgainWhenADeviceChanges) {
    await(saveFamilySnapshot(*db, {family("f1")}, {member("m1", "f1", "Ana")}, {}));
    Recorder<QList<MemberWithDevice>> recorder;
    recorder.listen(watchMembersWithDevices(*db, QStringLiteral("f1")));
    // Lets the initial delivery arrive first, so that the counts below tell the first result from
    // the later rerun.
    settle(*db);
    ASSERT_EQ(recorder.values.size(), 1u);
    EXPECT_FALSE(recorder.values.back()[0].device);

    // Only the device table gets a row here. The first result contained no device at all, yet the
    // watch must still depend on that table to notice this write.
    await(saveFamilySnapshot(*db, {}, {}, {device("d1", "m1", "PC")}));
    settle(*db);
    ASSERT_EQ(recorder.values.size(), 2u);
    EXPECT_EQ(recorder.values.back()[0].device->id, QStringLiteral("d1"));

    await(upsertProfile(*db, QStringLiteral("u"), QStringLiteral("e"), std::nullopt, QStringLiteral("pt-BR")));
    settle(*db);
    EXPECT_EQ(recorder.values.size(), 2u) << "a write to a table the query does not read changes nothing";
}

TEST_F(FamilyCacheTest, DeviceRuleSetModesJoinLocalRuleSets) {
    // The mode lives in the local rule set table, which is filled with SQL here. Only rs-parental
    // gets a row, so rs-remote is assigned without a known mode.
    await(db->run([](Connection& c) {
        c.execute(
            "INSERT INTO local_rule_sets (rule_set_id, version, mode, document_json, updated_at) VALUES (?, ?, ?, ?, ?)",
            sqlArgs("rs-parental", 1, "parental", "{}", 10));
    }));
    await(replaceAssignments(*db, {assignment("d1", "rs-parental", 100), assignment("d1", "rs-remote", 200),
                                   assignment("d2", "rs-parental", 50)}));
    const auto modes = await(watchDeviceRuleSetModes(*db, QStringLiteral("d1")).get());
    ASSERT_EQ(modes.size(), 2);
    EXPECT_EQ(modes[0], (DeviceRuleSetMode{QStringLiteral("parental"), QStringLiteral("rs-parental")}));
    // An assignment with no local rule set keeps its row and reports a null mode, so callers must
    // handle both cases. The assignment of d2 does not appear.
    EXPECT_EQ(modes[1], (DeviceRuleSetMode{std::nullopt, QStringLiteral("rs-remote")}));
}

TEST_F(FamilyCacheTest, ProfilesAndSelfMembership) {
    await(upsertProfile(*db, QStringLiteral("u1"), QStringLiteral("a@x"), QStringLiteral("Ana"),
                        QStringLiteral("pt-BR"), at(100)));
    // The same user id updates the existing row. The null name clears the stored Ana instead of
    // keeping it, and toSecsSinceEpoch cuts the .999, so the expected time is 12:00:00 exactly.
    await(upsertProfile(*db, QStringLiteral("u1"), QStringLiteral("b@x"), std::nullopt, QStringLiteral("en"),
                        at(QDateTime::fromString(QStringLiteral("2026-01-01T12:00:00.999Z"), Qt::ISODateWithMs)
                               .toSecsSinceEpoch())));
    EXPECT_EQ(count("cached_profiles"), 1);
    const auto p = await(profile(*db, QStringLiteral("u1")));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (CachedProfile{QStringLiteral("u1"), QStringLiteral("b@x"), std::nullopt, QStringLiteral("en"),
                                 QDateTime::fromString(QStringLiteral("2026-01-01T12:00:00Z"), Qt::ISODate)}));
    EXPECT_FALSE(await(profile(*db, QStringLiteral("u2"))));

    // User u1 is a member of two families under different roles, and both rows match. Bia has no
    // user id and is left out, so the result has two entries, not one per user.
    await(saveFamilySnapshot(*db, {}, {member("m1", "f1", "Ana", "guardian", QStringLiteral("u1")),
                                       member("m2", "f2", "Ana", "dependent", QStringLiteral("u1")),
                                       member("m3", "f1", "Bia", "dependent")},
                             {}));
    EXPECT_EQ(await(watchSelfMembership(*db, QStringLiteral("u1")).get()).size(), 2);
}

namespace {

// Puts at least one row in each table the wipe tests look at, both those that must be emptied and
// those that must survive. An empty table would pass the zero check without proving anything.
void seedEverything(AppDatabase& db) {
    await(db.run([](Connection& c) {
        // OR REPLACE makes the insert work whether or not a new database already holds some of
        // these keys.
        c.execute("INSERT OR REPLACE INTO local_settings (key, value) VALUES "
                  "('family.id','f'),('member.id','m'),('alerts.seen_until','{}'),('device.id','d'),"
                  "('device.token','t'),('gamification.day_watermark','2026-01-01'),"
                  "('gamification.cloud_sync_enabled','true'),('gamification.sync_cursor','9'),"
                  "('ui.device_role','kid'),('ruleset.editable_id','rs'),('device.reported_identity','x'),"
                  "('guardian.alert_notice_shown','true')");
        c.execute("INSERT OR REPLACE INTO sync_cursors (scope, last_log_id) VALUES ('local', 7)");
        c.execute("INSERT INTO pending_mutations (entity_type, entity_id, op, updated_at) VALUES ('rule','r','insert',1)");
        c.execute("INSERT INTO game_events (id, kind, day, occurred_at, updated_at) VALUES ('g','quest_done','d',1,1)");
        c.execute("INSERT INTO folego_lots (id, minutes_granted, source, earned_at, expires_at, updated_at)"
                  " VALUES ('l',5,'quest',1,2,1)");
        c.execute("INSERT INTO focus_sessions (id, started_at, planned_minutes, updated_at) VALUES ('s',1,25,1)");
        c.execute("INSERT INTO personal_tasks (id, name, icon, repeat, reward_minutes, created_at, updated_at)"
                  " VALUES ('t','Ler','book-open','daily',5,1,1)");
        c.execute("INSERT INTO local_rule_sets (rule_set_id, version, mode, document_json, updated_at)"
                  " VALUES ('rs',1,'personal','{}',1)");
        c.execute("INSERT INTO kid_coin_events (id, kind, day, minutes, source_id, occurred_at)"
                  " VALUES ('k','lesson','2026-01-01',5,'l1',1)");
    }));
    await(saveFamilySnapshot(db, {family("f1")}, {member("m1", "f1", "Ana")}, {device("d1", "m1", "PC")}));
    await(replaceAssignments(db, {assignment("d1", "rs", 1)}));
    await(saveTamperEvents(db, {tamper(QStringLiteral("t"), "d1", 1)}));
    await(upsertProfile(db, QStringLiteral("u"), QStringLiteral("e"), std::nullopt, QStringLiteral("pt-BR")));
}

// Sorted by key, so two lists taken at different times can be compared as a whole.
QStringList settingKeys(AppDatabase& db) {
    const auto keys = await(db.run([](Connection& c) {
        return c.select("SELECT key FROM local_settings ORDER BY key", {},
                        [](const ResultRow& row) { return row.text("key"); });
    }));
    return QStringList(keys.begin(), keys.end());
}

}  // namespace

TEST_F(FamilyCacheTest, SignOutWipe) {
    seedEverything(*db);
    // What the sign-out question counts before the wipe: the task not deleted, the session.
    await(db->run([](Connection& c) {
        // With deleted_at set, this second task must not raise the count from 1 to 2. The wipe
        // removes it all the same, since personal_tasks has to be empty afterwards.
        c.execute("INSERT INTO personal_tasks (id, name, icon, repeat, reward_minutes, created_at, updated_at,"
                  " deleted_at) VALUES ('gone','Correr','book-open','daily',5,1,1,2)");
    }));
    EXPECT_EQ(await(accountWipeCounts(*db)), (std::pair<int, int>{1, 1}));
    const auto before = settingKeys(*db);
    await(clearAccountCaches(*db));
    EXPECT_EQ(await(accountWipeCounts(*db)), (std::pair<int, int>{0, 0}));

    for (const char* table : {"cached_profiles", "cached_families", "cached_members", "cached_devices",
                              "cached_assignments", "cached_tamper_events", "sync_cursors", "pending_mutations",
                              "game_events", "folego_lots", "focus_sessions", "personal_tasks"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    // These two tables outlive a sign-out, so the wipe works from a chosen set of tables and does
    // not simply empty the database.
    EXPECT_EQ(count("local_rule_sets"), 1);
    EXPECT_EQ(count("kid_coin_events"), 1);
    const auto after = settingKeys(*db);
    // The last two keys are not in the seed; they come with a new database and must survive as
    // well.
    for (const char* kept : {"ui.device_role", "ruleset.editable_id", "device.reported_identity",
                             "guardian.alert_notice_shown", "ui.theme_mode", "ui.onboarding_done"}) {
        EXPECT_TRUE(after.contains(QString::fromLatin1(kept))) << kept;
    }
    for (const char* gone : {"family.id", "member.id", "alerts.seen_until", "device.id", "device.token",
                             "gamification.day_watermark", "gamification.cloud_sync_enabled",
                             "gamification.sync_cursor"}) {
        EXPECT_FALSE(after.contains(QString::fromLatin1(gone))) << gone;
    }
    // Eight matches the list above. The size check also catches keys that neither list names,
    // should the wipe remove or add one.
    EXPECT_EQ(after.size(), before.size() - 8);
}

TEST_F(FamilyCacheTest, FailedWipeLeavesEverything) {
    seedEverything(*db);
    // The last step of the wipe fails: nothing of the earlier steps may stay done.
    await(db->run([](Connection& c) {
        // RAISE(ABORT) undoes only the statement that failed and keeps earlier changes of an open
        // transaction. The rows checked below can therefore survive only if the wipe runs as one
        // transaction and rolls back on the error.
        c.executeScript(
            "CREATE TRIGGER refuse_wipe BEFORE DELETE ON local_settings WHEN old.key = 'gamification.sync_cursor'"
            " BEGIN SELECT RAISE(ABORT, 'wipe refused'); END");
    }));
    const auto keys = settingKeys(*db);
    EXPECT_ANY_THROW(await(clearAccountCaches(*db)));
    EXPECT_EQ(count("cached_profiles"), 1);
    EXPECT_EQ(count("cached_tamper_events"), 1);
    EXPECT_EQ(count("game_events"), 1);
    EXPECT_EQ(count("sync_cursors"), 1);
    // Compares the full key list, so settings removed before the refused one must be back too.
    EXPECT_EQ(settingKeys(*db), keys);
}
