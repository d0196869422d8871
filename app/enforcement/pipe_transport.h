#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

#include "platform/pipe_handle.h"
#include "platform/timer_source.h"

namespace murvello {

using platform::PipeTransportException;

// The byte transport to the service: one client handle on the pipe. Reads
// never block: the transport asks how many bytes are waiting and otherwise
// waits, 15 ms after any traffic and doubling up to 200 ms while idle. Writes go
// out in slices of at most 32 KiB, yielding to the event loop between slices.
class FfiPipeTransport {
public:
    static constexpr std::uint32_t kMaxRead = 65536;
    static constexpr std::uint32_t kMaxSlice = 32768;
    static constexpr std::chrono::milliseconds kFirstPoll{15};
    static constexpr std::chrono::milliseconds kMaxPoll{200};

    FfiPipeTransport(std::unique_ptr<platform::PipeHandle> handle, std::shared_ptr<platform::TimerSource> timers);
    ~FfiPipeTransport();

    // Throws PipeTransportException with the opener's code and message.
    static std::unique_ptr<FfiPipeTransport> open(const QString& pipeName, const platform::PipeOpener& opener,
                                                  std::shared_ptr<platform::TimerSource> timers);

    // The next bytes, at most 64 KiB; empty at the end of the stream.
    QCoro::Task<QByteArray> read();
    // All of `bytes`, or PipeTransportException.
    QCoro::Task<void> write(QByteArray bytes);
    // Idempotent; wakes a pending read, which then returns empty.
    void close();

    bool isClosed() const { return closed_; }
    std::chrono::milliseconds pollDelay() const { return pollDelay_; }

private:
    std::unique_ptr<platform::PipeHandle> handle_;
    platform::Sleeper readSleeper_;
    platform::Sleeper writeSleeper_;
    bool closed_ = false;
    std::chrono::milliseconds pollDelay_ = kFirstPoll;
};

}  // namespace murvello
