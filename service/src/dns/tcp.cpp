// The DNS proxy's TCP side: one listener, one thread per connection, each
// answering length-prefixed queries like the UDP side.
#include <atomic>
#include <cerrno>
#include <chrono>

#include "dns/proxy.h"
#include "dns/threads.h"
#include "logging.h"

namespace murvello_service::dns_proxy {

namespace {

constexpr std::string_view kTarget = "murvello_service::dns_proxy";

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

// Holds one of the served connections' places while it lives.
class ConnectionPlace {
public:
    explicit ConnectionPlace(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) {
        open_->fetch_add(1);
    }
    ~ConnectionPlace() { open_->fetch_sub(1); }
    ConnectionPlace(const ConnectionPlace&) = delete;
    ConnectionPlace& operator=(const ConnectionPlace&) = delete;

private:
    std::shared_ptr<std::atomic<std::size_t>> open_;
};

}  // namespace

ForwardResult forward_tcp(ByteView query, const SocketAddress& primary, const SocketAddress& secondary,
                          std::chrono::milliseconds timeout) {
    ForwardResult result;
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
        result.reply = std::move(reply);
        return result;
    }
    return result;
}

void serve_tcp_connection(Socket connection, std::shared_ptr<ProxyHost> host, ProxyTimings timings) {
    connection.set_nonblocking(false);
    connection.set_send_timeout(timings.tcp_send);
    if (host->shutdown_requested()) return;
    Bytes query;
    while (read_frame(connection, query, std::chrono::steady_clock::now() + timings.tcp_idle)) {
        host->count(DnsCounter::queries);
        const auto parsed = parse_query(query);
        if (!parsed.ok()) {
            host->count(DnsCounter::malformed);
            return;
        }
        const auto reply = answer_query(*host, query, parsed.question(), true, timings);
        if (!write_frame(connection, reply)) return;
        if (host->shutdown_requested()) return;
    }
}

void tcp_listener_loop(Socket listener, std::shared_ptr<ProxyHost> host, ProxyTimings timings) {
    if (!listener.set_nonblocking(true)) {
        logging::error(kTarget, "falha ao configurar o listener TCP",
                       {{"error", logging::display(listener.last_error_text())}});
        return;
    }
    // Connections being served; each thread gives its place back as it ends.
    auto open = std::make_shared<std::atomic<std::size_t>>(0);
    while (!host->shutdown_requested()) {
        auto conn = listener.accept();
        if (conn) {
            if (open->load() >= kMaxTcpConnections) continue;  // closed with its socket
            try {
                auto shared = std::make_shared<Socket>(std::move(*conn));
                auto place = std::make_shared<ConnectionPlace>(open);
                threads::spawn("murvello-dns-tcp-conn", [shared, host, timings, place] {
                    serve_tcp_connection(std::move(*shared), host, timings);
                }).detach();
            } catch (const std::exception&) {
                // The connection closes with its socket; nothing is logged.
            }
            continue;
        }
        const int err = listener.last_error();
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (host->wait_shutdown(timings.accept_poll)) break;
            continue;
        }
        logging::debug(kTarget, "erro aceitando conexão TCP de DNS",
                       {{"error", logging::display(listener.last_error_text())}});
    }
    logging::info(kTarget, "listener TCP do proxy DNS encerrado");
}

}  // namespace murvello_service::dns_proxy
