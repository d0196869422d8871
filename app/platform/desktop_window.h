#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWindow>

namespace murvello::platform {

// The main window's desktop services: set-up at start, bringing it to the
// front for the shield, and the title bar's window buttons. The window is the
// one the runner created; the entry attaches it before start-up. Operations
// never throw: their failures go to the debug log.
class DesktopWindow {
public:
    static constexpr QSize kSize{1280, 800};
    static constexpr QSize kMinimumSize{1024, 700};

    // The window the operations act on; none detaches it (tests).
    static void attach(QWindow* window);
    static QWindow* window();

    // Hides the native title bar, leaves full-screen, maximised or minimised
    // states, sizes the window and centres it in the work area of the display
    // under the mouse pointer (the primary display when it is on none). Does
    // not show the window.
    static void configure();
    // True only when this call switched always-on-top on; the caller then owes
    // a releaseAlwaysOnTop().
    static bool bringToFront();
    static void releaseAlwaysOnTop();

    static void minimize();
    // Restores a maximised window, else maximises it.
    static void toggleMaximized();
    static bool isMaximized();
    static void close();
    // The system's window move, started from a press in the title bar.
    static void startMove();
    // The system's window resize from the given edges (a corner is two), started
    // from a press on the frameless window's border.
    static void startResize(Qt::Edges edges);
};

// What QML's title bar calls.
class WindowControls : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool maximized READ isMaximized NOTIFY maximizedChanged)

public:
    explicit WindowControls(QObject* parent = nullptr);

    bool isMaximized() const { return DesktopWindow::isMaximized(); }
    Q_INVOKABLE void minimize() { DesktopWindow::minimize(); }
    Q_INVOKABLE void toggleMaximized() { DesktopWindow::toggleMaximized(); }
    Q_INVOKABLE void close() { DesktopWindow::close(); }
    Q_INVOKABLE void startMove() { DesktopWindow::startMove(); }
    Q_INVOKABLE void startResize(int edges) { DesktopWindow::startResize(Qt::Edges(edges)); }

signals:
    void maximizedChanged();

private:
    QPointer<QWindow> watched_;
};

}  // namespace murvello::platform
