// The steps each role walks, where next and back lead, and what the
// Permissions footer counts as missing.
#include <gtest/gtest.h>

#include "features/onboarding/onboarding_flow.h"

namespace murvello {
namespace {

using S = OnboardingStep;
using P = EnforcementPermission;

// One row per combination of role, earlier sign-in and listed service permission. Personal keeps
// its permissions step in both of its rows, with the service listed or not, while Guardian loses
// it when the service is not listed. An earlier sign-in removes the account step for both roles,
// and Child has the mode step alone.
TEST(OnboardingFlow, StepsPerRoleAndSignInState) {
    struct Case {
        DeviceRole role;
        bool hadAccount;
        bool serviceListed;
        std::vector<S> steps;
    };
    const Case cases[] = {
        {DeviceRole::kid, false, true, {S::mode}},
        {DeviceRole::own, true, true, {S::mode, S::permissions, S::shield}},
        {DeviceRole::own, false, false, {S::mode, S::permissions, S::shield, S::account}},
        {DeviceRole::resp, false, true, {S::mode, S::account, S::permissions, S::pin, S::connect}},
        {DeviceRole::resp, true, true, {S::mode, S::permissions, S::pin, S::connect}},
        {DeviceRole::resp, true, false, {S::mode, S::pin, S::connect}},
    };
    for (const Case& c : cases) {
        // All rows run in one test, so the role and the two flags (printed as 1 or 0) tell which
        // row failed.
        EXPECT_EQ(buildOnboardingSteps(c.role, c.hadAccount, c.serviceListed), c.steps)
            << toName(c.role).toStdString() << c.hadAccount << c.serviceListed;
    }
}

TEST(OnboardingFlow, NextAndBackSkipTheAccountStepOnceSignedIn) {
    const auto guardian = buildOnboardingSteps(DeviceRole::resp, false, false);  // mode, account, pin, connect
    EXPECT_EQ(nextOnboardingStep(guardian, 0, false), 1);
    // Index 1 is the account step, so a signed-in guardian goes from mode straight to the PIN step
    // at 2, and back from 2 to 0.
    EXPECT_EQ(nextOnboardingStep(guardian, 0, true), 2);
    EXPECT_EQ(previousOnboardingStep(guardian, 2, true), 0);
    EXPECT_EQ(previousOnboardingStep(guardian, 2, false), 1);
    EXPECT_EQ(previousOnboardingStep(guardian, 0, false), std::nullopt);
    // Past the last step: completion.
    EXPECT_EQ(nextOnboardingStep(guardian, 3, true), std::nullopt);
    // The steps are mode, permissions, shield, account. Once signed in, only the skippable account
    // step is left after the shield at index 2, so there is no next step and the flow is complete.
    const auto personal = buildOnboardingSteps(DeviceRole::own, false, true);
    EXPECT_EQ(nextOnboardingStep(personal, 2, true), std::nullopt);
    EXPECT_EQ(nextOnboardingStep(personal, 2, false), 3);
    // An index beyond a shrunken list counts as its last step.
    EXPECT_EQ(clampStep(personal, 9), 3);
}

TEST(OnboardingFlow, MissingEssentialPermissionsAndProgress) {
    // Without any status the count depends on the role alone. With a status, only what it lists as
    // denied and essential counts: one denied service gives 1.
    EXPECT_EQ(missingEssentialCount(DeviceRole::own, std::nullopt), 4);
    EXPECT_EQ(missingEssentialCount(DeviceRole::resp, std::nullopt), 1);
    PermissionStatus stopped{{{P::windowsService, PermissionState::denied}}};
    EXPECT_EQ(missingEssentialCount(DeviceRole::own, stopped), 1);
    PermissionStatus running{{{P::windowsService, PermissionState::granted}, {P::notifications, PermissionState::denied}}};
    // Only a recommended permission missing: nothing blocks Continue.
    EXPECT_EQ(missingEssentialCount(DeviceRole::own, running), 0);
    EXPECT_EQ(onboardingPermissions(running), (std::vector<P>{P::windowsService, P::notifications}));
    EXPECT_TRUE(onboardingPermissions(std::nullopt).empty());
    // Both numbers are padded to two digits. The current number is printed as given, even when it
    // exceeds the total, as in 12 of 5.
    EXPECT_EQ(stepProgressLabel(2, 4), QStringLiteral("02/04"));
    EXPECT_EQ(stepProgressLabel(12, 5), QStringLiteral("12/05"));
}

}  // namespace
}  // namespace murvello
