#pragma once

// A block reported against a merged (prefixed) rule or quota no longer names the
// parental set and item that caused it: this record maps them back, with a
// fingerprint of the merged document and the versions of its parental sources.

#include "core/apply/rule_set_merge.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace murvello {

enum class CauseKind { rule, quota };
QString toName(CauseKind kind);

struct CauseEntry {
    QString ruleSetId;
    CauseKind kind = CauseKind::rule;
    QString id;
    bool operator==(const CauseEntry&) const = default;
    Json toJson() const;
};

struct ParentalSourceVersion {
    QString ruleSetId;
    std::int64_t version = 0;
    bool operator==(const ParentalSourceVersion&) const = default;
    Json toJson() const;
};

struct CauseOrigins {
    QString fingerprint;  // merged id, "@", merged version
    // Insertion-ordered: merged item id to its entry.
    std::vector<std::pair<QString, CauseEntry>> entries;
    std::vector<ParentalSourceVersion> parentalSources;

    const CauseEntry* entry(const QString& mergedId) const;
    Json toJson() const;
};

CauseOrigins causeOriginsOf(const MergedRuleSet& merged, const std::vector<RuleSetDocument>& documents);

// A rule set id in the backend's 8-4-4-4-12 hexadecimal form, either letter case.
bool isBackendIdentifier(const QString& id);

}  // namespace murvello
