#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

#include "core/rule_engine/block_explanation.h"
#include "navigation/location.h"

namespace murvello {

// Where a route's page lives: in one of the three tab shells (inside a tab's
// own stack) or on the root navigator, above the shells.
enum class Shell { none, personal, guardian, kid };

struct RouteDef {
    QString pattern;  // path parameters are written ":id"
    QString name;
    QString screen;   // the screen class the route builds
    Shell shell = Shell::none;
    int tab = -1;     // branch index inside the shell
};

struct ShellTab {
    int index = 0;
    QString path;
    QString name;
    QString screen;
};

// The shell's branches in tab order.
const QList<ShellTab>& shellTabs(Shell shell);

// Every route in matching order: top-level routes, shell branches and the two
// child routes of the kid shell.
const QList<RouteDef>& routeTable();

// A location matched against the table: what page to build and with what.
struct RouteMatch {
    const RouteDef* route = nullptr;
    QString fullLocation;
    Location location;
    QHash<QString, QString> pathParams;  // decoded
    QVariant extra;                      // the value handed along with the navigation

    // A missing path parameter reads as the empty text.
    QString pathParam(const QString& name) const { return pathParams.value(name); }
    std::optional<QString> query(const QString& key) const { return location.queryValue(key); }
};

// None when the path matches no route.
std::optional<RouteMatch> matchRoute(const QString& location, const QVariant& extra = {});

// The arguments of the screens whose routes read more than a path id.
struct KidBlockArgs {
    std::optional<QString> app;
    std::optional<QString> site;
    std::optional<LaunchBlockReason> reason;
    std::optional<QString> rule;
    std::optional<QString> mode;
};
KidBlockArgs kidBlockArgs(const RouteMatch& match);

struct KidGuardianAreaArgs {
    std::optional<QString> app;
    std::optional<QString> label;
    // The blocked site's host, when the area was opened from a site's block page.
    std::optional<QString> site;
};
KidGuardianAreaArgs kidGuardianAreaArgs(const RouteMatch& match);

struct GuardianModeEditorArgs {
    QString deviceId;               // empty when absent
    std::optional<QString> modeId;  // none: a new mode
};
GuardianModeEditorArgs guardianModeEditorArgs(const RouteMatch& match);

// The reason named exactly (case-sensitive) by the "motivo" query, or none.
std::optional<LaunchBlockReason> motivoDoBloqueio(const std::optional<QString>& motivo);

// The sign-up page takes the handed value only when it is a text.
std::optional<QString> signUpPendingEmail(const QVariant& extra);

// Static location builders every screen navigates with.
namespace AppRoutes {
QString device(const QString& deviceId);
QString kidLesson(const QString& lessonId);
QString kidGame(const QString& gameId);
QString kidBlockFor(const QString& app, std::optional<LaunchBlockReason> reason = std::nullopt,
                    const std::optional<QString>& ruleId = std::nullopt);
// A blocked site: the page names the site, not an app of that name.
QString kidBlockForSite(const QString& site, std::optional<LaunchBlockReason> reason = std::nullopt,
                        const std::optional<QString>& ruleId = std::nullopt);
QString kidGuardianAreaFor(const QString& app, const std::optional<QString>& label = std::nullopt);
// The guardian area opened from a site's block page, naming the site's host.
QString kidGuardianAreaForSite(const QString& host);
QString guardianModeEditorFor(const QString& deviceId, const std::optional<QString>& modeId = std::nullopt);
}  // namespace AppRoutes

// The error page's texts exist in Portuguese only.
namespace RouteNotFoundTexts {
QString title();
QString body(const QString& requestedLocation);
QString button();
}  // namespace RouteNotFoundTexts

}  // namespace murvello
