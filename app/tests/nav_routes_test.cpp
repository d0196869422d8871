/*
 * Checks the route table without a router: matchRoute turns a location into a route with its path
 * and query values, small readers turn a match into typed arguments, and the AppRoutes builders
 * produce locations. The two directions are also run against each other, since a value given to a
 * builder must come back unchanged from the match. A path that fits no route gives an empty
 * optional, and the wording of the error page comes separately from RouteNotFoundTexts.
 */
#include <gtest/gtest.h>

#include "navigation/route_table.h"

using namespace murvello;

namespace {

// A route outside the shells has Shell::none together with tab -1; inside a shell, tab is the
// position counted from 0.
struct RouteCase {
    const char* location;
    const char* name;
    const char* screen;
    Shell shell;
    int tab;
};

}  // namespace

TEST(NavRoutes, LocationsMatchTheirRouteShellAndTab) {
    // The path prefix does not decide the shell: /crianca/licoes/abc belongs to the kid shell, yet
    // /crianca/parear belongs to none. An empty location counts as "/", and a query plays no part
    // in choosing the route.
    const RouteCase cases[] = {
        {"/", "home", "HomeScreen", Shell::personal, 0},
        {"", "home", "HomeScreen", Shell::personal, 0},
        {"/profile", "profile", "ProfileScreen", Shell::personal, 4},
        {"/tasks", "tasks", "TasksScreen", Shell::personal, 3},
        {"/resp/alertas", "guardian-alerts", "GuardianAlertsScreen", Shell::guardian, 2},
        {"/resp/conta", "guardian-account", "SettingsScreen", Shell::none, -1},
        {"/resp/bloqueio/modo?aparelho=d1", "guardian-mode-editor", "GuardianModeEditorScreen", Shell::none, -1},
        {"/crianca/licoes/abc", "kid-lesson", "KidLessonScreen", Shell::kid, 1},
        {"/crianca/jogos", "kid-games", "KidGamesScreen", Shell::kid, 2},
        {"/crianca/parear", "kid-pairing", "KidPairingScreen", Shell::none, -1},
        {"/blocklist/mode?modo=m1", "personal-mode-editor", "ModeEditorScreen", Shell::none, -1},
        {"/blocklist/schedule/r9", "schedule", "ScheduleEditorScreen", Shell::none, -1},
        {"/family/device/42", "device", "DeviceDetailScreen", Shell::none, -1},
        {"/auth/sign-up", "sign-up", "SignUpScreen", Shell::none, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const auto match = matchRoute(QString::fromUtf8(c.location));
        // Fatal on purpose, because the lines below dereference the match. The trace above names
        // the location that failed.
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->route->name, QString::fromUtf8(c.name));
        EXPECT_EQ(match->route->screen, QString::fromUtf8(c.screen));
        EXPECT_EQ(match->route->shell, c.shell);
        EXPECT_EQ(match->route->tab, c.tab);
    }
}

TEST(NavRoutes, UnknownPathsMatchNothingAndTheErrorPageNamesTheFullLocation) {
    // An id fills exactly one segment: "a/b" is one too many for a lesson, and /family/device has
    // none at all.
    for (const char* location : {"/nope?x=1", "/crianca/licoes/a/b", "/family/device", "/resp/nada"}) {
        EXPECT_FALSE(matchRoute(QString::fromUtf8(location)).has_value()) << location;
    }
    EXPECT_EQ(RouteNotFoundTexts::body(QStringLiteral("/nope?x=1")),
              QStringLiteral("O endereço \"/nope?x=1\" não existe nesta versão do aplicativo. "
                             "Talvez ele tenha vindo de uma versão mais nova."));
    EXPECT_EQ(RouteNotFoundTexts::title(), QStringLiteral("Não encontramos esta tela"));
    EXPECT_EQ(RouteNotFoundTexts::button(), QStringLiteral("Voltar ao início"));
}

TEST(NavRoutes, ShellTabsInTabOrder) {
    auto paths = [](Shell s) {
        QStringList out;
        for (const auto& t : shellTabs(s)) out << t.path;
        return out;
    };
    EXPECT_EQ(paths(Shell::personal), (QStringList{"/", "/blocklist", "/stats", "/tasks", "/profile"}));
    EXPECT_EQ(paths(Shell::guardian), (QStringList{"/resp", "/resp/bloqueio", "/resp/alertas", "/resp/perfil"}));
    EXPECT_EQ(paths(Shell::kid), (QStringList{"/crianca", "/crianca/licoes", "/crianca/jogos"}));
    for (Shell s : {Shell::personal, Shell::guardian, Shell::kid}) {
        const auto& tabs = shellTabs(s);
        // Index and position must agree, so that one number can serve both to find a tab in this
        // list and to name it.
        for (int i = 0; i < tabs.size(); ++i) EXPECT_EQ(tabs[i].index, i);
    }
}

TEST(NavRoutes, KidBlockReadsItsQueriesAndOnlyExactReasonNames) {
    const auto match = matchRoute(QStringLiteral("/crianca/bloqueio?app=chrome.exe&motivo=quota"));
    ASSERT_TRUE(match);
    const auto args = kidBlockArgs(*match);
    EXPECT_EQ(args.app, QStringLiteral("chrome.exe"));
    EXPECT_EQ(args.reason, LaunchBlockReason::quota);
    EXPECT_FALSE(args.site);
    EXPECT_FALSE(args.rule);
    EXPECT_FALSE(args.mode);

    // Reason names are compared exactly: a capital letter, an empty value and an unknown word all
    // give no reason, while the route itself still matches.
    for (const char* motivo : {"Quota", "", "regra"}) {
        const auto m = matchRoute(QStringLiteral("/crianca/bloqueio?app=a&motivo=") + QString::fromUtf8(motivo));
        EXPECT_FALSE(kidBlockArgs(*m).reason) << motivo;
    }
}

TEST(NavRoutes, MissingPathIdReadsEmptyAndMissingQueryIsNoValue) {
    const auto editor = matchRoute(AppRoutes::guardianModeEditorFor(QStringLiteral("dev-1")));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->fullLocation, QStringLiteral("/resp/bloqueio/modo?aparelho=dev-1"));
    EXPECT_EQ(guardianModeEditorArgs(*editor).deviceId, QStringLiteral("dev-1"));
    EXPECT_FALSE(guardianModeEditorArgs(*editor).modeId);  // a new mode

    const auto bare = matchRoute(QStringLiteral("/resp/bloqueio/modo"));
    // The path matches even without its query. A missing deviceId reads as an empty string,
    // whereas a missing modeId is an optional without a value, so callers test the two
    // differently.
    EXPECT_EQ(guardianModeEditorArgs(*bare).deviceId, QString());

    const auto area = matchRoute(QStringLiteral("/crianca/responsavel"));
    EXPECT_FALSE(kidGuardianAreaArgs(*area).app);
    EXPECT_FALSE(kidGuardianAreaArgs(*area).label);
    EXPECT_EQ(area->pathParam(QStringLiteral("id")), QString());
}

TEST(NavRoutes, SignUpTakesTheHandedValueOnlyWhenItIsText) {
    EXPECT_EQ(signUpPendingEmail(QVariant(QStringLiteral("a@b.c"))), QStringLiteral("a@b.c"));
    EXPECT_FALSE(signUpPendingEmail(QVariant()));
    // A QVariant holding 42 would convert to the text "42", so the reader has to look at the
    // stored type and not at whether a conversion succeeds.
    EXPECT_FALSE(signUpPendingEmail(QVariant(42)));
}

// In form encoding a space becomes "+", so a real plus has to be escaped: "d 1+2" turns into
// d+1%2B2. Letters outside ASCII are escaped per UTF-8 byte, which makes "é" %C3%A9. Optional
// arguments that are not given leave their key out.
TEST(NavAppRoutes, QueryValuesAreFormEncodedInKeyOrder) {
    EXPECT_EQ(AppRoutes::kidBlockFor(QStringLiteral("My App\\x.exe")),
              QStringLiteral("/crianca/bloqueio?app=My+App%5Cx.exe"));
    EXPECT_EQ(AppRoutes::kidBlockFor(QStringLiteral("a&b=c#d"), LaunchBlockReason::rule, QStringLiteral("r 1")),
              QStringLiteral("/crianca/bloqueio?app=a%26b%3Dc%23d&motivo=rule&regra=r+1"));
    EXPECT_EQ(AppRoutes::kidBlockFor(QStringLiteral("x"), LaunchBlockReason::defaults),
              QStringLiteral("/crianca/bloqueio?app=x&motivo=defaults"));
    EXPECT_EQ(AppRoutes::kidGuardianAreaFor(QStringLiteral("chrome.exe"), QStringLiteral("Café & Co")),
              QStringLiteral("/crianca/responsavel?app=chrome.exe&rotulo=Caf%C3%A9+%26+Co"));
    EXPECT_EQ(AppRoutes::guardianModeEditorFor(QStringLiteral("d-1"), QStringLiteral("m_1.~")),
              QStringLiteral("/resp/bloqueio/modo?aparelho=d-1&modo=m_1.~"));
    EXPECT_EQ(AppRoutes::guardianModeEditorFor(QStringLiteral("d 1+2")),
              QStringLiteral("/resp/bloqueio/modo?aparelho=d+1%2B2"));
}

TEST(NavAppRoutes, EncodedValuesReadBackUnchanged) {
    // The text already contains "%20", which must survive as three characters: decoding twice
    // would turn it into a space. Its slash matters in the lesson path below, where it must not
    // start a new segment.
    const QString tricky = QStringLiteral("C:\\Program Files\\a&b=c#d+e?f%20/ç");
    const auto block = matchRoute(AppRoutes::kidBlockFor(tricky, std::nullopt, tricky));
    ASSERT_TRUE(block);
    EXPECT_EQ(kidBlockArgs(*block).app, tricky);
    EXPECT_EQ(kidBlockArgs(*block).rule, tricky);
    EXPECT_FALSE(kidBlockArgs(*block).reason);

    const auto area = matchRoute(AppRoutes::kidGuardianAreaFor(tricky, tricky));
    EXPECT_EQ(kidGuardianAreaArgs(*area).label, tricky);

    const auto lesson = matchRoute(AppRoutes::kidLesson(tricky));
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->route->name, QStringLiteral("kid-lesson"));
    EXPECT_EQ(lesson->pathParam(QStringLiteral("id")), tricky);
}

TEST(NavAppRoutes, PathBuilders) {
    EXPECT_EQ(AppRoutes::device(QStringLiteral("a b/c")), QStringLiteral("/family/device/a b/c"));
    EXPECT_EQ(AppRoutes::kidLesson(QStringLiteral("abc")), QStringLiteral("/crianca/licoes/abc"));
    // In a path a space becomes %20, not the "+" used in queries, and the slash becomes %2F so
    // that the id stays one segment and matches again below.
    EXPECT_EQ(AppRoutes::kidGame(QStringLiteral("jogo 1/2")), QStringLiteral("/crianca/jogos/jogo%201%2F2"));
    const auto game = matchRoute(AppRoutes::kidGame(QStringLiteral("jogo 1/2")));
    ASSERT_TRUE(game);
    EXPECT_EQ(game->pathParam(QStringLiteral("id")), QStringLiteral("jogo 1/2"));
}
