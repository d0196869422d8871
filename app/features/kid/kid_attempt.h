#pragma once

// How a kid screen awaits an action it started (a trade, a recording, a
// save): a failure is logged as "<context>: <reason>" and comes back as no
// value, which the screen turns into its own failure text. The caller still
// checks, after the wait, that its screen is there.

#include <QDebug>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

#include "core/state/errors.h"

namespace murvello {

inline void logKidFailure(const char* context, std::exception_ptr error) {
    qWarning().noquote() << QString::fromUtf8(context) + QLatin1Char(':') << describeError(std::move(error));
}

template <typename T>
QCoro::Task<std::optional<T>> kidAttempt(QCoro::Task<T> task, const char* context) {
    std::optional<T> result;
    try {
        result = co_await std::move(task);
    } catch (...) {
        logKidFailure(context, std::current_exception());
    }
    co_return result;
}

// True when the action finished.
inline QCoro::Task<bool> kidAttempt(QCoro::Task<void> task, const char* context) {
    try {
        co_await std::move(task);
        co_return true;
    } catch (...) {
        logKidFailure(context, std::current_exception());
    }
    co_return false;
}

}  // namespace murvello
