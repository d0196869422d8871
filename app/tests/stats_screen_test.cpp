// The Stats tab offscreen: without a usage reader it shows its placeholder
// and its period controls; without usage access it asks for it, and reads
// the report again once access is allowed.

#include <QQuickItem>

#include <gtest/gtest.h>

#include "features/enforcement/enforcement_holders.h"
#include "features/stats/stats_view_model.h"
#include "screen_test_support.h"
#include "usage_test_support.h"

namespace murvello::testing {
namespace {

class StatsScreenTest : public ScreenHost {};

TEST_F(StatsScreenTest, LoadsWithThePeriodControls) {
    hostQml("StatsScreen {}");
    showHosted();
    settle();
    EXPECT_TRUE(item("statsTabs")->isVisible());
    EXPECT_EQ(text(item("statsPeriodLabel")), "TODAY");
    EXPECT_FALSE(item("statsNext")->isEnabled());
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(text(item("statsPeriodLabel")), "HOJE");
}

TEST_F(StatsScreenTest, MissingUsageAccessIsAskedForAndAnAllowReadsTheReportAgain) {
    auto adapter = std::make_shared<ScriptedUsageAdapter>();
    adapter->answer = [] { return UsageHistoryUnavailable{UsageHistoryUnavailableReason::permissionMissing}; };
    state::Scope scope;
    scope.override(enforcementAdapterProvider, std::shared_ptr<EnforcementAdapter>(adapter));
    HolderUsageReports reports(scope);

    hostQml("StatsScreen {}");
    view.rootObject()->setProperty("reports", QVariant::fromValue<QObject*>(&reports));
    showHosted();
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("statsPermission")->isVisible(); }));
    EXPECT_FALSE(item("statsTabs")->isVisible());
    EXPECT_EQ(item("statsPermissionButton")->property("label").toString(), "Allow usage access");

    tap(item("statsPermissionButton"));
    QObject* consent = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        consent = item("statsConsent")->property("item").value<QObject*>();
        return consent != nullptr;
    }));
    const auto asked = adapter->spans.size();
    QMetaObject::invokeMethod(consent, "closed", Q_ARG(bool, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return adapter->spans.size() > asked; }));
    EXPECT_FALSE(item("statsConsent")->property("active").toBool());
}

}  // namespace
}  // namespace murvello::testing
