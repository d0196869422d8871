/*
 * Drives an AppRouter directly, with its redirect inputs set as plain properties, and checks which
 * shell, tab stack and location result. A Fixture is built from a Device value; the router is then
 * moved with go, push, selectTab or pop, or by changing an input, and its stacks are read back.
 * Two levels matter throughout: the root stack, where a shell appears as its name in brackets, and
 * inside that shell one stack per tab. Changing an input after the router is attached is expected
 * to re-run the redirect on the current location.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "l10n/l10n.h"
#include "list_rows.h"
#include "navigation/app_router.h"

namespace nav_router_test {

using namespace murvello;

namespace {

// The defaults describe a signed-in personal device with onboarding done, so a case names only the
// leading fields up to the last one it changes. The braces fill fields by position: a field
// inserted in the middle would shift the meaning of the values below.
struct Device {
    bool onboarding = true;
    const char* role = "own";
    bool signedIn = true;
    bool kidProfile = false;
    bool kidSetupDone = false;
    const char* appliedMode = "";
};

// The router is given the address of inputs. Members are destroyed in reverse order of
// declaration, so with inputs declared first the router goes before the object it points to.
struct Fixture {
    FixedRedirectInputs inputs;
    AppRouter router;

    // The inputs are filled before the router sees them. set() writes one property at a time, and
    // with the router attached each write could redirect on a half-described device.
    explicit Fixture(const Device& d) {
        set(d);
        router.setInputs(&inputs);
    }
    void set(const Device& d) {
        // Properties are set by name: for a name the class does not declare, Qt adds a dynamic
        // property and reports no error, so these strings must match the declared names exactly.
        inputs.setProperty("onboardingCompleted", d.onboarding);
        inputs.setProperty("deviceRole", QString::fromLatin1(d.role));
        inputs.setProperty("signedIn", d.signedIn);
        inputs.setProperty("kidProfile", d.kidProfile);
        inputs.setProperty("kidSetupDone", d.kidSetupDone);
        inputs.setProperty("appliedMode", QString::fromLatin1(d.appliedMode));
    }
};

const Device personal{};
const Device guardian{true, "resp", true};
// No account here: a paired kid device is expected to reach its shell while signed out. With the
// last field false the same device lands on the pairing page instead.
const Device kid{true, "kid", false, true, true};

// Besides converting, the call's parentheses keep the commas of the braced list from splitting the
// arguments of the EXPECT macros.
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items) out.append(QString::fromUtf8(item));
    return out;
}

}  // namespace

TEST(NavAppRouter, EachRoleStartsInItsShellWithEveryTabAtItsRoot) {
    struct Case {
        const char* name;
        Device device;
        const char* shell;
        const char* location;
        QStringList tabRoots;
    };
    // An empty shell name goes with an empty tabRoots: the pairing and sign-in pages stand outside
    // the shells, so those two devices must have no tabs.
    const Case cases[] = {
        {"personal", personal, "personal", "/", list({"/", "/blocklist", "/stats", "/tasks", "/profile"})},
        {"guardian", guardian, "guardian", "/resp", list({"/resp", "/resp/bloqueio", "/resp/alertas", "/resp/perfil"})},
        {"kid", kid, "kid", "/crianca", list({"/crianca", "/crianca/licoes", "/crianca/jogos"})},
        {"kid pairing", Device{true, "kid", false, true, false}, "", "/crianca/parear", {}},
        {"signed out", Device{true, "own", false}, "", "/auth/sign-in", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.device);
        EXPECT_EQ(f.router.shellName(), QString::fromLatin1(c.shell));
        EXPECT_EQ(f.router.location(), QString::fromLatin1(c.location));
        QStringList roots;
        for (int i = 0; i < f.router.tabCount(); ++i) {
            EXPECT_EQ(f.router.tabLocations(i).size(), 1);
            // value(0) gives an empty string for an empty stack, so a tab without a root shows up
            // as a mismatch rather than an out-of-range access.
            roots.append(f.router.tabLocations(i).value(0));
        }
        EXPECT_EQ(roots, c.tabRoots);
    }
}

// A shell's destinations are one list per shell: a new language relabels
// its rows in place, so the rail and the bar keep their items and focus.
TEST(NavAppRouter, DestinationsAreKeptPerShellAndRelabelledInPlace) {
    // The locale belongs to one shared L10n instance, so the test sets its starting language
    // itself and puts English back at the end for the tests that follow.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    Fixture f(kid);
    ValueRowsModel* rows = f.router.destinations(QStringLiteral("kid"));
    EXPECT_EQ(f.router.destinations(QStringLiteral("kid")), rows);
    EXPECT_NE(f.router.destinations(QStringLiteral("guardian")), rows);
    EXPECT_EQ(list_rows::columnOf(rows, "label"), (QVariantList{"Home", "Lessons", "Games"}));
    EXPECT_EQ(list_rows::columnOf(rows, "glyph"),
              (QVariantList{QString(QChar(0xE0F5)), QString(QChar(0xE234)), QString(QChar(0xE0DF))}));

    // The log is attached after the first reads and just before the switch, so it holds only what
    // the new language causes: a change for rows 0, 1 and 2, and no reshaping.
    list_rows::ChangeLog log(rows);
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    EXPECT_EQ(list_rows::columnOf(rows, "label"), (QVariantList{"Início", "Lições", "Jogos"}));
    EXPECT_EQ(log.changed, (QList<int>{0, 1, 2}));
    EXPECT_EQ(log.reshaped, 0);
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

TEST(NavAppRouter, TabStacksSurviveSwitchesAndARetapReturnsToTheRoot) {
    Fixture f(kid);
    f.router.go(AppRoutes::kidLesson(QStringLiteral("abc")));
    EXPECT_EQ(f.router.currentTab(), 1);
    // Going straight to a lesson also puts the tab's root beneath it, so the stack has two entries
    // and the lesson can be popped.
    EXPECT_EQ(f.router.tabLocations(1), list({"/crianca/licoes", "/crianca/licoes/abc"}));
    EXPECT_EQ(f.router.rootLocations(), list({"[kid]"}));

    f.router.selectTab(2);
    f.router.push(AppRoutes::kidGame(QStringLiteral("g 1")));
    // The location keeps the encoded form, g%201, while the page's params carry the decoded id, "g
    // 1".
    EXPECT_EQ(f.router.location(), QStringLiteral("/crianca/jogos/g%201"));
    const QVariantMap game = f.router.tabPages(2).last().toMap();
    EXPECT_EQ(game.value("params").toMap().value("id").toString(), QStringLiteral("g 1"));

    f.router.selectTab(1);
    EXPECT_EQ(f.router.location(), QStringLiteral("/crianca/licoes/abc"));
    // Tab 1 is already current, so this second call drops the lesson and leaves the root. Tab 2
    // must keep both of its entries.
    f.router.selectTab(1);
    EXPECT_EQ(f.router.tabLocations(1), list({"/crianca/licoes"}));
    EXPECT_EQ(f.router.tabLocations(2).size(), 2);

    f.router.selectTab(2);
    f.router.pop();
    EXPECT_EQ(f.router.location(), QStringLiteral("/crianca/jogos"));
    EXPECT_FALSE(f.router.canPop());
    f.router.pop();  // nothing to pop on a tab root
    EXPECT_EQ(f.router.location(), QStringLiteral("/crianca/jogos"));
}

TEST(NavAppRouter, RoutesAboveTheShellCoverItAndPopBackToTheTab) {
    Fixture f(personal);
    f.router.selectTab(4);
    // The spy starts after the tab switch, so its count of 1 belongs to the push alone.
    QSignalSpy rootChanges(&f.router, &AppRouter::rootStackChanged);
    f.router.push(QStringLiteral("/settings"));
    EXPECT_EQ(f.router.rootLocations(), list({"[personal]", "/settings"}));
    EXPECT_EQ(rootChanges.count(), 1);
    f.router.pop();
    EXPECT_EQ(f.router.location(), QStringLiteral("/profile"));

    // A page of the shown shell pushed from above it opens in its tab.
    f.router.push(QStringLiteral("/family/device/42"));
    f.router.push(QStringLiteral("/stats"));
    EXPECT_EQ(f.router.rootLocations(), list({"[personal]"}));
    EXPECT_EQ(f.router.currentTab(), 2);

    // go replaces everything: a route above the shells stands alone.
    f.router.go(QStringLiteral("/settings"));
    EXPECT_EQ(f.router.rootLocations(), list({"/settings"}));
    EXPECT_EQ(f.router.shellName(), QString());
}

TEST(NavAppRouter, UnknownLocationGivesTheErrorPageWithTheRequestedLocation) {
    Fixture f(personal);
    f.router.go(QStringLiteral("/nope?x=1"));
    const QVariantMap page = f.router.rootPages().value(0).toMap();
    EXPECT_EQ(page.value("kind").toInt(), int(AppRouter::PageKind::PageError));
    EXPECT_EQ(page.value("body").toString(),
              QStringLiteral("O endereço \"/nope?x=1\" não existe nesta versão do aplicativo. Talvez ele tenha "
                             "vindo de uma versão mais nova."));
    EXPECT_EQ(page.value("button").toString(), QStringLiteral("Voltar ao início"));
    EXPECT_EQ(f.router.location(), QStringLiteral("/nope?x=1"));

    // On a guardian device the redirect sends it to the role's root first.
    Fixture g(guardian);
    g.router.go(QStringLiteral("/nope?x=1"));
    EXPECT_EQ(g.router.location(), QStringLiteral("/resp"));
}

TEST(NavAppRouter, PagesCarryTheirDecodedArgumentsAndTheirRegistryEntry) {
    Fixture f(kid);
    // The value holds a backslash, a space and an ampersand. Left unencoded, the ampersand would
    // end the app value and begin another query key.
    f.router.push(AppRoutes::kidBlockFor(QStringLiteral("C:\\a b&c.exe"), LaunchBlockReason::quota));
    const QVariantMap page = f.router.rootPages().last().toMap();
    EXPECT_EQ(page.value("route").toString(), QStringLiteral("kid-block"));
    EXPECT_EQ(page.value("screen").toString(), QStringLiteral("KidBlockScreen"));
    EXPECT_EQ(page.value("query").toMap().value("app").toString(), QStringLiteral("C:\\a b&c.exe"));
    EXPECT_EQ(page.value("query").toMap().value("motivo").toString(), QStringLiteral("quota"));
    EXPECT_EQ(page.value("pageUrl").toString(), QStringLiteral("qrc:/Murvello/features/kid/KidBlockScreen.qml"));

    Fixture s(Device{true, "own", false});
    // The second argument of go reaches the page as extra, beside the location and not as part of
    // it.
    s.router.go(QStringLiteral("/auth/sign-up"), QStringLiteral("ana@example.com"));
    EXPECT_EQ(s.router.rootPages().last().toMap().value("extra").toString(), QStringLiteral("ana@example.com"));
}

TEST(NavAppRouter, AStateChangeReRunsTheRedirectOnTheCurrentLocation) {
    Fixture f(kid);
    f.router.go(AppRoutes::kidLesson(QStringLiteral("abc")));
    QSignalSpy refreshes(&f.router, &AppRouter::refreshed);

    // A change that leaves the location allowed keeps every stack.
    f.inputs.setProperty("selfGuardian", QStringLiteral("other"));
    EXPECT_EQ(refreshes.count(), 1);
    EXPECT_EQ(f.router.tabLocations(1), list({"/crianca/licoes", "/crianca/licoes/abc"}));

    // Unpairing leads to the pairing page.
    f.inputs.setProperty("kidSetupDone", false);
    EXPECT_EQ(f.router.location(), QStringLiteral("/crianca/parear"));
    EXPECT_EQ(f.router.shellName(), QString());

    // A parental set applied on a personal device moves it into the kid shell.
    Fixture p(personal);
    // Each write may re-run the redirect, so only the state after the third is checked. The role
    // stays "own" throughout: the kid shell comes from these three inputs, not from deviceRole.
    p.inputs.setProperty("kidProfile", true);
    p.inputs.setProperty("kidSetupDone", true);
    p.inputs.setProperty("appliedMode", QStringLiteral("parental"));
    EXPECT_EQ(p.router.location(), QStringLiteral("/crianca"));
    EXPECT_EQ(p.router.shellName(), QStringLiteral("kid"));

    // Signing out on a personal device goes to the sign-in page at once.
    Fixture s(personal);
    s.router.push(QStringLiteral("/settings"));
    s.inputs.setProperty("signedIn", false);
    // Both the shell and the settings page pushed over it are gone, so nothing is left to pop back
    // to.
    EXPECT_EQ(s.router.rootLocations(), list({"/auth/sign-in"}));
}

}  // namespace nav_router_test
