// The DNS proxy's UDP side: one reader hands datagrams to eight workers
// through bounded queues, so a slow upstream holds up only one queue and
// memory stays bounded whatever arrives.
#include "dns/proxy.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "dns/threads.h"
#include "error.h"
#include "logging.h"

namespace murvello_service::dns_proxy {

namespace {

constexpr std::string_view kTarget = "murvello_service::dns_proxy";

struct Packet {
    Bytes bytes;
    SocketAddress from;
};

// One producer (the reader), one consumer (a worker).
class PacketQueue {
public:
    bool try_push(Packet&& packet) {
        std::lock_guard lock(mutex_);
        if (receiver_gone_ || items_.size() >= kQueueCapacity) return false;
        items_.push_back(std::move(packet));
        ready_.notify_one();
        return true;
    }

    std::optional<Packet> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || sender_gone_; });
        if (items_.empty()) return std::nullopt;
        Packet p = std::move(items_.front());
        items_.pop_front();
        return p;
    }

    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_gone_ = true;
        ready_.notify_all();
    }

    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        items_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Packet> items_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

using Queues = std::vector<std::shared_ptr<PacketQueue>>;

[[noreturn]] void thread_failed(const char* message, const std::exception& e) {
    logging::error(kTarget, message, {{"error", logging::display(e.what())}});
    std::abort();
}

void udp_worker_loop(std::shared_ptr<PacketQueue> queue, std::shared_ptr<ProxyHost> host,
                     std::shared_ptr<Socket> socket, ProxyTimings timings) {
    while (auto packet = queue->pop()) {
        if (host->shutdown_requested()) break;
        host->count(DnsCounter::queries);
        Bytes reply;
        const auto parsed = parse_query(packet->bytes);
        if (!parsed.ok()) {
            host->count(DnsCounter::malformed);
            logging::debug(kTarget, "consulta DNS malformada",
                           {{"error", logging::display(display_text(parsed.error()))}});
            if (packet->bytes.size() >= 12) reply = format_error_reply(packet->bytes);
        } else {
            reply = answer_query(*host, packet->bytes, parsed.question(), false, timings);
        }
        if (reply.empty()) continue;
        if (!socket->send_to(reply.data(), reply.size(), packet->from)) {
            logging::debug(kTarget, "falha ao responder consulta UDP",
                           {{"error", logging::display(socket->last_error_text())}});
        }
    }
    queue->close_receiver();
}

void udp_reader_loop(Queues queues, std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> socket) {
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    std::size_t next = 0;
    while (!host->shutdown_requested()) {
        SocketAddress from;
        const auto n = socket->recv_from(buffer.data(), buffer.size(), from);
        if (!n) {
            const int err = socket->last_error();
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
            logging::debug(kTarget, "erro lendo socket UDP do proxy DNS",
                           {{"error", logging::display(socket->last_error_text())}});
            continue;
        }
        Packet packet{Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n)), from};
        bool taken = false;
        for (std::size_t j = 0; j < kWorkers && !taken; ++j) {
            const auto index = (next + j) % kWorkers;
            if (queues[index]->try_push(std::move(packet))) {
                next = index + 1;
                taken = true;
            }
        }
        if (!taken) host->count(DnsCounter::upstream_errors);
    }
    logging::info(kTarget, "leitor UDP do proxy DNS encerrado");
    for (auto& q : queues) q->close_sender();
}

}  // namespace

void ProxyThreads::join() {
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
    threads.clear();
}

Bytes answer_query(ProxyHost& host, ByteView query, const DnsQuestion& question, bool over_tcp,
                   const ProxyTimings& timings) {
    // Resolvers answer "localhost" themselves; forwarding it would make the
    // watchdog's probe depend on the upstreams instead of on the proxy.
    if (is_localhost(question)) return localhost_response(query, question);

    const auto decision = host.decide(question.name);
    if (decision.block) {
        host.count(DnsCounter::blocked);
        host.record_block_hit(question.name, decision.matched_id);
        return block_response(host.config().dns_block_response, query, question);
    }
    host.count(DnsCounter::allowed);
    const auto& cfg = host.config();
    const auto primary = SocketAddress::from_config(cfg.dns_upstream_primary);
    const auto secondary = SocketAddress::from_config(cfg.dns_upstream_secondary);
    auto result = over_tcp ? forward_tcp(query, primary, secondary, timings.upstream)
                           : forward_udp(query, primary, secondary, timings.upstream);
    if (result.reply) return std::move(*result.reply);
    host.count(DnsCounter::upstream_errors);
    logging::debug(kTarget, over_tcp ? "falha ao consultar o upstream por TCP" : "falha ao consultar o upstream",
                   {{"error", logging::display(result.error)}});
    return server_failure_reply(query, question);
}

ForwardResult forward_udp(ByteView query, const SocketAddress& primary, const SocketAddress& secondary,
                          std::chrono::milliseconds timeout) {
    ForwardResult result;
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    for (const auto* upstream : {&primary, &secondary}) {
        auto s = Socket::udp(upstream->family());
        auto fail = [&](const std::string& text) { result.error = text; };
        if (!s.valid() || !s.bind(upstream->unspecified_like()) || !s.set_recv_timeout(timeout) ||
            !s.set_send_timeout(timeout) || !s.connect(*upstream) || !s.send(query.data(), query.size())) {
            fail(s.last_error_text());
            continue;
        }
        bool done = false;
        bool failed = false;
        for (int discarded = 0; discarded < 4 && !done && !failed;) {
            const auto n = s.recv(buffer.data(), buffer.size());
            if (!n) {
                fail(s.last_error_text());
                failed = true;
            } else if (*n >= 2 && buffer[0] == query[0] && buffer[1] == query[1]) {
                result.reply = Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
                done = true;
            } else {
                ++discarded;
            }
        }
        if (done) return result;
        if (!failed) fail("upstream não devolveu resposta com o ID esperado");
    }
    return result;
}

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
        if (!udp->set_recv_timeout(timings.reader_poll)) {
            throw ServiceError("não foi possível configurar o socket UDP: " + udp->last_error_text());
        }
        bound = udp->local_address().value_or(listen);
        tcp = Socket::tcp(listen.family());
        if (!tcp.valid()) throw ServiceError("não foi possível abrir o socket TCP: " + tcp.last_error_text());
        {
            int on = 1;
            ::setsockopt(tcp.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        if (tcp.bind(bound) && tcp.listen(128)) break;
        if (listen.port() == 0 && tcp.last_error() == EADDRINUSE && draw < kPortDraws) continue;
        throw ServiceError("não foi possível abrir o socket TCP em " + bound.to_string() + ": " +
                           tcp.last_error_text());
    }

    logging::info(kTarget, "proxy DNS iniciado",
                  {{"escuta", logging::display(bound.to_string())},
                   {"upstream", logging::display(cfg.dns_upstream_primary.to_string())}});
    host->set_proxy_running(true);

    ProxyThreads out;
    out.udp_address = bound;
    Queues queues;
    for (std::size_t i = 0; i < kWorkers; ++i) {
        auto q = std::make_shared<PacketQueue>();
        queues.push_back(q);
        try {
            out.threads.push_back(threads::spawn("murvello-dns-udp-" + std::to_string(i),
                                                 [q, host, udp, timings] { udp_worker_loop(q, host, udp, timings); }));
        } catch (const std::exception& e) {
            thread_failed("falha ao criar trabalhador de DNS UDP", e);
        }
    }
    try {
        out.threads.push_back(
            threads::spawn("murvello-dns-udp", [queues, host, udp] { udp_reader_loop(queues, host, udp); }));
    } catch (const std::exception& e) {
        thread_failed("falha ao criar leitor de DNS UDP", e);
    }
    try {
        auto listener = std::make_shared<Socket>(std::move(tcp));
        out.threads.push_back(threads::spawn("murvello-dns-tcp", [listener, host, timings] {
            tcp_listener_loop(std::move(*listener), host, timings);
        }));
    } catch (const std::exception& e) {
        thread_failed("falha ao criar listener de DNS TCP", e);
    }
    return out;
}

}  // namespace murvello_service::dns_proxy
