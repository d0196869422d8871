// The DNS proxy: the decision on each query, forwarding, and the start of
// its UDP side (udp_side_*.cpp) and TCP side (tcp.cpp).
#include "dns/proxy.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "dns/threads.h"
#include "dns/udp_side.h"
#include "base/error.h"
#include "base/logging.h"
#include "platform/socket_owner.h"

namespace murvello_service::dns_proxy {

std::optional<std::string> system_socket_owner(bool tcp, const SocketAddress& client, const SocketAddress& server) {
    return platform::socket_owner(tcp ? platform::SocketTransport::tcp : platform::SocketTransport::udp, client.sa(),
                                  server.sa());
}

// The "user " prefix keeps an owner's text from ever equalling the shared key for unowned senders.
// A null lookup puts every sender under that shared key.
std::string client_key(bool tcp, const SocketAddress& client, const SocketAddress& server, SocketOwnerLookup lookup) {
    if (lookup) {
        if (auto owner = lookup(tcp, client, server)) return "user " + *owner;
    }
    return kUnownedClient;
}

// Ends the process instead of returning, because other proxy threads may already be running when
// one cannot be created.
[[noreturn]] void thread_failed(const char* message, const std::exception& e) {
    logging::error(kLogTarget, message, {{"error", logging::display(e.what())}});
    std::abort();
}

// Only waits; it does not ask the threads to stop, so it blocks until they have ended by
// themselves. Clearing the list makes a second call do nothing.
void ProxyThreads::join() {
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
    threads.clear();
}

// The localhost check comes before the rules, so no rule can block that name. Its verdict has
// neither forward nor blocked set, which is how judge_query tells it from the other two outcomes.
QueryVerdict decide_query(ProxyHost& host, ByteView query, const DnsQuestion& question) {
    // Resolvers answer "localhost" themselves; forwarding it would make the
    // watchdog's probe depend on the upstreams instead of on the proxy.
    if (is_localhost(question)) return {localhost_response(query, question), false, false, std::nullopt};

    auto decision = host.decide(question.name);
    if (decision.block) {
        return {block_response(host.config().dns_block_response, query, question), false, true,
                std::move(decision.matched_id)};
    }
    return {{}, true, false, std::nullopt};
}

// A localhost answer changes no counter here. An allowed name is counted before it is forwarded,
// so it stays counted as allowed even if both upstreams then fail.
QueryVerdict judge_query(ProxyHost& host, ByteView query, const DnsQuestion& question) {
    auto verdict = decide_query(host, query, question);
    if (verdict.blocked) {
        host.count(DnsCounter::blocked);
        host.record_block_hit(question.name, verdict.matched_id);
    } else if (verdict.forward) {
        host.count(DnsCounter::allowed);
    }
    return verdict;
}

Bytes answer_query(ProxyHost& host, ByteView query, const DnsQuestion& question, bool over_tcp,
                   const ProxyTimings& timings) {
    auto verdict = judge_query(host, query, question);
    // The explicit move matters: returning a member of a local object would otherwise copy the
    // bytes.
    if (!verdict.forward) return std::move(verdict.reply);
    const auto& cfg = host.config();
    const auto primary = SocketAddress::from_config(cfg.dns_upstream_primary);
    const auto secondary = SocketAddress::from_config(cfg.dns_upstream_secondary);
    auto result = over_tcp ? forward_tcp(query, primary, secondary, timings.upstream)
                           : forward_udp(query, primary, secondary, timings.upstream);
    if (result.reply) return std::move(*result.reply);
    // Counted once per query, after both upstreams have failed, and not once per attempt. The
    // client still gets a server-failure reply instead of waiting for its own timeout.
    host.count(DnsCounter::upstream_errors);
    logging::debug(kLogTarget, over_tcp ? "falha ao consultar o upstream por TCP" : "falha ao consultar o upstream",
                   {{"error", logging::display(result.error)}});
    return server_failure_reply(query, question);
}

// Tries the primary, then the secondary, with a new socket and a full timeout for each. With the
// default 3000 ms, two silent upstreams take about 6 seconds. The first matching reply ends the
// search.
ForwardResult forward_udp(ByteView query, const SocketAddress& primary, const SocketAddress& secondary,
                          std::chrono::milliseconds timeout) {
    ForwardResult result;
    // The parsed question is needed to check replies against, so a query that does not parse fails
    // here before a socket is opened.
    const auto parsed = parse_query(query);
    if (!parsed.ok()) {
        result.error = display_text(parsed.error());
        return result;
    }
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    for (const auto* upstream : {&primary, &secondary}) {
        auto s = Socket::udp(upstream->family());
        auto fail = [&](const std::string& text) { result.error = text; };
        // The chain stops at the first step that fails, so the socket's last error belongs to that
        // step. Connecting a UDP socket makes the system deliver only datagrams from that
        // upstream's address and port.
        if (!s.valid() || !s.bind(upstream->unspecified_like()) || !s.set_recv_timeout(timeout) ||
            !s.set_send_timeout(timeout) || !s.connect(*upstream) || !s.send(query.data(), query.size())) {
            fail(s.last_error_text());
            continue;
        }
        bool done = false;
        bool failed = false;
        // One wait for the attempt, however many datagrams that do not answer come.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Up to three datagrams that do not match are passed over; the fourth ends the attempt.
        // This lets a stray or late reply come before the real one.
        for (int discarded = 0; discarded < 4 && !done && !failed;) {
            // Rounded up so that a remainder such as 0.4 ms becomes 1 ms and not 0. A zero here
            // therefore means that the deadline has really passed, and no zero timeout reaches the
            // socket, where it commonly means waiting without limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Uses the error text of an ordinary receive timeout, so running out of time reads
                // the same in the log whichever way it was noticed.
                fail(system_error_text(EAGAIN));
                failed = true;
                break;
            }
            s.set_recv_timeout(left);
            const auto n = s.recv(buffer.data(), buffer.size());
            if (!n) {
                fail(s.last_error_text());
                failed = true;
            } else if (const auto size = matched_reply_size(query, parsed.question(), ByteView(buffer.data(), *n))) {
                // Copies only the matched size, so bytes after the last record are not relayed.
                result.reply = Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
                done = true;
            } else {
                ++discarded;
            }
        }
        if (done) return result;
        // Reached without failed only when four datagrams were discarded, a case that has no
        // system error to report.
        if (!failed) fail(kWrongReply);
    }
    return result;
}

// Both sockets are bound before any thread starts, so a ServiceError thrown from the loop leaves
// no thread behind. After that point a failure to create the TCP thread ends the process.
ProxyThreads start(std::shared_ptr<ProxyHost> host, ProxyTimings timings) {
    const auto& cfg = host->config();
    const auto listen = SocketAddress::from_config(cfg.dns_listen);

    // With port 0 (tests) TCP takes the port the system gave UDP. Another
    // program may already hold that port for TCP: then draw another one.
    constexpr int kPortDraws = 20;
    std::shared_ptr<Socket> udp;
    Socket tcp;
    SocketAddress bound;
    for (int draw = 1;; ++draw) {
        udp = std::make_shared<Socket>(Socket::udp(listen.family()));
        if (!udp->valid() || !udp->bind(listen)) {
            throw ServiceError("não foi possível abrir o socket UDP em " + listen.to_string() + ": " +
                               udp->last_error_text());
        }
        // The reader's receive has to return now and then even without traffic, so that it is not
        // blocked forever in an idle socket.
        if (!udp->set_recv_timeout(timings.reader_poll)) {
            throw ServiceError("não foi possível configurar o socket UDP: " + udp->last_error_text());
        }
        // With port 0 this holds the port the system chose. TCP binds to this address and not to
        // listen, which keeps both protocols on one port.
        bound = udp->local_address().value_or(listen);
        tcp = Socket::tcp(listen.family());
        if (!tcp.valid()) throw ServiceError("não foi possível abrir o socket TCP: " + tcp.last_error_text());
        tcp.set_reuse_address();
        if (tcp.bind(bound) && tcp.listen_widest()) break;
        // Only a port drawn by the system is worth drawing again; a configured port that is taken
        // fails at once. The 20th draw no longer satisfies draw < kPortDraws, so its failure is
        // thrown.
        if (listen.port() == 0 && tcp.last_error() == EADDRINUSE && draw < kPortDraws) continue;
        throw ServiceError("não foi possível abrir o socket TCP em " + bound.to_string() + ": " +
                           tcp.last_error_text());
    }

    logging::info(kLogTarget, "proxy DNS iniciado",
                  {{"escuta", logging::display(bound.to_string())},
                   {"upstream", logging::display(cfg.dns_upstream_primary.to_string())}});
    host->set_proxy_running(true);

    ProxyThreads out;
    out.udp_address = bound;
    start_udp_side(host, udp, timings, out.threads);
    try {
        // The shared pointer keeps the lambda copyable although the socket inside it is moved out
        // once, when the thread runs.
        auto listener = std::make_shared<Socket>(std::move(tcp));
        out.threads.push_back(threads::spawn("murvello-dns-tcp", [listener, host, timings] {
            tcp_listener_loop(std::move(*listener), host, timings);
        }));
    } catch (const std::exception& e) {
        // Throwing from here would destroy the running UDP threads while still joinable, which
        // terminates the process without this log line.
        thread_failed("falha ao criar listener de DNS TCP", e);
    }
    return out;
}

}  // namespace murvello_service::dns_proxy
