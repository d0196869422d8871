/*
 * Checks how queued local changes become an ordered list of backend writes, and what happens to
 * the rest of a document when one write fails. Rows made by a helper go through planPush, which
 * collapses changes to the same field, groups fields of one entity and orders the steps of each
 * document. sendPushPlan then walks the plan with callbacks for sending and discarding, and the
 * outcome of each send decides the fate of later steps. The mapping from entity types to tables is
 * tested on its own.
 */
#include <gtest/gtest.h>

#include "core/sync/push_plan.h"
#include "task_wait.h"

namespace murvello {
namespace {

const QDateTime kT0 = QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate);

// The id also becomes the value, so a surviving id tells which value would be sent. `seconds` sets
// the age that decides between changes to one key.
PendingMutation row(std::int64_t id, const char* type, const char* entity, const char* op, int seconds,
                    std::optional<QString> field = std::nullopt) {
    PendingMutation m;
    m.id = id;
    m.entityType = QString::fromLatin1(type);
    m.entityId = QString::fromLatin1(entity);
    m.op = QString::fromLatin1(op);
    m.field = std::move(field);
    m.valueJson = QStringLiteral("{\"value\":%1}").arg(id);
    m.updatedAt = kT0.addSecs(seconds);
    return m;
}

// Each group as "type entity op [ids]".
std::vector<std::string> describe(const std::vector<PushGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& group : groups) {
        // The first row speaks for the whole group, so a group must not be empty.
        std::string text = (group[0].entityType + ' ' + group[0].entityId + ' ' + group[0].op).toStdString();
        for (const auto& m : group) text += ' ' + std::to_string(m.id);
        out.push_back(text);
    }
    return out;
}

std::vector<std::int64_t> ids(const std::vector<PendingMutation>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& m : rows) out.push_back(m.id);
    return out;
}

TEST(SyncPushMapping, TablesKeysAndIdentify) {
    const auto rule = pushMappingFor("rule");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->table, "rules");
    EXPECT_EQ(rule->deletion, PushDeletion::logical);
    // The last key column takes the rest of the id, "/" included.
    const auto values = rule->identify("set-1/ext/with/slash");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (std::pair<QString, QString>{"rule_set_id", "set-1"}));
    EXPECT_EQ(values[1], (std::pair<QString, QString>{"external_id", "ext/with/slash"}));
    // An id without "/" still yields both key columns, the last one empty.
    EXPECT_EQ(rule->identify("only")[1].second, "");

    EXPECT_EQ(pushMappingFor("rule_set_pin")->conflictColumn, "rule_set_id");
    EXPECT_EQ(pushMappingFor("device_rule_assignment")->deletion, PushDeletion::physical);
    EXPECT_EQ(pushMappingFor("device_rule_assignment")->table, "device_rule_assignments");
    EXPECT_EQ(pushMappingFor("rule_set_quota")->table, "rule_set_quotas");
    // A type without a table has no mapping, and callers must test for that before using the
    // result.
    EXPECT_FALSE(pushMappingFor("game_event"));
    EXPECT_EQ(fieldKeyOf(row(1, "rule", "s/r", "update", 0, "priority")).toString(), "rule/s/r.priority");
    EXPECT_EQ(fieldKeyOf(row(1, "rule", "s/r", "insert", 0)).toString(), "rule/s/r");
}

TEST(SyncPushPlan, CollapsesPerFieldAndGroupsFieldsOfOneEntity) {
    // Rows 1, 2 and 4 change the priority and row 4 is the newest, so 1 and 2 are superseded. The
    // action from row 3 joins the same group, giving one write for two fields.
    const auto plan = planPush({row(1, "rule", "s/r", "update", 0, "priority"), row(2, "rule", "s/r", "update", 1, "priority"),
                                row(3, "rule", "s/r", "update", 2, "action"), row(4, "rule", "s/r", "update", 3, "priority")});
    EXPECT_EQ(describe(plan.groups), (std::vector<std::string>{"rule s/r update 4 3"}));  // priority keeps its first place
    EXPECT_EQ(ids(plan.superseded), (std::vector<std::int64_t>{1, 2}));
}

TEST(SyncPushPlan, TheLastWholeRowOperationOnAnEntityWins) {
    // Insert, delete, insert of one rule: the rule must end present.
    auto plan = planPush({row(1, "rule", "s/r", "insert", 0), row(2, "rule", "s/r", "delete", 1),
                          row(3, "rule", "s/r", "insert", 2)});
    EXPECT_EQ(describe(plan.groups), (std::vector<std::string>{"rule s/r insert 3"}));
    EXPECT_EQ(ids(plan.superseded), (std::vector<std::int64_t>{1, 2}));

    // A mode deleted and added again: the re-insert, not the deletion that the
    // document order would send after it.
    plan = planPush({row(1, "rule_set_mode", "s/m", "delete", 0), row(2, "rule_set_mode", "s/m", "insert", 1)});
    EXPECT_EQ(describe(plan.groups), (std::vector<std::string>{"rule_set_mode s/m insert 2"}));

    // An update made before the re-insert is part of the older row; one after it stays.
    plan = planPush({row(1, "rule", "s/r", "update", 0, "priority"), row(2, "rule", "s/r", "delete", 1),
                     row(3, "rule", "s/r", "insert", 2), row(4, "rule", "s/r", "update", 3, "action")});
    EXPECT_EQ(describe(plan.groups), (std::vector<std::string>{"rule s/r insert 3", "rule s/r update 4"}));
    // The deletion is listed before the older update although its id is higher, so this list does
    // not follow queue order.
    EXPECT_EQ(ids(plan.superseded), (std::vector<std::int64_t>{2, 1}));
}

TEST(SyncPushPlan, DocumentStepsGatherAtTheDocumentsFirstGroup) {
    // The steps of "s" move up to where row 2 stands: the set, added modes and quotas, rules,
    // removed quotas and modes, the PIN, and last the assignment. Adding modes first means a rule
    // never goes out before the mode it may name. Row 8 belongs to "s" through the second part of
    // its id, not to device "d1". Rows 1 and 10 keep their places around the block.
    const auto plan = planPush({
        row(1, "device", "d1", "update", 0, "name"),
        row(2, "rule_set", "s", "insert", 1),
        row(3, "rule", "s/r1", "insert", 2),
        row(4, "rule_set_mode", "s/m-new", "insert", 3),
        row(5, "rule_set_pin", "s", "insert", 4),
        row(6, "rule_set_mode", "s/m-old", "delete", 5),
        row(7, "rule_set_quota", "s/q-old", "delete", 6),
        row(8, "device_rule_assignment", "d1/s", "delete", 7),
        row(9, "rule_set_quota", "s/q-new", "insert", 8),
        row(10, "rule", "other/r", "insert", 9),
    });
    EXPECT_EQ(describe(plan.groups), (std::vector<std::string>{
                                         "device d1 update 1",
                                         "rule_set s insert 2",
                                         "rule_set_mode s/m-new insert 4",
                                         "rule_set_quota s/q-new insert 9",
                                         "rule s/r1 insert 3",
                                         "rule_set_quota s/q-old delete 7",
                                         "rule_set_mode s/m-old delete 6",
                                         "rule_set_pin s insert 5",
                                         "device_rule_assignment d1/s delete 8",
                                         "rule other/r insert 10",
                                     }));
}

TEST(SyncPushPlan, RetryHoldsBackAndDropDiscardsTheLaterStepsOfItsDocument) {
    // Three documents: "a" meets a retry at row 1, "b" a drop at row 4, and the device row belongs
    // to neither, so it must go out regardless.
    const std::vector<PendingMutation> rows{
        row(1, "rule_set_mode", "a/m", "insert", 0), row(2, "rule_set_mode", "a/m2", "insert", 0),
        row(3, "rule", "a/r", "insert", 1),          row(4, "rule_set_mode", "b/m", "update", 2, "name"),
        row(5, "rule", "b/r", "insert", 3),          row(6, "rule_set_quota", "b/q", "delete", 4),
        row(7, "device", "d", "update", 5, "name"),
    };
    std::vector<std::int64_t> sent;
    std::vector<std::int64_t> discarded;
    // The id is recorded when the callback is called, not when its task runs. The inner coroutines
    // capture nothing, because a capture would live in a temporary closure that is gone once the
    // task has been returned.
    auto send = [&](PushGroup group) -> QCoro::Task<PushOutcome> {
        sent.push_back(group[0].id);
        if (group[0].id == 1) return []() -> QCoro::Task<PushOutcome> { co_return PushOutcome::retry; }();
        if (group[0].id == 4) return []() -> QCoro::Task<PushOutcome> { co_return PushOutcome::dropped; }();
        return []() -> QCoro::Task<PushOutcome> { co_return PushOutcome::accepted; }();
    };
    auto discard = [&](PushGroup group) -> QCoro::Task<void> {
        discarded.push_back(group[0].id);
        return []() -> QCoro::Task<void> { co_return; }();
    };
    testing::await(sendPushPlan(planPush(rows), discard, send));
    // a/m2 shares the retried step and is still sent; a/r stays queued unsent.
    EXPECT_EQ(sent, (std::vector<std::int64_t>{1, 2, 4, 7}));
    // Dropping b/m also gives up the rule and the quota deletion queued behind it. Row 3 is absent
    // here because a retry only postpones.
    EXPECT_EQ(discarded, (std::vector<std::int64_t>{5, 6}));
}

}  // namespace
}  // namespace murvello
