/*
 * Runs the main window's operations on one window pointer shared by the whole process. Each
 * operation that needs the window gets it from require(), which throws when none is attached, and
 * the operation's own catch turns that into a log line. attach() must therefore come before
 * configure(), and also before a WindowControls is built, since that connects to the window just
 * once.
 */
#include "platform/desktop_window.h"

#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>

namespace murvello::platform {

namespace {

// A QPointer turns null when the window is destroyed, so later operations fail through require()
// and do not touch a dangling pointer.
QPointer<QWindow>& attached() {
    static QPointer<QWindow> window;
    return window;
}

QWindow& require() {
    QWindow* window = attached().data();
    if (window == nullptr) throw std::runtime_error("nenhuma janela principal disponível");
    return *window;
}

// The debug log line of a failed operation: its name, the error and, where the
// trace would follow, the operation that failed (no portable stack trace here).
void logFailure(const char* operation, const std::exception& error) {
    // Both values go through a single arg() call, so a "%1" inside the error text stays as it is.
    // The operation name fills both places marked %1.
    qDebug().noquote() << QStringLiteral("DesktopWindow.%1 falhou: %2\n    em DesktopWindow.%1")
                              .arg(QLatin1String(operation), QString::fromUtf8(error.what()));
}

QScreen* screenUnderPointer() {
    // The pointer may be on no screen; the primary screen can itself be null when there are none,
    // which configure() checks.
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace

void DesktopWindow::attach(QWindow* window) { attached() = window; }

QWindow* DesktopWindow::window() { return attached().data(); }

void DesktopWindow::configure() {
    try {
        QWindow& window = require();
        window.setFlag(Qt::FramelessWindowHint, true);
        // Out of full-screen, maximised or minimised, without showing it.
        window.setWindowStates(Qt::WindowNoState);
        window.resize(kSize);
        QScreen* screen = screenUnderPointer();
        // By now the flag, state and size are already applied; a failure here skips only the
        // placement and the minimum size.
        if (screen == nullptr) throw std::runtime_error("nenhuma tela disponível");
        QRect frame(QPoint(), kSize);
        // Centred in the available area, which leaves out panels and docks: for 1920x1040 at (0,
        // 0) the top left becomes (320, 120), and the same area starting at x 1920 gives (2240,
        // 120).
        frame.moveCenter(screen->availableGeometry().center());
        window.setScreen(screen);
        window.setPosition(frame.topLeft());
        window.setMinimumSize(kMinimumSize);
    } catch (const std::exception& error) {
        logFailure("configure", error);
    }
}

bool DesktopWindow::bringToFront() {
    try {
        QWindow& window = require();
        bool switched = false;
        // A hint that was already set gives false, so the caller does not later clear what it did
        // not set.
        if (!window.flags().testFlag(Qt::WindowStaysOnTopHint)) {
            // On X11 this may re-create the native window; the caller's state survives it.
            window.setFlag(Qt::WindowStaysOnTopHint, true);
            switched = true;
        }
        if (window.windowStates().testFlag(Qt::WindowMinimized)) {
            // Only the minimised bit is removed, so a window that was maximised as well comes back
            // maximised.
            window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
        }
        window.show();
        window.raise();
        window.requestActivate();
        return switched;
    } catch (const std::exception& error) {
        logFailure("bringToFront", error);
        return false;
    }
}

void DesktopWindow::releaseAlwaysOnTop() {
    try {
        // Clears the hint whoever set it, so call this only after bringToFront() returned true.
        require().setFlag(Qt::WindowStaysOnTopHint, false);
    } catch (const std::exception& error) {
        logFailure("releaseAlwaysOnTop", error);
    }
}

void DesktopWindow::minimize() {
    try {
        require().showMinimized();
    } catch (const std::exception& error) {
        logFailure("minimize", error);
    }
}

void DesktopWindow::toggleMaximized() {
    try {
        QWindow& window = require();
        if (window.windowStates().testFlag(Qt::WindowMaximized)) {
            window.showNormal();
        } else {
            window.showMaximized();
        }
    } catch (const std::exception& error) {
        logFailure("toggleMaximized", error);
    }
}

bool DesktopWindow::isMaximized() {
    // Skips require() because having no window is an ordinary answer here: false, with nothing
    // logged.
    QWindow* window = attached().data();
    return window != nullptr && window->windowStates().testFlag(Qt::WindowMaximized);
}

void DesktopWindow::close() {
    try {
        require().close();
    } catch (const std::exception& error) {
        logFailure("close", error);
    }
}

void DesktopWindow::startMove() {
    try {
        // False where the platform has no system move (offscreen): nothing to do then.
        require().startSystemMove();
    } catch (const std::exception& error) {
        logFailure("startMove", error);
    }
}

void DesktopWindow::startResize(Qt::Edges edges) {
    try {
        // False where the platform has no system resize (offscreen): nothing to do then.
        require().startSystemResize(edges);
    } catch (const std::exception& error) {
        logFailure("startResize", error);
    }
}

WindowControls::WindowControls(QObject* parent) : QObject(parent), watched_(DesktopWindow::window()) {
    if (watched_) {
        // Fires on every state change, minimising included, so maximizedChanged() may come with
        // the value unchanged. A window attached later is read by isMaximized() but not watched.
        connect(watched_.data(), &QWindow::windowStateChanged, this, &WindowControls::maximizedChanged);
    }
}

}  // namespace murvello::platform
