// The DNS proxy's UDP side on Linux: a few readers share the socket and
// answer themselves what needs no upstream (blocked and local names); the
// queries to forward go to eight workers (UdpWorker) in turn through bounded
// queues, so a slow upstream holds up only one queue and memory stays bounded
// whatever arrives. Datagrams come and go in batches (recvmmsg, sendmmsg) and
// each worker waits with epoll.
#include "dns/udp_side.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dns/threads.h"
#include "base/error.h"
#include "base/logging.h"

namespace murvello_service::dns_proxy {

namespace {

// One producer at a time (the readers take turns under the hand-off's lock)
// and one consumer (a worker): the ring needs no lock of its own, only the
// two indices, each written by one side. Its buffers are handed back and
// forth rather than freed, so a busy proxy allocates nothing per datagram; a
// buffer grown by an unusually large datagram is released after use, which
// keeps the ring's memory small.
// A worker waits on its queue's event descriptor together with its upstream
// sockets; a reader writes to it only when the worker has gone to sleep,
// and at most once per received batch.
class PacketQueue {
public:
    static constexpr std::size_t kKeptCapacity = UdpWorker::kKeptCapacity;

    PacketQueue() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) throw ServiceError("eventfd: " + system_error_text(errno));
    }
    ~PacketQueue() { ::close(wake_); }
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    int wake_fd() const { return wake_; }

    // Reader side, under the hand-off's lock. The worker is not woken here:
    // the reader calls wake() once it has handed out its whole batch.
    bool try_push(const std::uint8_t* data, std::size_t size, const SocketAddress& from, const SocketAddress& to) {
        if (receiver_gone_.load(std::memory_order_acquire)) return false;
        const auto tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == kQueueCapacity) return false;
        auto& slot = slots_[tail % kQueueCapacity];
        slot.bytes.assign(data, data + size);
        slot.from = from;
        slot.to = to;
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

    // Before the worker sleeps: false when there is work (or the readers are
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

    // Worker side, when it ends: the readers skip this queue from now on;
    // what is still queued is never answered.
    void close_receiver() { receiver_gone_.store(true, std::memory_order_release); }

private:
    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }

    int wake_;
    std::array<Packet, kQueueCapacity> slots_;
    // Each index on its own cache line: the readers write one, the worker
    // the other.
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<bool> sleeping_{false};
    std::atomic<bool> sender_gone_{false};
    std::atomic<bool> receiver_gone_{false};
};

using Queues = std::vector<std::shared_ptr<PacketQueue>>;

// The worker waits with epoll on its queue's event descriptor and on the
// sockets of its upstream exchanges.
class EpollWorker final : public UdpWorker {
public:
    EpollWorker(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> socket,
                ProxyTimings timings)
        : UdpWorker(std::move(host), std::move(socket), timings),
          queue_(std::move(queue)),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_ < 0) throw ServiceError("epoll: " + system_error_text(errno));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kQueueMark;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, queue_->wake_fd(), &ev) != 0) {
            const int err = errno;
            ::close(epoll_);
            throw ServiceError("epoll: " + system_error_text(err));
        }
    }
    ~EpollWorker() override { ::close(epoll_); }

private:
    static constexpr std::uint64_t kQueueMark = ~std::uint64_t{0};

    std::size_t take(std::span<Packet> out) override {
        std::size_t taken = 0;
        while (taken < out.size() && queue_->try_pop(out[taken])) ++taken;
        return taken;
    }
    bool queue_finished() override { return queue_->finished(); }
    void close_queue() override { queue_->close_receiver(); }

    int watch(std::size_t slot, const Socket& upstream) override {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = slot;
        // Closing the socket takes it out of the epoll set again.
        return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, upstream.fd(), &ev) == 0 ? 0 : errno;
    }

    void sleep(std::optional<std::chrono::milliseconds> timeout) override {
        int timeout_ms = timeout ? static_cast<int>(timeout->count()) : -1;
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
    }

    std::shared_ptr<PacketQueue> queue_;
    int epoll_;
};

void udp_worker_loop(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host,
                     std::shared_ptr<Socket> socket, ProxyTimings timings) {
    EpollWorker worker(std::move(queue), std::move(host), std::move(socket), timings);
    worker.run();
}

// The readers. Each one answers the queries of its batch that need no
// upstream and sends those replies in one call; a handful of them on the
// socket keeps those answers coming when one reader alone would be the limit.
// A reader hands the rest of its batch on under the hand-off's lock, so the
// workers still take their turns in order and each queue has one producer at
// a time.
constexpr std::size_t kReaders = 4;

struct Handoff {
    Queues queues;
    std::mutex mutex;
    std::size_t next = 0;  // the worker whose turn it is
    std::atomic<std::size_t> readers_running{kReaders};
};

// The replies a reader gives itself within one batch, with their counts and
// block hits; its buffers are kept from batch to batch.
class LocalAnswers {
public:
    // `wildcard`: the socket is bound to 0.0.0.0 or ::, and each reply leaves
    // from the address its query was sent to.
    LocalAnswers(std::shared_ptr<ProxyHost> host, bool wildcard) : host_(std::move(host)), wildcard_(wildcard) {}

    // Answers a well-formed query that needs no upstream; false otherwise
    // (the workers answer the rest, malformed queries included). A worker
    // decides a forwarded name again, as on Windows where no reader decides:
    // a decision costs little beside an upstream exchange.
    bool answer(const DatagramSlot& slot) {
        const ByteView query(slot.buffer, slot.size);
        const auto parsed = parse_query(query);
        if (!parsed.ok()) return false;
        auto verdict = decide_query(*host_, query, parsed.question());
        if (verdict.forward) return false;
        ++answered_;
        if (verdict.blocked) {
            ++blocked_;
            if (hits_used_ == hits_.size()) hits_.emplace_back();
            auto& hit = hits_[hits_used_++];
            hit.name.assign(parsed.question().name);
            hit.rule_id = std::move(verdict.matched_id);
        }
        if (verdict.reply.empty()) return true;
        if (used_ == replies_.size()) replies_.emplace_back();
        auto& reply = replies_[used_++];
        reply.bytes = std::move(verdict.reply);
        reply.to = slot.from;
        reply.from = slot.to;
        return true;
    }

    // Counters and hits reach the shared state before the replies leave, as
    // the workers' do.
    void flush(const Socket& socket) {
        if (answered_ > 0) host_->add_count(DnsCounter::queries, answered_);
        if (blocked_ > 0) host_->add_count(DnsCounter::blocked, blocked_);
        answered_ = blocked_ = 0;
        if (hits_used_ > 0) {
            host_->record_block_hits(std::span<const BlockHit>(hits_.data(), hits_used_));
            hits_used_ = 0;
        }
        if (used_ == 0) return;
        outgoing_.clear();
        for (std::size_t i = 0; i < used_; ++i) {
            const auto& r = replies_[i];
            const bool from_asked = wildcard_ && r.from.family() != AF_UNSPEC;
            outgoing_.push_back({r.bytes.data(), r.bytes.size(), &r.to, from_asked ? &r.from : nullptr});
        }
        socket.send_many_shared(std::span<const Socket::Outgoing>(outgoing_), [](std::size_t, int err) {
            logging::debug(kLogTarget, "falha ao responder consulta UDP",
                           {{"error", logging::display(system_error_text(err))}});
        });
        used_ = 0;
    }

private:
    struct Reply {
        Bytes bytes;
        SocketAddress to;
        SocketAddress from;
    };

    std::shared_ptr<ProxyHost> host_;
    bool wildcard_;
    std::uint64_t answered_ = 0;
    std::uint64_t blocked_ = 0;
    std::vector<BlockHit> hits_;
    std::size_t hits_used_ = 0;
    std::vector<Reply> replies_;
    std::size_t used_ = 0;
    std::vector<Socket::Outgoing> outgoing_;
};

// Reader 0 also lets go of stale snapshots: it wakes at least once per
// receive timeout, traffic or not.
void udp_reader_loop(Handoff& handoff, const std::shared_ptr<ProxyHost>& host, const std::shared_ptr<Socket>& socket,
                     bool releases_stale) {
    constexpr std::size_t kBatch = 32;
    std::vector<std::uint8_t> buffers(kBatch * kMaxDatagram);
    std::array<DatagramSlot, kBatch> slots;
    for (std::size_t i = 0; i < kBatch; ++i) {
        slots[i].buffer = buffers.data() + i * kMaxDatagram;
        slots[i].capacity = kMaxDatagram;
    }
    LocalAnswers answers(host, socket->local_address().value_or(SocketAddress()).is_unspecified());
    std::array<std::size_t, kBatch> onward{};
    while (!host->shutdown_requested()) {
        if (releases_stale) host->release_stale();
        const auto received = socket->recv_many(slots);
        if (!received) {
            note_receive_failure(*socket);
            continue;
        }
        std::size_t onward_count = 0;
        for (std::size_t i = 0; i < *received; ++i) {
            if (slots[i].truncated) {
                note_oversized_datagram();
                continue;
            }
            if (!answers.answer(slots[i])) onward[onward_count++] = i;
        }
        std::array<bool, kWorkers> fed{};
        std::uint64_t shed = 0;
        if (onward_count > 0) {
            std::lock_guard lock(handoff.mutex);
            for (std::size_t k = 0; k < onward_count; ++k) {
                const auto& slot = slots[onward[k]];
                if (const auto index = hand_to_worker(handoff.queues, handoff.next, slot.buffer, slot.size, slot.from, slot.to)) {
                    fed[*index] = true;
                } else {
                    ++shed;
                }
            }
        }
        if (shed > 0) host->add_count(DnsCounter::shed, shed);
        for (std::size_t j = 0; j < kWorkers; ++j) {
            if (fed[j]) handoff.queues[j]->wake();
        }
        answers.flush(*socket);
    }
}

// The last reader to stop closes the queues.
void run_reader(const std::shared_ptr<Handoff>& handoff, const std::shared_ptr<ProxyHost>& host,
                const std::shared_ptr<Socket>& socket, bool releases_stale) {
    udp_reader_loop(*handoff, host, socket, releases_stale);
    if (handoff->readers_running.fetch_sub(1) != 1) return;
    note_reader_end();
    for (const auto& q : handoff->queues) q->close_sender();
}

// Room in the socket for a client's whole burst: a query takes about a
// kilobyte of the system's buffer, and the default room (about 200 such)
// dropped part of a burst of 256 before a reader could take it. The service
// may set more than the system's usual limit; a smaller room only drops more.
void enlarge_receive_buffer(const Socket& socket) {
    constexpr int kBytes = 1 << 20;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &kBytes, sizeof kBytes) == 0) return;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &kBytes, sizeof kBytes) == 0) return;
    logging::debug(kLogTarget, "erro configurando socket UDP do proxy DNS",
                   {{"error", logging::display(system_error_text(errno))}});
}

}  // namespace

void start_udp_side(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> udp, ProxyTimings timings,
                    std::vector<std::thread>& threads) {
    enlarge_receive_buffer(*udp);
    // A sender is found by the address it sent to, which a wildcard listener
    // does not know by itself; without it the listener's own address stands
    // in, which finds only senders that have not connected their socket.
    if (!udp->receive_destinations()) {
        logging::debug(kLogTarget, "erro configurando socket UDP do proxy DNS",
                       {{"error", logging::display(udp->last_error_text())}});
    }
    auto handoff = std::make_shared<Handoff>();
    for (std::size_t i = 0; i < kWorkers; ++i) handoff->queues.push_back(std::make_shared<PacketQueue>());
    spawn_udp_threads(
        threads,
        [&](std::size_t i) -> std::function<void()> {
            return [q = handoff->queues[i], host, udp, timings] { udp_worker_loop(q, host, udp, timings); };
        },
        [handoff, host, udp] { run_reader(handoff, host, udp, true); });
    for (std::size_t r = 1; r < kReaders; ++r) {
        try {
            threads.push_back(threads::spawn("murvello-dns-read-" + std::to_string(r),
                                             [handoff, host, udp] { run_reader(handoff, host, udp, false); }));
        } catch (const std::exception& e) {
            thread_failed("falha ao criar leitor de DNS UDP", e);
        }
    }
}

}  // namespace murvello_service::dns_proxy
