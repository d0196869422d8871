#include <gtest/gtest.h>

#include <QGuiApplication>

#include "servers/auth/backend_secrets.h"

// App tests run inside a GUI application so that coroutines, timers and QML
// have an event loop; the offscreen platform keeps them display-free.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The in-process backend hashes a password at every sign-up, reset, sign-in
    // check and test user; at full cost (19 MiB, two passes) that was about a
    // twelfth of this program's processor time. No test here studies the hash
    // (the backend's own tests do, at full cost), so the cheapest setting serves.
    murvello::local_backend::secrets::setPasswordHashCost({.memoryKiB = 8, .passes = 1});
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
