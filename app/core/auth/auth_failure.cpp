/*
 * Carries an account failure as an exception whose what() text and toString() share one format.
 */
#include "core/auth/auth_failure.h"

namespace murvello {

namespace {

QString textOf(const std::optional<QString>& code, const QString& message) {
    return QStringLiteral("AuthFailure(") + code.value_or(QStringLiteral("null")) + QStringLiteral("): ") + message;
}

}  // namespace

// The base class is initialised first, so textOf reads message and code before they are moved into
// the members.
AuthFailure::AuthFailure(QString message, std::optional<QString> code, std::optional<std::chrono::seconds> retryAfter)
    : std::runtime_error(textOf(code, message).toStdString()),
      message_(std::move(message)),
      code_(std::move(code)),
      retryAfter_(retryAfter) {}

QString AuthFailure::toString() const { return textOf(code_, message_); }

}  // namespace murvello
