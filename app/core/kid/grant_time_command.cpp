/*
 * Reads a grant command against the assigned sets and answers with the set to change, or with the
 * acknowledgement text of the refusal. Targets are compared field by field as they stand, with no
 * normalisation, so "Chrome.exe" and "chrome.exe" are different apps here. A separate check tells
 * which temporary rules stay when the sets are replaced.
 */
#include "core/kid/grant_time_command.h"

#include <cmath>

namespace murvello::kid_support {

namespace {

std::optional<std::int64_t> wholeMinutes(const Json& params) {
    auto found = params.find("minutes");
    if (found == params.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // Whole floats such as 30.0 pass; the bound keeps the cast within the integer's range.
        if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e9)
            return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

}  // namespace

bool sameTarget(const RuleTarget& a, const RuleTarget& b) {
    // Once the kinds are known to be equal, the std::get calls on the other target below cannot
    // throw.
    if (a.index() != b.index()) return false;
    if (const auto* app = std::get_if<AppTarget>(&a)) {
        const auto& other = std::get<AppTarget>(b);
        return app->platform == other.platform && app->identifier == other.identifier;
    }
    if (const auto* domain = std::get_if<DomainTarget>(&a)) return domain->pattern == std::get<DomainTarget>(b).pattern;
    return std::get<CategoryTarget>(a).category == std::get<CategoryTarget>(b).category;
}

GrantParse parseGrantTimeCommand(const Json& params, const std::vector<RuleSetDocument>& assigned) {
    const GrantRejected invalid{QString::fromLatin1(kInvalidParams)};
    if (!params.is_object()) return invalid;
    const auto minutes = wholeMinutes(params);
    if (!minutes || *minutes < 1 || *minutes > 60) return invalid;
    auto targetJson = params.find("target");
    if (targetJson == params.end() || !targetJson->is_object()) return invalid;
    RuleTarget target;
    try {
        target = ruleTargetFromJson(*targetJson);
    } catch (const std::exception&) {
        return invalid;
    }
    // Tells the two refusals apart at the end: no parental set at all, or parental sets of which
    // none blocks or limits the target.
    bool anyParental = false;
    for (const auto& document : assigned) {
        if (document.mode != RuleSetMode::parental) continue;
        anyParental = true;
        for (const auto& rule : document.rules) {
            // Returning at once makes the order of the assigned sets decide when several would
            // match.
            if (rule.action == RuleAction::block && sameTarget(rule.target, target))
                return GrantAccepted{document.rulesetId, *minutes, target};
        }
        for (const auto& quota : document.quotas) {
            if (sameTarget(quota.target, target)) return GrantAccepted{document.rulesetId, *minutes, target};
        }
    }
    if (!anyParental) return GrantRejected{QString::fromLatin1(kNoParentalSet)};
    return invalid;
}

bool keepsLocalRule(const Rule& rule, const QDateTime& now) {
    // The expiry must lie strictly after now, and a rule without one is not kept.
    if (!rule.expiresAt || !(*rule.expiresAt > now)) return false;
    return rule.source == QStringLiteral("credit") || rule.id.startsWith(QLatin1String("grant-"));
}

}  // namespace murvello::kid_support
