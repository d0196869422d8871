// The DNS proxy's TCP side: one listener, one thread per connection, each
// answering length-prefixed queries like the UDP side.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dns/proxy.h"
#include "dns/threads.h"
#include "platform/thread_priority.h"
#include "base/logging.h"

namespace murvello_service::dns_proxy {

namespace {

// The whole frame must arrive by `deadline`: a client that trickles a byte at
// a time cannot hold its connection (and thread) for ever.
bool read_frame(Socket& s, Bytes& out, std::chrono::steady_clock::time_point deadline) {
    std::uint8_t len[2];
    if (!s.read_exact_until(len, 2, deadline)) return false;
    const std::size_t n = (std::size_t{len[0]} << 8) | len[1];
    if (n == 0) return false;
    out.resize(n);
    return s.read_exact_until(out.data(), n, deadline);
}

bool write_frame(Socket& s, const Bytes& message) {
    Bytes framed;
    framed.reserve(message.size() + 2);
    framed.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    framed.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    framed.insert(framed.end(), message.begin(), message.end());
    return s.write_all(framed.data(), framed.size());
}

// Whether the first n bytes of a connection, peeked into `buffer`, hold a
// whole query.
bool holds_whole_query(const std::vector<std::uint8_t>& buffer, std::size_t n) {
    if (n < 2) return false;
    const std::size_t length = (std::size_t{buffer[0]} << 8) | buffer[1];
    return length > 0 && n >= length + 2;
}

// Whether a whole query has arrived on a connection and waits to be read.
bool whole_query_arrived(Socket& connection, std::vector<std::uint8_t>& buffer) {
    return holds_whole_query(buffer, connection.peek_arrived(buffer.data(), buffer.size()));
}

// The connections being served, each with its client (client_key: the local
// user owning the connecting socket, or the one key of those with no owner),
// whether it has sent a whole query, and the time of its last whole query
// (or of its arrival). When every place is taken, the client holding most
// places gives one up: a connection that has never sent a whole query before
// one that has, and the one idle longest first. Clients that connect and
// send nothing, however fast, then close among themselves, and one client
// cannot push out another's working connections. A connection's client is
// read as it is accepted, while the peer's socket is still its user's: once
// the peer closes, what the system keeps of it names no user.
class TcpConnections {
public:
    using Clock = std::chrono::steady_clock;

    struct Arrival {
        std::shared_ptr<Socket> socket;
        std::string client;  // client_key, read at the accept
        bool asked;          // a whole query came with the connection
    };
    struct Admitted {
        std::uint64_t id;
        std::shared_ptr<Socket> socket;
    };

    // Takes places for connections just accepted, in the order they came,
    // closing others when all are taken. Returns those that still hold a
    // place once all have come: one that a later arrival pushed out is
    // dropped without ever being served, so a flood costs no thread per
    // connection.
    // `peek_buffer` holds a whole query.
    std::vector<Admitted> admit(std::vector<Arrival>& arrivals, std::vector<std::uint8_t>& peek_buffer) {
        std::lock_guard lock(mutex_);
        const auto first = next_;
        const bool short_of_places = open_.size() + arrivals.size() > kMaxTcpConnections;
        if (short_of_places) {
            // A connection accepted a moment before its query came has asked
            // too, though its thread has not read the query yet.
            for (auto& [id, e] : open_) {
                if (!e.asked && whole_query_arrived(*e.socket, peek_buffer)) {
                    e.asked = true;
                    e.last = Clock::now();
                }
            }
        }
        for (auto& arrival : arrivals) {
            if (open_.size() >= kMaxTcpConnections) {
                const auto victim = pick_victim();
                // A served connection's thread finds the socket shut and ends;
                // it closes the socket only after leave(), so this never
                // reaches a reused descriptor.
                if (victim->first < first) victim->second.socket->shutdown_both();
                open_.erase(victim);
            }
            open_.emplace(next_++, Entry{arrival.socket, std::move(arrival.client), Clock::now(), arrival.asked});
        }
        std::vector<Admitted> kept;
        for (auto it = open_.lower_bound(first); it != open_.end(); ++it) kept.push_back({it->first, it->second.socket});
        return kept;
    }

    void whole_query(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (auto it = open_.find(id); it != open_.end()) {
            it->second.last = Clock::now();
            it->second.asked = true;
        }
    }

    void leave(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        open_.erase(id);
    }

private:
    struct Entry {
        std::shared_ptr<Socket> socket;
        std::string client;
        Clock::time_point last;  // of its last whole query, or of its arrival
        bool asked;              // has sent a whole query
    };
    using Open = std::map<std::uint64_t, Entry>;

    Open::iterator pick_victim() {
        holders_.clear();
        for (const auto& [id, e] : open_) ++places_of(e.client);
        // Of the client holding most; then one that has not asked; then the
        // one idle longest.
        auto before = [&](const Entry& a, std::size_t a_places, const Entry& b, std::size_t b_places) {
            if (a_places != b_places) return a_places > b_places;
            if (a.asked != b.asked) return !a.asked;
            return a.last < b.last;
        };
        auto victim = open_.begin();
        std::size_t victim_places = places_of(victim->second.client);
        for (auto it = std::next(open_.begin()); it != open_.end(); ++it) {
            const auto places = places_of(it->second.client);
            if (before(it->second, places, victim->second, victim_places)) {
                victim = it;
                victim_places = places;
            }
        }
        return victim;
    }

    std::size_t& places_of(const std::string& client) {
        for (auto& [c, n] : holders_) {
            if (*c == client) return n;
        }
        return holders_.emplace_back(&client, 0).second;
    }

    std::mutex mutex_;
    Open open_;
    std::vector<std::pair<const std::string*, std::size_t>> holders_;
    std::uint64_t next_ = 0;
};

void serve_connection(Socket& connection, ProxyHost& host, const ProxyTimings& timings,
                      const std::function<void()>& on_whole_query) {
    connection.set_nonblocking(false);
    connection.set_send_timeout(timings.tcp_send);
    if (host.shutdown_requested()) return;
    Bytes query;
    while (read_frame(connection, query, std::chrono::steady_clock::now() + timings.tcp_idle)) {
        on_whole_query();
        host.count(DnsCounter::queries);
        const auto parsed = parse_query(query);
        if (!parsed.ok()) {
            host.count(DnsCounter::malformed);
            return;
        }
        const auto reply = answer_query(host, query, parsed.question(), true, timings);
        if (!write_frame(connection, reply)) return;
        if (host.shutdown_requested()) return;
    }
}

}  // namespace

ForwardResult forward_tcp(ByteView query, const SocketAddress& primary, const SocketAddress& secondary,
                          std::chrono::milliseconds timeout) {
    ForwardResult result;
    const auto parsed = parse_query(query);
    if (!parsed.ok()) {
        result.error = display_text(parsed.error());
        return result;
    }
    for (const auto* upstream : {&primary, &secondary}) {
        auto s = Socket::tcp(upstream->family());
        if (!s.valid() || !s.connect(*upstream, timeout) || !s.set_recv_timeout(timeout) ||
            !s.set_send_timeout(timeout)) {
            result.error = s.last_error_text();
            continue;
        }
        Bytes q(query.begin(), query.end());
        if (!write_frame(s, q)) {
            result.error = s.last_error_text();
            continue;
        }
        std::uint8_t len[2];
        if (!s.read_exact(len, 2)) {
            result.error = s.last_error_text();
            continue;
        }
        const std::size_t n = (std::size_t{len[0]} << 8) | len[1];
        if (n == 0) {
            result.error = "tamanho de resposta inválido";
            continue;
        }
        Bytes reply(n);
        if (!s.read_exact(reply.data(), n)) {
            result.error = s.last_error_text();
            continue;
        }
        const auto size = matched_reply_size(query, parsed.question(), reply);
        if (size == 0) {
            result.error = kWrongReply;
            continue;
        }
        reply.resize(size);
        result.reply = std::move(reply);
        return result;
    }
    return result;
}

void serve_tcp_connection(Socket connection, std::shared_ptr<ProxyHost> host, ProxyTimings timings) {
    serve_connection(connection, *host, timings, [] {});
}

void tcp_listener_loop(Socket listener, std::shared_ptr<ProxyHost> host, ProxyTimings timings) {
    if (!listener.set_nonblocking(true)) {
        logging::error(kLogTarget, "falha ao configurar o listener TCP",
                       {{"error", logging::display(listener.last_error_text())}});
        return;
    }
    // Connections being served; each thread gives its place back as it ends.
    auto open = std::make_shared<TcpConnections>();
    std::vector<std::uint8_t> peeked(2 + 0xFFFF);
    std::vector<std::pair<Socket, SocketAddress>> accepted;
    std::vector<TcpConnections::Arrival> arrivals;
    // What a peer connected to: the listener's own address, unless that is a
    // wildcard and only each connection knows.
    const auto listening = listener.local_address().value_or(SocketAddress());
    // The front door keeps up with a flood of connections even when other
    // programs keep every processor busy: the system drops connections,
    // whoever sends them, once its queue is full.
    platform::raise_thread_priority();
    while (!host->shutdown_requested()) {
        // Every connection waiting is taken off the system's queue before any
        // is looked at: a flood then lands in the proxy's places, where one
        // client's connections give way to each other, and not in a full
        // queue, where the system drops whatever comes next, whoever sent it.
        int err = 0;
        while (accepted.size() < kMaxAcceptBurst) {
            SocketAddress peer;
            auto conn = listener.accept(peer);
            if (!conn) {
                err = listener.last_error();
                break;
            }
            accepted.emplace_back(std::move(*conn), peer);
        }
        if (!accepted.empty()) {
            for (auto& [conn, peer] : accepted) {
                // A flood of connections closed as soon as they open costs
                // no place, and no thread: one look each, then the close.
                const auto arrived = conn.look(peeked.data(), peeked.size());
                if (arrived.gone) continue;
                const bool asked = holds_whole_query(peeked, arrived.bytes);
                auto local = listening;
                if (local.is_unspecified()) local = conn.local_address().value_or(local);
                auto client = client_key(true, peer, local, timings.socket_owner);
                arrivals.push_back({std::make_shared<Socket>(std::move(conn)), std::move(client), asked});
            }
            accepted.clear();
            for (auto& admitted : open->admit(arrivals, peeked)) {
                // Named copies: a lambda may not capture a structured binding
                // under every compiler this builds with.
                const auto id = admitted.id;
                const auto shared = admitted.socket;
                try {
                    threads::spawn("murvello-dns-tcp-conn", [shared, host, timings, open, id] {
                        serve_connection(*shared, *host, timings, [&] { open->whole_query(id); });
                        open->leave(id);
                        shared->close();
                    }).detach();
                } catch (const std::exception&) {
                    // The connection closes with its socket; nothing is logged.
                    open->leave(id);
                }
            }
            arrivals.clear();
            continue;
        }
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            listener.wait_readable(timings.accept_poll);
            continue;
        }
        // Out of descriptors, say: a pause, not a loop that spins on the error.
        logging::debug(kLogTarget, "erro aceitando conexão TCP de DNS",
                       {{"error", logging::display(system_error_text(err))}});
        if (host->wait_shutdown(timings.accept_poll)) break;
    }
    logging::info(kLogTarget, "listener TCP do proxy DNS encerrado");
}

}  // namespace murvello_service::dns_proxy
