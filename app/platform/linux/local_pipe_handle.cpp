// The pipe on Linux: the service's Unix socket, carried by QLocalSocket (which
// is a named pipe on Windows). The connection is made by hand so that its errno
// maps to the Windows codes the app reports, and so that the peer can be
// checked before the socket is handed to QLocalSocket.
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/pipe_handle.h"

namespace murvello::platform {

namespace {

constexpr std::chrono::milliseconds kConnectWait{500};

// errno to the Windows code the same failure has on a named pipe.
std::uint32_t windowsCodeOf(int err) {
    switch (err) {
        case ENOENT:
        case ECONNREFUSED: return 2;  // no server listening: the service is not running
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM: return 5;
        case EAGAIN: return 231;  // every pending connection slot is taken
        case EPIPE:
        case ECONNRESET: return 109;
        case ENOTCONN: return 233;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

[[noreturn]] void fail(std::uint32_t code) { throw PipeTransportException(code, descreveErroDoPipe(code)); }

// The app hands the service PINs and the device token, so the peer must be the
// service itself: the socket's credentials name the process, whose executable
// and user must match the rule.
void requireServicePeer(int fd, const PipePeerRule& rule) {
    ucred cred{};
    socklen_t len = sizeof cred;
    bool trusted = false;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0 && cred.uid == rule.uid) {
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(cred.pid)).symLinkTarget();
        trusted = !exe.isEmpty() && QFileInfo(exe).fileName() == rule.executableName;
    }
    if (!trusted) {
        throw PipeTransportException(
            5, QStringLiteral("O programa que atende no pipe do Murvello não é o serviço de proteção; "
                              "nada foi enviado a ele."));
    }
}

class LocalPipeHandle : public PipeHandle {
public:
    explicit LocalPipeHandle(int fd) : socket_(new QLocalSocket()) {
        socket_->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    }
    ~LocalPipeHandle() override { close(); }

    std::optional<std::uint32_t> peekAvailable() override {
        if (!socket_) return std::nullopt;
        const qint64 available = socket_->bytesAvailable();
        if (available > 0) return static_cast<std::uint32_t>(std::min<qint64>(available, 0x7fffffff));
        if (socket_->state() != QLocalSocket::ConnectedState) return std::nullopt;
        return 0u;
    }

    QByteArray read(std::uint32_t count) override {
        if (!socket_) return {};
        return socket_->read(count);
    }

    WriteResult write(const char* data, std::uint32_t length) override {
        if (!socket_ || socket_->state() != QLocalSocket::ConnectedState) return {false, 0, 109};
        const qint64 put = socket_->write(data, length);
        if (put < 0) return {false, 0, 232};
        socket_->flush();
        if (socket_->state() != QLocalSocket::ConnectedState) return {false, 0, 232};
        return {true, static_cast<std::uint32_t>(put), 0};
    }

    void close() override {
        if (!socket_) return;
        socket_->abort();
        delete socket_;
        socket_ = nullptr;
    }

private:
    QLocalSocket* socket_;
};

}  // namespace

QString servicePipePath() {
    const QByteArray root = qgetenv("MURVELLO_PLATFORM_ROOT");
    const QString base = root.isEmpty() ? QStringLiteral("/var/lib/murvello-platform") : QString::fromLocal8Bit(root);
    return base + QStringLiteral("/pipe/murvello");
}

PipeOpener systemPipeOpener(PipePeerRule rule, std::optional<QString> socketPath) {
    return [rule, socketPath](const QString&) -> std::unique_ptr<PipeHandle> {
        const QByteArray path = (socketPath ? *socketPath : servicePipePath()).toLocal8Bit();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (static_cast<std::size_t>(path.size()) >= sizeof addr.sun_path) fail(3);
        std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) fail(windowsCodeOf(errno));
        // A full queue of pending connections (another program flooding the
        // pipe) is waited out for a moment, not reported as a busy service:
        // the connect sleeps until the service takes a queued client, at most
        // kConnectWait.
        const timeval wait{0, static_cast<suseconds_t>(std::chrono::microseconds(kConnectWait).count())};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            fail(windowsCodeOf(err));
        }
        const timeval none{0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            const int err = errno;
            ::close(fd);
            fail(windowsCodeOf(err));
        }
        try {
            requireServicePeer(fd, rule);
        } catch (...) {
            ::close(fd);
            throw;
        }
        return std::make_unique<LocalPipeHandle>(fd);
    };
}

}  // namespace murvello::platform
