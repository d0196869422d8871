#pragma once

// Waiting on a loaded machine: the event loop runs until the awaited state
// holds. The bound is a minute, far past what a sound program takes on a busy
// computer (a PIN hash, a service's apply, a process start); it only ends a
// test that would otherwise hang, and its failure says what never came.

#include <QTest>
#ifdef QT_GUI_LIB
#include <QWindow>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace murvello::testing {

inline constexpr std::chrono::milliseconds kPatience{60000};

inline ::testing::AssertionResult waitUntil(const std::function<bool()>& condition, const char* what = nullptr) {
    if (QTest::qWaitFor(condition, static_cast<int>(kPatience.count()))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited a minute for " << (what ? what : "the condition above");
}

#ifdef QT_GUI_LIB
// The window drawn for the first time: a loaded machine can take longer than
// Qt's own five seconds to map it.
inline ::testing::AssertionResult windowExposed(QWindow* window) {
    if (QTest::qWaitForWindowExposed(window, static_cast<int>(kPatience.count()))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited a minute for the window to be exposed";
}
#endif

}  // namespace murvello::testing
