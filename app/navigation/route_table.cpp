/*
 * Holds the app's routes and answers three questions from them: which tabs a shell has, which
 * route a location matches, and how to write a location for a given screen. matchRoute parses the
 * text and tries the rows in order; the resulting RouteMatch then feeds the argument readers such
 * as kidBlockArgs. The builders in AppRoutes write the paths and query keys that the table and
 * those readers expect, so both sides must change together.
 */
#include "navigation/route_table.h"

#include <QByteArray>
#include <QStringList>

namespace murvello {

namespace {

// A route above the shells: it belongs to no shell, and tab -1 marks that it has no branch.
RouteDef top(const char* pattern, const char* name, const char* screen) {
    return {QString::fromUtf8(pattern), QString::fromUtf8(name), QString::fromUtf8(screen), Shell::none, -1};
}

// A page inside a shell's tab. Routes with the same shell and tab number share a branch, as
// "/crianca/licoes" and "/crianca/licoes/:id" do.
RouteDef branch(Shell shell, int tab, const char* pattern, const char* name, const char* screen) {
    return {QString::fromUtf8(pattern), QString::fromUtf8(name), QString::fromUtf8(screen), shell, tab};
}

// The tabs come out in table order and are not sorted, so a shell's rows must stand in ascending
// tab order for list position and index to agree. For the kid shell the two ":id" rows are
// skipped, which leaves indexes 0, 1 and 2.
QList<ShellTab> tabsOf(Shell shell) {
    QList<ShellTab> tabs;
    for (const RouteDef& r : routeTable()) {
        // Child routes carry a parameter; a tab starts at its branch's own path.
        if (r.shell == shell && !r.pattern.contains(QLatin1Char(':'))) {
            tabs.append({r.tab, r.pattern, r.name, r.screen});
        }
    }
    return tabs;
}

std::optional<QHash<QString, QString>> matchPattern(const QString& pattern, const QString& path) {
    const QStringList want = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList got = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // With equal counts required, a parameter covers exactly one segment. "/" has no segments and
    // so matches only the root path, with an empty but present parameter map.
    if (want.size() != got.size()) return std::nullopt;
    QHash<QString, QString> params;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(QLatin1Char(':'))) {
            // Decoding comes after the split, so an escaped slash stays within its segment:
            // "/crianca/licoes/a%2Fb" gives id "a/b". A "+" stays a plus here, unlike in a query.
            // Fixed segments are compared undecoded and case-sensitively.
            params.insert(want[i].mid(1), QString::fromUtf8(QByteArray::fromPercentEncoding(got[i].toUtf8())));
        } else if (want[i] != got[i]) {
            return std::nullopt;
        }
    }
    return params;
}

}  // namespace

const QList<RouteDef>& routeTable() {
    // RouteMatch keeps a pointer to a row, so the table must be const and live as long as the
    // program. The first matching row wins. No path fits two of the present rows, but a new row
    // with a parameter could hide a fixed path of the same length placed below it.
    static const QList<RouteDef> table = {
        top("/onboarding", "onboarding", "OnboardingScreen"),
        branch(Shell::personal, 0, "/", "home", "HomeScreen"),
        branch(Shell::personal, 1, "/blocklist", "blocklist", "BlocklistScreen"),
        branch(Shell::personal, 2, "/stats", "stats", "StatsScreen"),
        branch(Shell::personal, 3, "/tasks", "tasks", "TasksScreen"),
        branch(Shell::personal, 4, "/profile", "profile", "ProfileScreen"),
        branch(Shell::guardian, 0, "/resp", "guardian-home", "GuardianHomeScreen"),
        branch(Shell::guardian, 1, "/resp/bloqueio", "guardian-blocking", "GuardianBlockingScreen"),
        branch(Shell::guardian, 2, "/resp/alertas", "guardian-alerts", "GuardianAlertsScreen"),
        branch(Shell::guardian, 3, "/resp/perfil", "guardian-profile", "GuardianProfileScreen"),
        branch(Shell::kid, 0, "/crianca", "kid-home", "KidHomeScreen"),
        branch(Shell::kid, 1, "/crianca/licoes", "kid-lessons", "KidLessonsScreen"),
        branch(Shell::kid, 1, "/crianca/licoes/:id", "kid-lesson", "KidLessonScreen"),
        branch(Shell::kid, 2, "/crianca/jogos", "kid-games", "KidGamesScreen"),
        branch(Shell::kid, 2, "/crianca/jogos/:id", "kid-game", "KidGameScreen"),
        top("/settings", "settings", "SettingsScreen"),
        top("/protection", "protection", "ProtectionSettingsScreen"),
        top("/family", "family", "FamilyScreen"),
        top("/resp/conta", "guardian-account", "SettingsScreen"),
        top("/blocklist/mode", "personal-mode-editor", "ModeEditorScreen"),
        top("/resp/bloqueio/modo", "guardian-mode-editor", "GuardianModeEditorScreen"),
        top("/blocklist/schedule/:id", "schedule", "ScheduleEditorScreen"),
        top("/family/device/:id", "device", "DeviceDetailScreen"),
        top("/crianca/parear", "kid-pairing", "KidPairingScreen"),
        top("/crianca/bloqueio", "kid-block", "KidBlockScreen"),
        top("/crianca/responsavel", "kid-guardian-area", "KidGuardianAreaScreen"),
        top("/auth/sign-in", "sign-in", "SignInScreen"),
        top("/auth/sign-up", "sign-up", "SignUpScreen"),
        top("/auth/reset-password", "reset-password", "ResetPasswordScreen"),
    };
    return table;
}

const QList<ShellTab>& shellTabs(Shell shell) {
    static const QList<ShellTab> personal = tabsOf(Shell::personal);
    static const QList<ShellTab> guardian = tabsOf(Shell::guardian);
    static const QList<ShellTab> kid = tabsOf(Shell::kid);
    // Shell::none gets an empty list of its own; tabsOf(Shell::none) would instead return the
    // top-level routes as if they were tabs.
    static const QList<ShellTab> none;
    switch (shell) {
    case Shell::personal: return personal;
    case Shell::guardian: return guardian;
    case Shell::kid: return kid;
    case Shell::none: break;
    }
    return none;
}

std::optional<RouteMatch> matchRoute(const QString& location, const QVariant& extra) {
    RouteMatch match;
    // fullLocation keeps the text as it was requested, while location holds the normalised path
    // and decoded query. For "//resp/?a=1" the first stays as it is and the second has the path
    // "/resp".
    match.fullLocation = location;
    match.location = parseLocation(location);
    match.extra = extra;
    for (const RouteDef& route : routeTable()) {
        if (auto params = matchPattern(route.pattern, match.location.path)) {
            // Points into the static table, so copies of the match stay valid.
            match.route = &route;
            match.pathParams = std::move(*params);
            return match;
        }
    }
    return std::nullopt;
}

std::optional<LaunchBlockReason> motivoDoBloqueio(const std::optional<QString>& motivo) {
    // An absent query value ends here; a present one is left to the parser, which may also give
    // none.
    if (!motivo) return std::nullopt;
    return parseLaunchBlockReason(*motivo);
}

KidBlockArgs kidBlockArgs(const RouteMatch& match) {
    // The values are assigned by position, so their order must follow the fields of KidBlockArgs.
    // Most of the fields are optional texts, and swapping two of those would still compile.
    return {match.query(QStringLiteral("app")), match.query(QStringLiteral("site")),
            motivoDoBloqueio(match.query(QStringLiteral("motivo"))), match.query(QStringLiteral("regra")),
            match.query(QStringLiteral("modo"))};
}

KidGuardianAreaArgs kidGuardianAreaArgs(const RouteMatch& match) {
    // Also filled by position: "rotulo" goes to label, which stands between app and site.
    return {match.query(QStringLiteral("app")), match.query(QStringLiteral("rotulo")),
            match.query(QStringLiteral("site"))};
}

GuardianModeEditorArgs guardianModeEditorArgs(const RouteMatch& match) {
    // A missing "aparelho" becomes empty text, while a missing "modo" stays none. "modo=" with
    // nothing after it is a present, empty id and so does not count as a new mode.
    return {match.query(QStringLiteral("aparelho")).value_or(QString()), match.query(QStringLiteral("modo"))};
}

std::optional<QString> signUpPendingEmail(const QVariant& extra) {
    // The stored type is checked before converting, because toString() would also turn a number or
    // a byte array into text.
    if (extra.typeId() == QMetaType::QString) return extra.toString();
    return std::nullopt;
}

namespace AppRoutes {

QString device(const QString& deviceId) { return QStringLiteral("/family/device/") + deviceId; }

QString kidLesson(const QString& lessonId) {
    // Escaping keeps the id in one segment, as matchPattern needs: "a/b" is written "a%2Fb" and
    // decoded back to "a/b" on matching. The same holds for kidGame.
    return QStringLiteral("/crianca/licoes/") + encodeUriComponent(lessonId);
}

QString kidGame(const QString& gameId) { return QStringLiteral("/crianca/jogos/") + encodeUriComponent(gameId); }

QString kidBlockFor(const QString& app, std::optional<LaunchBlockReason> reason, const std::optional<QString>& ruleId) {
    // The keys are the ones kidBlockArgs reads. A missing reason or rule leaves its key out, so it
    // reads back as none and not as empty text. With app "a b" and nothing else the result is
    // "/crianca/bloqueio?app=a+b".
    QList<QPair<QString, QString>> query{{QStringLiteral("app"), app}};
    if (reason) query.append({QStringLiteral("motivo"), toName(*reason)});
    if (ruleId) query.append({QStringLiteral("regra"), *ruleId});
    return buildLocation(QStringLiteral("/crianca/bloqueio"), query);
}

QString kidBlockForSite(const QString& site, std::optional<LaunchBlockReason> reason,
                        const std::optional<QString>& ruleId) {
    // Same page and optional keys as kidBlockFor; "site" in place of "app" is what tells the two
    // cases apart when the arguments are read.
    QList<QPair<QString, QString>> query{{QStringLiteral("site"), site}};
    if (reason) query.append({QStringLiteral("motivo"), toName(*reason)});
    if (ruleId) query.append({QStringLiteral("regra"), *ruleId});
    return buildLocation(QStringLiteral("/crianca/bloqueio"), query);
}

QString kidGuardianAreaFor(const QString& app, const std::optional<QString>& label) {
    QList<QPair<QString, QString>> query{{QStringLiteral("app"), app}};
    // Without a label the key is left out, and kidGuardianAreaArgs reports none.
    if (label) query.append({QStringLiteral("rotulo"), *label});
    return buildLocation(QStringLiteral("/crianca/responsavel"), query);
}

QString kidGuardianAreaForSite(const QString& host) {
    return buildLocation(QStringLiteral("/crianca/responsavel"), {{QStringLiteral("site"), host}});
}

QString guardianModeEditorFor(const QString& deviceId, const std::optional<QString>& modeId) {
    QList<QPair<QString, QString>> query{{QStringLiteral("aparelho"), deviceId}};
    // Leaving "modo" out is how a new mode is asked for; guardianModeEditorArgs then gives no
    // modeId.
    if (modeId) query.append({QStringLiteral("modo"), *modeId});
    return buildLocation(QStringLiteral("/resp/bloqueio/modo"), query);
}

}  // namespace AppRoutes

namespace RouteNotFoundTexts {

QString title() { return QStringLiteral("Não encontramos esta tela"); }

QString body(const QString& requestedLocation) {
    // Joined with "+" and not with arg(), so percent signs in the location, as in "%20" or "%1",
    // appear as they were requested.
    return QStringLiteral("O endereço \"") + requestedLocation +
           QStringLiteral("\" não existe nesta versão do aplicativo. Talvez ele tenha vindo de uma versão mais nova.");
}

QString button() { return QStringLiteral("Voltar ao início"); }

}  // namespace RouteNotFoundTexts

}  // namespace murvello
