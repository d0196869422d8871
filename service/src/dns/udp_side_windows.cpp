// The DNS proxy's UDP side on Windows: one reader hands datagrams to kWorkers
// workers through bounded queues (a full queue drops the datagram, as on
// Linux). A worker answers blocked, local and malformed queries at once and
// keeps its allowed ones waiting on their upstreams while it goes on with its
// queue, so a silent upstream holds up neither the names it never sees nor
// the other workers. It sleeps on two events: its queue's, and one that every
// upstream socket it waits on signals.
#include "dns/udp_side.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "error.h"
#include "logging.h"

namespace murvello_service::dns_proxy {

namespace {

// A manual-reset event of Winsock, closed with its owner.
class Event {
public:
    Event() : handle_(::WSACreateEvent()) {
        if (handle_ == WSA_INVALID_EVENT) throw ServiceError("WSACreateEvent: " + system_error_text(sys_error()));
    }
    ~Event() { ::WSACloseEvent(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    WSAEVENT handle() const { return handle_; }
    void set() { ::WSASetEvent(handle_); }
    void reset() { ::WSAResetEvent(handle_); }
    bool is_set() const { return ::WSAWaitForMultipleEvents(1, &handle_, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0; }

private:
    static int sys_error() { return static_cast<int>(::WSAGetLastError()); }
    WSAEVENT handle_;
};

class PacketQueue {
public:
    static constexpr std::size_t kKeptCapacity = 512;

    bool try_push(const std::uint8_t* data, std::size_t size, const SocketAddress& from) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_ || packets_.size() >= kQueueCapacity) return false;
            Packet packet;
            if (!spare_.empty()) {
                packet.bytes = std::move(spare_.back());
                spare_.pop_back();
            }
            packet.bytes.assign(data, data + size);
            packet.from = from;
            packets_.push_back(std::move(packet));
            wake = std::exchange(sleeping_, false);
        }
        // An event costs a call into the system: signalled only for a worker
        // that has gone to sleep.
        if (wake) ready_.set();
        return true;
    }

    // Moves up to out.size() packets into `out`, handing their previous
    // buffers back for reuse; returns how many.
    std::size_t take(std::span<Packet> out) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        while (n < out.size() && !packets_.empty()) {
            auto& slot = out[n++];
            if (slot.bytes.capacity() > 0 && slot.bytes.capacity() <= kKeptCapacity && spare_.size() < kQueueCapacity) {
                spare_.push_back(std::move(slot.bytes));
            }
            slot = std::move(packets_.front());
            packets_.pop_front();
        }
        return n;
    }

    // Before the worker sleeps: false when there is work (or the reader is
    // gone) and it must not; otherwise the next push signals the event.
    bool prepare_sleep() {
        std::lock_guard lock(mutex_);
        if (!packets_.empty() || sender_gone_) return false;
        ready_.reset();
        sleeping_ = true;
        return true;
    }

    void awake() {
        std::lock_guard lock(mutex_);
        sleeping_ = false;
    }

    bool finished() {
        std::lock_guard lock(mutex_);
        return sender_gone_ && packets_.empty();
    }

    WSAEVENT event() const { return ready_.handle(); }

    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        ready_.set();
    }

    // Worker side, when it ends: the reader skips this queue from now on;
    // what is still queued is never answered.
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
    }

private:
    std::mutex mutex_;
    Event ready_;
    std::deque<Packet> packets_;
    std::vector<Bytes> spare_;
    bool sleeping_ = false;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

using Queues = std::vector<std::shared_ptr<PacketQueue>>;

// One UDP worker: up to kInFlightPerWorker allowed queries wait on their
// upstreams at once, each on a fresh socket; with all of them waiting, a
// further allowed query fails at once rather than leave the client, and the
// queue behind it, waiting.
class UdpWorker {
public:
    UdpWorker(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> socket,
              ProxyTimings timings)
        : queue_(std::move(queue)),
          host_(std::move(host)),
          socket_(std::move(socket)),
          timings_(timings),
          buffer_(kMaxDatagram) {
        const auto& cfg = host_->config();
        upstreams_[0] = SocketAddress::from_config(cfg.dns_upstream_primary);
        upstreams_[1] = SocketAddress::from_config(cfg.dns_upstream_secondary);
        for (std::size_t i = 0; i < kInFlightPerWorker; ++i) free_.push_back(kInFlightPerWorker - 1 - i);
    }

    void run() {
        // At shutdown, exchanges still waiting for an upstream are dropped
        // unanswered, like the packets still queued.
        while (!stopping_ && !host_->shutdown_requested()) {
            take_from_queue();
            flush();
            if (stopping_ || (in_flight_ == 0 && queue_->finished())) break;
            wait();
        }
        flush();
        queue_->close_receiver();
    }

private:
    static constexpr std::size_t kInFlightPerWorker = 64;
    static constexpr std::size_t kBurst = 32;

    struct Exchange {
        Packet packet;
        DnsQuestion question;
        Socket upstream;
        int attempt = 0;
        int discarded = 0;
        std::chrono::steady_clock::time_point deadline;
        std::string error;
        bool busy = false;
    };

    // A queue's worth at most, so upstream replies are read in between. The
    // queue is read whether or not an exchange is free, so blocked and local
    // names never wait behind a silent upstream.
    void take_from_queue() {
        for (std::size_t total = 0; total < kQueueCapacity;) {
            const std::size_t taken = queue_->take(batch_);
            if (taken == 0) return;
            total += taken;
            // Packets taken after the shutdown flag is set are dropped unanswered.
            if (host_->shutdown_requested()) {
                stopping_ = true;
                return;
            }
            host_->add_count(DnsCounter::queries, taken);
            for (std::size_t i = 0; i < taken; ++i) {
                handle(batch_[i]);
                if (outbox_used_ >= kBurst) flush();
            }
        }
    }

    void handle(Packet& packet) {
        const auto parsed = parse_query(packet.bytes);
        if (!parsed.ok()) {
            tally(DnsCounter::malformed);
            reply(malformed_query_reply(packet.bytes, parsed.error()), packet.from);
            return;
        }
        auto verdict = decide_query(*host_, packet.bytes, parsed.question());
        if (!verdict.forward) {
            if (verdict.blocked) {
                tally(DnsCounter::blocked);
                note_block_hit(parsed.question().name, std::move(verdict.matched_id));
            }
            reply(std::move(verdict.reply), packet.from);
            return;
        }
        tally(DnsCounter::allowed);
        if (free_.empty()) {
            tally(DnsCounter::upstream_errors);
            reply(server_failure_reply(packet.bytes, parsed.question()), packet.from);
            return;
        }
        const std::size_t slot = free_.back();
        free_.pop_back();
        ++in_flight_;
        auto& ex = exchanges_[slot];
        ex.busy = true;
        std::swap(ex.packet, packet);
        ex.question = parsed.question();
        ex.attempt = 0;
        ex.error.clear();
        start_attempt(slot);
    }

    // Counters and block hits wait for the burst's replies: they reach the
    // shared state in one go, before the replies leave.
    void tally(DnsCounter counter) { ++tallies_[static_cast<std::size_t>(counter)]; }

    void note_block_hit(const std::string& name, std::optional<std::string> rule_id) {
        if (hits_used_ == hits_.size()) hits_.emplace_back();
        auto& hit = hits_[hits_used_++];
        hit.name.assign(name);
        hit.rule_id = std::move(rule_id);
    }

    void settle() {
        for (std::size_t i = 0; i < tallies_.size(); ++i) {
            if (tallies_[i] == 0) continue;
            host_->add_count(static_cast<DnsCounter>(i), tallies_[i]);
            tallies_[i] = 0;
        }
        if (hits_used_ > 0) {
            host_->record_block_hits(std::span<const BlockHit>(hits_.data(), hits_used_));
            hits_used_ = 0;
        }
    }

    // Opens a fresh socket to the current upstream, sends the query and has
    // the socket signal the worker's event when a reply arrives; moves on to
    // the next upstream (or gives up) when that fails.
    void start_attempt(std::size_t slot) {
        auto& ex = exchanges_[slot];
        while (ex.attempt < 2) {
            const auto& upstream = upstreams_[static_cast<std::size_t>(ex.attempt)];
            ex.upstream = Socket::udp_nonblocking(upstream.family());
            ex.discarded = 0;
            if (ex.upstream.valid() && ex.upstream.connect(upstream) &&
                ex.upstream.send(ex.packet.bytes.data(), ex.packet.bytes.size())) {
                if (::WSAEventSelect(sys_socket(ex.upstream), replies_.handle(), FD_READ) == 0) {
                    ex.deadline = std::chrono::steady_clock::now() + timings_.upstream;
                    // A reply that came before the event was tied to the
                    // socket would signal nothing.
                    replies_.set();
                    return;
                }
                ex.error = system_error_text(sys::last_error());
            } else {
                ex.error = ex.upstream.last_error_text();
            }
            ex.upstream.close();
            ++ex.attempt;
        }
        give_up(slot);
    }

    static SOCKET sys_socket(const Socket& s) { return static_cast<SOCKET>(s.fd()); }

    void attempt_failed(std::size_t slot, std::string error) {
        auto& ex = exchanges_[slot];
        ex.error = std::move(error);
        ex.upstream.close();  // closing also unties it from the event
        ++ex.attempt;
        start_attempt(slot);
    }

    void give_up(std::size_t slot) {
        auto& ex = exchanges_[slot];
        tally(DnsCounter::upstream_errors);
        logging::debug(kLogTarget, "falha ao consultar o upstream", {{"error", logging::display(ex.error)}});
        reply(server_failure_reply(ex.packet.bytes, ex.question), ex.packet.from);
        finish(slot);
    }

    void finish(std::size_t slot) {
        auto& ex = exchanges_[slot];
        ex.upstream.close();
        ex.busy = false;
        if (ex.packet.bytes.capacity() > PacketQueue::kKeptCapacity) ex.packet.bytes = Bytes();
        free_.push_back(slot);
        --in_flight_;
    }

    void readable(std::size_t slot) {
        auto& ex = exchanges_[slot];
        if (!ex.busy || !ex.upstream.valid()) return;
        for (;;) {
            const auto n = ex.upstream.recv(buffer_.data(), buffer_.size());
            if (!n) {
                const int err = ex.upstream.last_error();
                if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
                attempt_failed(slot, ex.upstream.last_error_text());
                return;
            }
            if (reply_matches(ex.packet.bytes, ex.question, ByteView(buffer_.data(), *n))) {
                reply(ByteView(buffer_.data(), *n), ex.packet.from);
                finish(slot);
                return;
            }
            if (++ex.discarded >= 4) {
                attempt_failed(slot, kWrongReply);
                return;
            }
            // Each receive from an upstream gets the whole wait.
            ex.deadline = std::chrono::steady_clock::now() + timings_.upstream;
        }
    }

    void expire() {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t slot = 0; slot < kInFlightPerWorker; ++slot) {
            auto& ex = exchanges_[slot];
            if (ex.busy && ex.upstream.valid() && ex.deadline <= now) {
                attempt_failed(slot, system_error_text(EAGAIN));
            }
        }
    }

    void wait() {
        DWORD timeout_ms = WSA_INFINITE;
        if (in_flight_ > 0) {
            auto earliest = std::chrono::steady_clock::time_point::max();
            for (const auto& ex : exchanges_) {
                if (ex.busy && ex.deadline < earliest) earliest = ex.deadline;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - std::chrono::steady_clock::now());
            timeout_ms = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        // Sleep only when the queue is empty too.
        if (!queue_->prepare_sleep()) timeout_ms = 0;
        const std::array<WSAEVENT, 2> events{replies_.handle(), queue_->event()};
        const DWORD woke =
            ::WSAWaitForMultipleEvents(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout_ms, FALSE);
        queue_->awake();
        // The event is reset before the sockets are read: a reply that comes
        // meanwhile signals it again. A late datagram to a socket already
        // closed may have signalled it too; resetting it then keeps the next
        // wait from returning at once.
        if (woke == WSA_WAIT_EVENT_0 || (in_flight_ > 0 && replies_.is_set())) {
            replies_.reset();
            for (std::size_t slot = 0; slot < kInFlightPerWorker; ++slot) readable(slot);
        }
        if (in_flight_ > 0) expire();
    }

    // Replies wait in the outbox, whose buffers are kept from burst to burst.
    void reply(ByteView bytes, const SocketAddress& to) {
        if (bytes.empty()) return;
        if (outbox_used_ == outbox_.size()) outbox_.emplace_back();
        auto& [buffer, address] = outbox_[outbox_used_++];
        buffer.resize(bytes.size());
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
        address = to;
    }

    void flush() {
        settle();
        if (outbox_used_ == 0) return;
        outgoing_.clear();
        for (std::size_t i = 0; i < outbox_used_; ++i) {
            outgoing_.push_back({outbox_[i].first.data(), outbox_[i].first.size(), &outbox_[i].second});
        }
        socket_->send_many_shared(std::span<const Socket::Outgoing>(outgoing_), [](std::size_t, int err) {
            logging::debug(kLogTarget, "falha ao responder consulta UDP",
                           {{"error", logging::display(system_error_text(err))}});
        });
        for (std::size_t i = 0; i < outbox_used_; ++i) {
            if (outbox_[i].first.capacity() > PacketQueue::kKeptCapacity) outbox_[i].first = Bytes();
        }
        outbox_used_ = 0;
    }

    std::shared_ptr<PacketQueue> queue_;
    std::shared_ptr<ProxyHost> host_;
    std::shared_ptr<Socket> socket_;
    ProxyTimings timings_;
    Event replies_;
    std::array<SocketAddress, 2> upstreams_;
    std::array<Exchange, kInFlightPerWorker> exchanges_;
    std::vector<std::size_t> free_;
    std::size_t in_flight_ = 0;
    std::array<Packet, kBurst> batch_;
    std::array<std::uint64_t, 5> tallies_{};
    std::vector<BlockHit> hits_;
    std::size_t hits_used_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::pair<Bytes, SocketAddress>> outbox_;
    std::size_t outbox_used_ = 0;
    std::vector<Socket::Outgoing> outgoing_;
    bool stopping_ = false;
};

void udp_worker_loop(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host,
                     std::shared_ptr<Socket> socket, ProxyTimings timings) {
    UdpWorker worker(std::move(queue), std::move(host), std::move(socket), timings);
    worker.run();
}

void udp_reader_loop(const Queues& queues, const std::shared_ptr<ProxyHost>& host,
                     const std::shared_ptr<Socket>& socket) {
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    std::size_t next = 0;
    while (!host->shutdown_requested()) {
        SocketAddress from;
        const auto received = socket->recv_from(buffer.data(), buffer.size(), from);
        if (!received) {
            note_receive_failure(*socket);
            continue;
        }
        if (!hand_to_worker(queues, next, buffer.data(), *received, from)) host->count(DnsCounter::upstream_errors);
    }
}

}  // namespace

void start_udp_side(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> udp, ProxyTimings timings,
                    std::vector<std::thread>& threads) {
    start_udp_threads<PacketQueue>(threads, std::move(host), std::move(udp), timings, udp_worker_loop, udp_reader_loop);
}

}  // namespace murvello_service::dns_proxy
