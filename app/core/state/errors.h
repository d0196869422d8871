#pragma once

#include <QString>
#include <QVariant>

#include <exception>
#include <stdexcept>

namespace murvello {

// A state holder read before the start-up composition filled it. The text is
// fixed; the holder's name is kept apart for logs and test failures.
class NotProvidedError : public std::logic_error {
public:
    explicit NotProvidedError(QString holder)
        : std::logic_error("fornecido em main"), holder_(std::move(holder)) {}
    const QString& holder() const { return holder_; }

private:
    QString holder_;
};

// An operation called while the object is not in a state that allows it.
class StateError : public std::logic_error {
public:
    explicit StateError(const QString& message)
        : std::logic_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// An argument refused before anything was changed: the argument's name, the
// message and the refused value as given.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(QString name, const QString& message, QVariant value)
        : std::invalid_argument(message.toStdString()),
          name_(std::move(name)),
          message_(message),
          value_(std::move(value)) {}
    const QString& name() const { return name_; }
    const QString& message() const { return message_; }
    const QVariant& value() const { return value_; }

private:
    QString name_;
    QString message_;
    QVariant value_;
};

// The text of a caught failure for a log line.
inline QString describeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("erro desconhecido");
    }
}

}  // namespace murvello
