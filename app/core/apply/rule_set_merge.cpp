/*
 * Folds several rule sets into one document and remembers where each rule and quota came from. No
 * documents give no result, and a single one passes through mergeOne nearly untouched. Otherwise
 * the sets are sorted, parental first, and their position becomes an id prefix. When at least one
 * set is parental, PriorityBands is built from the sorted list before the copying loop, because
 * remap needs the ranks of all sets. The document-wide fields are settled after the loop from the
 * same order.
 */
#include "core/apply/rule_set_merge.h"

#include <algorithm>
#include <set>

namespace murvello {

namespace merge_detail {

// Spreads the distinct values evenly from low to high, keeping their order and giving equal values
// equal ranks. For 10, 20, 20, 30 in 500..1000, n is 3 and the ranks are 500, 750 and 1000. With
// more distinct values than the band has numbers, neighbours share a rank but never swap.
std::map<std::int64_t, std::int64_t> PriorityBands::rank(const std::vector<std::int64_t>& values,
                                                         std::int64_t low, std::int64_t high) {
    const std::set<std::int64_t> distinct(values.begin(), values.end());
    std::map<std::int64_t, std::int64_t> ranks;
    const auto n = static_cast<std::int64_t>(distinct.size());
    std::int64_t j = 0;
    for (const std::int64_t value : distinct) {
        // A lone value takes the low end, which also avoids dividing by n - 1 = 0.
        ranks[value] = n == 1 ? low : low + ((high - low) * j) / (n - 1);
        ++j;
    }
    return ranks;
}

// Rules and quotas of all sets of one kind are ranked together, so their priorities stay
// comparable across sets after the merge.
PriorityBands PriorityBands::of(const std::vector<RuleSetDocument>& sorted) {
    std::vector<std::int64_t> parental;
    std::vector<std::int64_t> personal;
    for (const auto& document : sorted) {
        auto& into = document.mode == RuleSetMode::parental ? parental : personal;
        for (const auto& rule : document.rules) into.push_back(rule.priority);
        for (const auto& quota : document.quotas) into.push_back(quota.priority);
    }
    return PriorityBands{rank(parental, 500, 1000), rank(personal, 0, 499)};
}

Friction hardestFriction(const std::vector<RuleSetDocument>& sorted) {
    Friction current{FrictionType::none, std::nullopt};
    for (const auto& document : sorted) {
        const Friction effective = document.mode == RuleSetMode::parental
                                       ? Friction{FrictionType::pin, std::nullopt}
                                       : document.friction;
        // Nothing beats a PIN, so the search can end here.
        if (effective.type == FrictionType::pin) return effective;
        if (effective.type != FrictionType::delay) continue;
        // The strict comparison keeps the earlier delay on a tie; a delay without seconds counts
        // as 0.
        if (current.type == FrictionType::none ||
            (current.type == FrictionType::delay && effective.seconds.value_or(0) > current.seconds.value_or(0))) {
            current = effective;
        }
    }
    return current;
}

}  // namespace merge_detail

namespace {

using merge_detail::PriorityBands;

std::map<QString, RuleOrigin> originsOf(const RuleSetDocument& document, bool rules) {
    std::map<QString, RuleOrigin> origins;
    if (rules) {
        for (const auto& rule : document.rules) origins[rule.id] = RuleOrigin{document.rulesetId, rule.id};
    } else {
        for (const auto& quota : document.quotas) origins[quota.id] = RuleOrigin{document.rulesetId, quota.id};
    }
    return origins;
}

// Ids and priorities stay as they are, so each item's origin carries its own id. The version moves
// only when needed: version 5 after a last merged 7 becomes 8, while version 9 stays 9.
MergedRuleSet mergeOne(const RuleSetDocument& document, std::optional<std::int64_t> lastMergedVersion) {
    MergedRuleSet merged{document, {document.rulesetId}, originsOf(document, true), originsOf(document, false)};
    if (lastMergedVersion && *lastMergedVersion >= document.version) {
        merged.document.version = *lastMergedVersion + 1;
    }
    return merged;
}

std::int64_t remap(const std::optional<PriorityBands>& bands, bool parental, std::int64_t priority) {
    if (!bands) return priority;
    const auto& map = parental ? bands->parental : bands->personal;
    const auto found = map.find(priority);
    if (found != map.end()) return found->second;
    // PriorityBands::of has seen each priority of the sorted sets, so this floor of the band is
    // only a fallback.
    return parental ? 500 : 0;
}

}  // namespace

std::optional<MergedRuleSet> mergeRuleSets(const std::vector<RuleSetDocument>& documents,
                                           std::optional<std::int64_t> lastMergedVersion) {
    if (documents.empty()) return std::nullopt;
    if (documents.size() == 1) return mergeOne(documents.front(), lastMergedVersion);

    std::vector<RuleSetDocument> sorted = documents;
    // QString's operator< compares UTF-16 code units, which is the order wanted.
    std::stable_sort(sorted.begin(), sorted.end(), [](const RuleSetDocument& a, const RuleSetDocument& b) {
        const bool aParental = a.mode == RuleSetMode::parental;
        const bool bParental = b.mode == RuleSetMode::parental;
        if (aParental != bParental) return aParental;
        return a.rulesetId < b.rulesetId;
    });

    const bool anyParental = std::any_of(sorted.begin(), sorted.end(), [](const RuleSetDocument& d) {
        return d.mode == RuleSetMode::parental;
    });
    std::optional<PriorityBands> bands;
    if (anyParental) bands = PriorityBands::of(sorted);

    MergedRuleSet merged;
    RuleSetDocument& out = merged.document;
    std::int64_t versionSum = 0;
    out.schemaVersion = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const RuleSetDocument& document = sorted[i];
        const bool parental = document.mode == RuleSetMode::parental;
        // The index keeps equal ids from different sets apart: rule "r1" becomes "0/r1" in the
        // first set and "1/r1" in the second.
        const QString prefix = QString::number(i) + QLatin1Char('/');
        for (const auto& mode : document.modes) {
            ModeDefinition copy = mode;
            copy.id = prefix + mode.id;
            out.modes.push_back(std::move(copy));
        }
        for (const auto& rule : document.rules) {
            Rule copy = rule;
            copy.id = prefix + rule.id;
            copy.priority = remap(bands, parental, rule.priority);
            // The reference needs the same prefix as the mode copied above, or the rule would
            // point to no mode in the merged document.
            if (rule.modeId) copy.modeId = prefix + *rule.modeId;
            // The origin is stored before the move below, since copy.id serves as the key.
            merged.ruleOrigins[copy.id] = RuleOrigin{document.rulesetId, rule.id};
            out.rules.push_back(std::move(copy));
        }
        for (const auto& quota : document.quotas) {
            Quota copy = quota;
            copy.id = prefix + quota.id;
            copy.priority = remap(bands, parental, quota.priority);
            merged.quotaOrigins[copy.id] = RuleOrigin{document.rulesetId, quota.id};
            out.quotas.push_back(std::move(copy));
        }
        out.schemaVersion = std::max(out.schemaVersion, document.schemaVersion);
        versionSum += document.version;
        // One blocking set is enough to make the merged default block; no other set can undo it.
        if (document.defaultAction == RuleAction::block) out.defaultAction = RuleAction::block;
        if (document.updatedAt && (!out.updatedAt || *document.updatedAt > *out.updatedAt)) {
            out.updatedAt = document.updatedAt;
        }
        merged.sourceIds.push_back(document.rulesetId);
    }

    out.rulesetId = sorted.front().rulesetId;
    // Sources at versions 3 and 4 sum to 7. After a last merged version of 5 the result is 7;
    // after 7 it is 8. The bump also covers a removed set, which makes the sum drop.
    out.version = lastMergedVersion && *lastMergedVersion >= versionSum ? *lastMergedVersion + 1 : versionSum;
    out.mode = anyParental ? RuleSetMode::parental : RuleSetMode::personal;
    out.friction = merge_detail::hardestFriction(sorted);
    // Fallback from the first set; the loop replaces it with the first PIN found on a parental
    // set, in merge order.
    out.parentalPin = sorted.front().parentalPin;
    for (const auto& document : sorted) {
        if (document.mode == RuleSetMode::parental && document.parentalPin) {
            out.parentalPin = document.parentalPin;
            break;
        }
    }
    out.updatedBy = sorted.front().updatedBy;
    return merged;
}

}  // namespace murvello
