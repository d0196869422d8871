// The DNS proxy's UDP side on Linux: one reader hands datagrams to eight
// workers through bounded queues, so a slow upstream holds up only one queue
// and memory stays bounded whatever arrives. Datagrams come and go in batches
// (recvmmsg, sendmmsg) and each worker waits with epoll.
#include "dns/udp_side.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "error.h"
#include "logging.h"

namespace murvello_service::dns_proxy {

namespace {

// One producer (the reader), one consumer (a worker), and nothing else: the
// ring needs no lock, only the two indices, each written by one side. Its
// buffers are handed back and forth rather than freed, so a busy proxy
// allocates nothing per datagram; a buffer grown by an unusually large
// datagram is released after use, which keeps the ring's memory small.
// A worker waits on its queue's event descriptor together with its upstream
// sockets; the reader writes to it only when the worker has gone to sleep,
// and at most once per received batch.
class PacketQueue {
public:
    static constexpr std::size_t kKeptCapacity = 512;

    PacketQueue() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) throw ServiceError("eventfd: " + system_error_text(errno));
    }
    ~PacketQueue() { ::close(wake_); }
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    int wake_fd() const { return wake_; }

    // Reader side. The worker is not woken here: the reader calls wake()
    // once it has handed out its whole batch.
    bool try_push(const std::uint8_t* data, std::size_t size, const SocketAddress& from) {
        if (receiver_gone_.load(std::memory_order_acquire)) return false;
        const auto tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == kQueueCapacity) return false;
        auto& slot = slots_[tail % kQueueCapacity];
        slot.bytes.assign(data, data + size);
        slot.from = from;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Reader side: wakes the worker if it went to sleep. The fence pairs with
    // the one in prepare_sleep: either the worker sees the packets pushed
    // before this call, or this call sees that it sleeps.
    void wake() {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleeping_.load(std::memory_order_relaxed) && sleeping_.exchange(false, std::memory_order_relaxed)) signal();
    }

    // Swaps the oldest packet into `out`; out's previous buffer goes back to
    // the ring. False when the queue is empty.
    bool try_pop(Packet& out) {
        const auto head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        if (out.bytes.capacity() > kKeptCapacity) out.bytes = Bytes();
        std::swap(out, slots_[head % kQueueCapacity]);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Before the worker sleeps: false when there is work (or the reader is
    // gone) and it must not; otherwise the next wake() will signal.
    bool prepare_sleep() {
        sleeping_.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (head_.load(std::memory_order_relaxed) != tail_.load(std::memory_order_acquire) ||
            sender_gone_.load(std::memory_order_acquire)) {
            sleeping_.store(false, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    // After the worker's wait, whatever woke it: no signal is needed until
    // it prepares to sleep again.
    void awake() { sleeping_.store(false, std::memory_order_relaxed); }

    bool finished() const {
        return sender_gone_.load(std::memory_order_acquire) &&
               head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire);
    }

    void drain() {
        std::uint64_t ignored = 0;
        [[maybe_unused]] const auto n = ::read(wake_, &ignored, sizeof ignored);
    }

    void close_sender() {
        sender_gone_.store(true, std::memory_order_release);
        signal();
    }

    // Worker side, when it ends: the reader skips this queue from now on;
    // what is still queued is never answered.
    void close_receiver() { receiver_gone_.store(true, std::memory_order_release); }

private:
    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }

    int wake_;
    std::array<Packet, kQueueCapacity> slots_;
    // Each index on its own cache line: the reader writes one, the worker
    // the other.
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<bool> sleeping_{false};
    std::atomic<bool> sender_gone_{false};
    std::atomic<bool> receiver_gone_{false};
};

using Queues = std::vector<std::shared_ptr<PacketQueue>>;


// One UDP worker. Blocked, local and malformed queries are answered at once;
// an allowed query goes to its upstream on a fresh socket and waits there
// while the worker goes on with its queue, so a worker keeps up to
// kInFlightPerWorker upstream exchanges open instead of sleeping through each
// round trip. Replies leave in bursts.
class UdpWorker {
public:
    UdpWorker(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> socket,
              ProxyTimings timings)
        : queue_(std::move(queue)),
          host_(std::move(host)),
          socket_(std::move(socket)),
          timings_(timings),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)),
          buffer_(kMaxDatagram) {
        if (epoll_ < 0) throw ServiceError("epoll: " + system_error_text(errno));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kQueueMark;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, queue_->wake_fd(), &ev) != 0) {
            throw ServiceError("epoll: " + system_error_text(errno));
        }
        const auto& cfg = host_->config();
        upstreams_[0] = SocketAddress::from_config(cfg.dns_upstream_primary);
        upstreams_[1] = SocketAddress::from_config(cfg.dns_upstream_secondary);
        for (std::size_t i = 0; i < kInFlightPerWorker; ++i) free_.push_back(kInFlightPerWorker - 1 - i);
    }
    ~UdpWorker() { ::close(epoll_); }
    UdpWorker(const UdpWorker&) = delete;
    UdpWorker& operator=(const UdpWorker&) = delete;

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
    static constexpr std::uint64_t kQueueMark = ~std::uint64_t{0};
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

    // Takes bursts of packets, counts each burst as taken up together, then
    // answers them. The queue is read whether or not an exchange is free, so
    // blocked and local names never wait behind a silent upstream; a queue's
    // worth at most, so upstream replies are read in between.
    void take_from_queue() {
        for (std::size_t total = 0; total < kQueueCapacity;) {
            std::size_t taken = 0;
            while (taken < kBurst && queue_->try_pop(batch_[taken])) ++taken;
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
            // Every exchange waits on an upstream: fail this one now rather
            // than leave the client, and the queue behind it, waiting.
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

    // Opens a fresh socket to the current upstream and sends the query; moves
    // on to the next upstream (or gives up) when that fails.
    void start_attempt(std::size_t slot) {
        auto& ex = exchanges_[slot];
        while (ex.attempt < 2) {
            const auto& upstream = upstreams_[static_cast<std::size_t>(ex.attempt)];
            ex.upstream = Socket::udp_nonblocking(upstream.family());
            ex.discarded = 0;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = slot;
            if (ex.upstream.valid() && ex.upstream.connect(upstream) &&
                ex.upstream.send(ex.packet.bytes.data(), ex.packet.bytes.size())) {
                if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, ex.upstream.fd(), &ev) == 0) {
                    ex.deadline = std::chrono::steady_clock::now() + timings_.upstream;
                    return;
                }
                ex.error = system_error_text(errno);
            } else {
                ex.error = ex.upstream.last_error_text();
            }
            ex.upstream.close();
            ++ex.attempt;
        }
        give_up(slot);
    }

    void attempt_failed(std::size_t slot, std::string error) {
        auto& ex = exchanges_[slot];
        ex.error = std::move(error);
        ex.upstream.close();  // closing also takes it out of the epoll set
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
        int timeout_ms = -1;
        if (in_flight_ > 0) {
            auto earliest = std::chrono::steady_clock::time_point::max();
            for (const auto& ex : exchanges_) {
                if (ex.busy && ex.deadline < earliest) earliest = ex.deadline;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - std::chrono::steady_clock::now());
            timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        // Sleep only when the queue is empty too.
        if (!queue_->prepare_sleep()) timeout_ms = 0;
        epoll_event events[kInFlightPerWorker + 1];
        const int n = ::epoll_wait(epoll_, events, static_cast<int>(std::size(events)), timeout_ms);
        queue_->awake();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kQueueMark) {
                queue_->drain();
            } else {
                readable(static_cast<std::size_t>(events[i].data.u64));
            }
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
    int epoll_;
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
    constexpr std::size_t kBatch = 32;
    std::vector<std::uint8_t> buffers(kBatch * kMaxDatagram);
    std::array<DatagramSlot, kBatch> slots;
    for (std::size_t i = 0; i < kBatch; ++i) {
        slots[i].buffer = buffers.data() + i * kMaxDatagram;
        slots[i].capacity = kMaxDatagram;
    }
    std::size_t next = 0;
    while (!host->shutdown_requested()) {
        const auto received = socket->recv_many(slots);
        if (!received) {
            note_receive_failure(*socket);
            continue;
        }
        std::array<bool, kWorkers> fed{};
        for (std::size_t i = 0; i < *received; ++i) {
            const auto& slot = slots[i];
            if (slot.truncated) {
                note_oversized_datagram();
                continue;
            }
            if (const auto index = hand_to_worker(queues, next, slot.buffer, slot.size, slot.from)) {
                fed[*index] = true;
            } else {
                host->count(DnsCounter::upstream_errors);
            }
        }
        for (std::size_t j = 0; j < kWorkers; ++j) {
            if (fed[j]) queues[j]->wake();
        }
    }
}

}  // namespace

void start_udp_side(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> udp, ProxyTimings timings,
                    std::vector<std::thread>& threads) {
    start_udp_threads<PacketQueue>(threads, std::move(host), std::move(udp), timings, udp_worker_loop, udp_reader_loop);
}

}  // namespace murvello_service::dns_proxy
