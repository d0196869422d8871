#pragma once

// How outbox rows become backend row changes: the table each entity type maps
// to, and the plan of one push (latest change per field, one request per
// entity and operation, the parts of a rule set document in dependency order).

#include "core/store/outbox.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace murvello {

enum class PushDeletion { logical, physical };

struct PushMapping {
    QString table;
    std::vector<QString> keyColumns;
    PushDeletion deletion = PushDeletion::physical;
    // An insert becomes an upsert on this column.
    std::optional<QString> conflictColumn;

    // Key column to value, in key-column order. The last column takes the rest
    // of the id, so an external id holding "/" stays whole.
    std::vector<std::pair<QString, QString>> identify(const QString& entityId) const;
};

std::optional<PushMapping> pushMappingFor(const QString& entityType);

// What one outbox row changes: a field of an entity for an "update", the entity
// as a whole for an insert or a delete, so the last of those wins.
struct FieldKey {
    QString entityType;
    QString entityId;
    std::optional<QString> field;
    bool wholeRow = false;
    bool operator==(const FieldKey&) const = default;
    QString toString() const;
};
FieldKey fieldKeyOf(const PendingMutation& row);

// The place of a change inside a rule set document, in sending order.
enum class DocumentStep { ruleSet, pin, modeWrite, quotaWrite, rule, quotaDeletion, modeDeletion };

struct DocumentPlace {
    QString documentKey;
    DocumentStep step = DocumentStep::ruleSet;
};
std::optional<DocumentPlace> placeOf(const QString& entityType, const QString& entityId, const QString& op);

using PushGroup = std::vector<PendingMutation>;

struct PushPlan {
    std::vector<PushGroup> groups;        // in sending order
    std::vector<PendingMutation> superseded;  // made useless by a later change
};

PushPlan planPush(const std::vector<PendingMutation>& rows);

enum class PushOutcome { accepted, retry, dropped };

using DiscardGroup = std::function<QCoro::Task<void>(PushGroup)>;
using SendGroup = std::function<QCoro::Task<PushOutcome>(PushGroup)>;

// Sends the groups in order. A retried step of a document holds back its later
// steps (they stay queued); a dropped one makes them pointless (discarded).
QCoro::Task<void> sendPushPlan(PushPlan plan, DiscardGroup discard, SendGroup send);

}  // namespace murvello
