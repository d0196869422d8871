#include "shell/page_registry.h"

#include <QHash>

namespace murvello {

namespace {

// Route name -> page file, as "qrc:/Murvello/features/<family>/<Screen>.qml".
// A screen takes the router's page descriptor through its `routePage` property.
const QHash<QString, QString>& registry() {
    static const QHash<QString, QString> pages = {
        // {QStringLiteral("home"), QStringLiteral("qrc:/Murvello/features/home/HomeScreen.qml")},
        {QStringLiteral("tasks"), QStringLiteral("qrc:/Murvello/features/tasks/TasksScreen.qml")},
        {QStringLiteral("settings"), QStringLiteral("qrc:/Murvello/features/settings/SettingsScreen.qml")},
        {QStringLiteral("guardian-account"), QStringLiteral("qrc:/Murvello/features/settings/SettingsScreen.qml")},
        {QStringLiteral("stats"), QStringLiteral("qrc:/Murvello/features/stats/StatsScreen.qml")},
        {QStringLiteral("profile"), QStringLiteral("qrc:/Murvello/features/profile/ProfileScreen.qml")},
        {QStringLiteral("protection"),
         QStringLiteral("qrc:/Murvello/features/settings/ProtectionSettingsScreen.qml")},
    };
    return pages;
}

}  // namespace

QString pageUrlFor(const QString& routeName) { return registry().value(routeName); }

QString guardianEmailNoticeUrl() { return QString(); }

}  // namespace murvello
