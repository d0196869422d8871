/*
 * Maps route names to the QML files that show them, through one table that is built on first use
 * and not changed afterwards. The keys are the names given to the rows of routeTable, so a route
 * renamed there must be renamed here too, or pageUrlFor stops finding its page. The e-mail notice
 * sheet has a function of its own because it is opened without a route.
 */
#include "navigation/page_registry.h"

#include <QHash>

namespace murvello {

namespace {

// Route name -> page file, as "qrc:/Murvello/features/<family>/<Screen>.qml".
// A screen takes the router's page descriptor through its `routePage` property.
const QHash<QString, QString>& registry() {
    // Built once, on the first call, and shared by later lookups, so the returned reference stays
    // valid between calls. Keys must stay unique: when a name is listed twice, QHash keeps the
    // later entry. Two names may share a file, as "settings" and "guardian-account" do with
    // SettingsScreen.qml. The folder follows the feature and not the shell: "guardian-profile" is
    // a guardian tab, yet its file lies under family.
    static const QHash<QString, QString> pages = {
        {QStringLiteral("home"), QStringLiteral("qrc:/Murvello/features/home/HomeScreen.qml")},
        {QStringLiteral("onboarding"), QStringLiteral("qrc:/Murvello/features/onboarding/OnboardingScreen.qml")},
        {QStringLiteral("tasks"), QStringLiteral("qrc:/Murvello/features/tasks/TasksScreen.qml")},
        {QStringLiteral("blocklist"), QStringLiteral("qrc:/Murvello/features/blocking/BlocklistScreen.qml")},
        {QStringLiteral("schedule"), QStringLiteral("qrc:/Murvello/features/blocking/ScheduleEditorScreen.qml")},
        {QStringLiteral("sign-in"), QStringLiteral("qrc:/Murvello/features/auth/SignInScreen.qml")},
        {QStringLiteral("sign-up"), QStringLiteral("qrc:/Murvello/features/auth/SignUpScreen.qml")},
        {QStringLiteral("reset-password"), QStringLiteral("qrc:/Murvello/features/auth/ResetPasswordScreen.qml")},
        {QStringLiteral("guardian-home"), QStringLiteral("qrc:/Murvello/features/guardian/GuardianHomeScreen.qml")},
        {QStringLiteral("guardian-alerts"), QStringLiteral("qrc:/Murvello/features/guardian/GuardianAlertsScreen.qml")},
        {QStringLiteral("family"), QStringLiteral("qrc:/Murvello/features/family/FamilyScreen.qml")},
        {QStringLiteral("guardian-profile"), QStringLiteral("qrc:/Murvello/features/family/GuardianProfileScreen.qml")},
        {QStringLiteral("kid-home"), QStringLiteral("qrc:/Murvello/features/kid/KidHomeScreen.qml")},
        {QStringLiteral("kid-lessons"), QStringLiteral("qrc:/Murvello/features/kid/KidLessonsScreen.qml")},
        {QStringLiteral("kid-lesson"), QStringLiteral("qrc:/Murvello/features/kid/KidLessonScreen.qml")},
        {QStringLiteral("kid-games"), QStringLiteral("qrc:/Murvello/features/kid/KidGamesScreen.qml")},
        {QStringLiteral("kid-game"), QStringLiteral("qrc:/Murvello/features/kid/KidGameScreen.qml")},
        {QStringLiteral("kid-block"), QStringLiteral("qrc:/Murvello/features/kid/KidBlockScreen.qml")},
        {QStringLiteral("kid-guardian-area"), QStringLiteral("qrc:/Murvello/features/kid/KidGuardianAreaScreen.qml")},
        {QStringLiteral("kid-pairing"), QStringLiteral("qrc:/Murvello/features/kid/KidPairingScreen.qml")},
        {QStringLiteral("settings"), QStringLiteral("qrc:/Murvello/features/settings/SettingsScreen.qml")},
        {QStringLiteral("guardian-account"), QStringLiteral("qrc:/Murvello/features/settings/SettingsScreen.qml")},
        {QStringLiteral("stats"), QStringLiteral("qrc:/Murvello/features/stats/StatsScreen.qml")},
        {QStringLiteral("profile"), QStringLiteral("qrc:/Murvello/features/profile/ProfileScreen.qml")},
        {QStringLiteral("protection"),
         QStringLiteral("qrc:/Murvello/features/settings/ProtectionSettingsScreen.qml")},
        {QStringLiteral("guardian-blocking"),
         QStringLiteral("qrc:/Murvello/features/guardian_blocking/GuardianBlockingScreen.qml")},
        {QStringLiteral("guardian-mode-editor"),
         QStringLiteral("qrc:/Murvello/features/guardian_blocking/GuardianModeEditorScreen.qml")},
        {QStringLiteral("personal-mode-editor"), QStringLiteral("qrc:/Murvello/features/modes/ModeEditorScreen.qml")},
        {QStringLiteral("device"), QStringLiteral("qrc:/Murvello/features/guardian_device/DeviceDetailScreen.qml")},
    };
    return pages;
}

}  // namespace

// value() returns an empty string for a name that is not in the table and adds no entry, so
// callers can test the result with isEmpty(). The match is exact and case-sensitive: "kid-home"
// finds KidHomeScreen.qml, "Kid-Home" finds nothing.
QString pageUrlFor(const QString& routeName) { return registry().value(routeName); }

QString guardianEmailNoticeUrl() {
    return QStringLiteral("qrc:/Murvello/features/guardian/GuardianEmailNoticeSheet.qml");
}

}  // namespace murvello
