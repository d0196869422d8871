// Two uses:
//   dns_proxy_bench                      micro-benchmarks of the query path
//   dns_proxy_bench --serve LISTEN UPSTREAM BLOCKLIST
//       runs the proxy alone on a loopback address, blocking the names of the
//       list file (one per line) as a category, until SIGINT or SIGTERM; the
//       dns-vs-dnsmasq script drives it with dnsperf.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "dns/client_keys.h"
#include "dns/message.h"
#include "dns/proxy.h"
#include "rules/categories.h"
#include "rules/evaluator.h"
#include "state/state.h"

using namespace murvello_service;

namespace {

dns_proxy::Bytes query_for(const std::string& name, std::uint16_t id) {
    dns_proxy::Bytes q = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    while (start <= name.size()) {
        auto dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        q.push_back(static_cast<std::uint8_t>(dot - start));
        q.insert(q.end(), name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    q.insert(q.end(), {0, 0, 1, 0, 1});
    return q;
}

void BM_ParseQuery(benchmark::State& s) {
    const auto q = query_for("www.some-blocked-site.example.com", 7);
    for (auto _ : s) benchmark::DoNotOptimize(dns_proxy::parse_query(q));
}
BENCHMARK(BM_ParseQuery);

void BM_BlockAnswer(benchmark::State& s) {
    const auto q = query_for("www.some-blocked-site.example.com", 7);
    const auto parsed = dns_proxy::parse_query(q).question();
    for (auto _ : s) benchmark::DoNotOptimize(dns_proxy::block_response(config::BlockResponse::nxdomain, q, parsed));
}
BENCHMARK(BM_BlockAnswer);

// A sender to a loopback "proxy" socket (connected to it, as the system's
// resolver does, or not, as a flood's sockets may be), its port shared by
// `others` more sockets bound there too (SO_REUSEADDR, which anyone may set):
// the system walks all of them to find a sender that is not connected.
struct CrowdedPort {
    dns_proxy::Socket server = dns_proxy::Socket::udp(AF_INET);
    dns_proxy::Socket sender = dns_proxy::Socket::udp(AF_INET);
    std::vector<dns_proxy::Socket> crowd;
    dns_proxy::SocketAddress server_address, sender_address;

    CrowdedPort(std::size_t others, bool connected) {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        server.bind(*dns_proxy::SocketAddress::parse("127.0.0.1:0"));
        server_address = *server.local_address();
        const int on = 1;
        ::setsockopt(sender.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sender.bind(*dns_proxy::SocketAddress::parse("127.0.0.1:0"));
        sender_address = *sender.local_address();
        if (connected) sender.connect(server_address);
        for (std::size_t i = 0; i < others; ++i) {
            auto s = dns_proxy::Socket::udp(AF_INET);
            ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (!s.bind(sender_address)) break;
            crowd.push_back(std::move(s));
        }
    }
};

// One look-up of the sender's owner by the system (socket diagnostics).
void BM_OwnerLookupBySystem(benchmark::State& s) {
    CrowdedPort port(static_cast<std::size_t>(s.range(0)), s.range(1) != 0);
    for (auto _ : s) {
        benchmark::DoNotOptimize(dns_proxy::system_socket_owner(false, port.sender_address, port.server_address));
    }
    s.counters["sockets_on_port"] = static_cast<double>(port.crowd.size() + 1);
}
BENCHMARK(BM_OwnerLookupBySystem)
    ->ArgsProduct({{0, 2000, 15000}, {0, 1}})
    ->ArgNames({"others", "connected"})
    ->Unit(benchmark::kMicrosecond);

// The sender's key as a proxy worker takes it for each query once shares are
// weighed: the system is asked once a second per sender.
void BM_OwnerKeyAsTheProxyTakesIt(benchmark::State& s) {
    CrowdedPort port(static_cast<std::size_t>(s.range(0)), s.range(1) != 0);
    dns_proxy::ClientKeys keys(&dns_proxy::system_socket_owner, &std::chrono::steady_clock::now);
    for (auto _ : s) benchmark::DoNotOptimize(keys.key(port.sender_address, port.server_address));
    s.counters["sockets_on_port"] = static_cast<double>(port.crowd.size() + 1);
    s.counters["system_lookups"] = static_cast<double>(keys.lookups());
}
BENCHMARK(BM_OwnerKeyAsTheProxyTakesIt)
    ->ArgsProduct({{0, 2000, 15000}, {0, 1}})
    ->ArgNames({"others", "connected"})
    ->Unit(benchmark::kMicrosecond);

bool is_loopback(const config::SocketAddress& a) {
    return a.is_v6 ? a.ip_text() == "::1" : a.address[0] == 127;
}

int serve(const std::string& listen, const std::string& upstream, const std::string& list_file) {
    auto cfg = config::ServiceConfig::defaults("/nonexistent");
    auto l = config::SocketAddress::parse(listen);
    auto u = config::SocketAddress::parse(upstream);
    // Benchmarks talk to loopback only.
    if (!l || !u || !is_loopback(*l) || !is_loopback(*u)) {
        std::cerr << "listen and upstream must be loopback addresses with a port\n";
        return 2;
    }
    cfg.dns_listen = *l;
    cfg.dns_upstream_primary = *u;
    cfg.dns_upstream_secondary = *u;

    // Loaded the way the service loads an installed list, so the resident
    // memory measured is the service's.
    std::shared_ptr<const rules::categories::DomainSet> set;
    try {
        set = rules::categories::load_list(list_file).names;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    auto sets = std::make_shared<rules::categories::CategorySets>();
    (*sets)["adult"] = set;
    auto doc = std::make_shared<rules::RuleSetDocument>();
    rules::Rule r;
    r.id = "bench-category";
    r.action = rules::RuleAction::Block;
    r.priority = 10;
    r.target = {rules::Target::Category{rules::BlocklistCategory::Adult}};
    doc->rules.push_back(r);

    state::ServiceStateInit init;
    init.config = cfg;
    auto st = std::make_shared<state::ServiceState>(std::move(init));
    st->enforcement.document = doc;
    st->enforcement.categories = sets;

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto proxy = dns_proxy::start(st);
    std::printf("ready %zu names\n", set->size());
    // Only the enforcement snapshot holds the list now, as in the service.
    set.reset();
    sets.reset();
    std::fflush(stdout);
    int sig = 0;
    // SIGHUP loads the list again, on a thread of its own as a pipe request
    // would, and puts it in place of the previous one.
    int reloads = 0;
    while (sigwait(&signals, &sig) == 0 && sig == SIGHUP) {
        std::thread([&] {
            auto fresh = std::make_shared<rules::categories::CategorySets>();
            (*fresh)["adult"] = rules::categories::load_list(list_file).names;
            std::unique_lock lock(st->enforcement_mutex);
            st->enforcement.categories = std::move(fresh);
            // As a refresh does: the workers take the new lists, and let the
            // old ones go.
            st->enforcement_generation.fetch_add(1, std::memory_order_release);
        }).join();
        std::printf("reloaded %d\n", ++reloads);
        std::fflush(stdout);
    }
    st->shutdown.trigger();
    proxy.join();
    std::printf("queries=%llu blocked=%llu allowed=%llu upstream_errors=%llu shed=%llu\n",
                static_cast<unsigned long long>(st->counters.dns_queries.load()),
                static_cast<unsigned long long>(st->counters.dns_blocked.load()),
                static_cast<unsigned long long>(st->counters.dns_allowed.load()),
                static_cast<unsigned long long>(st->counters.dns_upstream_errors.load()),
                static_cast<unsigned long long>(st->counters.dns_shed.load()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--serve") {
        if (argc != 5) {
            std::cerr << "usage: dns_proxy_bench --serve LISTEN UPSTREAM BLOCKLIST\n";
            return 2;
        }
        return serve(argv[2], argv[3], argv[4]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
