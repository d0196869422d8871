#pragma once

// A guardian's "grant_time" command: its parameters read against this
// computer's assigned rule sets, the key by which a grant and a blocking rule
// name the same target, and the rule that keeps temporary allow rules when the
// backend's copy of their set replaces the stored one.

#include "core/contracts/ack_error.h"
#include "core/rule_set/rule_set_document.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace murvello {

struct GrantTimeResult;

struct GrantTimeCommand {
    std::int64_t minutes = 0;  // 1 to 60
    RuleTarget target;
    QString ruleSetId;  // the parental set the grant belongs to

    // Minutes must be a whole number from 1 to 60 and the target a readable
    // rule target that the first matching parental set blocks or limits.
    static GrantTimeResult parse(const Json& params, const std::vector<RuleSetDocument>& assigned);
};

enum class GrantTimeRejection { invalidParams, noParentalSet };
AckError ackErrorOf(GrantTimeRejection rejection);

struct GrantTimeAccepted {
    GrantTimeCommand command;
};
struct GrantTimeRejected {
    GrantTimeRejection rejection = GrantTimeRejection::invalidParams;
};
struct GrantTimeResult {
    std::variant<GrantTimeAccepted, GrantTimeRejected> value;
};

// "*." keeps its prefix and the rest is normalised as a host name; any other
// pattern is normalised whole.
QString padrao(const QString& pattern);

// "app:windows:chrome.exe", "domain:*.example.com", "category:social".
std::optional<QString> grantTargetKey(const RuleTarget& target);

// The target in the form rules store it (the form its key is made of): the
// service refuses a rule whose name is not in that form.
RuleTarget canonicalTarget(const RuleTarget& target);

// `document`'s next version with the grant added as allow rule `ruleId`,
// from `now` (UTC) for the granted minutes.
RuleSetDocument withGrantRule(const RuleSetDocument& document, const GrantTimeCommand& command, QString ruleId,
                              const QDateTime& now);

// Twelve characters of [a-z0-9] from the secure generator, without modulo bias.
QString randomId();

// A local temporary allow rule that a pull keeps: still valid at `now` (UTC
// when not given) and either spent credit or a guardian's time grant.
bool preservaRegraLocal(const Rule& rule, const std::optional<QDateTime>& now = std::nullopt);

}  // namespace murvello
