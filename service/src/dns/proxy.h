#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/config.h"
#include "dns/message.h"
#include "dns/socket.h"

namespace murvello_service::state {
struct ServiceState;
}

namespace murvello_service::dns_proxy {

// The log target of the whole proxy, its sockets and its pinning alike.
inline constexpr std::string_view kLogTarget = "murvello_service::dns_proxy";

// `shed`: queries failed or dropped for want of room (every queue full, no
// upstream exchange free in time, or a client's exchange given to a client
// holding fewer), never sent to an upstream that failed.
enum class DnsCounter { queries, blocked, allowed, upstream_errors, malformed, shed };
inline constexpr std::size_t kDnsCounters = 6;

struct NameDecision {
    bool block = false;
    std::optional<std::string> matched_id;
};

struct BlockHit {
    std::string name;
    std::optional<std::string> rule_id;
};

// What the proxy needs of the running service: its settings, the rule
// decision, block-hit records, the shared counters and the shutdown signal.
class ProxyHost {
public:
    virtual ~ProxyHost() = default;
    virtual const config::ServiceConfig& config() const = 0;
    // The decision for a Domain query with this name, now.
    virtual NameDecision decide(const std::string& name) = 0;
    virtual void record_block_hit(const std::string& name, const std::optional<std::string>& rule_id) = 0;
    // The hits of one burst of answers, in order. A host whose records take
    // locks takes them once for the burst.
    virtual void record_block_hits(std::span<const BlockHit> hits) {
        for (const auto& hit : hits) record_block_hit(hit.name, hit.rule_id);
    }
    virtual void count(DnsCounter counter) = 0;
    // Adds n to a counter at once.
    virtual void add_count(DnsCounter counter, std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) count(counter);
    }
    // Lets go of what decisions no longer need (a replaced rules snapshot
    // kept by a thread that has been idle since). Called now and then by a
    // thread that is never idle for long.
    virtual void release_stale() {}
    virtual bool shutdown_requested() const = 0;
    // Waits up to `timeout`; true when shutdown was requested.
    virtual bool wait_shutdown(std::chrono::milliseconds timeout) = 0;
    virtual void set_proxy_running(bool running) = 0;
};

// The user owning the socket at `client` (a local address) that sends to, or
// is connected to, `server`; nothing when it cannot be found.
using SocketOwnerLookup = std::optional<std::string> (*)(bool tcp, const SocketAddress& client,
                                                          const SocketAddress& server);
// The system's answer (platform::socket_owner).
std::optional<std::string> system_socket_owner(bool tcp, const SocketAddress& client, const SocketAddress& server);

// Whose share of upstream exchanges and TCP places a query or connection
// counts against: the local user owning the sender's socket, found by the
// socket's two ends (`server`: the address the sender sent to, not a wildcard
// the proxy listens on). A sender with no owner found (its socket closed
// already, an address made up, another host, or a system that cannot tell)
// never has a share of its own: all of them share one, so that neither
// closing sockets nor sending from addresses of one's choosing makes a
// sender many.
std::string client_key(bool tcp, const SocketAddress& client, const SocketAddress& server, SocketOwnerLookup lookup);

// Waits of the proxy. The defaults are the service's; tests shorten them.
struct ProxyTimings {
    std::chrono::milliseconds upstream{3000};       // connect, send and each receive from an upstream
    std::chrono::milliseconds reader_poll{500};     // the UDP reader's receive timeout
    std::chrono::milliseconds accept_poll{200};     // the TCP listener's longest wait before it looks for shutdown
    std::chrono::milliseconds tcp_idle{10000};      // a TCP client's time to send its next whole query
    std::chrono::milliseconds tcp_send{3000};
    // A forwarded query's wait for a free upstream exchange before it fails,
    // so that a burst queues instead of failing at once.
    std::chrono::milliseconds exchange_wait{1000};
    // The UDP workers' clock for their waits; tests move it by hand.
    std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
    // How a loopback sender's user is found; tests stand in for it.
    SocketOwnerLookup socket_owner = &system_socket_owner;
};

inline constexpr std::size_t kWorkers = 8;
// TCP connections served at once; a new one beyond them takes the place of
// one of the client holding most (tcp.cpp).
inline constexpr std::size_t kMaxTcpConnections = 64;
// Connections the TCP listener takes off the system's queue before it looks
// at them: bounds the descriptors a flood holds at once.
inline constexpr std::size_t kMaxAcceptBurst = 512;
inline constexpr std::size_t kQueueCapacity = 128;
inline constexpr std::size_t kMaxDatagram = 4096;

struct ProxyThreads {
    std::vector<std::thread> threads;  // 8 workers, the UDP reader(s), the TCP listener
    SocketAddress udp_address;         // where the sockets were bound (port 0 resolved)
    void join();
};

// Binds UDP and TCP on dns_listen and starts the threads. Throws ServiceError
// with the system's error when a socket cannot be set up; no thread runs then.
ProxyThreads start(std::shared_ptr<ProxyHost> host, ProxyTimings timings = {});

// The proxy of the running service: decisions through the enforcement
// snapshot, the service's counters, block hits and shutdown signal.
std::shared_ptr<ProxyHost> state_proxy_host(std::shared_ptr<state::ServiceState> state);
ProxyThreads start(std::shared_ptr<state::ServiceState> state);

// The error of an attempt whose upstream sent only replies that do not match
// the query.
// The key of every sender whose owner is not found.
inline constexpr const char* kUnownedClient = "unowned";

inline constexpr const char* kWrongReply = "upstream não devolveu resposta com o ID esperado";

struct ForwardResult {
    std::optional<Bytes> reply;
    std::string error;  // the last attempt's error when there is no reply
};

ForwardResult forward_udp(ByteView query, const SocketAddress& primary, const SocketAddress& secondary,
                          std::chrono::milliseconds timeout);
ForwardResult forward_tcp(ByteView query, const SocketAddress& primary, const SocketAddress& secondary,
                          std::chrono::milliseconds timeout);

// What a parsed query gets: its reply at once (localhost, block), or, for an
// allowed name, forwarding to the upstreams.
struct QueryVerdict {
    Bytes reply;
    bool forward = false;
    bool blocked = false;
    std::optional<std::string> matched_id;  // of the rule that blocked it
};
// The verdict alone: nothing counted, no block hit recorded.
QueryVerdict decide_query(ProxyHost& host, ByteView query, const DnsQuestion& question);
// The verdict, with the name counted as blocked or allowed and a block hit
// recorded.
QueryVerdict judge_query(ProxyHost& host, ByteView query, const DnsQuestion& question);

// The answer for one parsed query, shared by UDP and TCP: localhost, block or
// forward. Returns the reply bytes.
Bytes answer_query(ProxyHost& host, ByteView query, const DnsQuestion& question, bool over_tcp,
                   const ProxyTimings& timings);

void tcp_listener_loop(Socket listener, std::shared_ptr<ProxyHost> host, ProxyTimings timings);
void serve_tcp_connection(Socket connection, std::shared_ptr<ProxyHost> host, ProxyTimings timings);

}  // namespace murvello_service::dns_proxy
