// The DNS proxy's UDP side on Windows: one reader hands datagrams to kWorkers
// workers (UdpWorker) through bounded queues (a full queue drops the
// datagram, as on Linux).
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
    static constexpr std::size_t kKeptCapacity = UdpWorker::kKeptCapacity;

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

// The worker sleeps on two events: its queue's, and one that every upstream
// socket it waits on signals.
class EventWorker final : public UdpWorker {
public:
    EventWorker(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> socket,
                ProxyTimings timings)
        : UdpWorker(std::move(host), std::move(socket), timings), queue_(std::move(queue)) {}

private:
    std::size_t take(std::span<Packet> out) override { return queue_->take(out); }
    bool queue_finished() override { return queue_->finished(); }
    void close_queue() override { queue_->close_receiver(); }

    int watch(std::size_t, const Socket& upstream) override {
        // Closing the socket unties it from the event again.
        if (::WSAEventSelect(static_cast<SOCKET>(upstream.fd()), replies_.handle(), FD_READ) != 0) {
            return sys::last_error();
        }
        // A reply that came before the event was tied to the socket would
        // signal nothing.
        replies_.set();
        return 0;
    }

    void sleep(std::optional<std::chrono::milliseconds> timeout) override {
        DWORD timeout_ms = timeout ? static_cast<DWORD>(timeout->count()) : WSA_INFINITE;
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
        if (woke == WSA_WAIT_EVENT_0 || (in_flight() > 0 && replies_.is_set())) {
            replies_.reset();
            for (std::size_t slot = 0; slot < kInFlightPerWorker; ++slot) readable(slot);
        }
    }

    std::shared_ptr<PacketQueue> queue_;
    Event replies_;
};

void udp_worker_loop(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host,
                     std::shared_ptr<Socket> socket, ProxyTimings timings) {
    EventWorker worker(std::move(queue), std::move(host), std::move(socket), timings);
    worker.run();
}

void udp_reader_loop(const Queues& queues, const std::shared_ptr<ProxyHost>& host,
                     const std::shared_ptr<Socket>& socket) {
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    std::size_t next = 0;
    while (!host->shutdown_requested()) {
        // The reader wakes at least once per receive timeout, traffic or not.
        host->release_stale();
        SocketAddress from;
        const auto received = socket->recv_from(buffer.data(), buffer.size(), from);
        if (!received) {
            note_receive_failure(*socket);
            continue;
        }
        if (!hand_to_worker(queues, next, buffer.data(), *received, from)) host->count(DnsCounter::shed);
    }
}

}  // namespace

void start_udp_side(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> udp, ProxyTimings timings,
                    std::vector<std::thread>& threads) {
    start_udp_threads<PacketQueue>(threads, std::move(host), std::move(udp), timings, udp_worker_loop, udp_reader_loop);
}

}  // namespace murvello_service::dns_proxy
