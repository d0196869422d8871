#pragma once

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "dns/proxy.h"
#include "dns/threads.h"
#include "dns_test_support.h"

namespace murvello_test {

using murvello_service::dns_proxy::Bytes;
using murvello_service::dns_proxy::Socket;
using murvello_service::dns_proxy::SocketAddress;

inline SocketAddress loopback(int family = AF_INET) {
    return *SocketAddress::parse(family == AF_INET ? "127.0.0.1:0" : "[::1]:0");
}

inline murvello_service::config::SocketAddress to_config(const SocketAddress& a) {
    return *murvello_service::config::SocketAddress::parse(a.to_string());
}

// A loopback UDP port that nothing listens on (it was bound, then released).
inline SocketAddress closed_udp_port() {
    auto s = Socket::udp(AF_INET);
    s.bind(loopback());
    return *s.local_address();
}

// A reply to q with QR set and one more additional record whose one data
// byte is `marker` (the reply's last byte), so tests can tell which upstream
// answered.
inline Bytes echo_reply(const Bytes& q, std::uint8_t marker) {
    Bytes r = q;
    r[2] |= 0x80;
    const auto additional = static_cast<std::uint16_t>((r[10] << 8 | r[11]) + 1);
    r[10] = static_cast<std::uint8_t>(additional >> 8);
    r[11] = static_cast<std::uint8_t>(additional);
    // The root name, type TXT, class IN, TTL 0, one byte of data.
    r.insert(r.end(), {0, 0, 16, 0, 1, 0, 0, 0, 0, 0, 1, marker});
    return r;
}

// A UDP resolver on loopback that answers with what `respond` returns (each
// element one datagram) and records every query.
class FakeUdpUpstream {
public:
    using Respond = std::function<std::vector<Bytes>(const Bytes&)>;
    explicit FakeUdpUpstream(Respond respond, int family = AF_INET) : respond_(std::move(respond)) {
        socket_ = Socket::udp(family);
        socket_.bind(loopback(family));
        socket_.set_recv_timeout(std::chrono::milliseconds(50));
        address_ = *socket_.local_address();
        thread_ = std::thread([this] { run(); });
    }
    ~FakeUdpUpstream() {
        stop_ = true;
        thread_.join();
    }
    const SocketAddress& address() const { return address_; }
    std::vector<Bytes> queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    // Answers the recorded queries [first, first + count) late, with what
    // `respond` returns for each, to where each came from.
    void answer_late(std::size_t first, std::size_t count, const Respond& respond) {
        std::vector<std::pair<Bytes, SocketAddress>> todo;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = first; i < first + count && i < queries_.size(); ++i) todo.emplace_back(queries_[i], froms_[i]);
        }
        for (const auto& [q, from] : todo) {
            for (const auto& d : respond(q)) socket_.send_to(d.data(), d.size(), from);
        }
    }

private:
    void run() {
        std::uint8_t buf[4096];
        while (!stop_) {
            SocketAddress from;
            auto n = socket_.recv_from(buf, sizeof buf, from);
            if (!n) continue;
            Bytes q(buf, buf + *n);
            {
                std::lock_guard lock(mutex_);
                queries_.push_back(q);
                froms_.push_back(from);
            }
            for (const auto& d : respond_(q)) socket_.send_to(d.data(), d.size(), from);
        }
    }
    Respond respond_;
    Socket socket_;
    SocketAddress address_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Bytes> queries_;
    std::vector<SocketAddress> froms_;
    std::thread thread_;
};

// A TCP resolver on loopback: for each framed query it writes the raw bytes
// `respond` returns (framing included, so a test can send a zero length).
class FakeTcpUpstream {
public:
    using Respond = std::function<Bytes(const Bytes&)>;
    explicit FakeTcpUpstream(Respond respond) : respond_(std::move(respond)) {
        listener_ = Socket::tcp(AF_INET);
        listener_.bind(loopback());
        listener_.listen(16);
        address_ = *listener_.local_address();
        listener_.set_nonblocking(true);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeTcpUpstream() {
        stop_ = true;
        thread_.join();
    }
    const SocketAddress& address() const { return address_; }
    int queries() const { return queries_; }

private:
    void run() {
        while (!stop_) {
            auto c = listener_.accept();
            if (!c) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            c->set_nonblocking(false);
            c->set_recv_timeout(std::chrono::milliseconds(1000));
            std::uint8_t len[2];
            while (c->read_exact(len, 2)) {
                Bytes q((std::size_t{len[0]} << 8) | len[1]);
                if (!c->read_exact(q.data(), q.size())) break;
                ++queries_;
                const auto out = respond_(q);
                c->write_all(out.data(), out.size());
            }
        }
    }
    Respond respond_;
    Socket listener_;
    SocketAddress address_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

inline Bytes framed(const Bytes& m) {
    Bytes out = {static_cast<std::uint8_t>(m.size() >> 8), static_cast<std::uint8_t>(m.size())};
    out.insert(out.end(), m.begin(), m.end());
    return out;
}

// The proxy's view of the service, with the decision and counters in hand.
class TestHost : public murvello_service::dns_proxy::ProxyHost {
public:
    explicit TestHost(murvello_service::config::ServiceConfig cfg) : config_(std::move(cfg)) {}

    const murvello_service::config::ServiceConfig& config() const override { return config_; }
    murvello_service::dns_proxy::NameDecision decide(const std::string& name) override {
        const auto thread = murvello_service::threads::current_name();
        // Linux's UDP readers decide only which queries they answer
        // themselves (a worker decides a forwarded one again): what the tests
        // follow and hold are the workers' decisions.
        if (thread == "murvello-dns-udp" || thread.rfind("murvello-dns-read-", 0) == 0) return verdict(name);
        std::unique_lock lock(mutex_);
        if (held_ && (held_worker_.empty() || held_worker_ == murvello_service::threads::current_name())) {
            ++holding_;
            cv_.wait(lock, [&] { return !held_; });
            --holding_;
        }
        decided_.push_back(name);
        workers_.push_back(thread);
        return verdict(name);
    }
    void record_block_hit(const std::string& name, const std::optional<std::string>& rule_id) override {
        std::lock_guard lock(mutex_);
        hits.emplace_back(name, rule_id.value_or(""));
    }
    void count(murvello_service::dns_proxy::DnsCounter c) override { ++counters[static_cast<int>(c)]; }
    bool shutdown_requested() const override { return shutdown_; }
    bool wait_shutdown(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return shutdown_.load(); });
    }
    void set_proxy_running(bool running) override { running_ = running; }

    void shutdown() {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        cv_.notify_all();
    }
    // While held, every decision (or only those of the named worker thread)
    // waits: the workers stop with a packet in hand.
    void hold_decisions(std::string worker = {}) {
        std::lock_guard lock(mutex_);
        held_ = true;
        held_worker_ = std::move(worker);
    }
    void release_decisions() {
        std::lock_guard lock(mutex_);
        held_ = false;
        cv_.notify_all();
    }
    std::size_t decisions_waiting() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    std::uint64_t counter(murvello_service::dns_proxy::DnsCounter c) const { return counters[static_cast<int>(c)]; }
    std::vector<std::string> decided() {
        std::lock_guard lock(mutex_);
        return decided_;
    }
    // The full name of the worker thread that decided each query.
    std::vector<std::string> workers() {
        std::lock_guard lock(mutex_);
        return workers_;
    }

    std::set<std::string> blocked;
    std::vector<std::pair<std::string, std::string>> hits;
    std::atomic<std::uint64_t> counters[murvello_service::dns_proxy::kDnsCounters] = {};
    std::atomic<bool> running_{false};

private:
    murvello_service::dns_proxy::NameDecision verdict(const std::string& name) const {
        if (blocked.count(name)) return {true, "rule-" + name};
        return {};
    }

    murvello_service::config::ServiceConfig config_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> shutdown_{false};
    bool held_ = false;
    std::string held_worker_;
    std::size_t holding_ = 0;
    std::vector<std::string> decided_;
    std::vector<std::string> workers_;
};

// Polls `done` until it holds or `limit` passes (a bound for a hung proxy,
// not a speed requirement); returns its last value.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What the system holds for the UDP socket bound to `port`: the bytes
// waiting to be read and the datagrams it dropped for lack of room.
struct UdpSocketQueue {
    std::uint64_t waiting = 0;
    std::uint64_t drops = 0;
};
inline std::optional<UdpSocketQueue> udp_socket_queue_in(std::istream& table, std::uint16_t port) {
    std::string line;
    std::getline(table, line);  // column names
    while (std::getline(table, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        std::istringstream fields(line);
        std::string sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode, ref, pointer, drops;
        fields >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode >> ref >>
            pointer >> drops;
        const auto colon = local.find(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        UdpSocketQueue out;
        out.waiting = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
        out.drops = std::stoull(drops);
        return out;
    }
    return std::nullopt;
}

inline std::optional<UdpSocketQueue> udp_socket_queue(std::uint16_t port) {
    for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream table(path);
        if (auto queue = udp_socket_queue_in(table, port)) return queue;
    }
    return std::nullopt;
}

// One UDP exchange with the proxy: the reply, or nothing within the wait.
// The default wait is only a bound for a hung proxy: an answer normally comes
// at once, and a loaded machine must not turn a late one into a failure.
inline std::optional<Bytes> udp_ask(const SocketAddress& to, const Bytes& query,
                                    std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    auto s = Socket::udp(to.family());
    s.bind(to.unspecified_like());
    s.set_recv_timeout(wait);
    s.connect(to);
    s.send(query.data(), query.size());
    std::uint8_t buf[4096];
    auto n = s.recv(buf, sizeof buf);
    if (!n) return std::nullopt;
    return Bytes(buf, buf + *n);
}

}  // namespace murvello_test
