// The proxy, the filters and the watchdog wired to the service's shared state.
#include <gtest/gtest.h>

#include "dns/proxy.h"
#include "dns_proxy_test_support.h"
#include "state/state.h"
#include "host/watchdog.h"
#include "host/wfp.h"
#include "wfp_test_support.h"

using namespace murvello_service;
using namespace murvello_test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<const rules::RuleSetDocument> blocking_document() {
    auto doc = std::make_shared<rules::RuleSetDocument>();
    rules::Rule r;
    r.id = "rule-ads";
    r.action = rules::RuleAction::Block;
    r.priority = 10;
    r.target = {rules::Target::Domain{"*.ads.example"}};
    doc->rules.push_back(r);
    return doc;
}

}  // namespace

TEST(NetworkOnState, BlockedQueryCountsAndRecordsTheHitInTheState) {
    PlatformRoot root;
    TempDir data;
    FakeUdpUpstream upstream([](const Bytes& q) { return std::vector<Bytes>{echo_reply(q, 1)}; });
    auto cfg = config::ServiceConfig::defaults(data.path());
    // Any free port: the watchdog probes the one the proxy bound.
    cfg.dns_listen = *config::SocketAddress::parse("127.0.0.1:0");
    cfg.dns_upstream_primary = to_config(upstream.address());
    cfg.dns_upstream_secondary = to_config(upstream.address());
    state::ServiceStateInit init;
    init.config = cfg;
    auto state = std::make_shared<state::ServiceState>(std::move(init));
    state->enforcement.document = blocking_document();

    auto proxy = dns_proxy::start(state);
    EXPECT_TRUE(state->dns_proxy_running);
    EXPECT_NE(proxy.udp_address.port(), 0);
    const auto blocked = dns_query("x.ads.example");
    const auto reply = udp_ask(proxy.udp_address, blocked);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[3], 0x83);
    const auto allowed = dns_query("ok.example");
    EXPECT_EQ(udp_ask(proxy.udp_address, allowed), echo_reply(allowed, 1));

    const auto counters = state::counters_json(*state);
    EXPECT_EQ(counters["dns_queries"], 2);
    EXPECT_EQ(counters["dns_blocked"], 1);
    EXPECT_EQ(counters["dns_allowed"], 1);
    {
        std::lock_guard lock(state->missed_blocks_mutex);
        ASSERT_EQ(state->missed_blocks.size(), 1u);
        EXPECT_EQ(state->missed_blocks.front().hostname, "x.ads.example");
        EXPECT_EQ(state->missed_blocks.front().rule_id, "rule-ads");
    }

    // The filters see the running proxy and the name rule.
    const auto record = wfp::apply_filters(*state);
    EXPECT_TRUE(record.doh_blocked);
    EXPECT_TRUE(record.quic_blocked);
    state::set_wfp_state(*state, record);

    // A tick of the watchdog on this state finds everything in place.
    auto host = watchdog::state_watchdog_host(state);
    watchdog::InternalWatchdog dog(*host);
    dog.tick();
    EXPECT_TRUE(state->dns_proxy_running);
    EXPECT_EQ(state::counters_json(*state)["tamper_events"], 0);

    wfp::remove_filters(*state);
    EXPECT_FALSE(state::wfp_health(*state).installed);
    EXPECT_TRUE(platform::wfp::testing::read_store().filters.empty());

    state->shutdown.trigger();
    // A watchdog started after shutdown ends without a tick.
    auto watchdog_thread = watchdog::start(state);
    watchdog_thread.join();
    proxy.join();
}

// After a refresh, workers that answer nothing more let the replaced rule set
// go; the next query takes the new one.
TEST(NetworkOnState, IdleWorkersLetAReplacedRuleSetGo) {
    TempDir data;
    FakeUdpUpstream upstream([](const Bytes& q) { return std::vector<Bytes>{echo_reply(q, 1)}; });
    auto cfg = config::ServiceConfig::defaults(data.path());
    cfg.dns_listen = *config::SocketAddress::parse("127.0.0.1:0");
    cfg.dns_upstream_primary = to_config(upstream.address());
    cfg.dns_upstream_secondary = to_config(upstream.address());
    state::ServiceStateInit init;
    init.config = cfg;
    auto state = std::make_shared<state::ServiceState>(std::move(init));
    auto document = blocking_document();
    const std::weak_ptr<const rules::RuleSetDocument> replaced = document;
    state->enforcement.document = std::move(document);

    auto proxy = dns_proxy::start(state);
    const auto blocked = dns_query("x.ads.example");
    // One to each worker.
    for (int i = 0; i < 8; ++i) {
        const auto reply = udp_ask(proxy.udp_address, blocked);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)[3], 0x83);
    }
    state::refresh_enforcement_snapshot(*state);  // no store: no document now
    EXPECT_TRUE(eventually([&] { return replaced.expired(); })) << "held by an idle worker";
    EXPECT_EQ(udp_ask(proxy.udp_address, blocked), echo_reply(blocked, 1));

    state->shutdown.trigger();
    proxy.join();
}
