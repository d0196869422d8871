// The DNS proxy's UDP side on Windows: one reader hands datagrams to kWorkers
// workers (UdpWorker) through bounded queues (a full queue drops the
// datagram, as on Linux).
#include "dns/udp_side.h"
#include "platform/socket_system.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "base/error.h"
#include "base/logging.h"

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

private:
    static int sys_error() { return static_cast<int>(::WSAGetLastError()); }
    WSAEVENT handle_;
};

// A slim reader/writer lock taken exclusively: unlike an event or a
// semaphore it costs no system call, contended or not (under wine neither
// does it go through the wine server).
class SlimLock {
public:
    explicit SlimLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~SlimLock() { ReleaseSRWLockExclusive(&lock_); }
    SlimLock(const SlimLock&) = delete;
    SlimLock& operator=(const SlimLock&) = delete;

private:
    SRWLOCK& lock_;
};

// A worker with no upstream exchange open waits for packets on a condition
// variable, which the reader wakes without a call into the system; one that
// watches upstream sockets too waits on events, and the reader signals its
// queue's event. Every datagram would otherwise cost a wake-up call, since
// the workers keep pace with the reader and often sleep between two.
class PacketQueue {
public:
    static constexpr std::size_t kKeptCapacity = UdpWorker::kKeptCapacity;

    PacketQueue() : ready_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (!ready_) throw ServiceError("CreateEvent: " + system_error_text(static_cast<int>(::GetLastError())));
    }
    ~PacketQueue() { ::CloseHandle(ready_); }
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    bool try_push(const std::uint8_t* data, std::size_t size, const SocketAddress& from, const SocketAddress& to) {
        Sleeper sleeper = Sleeper::none;
        {
            SlimLock lock(lock_);
            if (receiver_gone_ || packets_.size() >= kQueueCapacity) return false;
            Packet packet;
            if (!spare_.empty()) {
                packet.bytes = std::move(spare_.back());
                spare_.pop_back();
            }
            packet.bytes.assign(data, data + size);
            packet.from = from;
            packet.to = to;
            packets_.push_back(std::move(packet));
            sleeper = std::exchange(sleeping_, Sleeper::none);
        }
        signal(sleeper);
        return true;
    }

    // Moves up to out.size() packets into `out`, handing their previous
    // buffers back for reuse; returns how many.
    std::size_t take(std::span<Packet> out) {
        SlimLock lock(lock_);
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

    // Waits on the condition variable until packets come, the reader goes
    // or `timeout` (nothing: no limit) passes.
    void wait(std::optional<std::chrono::milliseconds> timeout) {
        SlimLock lock(lock_);
        if (!packets_.empty() || sender_gone_) return;
        sleeping_ = Sleeper::condition;
        const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
        ::SleepConditionVariableSRW(&wakeup_, &lock_, ms, 0);
        sleeping_ = Sleeper::none;
    }

    // Before the worker waits on events: false when there is work (or the
    // reader is gone) and it must not; otherwise the next push signals the
    // event. The event resets itself when a wait returns on it; a signal
    // left over from a wait that returned on something else wakes the next
    // wait once, for nothing.
    bool prepare_sleep() {
        SlimLock lock(lock_);
        if (!packets_.empty() || sender_gone_) return false;
        sleeping_ = Sleeper::event;
        return true;
    }

    void awake() {
        SlimLock lock(lock_);
        sleeping_ = Sleeper::none;
    }

    bool finished() {
        SlimLock lock(lock_);
        return sender_gone_ && packets_.empty();
    }

    HANDLE event() const { return ready_; }

    void close_sender() {
        {
            SlimLock lock(lock_);
            sender_gone_ = true;
            sleeping_ = Sleeper::none;
        }
        ::WakeAllConditionVariable(&wakeup_);
        ::SetEvent(ready_);
    }

    // Worker side, when it ends: the reader skips this queue from now on;
    // what is still queued is never answered.
    void close_receiver() {
        SlimLock lock(lock_);
        receiver_gone_ = true;
    }

private:
    enum class Sleeper { none, condition, event };

    void signal(Sleeper sleeper) {
        if (sleeper == Sleeper::condition) ::WakeConditionVariable(&wakeup_);
        if (sleeper == Sleeper::event) ::SetEvent(ready_);
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wakeup_ = CONDITION_VARIABLE_INIT;
    HANDLE ready_;
    std::deque<Packet> packets_;
    std::vector<Bytes> spare_;
    Sleeper sleeping_ = Sleeper::none;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

using Queues = std::vector<std::shared_ptr<PacketQueue>>;

// The worker sleeps on its queue alone while it has no upstream exchange
// open; otherwise on two events: its queue's, and one that every upstream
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
        if (in_flight() == 0) {
            queue_->wait(timeout);
            return;
        }
        DWORD timeout_ms = timeout ? static_cast<DWORD>(timeout->count()) : WSA_INFINITE;
        // Sleep only when the queue is empty too.
        if (!queue_->prepare_sleep()) timeout_ms = 0;
        const std::array<WSAEVENT, 2> events{replies_.handle(), queue_->event()};
        const DWORD woke =
            ::WSAWaitForMultipleEvents(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout_ms, FALSE);
        queue_->awake();
        // The replies' event is signalled until it is reset, so a reply
        // that came after the wait returned on the queue is seen by the next
        // wait. It is reset before the sockets are read: a reply that comes
        // meanwhile signals it again.
        if (woke == WSA_WAIT_EVENT_0) {
            replies_.reset();
            read_replies();
        }
    }

    // Asks once which upstream sockets have something to read (one call for
    // all of them, not one receive per exchange) and reads those.
    void read_replies() {
        std::array<WSAPOLLFD, kInFlightPerWorker> polled{};
        std::array<std::size_t, kInFlightPerWorker> slots{};
        ULONG count = 0;
        for (std::size_t slot = 0; slot < kInFlightPerWorker; ++slot) {
            const int fd = upstream_fd(slot);
            if (fd < 0) continue;
            polled[count] = WSAPOLLFD{static_cast<SOCKET>(fd), POLLRDNORM, 0};
            slots[count++] = slot;
        }
        if (count == 0) return;
        if (::WSAPoll(polled.data(), count, 0) < 0) {
            // Read them all then, as a failed receive says more than the poll.
            for (ULONG i = 0; i < count; ++i) readable(slots[i]);
            return;
        }
        for (ULONG i = 0; i < count; ++i) {
            if (polled[i].revents != 0) readable(slots[i]);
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

constexpr int kReceiveBuffer = 1 << 20;

void udp_reader_loop(const Queues& queues, const std::shared_ptr<ProxyHost>& host,
                     const std::shared_ptr<Socket>& socket) {
    // Room for a burst while the reader is away from the socket: a datagram
    // that finds the buffer full is lost without a word, and its client
    // waits for its own time-out. The system's default is far smaller; where
    // the system caps the size, what it grants is kept.
    const int room = kReceiveBuffer;
    ::setsockopt(static_cast<SOCKET>(socket->fd()), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room),
                 sizeof room);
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
        // Winsock takes one datagram per call: each is handed on at once, so
        // the workers answer while the reader waits for the next.
        if (!hand_to_worker(queues, next, buffer.data(), *received, from, SocketAddress())) host->count(DnsCounter::shed);
    }
}

}  // namespace

void start_udp_side(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> udp, ProxyTimings timings,
                    std::vector<std::thread>& threads) {
    start_udp_threads<PacketQueue>(threads, std::move(host), std::move(udp), timings, udp_worker_loop, udp_reader_loop);
}

}  // namespace murvello_service::dns_proxy
