#pragma once

// What the guardian-side backend reads share: the guard that checks for a
// backend and a signed-in user before each call and folds every failure into
// one SupervisionUnavailable.

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/backend/backend_runtime.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/remote/reply_format_error.h"

namespace murvello::remote {

// Rethrows `failure` as SupervisionUnavailable: a backend error with a code
// becomes serverError with that code, an authentication error signedOut, a
// malformed reply serverError, any other condition (network, time-out)
// offline. Programming errors (logic errors) and a SupervisionUnavailable
// already made pass through unchanged.
[[noreturn]] void rethrowAsUnavailable(std::exception_ptr failure);

// Runs `body` with the runtime's client after the guard: localMode without a
// backend, signedOut without a user; nothing is sent in either case.
template <class T>
QCoro::Task<T> guardedCall(backend::BackendRuntime runtime, std::optional<QString> userId,
                           std::function<QCoro::Task<T>(std::shared_ptr<backend::BackendClient>, QString)> body) {
    if (!runtime.isCloud()) throw SupervisionUnavailable(SupervisionUnavailableReason::localMode);
    if (!userId) throw SupervisionUnavailable(SupervisionUnavailableReason::signedOut);
    std::exception_ptr failure;
    try {
        auto task = body(runtime.client(), *userId);
        T result = co_await std::move(task);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowAsUnavailable(failure);
}

}  // namespace murvello::remote
