/*
 * Works out which steps a role walks and moves an index through that list, skipping account steps
 * once somebody is signed in. It also counts the essential permissions a role still lacks. The
 * functions keep no state: the caller holds the index and passes the list in each time, so the two
 * moving functions clamp the index first in case the list has shrunk.
 */
#include "features/onboarding/onboarding_flow.h"

#include <algorithm>

namespace murvello {

std::vector<OnboardingStep> buildOnboardingSteps(DeviceRole role, bool hadAccount, bool serviceListed) {
    using S = OnboardingStep;
    switch (role) {
        case DeviceRole::kid: return {S::mode};
        case DeviceRole::own: {
            std::vector<S> steps{S::mode, S::permissions, S::shield};
            if (!hadAccount) steps.push_back(S::account);
            return steps;
        }
        case DeviceRole::resp: break;
    }
    // With no account and the service listed, resp walks mode, account, permissions, pin, connect;
    // with an account and no service it walks mode, pin, connect.
    std::vector<S> steps{S::mode};
    if (!hadAccount) steps.push_back(S::account);
    if (serviceListed) steps.push_back(S::permissions);
    steps.push_back(S::pin);
    steps.push_back(S::connect);
    return steps;
}

int clampStep(const std::vector<OnboardingStep>& steps, int current) {
    // An empty list would give std::clamp an upper bound of -1, below its lower bound of 0, which
    // is undefined.
    if (steps.empty()) return 0;
    return std::clamp(current, 0, static_cast<int>(steps.size()) - 1);
}

std::optional<int> nextOnboardingStep(const std::vector<OnboardingStep>& steps, int current, bool signedIn) {
    int i = clampStep(steps, current) + 1;
    // Signed in on index 0 of mode, account, pin, connect, i starts at 1, passes over account and
    // ends at 2.
    const int size = static_cast<int>(steps.size());
    while (i < size && steps[i] == OnboardingStep::account && signedIn) ++i;
    if (i >= size) return std::nullopt;
    return i;
}

std::optional<int> previousOnboardingStep(const std::vector<OnboardingStep>& steps, int current, bool signedIn) {
    int b = clampStep(steps, current) - 1;
    while (b >= 1 && steps[b] == OnboardingStep::account && signedIn) --b;
    // Only a start on index 0 gives -1 here, since the skipping stops at index 0.
    if (b < 0) return std::nullopt;
    return b;
}

std::vector<EnforcementPermission> onboardingPermissions(const std::optional<PermissionStatus>& status) {
    if (!status) return {};
    using P = EnforcementPermission;
    std::vector<P> listed;
    for (P permission : {P::windowsService, P::accessibility, P::vpn, P::overlay, P::notifications, P::usageStats,
                         P::deviceAdmin}) {
        if (status->of(permission) != PermissionState::notApplicable) listed.push_back(permission);
    }
    return listed;
}

bool isEssentialPermission(EnforcementPermission permission) {
    using P = EnforcementPermission;
    return permission == P::accessibility || permission == P::overlay || permission == P::usageStats ||
           permission == P::windowsService;
}

std::vector<EnforcementPermission> stepEssentialPermissions(DeviceRole role) {
    using P = EnforcementPermission;
    if (role == DeviceRole::resp) return {P::windowsService};
    return {P::accessibility, P::overlay, P::usageStats, P::windowsService};
}

int missingEssentialCount(DeviceRole role, const std::optional<PermissionStatus>& status) {
    const auto essential = stepEssentialPermissions(role);
    // An unread status counts as nothing granted: 1 missing for resp, 4 for the other roles.
    if (!status) return static_cast<int>(essential.size());
    const auto missing = status->missingEssential();
    // Counts only what the role itself needs, so a missing overlay does not hold up resp.
    return static_cast<int>(std::count_if(missing.begin(), missing.end(), [&](EnforcementPermission permission) {
        return std::find(essential.begin(), essential.end(), permission) != essential.end();
    }));
}

QString stepProgressLabel(int n, int total) {
    return QStringLiteral("%1/%2").arg(n, 2, 10, QLatin1Char('0')).arg(total, 2, 10, QLatin1Char('0'));
}

}  // namespace murvello
