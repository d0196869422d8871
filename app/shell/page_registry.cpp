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
        {QStringLiteral("blocklist"), QStringLiteral("qrc:/Murvello/features/blocking/BlocklistScreen.qml")},
        {QStringLiteral("schedule"), QStringLiteral("qrc:/Murvello/features/blocking/ScheduleEditorScreen.qml")},
        {QStringLiteral("personal-mode-editor"), QStringLiteral("qrc:/Murvello/features/modes/ModeEditorScreen.qml")},
    };
    return pages;
}

}  // namespace

QString pageUrlFor(const QString& routeName) { return registry().value(routeName); }

QString guardianEmailNoticeUrl() { return QString(); }

}  // namespace murvello
