/*
 * Checks how a notification payload turns into a route and when a device counts as a guardian's
 * for push. Parsing gives one of two route types or nothing; locationOf() and pushesAboveShell()
 * then tell where the route leads and how it is opened. The condition is checked separately, as a
 * table over role, onboarding, applied document and guardian status.
 */
#include <gtest/gtest.h>

#include "navigation/guardian_push_route.h"

using namespace murvello;

TEST(NavPushRoute, ParsesOnlyTheTwoExactForms) {
    const auto alerts = parseGuardianPushRoute(QStringLiteral("/resp/alertas"));
    ASSERT_TRUE(alerts);
    EXPECT_TRUE(std::holds_alternative<GuardianAlertsPushRoute>(*alerts));
    EXPECT_EQ(locationOf(*alerts), QStringLiteral("/resp/alertas"));
    EXPECT_FALSE(pushesAboveShell(*alerts));

    const auto device = parseGuardianPushRoute(QStringLiteral("/family/device/0F8FAD5B-D9CB-469F-A165-70867728950E"));
    ASSERT_TRUE(device);
    // The id comes out in lower case, so one device has one spelling in lookups and locations
    // alike.
    EXPECT_EQ(std::get<GuardianDevicePushRoute>(*device).deviceId,
              QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(locationOf(*device), QStringLiteral("/family/device/0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(pushesAboveShell(*device));

    // The whole payload has to match. Hex digits may be in either case, but the fixed part of the
    // path may not, and G is no hex digit. The row ending in a newline guards against a pattern
    // whose `$` also matches just before a final line break.
    const char* ignored[] = {
        "",
        "/resp/alertas/",
        " /resp/alertas",
        "/resp",
        "/family/device/0F8FAD5B-D9CB-469F-A165-70867728950E/",
        " /family/device/0F8FAD5B-D9CB-469F-A165-70867728950E ",
        "/family/device/0F8FAD5B-D9CB-469F-A165-70867728950E\n",
        "/family/device/0F8FAD5B-D9CB-469F-A165-70867728950G",
        "/family/device/0F8FAD5BD9CB469FA16570867728950E",
        "/family/device/42",
        "/FAMILY/device/0f8fad5b-d9cb-469f-a165-70867728950e",
    };
    for (const char* payload : ignored) {
        EXPECT_FALSE(parseGuardianPushRoute(QString::fromUtf8(payload))) << payload;
    }
}

TEST(NavPushRoute, PayloadOverOneHundredTwentyEightCharactersIsIgnored) {
    const QString base = QStringLiteral("/resp/alertas");
    // The path has 13 characters, so 116 spaces bring it to 129, one over the limit.
    EXPECT_FALSE(parseGuardianPushRoute(base + QString(129 - base.size(), QLatin1Char(' '))));
    EXPECT_FALSE(parseGuardianPushRoute(QString(129, QLatin1Char('a'))));
}

TEST(NavPushCondition, Table) {
    // The first field tells whether the document state is known. {false, nullopt} is still loading
    // and {true, nullopt} is known to be absent; for an onboarded resp device with an active
    // guardian, the first gives unknown and the second guardian.
    const AppliedDocumentView loading{false, std::nullopt};
    const AppliedDocumentView none{true, std::nullopt};
    const AppliedDocumentView personal{true, RuleSetMode::personal};
    const AppliedDocumentView parental{true, RuleSetMode::parental};
    using S = SelfGuardianStatus;
    using C = GuardianPushCondition;
    struct Case {
        DeviceRole role;
        bool onboarded;
        AppliedDocumentView doc;
        S self;
        C want;
    };
    // Rows 0 to 2 are settled by role or onboarding despite an active guardian status. Row 3 waits
    // for the document, and in row 4 a parental document overrules the status. From row 5 on, with
    // no document or a personal one, the status decides.
    const Case cases[] = {
        {DeviceRole::own, true, none, S::activeGuardian, C::notGuardian},
        {DeviceRole::kid, true, none, S::activeGuardian, C::notGuardian},
        {DeviceRole::resp, false, none, S::activeGuardian, C::notGuardian},
        {DeviceRole::resp, true, loading, S::activeGuardian, C::unknown},
        {DeviceRole::resp, true, parental, S::activeGuardian, C::notGuardian},
        {DeviceRole::resp, true, none, S::activeGuardian, C::guardian},
        {DeviceRole::resp, true, personal, S::activeGuardian, C::guardian},
        {DeviceRole::resp, true, none, S::unknown, C::unknown},
        {DeviceRole::resp, true, none, S::other, C::notGuardian},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(guardianPushCondition(c.role, c.onboarded, c.doc, c.self), c.want) << "case " << i;
    }
}
