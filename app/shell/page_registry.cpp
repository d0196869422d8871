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
        {QStringLiteral("kid-home"), QStringLiteral("qrc:/Murvello/features/kid/KidHomeScreen.qml")},
        {QStringLiteral("kid-lessons"), QStringLiteral("qrc:/Murvello/features/kid/KidLessonsScreen.qml")},
        {QStringLiteral("kid-lesson"), QStringLiteral("qrc:/Murvello/features/kid/KidLessonScreen.qml")},
        {QStringLiteral("kid-games"), QStringLiteral("qrc:/Murvello/features/kid/KidGamesScreen.qml")},
        {QStringLiteral("kid-game"), QStringLiteral("qrc:/Murvello/features/kid/KidGameScreen.qml")},
        {QStringLiteral("kid-guardian-area"), QStringLiteral("qrc:/Murvello/features/kid/KidGuardianAreaScreen.qml")},
        {QStringLiteral("kid-pairing"), QStringLiteral("qrc:/Murvello/features/kid/KidPairingScreen.qml")},
    };
    return pages;
}

}  // namespace

QString pageUrlFor(const QString& routeName) { return registry().value(routeName); }

QString guardianEmailNoticeUrl() { return QString(); }

}  // namespace murvello
