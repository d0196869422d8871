#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include "entry/app_entry.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("murvello"));
    QGuiApplication::setOrganizationName(QStringLiteral("com.murvello"));

    QQmlApplicationEngine engine;
    if (!murvello::startApp(engine)) return 1;
    return QGuiApplication::exec();
}
