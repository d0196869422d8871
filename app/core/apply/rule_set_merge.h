#pragma once

// Several rule sets can be assigned to this computer at once (its own set and
// any parental sets), while the service enforces exactly one document: the
// merge folds them into that one document. Pure functions: no I/O, no clock.

#include "core/rule_set/rule_set_document.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace murvello {

// Where one item of a merged document came from.
struct RuleOrigin {
    QString ruleSetId;
    QString id;  // the item's id inside its source set, before prefixing
    bool operator==(const RuleOrigin&) const = default;
};

struct MergedRuleSet {
    RuleSetDocument document;
    std::vector<QString> sourceIds;  // in merge order
    std::map<QString, RuleOrigin> ruleOrigins;
    std::map<QString, RuleOrigin> quotaOrigins;
};

// None for no documents. `lastMergedVersion` is the version applied last: the
// result always carries a higher one, so every apply re-sends a new version.
std::optional<MergedRuleSet> mergeRuleSets(const std::vector<RuleSetDocument>& documents,
                                           std::optional<std::int64_t> lastMergedVersion);

namespace merge_detail {

// Source priority to merged priority: parental sets take 500..1000, personal
// sets 0..499, so every parental item outranks every personal one.
struct PriorityBands {
    std::map<std::int64_t, std::int64_t> parental;
    std::map<std::int64_t, std::int64_t> personal;

    static PriorityBands of(const std::vector<RuleSetDocument>& sorted);
    static std::map<std::int64_t, std::int64_t> rank(const std::vector<std::int64_t>& values,
                                                     std::int64_t low, std::int64_t high);
};

// PIN beats delay beats none; among delays the longest, the earlier on a tie.
// A parental set counts as a PIN friction whatever its own setting.
Friction hardestFriction(const std::vector<RuleSetDocument>& sorted);

}  // namespace merge_detail

template <class X>
struct CollapseResult {
    std::vector<X> latest;      // one per key, in the order each key was first seen
    std::vector<X> superseded;  // in the order each lost
};

// Keeps, per key, the item with the latest time; on equal times the later item.
template <class X, class K, class At>
CollapseResult<X> collapseLatestPerField(const std::vector<X>& items, const std::function<K(const X&)>& key,
                                         const At& at) {
    std::vector<std::pair<K, X>> kept;  // insertion-ordered; keys compare with ==
    CollapseResult<X> result;
    for (const X& item : items) {
        K k = key(item);
        auto found = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->first == k) {
                found = it;
                break;
            }
        }
        if (found == kept.end()) {
            kept.emplace_back(std::move(k), item);
        } else if (at(item) < at(found->second)) {
            result.superseded.push_back(item);
        } else {
            result.superseded.push_back(found->second);
            found->second = item;
        }
    }
    result.latest.reserve(kept.size());
    for (auto& entry : kept) result.latest.push_back(std::move(entry.second));
    return result;
}

}  // namespace murvello
