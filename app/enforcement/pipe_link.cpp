/*
 * Runs one pipe connection as cooperating coroutines: a read loop that hands received lines to
 * waiting requests or to the push queue, and one write coroutine per request, chained so that two
 * lines cannot interleave. A request is entered in pending_ before its bytes are queued; a reply,
 * its timer, a failed write or close() takes the entry out and settles it, and the later ones then
 * find nothing. Nothing here locks, so calls and resumptions belong on one thread.
 */
#include "enforcement/pipe_link.h"

#include "util/detached.h"

#include <utility>
#include <vector>

namespace murvello {

using platform::Completer;

PipeTimeoutException::PipeTimeoutException(const QString& type)
    : std::runtime_error(("O serviço não respondeu a \"" + type + "\"").toStdString()),
      message_(QStringLiteral("O serviço não respondeu a \"") + type + QLatin1Char('"')) {}

PipeLink::PipeLink(std::unique_ptr<FfiPipeTransport> transport, std::shared_ptr<platform::TimerSource> timers)
    : transport_(std::move(transport)), timers_(std::move(timers)) {}

PipeLink::~PipeLink() { close(); }

// The loop holds a shared_ptr to the link, so a shared_ptr must own the link before this is
// called. Call it once: two loops would split the stream between them.
void PipeLink::start() { detached(readLoop(shared_from_this()), "pipe read"); }

QCoro::Task<void> PipeLink::readLoop(std::shared_ptr<PipeLink> self) {
    try {
        while (!self->closed_) {
            const QByteArray chunk = co_await self->transport_->read();
            // An empty chunk is the end of the stream, not a quiet pipe; the transport waits while
            // no bytes are there.
            if (chunk.isEmpty()) break;
            const QStringList lines = self->framer_.addChunk(chunk);
            for (const QString& line : lines) {
                if (self->closed_) break;
                self->dispatch(line);
            }
        }
    } catch (...) {
        // An oversized line or a failed read ends the link like the end of the stream.
    }
    self->close();
}

void PipeLink::dispatch(const QString& line) {
    PipeMessage message;
    try {
        message = decodePipeMessage(line);
    } catch (const PipeProtocolException&) {
        return;  // a malformed line is dropped; its request ends by its time-out
    }
    if (auto* response = std::get_if<PipeResponse>(&message)) {
        auto found = pending_.find(response->id);
        if (found == pending_.end()) return;
        // The entry goes before the slot completes, so a second reply under this id, or a late
        // timer, finds nothing to settle.
        auto slot = found->second.slot;
        pending_.erase(found);
        slot->complete(std::move(*response));
    } else if (auto* push = std::get_if<PipeEventPush>(&message)) {
        if (pushesClosed_) return;
        pushes_.push_back(std::move(*push));
        wakePushWaiter();
    }
}

QCoro::Task<PipeResponse> PipeLink::send(PipeRequest request, std::chrono::milliseconds timeout) {
    if (closed_) throw PipeClosedException();
    auto self = shared_from_this();
    auto slot = Completer<PipeResponse>::create();
    const QString id = request.id;
    std::weak_ptr<PipeLink> weak = self;
    // The timer refers to the link weakly, so a time-out still to come does not keep a dropped
    // link alive.
    auto timer = timers_->schedule(timeout, [weak, id, type = request.type] {
        if (auto link = weak.lock()) link->expire(id, type);
    });
    // Ids must differ among waiting requests, as a second one would take over the first one's
    // entry.
    pending_[id] = Pending{slot, std::move(timer)};
    // Each write waits for the completer of the one before: A, B and C sent in a row reach the
    // pipe in that order.
    auto previous = std::exchange(writeChain_, Completer<void>::create());
    detached(writeAfter(self, previous, writeChain_, request.encodeBytes(), id), "pipe write");
    co_return co_await *slot;
}

QCoro::Task<void> PipeLink::writeAfter(std::shared_ptr<PipeLink> self, std::shared_ptr<Completer<void>> previous,
                                       std::shared_ptr<Completer<void>> mine, QByteArray bytes, QString id) {
    if (previous) co_await *previous;
    // Read after the wait, because the write ahead may have failed and closed the link.
    bool failed = self->closed_;
    if (!failed) {
        try {
            co_await self->transport_->write(std::move(bytes));
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        if (auto found = self->pending_.find(id); found != self->pending_.end()) {
            auto slot = found->second.slot;
            self->pending_.erase(found);
            slot->fail(std::make_exception_ptr(PipeClosedException()));
        }
        self->close();
    }
    // Completed after a failure too, or the writes queued behind this one would wait for ever.
    mine->complete();
}

void PipeLink::expire(const QString& id, const QString& type) {
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    auto slot = found->second.slot;
    pending_.erase(found);
    slot->fail(std::make_exception_ptr(PipeTimeoutException(type)));
}

QCoro::Task<std::optional<PipeEventPush>> PipeLink::nextPush() {
    auto self = shared_from_this();
    while (true) {
        // Queued events go out before the end is reported, so those received before the close
        // still arrive.
        if (!pushes_.empty()) {
            PipeEventPush push = std::move(pushes_.front());
            pushes_.pop_front();
            co_return push;
        }
        if (pushesClosed_) co_return std::nullopt;
        auto waiter = Completer<void>::create();
        // There is room for one waiter, so only one consumer may wait at a time.
        pushWaiter_ = waiter;
        co_await *waiter;
    }
}

void PipeLink::wakePushWaiter() {
    if (auto waiter = std::exchange(pushWaiter_, nullptr)) waiter->complete();
}

void PipeLink::close() {
    if (closed_) return;
    closed_ = true;
    // The map is emptied before the slots fail, so code resumed by a failure cannot alter the map
    // being walked.
    auto pending = std::exchange(pending_, {});
    for (auto& [id, entry] : pending) entry.slot->fail(std::make_exception_ptr(PipeClosedException()));
    pushesClosed_ = true;
    wakePushWaiter();
    try {
        transport_->close();
    } catch (...) {
    }
}

}  // namespace murvello
