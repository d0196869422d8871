/*
 * Moves bytes over one pipe handle: read() polls for waiting bytes and sleeps between polls, and
 * write() sends slices and sleeps for zero milliseconds between them. Both test closed_ again
 * after a sleep, because close() wakes them and the handle is closed by then. They share one poll
 * delay, which traffic in either direction sets back to its shortest.
 */
#include "enforcement/pipe_transport.h"

#include <algorithm>

namespace murvello {

FfiPipeTransport::FfiPipeTransport(std::unique_ptr<platform::PipeHandle> handle,
                                   std::shared_ptr<platform::TimerSource> timers)
    : handle_(std::move(handle)), readSleeper_(timers), writeSleeper_(timers) {}

FfiPipeTransport::~FfiPipeTransport() { close(); }

std::unique_ptr<FfiPipeTransport> FfiPipeTransport::open(const QString& pipeName, const platform::PipeOpener& opener,
                                                         std::shared_ptr<platform::TimerSource> timers) {
    auto handle = opener(pipeName);
    if (!handle) throw PipeTransportException(2, platform::descreveErroDoPipe(2));
    return std::make_unique<FfiPipeTransport>(std::move(handle), std::move(timers));
}

QCoro::Task<QByteArray> FfiPipeTransport::read() {
    while (!closed_) {
        const auto available = handle_->peekAvailable();
        // A failed peek is reported as the end of the stream, like a close, and not as an
        // exception.
        if (!available) break;
        if (*available > 0) {
            pollDelay_ = kFirstPoll;
            co_return handle_->read(std::min(*available, kMaxRead));
        }
        co_await readSleeper_.sleep(pollDelay_);
        // An idle pipe is polled after 15, 30, 60 and 120 ms, then every 200 ms, as 240 is over
        // the cap.
        pollDelay_ = std::min(pollDelay_ * 2, kMaxPoll);
    }
    co_return QByteArray();
}

QCoro::Task<void> FfiPipeTransport::write(QByteArray bytes) {
    if (closed_) {
        throw PipeTransportException(109, QStringLiteral("A conexão com o serviço de proteção já foi fechada."));
    }
    qsizetype offset = 0;
    while (true) {
        // 70000 bytes go out as 32768, 32768 and 4464.
        const auto length = static_cast<std::uint32_t>(std::min<qsizetype>(bytes.size() - offset, kMaxSlice));
        if (closed_) throw PipeTransportException(109, platform::descreveErroDoPipe(109));
        const auto result = handle_->write(bytes.constData() + offset, length);
        if (!result.ok) throw PipeTransportException(result.errorCode, platform::descreveErroDoPipe(result.errorCode));
        // A short write is not continued; it counts as a broken connection.
        if (result.written != length) throw PipeTransportException(109, platform::descreveErroDoPipe(109));
        offset += length;
        if (offset >= bytes.size()) break;
        // A long rule set document must not hold the UI thread for its whole length.
        co_await writeSleeper_.sleep(std::chrono::milliseconds(0));
    }
    pollDelay_ = kFirstPoll;
}

void FfiPipeTransport::close() {
    if (closed_) return;
    // Set before the sleepers wake, so a resumed read or write sees it and leaves the closed
    // handle alone.
    closed_ = true;
    handle_->close();
    readSleeper_.wake();
    writeSleeper_.wake();
}

}  // namespace murvello
