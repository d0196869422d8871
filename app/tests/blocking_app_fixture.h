#pragma once

// The composed app on a window, past onboarding and signed in, enforced by the
// real murvello-service of this build (console mode, temporary folders, DNS
// proxy on loopback), with what a person does on its blocking screens: find
// an item, tap it, type, read the snack message, ask the service.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "core/holders/app_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "db_test_support.h"
#include "entry_test_support.h"
#include "features/blocking/blocking_services.h"
#include "navigation/app_router.h"
#include "navigation/router_inputs.h"
#include "screen_test_support.h"
#include "service_process_support.h"
#include "shell/app_context.h"
#include "sync_test_support.h"
#include "wait_until.h"

namespace murvello::testing {

class BlockingAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        ASSERT_NO_FATAL_FAILURE(service.start());
        AppServicesEnvironment environment = sandbox(dir, dir.filePath(QStringLiteral("data/murvello.sqlite")));
        environment.createEnforcement = [this] {
            return std::shared_ptr<EnforcementAdapter>(service.makeAdapter());
        };
        adjust(environment);
        app = std::make_unique<Started>(EntryOptions{environment, {}});
        ASSERT_EQ(app->entry->outcome(), AppEntry::Outcome::composed);
        router = app->entry->scope().read(routerProvider).get();
        // Past onboarding and signed in: the personal shell's tabs are open.
        inputs.setProperty("onboardingCompleted", true);
        inputs.setProperty("signedIn", true);
        router->setInputs(&inputs);
        app->view->show();
        ASSERT_TRUE(windowExposed(app->view.get()));
    }

    // A test's own changes to the app's surroundings (a catalog, say).
    virtual void adjust(AppServicesEnvironment&) {}

    void TearDown() override {
        // A save's apply may still be on its way through the database and the
        // service: it ends before the app that started it goes.
        if (app && app->entry->outcome() == AppEntry::Outcome::composed) {
            auto database = app->entry->scope().read(appDatabaseProvider);
            // The service answers slowly on a loaded machine: the apply, then
            // the writes that follow it, must end on this app's database.
            auto sync = app->entry->scope().read(syncServiceProvider);
            EXPECT_TRUE(waitUntil([&] { return !sync->applying(); }, "the apply to end"));
            for (int i = 0; i < 5; ++i) {
                murvello::testing::settle(*database);
                QTest::qWait(100);
            }
        }
        app.reset();
        service.stop();
    }

    QQuickItem* item(const QString& name) {
        auto* found = findIn(app->root(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    static QQuickItem* findIn(QQuickItem* from, const QString& name) { return findVisibleItem(from, name); }
    QQuickItem* waitFor(const QString& name) {
        QQuickItem* found = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (found = findIn(app->root(), name)) != nullptr; }, "the item to show"))
            << name.toStdString();
        return found;
    }
    QQuickItem* popupItem(QObject* popup, const QString& name) {
        auto* found = findIn(popup->property("contentItem").value<QQuickItem*>(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    void tap(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        // Where the item stands once laid out: a row just added above it
        // moves it down at the next frame, which may not have come yet.
        settleLayout(app->view->contentItem());
        reveal(target);
        waitUntilStill(target);
        const QPointF center = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(app->view.get(), Qt::LeftButton, {}, center.toPoint());
    }
    // Scrolls the nearest list or page around the item so that it is on screen.
    static void reveal(QQuickItem* target) {
        for (QQuickItem* up = target->parentItem(); up; up = up->parentItem()) {
            if (!up->property("contentY").isValid() || !up->property("contentItem").isValid()) continue;
            auto* content = up->property("contentItem").value<QQuickItem*>();
            if (!content) continue;
            const qreal top = target->mapToItem(content, QPointF()).y();
            const qreal y = up->property("contentY").toReal();
            if (top < y || top + target->height() > y + up->height()) {
                up->setProperty("contentY", std::max<qreal>(0, top - up->height() / 2));
            }
            return;
        }
    }
    // Types into a text field as a person does: focus by a tap, then keys.
    void type(QQuickItem* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        auto* input = field->findChild<QQuickItem*>(QStringLiteral("fieldInput"));
        tap(input ? input : field);
        for (const QChar c : text) QTest::keyClick(app->view.get(), c.toLatin1());
    }
    QString snack() {
        auto* services = AppContext::of(app->view->engine())->blocking();
        return services ? services->messenger()->text() : QString();
    }
    int snackSerial() {
        auto* services = AppContext::of(app->view->engine())->blocking();
        return services ? services->messenger()->serial() : -1;
    }
    std::shared_ptr<RuleSetController> own() {
        return app->entry->scope().read(ruleSetProvider, RuleSetTarget::personal());
    }
    // Saves the window as a picture when SCREENS_RENDER_DIR is set.
    void render(const QString& name) {
        const QString out = qEnvironmentVariable("SCREENS_RENDER_DIR");
        if (out.isEmpty()) return;
        QTest::qWait(300);
        const QImage image = app->view->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QDir(out).filePath(name + QStringLiteral(".png"))));
    }
    bool blocked(const char* name, quint16 id) {
        return service_process::rcodeOf(sync_test::resolve(service, name, id), id) == 3;
    }

    QTemporaryDir dir;
    service_process::RealService service{dir.path()};
    std::unique_ptr<Started> app;
    AppRouter* router = nullptr;
    FixedRedirectInputs inputs;
};

}  // namespace murvello::testing
