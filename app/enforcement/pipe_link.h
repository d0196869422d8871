#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "enforcement/pipe_messages.h"
#include "enforcement/pipe_transport.h"
#include "util/completer.h"
#include "platform/timer_source.h"

namespace murvello {

// A request failed because its link closed before the reply came.
class PipeClosedException : public std::runtime_error {
public:
    PipeClosedException() : std::runtime_error("pipe link closed") {}
};

// No reply within the request's time-out.
class PipeTimeoutException : public std::runtime_error {
public:
    explicit PipeTimeoutException(const QString& type);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// One connection to the service: reads lines, matches replies to requests by
// id, queues pushed events, and serialises writes. Owned through shared_ptr;
// its read loop keeps it alive until the link closes.
class PipeLink : public std::enable_shared_from_this<PipeLink> {
public:
    PipeLink(std::unique_ptr<FfiPipeTransport> transport, std::shared_ptr<platform::TimerSource> timers);
    ~PipeLink();

    // Starts the read loop without waiting for it.
    void start();
    // Completes with the reply, or fails with PipeClosedException or
    // PipeTimeoutException (a later reply is then ignored).
    QCoro::Task<PipeResponse> send(PipeRequest request, std::chrono::milliseconds timeout);
    // The next pushed event; none once the link has closed.
    QCoro::Task<std::optional<PipeEventPush>> nextPush();
    // Idempotent: fails what is pending, ends the pushes, closes the transport.
    void close();
    bool isClosed() const { return closed_; }

private:
    struct Pending {
        std::shared_ptr<platform::Completer<PipeResponse>> slot;
        std::shared_ptr<void> timer;
    };

    static QCoro::Task<void> readLoop(std::shared_ptr<PipeLink> self);
    static QCoro::Task<void> writeAfter(std::shared_ptr<PipeLink> self,
                                        std::shared_ptr<platform::Completer<void>> previous,
                                        std::shared_ptr<platform::Completer<void>> mine, QByteArray bytes,
                                        QString id);
    void dispatch(const QString& line);
    void expire(const QString& id, const QString& type);
    void wakePushWaiter();

    std::unique_ptr<FfiPipeTransport> transport_;
    std::shared_ptr<platform::TimerSource> timers_;
    NdjsonFramer framer_;
    std::map<QString, Pending> pending_;
    std::deque<PipeEventPush> pushes_;
    bool pushesClosed_ = false;
    std::shared_ptr<platform::Completer<void>> pushWaiter_;
    std::shared_ptr<platform::Completer<void>> writeChain_;
    bool closed_ = false;
};

}  // namespace murvello
