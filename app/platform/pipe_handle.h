#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace murvello::platform {

// The pipe as the app shows it; on Linux the pipe is the service's Unix socket
// under the platform root.
inline constexpr const char* kServicePipeName = "\\\\.\\pipe\\murvello";

// A failure to open or write the pipe: a Windows error code and its Portuguese
// message.
class PipeTransportException : public std::runtime_error {
public:
    PipeTransportException(std::uint32_t code, QString message);
    std::uint32_t code() const { return code_; }
    const QString& message() const { return message_; }
    // "PipeTransportException(" + code + "): " + message
    QString toString() const;

private:
    std::uint32_t code_;
    QString message_;
};

// The Portuguese text of a Windows pipe error code.
QString descreveErroDoPipe(std::uint32_t code);

// One open client handle on the pipe, with the synchronous calls the transport
// makes on it. None of them blocks on an idle pipe.
class PipeHandle {
public:
    virtual ~PipeHandle() = default;
    // Bytes waiting to be read, or none when the pipe no longer answers.
    virtual std::optional<std::uint32_t> peekAvailable() = 0;
    // Reads at most `count` bytes; empty on failure or when nothing was read.
    virtual QByteArray read(std::uint32_t count) = 0;
    struct WriteResult {
        bool ok = false;
        std::uint32_t written = 0;
        std::uint32_t errorCode = 0;  // when not ok
    };
    virtual WriteResult write(const char* data, std::uint32_t length) = 0;
    virtual void close() = 0;
};

// Opens the named pipe; throws PipeTransportException.
using PipeOpener = std::function<std::unique_ptr<PipeHandle>(const QString& pipeName)>;

// Who may be on the other end of the pipe before the app sends it anything.
struct PipePeerRule {
    QString executableName = QStringLiteral("murvello-service");
    std::uint32_t uid = 0;
};

// The system's pipe: on Linux a QLocalSocket on
// $MURVELLO_PLATFORM_ROOT/pipe/murvello (root default /var/lib/murvello-platform),
// or on `socketPath` when given. The server must be `rule`'s executable run by
// `rule`'s user; anything else is refused before a byte is sent.
PipeOpener systemPipeOpener(PipePeerRule rule = {}, std::optional<QString> socketPath = std::nullopt);

// The socket path that stands for the pipe on this system.
QString servicePipePath();

}  // namespace murvello::platform
