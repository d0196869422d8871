#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "entry/app_entry.h"

TEST(AppEntry, OpensTheMainWindow) {
    QQmlApplicationEngine engine;
    ASSERT_TRUE(murvello::startApp(engine));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Murvello"));
}
