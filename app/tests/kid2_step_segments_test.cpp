// The pairing wizard's step segments: a change of step slides the colour,
// and with reduced motion asked for the colour is there at once.

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "design/design.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

class KidStepSegmentsPictures : public ScreenHost {
protected:
    void SetUp() override {
        hostQml("Rectangle { color: Design.kidTheme.kidColors.surface\n"
                "  property alias steps: steps\n"
                "  KidStepSegments { id: steps; x: 20; y: 20; width: parent.width - 40; filled: 1 } }",
                400, 46);
        showHosted();
    }
    void TearDown() override {
        design::Design::instance()->setReduceMotion(false);
        ScreenHost::TearDown();
    }
    QObject* steps() { return view.rootObject()->property("steps").value<QObject*>(); }
    QColor segment(int i) { return item(QStringLiteral("kidStepSegment%1").arg(i))->property("color").value<QColor>(); }
    QColor primary() { return segment(0); }
};

TEST_F(KidStepSegmentsPictures, TheNextStepSlidesInUnlessMotionIsReduced) {
    const QColor empty = segment(1);
    ASSERT_NE(empty, primary());

    steps()->setProperty("filled", 2);
    // Mid-slide right after the change, then the primary colour.
    EXPECT_NE(segment(1), primary());
    ASSERT_TRUE(waitUntil([&] { return segment(1) == primary(); }));
    render(QStringLiteral("kid-pairing-steps-en"));
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("kid-pairing-steps-pt"));
    setLocale(QStringLiteral("en"));

    design::Design::instance()->setReduceMotion(true);
    steps()->setProperty("filled", 3);
    EXPECT_EQ(segment(2), primary());
    steps()->setProperty("filled", 1);
    EXPECT_EQ(segment(1), empty);
    EXPECT_EQ(segment(2), empty);
}

}  // namespace
}  // namespace murvello::testing
