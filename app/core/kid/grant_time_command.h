#pragma once

// A guardian's "grant_time" command read against this device's assigned rule
// sets, and the rule that keeps temporary allow rules across a replacement of
// those sets. Both are the kid token sync's view of the sync engine's rules;
// they live here until that engine offers them.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/rule_set/rule_set_document.h"

namespace murvello::kid_support {

// Acknowledgement error texts of a refused command.
inline constexpr const char* kInvalidParams = "invalid_params";
inline constexpr const char* kNoParentalSet = "no_parental_set";

struct GrantAccepted {
    QString ruleSetId;  // the parental set to change
    std::int64_t minutes = 0;
    RuleTarget target;
};
struct GrantRejected {
    QString ackError;  // kInvalidParams or kNoParentalSet
};
using GrantParse = std::variant<GrantAccepted, GrantRejected>;

// Minutes must be a whole number from 1 to 60 and the target a readable rule
// target; the set is the first assigned parental one that blocks or limits
// that same target.
GrantParse parseGrantTimeCommand(const Json& params, const std::vector<RuleSetDocument>& assigned);

// Whether two rule targets name the same thing (an app's label aside).
bool sameTarget(const RuleTarget& a, const RuleTarget& b);

// A local temporary rule that survives when the assigned sets are replaced:
// still valid at `now` and either Breath credit or a guardian's grant.
bool keepsLocalRule(const Rule& rule, const QDateTime& now);

}  // namespace murvello::kid_support
