// The DNS proxy's UDP side: one reader hands datagrams to eight workers
// through bounded queues, so a slow upstream holds up only one queue and
// memory stays bounded whatever arrives.
#include "dns/proxy.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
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

// One producer (the reader), one consumer (a worker). The slots are a ring
// whose buffers are handed back and forth rather than freed, so a busy proxy
// allocates nothing per datagram; a buffer grown by an unusually large
// datagram is released after use, which keeps the ring's memory small.
class PacketQueue {
public:
    static constexpr std::size_t kKeptCapacity = 512;

    bool try_push(const std::uint8_t* data, std::size_t size, const SocketAddress& from) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_ || count_ == kQueueCapacity) return false;
            auto& slot = slots_[(head_ + count_) % kQueueCapacity];
            slot.bytes.assign(data, data + size);
            slot.from = from;
            ++count_;
        }
        ready_.notify_one();
        return true;
    }

    // Swaps the oldest packet into `out`; out's previous buffer goes back to
    // the ring. False when the reader's end is gone and nothing is left.
    bool pop(Packet& out) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return count_ > 0 || sender_gone_; });
        if (count_ == 0) return false;
        if (out.bytes.capacity() > kKeptCapacity) out.bytes = Bytes();
        std::swap(out, slots_[head_]);
        head_ = (head_ + 1) % kQueueCapacity;
        --count_;
        return true;
    }

    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        ready_.notify_all();
    }

    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        count_ = 0;
        for (auto& slot : slots_) slot.bytes = Bytes();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::array<Packet, kQueueCapacity> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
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
    Packet current;
    while (queue->pop(current)) {
        if (host->shutdown_requested()) break;
        host->count(DnsCounter::queries);
        Bytes reply;
        const auto parsed = parse_query(current.bytes);
        if (!parsed.ok()) {
            host->count(DnsCounter::malformed);
            logging::debug(kTarget, "consulta DNS malformada",
                           {{"error", logging::display(display_text(parsed.error()))}});
            if (current.bytes.size() >= 12) reply = format_error_reply(current.bytes);
        } else {
            reply = answer_query(*host, current.bytes, parsed.question(), false, timings);
        }
        if (reply.empty()) continue;
        if (const int err = socket->send_to_shared(reply.data(), reply.size(), current.from)) {
            logging::debug(kTarget, "falha ao responder consulta UDP",
                           {{"error", logging::display(system_error_text(err))}});
        }
    }
    queue->close_receiver();
}

void udp_reader_loop(Queues queues, std::shared_ptr<ProxyHost> host, std::shared_ptr<Socket> socket) {
    constexpr std::size_t kBatch = 32;
    std::vector<std::uint8_t> buffers(kBatch * kMaxDatagram);
    std::array<DatagramSlot, kBatch> slots;
    for (std::size_t i = 0; i < kBatch; ++i) {
        slots[i].buffer = buffers.data() + i * kMaxDatagram;
        slots[i].capacity = kMaxDatagram;
    }
    std::size_t next = 0;
    while (!host->shutdown_requested()) {
        const auto received = socket->recv_many(slots);
        if (!received) {
            const int err = socket->last_error();
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
            logging::debug(kTarget, "erro lendo socket UDP do proxy DNS",
                           {{"error", logging::display(socket->last_error_text())}});
            continue;
        }
        for (std::size_t i = 0; i < *received; ++i) {
            const auto& slot = slots[i];
            if (slot.truncated) {
                logging::debug(kTarget, "erro lendo socket UDP do proxy DNS",
                               {{"error", logging::display(system_error_text(EMSGSIZE))}});
                continue;
            }
            bool taken = false;
            for (std::size_t j = 0; j < kWorkers && !taken; ++j) {
                const auto index = (next + j) % kWorkers;
                if (queues[index]->try_push(slot.buffer, slot.size, slot.from)) {
                    next = index + 1;
                    taken = true;
                }
            }
            if (!taken) host->count(DnsCounter::upstream_errors);
        }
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
