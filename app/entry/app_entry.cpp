#include "entry/app_entry.h"

#include <QQmlApplicationEngine>
#include <QUrl>

namespace murvello {

bool startApp(QQmlApplicationEngine& engine) {
    engine.load(QUrl(QStringLiteral("qrc:/Murvello/entry/Main.qml")));
    return !engine.rootObjects().isEmpty();
}

}  // namespace murvello
