// The running app against the real murvello-service of this build: a DNS
// query for a blocked name raises the shield over the window, keeps it on top
// while shown, and "Back to focus" lets it go.
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/repositories/rule_set_controller.h"
#include "navigation/root_navigator.h"
#include "entry/shield_trigger.h"
#include "entry_test_support.h"
#include "screen_test_support.h"
#include "service_process_support.h"
#include "sync_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using service_process::rcodeOf;

QQuickItem* findNamed(QQuickItem* from, const QString& name) { return findNamedItem(from, name); }

TEST(ShieldApp, ABlockedNameRaisesTheShieldOnTopUntilBackToFocus) {
    // The test needs a running service process to answer its queries, so without the built program
    // it is skipped instead of failed.
    if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
    QTemporaryDir dir;
    service_process::RealService service(dir.filePath(QStringLiteral("service")));
    // A fatal assertion inside start() returns only from start(), so the wrapper is what stops
    // this test when the service does not come up.
    ASSERT_NO_FATAL_FAILURE(service.start());

    AppServicesEnvironment environment = sandbox(dir, dir.filePath(QStringLiteral("data/murvello.sqlite")));
    const QString pipe = service.pipePath();
    // The app connects to this test's own service through its pipe. The factory has to be set
    // before the environment is handed to Started below, and it keeps its own copy of the path.
    environment.createEnforcement = [pipe] {
        return std::static_pointer_cast<EnforcementAdapter>(
            std::make_shared<WindowsEnforcementAdapter>(service_process::patientSetup(pipe)));
    };
    Started app({environment, {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    app.view->show();
    ASSERT_TRUE(windowExposed(app.view.get()));
    ASSERT_TRUE(waitUntil([&] { return app.entry->rootNavigator()->hasStack(); }));

    // The user blocks a site on this device; it reaches the service.
    auto own = app.entry->scope().read(ruleSetProvider, RuleSetTarget::personal());
    // The rule set loads on its own time, so the domain is added only once there is a document to
    // add it to.
    ASSERT_TRUE(waitUntil([&] { return own->hasDocument(); }));
    EXPECT_TRUE(await(own->addDomainWithSubdomains(QStringLiteral("video.example"))));
    // The rule takes a moment to reach the service, so the query is repeated until the reply code
    // is 3, NXDOMAIN in DNS. Asking for m.video.example when video.example was added also shows
    // that subdomains are covered.
    ASSERT_TRUE(waitUntil(
        [&] { return rcodeOf(sync_test::resolve(service, "m.video.example", 0x3001), 0x3001) == 3; }));

    ShieldTrigger* trigger = app.entry->shieldTrigger();
    ASSERT_TRUE(waitUntil([&] { return trigger->shieldUp(); }));
    QQuickItem* shield = nullptr;
    // The flag and the page are waited for separately, and the assignment in the condition keeps
    // the item that was found for the checks below.
    ASSERT_TRUE(waitUntil([&] { return (shield = findNamed(app.root(), QStringLiteral("shieldScreen"))); }));
    EXPECT_TRUE(app.view->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_NE(findNamed(shield, QStringLiteral("shieldWide")), nullptr);
    EXPECT_EQ(findNamed(shield, QStringLiteral("shieldBadge"))->property("text").toString(), "HELD BY THE SHIELD");
    // The headline names the host that was queried, not the domain the user added.
    EXPECT_EQ(findNamed(shield, QStringLiteral("shieldHeadline"))->property("text").toString(),
              "m.video.example is blocked right now");
    EXPECT_EQ(findNamed(shield, QStringLiteral("shieldRuleLine"))->property("text").toString(),
              "Rule \"m.video.example\" · All the time");

    // A second hit while it is up is dropped.
    rcodeOf(sync_test::resolve(service, "www.video.example", 0x3002), 0x3002);
    // A dropped hit gives nothing to wait for, so a fixed pause leaves time for a second shield to
    // appear before they are counted.
    QTest::qWait(300);
    int shields = 0;
    std::function<void(QQuickItem*)> count = [&](QQuickItem* item) {
        if (item->objectName() == QStringLiteral("shieldScreen")) ++shields;
        for (QQuickItem* child : item->childItems()) count(child);
    };
    count(app.root());
    EXPECT_EQ(shields, 1);

    QQuickItem* back = findNamed(shield, QStringLiteral("shieldBack"));
    ASSERT_NE(back, nullptr);
    // The click takes window coordinates, so the button's own centre is mapped to the scene first.
    const QPointF centre = back->mapToScene(QPointF(back->width() / 2, back->height() / 2));
    QTest::mouseClick(app.view.get(), Qt::LeftButton, {}, centre.toPoint());
    ASSERT_TRUE(waitUntil([&] { return !trigger->shieldUp(); }));
    EXPECT_FALSE(app.view->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(app.entry->rootNavigator()->openPages(), 0);
}

}  // namespace
}  // namespace murvello::testing
