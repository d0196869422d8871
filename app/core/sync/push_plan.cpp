/*
 * Turns queued outbox rows into an ordered push and then carries it out. Planning collapses the
 * rows to the latest per field, sets aside field updates older than a whole-row change of the same
 * entity, groups the rest by entity and operation, and sorts the groups so that the parts of a
 * rule set document follow DocumentStep. Sending walks those groups through the two callbacks and
 * asks the same placeOf which document and step a group belongs to. Both halves compare
 * DocumentStep values by number, so reordering that enum changes the sending order and the
 * handling of failed steps together.
 */
#include "core/sync/push_plan.h"

#include "core/apply/rule_set_merge.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace murvello {

namespace {

// Compared with the op text of the outbox rows. An op other than kUpdate is treated as a change of
// the whole row.
const QString kUpdate = QStringLiteral("update");
const QString kDelete = QStringLiteral("delete");

PushMapping mapping(const char* table, std::vector<QString> keys, PushDeletion deletion,
                    std::optional<QString> conflict = std::nullopt) {
    return PushMapping{QString::fromLatin1(table), std::move(keys), deletion, std::move(conflict)};
}

}  // namespace

// Splits at "/" and pairs the parts with the key columns by position. With keys rule_set_id and
// external_id, "rs1/a/b" gives "rs1" and "a/b"; with the one key id, the text stays whole. An id
// with too few parts still yields a pair per key column, the missing ones holding an empty value.
std::vector<std::pair<QString, QString>> PushMapping::identify(const QString& entityId) const {
    const QStringList parts = entityId.split(QLatin1Char('/'));
    std::vector<std::pair<QString, QString>> values;
    for (qsizetype i = 0; i < static_cast<qsizetype>(keyColumns.size()); ++i) {
        QString value;
        if (i < parts.size()) {
            value = i + 1 == static_cast<qsizetype>(keyColumns.size()) ? parts.mid(i).join(QLatin1Char('/'))
                                                                        : parts[i];
        }
        values.emplace_back(keyColumns[static_cast<std::size_t>(i)], value);
    }
    return values;
}

// The order of the key columns must match the order of the parts in the entity id, because
// identify pairs them by position. A type not listed gives nullopt.
std::optional<PushMapping> pushMappingFor(const QString& entityType) {
    const QString id = QStringLiteral("id");
    const QString ruleSetId = QStringLiteral("rule_set_id");
    const QString externalId = QStringLiteral("external_id");
    if (entityType == QLatin1String("rule_set")) return mapping("rule_sets", {id}, PushDeletion::physical);
    // The PIN row is keyed by its rule set, so the column that identifies it is also the one its
    // upsert conflicts on.
    if (entityType == QLatin1String("rule_set_pin")) {
        return mapping("rule_set_pins", {ruleSetId}, PushDeletion::physical, ruleSetId);
    }
    if (entityType == QLatin1String("rule")) return mapping("rules", {ruleSetId, externalId}, PushDeletion::logical);
    if (entityType == QLatin1String("rule_set_mode")) {
        return mapping("rule_set_modes", {ruleSetId, externalId}, PushDeletion::logical);
    }
    if (entityType == QLatin1String("rule_set_quota")) {
        return mapping("rule_set_quotas", {ruleSetId, externalId}, PushDeletion::logical);
    }
    // Although rule_set_id is one of its keys, placeOf gives this type no step, so assignments are
    // sent outside the document order.
    if (entityType == QLatin1String("device_rule_assignment")) {
        return mapping("device_rule_assignments", {QStringLiteral("device_id"), ruleSetId}, PushDeletion::physical);
    }
    if (entityType == QLatin1String("device")) return mapping("devices", {id}, PushDeletion::physical);
    if (entityType == QLatin1String("tamper_event")) return mapping("tamper_events", {id}, PushDeletion::physical);
    return std::nullopt;
}

// A field update reads like "rule/rs1/r1.name"; a whole-row change stops at "rule/rs1/r1".
QString FieldKey::toString() const {
    QString text = entityType + QLatin1Char('/') + entityId;
    if (!wholeRow && field) text += QLatin1Char('.') + *field;
    return text;
}

// An insert and a delete of one entity get equal keys and so compete for one place, while updates
// of two different fields get different keys and both survive the collapse.
FieldKey fieldKeyOf(const PendingMutation& row) {
    if (row.op == kUpdate) return FieldKey{row.entityType, row.entityId, row.field, false};
    return FieldKey{row.entityType, row.entityId, std::nullopt, true};
}

std::optional<DocumentPlace> placeOf(const QString& entityType, const QString& entityId, const QString& op) {
    std::optional<DocumentStep> step;
    // The operation matters for modes and quotas alone: they are written before the rules and
    // deleted after them. The other types have one step whatever the operation.
    const bool deletion = op == kDelete;
    if (entityType == QLatin1String("rule_set")) step = DocumentStep::ruleSet;
    else if (entityType == QLatin1String("rule_set_pin")) step = DocumentStep::pin;
    else if (entityType == QLatin1String("rule_set_mode")) step = deletion ? DocumentStep::modeDeletion : DocumentStep::modeWrite;
    else if (entityType == QLatin1String("rule_set_quota")) step = deletion ? DocumentStep::quotaDeletion : DocumentStep::quotaWrite;
    else if (entityType == QLatin1String("rule")) step = DocumentStep::rule;
    if (!step) return std::nullopt;
    // Each type given a step above also has a mapping, which is why the result is dereferenced
    // unchecked. A type added above needs its entry in pushMappingFor as well.
    const auto mapping = pushMappingFor(entityType);
    QString key;
    QString id;
    for (const auto& [column, value] : mapping->identify(entityId)) {
        if (column == QLatin1String("rule_set_id")) key = value;
        if (column == QLatin1String("id")) id = value;
    }
    bool hasRuleSetId = std::any_of(mapping->keyColumns.begin(), mapping->keyColumns.end(),
                                    [](const QString& c) { return c == QLatin1String("rule_set_id"); });
    // A rule set is named by its own id and its parts by rule_set_id, so "rs1" as a rule set and
    // "rs1/r1" as a rule both get the document key "rs1".
    return DocumentPlace{hasRuleSetId ? key : id, *step};
}

PushPlan planPush(const std::vector<PendingMutation>& rows) {
    auto at = [](const PendingMutation& row) { return row.updatedAt; };
    auto collapsed = collapseLatestPerField<PendingMutation, FieldKey>(
        rows, std::function<FieldKey(const PendingMutation&)>(fieldKeyOf), at);

    PushPlan plan;
    plan.superseded = std::move(collapsed.superseded);

    // A field update made before the entity's latest insert or delete belongs to
    // a row that no longer exists (or was re-inserted whole): it must not be
    // replayed over the newer state. Rows of one time keep their queue order.
    std::vector<PendingMutation> surviving;
    const auto& latest = collapsed.latest;
    for (const auto& row : latest) {
        bool stale = false;
        if (row.op == kUpdate) {
            for (const auto& other : latest) {
                if (other.op == kUpdate || other.entityType != row.entityType || other.entityId != row.entityId) continue;
                // The queue id decides between equal times. An update with id 7 is stale against a
                // delete with id 9 of the same time, but survives an insert with id 5.
                if (other.updatedAt > row.updatedAt ||
                    (other.updatedAt == row.updatedAt && other.id > row.id)) {
                    stale = true;
                }
            }
        }
        (stale ? plan.superseded : surviving).push_back(row);
    }

    // Group by entity and operation, groups in the order of their first row.
    std::vector<QString> groupKeys;
    // Runs parallel to groupKeys: the index found there is the index of the group here.
    std::vector<PushGroup> groups;
    for (const auto& row : surviving) {
        // The operation is part of the key, so updates of several fields of one entity share a
        // group, while an insert of that entity stays in a group of its own.
        const QString key = row.entityType + QLatin1Char('|') + row.entityId + QLatin1Char('|') + row.op;
        const auto found = std::find(groupKeys.begin(), groupKeys.end(), key);
        if (found == groupKeys.end()) {
            groupKeys.push_back(key);
            groups.push_back({row});
        } else {
            groups[static_cast<std::size_t>(found - groupKeys.begin())].push_back(row);
        }
    }

    // Every group of a document gathers at the position of its first group from
    // the mode writes on; rule set and PIN rows keep their own positions.
    std::vector<std::tuple<std::size_t, int, std::size_t>> order;
    std::map<QString, std::size_t> documentSlot;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& first = groups[i].front();
        const auto place = placeOf(first.entityType, first.entityId, first.op);
        if (!place || place->step == DocumentStep::ruleSet || place->step == DocumentStep::pin) {
            order.emplace_back(i, 0, i);
            continue;
        }
        // The first group of a document fixes the slot and later ones reuse it. Say group 0 is a
        // rule of rs1, group 1 the rule set rs2 and group 2 a mode write of rs1: the entries are
        // (0,4,0), (1,0,1) and (0,2,2), which sort to the order 2, 0, 1. The index at the end
        // keeps groups of equal slot and step in their earlier order.
        const auto slot = documentSlot.try_emplace(place->documentKey, i).first->second;
        order.emplace_back(slot, static_cast<int>(place->step), i);
    }
    std::sort(order.begin(), order.end());
    for (const auto& entry : order) plan.groups.push_back(std::move(groups[std::get<2>(entry)]));
    return plan;
}

// The plan is taken by value, so the references into its groups stay valid across the awaits.
QCoro::Task<void> sendPushPlan(PushPlan plan, DiscardGroup discard, SendGroup send) {
    std::map<QString, DocumentStep> retryFrom;
    std::map<QString, DocumentStep> droppedFrom;
    // Strictly lower: when one rule group fails, other rule groups of that document still go out,
    // and the quota and mode deletions after them do not.
    auto before = [](const std::map<QString, DocumentStep>& map, const QString& key, DocumentStep step) {
        const auto found = map.find(key);
        return found != map.end() && found->second < step;
    };
    // Keeps the earliest failed step, so a later failure in the same document cannot narrow what
    // is held back.
    auto lower = [](std::map<QString, DocumentStep>& map, const QString& key, DocumentStep step) {
        const auto [it, inserted] = map.try_emplace(key, step);
        if (!inserted) it->second = std::min(it->second, step);
    };
    for (auto& group : plan.groups) {
        const auto& first = group.front();
        const auto place = placeOf(first.entityType, first.entityId, first.op);
        if (!place) {
            auto sending = send(group);
            co_await sending;
            continue;
        }
        // Tested before the retry map, so a group that lies behind both a dropped and a retried
        // step is discarded rather than kept.
        if (before(droppedFrom, place->documentKey, place->step)) {
            auto discarding = discard(group);
            co_await discarding;
            continue;
        }
        if (before(retryFrom, place->documentKey, place->step)) continue;
        auto sending = send(group);
        const PushOutcome outcome = co_await sending;
        if (outcome == PushOutcome::retry) lower(retryFrom, place->documentKey, place->step);
        if (outcome == PushOutcome::dropped) lower(droppedFrom, place->documentKey, place->step);
    }
}

}  // namespace murvello
