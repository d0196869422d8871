/*
 * Decides what a credit would unlock and builds two short texts, working from its arguments alone
 * and keeping no state. spendButtonTarget refuses on the row's and the economy's conditions first,
 * then takes the target from creditTargetFor, which the shield also calls, so both agree on what
 * is usable. The comparison and the scope note branch on which alternative the target variant
 * holds.
 */
#include "features/shield/credit_targets.h"

#include <algorithm>

#include "core/rule_engine/host_names.h"

namespace murvello {

std::optional<RuleTarget> creditTargetFor(const std::optional<Rule>& rule, const std::optional<RuleTarget>& fallback) {
    // A rule decides alone: when its own target proves unusable below, the fallback is not tried.
    std::optional<RuleTarget> target = rule ? std::optional<RuleTarget>(rule->target) : fallback;
    if (!target) return std::nullopt;
    if (const auto* domain = std::get_if<DomainTarget>(&*target); domain && !isValidDomainPattern(domain->pattern)) {
        return std::nullopt;
    }
    return target;
}

std::optional<RuleTarget> spendButtonTarget(const Rule& rule, const SpendOffer& offer) {
    if (offer.ruleSet.ruleSetId || offer.ruleSet.devicePlatform) return std::nullopt;
    if (rule.action != RuleAction::block) return std::nullopt;
    if (offer.economy != EconomyMode::personal) return std::nullopt;
    // Five is the smallest amount the sheet trades, so a balance of 4 offers nothing.
    if (offer.balance < 5) return std::nullopt;
    auto target = creditTargetFor(rule);
    if (!target) return std::nullopt;
    if (isCoveredByActiveCredit(offer.applied, *target, offer.now)) return std::nullopt;
    return target;
}

bool sameCreditTarget(const RuleTarget& a, const RuleTarget& b) {
    if (const auto* x = std::get_if<AppTarget>(&a)) {
        const auto* y = std::get_if<AppTarget>(&b);
        return y && x->identifier == y->identifier && x->platform == y->platform;
    }
    if (const auto* x = std::get_if<DomainTarget>(&a)) {
        const auto* y = std::get_if<DomainTarget>(&b);
        return y && x->pattern == y->pattern;
    }
    // With apps and domains handled above, a null on either side here means different kinds.
    const auto* x = std::get_if<CategoryTarget>(&a);
    const auto* y = std::get_if<CategoryTarget>(&b);
    return x && y && x->category == y->category;
}

QString spendScopeNote(const l10n::AppLocalizations& texts, const RuleTarget& target, const QString& label) {
    if (std::holds_alternative<CategoryTarget>(target)) return texts.format("shieldScopeCategory", {label});
    if (const auto* domain = std::get_if<DomainTarget>(&target); domain && domain->pattern.startsWith(QStringLiteral("*."))) {
        return texts.format("shieldScopeDomain", {domain->pattern.mid(2)});
    }
    return {};
}

QString spendBalanceLine(const l10n::AppLocalizations& texts, const FolegoBalance& balance, const QDateTime& now) {
    if (balance.expiringSoon <= 0 || !balance.soonestExpiry) return texts.text("shieldAvailable");
    // The lifetime of earned credit (48 h) would overstate how long these
    // minutes last: the hours until the first of them goes, rounded up.
    const qint64 seconds = std::max<qint64>(now.secsTo(*balance.soonestExpiry), 0);
    // Adding 3599 rounds up: 3600 seconds give 1 hour, 3601 give 2. An expiry already past counts
    // as 0 seconds and is raised to 1 hour.
    const qint64 hours = std::clamp<qint64>((seconds + 3599) / 3600, 1, 24);
    return texts.format("shieldAvailableExpiring", {QString::number(balance.expiringSoon), QString::number(hours)});
}

}  // namespace murvello
