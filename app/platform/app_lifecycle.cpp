/*
 * Turns the GUI application's state changes into resumed(), emitted on the step from not active to
 * active.
 */
#include "platform/app_lifecycle.h"

#include <QGuiApplication>

namespace murvello::platform {

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // An object built before the first activation reports that activation as a resume too.
        wasActive_ = app->applicationState() == Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            const bool active = state == Qt::ApplicationActive;
            if (active && !wasActive_) emit resumed();
            wasActive_ = active;
        });
    }
}

}  // namespace murvello::platform
