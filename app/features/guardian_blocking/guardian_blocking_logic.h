#pragma once

// Which parental set of a child's device the guardian edits, and whether the
// child's device has applied the version the guardian sees.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "core/contracts/family_values.h"
#include "core/contracts/rule_set_repository.h"
#include "core/rule_set/rule_set_document.h"
#include "features/guardian/guardian_logic.h"
#include "l10n/catalogue.h"

namespace murvello::guardian {

enum class GuardianPropagation { applied, pending, notReported };

// "GuardianPropagation.<value>".
QString toString(GuardianPropagation value);

// A device reports the set it applied under the version the backend served it
// (`served`: the backend's version of the set now); this computer's document
// counts its own edits and is the measure only while the served version is
// not known.
GuardianPropagation guardianPropagationOf(const DeviceView& device, const RuleSetDocument& document,
                                          std::optional<std::int64_t> served = std::nullopt);

// What the target lookup needs of the stores: fetching a set that is not here
// (false when that is impossible) and the stored mode of a set.
struct GuardianTargetStores {
    std::function<QCoro::Task<bool>(QString)> ensureLocally;
    std::function<QCoro::Task<std::optional<QString>>(QString)> storedMode;
};

// The parental set to edit for the device, or none when it has none this app
// can edit. Throws GuardianRuleSetUnavailable when an assigned set it has to
// look at cannot be fetched: skipping it could pick the wrong set.
QCoro::Task<std::optional<RuleSetTarget>> guardianBlockingTarget(GuardianParentalAssignment assignment,
                                                                 RulePlatform platform, GuardianTargetStores stores);

// "no rules", "1 rule", "n rules".
QString guardianRuleCountText(const AppLocalizations& l10n, int count);
QString guardianPropagationText(const AppLocalizations& l10n, GuardianPropagation verdict, const QString& child);
// "positive", "caution" or "muted".
QString guardianPropagationTone(GuardianPropagation verdict);

}  // namespace murvello::guardian
