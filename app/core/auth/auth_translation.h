#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <optional>

#include "core/auth/auth_failure.h"
#include "core/backend/backend_errors.h"

// How backend failures become the Portuguese messages of account operations.
namespace murvello::auth_translation {

// The wait named in an authentication error's message ("... after 37 seconds").
std::optional<std::chrono::seconds> retryAfterOf(const QString& message);
QString authMessage(const backend::AuthError& error);
QString tableMessage(const backend::RestError& error);
AuthFailure failureFromAuth(const backend::AuthError& error);
// Any failure of a guarded operation as the AuthFailure shown to the user.
AuthFailure guarded(std::exception_ptr failure);

}  // namespace murvello::auth_translation
