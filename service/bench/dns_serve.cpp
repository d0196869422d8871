// dns_serve LISTEN UPSTREAM BLOCKLIST
// Runs the DNS proxy alone on a loopback address, blocking the names of the
// list file (one per line) as a category, until its standard input closes;
// prints "ready N names" once it answers, and the counters at the end. The
// Windows build's side of the DNS benchmark (dns-windows-vs-linux) runs it
// under wine; it has none of the Linux bench's signals.
#include <cstdio>
#include <iostream>
#include <string>

#include "dns/proxy.h"
#include "rules/categories.h"
#include "state/state.h"

using namespace murvello_service;

namespace {

bool is_loopback(const config::SocketAddress& a) { return a.is_v6 ? a.ip_text() == "::1" : a.address[0] == 127; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: dns_serve LISTEN UPSTREAM BLOCKLIST\n";
        return 2;
    }
    auto cfg = config::ServiceConfig::defaults("nonexistent");
    const auto listen = config::SocketAddress::parse(argv[1]);
    const auto upstream = config::SocketAddress::parse(argv[2]);
    // Benchmarks talk to loopback only.
    if (!listen || !upstream || !is_loopback(*listen) || !is_loopback(*upstream)) {
        std::cerr << "listen and upstream must be loopback addresses with a port\n";
        return 2;
    }
    cfg.dns_listen = *listen;
    cfg.dns_upstream_primary = *upstream;
    cfg.dns_upstream_secondary = *upstream;

    std::shared_ptr<const rules::categories::DomainSet> set;
    try {
        set = rules::categories::load_list(argv[3]).names;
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
    auto proxy = dns_proxy::start(st);
    std::printf("ready %zu names\n", set->size());
    std::fflush(stdout);
    while (std::cin.get() != std::char_traits<char>::eof()) {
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
