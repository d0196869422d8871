/*
 * Checks how rule sets and the applied document are stored, replaced, merged and watched. Tests
 * write documents through the database and then read either the plain row or the decoded document,
 * and the two kinds of reader differ when the stored text can't be decoded. Replacing the assigned
 * sets takes an optional predicate that picks which stored rules survive a newer document. The
 * clock stands at 12:00 while the sample documents are dated 10:00, so a stored time shows which
 * of the two it came from.
 */
#include "db_test_support.h"

#include <gtest/gtest.h>

using namespace murvello;
using murvello::testing::await;
using murvello::testing::makeDocument;
using murvello::testing::makeRule;
using murvello::testing::ruleIds;
using murvello::testing::settle;

namespace {

struct DbRuleSets : murvello::testing::ClockedDatabase {

    // Inserts with SQL, past the upsert, so that the document column can hold text no document
    // would produce. Rows are assigned by default, so only failed decoding can keep them out of
    // assignedIds.
    void storeRaw(const QString& id, const QString& json, bool assigned = true) {
        await(db->run([id, json, assigned](Connection& c) {
            c.execute("INSERT INTO local_rule_sets (rule_set_id, version, mode, document_json, "
                      "assigned_to_device, updated_at) VALUES (?, 1, 'personal', ?, ?, 0)",
                      sqlArgs(id, json, assigned));
        }));
    }
    std::vector<QString> assignedIds() {
        std::vector<QString> ids;
        for (const auto& document : await(db->assignedRuleSets())) ids.push_back(document.rulesetId);
        return ids;
    }
};

// Keeps rules this device added for spent credit or granted time until they expire.
RulePredicate keepLiveLocalRules(QDateTime now) {
    // The time is captured by value, so the predicate keeps judging by the moment it was made for,
    // even if the clock moves on.
    return [now](const Rule& rule) {
        // A rule without an expiry is not kept, and one that expires exactly at the given time
        // counts as expired.
        return rule.expiresAt && *rule.expiresAt > now &&
               (rule.source == QString("credit") || rule.id.startsWith("grant-"));
    };
}

}  // namespace

TEST_F(DbRuleSets, UpsertWritesOnlyTheGivenOptionalValues) {
    RuleSetUpsertOptions local;
    local.origin = "local";
    local.name = QString("Meu bloqueio");
    local.assignedToDevice = true;
    await(db->upsertRuleSet(makeDocument("s1", 1), local));
    // Name and assignment are not given here, so the stored ones stay. Origin always carries a
    // value, so the earlier "local" is overwritten.
    await(db->upsertRuleSet(makeDocument("s1", 2)));
    auto row = await(db->ruleSetRow("s1"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->origin, "server") << "an upsert without origin writes the default";
    EXPECT_EQ(row->name, QString("Meu bloqueio"));
    EXPECT_TRUE(row->assignedToDevice);
    EXPECT_EQ(row->version, 2);
    EXPECT_EQ(row->mode, "personal");
    // The document's own date wins over the clock, which stands at 12:00.
    EXPECT_EQ(row->updatedAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(row->documentJson, QString::fromStdString(makeDocument("s1", 2).toJsonText()));

    auto undated = makeDocument("s2");
    // With no date in the document, the row falls back to the clock.
    undated.updatedAt.reset();
    await(db->upsertRuleSet(undated));
    auto fresh = await(db->ruleSetRow("s2"));
    EXPECT_EQ(fresh->name, std::nullopt);
    EXPECT_FALSE(fresh->assignedToDevice);
    EXPECT_EQ(fresh->updatedAt, clock.now);
}

TEST_F(DbRuleSets, MetadataUpdatesWriteNullsAndStampingTouchesOnlyOwnerColumns) {
    RuleSetUpsertOptions named;
    named.name = QString("Casa");
    named.familyId = QString("f0");
    await(db->upsertRuleSet(makeDocument("s1"), named));
    // Here nullopt clears the name, whereas an upsert that leaves the name out keeps it.
    await(db->updateRuleSetMetadata("s1", std::nullopt, QString("m1"), QString("f1")));
    auto row = await(db->ruleSetRow("s1"));
    EXPECT_EQ(row->name, std::nullopt);
    EXPECT_EQ(row->ownerMemberId, QString("m1"));
    await(db->stampRuleSetOwner("f2", "m2", "s1"));
    // Stamping an id that isn't stored must neither fail nor create a row; the last check confirms
    // there is none.
    await(db->stampRuleSetOwner("f2", "m2", "missing"));
    auto stamped = await(db->ruleSetRow("s1"));
    EXPECT_EQ(stamped->familyId, QString("f2"));
    EXPECT_EQ(stamped->ownerMemberId, QString("m2"));
    EXPECT_EQ(stamped->version, row->version);
    EXPECT_EQ(await(db->ruleSetRow("missing")), std::nullopt);
}

TEST_F(DbRuleSets, UndecodableRowsAreAbsentForDocumentReadersOnly) {
    // Three ways to fail: an object without the document's fields, text that is not JSON, and
    // valid JSON of the wrong shape.
    storeRaw("a-empty-object", "{}");
    storeRaw("b-not-json", "not json");
    storeRaw("c-array", "[1]");
    await(db->upsertRuleSet(makeDocument("d-good"), {.assignedToDevice = true}));
    // A row that can't be decoded reads just like an id that was never stored, so callers handle
    // one case instead of two.
    for (const char* id : {"a-empty-object", "b-not-json", "c-array", "zz-missing"}) {
        EXPECT_EQ(await(db->ruleSetById(id)), std::nullopt) << id;
    }
    EXPECT_EQ(assignedIds(), (std::vector<QString>{"d-good"}));
    // This reader returns plain rows without decoding them, so the three bad rows count along with
    // the good one.
    EXPECT_EQ(await(db->allRuleSets()).size(), 4u);

    std::vector<bool> delivered;
    auto subscription = db->watchRuleSetDocument("b-not-json")
                            .listen(nullptr, [&](const std::optional<RuleSetDocument>& d) {
                                delivered.push_back(d.has_value());
                            });
    settle(*db);
    // The watcher still gets its first delivery, with an empty value, so a listener isn't left
    // waiting on a bad row.
    EXPECT_EQ(delivered, std::vector<bool>{false});
}

TEST_F(DbRuleSets, AllRuleSetsOrderByNameWithNullsFirstThenId) {
    await(db->upsertRuleSet(makeDocument("3"), {.name = QString("B")}));
    await(db->upsertRuleSet(makeDocument("2"), {.name = QString("A")}));
    await(db->upsertRuleSet(makeDocument("9")));
    await(db->upsertRuleSet(makeDocument("1"), {.name = QString("B")}));
    std::vector<QString> ids;
    for (const auto& row : await(db->allRuleSets())) ids.push_back(row.ruleSetId);
    // "9" has no name and comes first, then "2" with name A. "1" and "3" share the name B, so the
    // id decides, although "3" was stored earlier.
    EXPECT_EQ(ids, (std::vector<QString>{"9", "2", "1", "3"}));
}

TEST_F(DbRuleSets, ReplacingAssignedSetsKeepsTheEditableOneAndKeepsRows) {
    // This setting names the set that stays assigned even when a replacement list leaves it out.
    await(db->putSetting("ruleset.editable_id", "own"));
    for (const char* id : {"own", "old", "kept"}) {
        await(db->upsertRuleSet(makeDocument(id), {.assignedToDevice = true, .name = QString(id)}));
    }
    RuleSetUpsertOptions local;
    local.origin = "local";
    local.name = QString("kept-name");
    // Gives "kept" a local origin and a new name, to see which of them survives the replacement.
    await(db->upsertRuleSet(makeDocument("kept"), local));
    await(db->replaceAssignedRuleSets({makeDocument("kept", 2), makeDocument("new")}));
    // "old" is missing from the new list and loses its assignment; "own" is missing too but is
    // protected by the setting.
    EXPECT_EQ(assignedIds(), (std::vector<QString>{"kept", "new", "own"}));
    auto kept = await(db->ruleSetRow("kept"));
    // Replacement writes the origin anew but leaves the name alone, since the incoming document
    // carries none.
    EXPECT_EQ(kept->origin, "server");
    EXPECT_EQ(kept->name, QString("kept-name"));
    EXPECT_FALSE(await(db->ruleSetRow("old"))->assignedToDevice);

    // An empty list is a valid replacement: it unassigns everything but the editable set and
    // deletes no rows, so all four remain.
    await(db->replaceAssignedRuleSets({}));
    EXPECT_EQ(assignedIds(), (std::vector<QString>{"own"}));
    EXPECT_EQ(await(db->allRuleSets()).size(), 4u);
}

TEST_F(DbRuleSets, FailedReplacementChangesNothing) {
    await(db->upsertRuleSet(makeDocument("old"), {.assignedToDevice = true}));
    int calls = 0;
    // Throws on the first call, because the counter is raised before it is compared.
    RulePredicate failing = [&calls](const Rule&) -> bool {
        if (++calls > 0) throw std::runtime_error("predicate failed");
        return false;
    };
    // The predicate is asked about stored rules, so "b" needs one already in place for the failure
    // to happen.
    await(db->upsertRuleSet(makeDocument("b", 1, {makeRule("r", "x.com")})));
    // "a" stands ahead of the failing "b", so finding no row for it afterwards shows that the
    // replacement is undone as a whole.
    EXPECT_ANY_THROW(await(db->replaceAssignedRuleSets({makeDocument("a"), makeDocument("b")}, failing)));
    EXPECT_EQ(assignedIds(), (std::vector<QString>{"old"}));
    EXPECT_EQ(await(db->ruleSetRow("a")), std::nullopt);
}

TEST_F(DbRuleSets, LocalRuleMergeKeepsLiveCreditAndGrantRules) {
    const QDateTime now = clock.now;
    const auto credit = makeRule("c1", "a.com", QString("credit"), now.addSecs(600));
    const auto grant = makeRule("grant-1", "b.com", QString("guardian"), now.addSecs(600));
    const auto expired = makeRule("c2", "c.com", QString("credit"), now.addSecs(-1));
    const auto user = makeRule("u1", "d.com", QString("user"));
    // One merge: what is stored, what comes in, whether a predicate is given, and the version and
    // rule order expected afterwards.
    struct Case {
        const char* what;
        std::int64_t storedVersion;
        std::vector<Rule> storedRules;
        std::int64_t incomingVersion;
        std::vector<Rule> incomingRules;
        bool withPredicate;
        std::int64_t expectedVersion;
        std::vector<QString> expectedRules;
    };
    // With a predicate, the higher version is kept: stored 7 against incoming 5 stays 7. Incoming
    // rules come first, then the surviving stored ones in their stored order, so stored u1, c1
    // with incoming u1 gives u1, c1. Without a predicate, the incoming document replaces
    // everything, even with a lower version.
    const std::vector<Case> cases = {
        {"lower incoming version is raised", 7, {user}, 5, {user}, true, 7, {"u1"}},
        {"without a predicate the document is stored as it came", 7, {credit}, 5, {user}, false, 5, {"u1"}},
        {"live credit rule is appended", 7, {user, credit}, 8, {user}, true, 8, {"u1", "c1"}},
        {"expired credit rule is dropped", 7, {user, expired}, 8, {user}, true, 8, {"u1"}},
        {"grant rule kept in stored order", 7, {grant, credit}, 8, {}, true, 8, {"grant-1", "c1"}},
        {"incoming rule with the same id wins", 7, {credit}, 8, {makeRule("c1", "z.com")}, true, 8, {"c1"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // All cases share the set "s". The plain upsert overwrites what the previous case left,
        // even when that had a higher version.
        await(db->upsertRuleSet(makeDocument("s", testCase.storedVersion, testCase.storedRules)));
        await(db->replaceAssignedRuleSets(
            {makeDocument("s", testCase.incomingVersion, testCase.incomingRules)},
            testCase.withPredicate ? keepLiveLocalRules(now) : RulePredicate{}));
        auto stored = await(db->ruleSetById("s"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->version, testCase.expectedVersion);
        EXPECT_EQ(ruleIds(*stored), testCase.expectedRules);
    }
    // The incoming rule's content is what stays.
    auto stored = await(db->ruleSetById("s"));
    // Both rules are called c1, so the id alone can't tell them apart; the stored one had the
    // pattern a.com.
    EXPECT_EQ(std::get<DomainTarget>(stored->rules[0].target).pattern, "z.com");
}

TEST_F(DbRuleSets, AppliedDocumentRowRecordsSuccessAndFailure) {
    // With nothing applied yet there is no row to carry the error, and recording a failure must
    // not create one.
    await(db->recordApplyFailure("recusado"));
    EXPECT_EQ(await(db->run([](Connection& c) { return rule_set_tables::appliedRow(c); })), std::nullopt);

    std::vector<std::optional<std::int64_t>> versions;
    auto subscription = db->watchAppliedDocument().listen(nullptr, [&](const std::optional<RuleSetDocument>& d) {
        versions.push_back(d ? std::optional(d->version) : std::nullopt);
    });
    settle(*db);
    // The ids are passed as b, a to show that they are stored in the given order, not sorted.
    await(db->saveAppliedDocument(makeDocument("merged", 4), {"b", "a"}));
    await(db->recordApplyFailure("O serviço recusou"));
    auto row = await(db->run([](Connection& c) { return rule_set_tables::appliedRow(c); }));
    ASSERT_TRUE(row);
    // The table holds its single applied document under the fixed id 0, so a later save replaces
    // it.
    EXPECT_EQ(row->id, 0);
    EXPECT_EQ(row->version, 4);
    EXPECT_EQ(row->sourceRuleSetIds, QString(R"(["b","a"])"));
    EXPECT_EQ(row->appliedAt, clock.now);
    EXPECT_EQ(row->lastError, QString("O serviço recusou"));

    // A successful save clears the error left by the earlier failure.
    await(db->saveAppliedDocument(makeDocument("merged", 5), {"a"}));
    EXPECT_EQ(await(db->run([](Connection& c) { return rule_set_tables::appliedRow(c); }))->lastError, std::nullopt);
    EXPECT_EQ(await(db->appliedDocument())->version, 5);
    await(db->clearAppliedDocument());
    EXPECT_EQ(await(db->appliedDocument()), std::nullopt);
    settle(*db);
    EXPECT_EQ(versions.front(), std::nullopt);
    EXPECT_EQ(versions.back(), std::nullopt);
    // The saves are not each followed by settle, so the test checks the first and last deliveries
    // and that version 5 was seen, not an exact list.
    EXPECT_NE(std::find(versions.begin(), versions.end(), std::optional<std::int64_t>(5)), versions.end());
}
