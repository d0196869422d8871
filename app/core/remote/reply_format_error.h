#pragma once

#include <QString>

#include <stdexcept>

namespace murvello::remote {

// A backend reply that does not have the form its reader expects; the
// message is Portuguese and names the first broken key.
class ReplyFormatError : public std::runtime_error {
public:
    explicit ReplyFormatError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace murvello::remote
