#pragma once

// Which target a Breath credit unlocks, when a row offers one, and the texts
// of the spend sheet that depend only on values.

#include <QDateTime>
#include <QString>

#include <optional>

#include "core/contracts/rule_set_repository.h"
#include "core/gamification/gamification_models.h"
#include "core/rule_set/rule_set_document.h"
#include "l10n/catalogue.h"

namespace murvello {

// The rule's target, else the fallback; none when that is a domain whose
// pattern is not a valid domain pattern, or when both are missing.
std::optional<RuleTarget> creditTargetFor(const std::optional<Rule>& rule,
                                          const std::optional<RuleTarget>& fallback = std::nullopt);

// What a row's spend button would unlock; none when it shows nothing. The
// conditions in order: this device's own set, a block rule, the personal
// economy, at least 5 minutes, a usable target, no credit already running for it.
struct SpendOffer {
    RuleSetTarget ruleSet;
    EconomyMode economy = EconomyMode::off;
    std::int64_t balance = 0;
    const RuleSetDocument* applied = nullptr;
    QDateTime now;
};
std::optional<RuleTarget> spendButtonTarget(const Rule& rule, const SpendOffer& offer);

// Same target for a credit pill: apps by identifier and platform (not the
// label), domains by pattern, categories by id; different kinds never.
bool sameCreditTarget(const RuleTarget& a, const RuleTarget& b);

// The scope note under the sheet's sentence; empty for app targets and for
// domain patterns without "*.".
QString spendScopeNote(const l10n::AppLocalizations& texts, const RuleTarget& target, const QString& label);

// The balance card's second line: "available", or, when some minutes expire
// within 24 hours, that number and the hours until the earliest of those
// expiries, rounded up.
QString spendBalanceLine(const l10n::AppLocalizations& texts, const FolegoBalance& balance, const QDateTime& now);

}  // namespace murvello
