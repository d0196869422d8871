#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickView>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

#include "app_version.h"
#include "entry/app_entry.h"

// The murvello executable: it creates the one top-level window hidden, at
// 1280 by 720 logical pixels at (10, 10) (Qt scales logical pixels for the
// monitor), loads the app into it, and shows it once the first frame of the
// app's screen has been rendered. Closing the window ends the process.
int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("murvello"));
    QGuiApplication::setOrganizationName(QStringLiteral("com.murvello"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Murvello"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(murvello::kAppVersionText));

    // A sign-in or reset link opened while the app runs goes to that app.
    if (murvello::handLinkToRunningApp(QGuiApplication::arguments())) return 0;

    // Offscreen has no OpenGL here: the software scene graph draws the frames.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    QQuickView view;
    view.setTitle(QStringLiteral("murvello"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setGeometry(10, 10, 1280, 720);
    view.create();
    if (view.handle() == nullptr) {
        std::fputs("Failed to create view controller.\n", stderr);
        return 1;
    }

    // For the start-up benchmark: report when the first frame is on screen, then leave.
    const bool exitAfterFirstFrame = qEnvironmentVariableIsSet("MURVELLO_EXIT_AFTER_FIRST_FRAME");
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&view, exitAfterFirstFrame] {
        if (!view.isVisible() || !exitAfterFirstFrame) return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("first-frame-realtime-ns=%lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        QGuiApplication::exit(0);
    }, Qt::QueuedConnection);

    std::unique_ptr<murvello::AppEntry> entry = murvello::startApp(view, QGuiApplication::arguments());
    QObject::connect(entry.get(), &murvello::AppEntry::ready, &view,
                     [&view] { murvello::showWithFirstFrame(view); });

    const int code = QGuiApplication::exec();
    entry.reset();
    return code;
}
