#pragma once

// A screen of the app's QML module in an offscreen window, and what a person
// does with it: find items by object name, tap them, read their texts, switch
// the language or theme, and save the window as a picture when
// SCREENS_RENDER_DIR is set (scripts/render-screens).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include <gtest/gtest.h>

#include "item_search.h"
#include "wait_until.h"

#include "design/design.h"
#include "design/fonts.h"
#include "l10n/l10n.h"
#include "shell/app_context.h"

namespace murvello::testing {

// Lays out every shown item under `from` now, as the next frame would.
// Positioners and layouts place their children (and learn their own implicit
// size) only when polished, before a frame is drawn; a loaded machine may not
// draw one for a while, and an item read before then stands where it was, or
// at 0,0 when just made. Children go first: a column's height is known only
// once the columns inside it have placed theirs.
inline void settleLayout(QQuickItem* from) {
    if (!from || !from->isVisible()) return;
    for (QQuickItem* child : from->childItems()) settleLayout(child);
    from->ensurePolished();
}

// A page pushed onto a stack slides in over frames that a loaded machine
// draws late: between two of them the item looks still halfway in. The stack
// says when its transition is over.
inline bool waitUntilPagesInPlace(QQuickItem* target) {
    for (QQuickItem* up = target->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickStackView")) continue;
        if (!waitUntil([up] { return !up->property("busy").toBool(); }, "the page to finish sliding in"))
            return false;
    }
    return true;
}

// Pages slide in and embedded screens are laid out over a few frames: a tap
// must land where the item ends up, so this lays the window out and waits
// until the item stops moving.
inline void waitUntilStill(QQuickItem* target) {
    waitUntilPagesInPlace(target);
    QQuickItem* root = target->window() ? target->window()->contentItem() : target;
    settleLayout(root);
    QPointF last = target->mapToScene(QPointF());
    QElapsedTimer waited;
    waited.start();
    for (int still = 0; still < 3 && waited.elapsed() < kPatience.count();) {
        QTest::qWait(20);
        settleLayout(root);
        const QPointF now = target->mapToScene(QPointF());
        still = now == last ? still + 1 : 0;
        last = now;
    }
}

class ScreenHost : public ::testing::Test {
protected:
    // Loads `qml` (a QML document importing Murvello, such as "TasksScreen {}")
    // as the window's root item, `width` x `height`, in English and the light theme.
    void hostQml(const QByteArray& qml, int width = 1280, int height = 800) {
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Once per process, as the app does: the font database keeps every
        // file added, so loading them per screen parsed 21 files again each
        // time and made every later font lookup search more copies.
        static const bool fontsLoaded = [] {
            design::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        ASSERT_TRUE(dir.isValid());
        const QString wrapper = dir.filePath(QStringLiteral("Host.qml"));
        QFile file(wrapper);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nimport Murvello\n" + qml + "\n");
        file.close();
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.engine()->addPluginPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../app"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(width, height);
        view.setSource(QUrl::fromLocalFile(wrapper));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    }
    // Shows the window loaded by hostQml (after the test has set the root's inputs).
    void showHosted() {
        view.show();
        ASSERT_TRUE(windowExposed(&view));
    }
    // The screen goes before whatever stands behind it.
    void TearDown() override {
        setLocale(QStringLiteral("en"));
        setDark(false);
        view.setSource(QUrl());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // What the case gave the screens, as the app lets go of it at its end.
        AppContext::of(view.engine())->clear();
    }

    // By object name through the visual tree (delegates of a Repeater are not
    // QObject children of the screen).
    static QQuickItem* findItem(QQuickItem* from, const QString& name) { return findNamedItem(from, name); }
    // QML's L10n and Design are these instances.
    void setLocale(const QString& code) { l10n::L10n::instance()->setLocale(code); }
    void setDark(bool dark) {
        design::Design::instance()->setThemeMode(dark ? design::Design::ThemeMode::dark
                                                      : design::Design::ThemeMode::light);
    }
    QQuickItem* item(const QString& name) {
        QQuickItem* found = findItem(view.rootObject(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found ? found : &missing;
    }
    // An item inside a popup (popups live in the window's overlay).
    QQuickItem* popupItem(QObject* popup, const QString& name) {
        QQuickItem* found = popup ? findItem(popup->property("contentItem").value<QQuickItem*>(), name) : nullptr;
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found ? found : &missing;
    }
    QString text(QQuickItem* it) { return it ? it->property("text").toString() : QStringLiteral("<missing>"); }

    // The press lands where the item is laid out now: positioners and layouts
    // place their children at the next frame, which a loaded machine may not
    // have drawn yet, so the window is laid out first.
    // A part shown once its data has arrived may not be shown yet on a loaded
    // machine: the tap waits for it, as a person would.
    void tap(QQuickItem* target) {
        ASSERT_NE(target, &missing);
        ASSERT_TRUE(waitUntil([&] { return target->isVisible(); }, "the item to show before it is tapped"))
            << target->objectName().toStdString();
        ASSERT_TRUE(waitUntilPagesInPlace(target)) << target->objectName().toStdString();
        settleLayout(view.contentItem());
        const QPointF center = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, center.toPoint());
    }
    // Waits until the item takes presses (shown and enabled), then taps it.
    void tapWhenReady(QQuickItem* target, const char* what) {
        ASSERT_NE(target, &missing);
        ASSERT_TRUE(waitUntil([&] { return target->isVisible() && target->isEnabled(); }, what));
        tap(target);
    }
    void settle() { QTest::qWait(50); }
    // The keyboard: a key pressed on the window, and the name of the item
    // that has the focus (what the next Tab starts from).
    void press(Qt::Key key) { QTest::keyClick(&view, key); }
    QString focused() {
        QQuickItem* it = view.activeFocusItem();
        return it ? it->objectName() : QString();
    }
    // Saves the window as a picture; with a height, the window is that tall
    // while it is drawn.
    void render(const QString& name, int height = 0) {
        const QString out = qEnvironmentVariable("SCREENS_RENDER_DIR");
        if (out.isEmpty()) return;
        const QSize size = view.size();
        if (height > 0) view.resize(size.width(), height);
        QTest::qWait(250);
        const QImage image = view.grabWindow();
        view.resize(size);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QDir(out).filePath(name + QStringLiteral(".png"))));
    }
    // The picture in both languages, "<name>-en" and "<name>-pt"; English again after.
    void renderBoth(const QString& name, int height = 0) {
        render(name + QStringLiteral("-en"), height);
        setLocale(QStringLiteral("pt"));
        render(name + QStringLiteral("-pt"), height);
        setLocale(QStringLiteral("en"));
    }

    QTemporaryDir dir;
    // Stands in for an item that is not there (the lookup has failed the test).
    QQuickItem missing;
    QQuickView view;
};

}  // namespace murvello::testing
