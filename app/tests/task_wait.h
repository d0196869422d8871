#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace murvello::testing {

// This QCoro version's waitFor never returns when the task throws, so the task
// runs inside a wrapper that keeps its failure and rethrows it here.
template <class T>
QCoro::Task<void> captureTask(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error) {
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

inline QCoro::Task<void> captureVoidTask(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// Runs the event loop until the task has finished; rethrows its failure.
template <class T>
T await(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(captureVoidTask(std::move(task), &error));
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> out;
        QCoro::waitFor(captureTask<T>(std::move(task), &out, &error));
        if (error) std::rethrow_exception(error);
        return std::move(*out);
    }
}

}  // namespace murvello::testing
