/*
 * Traces items of a merged document back to the parental rule set items behind them and serialises
 * the result. causeOriginsOf drives the work: it indexes the source documents by id, then walks
 * the merged rules and after them the merged quotas, keeping the items that canBeCause lets
 * through. The fingerprint ties the record to one merged id and version, and the parental versions
 * are read from the sources themselves. The toJson methods turn the finished record into JSON.
 */
#include "core/apply/cause_origins.h"

#include <QRegularExpression>

#include <map>

namespace murvello {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Length is counted in Unicode code points, not UTF-16 units, so a character stored as a surrogate
// pair counts once. An empty id is refused, as is one of 201 code points.
bool idAccepted(const QString& id) {
    const auto length = id.toUcs4().size();
    return length >= 1 && length <= 200;
}

bool isDomain(const RuleTarget& target) { return std::holds_alternative<DomainTarget>(target); }

bool canBeCause(const std::map<QString, const RuleSetDocument*>& byId, const RuleOrigin& origin,
                const RuleTarget& target) {
    // A set that is not among the documents handed in is treated like a personal one: its items
    // yield no cause.
    const auto found = byId.find(origin.ruleSetId);
    if (found == byId.end() || found->second->mode != RuleSetMode::parental) return false;
    return isBackendIdentifier(origin.ruleSetId) && idAccepted(origin.id) && !isDomain(target);
}

// Replaces an existing entry in place, so merged ids stay unique and keep their first position.
// Quotas are recorded after rules, so a quota whose merged id equals a rule's takes over that
// rule's entry.
void record(CauseOrigins& origins, const QString& mergedId, CauseEntry entry) {
    for (auto& existing : origins.entries) {
        if (existing.first == mergedId) {
            existing.second = std::move(entry);
            return;
        }
    }
    origins.entries.emplace_back(mergedId, std::move(entry));
}

}  // namespace

QString toName(CauseKind kind) {
    return kind == CauseKind::rule ? QStringLiteral("rule") : QStringLiteral("quota");
}

bool isBackendIdentifier(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(id).hasMatch();
}

Json CauseEntry::toJson() const {
    Json json = Json::object();
    json["rule_set_id"] = utf8(ruleSetId);
    json["kind"] = utf8(toName(kind));
    json["id"] = utf8(id);
    return json;
}

Json ParentalSourceVersion::toJson() const {
    Json json = Json::object();
    json["rule_set_id"] = utf8(ruleSetId);
    json["version"] = version;
    return json;
}

// The returned pointer refers into entries, so it must not be kept across a change to that vector.
// An unknown id gives null.
const CauseEntry* CauseOrigins::entry(const QString& mergedId) const {
    for (const auto& existing : entries) {
        if (existing.first == mergedId) return &existing.second;
    }
    return nullptr;
}

Json CauseOrigins::toJson() const {
    Json json = Json::object();
    json["fingerprint"] = utf8(fingerprint);
    Json map = Json::object();
    for (const auto& [id, entry] : entries) map[utf8(id)] = entry.toJson();
    json["entries"] = std::move(map);
    Json sources = Json::array();
    for (const auto& source : parentalSources) sources.push_back(source.toJson());
    json["parental_sources"] = std::move(sources);
    return json;
}

CauseOrigins causeOriginsOf(const MergedRuleSet& merged, const std::vector<RuleSetDocument>& documents) {
    std::map<QString, const RuleSetDocument*> byId;
    // The map points into the caller's vector and is used only during this call. If two documents
    // share an id, the later one wins.
    for (const auto& document : documents) byId[document.rulesetId] = &document;

    CauseOrigins origins;
    for (const auto& rule : merged.document.rules) {
        const auto origin = merged.ruleOrigins.find(rule.id);
        if (origin == merged.ruleOrigins.end()) continue;
        if (!canBeCause(byId, origin->second, rule.target)) continue;
        // The prefix is tested on the source id because a merged id may start with a set index, as
        // in "0/grant-1", and would not match.
        if (rule.source == QLatin1String("credit") || origin->second.id.startsWith(QLatin1String("grant-"))) continue;
        record(origins, rule.id, CauseEntry{origin->second.ruleSetId, CauseKind::rule, origin->second.id});
    }
    for (const auto& quota : merged.document.quotas) {
        const auto origin = merged.quotaOrigins.find(quota.id);
        if (origin == merged.quotaOrigins.end()) continue;
        if (!canBeCause(byId, origin->second, quota.target)) continue;
        record(origins, quota.id, CauseEntry{origin->second.ruleSetId, CauseKind::quota, origin->second.id});
    }
    // Set id "abc" at merged version 7 gives "abc@7".
    origins.fingerprint = merged.document.rulesetId + QLatin1Char('@') + QString::number(merged.document.version);
    for (const auto& id : merged.sourceIds) {
        const auto found = byId.find(id);
        if (found == byId.end() || found->second->mode != RuleSetMode::parental || !isBackendIdentifier(id)) continue;
        // This is the source set's own version, not the merged one, which may be a sum or a bump.
        origins.parentalSources.push_back(ParentalSourceVersion{id, found->second->version});
    }
    return origins;
}

}  // namespace murvello
