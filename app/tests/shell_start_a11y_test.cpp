// A window opened on a role's Home, as at a start with the user already
// signed in: what a screen reader meets there. The Home says where the user is
// once the window is active (a message shown before is never heard), and the
// keyboard focus rests on a named control of the Home, not on the page.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

#include "core/holders/app_holders.h"
#include "entry_test_support.h"
#include "features/guardian/guardian_home_view_model.h"
#include "guardian_test_support.h"
#include "keyboard_test_support.h"
#include "navigation/app_router.h"
#include "navigation/router_inputs.h"
#include "screen_test_support.h"
#include "shell/app_context.h"
#include "wait_until.h"

namespace murvello::testing {
namespace shell_start_a11y {

// What a screen reader is told, each text marked when its window was not active.
using Heard = keyboard::Announcements;
constexpr auto kMarked = keyboard::Announcements::Window::markInactive;

bool inside(QQuickItem* item, QQuickItem* ancestor) {
    for (QQuickItem* it = item; it; it = it->parentItem())
        if (it == ancestor) return true;
    return false;
}

QQuickItem* named(QQuickItem* from, const QString& name) {
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = named(child, name)) return found;
    return nullptr;
}

// What a screen reader reads of the focused item: its role and name, from the
// nearest item that has them.
std::pair<QAccessible::Role, QString> focusRead(QQuickWindow* window) {
    for (QQuickItem* up = window->activeFocusItem(); up; up = up->parentItem()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(up);
        if (!face || face->role() == QAccessible::Client || face->role() == QAccessible::NoRole) continue;
        return {face->role(), face->text(QAccessible::Name)};
    }
    return {QAccessible::NoRole, QString()};
}

// The focus rests on a control of the screen `screen` that is named.
::testing::AssertionResult onNamedControlOf(QQuickWindow* window, const QString& screen) {
    QQuickItem* page = named(window->contentItem(), screen);
    QQuickItem* at = window->activeFocusItem();
    const auto [role, name] = focusRead(window);
    const bool control = role == QAccessible::Button || role == QAccessible::PageTab ||
                         role == QAccessible::CheckBox || role == QAccessible::RadioButton ||
                         role == QAccessible::EditableText || role == QAccessible::Link;
    if (page && inside(at, page) && control && !name.isEmpty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the focus is on " << (at ? at->metaObject()->className() : "nothing")
                                         << " read as role " << role << " named \"" << name.toStdString() << "\"";
}

// The family's devices held back until the test gives them, as a read that
// comes a moment after the Home at start.
class HeldFamily : public FakeFamily {
public:
    Stream<QList<FamilyMemberView>> watchMembers() override { return members.stream(); }
};

class GuardianHomeAtStart : public ScreenHost {
protected:
    GuardianHomeAtStart() {
        world.scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(family));
        inputs.setProperty("onboardingCompleted", true);
        inputs.setProperty("signedIn", true);
        inputs.setProperty("deviceRole", QStringLiteral("resp"));
        router.setInputs(&inputs);
    }
    void TearDown() override {
        ScreenHost::TearDown();
        router.setInputs(nullptr);
    }

    std::shared_ptr<HeldFamily> family = std::make_shared<HeldFamily>();
    GuardianWorld world;
    std::unique_ptr<guardian::GuardianPort> port;
    FixedRedirectInputs inputs;
    AppRouter router;
};

TEST_F(GuardianHomeAtStart, SaysHomeOnceActiveAndTheFocusLandsOnItsFirstControl) {
    port = world.port();
    AppContext::of(view.engine())->setGuardianPort(port.get());
    AppContext::of(view.engine())->setAppRouter(&router);
    hostQml("AppRouterView {}", 1280, 800);
    view.rootObject()->setProperty("router", QVariant::fromValue<QObject*>(&router));
    // The pages are made, and open, before the window is shown.
    QCoreApplication::processEvents();
    QQuickItem* home = named(view.rootObject(), QStringLiteral("guardianHomeScreen"));
    ASSERT_NE(home, nullptr);
    ASSERT_EQ(home->property("viewModel").value<guardian::GuardianHomeViewModel*>()->state(),
              guardian::GuardianHomeViewModel::State::Loading);
    Heard heard(&view, kMarked);
    showHosted();
    family->members.add(
        {child(QStringLiteral("m1"), QStringLiteral("Ana"), {childDevice(QStringLiteral("d1"), QStringLiteral("Moto G"))})});
    EXPECT_TRUE(waitUntil([&] { return onNamedControlOf(&view, QStringLiteral("guardianHomeScreen")); },
                          "the focus on a named control of the Home"))
        << onNamedControlOf(&view, QStringLiteral("guardianHomeScreen")).message();
    EXPECT_TRUE(waitUntil([&] { return !heard.said().isEmpty(); }, "the Home to say where the user is"));
    EXPECT_EQ(heard.said(), QStringList{QStringLiteral("Home")});
}

// The personal and the kid Homes at start, in the app as it is composed: each
// opens on a control that says nothing of where the user is, and the page is
// made and opened before the window is shown.
TEST(HomeAtStart, EachRolesHomeSaysItOnceTheWindowIsActive) {
    struct Case {
        const char* role;
        const char* screen;
    };
    for (const Case& c : {Case{"own", "homeScreen"}, Case{"kid", "kidHomeScreen"}}) {
        SCOPED_TRACE(c.role);
        QTemporaryDir dir;
        Started app(EntryOptions{sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}});
        ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
        FixedRedirectInputs inputs;
        inputs.setProperty("onboardingCompleted", true);
        inputs.setProperty("signedIn", true);
        inputs.setProperty("deviceRole", QString::fromLatin1(c.role));
        inputs.setProperty("kidProfile", true);
        inputs.setProperty("kidSetupDone", true);
        AppRouter* router = app.entry->scope().read(routerProvider).get();
        router->setInputs(&inputs);
        QCoreApplication::processEvents();
        ASSERT_NE(named(app.root(), QString::fromLatin1(c.screen)), nullptr);
        Heard heard(app.view.get(), kMarked);
        app.view->show();
        ASSERT_TRUE(windowExposed(app.view.get()));
        EXPECT_TRUE(waitUntil([&] { return !heard.said().isEmpty(); }, "the Home to say where the user is"));
        EXPECT_EQ(heard.said(), QStringList{QStringLiteral("Home")});
        EXPECT_TRUE(onNamedControlOf(app.view.get(), QString::fromLatin1(c.screen)));
        router->setInputs(nullptr);
    }
}

}  // namespace shell_start_a11y
}  // namespace murvello::testing
