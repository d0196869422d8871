// The Stats tab loads offscreen; without a usage reader it shows its
// placeholder and its period controls.

#include <QQuickItem>

#include <gtest/gtest.h>

#include "screen_test_support.h"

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

}  // namespace
}  // namespace murvello::testing
