#pragma once

#include <QCoro/QCoroTask>

#include <utility>

namespace murvello {

// Runs an action that nobody awaits, such as one started by a tap, to its
// end. Its failure stays here instead of ending the process, and is logged as
// "<context>: <reason>"; the context names the screen or the action.
QCoro::Task<void> detached(QCoro::Task<void> task, const char* context = nullptr);

// The same for an action with a result nobody reads.
template <typename T>
QCoro::Task<void> detached(QCoro::Task<T> task, const char* context = nullptr) {
    return detached(
        [](QCoro::Task<T> inner) -> QCoro::Task<void> {
            auto running = std::move(inner);
            (void)co_await std::move(running);
        }(std::move(task)),
        context);
}

}  // namespace murvello
