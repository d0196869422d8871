#pragma once

// Tables local_rule_sets (every rule set known on this device, as document JSON)
// and applied_documents (row 0: the merged document last applied to the service).
// A stored document that does not decode behaves everywhere as if absent.

#include "core/rule_set/rule_set_document.h"
#include "core/store/sql.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace murvello {

struct LocalRuleSet {
    QString ruleSetId;
    std::int64_t version = 0;
    QString mode;  // "personal" or "parental"
    QString documentJson;
    bool assignedToDevice = false;
    QString origin;  // "server" or "local"
    std::optional<QString> name;
    std::optional<QString> ownerMemberId;
    std::optional<QString> familyId;
    QDateTime updatedAt;
    bool operator==(const LocalRuleSet&) const = default;
};

struct LocalRuleSetsCompanion {
    static constexpr const char* tableName = "local_rule_sets";
    static constexpr std::array<const char*, 1> keyColumns{"rule_set_id"};
    static constexpr std::array<const char*, 5> requiredColumns{
        "rule_set_id", "version", "mode", "document_json", "updated_at"};
    Value<QString> ruleSetId;
    Value<std::int64_t> version;
    Value<QString> mode;
    Value<QString> documentJson;
    Value<bool> assignedToDevice;
    Value<QString> origin;
    Value<std::optional<QString>> name;
    Value<std::optional<QString>> ownerMemberId;
    Value<std::optional<QString>> familyId;
    Value<QDateTime> updatedAt;

    ColumnValues columns() const;
};

struct AppliedDocument {
    std::int64_t id = 0;
    QString documentJson;
    std::int64_t version = 0;
    QString sourceRuleSetIds;  // JSON array text
    QDateTime appliedAt;
    std::optional<QString> lastError;
    bool operator==(const AppliedDocument&) const = default;
};

struct AppliedDocumentsCompanion {
    static constexpr const char* tableName = "applied_documents";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 3> requiredColumns{"document_json", "version",
                                                                "applied_at"};
    Value<std::int64_t> id;
    Value<QString> documentJson;
    Value<std::int64_t> version;
    Value<QString> sourceRuleSetIds;
    Value<QDateTime> appliedAt;
    Value<std::optional<QString>> lastError;

    ColumnValues columns() const;
};

// The optional values of an upsert of a rule set. Absent values are not written:
// a new row takes the column default, an existing row keeps its value.
struct RuleSetUpsertOptions {
    std::optional<bool> assignedToDevice = std::nullopt;
    std::optional<QString> familyId = std::nullopt;
    std::optional<QString> name = std::nullopt;
    QString origin = QStringLiteral("server");
    std::optional<QString> ownerMemberId = std::nullopt;
};

using RulePredicate = std::function<bool(const Rule&)>;

namespace rule_set_tables {

LocalRuleSet readRuleSet(const ResultRow& row);
AppliedDocument readApplied(const ResultRow& row);

// NULL, empty, invalid JSON, not an object, or refused by the document reader:
// no document. Nothing is thrown or logged.
std::optional<RuleSetDocument> decodeDocument(const std::optional<QString>& json);
QString encodeDocument(const RuleSetDocument& document);

void upsertRuleSet(Connection& connection, const RuleSetDocument& document,
                   const RuleSetUpsertOptions& options, const QDateTime& now);
std::optional<RuleSetDocument> ruleSetById(Connection& connection, const QString& id);
std::optional<LocalRuleSet> ruleSetRow(Connection& connection, const QString& id);
// Assigned rows ordered by id, decoded; undecodable rows are left out.
std::vector<RuleSetDocument> assignedRuleSets(Connection& connection);
// Every row, by name (NULL first) and then id.
std::vector<LocalRuleSet> allRuleSets(Connection& connection);
// Sets all three columns, NULL included.
void updateRuleSetMetadata(Connection& connection, const QString& id,
                           const std::optional<QString>& name,
                           const std::optional<QString>& ownerMemberId,
                           const std::optional<QString>& familyId);
void stampRuleSetOwner(Connection& connection, const QString& familyId, const QString& memberId,
                       const QString& ruleSetId);
// Unassigns every set but the editable one and the incoming ones, then stores the
// incoming ones as assigned (merged with the kept local rules when a predicate is
// given). Run it inside a transaction.
void replaceAssignedRuleSets(Connection& connection, const std::vector<RuleSetDocument>& documents,
                             const RulePredicate& preserveLocalRules, const QDateTime& now);
// The incoming document with the stored rules that the predicate keeps.
RuleSetDocument mergeLocalOnlyRules(Connection& connection, const RuleSetDocument& incoming,
                                    const RulePredicate& preserveLocalRules);

std::optional<AppliedDocument> appliedRow(Connection& connection);
std::optional<RuleSetDocument> appliedDocument(Connection& connection);
void saveAppliedDocument(Connection& connection, const RuleSetDocument& document,
                         const std::vector<QString>& sourceRuleSetIds, const QDateTime& now);
void recordApplyFailure(Connection& connection, const QString& message);
void clearAppliedDocument(Connection& connection);

}  // namespace rule_set_tables
}  // namespace murvello
