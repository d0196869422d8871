#pragma once

// The rules of the onboarding flow that do not depend on a screen: which steps
// a role walks, where next and back lead, how many essential permissions are
// still missing and how the header counts.

#include <QString>

#include <optional>
#include <vector>

#include "core/contracts/settings_store.h"
#include "core/contracts/enforcement_models.h"

namespace murvello {

enum class OnboardingStep { mode, permissions, shield, account, pin, connect };

// `hadAccount`: somebody was signed in when the flow began (not read for
// Child); `serviceListed`: the permission list holds the Windows service.
std::vector<OnboardingStep> buildOnboardingSteps(DeviceRole role, bool hadAccount, bool serviceListed);

// The index `current` clamped to the list (0 for an empty list).
int clampStep(const std::vector<OnboardingStep>& steps, int current);

// Next from `current`: the index to show, skipping Account steps while signed
// in; none when the flow is past its last step (completion).
std::optional<int> nextOnboardingStep(const std::vector<OnboardingStep>& steps, int current, bool signedIn);
// Back from `current`; none on the first step.
std::optional<int> previousOnboardingStep(const std::vector<OnboardingStep>& steps, int current, bool signedIn);

// The permissions the flow lists: while the status has no value, none;
// otherwise the fixed order, without those that do not apply.
std::vector<EnforcementPermission> onboardingPermissions(const std::optional<PermissionStatus>& status);
bool isEssentialPermission(EnforcementPermission permission);
// What the Permissions step must have granted before Continue.
std::vector<EnforcementPermission> stepEssentialPermissions(DeviceRole role);
// While the status has no value, every essential permission of the role.
int missingEssentialCount(DeviceRole role, const std::optional<PermissionStatus>& status);

// "02/05": both at least two digits.
QString stepProgressLabel(int n, int total);

}  // namespace murvello
