#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace murvello {

enum class SupervisionUnavailableReason { localMode, signedOut, offline, serverError };

QString toString(SupervisionUnavailableReason reason);

// The one error through which every failure of a guardian-side backend read or
// action reaches the screens. Programming errors are never folded into it.
class SupervisionUnavailable : public std::exception {
public:
    explicit SupervisionUnavailable(SupervisionUnavailableReason reason,
                                    std::optional<QString> code = std::nullopt,
                                    std::exception_ptr cause = nullptr);

    SupervisionUnavailableReason reason() const { return reason_; }
    // The backend's error code, for server errors that carried one.
    const std::optional<QString>& code() const { return code_; }
    // The failure that was caught, when there was one.
    std::exception_ptr cause() const { return cause_; }

    // "SupervisionUnavailable(serverError, code: 42501)"
    QString toString() const;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    SupervisionUnavailableReason reason_;
    std::optional<QString> code_;
    std::exception_ptr cause_;
    std::string text_;
};

}  // namespace murvello
