#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

namespace murvello::platform {

// A program that could not be started at all.
class ProcessFailure : public std::runtime_error {
public:
    explicit ProcessFailure(QString message) : std::runtime_error(message.toStdString()), message_(std::move(message)) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct ProcessResult {
    int exitCode = 0;
    QByteArray standardOutput;
};

// External programs ("sc", "powershell", "cmd", "tasklist"), named as on Windows.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts the program, waits for it to exit and collects its exit code and
    // standard output; ProcessFailure when it cannot be started.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments) = 0;
    // Launches the program without waiting; ProcessFailure when it cannot be started.
    virtual void start(QString program, QStringList arguments) = 0;
};

class Environment {
public:
    virtual ~Environment() = default;
    // None when the variable is not set.
    virtual std::optional<QString> value(const QString& name) const = 0;
};

// On Linux the Windows programs are stand-in executables in
// $MURVELLO_PLATFORM_ROOT/bin (root default /var/lib/murvello-platform), named
// without extension; a program that is not there cannot be started.
std::shared_ptr<ProcessRunner> systemProcessRunner();
std::shared_ptr<Environment> systemEnvironment();

}  // namespace murvello::platform
