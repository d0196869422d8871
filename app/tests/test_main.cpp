#include <gtest/gtest.h>

#include <QGuiApplication>

// App tests run inside a GUI application so that coroutines, timers and QML
// have an event loop; the offscreen platform keeps them display-free.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
