#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

// The failures of the backend client that callers tell apart. Every one derives
// from BackendError, so a caller that only needs "it failed" catches that.
// Texts never carry a token, a key or a password: they hold what the backend
// said, or a short description of the transport failure.
namespace murvello::backend {

class BackendError : public std::runtime_error {
public:
    explicit BackendError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }
    // The short name of the failure's kind ("RestError", "AuthError",
    // "NetworkError", "TimeoutError"), used where a text names the kind.
    virtual QString typeName() const = 0;

private:
    QString message_;
};

// An error answer of the table or procedure interface: {code, message, details,
// hint} and the HTTP status. `code` is the SQLSTATE or the interface's own code
// ("23505", "42501", "PGRST116"), empty when the body had none.
class RestError : public BackendError {
public:
    RestError(QString code, const QString& message, std::optional<QString> details,
              std::optional<QString> hint, int httpStatus)
        : BackendError(message),
          code_(std::move(code)),
          details_(std::move(details)),
          hint_(std::move(hint)),
          httpStatus_(httpStatus) {}
    const QString& code() const { return code_; }
    // Non-text details are kept as their JSON text.
    const std::optional<QString>& details() const { return details_; }
    const std::optional<QString>& hint() const { return hint_; }
    int httpStatus() const { return httpStatus_; }
    QString typeName() const override { return QStringLiteral("RestError"); }

private:
    QString code_;
    std::optional<QString> details_;
    std::optional<QString> hint_;
    int httpStatus_;
};

// An error answer of the authentication interface: message, the error code
// when the answer had one ("invalid_credentials", "otp_expired") and the HTTP
// status (0 when the failure did not come from an answer, for instance a
// missing session).
class AuthError : public BackendError {
public:
    AuthError(const QString& message, std::optional<QString> code, int httpStatus)
        : BackendError(message), code_(std::move(code)), httpStatus_(httpStatus) {}
    const std::optional<QString>& code() const { return code_; }
    int httpStatus() const { return httpStatus_; }
    QString typeName() const override { return QStringLiteral("AuthError"); }

private:
    std::optional<QString> code_;
    int httpStatus_;
};

// The backend could not be reached or the exchange broke: refused connection,
// unknown host, TLS handshake failure, dropped socket or protocol error.
class NetworkError : public BackendError {
public:
    enum class Kind { socket, tls, protocol };
    NetworkError(const QString& message, Kind kind) : BackendError(message), kind_(kind) {}
    Kind kind() const { return kind_; }
    QString typeName() const override { return QStringLiteral("NetworkError"); }

private:
    Kind kind_;
};

// No complete answer within the client's request time-out.
class TimeoutError : public BackendError {
public:
    explicit TimeoutError(const QString& message) : BackendError(message) {}
    QString typeName() const override { return QStringLiteral("TimeoutError"); }
};

// The backend answered, but not in the form its reader expects: a body that
// is not JSON, or JSON of the wrong shape. The connection is fine; the server
// is at fault. The message is Portuguese and names what was wrong.
class ReplyFormatError : public BackendError {
public:
    explicit ReplyFormatError(const QString& message) : BackendError(message) {}
    QString typeName() const override { return QStringLiteral("ReplyFormatError"); }
};

// What a failure means to the person using the app. Every repository asks
// this one place, so that a broken answer is never shown as "offline".
enum class FailureClass {
    transport,    // the backend was not reached or did not answer in time
    server,       // it answered with an error, or with a reply of the wrong form
    auth,         // the session is gone or was refused
    programming,  // a fault inside this program: not to be dressed as a condition
    other,        // any other condition
};
FailureClass classifyFailure(std::exception_ptr failure);

}  // namespace murvello::backend
