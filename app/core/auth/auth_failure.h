#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace murvello {

// A failure of an account operation, with the Portuguese message shown as is,
// the code (the backend's error code or HTTP status, or one of
// "offline", "confirmation_required", "oauth_port_unavailable",
// "oauth_browser_unavailable", "oauth_cancelled", "oauth_timeout",
// "delete_proof_failed") and the wait the backend asked for.
class AuthFailure : public std::runtime_error {
public:
    AuthFailure(QString message, std::optional<QString> code = std::nullopt,
                std::optional<std::chrono::seconds> retryAfter = std::nullopt);
    const QString& message() const { return message_; }
    const std::optional<QString>& code() const { return code_; }
    const std::optional<std::chrono::seconds>& retryAfter() const { return retryAfter_; }
    // "AuthFailure(<code or null>): <message>"
    QString toString() const;

private:
    QString message_;
    std::optional<QString> code_;
    std::optional<std::chrono::seconds> retryAfter_;
};

}  // namespace murvello
