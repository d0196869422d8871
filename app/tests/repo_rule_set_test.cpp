/*
 * Runs LocalRuleSetRepository on an in-memory database and checks what a save leaves behind: the
 * stored document, the calls made on the sync service and the rows queued in the outbox. FakeSync
 * records those calls and can refuse a set, while the fixture supplies the clock and the id maker
 * so that dates and ids are predictable. The tests compare the outbox as short strings made by
 * describe, in queue order. Nothing is queued before a family is joined, so tests that expect rows
 * call joinFamily first.
 */
#include "db_test_support.h"

#include "core/repositories/rule_set_repository.h"
#include "core/state/errors.h"

#include <gtest/gtest.h>

using namespace murvello;
using murvello::testing::await;
using murvello::testing::makeDocument;
using murvello::testing::makeRule;
using murvello::testing::ruleIds;
using murvello::testing::settle;

namespace {

// A type of its own lets a test prove that the very exception raised by the sync service reaches
// the caller of save, not some wrapper around it.
class EnforcementRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Records each call with its argument. Both methods are coroutines, so a refusal reaches the
// caller when it awaits the task.
class FakeSync : public RuleSetSyncService {
public:
    QCoro::Task<void> applyFromLocal(bool rethrowFailure) override {
        // Recorded before the refusal, so a refused apply is counted too.
        applies.push_back(rethrowFailure);
        if (refuse) throw EnforcementRefusal("O serviço recusou o conjunto");
        co_return;
    }
    QCoro::Task<void> syncNow(QString reason) override {
        syncReasons.push_back(reason);
        co_return;
    }

    bool refuse = false;
    // One entry per call, holding the rethrowFailure argument, so comparing the vector checks both
    // the number of calls and the flag.
    std::vector<bool> applies;
    std::vector<QString> syncReasons;
};

// One outbox row as "type op entity [field] [base]".
QString describe(const PendingMutation& row) {
    QString text = row.entityType + " " + row.op + " " + row.entityId;
    if (row.field) text += " " + *row.field;
    // Rows that insert a set or a PIN carry no base version and print without the "@" part.
    if (row.baseVersion) text += " @" + QString::number(*row.baseVersion);
    return text;
}

ModeDefinition mode(const QString& id, const QString& name, bool enabled = true) {
    return ModeDefinition{id, name, enabled, std::nullopt};
}

Quota quota(const QString& id, const QString& pattern, std::int64_t minutes) {
    return Quota{id, DomainTarget{pattern}, minutes, 0};
}

// The database is declared first and is therefore destroyed last, after the repository that was
// built on it.
struct RepoRuleSet : ::testing::Test {
    std::unique_ptr<AppDatabase> db = AppDatabase::memory();
    std::shared_ptr<FakeSync> sync = std::make_shared<FakeSync>();
    murvello::testing::DatabaseClock clock;
    int idsMade = 0;
    std::shared_ptr<LocalRuleSetRepository> own;

    void SetUp() override {
        db->setClock(clock.function());
        // Ids count up as new-id-1, new-id-2 and so on, so idsMade also tells how many times a new
        // id was needed.
        own = std::make_shared<LocalRuleSetRepository>(*db, sync, std::nullopt, [this] {
            return QStringLiteral("new-id-%1").arg(++idsMade);
        });
    }

    // Both settings are stored together; the saves in these tests begin to queue rows once they
    // exist.
    void joinFamily() {
        await(db->putSetting("family.id", "fam"));
        await(db->putSetting("member.id", "mem"));
    }

    // A set that is already on the backend: stored, stamped, assigned here.
    void storeStamped(const RuleSetDocument& document) {
        // The family and owner stamp is what makes later saves queue single changes instead of
        // inserting the whole set again.
        RuleSetUpsertOptions options;
        options.assignedToDevice = true;
        options.familyId = QString("fam");
        options.ownerMemberId = QString("mem");
        options.name = QString("Casa");
        await(db->upsertRuleSet(document, options));
    }

    std::vector<QString> outbox() {
        std::vector<QString> rows;
        // The limit is far above what a test queues, so no row is cut off.
        for (const auto& row : await(db->queuedMutations(1000))) rows.push_back(describe(row));
        return rows;
    }
};

}  // namespace

TEST_F(RepoRuleSet, FirstLoadCreatesTheOwnPersonalSetOnce) {
    auto document = await(own->load());
    EXPECT_EQ(document.rulesetId, "new-id-1");
    // The new id is kept in a setting, which is how later loads and later starts find the same
    // set.
    EXPECT_EQ(await(db->setting("ruleset.editable_id")), QString("new-id-1"));
    EXPECT_EQ(document.version, 1);
    EXPECT_EQ(document.schemaVersion, 2);
    EXPECT_EQ(document.mode, RuleSetMode::personal);
    EXPECT_EQ(document.defaultAction, RuleAction::allow);
    EXPECT_EQ(document.friction.type, FrictionType::none);
    EXPECT_FALSE(document.parentalPin);
    EXPECT_TRUE(document.rules.empty() && document.modes.empty() && document.quotas.empty());
    EXPECT_EQ(document.updatedAt, clock.now);

    auto row = await(db->ruleSetRow("new-id-1"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->origin, "local");
    EXPECT_EQ(row->name, QString("Meu bloqueio"));
    EXPECT_TRUE(row->assignedToDevice);
    EXPECT_EQ(row->mode, "personal");

    auto again = await(own->load());
    // Comparing the whole JSON text shows that the second load changed nothing, not even the
    // update time or version.
    EXPECT_EQ(again.toJsonText(), document.toJsonText());
    EXPECT_EQ(idsMade, 1);
    // A later start edits the same set.
    LocalRuleSetRepository restarted(*db, sync);
    // This repository was given no id maker, so the matching id can only have come from the
    // database.
    EXPECT_EQ(await(restarted.load()).rulesetId, "new-id-1");
}

TEST_F(RepoRuleSet, FirstLoadAdoptsAnAssignedPersonalSet) {
    // The parental set comes first by id and is also assigned here, so taking the first assigned
    // set would pick the wrong one.
    auto parental = makeDocument("a-parental");
    parental.mode = RuleSetMode::parental;
    await(db->upsertRuleSet(parental, {.assignedToDevice = true}));
    await(db->upsertRuleSet(makeDocument("b-personal", 4), {.assignedToDevice = true}));
    EXPECT_EQ(await(own->load()).version, 4);
    EXPECT_EQ(await(db->setting("ruleset.editable_id")), QString("b-personal"));
    // The existing set was adopted at its version 4, and no new id was made.
    EXPECT_EQ(idsMade, 0);
}

TEST_F(RepoRuleSet, UndecodableOwnDocumentIsReplacedByAFirstVersion) {
    await(db->putSetting("ruleset.editable_id", "mine"));
    // The row is written by SQL because its text '{}' lacks the content of a rule set. Loading
    // keeps the id but starts again at version 1, ignoring the 9 in the row.
    await(db->run([](Connection& c) {
        c.execute("INSERT INTO local_rule_sets (rule_set_id, version, mode, document_json, updated_at) "
                  "VALUES ('mine', 9, 'personal', '{}', 0)");
    }));
    auto document = await(own->load());
    EXPECT_EQ(document.rulesetId, "mine");
    EXPECT_EQ(document.version, 1);
    EXPECT_EQ(await(db->ruleSetById("mine"))->version, 1);
}

TEST_F(RepoRuleSet, SavesQueueNothingUntilThereIsAFamilyThenTheWholeSet) {
    auto first = await(own->load());
    RuleSetParts oneRule;
    oneRule.rules = std::vector<Rule>{makeRule("r1", "a.com")};
    auto second = first.nextVersion(clock.now, oneRule);
    await(own->save(second));
    // True asks the service to rethrow a failed apply, which the save needs in order to undo
    // itself.
    EXPECT_EQ(sync->applies, std::vector<bool>{true});
    EXPECT_EQ(sync->syncReasons, std::vector<QString>{"edição local"});
    // Without a family there is nothing to send, yet the set was still applied and a sync
    // requested.
    EXPECT_TRUE(outbox().empty());

    joinFamily();
    ParentalPin pin;
    pin.argon2Hash = QString("$argon2id$hash");
    RuleSetParts everything;
    // c1 has the source "credit". It is stored with the document but must not appear among the
    // queued rows below.
    everything.rules = std::vector<Rule>{makeRule("r1", "a.com"), makeRule("c1", "b.com", QString("credit")),
                                         makeRule("r2", "c.com")};
    everything.modes = std::vector<ModeDefinition>{mode("m1", "Foco")};
    everything.quotas = std::vector<Quota>{quota("q1", "d.com", 30)};
    everything.parentalPin = pin;
    auto third = second.nextVersion(clock.now, everything);
    await(own->save(third));
    const QString s = third.rulesetId;
    // The first save after joining sends the whole set, including r1, which was already saved in
    // version 2. The set comes first and the modes before the rules, which can refer to a mode.
    // Child rows carry @3, the version being saved.
    EXPECT_EQ(outbox(), (std::vector<QString>{"rule_set insert " + s, "rule_set_pin insert " + s,
                                              "rule_set_mode insert " + s + "/m1 @3",
                                              "rule_set_quota insert " + s + "/q1 @3",
                                              "rule insert " + s + "/r1 @3", "rule insert " + s + "/r2 @3"}));
    auto rows = await(db->queuedMutations());
    // The JSON is compared as text, so the order of keys matters as well as the values.
    EXPECT_EQ(rows[0].valueJson.toStdString(),
              R"({"value":{"id":")" + s.toStdString() +
                  R"(","family_id":"fam","owner_member_id":"mem","name":"Meu bloqueio","mode":"personal",)"
                  R"("schema_version":2,"friction":{"type":"none"},"default_action":"allow"}})");
    EXPECT_EQ(rows[1].valueJson.toStdString(),
              R"({"value":{"rule_set_id":")" + s.toStdString() + R"(","argon2_hash":"$argon2id$hash","set_by":null}})");
    // The fifth row is rule r1. Its absent schedule, expiry and mode are sent as explicit nulls
    // rather than left out.
    EXPECT_EQ(rows[4].valueJson.toStdString(),
              R"({"value":{"rule_set_id":")" + s.toStdString() +
                  R"(","external_id":"r1","action":"block","priority":10,"target":{"type":"domain","pattern":"a.com"},)"
                  R"("schedule":null,"expires_at":null,"source":"user","mode_external_id":null}})");
    for (const auto& row : rows) EXPECT_EQ(row.updatedAt, clock.now);
    auto row = await(db->ruleSetRow(s));
    // The save also stamped the stored row with the family and the member, which marks the set as
    // queued for insertion.
    EXPECT_EQ(row->familyId, QString("fam"));
    EXPECT_EQ(row->ownerMemberId, QString("mem"));

    // From now on saves queue changes, not another insert.
    await(db->deleteMutations({rows[0].id, rows[1].id, rows[2].id, rows[3].id, rows[4].id, rows[5].id}));
    await(own->save(third));
    EXPECT_TRUE(outbox().empty()) << "an equal document queues nothing";
}

TEST_F(RepoRuleSet, EachKindOfChangeQueuesItsRows) {
    joinFamily();
    // The base is version 5 and each case is saved as version 6, which explains the suffixes
    // expected below.
    RuleSetDocument base = makeDocument("s", 5, {makeRule("r1", "a.com"), makeRule("c1", "b.com", QString("credit")),
                                                 makeRule("r3", "c.com")});
    base.modes = {mode("m1", "Foco"), mode("m2", "Noite")};
    base.quotas = {quota("q1", "d.com", 30), quota("q2", "e.com", 10)};
    await(db->putSetting("ruleset.editable_id", "s"));

    struct Case {
        const char* what;
        std::function<void(RuleSetDocument&)> edit;
        std::vector<QString> expected;
    };
    // A field of the set itself is queued with @5, the version it replaces, and a child row with
    // @6, the version that brings it. Credit rules queue nothing when added or removed, nor when
    // only their source changes.
    const std::vector<Case> cases = {
        {"one rule added", [](RuleSetDocument& d) { d.rules.push_back(makeRule("r9", "z.com")); },
         {"rule insert s/r9 @6"}},
        {"friction from none to a delay",
         [](RuleSetDocument& d) { d.friction = Friction{FrictionType::delay, 30}; },
         {"rule_set update s friction @5"}},
        {"mode and default action",
         [](RuleSetDocument& d) {
             d.mode = RuleSetMode::parental;
             d.defaultAction = RuleAction::block;
         },
         {"rule_set update s mode @5", "rule_set update s default_action @5"}},
        {"credit rule added and removed",
         [](RuleSetDocument& d) {
             // Index 1 is c1, so one credit rule leaves and another arrives while the user rules
             // stay the same.
             d.rules.erase(d.rules.begin() + 1);
             d.rules.push_back(makeRule("c2", "y.com", QString("credit")));
         },
         {}},
        {"credit rule becomes a user rule", [](RuleSetDocument& d) { d.rules[1].source = QString("user"); }, {}},
        {"everything at once",
         [](RuleSetDocument& d) {
             // Two changed fields of r1 give two update rows. Inserts and updates run modes,
             // quotas, rules; deletions come last in the reverse order, so a mode goes only after
             // the rules.
             d.modes = {mode("m1", "Foco total"), mode("m3", "Estudo", false)};
             d.quotas = {quota("q1", "d.com", 45)};
             d.rules[0].target = DomainTarget{"*.a.com"};
             d.rules[0].modeId = QString("m1");
             d.rules.erase(d.rules.begin() + 2);
             d.rules.push_back(makeRule("r4", "f.com"));
         },
         {"rule_set_mode update s/m1 name @6", "rule_set_mode insert s/m3 @6",
          "rule_set_quota update s/q1 minutes_per_day @6", "rule update s/r1 target @6",
          "rule update s/r1 mode_external_id @6", "rule insert s/r4 @6", "rule delete s/r3 @6",
          "rule_set_quota delete s/q2 @6", "rule_set_mode delete s/m2 @6"}},
        {"parental PIN set, then kept", [](RuleSetDocument& d) {
             // A PIN on a set that had none queues one insert, with no version.
             ParentalPin pin;
             pin.argon2Hash = QString("h1");
             pin.setBy = QString("mem");
             d.parentalPin = pin;
         },
         {"rule_set_pin insert s"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // The previous case left version 6 stored, so the base is written back and the outbox
        // emptied before each edit.
        storeStamped(base);
        await(db->run([](Connection& c) { c.execute("DELETE FROM pending_mutations"); }));
        RuleSetDocument next = base;
        next.version = base.version + 1;
        testCase.edit(next);
        await(own->save(next));
        EXPECT_EQ(outbox(), testCase.expected);
    }
    // Removing the PIN queues nothing.
    RuleSetDocument withPin = base;
    // Here the stored set has the PIN and the saved one does not; the version stays at 5, so the
    // PIN is the only difference.
    withPin.parentalPin = ParentalPin{QString("h1"), false, std::nullopt};
    storeStamped(withPin);
    await(db->run([](Connection& c) { c.execute("DELETE FROM pending_mutations"); }));
    await(own->save(base));
    EXPECT_TRUE(outbox().empty());
}

TEST_F(RepoRuleSet, RefusedApplyRestoresThePreviousDocumentAndQueuesNothing) {
    joinFamily();
    storeStamped(makeDocument("s", 5, {makeRule("r1", "a.com")}));
    await(db->putSetting("ruleset.editable_id", "s"));
    sync->refuse = true;
    auto next = makeDocument("s", 6, {makeRule("r1", "a.com"), makeRule("r2", "b.com")});
    // The new document has to be stored before it can be applied, so a refusal means putting the
    // old one back. The caller still gets the exception.
    EXPECT_THROW(await(own->save(next)), EnforcementRefusal);
    auto stored = await(db->ruleSetById("s"));
    EXPECT_EQ(stored->version, 5);
    EXPECT_EQ(ruleIds(*stored), std::vector<QString>{"r1"});
    EXPECT_TRUE(outbox().empty());
    // No sync is requested either, since there is no accepted change to send.
    EXPECT_TRUE(sync->syncReasons.empty());
    EXPECT_EQ(await(db->ruleSetRow("s"))->origin, "server");
}

TEST_F(RepoRuleSet, AuthoredSetsAppliedHereOnlyWhenAssigned) {
    joinFamily();
    LocalRuleSetRepositories repositories(*db, sync, own);
    // Getting the repository works even when the set is absent; only load needs the document.
    auto missing = repositories.forTarget(RuleSetTarget::authored("child-set", RulePlatform::android));
    // Caught by hand rather than with EXPECT_THROW, because the message must name the set and tell
    // the user to synchronise.
    try {
        await(missing->load());
        FAIL() << "a set that is not here cannot be loaded";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(),
                  "O conjunto child-set ainda não está neste aparelho. Sincronize antes de editá-lo.");
    }
    // Saving it stores a local, unassigned row, applies nothing and queues an insert.
    auto document = makeDocument("child-set", 1);
    document.mode = RuleSetMode::parental;
    await(missing->save(document));
    // The rules of an unassigned set are meant for another device, so they are not applied here,
    // though the insert is queued and a sync requested.
    EXPECT_TRUE(sync->applies.empty());
    auto row = await(db->ruleSetRow("child-set"));
    EXPECT_EQ(row->origin, "local");
    EXPECT_FALSE(row->assignedToDevice);
    EXPECT_EQ(outbox(), std::vector<QString>{"rule_set insert child-set"});
    EXPECT_EQ(sync->syncReasons, std::vector<QString>{"edição local"});

    // A set assigned to this device is applied.
    storeStamped(makeDocument("mine-too", 2));
    auto assigned = repositories.forTarget(RuleSetTarget::authored("mine-too", RulePlatform::windows));
    await(assigned->save(makeDocument("mine-too", 3)));
    // applies was empty until now, so the single entry comes from this save of the assigned set.
    EXPECT_EQ(sync->applies, std::vector<bool>{true});
}

// Repositories are kept by set id and the platform is ignored, so two callers editing one set
// share an instance. These comparisons are of shared pointers, that is of identity.
TEST_F(RepoRuleSet, RepositoriesAreOnePerSetWhateverThePlatform) {
    LocalRuleSetRepositories repositories(*db, sync, own);
    // The personal target gives back the very repository passed to the constructor.
    EXPECT_EQ(repositories.forTarget(RuleSetTarget::personal()), own);
    auto a = repositories.forTarget(RuleSetTarget::authored("x", RulePlatform::android));
    auto b = repositories.forTarget(RuleSetTarget::authored("x", RulePlatform::windows));
    auto c = repositories.forTarget(RuleSetTarget::authored("y", RulePlatform::windows));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, own);
}

TEST_F(RepoRuleSet, WatchResolvesTheSetAndSkipsMomentsWithoutADocument) {
    std::vector<std::int64_t> versions;
    // Listening starts before the set has an id, so the watch and the call on the next line both
    // need one; a single id must be made for the two.
    auto subscription = own->watch().listen([&](const RuleSetDocument& d) { versions.push_back(d.version); });
    EXPECT_EQ(await(own->targetRuleSetId()), "new-id-1") << "the watch and the caller agree on one set";
    EXPECT_EQ(idsMade, 1);
    settle(*db);
    EXPECT_EQ(await(db->setting("ruleset.editable_id")), QString("new-id-1"));
    // The id is settled by now, but no document exists under it, and the watch passes over that
    // state without a value or an error.
    EXPECT_TRUE(versions.empty()) << "watching never creates the document";
    auto document = await(own->load());
    settle(*db);
    await(own->save(document.nextVersion(clock.now)));
    settle(*db);
    // Damages the stored text directly. The watch sees the row change but cannot decode it, so no
    // third value may arrive.
    await(db->run([](Connection& c) {
        c.execute("UPDATE local_rule_sets SET document_json = 'oops' WHERE rule_set_id = 'new-id-1'");
    }));
    settle(*db);
    EXPECT_EQ(versions, (std::vector<std::int64_t>{1, 2}));
    subscription.cancel();
    // document is still version 1, so two steps give version 3. It is saved after the cancellation
    // and must not be delivered.
    await(own->save(document.nextVersion(clock.now).nextVersion(clock.now)));
    settle(*db);
    EXPECT_EQ(versions.size(), 2u);
}
