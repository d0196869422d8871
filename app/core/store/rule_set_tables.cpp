/*
 * Keeps rule set documents as JSON text, with some of their fields copied into columns of the same
 * row. The work is done by free functions that take a Connection, so several can share one
 * transaction. The AppDatabase methods at the end wrap them: they copy their arguments into a
 * lambda and hand it to run(), transaction() or watch(). Incoming sets go through
 * replaceAssignedRuleSets(), which merges and upserts them, while the applied document is saved
 * apart from them in a single row.
 */
#include "core/store/rule_set_tables.h"

#include "core/store/database.h"
#include "core/store/settings_table.h"

#include <set>

namespace murvello {

// An unset Value adds no column, so an upsert leaves that column alone; a Value set to an empty
// optional writes NULL instead. The names must match the CREATE TABLE text in schema.cpp.
ColumnValues LocalRuleSetsCompanion::columns() const {
    ColumnValues values;
    addIfPresent(values, "rule_set_id", ruleSetId);
    addIfPresent(values, "version", version);
    addIfPresent(values, "mode", mode);
    addIfPresent(values, "document_json", documentJson);
    addIfPresent(values, "assigned_to_device", assignedToDevice);
    addIfPresent(values, "origin", origin);
    addIfPresent(values, "name", name);
    addIfPresent(values, "owner_member_id", ownerMemberId);
    addIfPresent(values, "family_id", familyId);
    addIfPresent(values, "updated_at", updatedAt);
    return values;
}

ColumnValues AppliedDocumentsCompanion::columns() const {
    ColumnValues values;
    addIfPresent(values, "id", id);
    addIfPresent(values, "document_json", documentJson);
    addIfPresent(values, "version", version);
    addIfPresent(values, "source_rule_set_ids", sourceRuleSetIds);
    addIfPresent(values, "applied_at", appliedAt);
    addIfPresent(values, "last_error", lastError);
    return values;
}

namespace rule_set_tables {

namespace {

// Each read and write of applied_documents here uses this id, so a new save replaces the previous
// row. It equals the column default in the schema.
constexpr std::int64_t kAppliedRowId = 0;

}  // namespace

// Fills the struct by position, so the order must follow the fields of LocalRuleSet; a swap of two
// neighbouring QString values would still compile. optText() is used for the columns that the
// schema declares NULL.
LocalRuleSet readRuleSet(const ResultRow& row) {
    return LocalRuleSet{row.text("rule_set_id"),
                        row.integer("version"),
                        row.text("mode"),
                        row.text("document_json"),
                        row.boolean("assigned_to_device"),
                        row.text("origin"),
                        row.optText("name"),
                        row.optText("owner_member_id"),
                        row.optText("family_id"),
                        row.time("updated_at")};
}

AppliedDocument readApplied(const ResultRow& row) {
    return AppliedDocument{row.integer("id"),
                           row.text("document_json"),
                           row.integer("version"),
                           row.text("source_rule_set_ids"),
                           row.time("applied_at"),
                           row.optText("last_error")};
}

std::optional<RuleSetDocument> decodeDocument(const std::optional<QString>& json) {
    if (!json || json->isEmpty()) return std::nullopt;
    try {
        const Json parsed = Json::parse(json->toStdString());
        // Text such as [] or 3 parses without throwing, so the catch below would not stop it.
        if (!parsed.is_object()) return std::nullopt;
        return RuleSetDocument::fromJson(parsed);
    } catch (...) {
        return std::nullopt;
    }
}

QString encodeDocument(const RuleSetDocument& document) {
    return QString::fromStdString(document.toJsonText());
}

void upsertRuleSet(Connection& connection, const RuleSetDocument& document,
                   const RuleSetUpsertOptions& options, const QDateTime& now) {
    LocalRuleSetsCompanion record;
    record.ruleSetId = document.rulesetId;
    record.version = document.version;
    record.mode = toName(document.mode);
    record.documentJson = encodeDocument(document);
    record.updatedAt = document.updatedAt.value_or(now);
    // origin is not optional in the options, so every upsert writes it: a caller that leaves the
    // default turns an existing "local" row into a "server" one.
    record.origin = options.origin;
    // These are set only when given, so an existing row keeps its flag and metadata. A name
    // therefore cannot be cleared to NULL this way; updateRuleSetMetadata() can do that.
    if (options.assignedToDevice) record.assignedToDevice = *options.assignedToDevice;
    if (options.name) record.name = options.name;
    if (options.ownerMemberId) record.ownerMemberId = options.ownerMemberId;
    if (options.familyId) record.familyId = options.familyId;
    upsertRecord(connection, record);
}

std::optional<LocalRuleSet> ruleSetRow(Connection& connection, const QString& id) {
    return connection.selectOne("SELECT * FROM local_rule_sets WHERE rule_set_id = ?",
                                sqlArgs(id), readRuleSet);
}

std::optional<RuleSetDocument> ruleSetById(Connection& connection, const QString& id) {
    auto json = connection.selectOne("SELECT document_json FROM local_rule_sets WHERE rule_set_id = ?",
                                     sqlArgs(id),
                                     [](const ResultRow& row) { return row.optText("document_json"); });
    // The outer optional is empty when no row matched, the inner one when the column read as NULL.
    // Both end as no document, as undecodable text does; ruleSetRow() tells a missing row from an
    // undecodable one.
    return json ? decodeDocument(*json) : std::nullopt;
}

std::vector<RuleSetDocument> assignedRuleSets(Connection& connection) {
    std::vector<RuleSetDocument> documents;
    connection.forEachRow(
        "SELECT document_json FROM local_rule_sets WHERE assigned_to_device = 1 "
        "ORDER BY rule_set_id ASC",
        {}, [&](const ResultRow& row) {
            if (auto document = decodeDocument(row.optText("document_json"))) {
                documents.push_back(std::move(*document));
            }
        });
    return documents;
}

std::vector<LocalRuleSet> allRuleSets(Connection& connection) {
    return connection.select("SELECT * FROM local_rule_sets ORDER BY name ASC, rule_set_id ASC", {},
                             readRuleSet);
}

// A caller that changes one value must pass the current values of the other two. The version,
// updated_at and the JSON stay as they are, and an id without a row changes nothing.
void updateRuleSetMetadata(Connection& connection, const QString& id,
                           const std::optional<QString>& name,
                           const std::optional<QString>& ownerMemberId,
                           const std::optional<QString>& familyId) {
    connection.execute(
        "UPDATE local_rule_sets SET name = ?, owner_member_id = ?, family_id = ? "
        "WHERE rule_set_id = ?",
        sqlArgs(name, ownerMemberId, familyId, id));
}

void stampRuleSetOwner(Connection& connection, const QString& familyId, const QString& memberId,
                       const QString& ruleSetId) {
    connection.execute(
        "UPDATE local_rule_sets SET family_id = ?, owner_member_id = ? WHERE rule_set_id = ?",
        sqlArgs(familyId, memberId, ruleSetId));
}

// Where both documents have a rule id, the incoming rule wins even if the predicate accepts the
// stored one. Example: incoming version 5 has rules a and b, stored version 7 has b, c and d, and
// the predicate accepts b and c. Only c is kept, d is dropped, and the result is a, b, c at
// version 7.
RuleSetDocument mergeLocalOnlyRules(Connection& connection, const RuleSetDocument& incoming,
                                    const RulePredicate& preserveLocalRules) {
    auto stored = ruleSetById(connection, incoming.rulesetId);
    if (!stored) return incoming;
    std::set<QString> incomingIds;
    for (const auto& rule : incoming.rules) incomingIds.insert(rule.id);
    std::vector<Rule> kept;
    for (const auto& rule : stored->rules) {
        if (preserveLocalRules(rule) && incomingIds.count(rule.id) == 0) kept.push_back(rule);
    }
    // Having nothing to keep is not enough to return early: with incoming version 3 and stored
    // version 4, the incoming rules are returned as version 4, so a merge does not lower the
    // version.
    if (kept.empty() && incoming.version >= stored->version) return incoming;
    RuleSetDocument merged = incoming;
    merged.rules.insert(merged.rules.end(), kept.begin(), kept.end());
    merged.version = std::max(incoming.version, stored->version);
    return merged;
}

// Example: A, B and C are assigned, A is the editable set, and B and D come in. The ids to keep
// are A, B and D, so only C is unassigned, and its row and document stay in the table. A keeps its
// flag, then B and D are stored as assigned.
void replaceAssignedRuleSets(Connection& connection, const std::vector<RuleSetDocument>& documents,
                             const RulePredicate& preserveLocalRules, const QDateTime& now) {
    std::vector<QString> keep;
    const auto editable = settings_table::get(connection, QStringLiteral("ruleset.editable_id"));
    if (editable && !editable->isEmpty()) keep.push_back(*editable);
    for (const auto& document : documents) keep.push_back(document.rulesetId);

    std::string unassign = "UPDATE local_rule_sets SET assigned_to_device = 0 WHERE assigned_to_device = 1";
    SqlArgs args;
    // With nothing to keep, the clause is left out and every assigned set is unassigned. Otherwise
    // the number of placeholders must equal the number of ids bound below; a repeated id makes no
    // difference to NOT IN.
    if (!keep.empty()) {
        unassign += " AND rule_set_id NOT IN (" + placeholders(keep.size()) + ")";
        for (const auto& id : keep) args.emplace_back(std::in_place_type<QString>, id);
    }
    connection.execute(unassign, args);

    RuleSetUpsertOptions options;
    options.assignedToDevice = true;
    for (const auto& document : documents) {
        // An empty std::function tests false here and would throw if called. The merge reads the
        // stored row, so it has to run before the upsert overwrites that row.
        if (preserveLocalRules) {
            upsertRuleSet(connection, mergeLocalOnlyRules(connection, document, preserveLocalRules),
                          options, now);
        } else {
            upsertRuleSet(connection, document, options, now);
        }
    }
}

std::optional<AppliedDocument> appliedRow(Connection& connection) {
    return connection.selectOne("SELECT * FROM applied_documents WHERE id = ?",
                                sqlArgs(kAppliedRowId), readApplied);
}

std::optional<RuleSetDocument> appliedDocument(Connection& connection) {
    auto json = connection.selectOne("SELECT document_json FROM applied_documents WHERE id = ?",
                                     sqlArgs(kAppliedRowId),
                                     [](const ResultRow& row) { return row.optText("document_json"); });
    return json ? decodeDocument(*json) : std::nullopt;
}

void saveAppliedDocument(Connection& connection, const RuleSetDocument& document,
                         const std::vector<QString>& sourceRuleSetIds, const QDateTime& now) {
    // Starts as an array so that an empty source list is stored as [] and not as null.
    Json ids = Json::array();
    for (const auto& id : sourceRuleSetIds) ids.push_back(id.toStdString());
    AppliedDocumentsCompanion record;
    record.id = kAppliedRowId;
    record.documentJson = encodeDocument(document);
    record.version = document.version;
    record.sourceRuleSetIds = QString::fromStdString(ids.dump());
    record.appliedAt = now;
    // This Value is set but holds an empty optional, so it writes NULL and clears an error left by
    // recordApplyFailure(). Left unset, it would keep the old message.
    record.lastError = std::optional<QString>();
    upsertRecord(connection, record);
}

// Changes last_error alone, so the row still describes the document saved before. Without a row
// nothing is recorded: the schema requires a document in each row, so an error cannot stand by
// itself.
void recordApplyFailure(Connection& connection, const QString& message) {
    connection.execute("UPDATE applied_documents SET last_error = ? WHERE id = ?",
                       sqlArgs(message, kAppliedRowId));
}

void clearAppliedDocument(Connection& connection) {
    connection.execute("DELETE FROM applied_documents WHERE id = ?", sqlArgs(kAppliedRowId));
}

}  // namespace rule_set_tables

// --- AppDatabase operations --------------------------------------------------

QCoro::Task<void> AppDatabase::upsertRuleSet(RuleSetDocument document, RuleSetUpsertOptions options) {
    // Reads the time at the call, not when the lambda runs. The this-> is needed because the local
    // variable hides the method inside its own initialiser.
    const QDateTime now = this->now();
    return run([document, options, now](Connection& c) {
        rule_set_tables::upsertRuleSet(c, document, options, now);
    });
}

QCoro::Task<std::optional<RuleSetDocument>> AppDatabase::ruleSetById(QString id) {
    // Captured by value, here and in the other wrappers, because the parameter is gone once this
    // method has returned its task.
    return run([id](Connection& c) { return rule_set_tables::ruleSetById(c, id); });
}

QCoro::Task<std::optional<LocalRuleSet>> AppDatabase::ruleSetRow(QString id) {
    return run([id](Connection& c) { return rule_set_tables::ruleSetRow(c, id); });
}

QCoro::Task<std::vector<RuleSetDocument>> AppDatabase::assignedRuleSets() {
    return run([](Connection& c) { return rule_set_tables::assignedRuleSets(c); });
}

WatchedQuery<std::optional<LocalRuleSet>> AppDatabase::watchRuleSetRow(QString id) {
    return watch([id](Connection& c) { return rule_set_tables::ruleSetRow(c, id); });
}

WatchedQuery<std::optional<RuleSetDocument>> AppDatabase::watchRuleSetDocument(QString id) {
    // A missing row and an undecodable document both reach the watcher as nullopt.
    return watchRuleSetRow(id).map([](const std::optional<LocalRuleSet>& row) {
        return row ? rule_set_tables::decodeDocument(row->documentJson) : std::nullopt;
    });
}

QCoro::Task<std::vector<LocalRuleSet>> AppDatabase::allRuleSets() {
    return run([](Connection& c) { return rule_set_tables::allRuleSets(c); });
}

QCoro::Task<void> AppDatabase::updateRuleSetMetadata(QString id, std::optional<QString> name,
                                                     std::optional<QString> ownerMemberId,
                                                     std::optional<QString> familyId) {
    return run([id, name, ownerMemberId, familyId](Connection& c) {
        rule_set_tables::updateRuleSetMetadata(c, id, name, ownerMemberId, familyId);
    });
}

QCoro::Task<void> AppDatabase::stampRuleSetOwner(QString familyId, QString memberId, QString ruleSetId) {
    return run([familyId, memberId, ruleSetId](Connection& c) {
        rule_set_tables::stampRuleSetOwner(c, familyId, memberId, ruleSetId);
    });
}

QCoro::Task<void> AppDatabase::replaceAssignedRuleSets(std::vector<RuleSetDocument> documents,
                                                       RulePredicate preserveLocalRules) {
    const QDateTime now = this->now();
    // Uses transaction() so that the unassign and the upserts take effect together; a failure part
    // way could otherwise leave old sets unassigned and new ones not stored.
    return transaction([documents, preserveLocalRules, now](Connection& c) {
        rule_set_tables::replaceAssignedRuleSets(c, documents, preserveLocalRules, now);
    });
}

QCoro::Task<std::optional<RuleSetDocument>> AppDatabase::appliedDocument() {
    return run([](Connection& c) { return rule_set_tables::appliedDocument(c); });
}

WatchedQuery<std::optional<RuleSetDocument>> AppDatabase::watchAppliedDocument() {
    return watchAppliedMetadata().map([](const std::optional<AppliedDocument>& row) {
        return row ? rule_set_tables::decodeDocument(row->documentJson) : std::nullopt;
    });
}

WatchedQuery<std::optional<AppliedDocument>> AppDatabase::watchAppliedMetadata() {
    return watch([](Connection& c) { return rule_set_tables::appliedRow(c); });
}

QCoro::Task<void> AppDatabase::saveAppliedDocument(RuleSetDocument document,
                                                   std::vector<QString> sourceRuleSetIds) {
    const QDateTime now = this->now();
    return run([document, sourceRuleSetIds, now](Connection& c) {
        rule_set_tables::saveAppliedDocument(c, document, sourceRuleSetIds, now);
    });
}

QCoro::Task<void> AppDatabase::recordApplyFailure(QString message) {
    return run([message](Connection& c) { rule_set_tables::recordApplyFailure(c, message); });
}

QCoro::Task<void> AppDatabase::clearAppliedDocument() {
    return run([](Connection& c) { rule_set_tables::clearAppliedDocument(c); });
}

}  // namespace murvello
