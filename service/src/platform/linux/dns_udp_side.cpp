// The DNS proxy's UDP side on Linux: eight workers (UdpWorker) share the
// socket, each receiving for itself and answering what it receives, so a
// query and its reply never cross threads and no thread wakes another on
// their way. A worker with no upstream exchange free passes a query to be
// forwarded on to one that has, through a bounded queue; memory stays
// bounded whatever arrives. Datagrams come and go in batches (recvmmsg,
// sendmmsg) and each worker waits with epoll: on the shared socket (one
// sleeping worker woken per arrival), its queue and its upstream sockets.
#include "dns/udp_side.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

// One producer at a time (workers passing a query on take turns under the
// hand-off's lock) and one consumer (its worker): the ring needs no lock of its own, only the
// two indices, each written by one side. Its buffers are handed back and
// forth rather than freed, so a busy proxy allocates nothing per datagram; a
// buffer grown by an unusually large datagram is released after use, which
// keeps the ring's memory small.
// A worker waits on its queue's event descriptor together with the shared
// socket and its upstream sockets; the worker passing a query on writes to
// it only when the receiving worker has gone to sleep.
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

    // Sender side, under the hand-off's lock. The worker is not woken here:
    // the sender calls wake() once it has let go of the lock.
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

    // Sender side: wakes the worker if it went to sleep. The fence pairs with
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

    // Before the worker sleeps: false when there is work and it must not;
    // otherwise the next wake() will signal.
    bool prepare_sleep() {
        sleeping_.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (head_.load(std::memory_order_relaxed) != tail_.load(std::memory_order_acquire)) {
            sleeping_.store(false, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    // Worker side: how many wait in the queue.
    std::size_t size() const {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_relaxed);
    }

    // After the worker's wait, whatever woke it: no signal is needed until
    // it prepares to sleep again.
    void awake() { sleeping_.store(false, std::memory_order_relaxed); }

    void drain() {
        std::uint64_t ignored = 0;
        [[maybe_unused]] const auto n = ::read(wake_, &ignored, sizeof ignored);
    }

    // Worker side, when it ends: the other workers skip this queue from now on;
    // what is still queued is never answered.
    void close_receiver() { receiver_gone_.store(true, std::memory_order_release); }

private:
    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }

    int wake_;
    std::array<Packet, kQueueCapacity> slots_;
    // Each index on its own cache line: the senders write one, the worker
    // the other.
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<bool> sleeping_{false};
    std::atomic<bool> receiver_gone_{false};
};

// What the workers share: each one's queue for the queries passed on to it
// and how many exchanges it had free when it last looked.
struct Handoff {
    std::array<std::shared_ptr<PacketQueue>, kWorkers> queues;
    std::array<std::atomic<std::size_t>, kWorkers> free{};
    std::mutex mutex;
    std::size_t next = 0;  // where the search for a free worker starts
};

void note_receive_error(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
    logging::debug(kLogTarget, "erro lendo socket UDP do proxy DNS", {{"error", logging::display(system_error_text(err))}});
}

// A worker receives on the shared socket whenever epoll says it is readable,
// never waiting in the receive; it sleeps in epoll at most the receive
// time-out, so that it sees the shutdown. Worker 0 also lets go of stale
// snapshots each time it wakes.
class EpollWorker final : public UdpWorker {
public:
    EpollWorker(std::size_t index, std::shared_ptr<Handoff> handoff, std::shared_ptr<ProxyHost> host,
                std::shared_ptr<Socket> socket, ProxyTimings timings)
        : UdpWorker(host, socket, timings),
          index_(index),
          handoff_(std::move(handoff)),
          queue_(handoff_->queues[index]),
          host_(std::move(host)),
          client_(std::move(socket)),
          poll_(std::max(timings.reader_poll, std::chrono::milliseconds(1))),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)),
          buffers_(kBatch * kMaxDatagram) {
        if (epoll_ < 0) throw ServiceError("epoll: " + system_error_text(errno));
        for (std::size_t i = 0; i < kBatch; ++i) {
            iovs_[i] = iovec{buffers_.data() + i * kMaxDatagram, kMaxDatagram};
        }
        epoll_event queue_ev{};
        queue_ev.events = EPOLLIN;
        queue_ev.data.u64 = kQueueMark;
        // One sleeping worker is woken per arrival, not all eight.
        epoll_event client_ev{};
        client_ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        client_ev.data.u64 = kClientMark;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, queue_->wake_fd(), &queue_ev) != 0 ||
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, client_->fd(), &client_ev) != 0) {
            const int err = errno;
            ::close(epoll_);
            throw ServiceError("epoll: " + system_error_text(err));
        }
        publish_free();
    }
    ~EpollWorker() override { ::close(epoll_); }

private:
    static constexpr std::uint64_t kQueueMark = ~std::uint64_t{0};
    static constexpr std::uint64_t kClientMark = ~std::uint64_t{0} - 1;
    static constexpr std::size_t kBatch = 32;

    // Queries passed on first: they have waited longest.
    std::size_t take(std::span<Packet> out) override {
        std::size_t taken = 0;
        while (taken < out.size() && queue_->try_pop(out[taken])) out[taken++].handed = true;
        if (taken == 0) taken = receive(out);
        publish_free(taken);
        return taken;
    }

    std::size_t receive(std::span<Packet> out) {
        while (client_ready_) {
            const std::size_t want = std::min(out.size(), kBatch);
            std::array<mmsghdr, kBatch> headers{};
            for (std::size_t i = 0; i < want; ++i) {
                headers[i].msg_hdr.msg_name = &names_[i];
                headers[i].msg_hdr.msg_namelen = sizeof names_[i];
                headers[i].msg_hdr.msg_iov = &iovs_[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(client_->fd(), headers.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
            if (n < 0) {
                note_receive_error(errno);
                client_ready_ = false;
                return 0;
            }
            // A short batch has emptied the socket, as far as this worker
            // can tell: it looks again when epoll says so.
            if (static_cast<std::size_t>(n) < want) client_ready_ = false;
            std::size_t taken = 0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                const auto& h = headers[i].msg_hdr;
                if (h.msg_flags & MSG_TRUNC) {
                    note_oversized_datagram();
                    continue;
                }
                auto& packet = out[taken++];
                if (packet.bytes.capacity() > kKeptCapacity) packet.bytes = Bytes();
                const auto* data = static_cast<const std::uint8_t*>(iovs_[i].iov_base);
                packet.bytes.assign(data, data + headers[i].msg_len);
                packet.from = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&names_[i]), h.msg_namelen);
                packet.handed = false;
            }
            if (taken > 0) return taken;
        }
        return 0;
    }

    // No one feeds this worker from outside: it ends at shutdown.
    bool queue_finished() override { return false; }
    void close_queue() override { queue_->close_receiver(); }

    int watch(std::size_t slot, const Socket& upstream) override {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = slot;
        // Closing the socket takes it out of the epoll set again.
        return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, upstream.fd(), &ev) == 0 ? 0 : errno;
    }

    void sleep(std::optional<std::chrono::milliseconds> timeout) override {
        if (index_ == 0) host_->release_stale();
        publish_free();
        auto wait = timeout ? std::min(*timeout, poll_) : poll_;
        // Sleep only when the queue is empty too.
        if (!queue_->prepare_sleep()) wait = std::chrono::milliseconds(0);
        epoll_event events[kInFlightPerWorker + 2];
        const int n = ::epoll_wait(epoll_, events, static_cast<int>(std::size(events)), static_cast<int>(wait.count()));
        queue_->awake();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kQueueMark) {
                queue_->drain();
            } else if (events[i].data.u64 == kClientMark) {
                client_ready_ = true;
            } else {
                readable(static_cast<std::size_t>(events[i].data.u64));
            }
        }
    }

    // To the next worker in turn that had an exchange free when it last
    // looked and whose queue has room.
    bool pass_on(Packet& packet) override {
        std::optional<std::size_t> target;
        {
            std::lock_guard lock(handoff_->mutex);
            for (std::size_t j = 0; j < kWorkers && !target; ++j) {
                const auto i = (handoff_->next + j) % kWorkers;
                auto& free = handoff_->free[i];
                if (i == index_ || free.load(std::memory_order_relaxed) == 0) continue;
                if (!handoff_->queues[i]->try_push(packet.bytes.data(), packet.bytes.size(), packet.from)) continue;
                free.fetch_sub(1, std::memory_order_relaxed);
                handoff_->next = i + 1;
                target = i;
            }
        }
        if (!target) return false;
        handoff_->queues[*target]->wake();
        return true;
    }

    // Counting as taken what the worker has in hand and in its queue, so that
    // others pass on no more than it can start at once.
    void publish_free(std::size_t in_hand = 0) {
        const auto claimed = in_hand + queue_->size();
        const auto free = free_exchanges();
        handoff_->free[index_].store(free > claimed ? free - claimed : 0, std::memory_order_relaxed);
    }

    std::size_t index_;
    std::shared_ptr<Handoff> handoff_;
    std::shared_ptr<PacketQueue> queue_;
    std::shared_ptr<ProxyHost> host_;
    std::shared_ptr<Socket> client_;
    std::chrono::milliseconds poll_;
    int epoll_;
    bool client_ready_ = true;
    std::vector<std::uint8_t> buffers_;
    std::array<iovec, kBatch> iovs_{};
    std::array<sockaddr_storage, kBatch> names_{};
};

// Room in the socket for a client's whole burst: a query takes about a
// kilobyte of the system's buffer, and the default room (about 200 such)
// dropped part of a burst of 256 before a worker could take it. The service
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
    auto handoff = std::make_shared<Handoff>();
    for (auto& q : handoff->queues) q = std::make_shared<PacketQueue>();
    for (std::size_t i = 0; i < kWorkers; ++i) {
        try {
            threads.push_back(threads::spawn("murvello-dns-udp-" + std::to_string(i), [i, handoff, host, udp, timings] {
                EpollWorker worker(i, handoff, host, udp, timings);
                worker.run();
            }));
        } catch (const std::exception& e) {
            thread_failed("falha ao criar trabalhador de DNS UDP", e);
        }
    }
}

}  // namespace murvello_service::dns_proxy
