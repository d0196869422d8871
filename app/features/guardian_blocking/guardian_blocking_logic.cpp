/*
 * Works out which parental rule set the guardian edits for a device, and how far the device has
 * got with it. The target lookup is a coroutine that reaches storage only through the two
 * callbacks it is given. The verdict is a plain comparison of the device's report with a version,
 * and the text and tone functions turn it into what the screen shows.
 */
#include "features/guardian_blocking/guardian_blocking_logic.h"

#include <algorithm>

namespace murvello::guardian {

QString toString(GuardianPropagation value) {
    switch (value) {
    case GuardianPropagation::applied: return QStringLiteral("GuardianPropagation.applied");
    case GuardianPropagation::pending: return QStringLiteral("GuardianPropagation.pending");
    case GuardianPropagation::notReported: return QStringLiteral("GuardianPropagation.notReported");
    }
    return {};
}

GuardianPropagation guardianPropagationOf(const DeviceView& device, const RuleSetDocument& document,
                                          std::optional<std::int64_t> served) {
    // A device that cleared its set counts as pending: it has reported, but it does not run this
    // document.
    if (!device.appliedParental) {
        return device.parentalCleared ? GuardianPropagation::pending : GuardianPropagation::notReported;
    }
    const AppliedParentalView& applied = *device.appliedParental;
    // The ids must match before versions mean anything. With 7 served, a device at 6 is pending
    // and one at 7 is applied, even if the local document already counts 9.
    if (applied.parentalRuleSetId == document.rulesetId && applied.parentalVersion >= served.value_or(document.version)) {
        return GuardianPropagation::applied;
    }
    return GuardianPropagation::pending;
}

QCoro::Task<std::optional<RuleSetTarget>> guardianBlockingTarget(GuardianParentalAssignment assignment,
                                                                 RulePlatform platform, GuardianTargetStores stores) {
    std::optional<QString> chosen = assignment.parentalRuleSetId;
    if (!chosen) {
        QStringList unresolved = assignment.unresolvedRuleSetIds;
        // Sorting makes the choice independent of the order in which the ids arrive: the first
        // parental set in sorted order wins, and the ids after it are not fetched.
        std::sort(unresolved.begin(), unresolved.end());
        for (const QString& id : unresolved) {
            const bool here = co_await stores.ensureLocally(id);
            if (!here) throw GuardianRuleSetUnavailable(id);
            const std::optional<QString> mode = co_await stores.storedMode(id);
            if (mode == QStringLiteral("parental")) {
                chosen = id;
                break;
            }
        }
        // Reached when there were no candidates or when each was fetched and none is parental; a
        // failed fetch has thrown before this.
        if (!chosen) co_return std::nullopt;
    } else {
        const bool here = co_await stores.ensureLocally(*chosen);
        if (!here) throw GuardianRuleSetUnavailable(*chosen);
    }
    co_return RuleSetTarget::authored(*chosen, platform);
}

QString guardianRuleCountText(const AppLocalizations& l10n, int count) {
    return l10n.plural("guardianBlockingRules", count);
}

QString guardianPropagationText(const AppLocalizations& l10n, GuardianPropagation verdict, const QString& child) {
    switch (verdict) {
    case GuardianPropagation::applied: return l10n.format("guardianBlockingApplied", {child});
    case GuardianPropagation::pending: return l10n.format("guardianBlockingPending", {child});
    case GuardianPropagation::notReported: return l10n.format("guardianBlockingNotReported", {child});
    }
    return {};
}

QString guardianPropagationTone(GuardianPropagation verdict) {
    switch (verdict) {
    case GuardianPropagation::applied: return QStringLiteral("positive");
    case GuardianPropagation::pending: return QStringLiteral("caution");
    case GuardianPropagation::notReported: return QStringLiteral("muted");
    }
    return {};
}

}  // namespace murvello::guardian
