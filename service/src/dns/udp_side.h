#pragma once

// The UDP side of the DNS proxy: what both systems share here, and the start
// of the reader and workers that each system implements its own way
// (platform/linux/dns_udp_side.cpp, platform/windows/dns_udp_side.cpp).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dns/client_keys.h"
#include "dns/proxy.h"

namespace murvello_service::dns_proxy {

// Starts the reader or readers (one on Windows, several on Linux, which
// answer blocked names themselves) and the kWorkers workers of `udp`,
// appending their threads; they end once the host's shutdown is requested.
void start_udp_side(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> udp, ProxyTimings timings,
                    std::vector<std::thread>& threads);

// Logs that a proxy thread could not be started and ends the process.
[[noreturn]] void thread_failed(const char* message, const std::exception& e);

// ---- shared by the two implementations --------------------------------------

// A datagram on its way from the reader to a worker.
struct Packet {
    Bytes bytes;
    SocketAddress from;
    SocketAddress to;  // the address it was sent to, without a port, where known
};

// Starts the workers "murvello-dns-udp-0".."-7", each running `worker(i)`,
// then the reader "murvello-dns-udp"; a thread that cannot start ends the process.
void spawn_udp_threads(std::vector<std::thread>& threads, const std::function<std::function<void()>(std::size_t)>& worker,
                       std::function<void()> reader);

// After a failed receive on the proxy's socket: a timeout or an interrupted
// call is nothing; anything else is logged.
void note_receive_failure(const Socket& socket);

// A datagram too long for the reader's buffer, logged as the system reports it.
void note_oversized_datagram();

// The answer to a datagram that is not a well-formed query (logged): an error
// reply when it holds a whole header, else nothing.
Bytes malformed_query_reply(const Bytes& datagram, DnsParseError error);

// Logs that the reader has stopped.
void note_reader_end();

// One UDP worker, whatever the system: blocked, local and malformed queries
// are answered at once; an allowed query goes to its upstream on a fresh
// socket and waits there while the worker goes on with its queue, so a worker
// keeps up to kInFlightPerWorker upstream exchanges open instead of sleeping
// through each round trip. Replies leave in bursts.
//
// With every exchange taken, a client (client_key: a local user, or a remote
// address) holding fewer of them than another takes the oldest exchange of
// the client holding most,
// which fails: one client's never-answered names cannot fail everyone's.
// Otherwise the query waits for a free exchange up to ProxyTimings'
// exchange_wait, so a burst queues instead of failing. Of a client's queries
// that fail for want of room, a worker answers a few a second; the rest go
// unanswered. How the worker takes
// packets from its queue and sleeps on the queue and its upstream sockets is
// each system's own (the subclass).
class UdpWorker {
public:
    UdpWorker(std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> socket, ProxyTimings timings);
    virtual ~UdpWorker() = default;
    UdpWorker(const UdpWorker&) = delete;
    UdpWorker& operator=(const UdpWorker&) = delete;

    // Serves the queue until shutdown, or until the reader has gone and
    // nothing is left to answer.
    void run();

    static constexpr std::size_t kInFlightPerWorker = 64;
    // Packet buffers longer than this are released after use, not kept.
    static constexpr std::size_t kKeptCapacity = 512;

protected:
    // ---- the system's part ----
    // Moves up to out.size() queued packets into `out` (their previous
    // buffers may be kept for reuse); returns how many.
    virtual std::size_t take(std::span<Packet> out) = 0;
    // The reader has gone and the queue is empty.
    virtual bool queue_finished() = 0;
    // The worker ends: the reader skips its queue from now on.
    virtual void close_queue() = 0;
    // Has the worker woken when the exchange's fresh socket has a datagram;
    // the system error when that cannot be done.
    virtual int watch(std::size_t slot, const Socket& upstream) = 0;
    // Sleeps until the queue has packets, an upstream socket is readable or
    // `timeout` (nothing: no limit) has passed, calling readable() for the
    // exchanges that may have a datagram.
    virtual void sleep(std::optional<std::chrono::milliseconds> timeout) = 0;

    // Reads what the exchange's upstream has sent.
    void readable(std::size_t slot);
    // The socket the exchange waits on for its reply, or -1.
    int upstream_fd(std::size_t slot) const;
    std::size_t in_flight() const { return in_flight_; }

private:
    static constexpr std::size_t kBurst = 32;
    // Queries failed for want of room that a worker answers per client and
    // second; the rest get no answer.
    static constexpr std::size_t kShedRepliesPerSecond = 8;
    // Forwarded queries waiting for an exchange, at most.
    static constexpr std::size_t kWaitingCapacity = kQueueCapacity;

    struct Exchange {
        Packet packet;
        DnsQuestion question;
        Socket upstream;
        int attempt = 0;
        int discarded = 0;
        std::chrono::steady_clock::time_point deadline;
        std::string error;
        std::uint64_t started = 0;  // the order in which exchanges were taken
        bool busy = false;
        // Whose share it counts against (client_key), found when shares are
        // first weighed while it runs: most exchanges never need it.
        std::optional<std::string> client;
    };

    struct Waiting {
        Packet packet;
        DnsQuestion question;
        std::chrono::steady_clock::time_point deadline;
        std::optional<std::string> client;
    };

    void take_from_queue();
    void handle(Packet& packet);
    void forward(Packet& packet, const DnsQuestion& question);
    void start_exchange(Packet& packet, const DnsQuestion& question, std::optional<std::string> client);
    std::string key_of(const Packet& packet);
    std::optional<std::size_t> over_share(const std::string& client);
    void shed(const Packet& packet, const DnsQuestion& question, const std::optional<std::string>& client);
    bool shed_reply_allowed(const std::string& client);
    void admit_waiting();
    void expire_waiting();
    void tally(DnsCounter counter) { ++tallies_[static_cast<std::size_t>(counter)]; }
    void note_block_hit(const std::string& name, std::optional<std::string> rule_id);
    void settle();
    void start_attempt(std::size_t slot);
    void attempt_failed(std::size_t slot, std::string error);
    void give_up(std::size_t slot);
    void finish(std::size_t slot);
    void expire();
    void wait();
    // Queues a reply to `query`'s sender.
    void reply(ByteView bytes, const Packet& query);
    void flush();

    std::shared_ptr<ProxyHost> host_;
    std::shared_ptr<Socket> socket_;
    ProxyTimings timings_;
    std::array<SocketAddress, 2> upstreams_;
    std::array<Exchange, kInFlightPerWorker> exchanges_;
    std::vector<std::size_t> free_;
    std::size_t in_flight_ = 0;
    std::uint64_t started_ = 0;
    SocketAddress server_;  // the proxy's own address, for finding senders' sockets
    bool wildcard_ = false;  // the socket is bound to 0.0.0.0 or ::
    ClientKeys keys_;
    // Scratch for over_share: each client and the exchanges it holds.
    std::vector<std::pair<const std::string*, std::size_t>> holders_;
    std::deque<Waiting> waiting_;
    struct ShedReplies {
        std::string client;
        std::chrono::steady_clock::time_point since;  // the start of its second
        std::size_t sent;
    };
    std::vector<ShedReplies> shed_replies_;
    std::array<Packet, kBurst> batch_;
    std::array<std::uint64_t, kDnsCounters> tallies_{};
    std::vector<BlockHit> hits_;
    std::size_t hits_used_ = 0;
    std::vector<std::uint8_t> buffer_;
    struct Reply {
        Bytes bytes;
        SocketAddress to;
        SocketAddress from;  // the address the query was sent to, where known
    };
    std::vector<Reply> outbox_;
    std::size_t outbox_used_ = 0;
    std::vector<Socket::Outgoing> outgoing_;
    bool stopping_ = false;
};

// Makes kWorkers queues of type Queue and starts the threads over them: a
// worker runs `worker(queue, host, udp, timings)`; the reader runs
// `reader(queues, host, udp)` and, once it returns, closes every queue.
template <typename Queue, typename Worker, typename Reader>
void start_udp_threads(std::vector<std::thread>& threads, std::shared_ptr<ProxyHost> host,
                       std::shared_ptr<Socket> udp, ProxyTimings timings, Worker worker, Reader reader) {
    std::vector<std::shared_ptr<Queue>> queues;
    for (std::size_t i = 0; i < kWorkers; ++i) queues.push_back(std::make_shared<Queue>());
    spawn_udp_threads(
        threads,
        [&](std::size_t i) -> std::function<void()> {
            return [q = queues[i], host, udp, timings, worker] { worker(q, host, udp, timings); };
        },
        [queues, host, udp, reader] {
            reader(queues, host, udp);
            note_reader_end();
            for (const auto& q : queues) q->close_sender();
        });
}

// Hands a datagram to the first queue with room, going round from `next`;
// the index of the queue that took it, or nothing when every queue is full.
template <typename Queue>
std::optional<std::size_t> hand_to_worker(const std::vector<std::shared_ptr<Queue>>& queues, std::size_t& next,
                                          const std::uint8_t* data, std::size_t size, const SocketAddress& from,
                                          const SocketAddress& to) {
    for (std::size_t j = 0; j < queues.size(); ++j) {
        const auto index = (next + j) % queues.size();
        if (queues[index]->try_push(data, size, from, to)) {
            next = index + 1;
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace murvello_service::dns_proxy
