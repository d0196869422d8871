/*
 * Checks the desktop window operations, first with no window attached and then on a real X server.
 * The WindowX11 tests skip themselves on other platforms. WindowOnXvfb therefore starts a virtual
 * server, runs this same executable again with only those tests selected, and judges the child by
 * its exit code and output. The attached window is shared static state, so each test attaches its
 * own and detaches it at the end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>

#include "entry_test_support.h"
#include "platform/desktop_window.h"
#include "wait_until.h"

using namespace murvello;
using namespace murvello::testing;
using platform::DesktopWindow;

namespace {

// Global because a Qt message handler is a plain function and cannot carry captured state; a test
// clears it before use.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) { captured << message; }

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Detaches the window whatever the test's outcome.
struct Attached {
    // Declare it after the window it attaches: it is then destroyed first, and the window is
    // detached while it still exists.
    explicit Attached(QWindow* window) { DesktopWindow::attach(window); }
    ~Attached() { DesktopWindow::attach(nullptr); }
};

// Repeater delegates are children of their row in the item tree only.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    // The search is depth first, includes the root itself and returns the first match, or null if
    // the name is nowhere in the tree.
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

// Scene coordinates are also the window's coordinates, which is what the simulated mouse events
// expect.
QPointF centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

}  // namespace

// --- offscreen -----------------------------------------------------------------

TEST(Window, OperationsWithoutAWindowLogAndGoOn) {
    DesktopWindow::attach(nullptr);
    captured.clear();
    const auto previous = qInstallMessageHandler(capture);
    DesktopWindow::configure();
    const bool switched = DesktopWindow::bringToFront();
    DesktopWindow::releaseAlwaysOnTop();
    DesktopWindow::startResize(Qt::RightEdge | Qt::BottomEdge);
    // Restored before the checks, because a failing ASSERT returns at once and would leave the
    // capturing handler installed for later tests.
    qInstallMessageHandler(previous);
    EXPECT_FALSE(switched);
    // One message for each of the four calls, in call order. It stops the test here if any is
    // missing, since the lines below index the list.
    ASSERT_EQ(captured.size(), 4);
    EXPECT_TRUE(captured[0].startsWith(QStringLiteral("DesktopWindow.configure falhou: ")));
    EXPECT_TRUE(captured[0].contains(QLatin1Char('\n')));
    EXPECT_TRUE(captured[1].startsWith(QStringLiteral("DesktopWindow.bringToFront falhou: ")));
    EXPECT_TRUE(captured[2].startsWith(QStringLiteral("DesktopWindow.releaseAlwaysOnTop falhou: ")));
    EXPECT_TRUE(captured[3].startsWith(QStringLiteral("DesktopWindow.startResize falhou: ")));
}

// --- on a real X server --------------------------------------------------------
// These run in a child process started by WindowOnXvfb below, on its Xvfb.

TEST(WindowX11, ConfigureSizesCentresUnderThePointerAndHidesTheNativeTitleBar) {
    if (!onX11()) GTEST_SKIP() << "needs an X server";
    QQuickView view;
    // A different place and size, then the maximised state, give configure something to undo.
    view.setGeometry(10, 10, 1280, 720);
    Attached attached(&view);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Puts the pointer on the screen whose available area is used for the expected position below.
    QCursor::setPos(screen, screen->geometry().center());
    view.setWindowStates(Qt::WindowMaximized);

    DesktopWindow::configure();
    EXPECT_FALSE(view.isVisible()) << "the runner shows it after the first frame";
    EXPECT_EQ(view.windowStates(), Qt::WindowNoState);
    EXPECT_EQ(view.size(), QSize(1280, 800));
    EXPECT_EQ(view.minimumSize(), QSize(1024, 700));
    EXPECT_TRUE(view.flags().testFlag(Qt::FramelessWindowHint));
    const QRect area = screen->availableGeometry();
    // If the whole of a 1920x1080 screen is available, this is (1920 - 1280) / 2 = 320 across and
    // (1080 - 800) / 2 = 140 down.
    EXPECT_EQ(view.position(), QPoint(area.x() + (area.width() - 1280) / 2, area.y() + (area.height() - 800) / 2));

    view.show();
    ASSERT_TRUE(windowExposed(&view));
    // Checked again because the size must also hold once the native window is really on screen.
    EXPECT_EQ(view.size(), QSize(1280, 800));
}

TEST(WindowX11, FirstFrameIsRenderedBeforeTheWindowAppears) {
    if (!onX11()) GTEST_SKIP() << "needs an X server";
    QTemporaryDir dir;
    Started app({sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}});
    ASSERT_NE(app.root(), nullptr);
    int framesWhileHidden = 0;
    // The connection is direct because this signal can come from the render thread. A queued call
    // would run later, when the window may already be visible, and the frame would not be counted.
    QObject::connect(app.view.get(), &QQuickWindow::afterRendering, app.view.get(),
                     [&] { if (!app.view->isVisible()) ++framesWhileHidden; }, Qt::DirectConnection);
    EXPECT_FALSE(app.view->isVisible());
    EXPECT_TRUE(showWithFirstFrame(*app.view));
    EXPECT_GT(framesWhileHidden, 0);
    EXPECT_TRUE(app.view->isVisible());
    EXPECT_TRUE(windowExposed(app.view.get()));
}

TEST(WindowX11, TitleBarButtonsMinimiseMaximiseRestoreAndClose) {
    if (!onX11()) GTEST_SKIP() << "needs an X server";
    QTemporaryDir dir;
    Started app({sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}});
    ASSERT_NE(app.root(), nullptr);
    Attached attached(app.view.get());
    // Configuring leaves the window hidden, so it comes before the first show.
    DesktopWindow::configure();
    showWithFirstFrame(*app.view);
    ASSERT_TRUE(windowExposed(app.view.get()));

    auto button = [&](const char* name) {
        QQuickItem* item = findItem(app.root(), QString::fromLatin1(name));
        // EXPECT, because ASSERT cannot be used in a lambda that returns a value.
        EXPECT_NE(item, nullptr) << name;
        return item;
    };
    auto click = [&](QQuickItem* item) {
        QTest::mouseClick(app.view.get(), Qt::LeftButton, {}, centreOf(item).toPoint());
    };

    QQuickItem* maximise = button("titleBarButton_maximize");
    QQuickItem* glyph = button("titleBarGlyph_maximize");
    QQuickItem* frame = button("windowResizeFrame");
    EXPECT_TRUE(frame->isVisible());
    click(maximise);
    // The new state arrives through window events after the click, so the event loop has to run
    // until it is seen.
    EXPECT_TRUE(waitUntil([&] { return app.view->windowStates().testFlag(Qt::WindowMaximized); }));
    // Maximised: the button offers to restore, and the edges no longer resize.
    EXPECT_TRUE(waitUntil([&] { return glyph->property("text").toString() == QString(QChar(0xE09E)); }));
    EXPECT_FALSE(frame->isVisible());
    click(maximise);
    EXPECT_TRUE(waitUntil([&] { return !app.view->windowStates().testFlag(Qt::WindowMaximized); }));
    EXPECT_TRUE(waitUntil([&] { return glyph->property("text").toString() == QString(QChar(0xE167)); }));
    EXPECT_TRUE(frame->isVisible());

    // A double click in the drag area toggles the same way.
    QQuickItem* drag = button("titleBarDragArea");
    QTest::mouseDClick(app.view.get(), Qt::LeftButton, {}, centreOf(drag).toPoint());
    EXPECT_TRUE(waitUntil([&] { return app.view->windowStates().testFlag(Qt::WindowMaximized); }));
    // Back to normal, so that minimising starts from a window that is not maximised.
    app.view->showNormal();

    click(button("titleBarButton_minimize"));
    EXPECT_TRUE(waitUntil([&] { return app.view->windowStates().testFlag(Qt::WindowMinimized); }));

    // Brought to the front for the shield: restored, shown, on top until released.
    EXPECT_TRUE(DesktopWindow::bringToFront());
    EXPECT_FALSE(app.view->windowStates().testFlag(Qt::WindowMinimized));
    EXPECT_TRUE(app.view->flags().testFlag(Qt::WindowStaysOnTopHint));
    // The result says whether this call put the window on top, so with two callers only the first,
    // which got true, releases it.
    EXPECT_FALSE(DesktopWindow::bringToFront()) << "already on top: the caller must not release it";
    DesktopWindow::releaseAlwaysOnTop();
    EXPECT_FALSE(app.view->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(windowExposed(app.view.get())) << "re-created native window still shows";

    click(button("titleBarButton_close"));
    EXPECT_TRUE(waitUntil([&] { return !app.view->isVisible(); }));
}

// Runs the WindowX11 tests in a child process on an Xvfb server started here.
TEST(WindowOnXvfb, WindowTestsPassOnARealXServer) {
    const QString xvfb = QStringLiteral("/usr/bin/Xvfb");
    if (!QFileInfo::exists(xvfb)) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps adds it)";
    // Here the WindowX11 tests run directly in this process, so no child is needed.
    if (onX11()) GTEST_SKIP() << "already on X";

    QProcess server;
    int display = 0;
    // Tries display numbers 77 to 139 until a server is up; zero means none has been found yet.
    for (int candidate = 77; candidate < 140 && display == 0; ++candidate) {
        // A lock file marks a display number as taken.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(candidate))) continue;
        server.start(xvfb, {QStringLiteral(":%1").arg(candidate), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                            QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24")});
        ASSERT_TRUE(server.waitForStarted());
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(candidate);
        // The wait ends when the socket appears or the server exits, so a server that fails to
        // start does not cost the full minute. The second check of the state tells the two apart.
        if (waitUntil([&] { return QFileInfo::exists(socket) || server.state() != QProcess::Running; }) &&
            server.state() == QProcess::Running) {
            display = candidate;
        } else {
            // The same QProcess is started again for the next candidate, which works only once the
            // old process has ended.
            server.kill();
            server.waitForFinished();
        }
    }
    ASSERT_NE(display, 0) << "no Xvfb display could be started";

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    // On X the GL driver is loaded and unloaded at run time, so the leak checker
    // cannot name (or be told to skip) what it keeps, and the keyboard library
    // reads X's atom names without a terminator, which strict string checks
    // refuse; other memory faults still abort.
    if (environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
        // Appended at the end, since a later option overrides an earlier one with the same name.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":detect_leaks=0:strict_string_checks=0"));
    }
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter also keeps the child from running this test again.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WindowX11.*")});
    ASSERT_TRUE(child.waitForStarted());
    const bool finished = child.waitForFinished(180000);
    const QByteArray output = child.readAll();
    // The server is stopped before the checks, so a failure does not skip its shutdown. A child
    // that is still running after the three minutes is killed when its QProcess is destroyed.
    server.terminate();
    server.waitForFinished();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone is not enough, because skipped tests also end with zero. Skipped tests
    // are not counted as passed, so this proves that all three ran; the number must change
    // whenever a WindowX11 test is added or removed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 3 tests.")) << output.toStdString();
}
