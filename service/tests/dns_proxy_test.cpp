#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "dns/message.h"
#include "base/error.h"
#include "dns/threads.h"
#include "dns_proxy_test_support.h"
#include "platform/socket_owner.h"
#include "test_support.h"

#ifdef __linux__
#include <fcntl.h>
#include <grp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace murvello_service;
using namespace murvello_service::dns_proxy;
using namespace murvello_test;
using namespace std::chrono_literals;

namespace {

// Stands each loopback address in for a user of its own, so that two
// addresses of one test process are two local users.
std::optional<std::string> owner_by_address(bool, const SocketAddress& client, const SocketAddress&) {
    return client.ip_text();
}

struct ProxyFixture : ::testing::Test {
    TempDir data;
    std::unique_ptr<FakeUdpUpstream> primary;
    std::unique_ptr<FakeUdpUpstream> secondary;
    std::shared_ptr<TestHost> host;
    ProxyThreads proxy;
    ProxyTimings timings;

    void SetUp() override {
        timings.upstream = 300ms;
        timings.reader_poll = 50ms;
        timings.exchange_wait = 100ms;
        primary = std::make_unique<FakeUdpUpstream>([](const Bytes& q) { return std::vector<Bytes>{echo_reply(q, 1)}; });
        secondary =
            std::make_unique<FakeUdpUpstream>([](const Bytes& q) { return std::vector<Bytes>{echo_reply(q, 2)}; });
    }

    void start(std::optional<SocketAddress> primary_address = std::nullopt,
               config::BlockResponse mode = config::BlockResponse::nxdomain, int family = AF_INET) {
        auto cfg = config::ServiceConfig::defaults(data.path());
        cfg.dns_listen = to_config(loopback(family));
        cfg.dns_upstream_primary = to_config(primary_address.value_or(primary->address()));
        cfg.dns_upstream_secondary = to_config(secondary->address());
        cfg.dns_block_response = mode;
        host = std::make_shared<TestHost>(cfg);
        host->blocked = {"ads.example"};
        proxy = dns_proxy::start(host, timings);
    }

    void TearDown() override {
        if (host) host->shutdown();
        proxy.join();
    }

    std::uint64_t count(DnsCounter c) { return host->counter(c); }
};

}  // namespace

TEST_F(ProxyFixture, BlockedNameIsAnsweredWithoutUpstream) {
    start();
    EXPECT_TRUE(host->running_);
    const auto q = concat(dns_query("Ads.Example", 1, 0x4242, 0x0100, 1, 1), edns_opt());
    const auto reply = udp_ask(proxy.udp_address, q);
    ASSERT_TRUE(reply);
    const auto question = parse_query(q).question();
    EXPECT_EQ(*reply, block_response(config::BlockResponse::nxdomain, q, question));
    EXPECT_EQ((*reply)[3], 0x83);
    EXPECT_TRUE(primary->queries().empty());
    EXPECT_EQ(count(DnsCounter::queries), 1u);
    EXPECT_EQ(count(DnsCounter::blocked), 1u);
    EXPECT_EQ(host->hits, (std::vector<std::pair<std::string, std::string>>{{"ads.example", "rule-ads.example"}}));
}

TEST_F(ProxyFixture, ZeroIpModeAnswersBlockedAddresses) {
    start(std::nullopt, config::BlockResponse::zero_ip);
    const auto q = dns_query("ads.example", 28);
    const auto reply = udp_ask(proxy.udp_address, q);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, block_response(config::BlockResponse::zero_ip, q, parse_query(q).question()));
    EXPECT_EQ(reply->size(), q.size() + 28);
}

TEST_F(ProxyFixture, AllowedNameIsRelayedUnchangedWithItsEdnsRecord) {
    start();
    const auto q = concat(dns_query("www.example", 1, 0x0777, 0x0100, 1, 1), edns_opt());
    const auto reply = udp_ask(proxy.udp_address, q);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, echo_reply(q, 1));
    EXPECT_EQ(primary->queries(), std::vector<Bytes>{q});
    EXPECT_EQ(count(DnsCounter::allowed), 1u);
    EXPECT_EQ(host->decided(), std::vector<std::string>{"www.example"});
}

// Bytes after a reply's last record are no part of it and are not relayed.
TEST_F(ProxyFixture, BytesAfterAReplysLastRecordAreNotRelayed) {
    auto padded = [](const Bytes& q) { return concat(echo_reply(q, 1), dns_bytes({0xDE, 0xAD, 0xBE, 0xEF})); };
    FakeUdpUpstream udp([&](const Bytes& q) { return std::vector<Bytes>{padded(q)}; });
    FakeTcpUpstream tcp([&](const Bytes& q) { return framed(padded(q)); });
    start(udp.address());
    const auto q = concat(dns_query("pad.example", 1, 0x0808, 0x0100, 1, 1), edns_opt());
    EXPECT_EQ(udp_ask(proxy.udp_address, q), echo_reply(q, 1));
    EXPECT_EQ(dns_proxy::forward_udp(q, udp.address(), udp.address(), 1s).reply, echo_reply(q, 1));
    EXPECT_EQ(dns_proxy::forward_tcp(q, tcp.address(), tcp.address(), 1s).reply, echo_reply(q, 1));
}

TEST_F(ProxyFixture, RefusedOrSilentPrimaryFailsOverToSecondary) {
    start(closed_udp_port());
    const auto q = dns_query("a.example");
    EXPECT_EQ(udp_ask(proxy.udp_address, q), echo_reply(q, 2));
    host->shutdown();
    proxy.join();

    FakeUdpUpstream silent([](const Bytes&) { return std::vector<Bytes>{}; });
    start(silent.address());
    EXPECT_EQ(udp_ask(proxy.udp_address, q), echo_reply(q, 2));
    EXPECT_EQ(silent.queries().size(), 1u);
}

TEST_F(ProxyFixture, WrongIdsAreDiscardedUpToFour) {
    auto wrong = [](const Bytes& q) {
        Bytes r = echo_reply(q, 9);
        r[0] ^= 0xFF;
        return r;
    };
    FakeUdpUpstream one_wrong([&](const Bytes& q) { return std::vector<Bytes>{wrong(q), {0x12}, echo_reply(q, 1)}; });
    start(one_wrong.address());
    const auto q = dns_query("b.example");
    EXPECT_EQ(udp_ask(proxy.udp_address, q), echo_reply(q, 1));
    host->shutdown();
    proxy.join();

    FakeUdpUpstream four_wrong(
        [&](const Bytes& q) { return std::vector<Bytes>{wrong(q), wrong(q), wrong(q), wrong(q), echo_reply(q, 1)}; });
    start(four_wrong.address());
    EXPECT_EQ(udp_ask(proxy.udp_address, q), echo_reply(q, 2));
}

// Replies that carry the query's id but are not a reply to it: each is
// discarded like a wrong id, over UDP and over TCP.
std::vector<std::pair<const char*, std::function<Bytes(const Bytes&)>>> unfit_replies() {
    return {
        {"header only", [](const Bytes& q) { auto r = echo_reply(q, 0); r.resize(12); return r; }},
        {"cut short", [](const Bytes& q) { auto r = echo_reply(q, 0); r.resize(q.size() - 3); return r; }},
        {"the query echoed", [](const Bytes& q) { return q; }},
        {"another question",
         [](const Bytes& q) {
             auto r = echo_reply(dns_query("other.example", 1, 0), 0);
             r[0] = q[0];
             r[1] = q[1];
             return r;
         }},
        {"a counted answer missing", [](const Bytes& q) { auto r = echo_reply(q, 0); r.pop_back(); r[7] = 1; return r; }},
    };
}

TEST_F(ProxyFixture, RepliesThatDoNotAnswerTheQueryAreDiscarded) {
    for (const auto& [what, unfit] : unfit_replies()) {
        SCOPED_TRACE(what);
        FakeUdpUpstream bad_then_good([&](const Bytes& q) { return std::vector<Bytes>{unfit(q), echo_reply(q, 1)}; });
        start(bad_then_good.address());
        const auto q = dns_query("B.example", 1, 0x6161);
        EXPECT_EQ(udp_ask(proxy.udp_address, q), echo_reply(q, 1));
        host->shutdown();
        proxy.join();

        FakeUdpUpstream only_bad([&](const Bytes& q) { return std::vector<Bytes>{unfit(q), unfit(q), unfit(q), unfit(q)}; });
        start(only_bad.address());
        EXPECT_EQ(udp_ask(proxy.udp_address, q), echo_reply(q, 2)) << "four unfit replies fail the attempt";
        EXPECT_EQ(dns_proxy::forward_udp(q, only_bad.address(), only_bad.address(), 300ms).error, kWrongReply);
        host->shutdown();
        proxy.join();

        FakeTcpUpstream tcp_bad([&](const Bytes& q) { return framed(unfit(q)); });
        FakeTcpUpstream tcp_good([](const Bytes& q) { return framed(echo_reply(q, 8)); });
        const auto forwarded = dns_proxy::forward_tcp(q, tcp_bad.address(), tcp_good.address(), 1s);
        EXPECT_EQ(forwarded.reply, echo_reply(q, 8));
        EXPECT_EQ(tcp_bad.queries(), 1);
        EXPECT_EQ(dns_proxy::forward_tcp(q, tcp_bad.address(), tcp_bad.address(), 1s).error, kWrongReply);
    }
}

// A worker waiting for one upstream reply goes on answering its queue: the
// reply to a later query of the same worker does not wait for the first.
TEST_F(ProxyFixture, AWorkerWaitingOnAnUpstreamGoesOnWithItsQueue) {
    timings.upstream = std::chrono::hours(1);
    FakeUdpUpstream picky([](const Bytes& q) {
        if (parse_query(q).question().name == "slow.example") return std::vector<Bytes>{};
        return std::vector<Bytes>{echo_reply(q, 1)};
    });
    start(picky.address());
    auto waiting = Socket::udp(AF_INET);
    waiting.bind(loopback());
    waiting.connect(proxy.udp_address);
    const auto slow = dns_query("slow.example");
    ASSERT_TRUE(waiting.send(slow.data(), slow.size()));
    ASSERT_TRUE(eventually([&] { return picky.queries().size() == 1; }));
    // Seven more go to the seven other workers; the next is worker 0's again.
    for (int i = 1; i < 8; ++i) ASSERT_TRUE(udp_ask(proxy.udp_address, dns_query("pass" + std::to_string(i) + ".example")));
    const auto fast = dns_query("fast.example", 1, 0x4321);
    EXPECT_EQ(udp_ask(proxy.udp_address, fast), echo_reply(fast, 1));
    const auto workers = host->workers();
    ASSERT_EQ(workers.size(), 9u);
    EXPECT_EQ(workers.front(), "murvello-dns-udp-0");
    EXPECT_EQ(workers.back(), "murvello-dns-udp-0");
    EXPECT_EQ(count(DnsCounter::upstream_errors), 0u);
}

namespace dns_proxy_test {

// Sends `count` queries for name_of(i) with ids from `first` on `client`,
// pausing every 32 until the proxy has read them, so the system drops none.
void paced_send(Socket& client, const SocketAddress& proxy, int first, int count,
                const std::function<std::string(int)>& name_of) {
    for (int i = first; i < first + count; ++i) {
        const auto q = dns_query(name_of(i), 1, static_cast<std::uint16_t>(i));
        ASSERT_TRUE(client.send(q.data(), q.size()));
        if ((i + 1 - first) % 32 == 0 || i + 1 == first + count) {
            ASSERT_TRUE(eventually([&] {
                // The system's table may miss the socket while others open and close.
                const auto queue = udp_socket_queue(proxy.port());
                return queue && queue->waiting == 0;
            })) << i;
        }
    }
}

// paced_send to a proxy that forwards every query to `upstream`, which has
// seen `before` queries: every 32 it also waits until the upstream has them,
// so a starved upstream's socket overflows with none the proxy did send.
void paced_forward(Socket& client, const SocketAddress& proxy, int first, int count,
                   const std::function<std::string(int)>& name_of, FakeUdpUpstream& upstream, std::size_t before) {
    for (int step = first; step < first + count; step += 32) {
        const int n = std::min(32, first + count - step);
        ASSERT_NO_FATAL_FAILURE(paced_send(client, proxy, step, n, name_of));
        const auto seen = before + static_cast<std::size_t>(step + n - first);
        ASSERT_TRUE(eventually([&] { return upstream.queries().size() == seen; }))
            << "the upstream to have received " << seen << " queries, it has " << upstream.queries().size();
    }
}

std::uint8_t rcode_of(const Bytes& reply) { return reply.size() < 4 ? 0xFF : reply[3] & 0x0F; }

// A clock for the workers' waits that moves only when a test moves it.
std::atomic<std::int64_t> g_hand_clock_ms{0};
std::chrono::steady_clock::time_point hand_clock() {
    return std::chrono::steady_clock::time_point(std::chrono::hours(1) + std::chrono::milliseconds(g_hand_clock_ms.load()));
}

}  // namespace dns_proxy_test

using dns_proxy_test::paced_send;
using dns_proxy_test::paced_forward;
using dns_proxy_test::rcode_of;
using dns_proxy_test::hand_clock;
using dns_proxy_test::g_hand_clock_ms;

// A local user who keeps every upstream exchange waiting on a silent upstream
// must not silence the proxy: blocked and local names are still answered,
// and a forwarded query of that user's with no exchange free fails after a
// brief wait, counted as shed rather than as an upstream error.
TEST_F(ProxyFixture, WithEveryExchangeWaitingBlockedNamesAreAnsweredAndForwardsFailAfterABriefWait) {
    timings.upstream = std::chrono::hours(1);
    secondary.reset();
    secondary = std::make_unique<FakeUdpUpstream>([](const Bytes&) { return std::vector<Bytes>{}; });
    FakeUdpUpstream silent([](const Bytes&) { return std::vector<Bytes>{}; });
    start(silent.address());

    auto flood = Socket::udp(AF_INET);
    flood.bind(loopback());
    flood.connect(proxy.udp_address);
    constexpr int kExchanges = 8 * 64;
    // In steps the socket buffers hold, so the system drops none.
    for (int i = 0; i < kExchanges; ++i) {
        const auto q = dns_query("n" + std::to_string(i) + ".example", 1, static_cast<std::uint16_t>(i));
        ASSERT_TRUE(flood.send(q.data(), q.size()));
        if ((i + 1) % 32 == 0) {
            ASSERT_TRUE(eventually([&] { return silent.queries().size() == static_cast<std::size_t>(i + 1); })) << i;
        }
    }

    const auto blocked = dns_query("ads.example", 1, 0x5151);
    const auto blocked_reply = udp_ask(proxy.udp_address, blocked, 10s);
    ASSERT_TRUE(blocked_reply) << "a blocked name waits behind no exchange";
    EXPECT_EQ(*blocked_reply, block_response(config::BlockResponse::nxdomain, blocked, parse_query(blocked).question()));
    const auto local = dns_query("localhost", 1, 0x5252);
    EXPECT_TRUE(udp_ask(proxy.udp_address, local, 10s));

    const auto forwarded = dns_query("late.example", 1, 0x5353);
    ASSERT_TRUE(flood.send(forwarded.data(), forwarded.size()));
    std::uint8_t buf[512];
    flood.set_recv_timeout(10s);
    const auto n = flood.recv(buf, sizeof buf);
    ASSERT_TRUE(n) << "with no exchange free a forwarded query fails";
    EXPECT_EQ(Bytes(buf, buf + *n), build_reply(forwarded, parse_query(forwarded).question().end, 2, 0));
    EXPECT_EQ(count(DnsCounter::shed), 1u);
    EXPECT_EQ(count(DnsCounter::upstream_errors), 0u);
    EXPECT_EQ(silent.queries().size(), static_cast<std::size_t>(kExchanges));
}

// One client whose names are never answered holds every exchange: another
// client's forwarded names are still answered, each taking the place of the
// first client's oldest query, which fails. The first client's own queries
// beyond its share wait for a place, then fail; all of those count as shed.
TEST_F(ProxyFixture, OneClientsNeverAnsweredNamesLeaveOtherClientsTheirShare) {
    timings.upstream = std::chrono::hours(1);
    timings.socket_owner = &owner_by_address;
    FakeUdpUpstream picky([](const Bytes& q) {
        if (parse_query(q).question().name.rfind("never", 0) == 0) return std::vector<Bytes>{};
        return std::vector<Bytes>{echo_reply(q, 1)};
    });
    start(picky.address());
    auto flood = Socket::udp(AF_INET);
    ASSERT_TRUE(flood.bind(*SocketAddress::parse("127.0.0.2:0")));
    ASSERT_TRUE(flood.connect(proxy.udp_address));
    // Wine binds 127.0.0.1 whichever loopback address is asked for: there the
    // two clients would be one.
    if (flood.local_address()->ip_text() != "127.0.0.2") GTEST_SKIP() << "no second loopback address";
    flood.set_recv_timeout(10s);
    auto never = [](int i) { return "never" + std::to_string(i) + ".example"; };
    constexpr int kExchanges = 8 * 64;
    // Several readers may hand on a burst's datagrams out of order: those
    // whose order the test follows go one at a time.
    auto send_in_order = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            ASSERT_NO_FATAL_FAILURE(paced_send(flood, proxy.udp_address, i, 1, never));
            // Past the flood, the other client's eight have reached the upstream too.
            const auto seen = static_cast<std::size_t>(i + 1 + (i >= kExchanges ? 8 : 0));
            ASSERT_TRUE(eventually([&] { return picky.queries().size() == seen; })) << i;
        }
    };
    ASSERT_NO_FATAL_FAILURE(send_in_order(0, 8));
    ASSERT_NO_FATAL_FAILURE(paced_forward(flood, proxy.udp_address, 8, kExchanges - 8, never, picky, 8));

    // One to each worker.
    for (std::uint16_t i = 0; i < 8; ++i) {
        const auto q = dns_query("mine" + std::to_string(i) + ".example", 1, static_cast<std::uint16_t>(0x6000 + i));
        EXPECT_EQ(udp_ask(proxy.udp_address, q, 10s), echo_reply(q, 1)) << i;
    }
    std::set<int> failed;
    std::uint8_t buf[512];
    for (int i = 0; i < 8; ++i) {
        const auto n = flood.recv(buf, sizeof buf);
        ASSERT_TRUE(n);
        EXPECT_EQ(rcode_of(Bytes(buf, buf + *n)), 2);
        failed.insert(buf[0] << 8 | buf[1]);
    }
    EXPECT_EQ(failed, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7})) << "each worker's oldest";
    EXPECT_EQ(count(DnsCounter::shed), 8u);

    // Eight more take the places the other client left; the ninth finds none.
    ASSERT_NO_FATAL_FAILURE(send_in_order(kExchanges, 8));
    ASSERT_NO_FATAL_FAILURE(paced_send(flood, proxy.udp_address, kExchanges + 8, 1, never));
    const auto n = flood.recv(buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ((buf[0] << 8 | buf[1]), kExchanges + 8);
    EXPECT_EQ(rcode_of(Bytes(buf, buf + *n)), 2);
    EXPECT_EQ(count(DnsCounter::shed), 9u);
    EXPECT_EQ(count(DnsCounter::upstream_errors), 0u);
    EXPECT_EQ(picky.queries().size(), static_cast<std::size_t>(kExchanges + 8 + 8));
}

// A client whose queries keep failing for want of room hears of a few of
// them each second from each worker; the rest go unanswered (each answer to
// a port that thousands of sockets share costs the system a walk over them).
TEST_F(ProxyFixture, FailuresForWantOfRoomAreAnsweredAFewASecond) {
    timings.upstream = std::chrono::hours(1);
    timings.exchange_wait = std::chrono::hours(1);
    timings.now = &hand_clock;
    timings.socket_owner = &owner_by_address;
    FakeUdpUpstream silent([](const Bytes&) { return std::vector<Bytes>{}; });
    start(silent.address());
    auto flood = Socket::udp(AF_INET);
    ASSERT_TRUE(flood.bind(loopback()));
    ASSERT_TRUE(flood.connect(proxy.udp_address));
    flood.set_recv_timeout(30s);
    auto never = [](int i) { return "never" + std::to_string(i) + ".example"; };
    constexpr int kExchanges = 8 * 64;
    constexpr int kWaiting = 8 * static_cast<int>(kQueueCapacity);
    constexpr int kShed = 8 * 20;
    ASSERT_NO_FATAL_FAILURE(paced_forward(flood, proxy.udp_address, 0, kExchanges, never, silent, 0));
    ASSERT_NO_FATAL_FAILURE(paced_send(flood, proxy.udp_address, kExchanges, kWaiting + kShed, never));
    ASSERT_TRUE(eventually([&] { return count(DnsCounter::shed) == static_cast<std::uint64_t>(kShed); }))
        << "every query past the waiting ones to fail, " << count(DnsCounter::shed) << " have";

    // A second later each worker answers again; once those answers are in,
    // every earlier one is too (a worker sends in order).
    g_hand_clock_ms += 1001;
    const int later = kExchanges + kWaiting + kShed;
    ASSERT_NO_FATAL_FAILURE(paced_send(flood, proxy.udp_address, later, 8, never));
    int earlier = 0;
    std::set<int> now_answered;
    while (now_answered.size() < 8) {
        std::uint8_t buf[512];
        const auto n = flood.recv(buf, sizeof buf);
        ASSERT_TRUE(n) << "an answer to each of the last eight";
        ASSERT_EQ(rcode_of(Bytes(buf, buf + *n)), 2);
        const int id = buf[0] << 8 | buf[1];
        if (id >= later) now_answered.insert(id);
        else ++earlier;
    }
    EXPECT_EQ(earlier, 8 * 8) << "eight a worker of the " << kShed << " that failed within the second";
}

// A burst beyond the exchanges queues: with every exchange waiting on a slow
// upstream, a client's further queries wait for a place and are answered.
TEST_F(ProxyFixture, ABurstBeyondTheExchangesWaitsForAPlace) {
    timings.upstream = std::chrono::hours(1);
    timings.exchange_wait = std::chrono::hours(1);
    std::atomic<bool> answering{false};
    FakeUdpUpstream slow([&](const Bytes& q) {
        return answering ? std::vector<Bytes>{echo_reply(q, 1)} : std::vector<Bytes>{};
    });
    start(slow.address());
    auto client = Socket::udp(AF_INET);
    client.bind(loopback());
    client.connect(proxy.udp_address);
    client.set_recv_timeout(10s);
    auto burst = [](int i) { return "burst" + std::to_string(i) + ".example"; };
    constexpr int kExchanges = 8 * 64;
    constexpr int kBurst = kExchanges + 8;
    ASSERT_NO_FATAL_FAILURE(paced_forward(client, proxy.udp_address, 0, kExchanges, burst, slow, 0));
    // These find every exchange taken and wait for a place.
    ASSERT_NO_FATAL_FAILURE(paced_send(client, proxy.udp_address, kExchanges, kBurst - kExchanges, burst));

    answering = true;
    std::set<int> answered;
    std::uint8_t buf[512];
    auto read_until = [&](std::size_t total) {
        while (answered.size() < total) {
            const auto n = client.recv(buf, sizeof buf);
            if (!n) return false;
            const int id = buf[0] << 8 | buf[1];
            EXPECT_EQ(Bytes(buf, buf + *n), echo_reply(dns_query(burst(id), 1, static_cast<std::uint16_t>(id)), 1));
            answered.insert(id);
        }
        return true;
    };
    // In steps the client's socket holds.
    for (std::size_t first = 0; first < kExchanges; first += 32) {
        slow.answer_late(first, 32, [](const Bytes& q) { return std::vector<Bytes>{echo_reply(q, 1)}; });
        ASSERT_TRUE(read_until(first + 32)) << first;
    }
    ASSERT_TRUE(read_until(kBurst));
    EXPECT_EQ(count(DnsCounter::shed), 0u);
    EXPECT_EQ(count(DnsCounter::upstream_errors), 0u);
}

// Datagrams that do not answer do not start an attempt's wait again: past
// the wait from the query's sending, the next upstream is asked, however
// recently a wrong one came.
TEST_F(ProxyFixture, WrongIdsDoNotStartTheWaitAgain) {
    timings.upstream = 10s;
    timings.now = &hand_clock;
    auto upstream = Socket::udp(AF_INET);
    upstream.bind(loopback());
    upstream.set_recv_timeout(30s);
    start(*upstream.local_address());
    auto client = Socket::udp(AF_INET);
    client.bind(loopback());
    client.connect(proxy.udp_address);
    client.set_recv_timeout(30s);
    const auto q = dns_query("slow.example", 1, 0x0404);
    ASSERT_TRUE(client.send(q.data(), q.size()));
    std::uint8_t buf[512];
    SocketAddress exchange;
    ASSERT_TRUE(upstream.recv_from(buf, sizeof buf, exchange));
    auto wrong = echo_reply(q, 9);
    wrong[0] ^= 0xFF;
    for (int i = 0; i < 2; ++i) {
        g_hand_clock_ms += 6000;  // 6 s, then 12 s after the query went
        ASSERT_TRUE(upstream.send_to(wrong.data(), wrong.size(), exchange));
    }
    ASSERT_TRUE(eventually([&] { return secondary->queries().size() == 1; })) << "the wait was started again";
    const auto n = client.recv(buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(Bytes(buf, buf + *n), echo_reply(q, 2));
}

TEST_F(ProxyFixture, BothUpstreamsFailingGiveServerFailure) {
    secondary.reset();
    secondary = std::make_unique<FakeUdpUpstream>([](const Bytes&) { return std::vector<Bytes>{}; });
    start(closed_udp_port());
    const auto q = concat(dns_query("c.Example", 1, 0x0102, 0x0100, 1, 1), edns_opt());
    const auto reply = udp_ask(proxy.udp_address, q);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, build_reply(q, parse_query(q).question().end, 2, 0));
    EXPECT_EQ(count(DnsCounter::upstream_errors), 1u);
}

TEST_F(ProxyFixture, MalformedQueries) {
    start();
    EXPECT_FALSE(udp_ask(proxy.udp_address, dns_bytes({1, 2, 3, 4, 5}), 300ms));
    const auto no_question = dns_bytes({0xAB, 0xCD, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(udp_ask(proxy.udp_address, no_question), dns_bytes({0xAB, 0xCD, 0x80, 0x81, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(count(DnsCounter::queries), 2u);
    EXPECT_EQ(count(DnsCounter::malformed), 2u);
    EXPECT_TRUE(primary->queries().empty());
}

TEST_F(ProxyFixture, LocalhostIsAnsweredByTheProxyItself) {
    // Upstreams that never answer: the watchdog's probe must not depend on them.
    primary = std::make_unique<FakeUdpUpstream>([](const Bytes&) { return std::vector<Bytes>{}; });
    secondary = std::make_unique<FakeUdpUpstream>([](const Bytes&) { return std::vector<Bytes>{}; });
    start();
    const auto probe = dns_bytes({0xDB, 0x0A, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x6C,
                                  0x6F, 0x63, 0x61, 0x6C, 0x68, 0x6F, 0x73, 0x74, 0x00, 0x00, 0x01, 0x00, 0x01});
    const auto reply = udp_ask(proxy.udp_address, probe);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, localhost_response(probe, parse_query(probe).question()));
    EXPECT_TRUE(primary->queries().empty());
    EXPECT_TRUE(secondary->queries().empty());
}

TEST_F(ProxyFixture, ServesOnIpv6) {
    start(std::nullopt, config::BlockResponse::nxdomain, AF_INET6);
    EXPECT_EQ(proxy.udp_address.family(), AF_INET6);
    const auto q = dns_query("ads.example");
    const auto reply = udp_ask(proxy.udp_address, q);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[3], 0x83);
}

// Several clients at once, each with many queries in flight: every query
// gets its own answer (blocked, forwarded or format error) and the counters
// and block hits add up, whichever worker and burst handled it.
TEST_F(ProxyFixture, ManyClientsAtOnceEachGetTheirOwnAnswers) {
    start();
    constexpr int kClients = 4;
    constexpr int kPerClient = 400;
    constexpr int kWindow = 16;  // in flight per client, well within the socket's room
    auto query_of = [](int client, int i) -> Bytes {
        const auto id = static_cast<std::uint16_t>(i);
        const auto tag = std::to_string(client) + "-" + std::to_string(i);
        switch (i % 4) {
            case 0: return dns_query("w" + tag + ".example", 1, id);
            case 3: {  // a bare header without a question
                const auto hi = static_cast<std::uint8_t>(id >> 8);
                const auto lo = static_cast<std::uint8_t>(id);
                return Bytes{hi, lo, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            }
            default: return dns_query("b" + tag + ".example", 1, id);
        }
    };
    auto expected_reply = [](const Bytes& q, int i) -> Bytes {
        if (i % 4 == 0) return echo_reply(q, 1);
        if (i % 4 == 3) return format_error_reply(q);
        return block_response(config::BlockResponse::nxdomain, q, parse_query(q).question());
    };
    std::set<std::string> blocked_names;
    for (int c = 0; c < kClients; ++c) {
        for (int i = 0; i < kPerClient; ++i) {
            if (i % 4 == 1 || i % 4 == 2) {
                blocked_names.insert("b" + std::to_string(c) + "-" + std::to_string(i) + ".example");
            }
        }
    }
    host->blocked.insert(blocked_names.begin(), blocked_names.end());

    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            auto s = Socket::udp(AF_INET);
            s.bind(loopback());
            s.set_recv_timeout(10s);  // a bound for a hung proxy only
            s.connect(proxy.udp_address);
            std::vector<bool> answered(kPerClient, false);
            std::uint8_t buf[4096];
            for (int first = 0; first < kPerClient; first += kWindow) {
                const int last = std::min(first + kWindow, kPerClient);
                for (int i = first; i < last; ++i) {
                    const auto q = query_of(c, i);
                    s.send(q.data(), q.size());
                }
                for (int got = first; got < last; ++got) {
                    const auto n = s.recv(buf, sizeof buf);
                    if (!n || *n < 2) {
                        failures[c] = "no answer for a query of window " + std::to_string(first);
                        return;
                    }
                    const int i = buf[0] << 8 | buf[1];
                    const Bytes reply(buf, buf + *n);
                    if (i < first || i >= last || answered[i] || reply != expected_reply(query_of(c, i), i)) {
                        failures[c] = "wrong answer for id " + std::to_string(i);
                        return;
                    }
                    answered[i] = true;
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;

    const std::uint64_t total = kClients * kPerClient;
    EXPECT_EQ(count(DnsCounter::queries), total);
    EXPECT_EQ(count(DnsCounter::blocked), total / 2);
    EXPECT_EQ(count(DnsCounter::allowed), total / 4);
    EXPECT_EQ(count(DnsCounter::malformed), total / 4);
    EXPECT_EQ(count(DnsCounter::upstream_errors), 0u);
    std::set<std::string> hit_names;
    for (const auto& [name, rule] : host->hits) {
        EXPECT_EQ(rule, "rule-" + name);
        hit_names.insert(name);
    }
    EXPECT_EQ(host->hits.size(), blocked_names.size());
    EXPECT_EQ(hit_names, blocked_names);
}

TEST_F(ProxyFixture, DatagramsGoToTheWorkersInTurn) {
    start();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(udp_ask(proxy.udp_address, dns_query("n" + std::to_string(i) + ".example")));
    const auto workers = host->workers();
    ASSERT_EQ(workers.size(), 10u);
    for (std::size_t i = 0; i < workers.size(); ++i) {
        EXPECT_EQ(workers[i], "murvello-dns-udp-" + std::to_string(i % 8));
    }
}

namespace {

// Sends many datagrams to the proxy, pausing every few until the proxy has
// read them, so that the system never drops one for lack of room.
class PacedClient {
public:
    explicit PacedClient(const SocketAddress& proxy) : port_(proxy.port()) {
        socket_ = Socket::udp(AF_INET);
        socket_.bind(loopback());
        socket_.connect(proxy);
    }
    bool send(const std::string& name, std::uint16_t id) {
        const auto q = dns_query(name, 1, id);
        if (!socket_.send(q.data(), q.size())) return false;
        return ++sent_ % 32 != 0 || read_by_proxy();
    }
    bool read_by_proxy() {
        return eventually([&] {
            // The system's table may miss the socket while others open and close.
            const auto queue = udp_socket_queue(port_);
            return queue && queue->waiting == 0;
        });
    }
    std::optional<std::uint64_t> dropped_by_system() {
        std::optional<UdpSocketQueue> queue;
        eventually([&] { return (queue = udp_socket_queue(port_)).has_value(); });
        if (!queue) return std::nullopt;
        return queue->drops;
    }

    // Stops each of the eight workers in its decision with one packet in hand
    // (decisions must be held), then queues `queued` more behind them. The
    // names are forwarded ones: only those are sure to go to a worker.
    void hold_every_worker_then_queue(TestHost& host, std::uint16_t queued) {
        for (std::uint16_t id = 0; id < 8; ++id) ASSERT_TRUE(send("www.example", id));
        ASSERT_TRUE(eventually([&] { return host.decisions_waiting() == 8; }));
        for (std::uint16_t id = 8; id < 8 + queued; ++id) ASSERT_TRUE(send("www.example", id));
        ASSERT_TRUE(read_by_proxy());
    }

private:
    Socket socket_;
    std::uint16_t port_;
    std::size_t sent_ = 0;
};

}  // namespace

TEST_F(ProxyFixture, WithEveryQueueFullTheNextDatagramIsDroppedAndCountedAsShed) {
    timings.exchange_wait = std::chrono::hours(1);
    start();
    host->hold_decisions();
    PacedClient client(proxy.udp_address);

    // Each queue takes 128 behind the packet its worker holds.
    ASSERT_NO_FATAL_FAILURE(client.hold_every_worker_then_queue(*host, 8 * 128));
    ASSERT_TRUE(client.send("www.example", 9999));
    ASSERT_TRUE(eventually([&] { return count(DnsCounter::shed) == 1; }));
    EXPECT_EQ(count(DnsCounter::queries), 8u);
    EXPECT_EQ(client.dropped_by_system(), 0u);

    host->release_decisions();
    ASSERT_TRUE(eventually([&] { return count(DnsCounter::allowed) == 8 + 8 * 128; }));
    EXPECT_EQ(count(DnsCounter::queries), 8u + 8 * 128);
    EXPECT_EQ(count(DnsCounter::shed), 1u);
    EXPECT_EQ(count(DnsCounter::upstream_errors), 0u);
}

#ifdef __linux__
// On Linux the readers answer blocked and local names themselves: those
// wait for no worker, even with every worker stuck and its queue filling.
TEST_F(ProxyFixture, BlockedAndLocalNamesAreAnsweredWithEveryWorkerStuck) {
    start();
    host->hold_decisions();
    PacedClient client(proxy.udp_address);
    ASSERT_NO_FATAL_FAILURE(client.hold_every_worker_then_queue(*host, 8));

    const auto blocked = dns_query("ads.example", 1, 0x5151);
    EXPECT_EQ(udp_ask(proxy.udp_address, blocked),
              block_response(config::BlockResponse::nxdomain, blocked, parse_query(blocked).question()));
    const auto local = dns_query("localhost", 1, 0x5252);
    EXPECT_EQ(udp_ask(proxy.udp_address, local), localhost_response(local, parse_query(local).question()));
    EXPECT_EQ(count(DnsCounter::blocked), 1u);
    EXPECT_EQ(count(DnsCounter::queries), 8u + 2);
    EXPECT_EQ(host->hits, (std::vector<std::pair<std::string, std::string>>{{"ads.example", "rule-ads.example"}}));
    host->release_decisions();
}
#endif

TEST_F(ProxyFixture, AFullQueueIsSkippedAndTheTurnGoesOnAfterTheWorkerThatTookIt) {
    timings.exchange_wait = std::chrono::hours(1);
    start();
    host->hold_decisions("murvello-dns-udp-3");
    PacedClient client(proxy.udp_address);
    auto name = [](int i) { return "n" + std::to_string(i) + ".example"; };
    const int rounds = 129;  // worker 3 holds one packet and queues 128
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(client.send(name(i), 0));
    ASSERT_TRUE(eventually([&] { return host->decisions_waiting() == 1; }));
    // A round at a time, each answered by the seven free workers before the
    // next: a worker the system starves would otherwise fill its own queue,
    // and the turn would skip it as it skips worker 3.
    for (int i = 8; i < 8 * rounds; ++i) {
        ASSERT_TRUE(client.send(name(i), 0));
        if ((i + 1) % 8 == 0) {
            const auto round = static_cast<std::uint64_t>((i + 1) / 8);
            ASSERT_TRUE(eventually([&] { return count(DnsCounter::allowed) == 7u * round; }, std::chrono::minutes(1)))
                << "the free workers answered " << count(DnsCounter::allowed) << " of round " << round;
        }
    }
    ASSERT_TRUE(client.read_by_proxy());
    ASSERT_TRUE(eventually([&] { return count(DnsCounter::allowed) == 7u * rounds; }));
    // The last five one at a time, so that the order they are read in is the
    // order they were sent in.
    for (int i = 8 * rounds; i < 8 * rounds + 5; ++i) {
        ASSERT_TRUE(client.send(name(i), 0));
        ASSERT_TRUE(eventually([&] { return count(DnsCounter::allowed) == 7u * rounds + (i + 1 - 8 * rounds); }));
    }

    const auto names = host->decided();
    const auto workers = host->workers();
    std::map<std::string, std::string> worker_of;
    for (std::size_t i = 0; i < names.size(); ++i) worker_of[names[i]] = workers[i];
    const int last_round = 8 * rounds;
    EXPECT_EQ(worker_of[name(last_round + 2)], "murvello-dns-udp-2");
    EXPECT_EQ(worker_of[name(last_round + 3)], "murvello-dns-udp-4");  // 3 is full
    EXPECT_EQ(worker_of[name(last_round + 4)], "murvello-dns-udp-5");
    EXPECT_EQ(count(DnsCounter::upstream_errors), 0u);
    host->release_decisions();
    EXPECT_TRUE(eventually([&] { return count(DnsCounter::allowed) == 8u * rounds + 5; }));
}

TEST_F(ProxyFixture, PacketsStillQueuedAtShutdownGetNoAnswer) {
    start();
    host->hold_decisions();
    PacedClient client(proxy.udp_address);
    ASSERT_NO_FATAL_FAILURE(client.hold_every_worker_then_queue(*host, 16));

    host->shutdown();
    host->release_decisions();
    proxy.join();
    // The packets in the workers' hands are finished; the queued ones are dropped.
    EXPECT_EQ(count(DnsCounter::allowed), 8u);
    EXPECT_EQ(count(DnsCounter::queries), 8u);
}

TEST_F(ProxyFixture, StopsOnShutdownAndNamesItsThreads) {
    start();
    auto names = threads::running_names();
    for (const auto* expected : {"murvello-dns-udp-0", "murvello-dns-udp-7", "murvello-dns-udp", "murvello-dns-tcp"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
                  return n.rfind("murvello-dns", 0) == 0;
              })),
              proxy.threads.size());
    host->shutdown();
    proxy.join();
    names = threads::running_names();
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind("murvello-dns", 0) == 0; }),
              0);
}

TEST_F(ProxyFixture, PortInUseFailsTheStart) {
    auto taken = Socket::udp(AF_INET);
    taken.bind(loopback());
    auto cfg = config::ServiceConfig::defaults(data.path());
    cfg.dns_listen = to_config(*taken.local_address());
    auto h = std::make_shared<TestHost>(cfg);
    EXPECT_THROW(dns_proxy::start(h, timings), murvello_service::ServiceError);
    EXPECT_FALSE(h->running_);
}

// ---- TCP -------------------------------------------------------------------

namespace {

Socket tcp_connect(const SocketAddress& to) {
    auto s = Socket::tcp(to.family());
    s.connect(to);
    s.set_recv_timeout(3000ms);
    return s;
}

std::optional<Bytes> tcp_read(Socket& s) {
    std::uint8_t len[2];
    if (!s.read_exact(len, 2)) return std::nullopt;
    Bytes m((std::size_t{len[0]} << 8) | len[1]);
    if (!s.read_exact(m.data(), m.size())) return std::nullopt;
    return m;
}

// Closed rather than timed out: a peer that closes with our bytes still
// unread in its buffer resets the connection instead of ending it.
bool closed_by_peer(Socket& s) {
    std::uint8_t b;
    return !s.read_exact(&b, 1) && (s.last_error() == 0 || s.last_error() == ECONNRESET);
}

}  // namespace

TEST_F(ProxyFixture, TcpAnswersTwoQueriesOnOneConnection) {
    FakeTcpUpstream upstream([](const Bytes& q) { return framed(echo_reply(q, 7)); });
    start(upstream.address());
    auto s = tcp_connect(proxy.udp_address);
    const auto blocked = dns_query("ads.example", 1, 0x0001);
    const auto allowed = dns_query("ok.example", 1, 0x0002);
    const auto both = concat(framed(blocked), framed(allowed));
    ASSERT_TRUE(s.write_all(both.data(), both.size()));
    EXPECT_EQ(tcp_read(s), block_response(config::BlockResponse::nxdomain, blocked, parse_query(blocked).question()));
    EXPECT_EQ(tcp_read(s), echo_reply(allowed, 7));
    EXPECT_EQ(count(DnsCounter::queries), 2u);
}

TEST_F(ProxyFixture, TcpZeroLengthAndMalformedCloseTheConnection) {
    start();
    auto a = tcp_connect(proxy.udp_address);
    const auto zero = dns_bytes({0, 0});
    a.write_all(zero.data(), zero.size());
    EXPECT_TRUE(closed_by_peer(a));

    auto b = tcp_connect(proxy.udp_address);
    const auto bad = framed(dns_bytes({1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    b.write_all(bad.data(), bad.size());
    EXPECT_TRUE(closed_by_peer(b));
    EXPECT_EQ(count(DnsCounter::malformed), 1u);
}

TEST_F(ProxyFixture, TcpClientIdleForTheWholeWaitIsDisconnected) {
    timings.tcp_idle = 200ms;
    start();
    auto s = tcp_connect(proxy.udp_address);
    const auto q = dns_query("ads.example");
    const auto f = framed(q);
    ASSERT_TRUE(s.write_all(f.data(), f.size()));
    EXPECT_TRUE(tcp_read(s));
    // The client's own wait is 3 s; the proxy hangs up long before.
    EXPECT_TRUE(closed_by_peer(s));
}

// A query that trickles in a byte at a time must still arrive whole within
// the wait: each byte does not start the wait again.
TEST_F(ProxyFixture, TcpQueryTricklingInIsCutOffAtItsDeadline) {
    timings.tcp_idle = 300ms;
    start();
    auto s = tcp_connect(proxy.udp_address);
    s.set_recv_timeout(30s);
    const auto f = framed(dns_query("ads.example"));
    std::atomic<bool> closed{false};
    std::thread dripper([&] {
        for (std::size_t i = 0; i < f.size() && !closed; ++i) {
            if (!s.write_all(&f[i], 1)) return;
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_TRUE(closed_by_peer(s));
    closed = true;
    dripper.join();
    EXPECT_EQ(count(DnsCounter::queries), 0u);
}

// Clients beyond the cap are closed at once; a place freed is taken again.
// At the cap, the connection that has gone longest without a whole query
// makes room: a client that sends nothing (or trickles) cannot lock out one
// that asks.
TEST_F(ProxyFixture, AtTheCapTheStalestConnectionMakesRoomForANewOne) {
    timings.tcp_idle = std::chrono::hours(1);
    timings.accept_poll = 5ms;  // each client here waits for its answer before the next connects
    start();
    const auto f = framed(dns_query("ads.example"));
    std::vector<Socket> held;
    held.push_back(tcp_connect(proxy.udp_address));  // never sends a whole query
    const std::uint8_t one_byte = 0;
    ASSERT_TRUE(held.back().write_all(&one_byte, 1));
    for (std::size_t i = 1; i < kMaxTcpConnections; ++i) {
        held.push_back(tcp_connect(proxy.udp_address));
        ASSERT_TRUE(held.back().write_all(f.data(), f.size()));
        ASSERT_TRUE(tcp_read(held.back()));
    }

    for (int round = 0; round < 3; ++round) {
        auto next = tcp_connect(proxy.udp_address);
        next.set_recv_timeout(30s);
        ASSERT_TRUE(next.write_all(f.data(), f.size()));
        EXPECT_TRUE(tcp_read(next)) << "round " << round;
        held.push_back(std::move(next));
    }
    held.front().set_recv_timeout(30s);
    EXPECT_TRUE(closed_by_peer(held.front())) << "the one without a whole query went first";
    EXPECT_TRUE(closed_by_peer(held[1]));
    EXPECT_TRUE(closed_by_peer(held[2]));
    // The later ones still ask and get answers.
    for (std::size_t i : {std::size_t{3}, kMaxTcpConnections - 1, held.size() - 1}) {
        ASSERT_TRUE(held[i].write_all(f.data(), f.size()));
        EXPECT_TRUE(tcp_read(held[i])) << i;
    }
}

// Connections that send nothing, however many come, close among themselves:
// a connection that has asked keeps its place, and so does a new one whose
// query came with it. A client holding more places than another gives up
// its own first, even connections that have asked.
TEST_F(ProxyFixture, ConnectionsThatSendNothingOrComeFromOneClientDoNotPushOutOthers) {
    timings.tcp_idle = std::chrono::hours(1);
    timings.socket_owner = &owner_by_address;
    timings.accept_poll = 5ms;
    start();
    const auto f = framed(dns_query("ads.example"));
    auto asked = tcp_connect(proxy.udp_address);
    asked.set_recv_timeout(30s);
    ASSERT_TRUE(asked.write_all(f.data(), f.size()));
    ASSERT_TRUE(tcp_read(asked));
    auto fresh = tcp_connect(proxy.udp_address);
    fresh.set_recv_timeout(30s);
    ASSERT_TRUE(fresh.write_all(f.data(), f.size()));

    std::vector<Socket> silent;
    for (std::size_t i = 0; i < kMaxTcpConnections + 8; ++i) silent.push_back(tcp_connect(proxy.udp_address));
    // The 66 places of the 74 are full by the eighth one closed: the first
    // ones that never asked go.
    silent[7].set_recv_timeout(30s);
    ASSERT_TRUE(closed_by_peer(silent[7]));
    EXPECT_TRUE(tcp_read(fresh)) << "its query came with it";
    ASSERT_TRUE(asked.write_all(f.data(), f.size()));
    EXPECT_TRUE(tcp_read(asked)) << "it had asked";

    // Another client that asks on many connections gives up its own places.
    silent.clear();
    std::vector<Socket> other;
    for (std::size_t i = 0; i < kMaxTcpConnections + 8; ++i) {
        auto s = Socket::tcp(AF_INET);
        ASSERT_TRUE(s.bind(*SocketAddress::parse("127.0.0.2:0")));
        // Wine binds 127.0.0.1 whichever loopback address is asked for: there
        // the two clients would be one.
        if (s.local_address()->ip_text() != "127.0.0.2") GTEST_SKIP() << "no second loopback address";
        ASSERT_TRUE(s.connect(proxy.udp_address));
        s.set_recv_timeout(30s);
        ASSERT_TRUE(s.write_all(f.data(), f.size()));
        ASSERT_TRUE(tcp_read(s)) << i;
        other.push_back(std::move(s));
    }
    ASSERT_TRUE(closed_by_peer(other.front()));
    for (auto* s : {&asked, &fresh}) {
        ASSERT_TRUE(s->write_all(f.data(), f.size()));
        EXPECT_TRUE(tcp_read(*s));
    }
}

TEST_F(ProxyFixture, TcpUpstreamZeroLengthFailsOverAndBothDownGiveServerFailure) {
    FakeTcpUpstream zero([](const Bytes&) { return dns_bytes({0, 0}); });
    FakeTcpUpstream good([](const Bytes& q) { return framed(echo_reply(q, 8)); });
    auto cfg = config::ServiceConfig::defaults(data.path());
    cfg.dns_listen = to_config(loopback());
    cfg.dns_upstream_primary = to_config(zero.address());
    cfg.dns_upstream_secondary = to_config(good.address());
    host = std::make_shared<TestHost>(cfg);
    proxy = dns_proxy::start(host, timings);
    auto s = tcp_connect(proxy.udp_address);
    const auto q = dns_query("d.example");
    const auto f = framed(q);
    s.write_all(f.data(), f.size());
    EXPECT_EQ(tcp_read(s), echo_reply(q, 8));
    EXPECT_EQ(zero.queries(), 1);
    host->shutdown();
    proxy.join();

    // Nothing listens on either upstream: a server failure, and the connection stays open.
    start(closed_udp_port());
    auto t = tcp_connect(proxy.udp_address);
    for (int i = 0; i < 2; ++i) {
        t.write_all(f.data(), f.size());
        EXPECT_EQ(tcp_read(t), build_reply(q, parse_query(q).question().end, 2, 0));
    }
}

namespace {
std::optional<std::string> owner_found(bool, const SocketAddress&, const SocketAddress&) { return "u"; }
std::optional<std::string> owner_not_found(bool, const SocketAddress&, const SocketAddress&) { return std::nullopt; }
}  // namespace

// A sender is the user owning its socket, whatever address it sends from; a
// sender whose socket cannot be found (closed, or an address made up with
// IP_FREEBIND, which needs no privilege) never gets a share of its own, so a
// stream of made-up addresses is one client, not many.
TEST(DnsClientKey, SendersAreTheirUsersAndAllWithNoOwnerShareOneKey) {
    const struct {
        const char* client;
        bool found;
        const char* key;
    } cases[] = {
        {"127.0.0.1:5000", true, "user u"},
        {"127.9.8.7:5000", true, "user u"},
        {"[::1]:5000", true, "user u"},
        {"[::ffff:127.0.0.2]:5000", true, "user u"},
        {"10.0.0.1:5000", true, "user u"},
        {"[2001:db8::7]:5000", true, "user u"},
        {"127.0.0.1:5000", false, "unowned"},
        {"127.255.255.254:1", false, "unowned"},
        {"[::1]:5000", false, "unowned"},
        {"128.0.0.1:5000", false, "unowned"},
        {"[::2]:5000", false, "unowned"},
        {"[2001:db8::7]:5000", false, "unowned"},
        {"[2001:db8::8]:5000", false, "unowned"},
        {"[::ffff:10.0.0.1]:5000", false, "unowned"},
    };
    const auto server = *SocketAddress::parse("127.0.0.1:53");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        const auto client = SocketAddress::parse(c.client);
        ASSERT_TRUE(client);
        EXPECT_EQ(client_key(false, *client, server, c.found ? &owner_found : &owner_not_found), c.key);
    }
}

namespace dns_proxy_test {

// Counts the proxy's questions to the system about who sent a query.
std::atomic<int> g_owner_lookups{0};
std::optional<std::string> counted_owner(bool, const SocketAddress& client, const SocketAddress&) {
    ++g_owner_lookups;
    return client.ip_text();
}

}  // namespace dns_proxy_test

// What one look-up of a sender's owner costs is the system's to set (another
// user's thousands of sockets on one port make the system walk them all), so
// a sender that keeps sending is looked up once a moment, not per query: a
// flood from one socket past every exchange asks once for each worker, and
// again only once the moment has passed.
TEST_F(ProxyFixture, ASendersOwnerIsLookedUpOnceAMomentNotForEachQuery) {
    using dns_proxy_test::g_owner_lookups;
    timings.upstream = std::chrono::hours(1);
    timings.exchange_wait = std::chrono::hours(1);
    timings.now = &hand_clock;
    timings.socket_owner = &dns_proxy_test::counted_owner;
    g_owner_lookups = 0;
    FakeUdpUpstream silent([](const Bytes&) { return std::vector<Bytes>{}; });
    start(silent.address());
    auto flood = Socket::udp(AF_INET);
    ASSERT_TRUE(flood.bind(loopback()));
    ASSERT_TRUE(flood.connect(proxy.udp_address));
    auto never = [](int i) { return "never" + std::to_string(i) + ".example"; };
    constexpr int kExchanges = 8 * 64;
    ASSERT_NO_FATAL_FAILURE(paced_forward(flood, proxy.udp_address, 0, kExchanges, never, silent, 0));
    EXPECT_EQ(g_owner_lookups.load(), 0) << "with exchanges free, no share is weighed";

    // Each of these finds its worker's exchanges taken: the shares are weighed.
    constexpr int kPast = 64;
    ASSERT_NO_FATAL_FAILURE(paced_send(flood, proxy.udp_address, kExchanges, kPast, never));
    ASSERT_TRUE(eventually([&] { return count(DnsCounter::queries) == kExchanges + kPast; }))
        << "the proxy to have taken up " << kExchanges + kPast << " queries";
    EXPECT_LE(g_owner_lookups.load(), static_cast<int>(kWorkers)) << "one look-up per worker, not per query";
    EXPECT_GE(g_owner_lookups.load(), 1);

    const int before = g_owner_lookups.load();
    g_hand_clock_ms += 1001;
    ASSERT_NO_FATAL_FAILURE(paced_send(flood, proxy.udp_address, kExchanges + kPast, kPast, never));
    ASSERT_TRUE(eventually([&] { return count(DnsCounter::queries) == kExchanges + 2 * kPast; }))
        << "the proxy to have taken up " << kExchanges + 2 * kPast << " queries";
    EXPECT_TRUE(eventually([&] { return g_owner_lookups.load() > before; }))
        << "a look-up once the moment has passed: the answer is kept for a moment only";
    EXPECT_LE(g_owner_lookups.load(), before + static_cast<int>(kWorkers));
}

#ifdef __linux__

namespace dns_proxy_test {

// Sends a query for name_of(i) from a fresh socket and closes it at once: its
// sender has no owner by the time the proxy weighs the shares.
void send_from_closed_socket(const SocketAddress& from, const SocketAddress& to, int i,
                             const std::function<std::string(int)>& name_of) {
    auto s = Socket::udp(to.family());
    ASSERT_TRUE(s.bind(from));
    ASSERT_TRUE(s.connect(to));
    const auto q = dns_query(name_of(i), 1, static_cast<std::uint16_t>(i));
    ASSERT_TRUE(s.send(q.data(), q.size()));
}

}  // namespace dns_proxy_test

// A proxy listening on every address: a sender whose socket is connected to
// the address it sends to (as the system's resolver does) is found by that
// address, not by the listener's wildcard, and so is not taken for one of the
// senders with no owner that hold every exchange. Its names are answered.
TEST_F(ProxyFixture, OnAWildcardListenerAConnectedSenderIsFoundByTheAddressItSentTo) {
    timings.upstream = std::chrono::hours(1);
    constexpr int kExchanges = 8 * 64;
    const struct {
        const char* listen;
        const char* client;
    } listeners[] = {{"0.0.0.0:0", "127.0.0.1"}, {"[::]:0", "::1"}};
    for (const auto& l : listeners) {
        SCOPED_TRACE(l.listen);
        const int family = std::string(l.listen).front() == '[' ? AF_INET6 : AF_INET;
        if (family == AF_INET6 && !Socket::udp(AF_INET6).bind(loopback(AF_INET6))) {
            GTEST_SKIP() << "no IPv6 loopback";
        }
        FakeUdpUpstream picky([](const Bytes& q) {
            if (parse_query(q).question().name.rfind("never", 0) == 0) return std::vector<Bytes>{};
            return std::vector<Bytes>{echo_reply(q, 1)};
        });
        auto cfg = config::ServiceConfig::defaults(data.path());
        cfg.dns_listen = *config::SocketAddress::parse(l.listen);
        cfg.dns_upstream_primary = to_config(picky.address());
        cfg.dns_upstream_secondary = to_config(picky.address());
        host = std::make_shared<TestHost>(cfg);
        proxy = dns_proxy::start(host, timings);
        const auto proxy_address = loopback(family).with_port(proxy.udp_address.port());
        auto never = [](int i) { return "never" + std::to_string(i) + ".example"; };
        for (int i = 0; i < kExchanges; ++i) {
            ASSERT_NO_FATAL_FAILURE(dns_proxy_test::send_from_closed_socket(loopback(family), proxy_address, i, never));
            if ((i + 1) % 32 == 0) {
                ASSERT_TRUE(eventually([&] { return picky.queries().size() == static_cast<std::size_t>(i + 1); }))
                    << "the upstream to have received " << i + 1 << " queries, it has " << picky.queries().size();
            }
        }
        int answered = 0;
        for (std::uint16_t i = 0; i < 8; ++i) {
            const auto q = dns_query("mine" + std::to_string(i) + ".example", 1, static_cast<std::uint16_t>(0x6000 + i));
            answered += udp_ask(proxy_address, q, 60s) == echo_reply(q, 1) ? 1 : 0;
        }
        EXPECT_EQ(answered, 8) << "one to each worker, each answered";
        EXPECT_EQ(count(DnsCounter::shed), 8u) << "the senders with no owner made way";
        host->shutdown();
        proxy.join();
    }
}

#endif

#ifdef __linux__

namespace {

// A client run by another local user (nobody, 65534): a child process that
// gives up root before `body` runs. The test process has threads, so the
// child makes system calls only. It tells the test a byte at a time
// (report) and waits for the test's go-ahead where it needs one.
class OtherUser {
public:
    explicit OtherUser(const std::function<void(int report, int go)>& body) {
        if (::pipe2(report_, O_CLOEXEC) != 0 || ::pipe2(go_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report_[0]);
            ::close(go_[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            body(report_[1], go_[0]);
            ::_exit(0);
        }
        ::close(report_[1]);
        ::close(go_[0]);
    }
    ~OtherUser() {
        ::close(report_[0]);
        ::close(go_[1]);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // The child's next byte; nothing when none comes within a minute.
    std::optional<std::uint8_t> report() {
        pollfd p{report_[0], POLLIN, 0};
        if (::poll(&p, 1, 60'000) != 1) return std::nullopt;
        std::uint8_t b = 0;
        if (::read(report_[0], &b, 1) != 1) return std::nullopt;
        return b;
    }
    void go() { (void)!::write(go_[1], "g", 1); }
    // Whether the child has told something that is not read yet.
    bool has_report() {
        pollfd p{report_[0], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    // ---- for the child ----
    static void tell(int report, std::uint8_t b) { (void)!::write(report, &b, 1); }
    static void wait_go(int go) {
        char b;
        (void)!::read(go, &b, 1);
    }
    // Whether the test has given the go-ahead, without taking it.
    static bool gone_ahead(int go) {
        pollfd p{go, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    // A socket from 127.0.0.1 to `to`, waiting at most 30 s for each reply.
    static int connected(int type, const SocketAddress& to) {
        const int fd = ::socket(AF_INET, type, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{30, 0};
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 || ::connect(fd, to.sa(), to.len()) != 0) {
            return -1;
        }
        return fd;
    }
    static bool read_all(int fd, std::uint8_t* out, std::size_t n) {
        for (std::size_t done = 0; done < n;) {
            const ssize_t got = ::recv(fd, out + done, n - done, 0);
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    // Sends `query` (framed already over TCP) and reads one reply: true when
    // it answers the query's id with the response code `rcode`.
    static bool ask(int fd, const Bytes& query, bool tcp, std::uint8_t rcode = 0) {
        if (fd < 0 || ::send(fd, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) {
            return false;
        }
        std::uint8_t reply[4096];
        const std::size_t id_at = tcp ? 2 : 0;
        if (tcp) {
            std::uint8_t len[2];
            if (!read_all(fd, len, 2)) return false;
            const std::size_t n = (std::size_t{len[0]} << 8) | len[1];
            if (n < 4 || n > sizeof reply || !read_all(fd, reply, n)) return false;
        } else if (::recv(fd, reply, sizeof reply, 0) < 4) {
            return false;
        }
        return reply[0] == query[id_at] && reply[1] == query[id_at + 1] && (reply[3] & 0x0F) == rcode;
    }

private:
    int report_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace

// One local user keeps every upstream exchange waiting, from 127.0.0.1 like
// everyone or from a new loopback address for each query: another local user
// on 127.0.0.1 still gets its names answered, each taking the place of the
// first user's oldest query.
TEST_F(ProxyFixture, EachLocalUserHasItsOwnShareWhateverLoopbackAddressesTheOtherUses) {
    timings.upstream = std::chrono::hours(1);
    constexpr int kExchanges = 8 * 64;
    for (const bool cycling : {false, true}) {
        SCOPED_TRACE(cycling ? "a new address for each query" : "all from 127.0.0.1");
        FakeUdpUpstream picky([](const Bytes& q) {
            if (parse_query(q).question().name.rfind("never", 0) == 0) return std::vector<Bytes>{};
            return std::vector<Bytes>{echo_reply(q, 1)};
        });
        start(picky.address());
        std::vector<Socket> flood;
        for (int i = 0; i < kExchanges; ++i) {
            if (flood.empty() || cycling) {
                auto s = Socket::udp(AF_INET);
                const auto from = cycling ? "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":0"
                                          : std::string("127.0.0.1:0");
                ASSERT_TRUE(s.bind(*SocketAddress::parse(from)));
                ASSERT_TRUE(s.connect(proxy.udp_address));
                flood.push_back(std::move(s));
            }
            ASSERT_NO_FATAL_FAILURE(paced_send(flood.back(), proxy.udp_address, i, 1,
                                               [](int n) { return "never" + std::to_string(n) + ".example"; }));
            // A starved upstream's socket would otherwise overflow.
            if ((i + 1) % 32 == 0 || i + 1 == kExchanges) {
                ASSERT_TRUE(eventually([&] { return picky.queries().size() == static_cast<std::size_t>(i + 1); }))
                    << "the upstream to have received " << i + 1 << " queries, it has " << picky.queries().size();
            }
        }

        std::vector<Bytes> mine;
        for (std::uint16_t i = 0; i < 8; ++i) {
            mine.push_back(dns_query("mine" + std::to_string(i) + ".example", 1, static_cast<std::uint16_t>(0x6000 + i)));
        }
        const auto proxy_address = proxy.udp_address;
        OtherUser other([&](int report, int) {
            const int fd = OtherUser::connected(SOCK_DGRAM, proxy_address);
            std::uint8_t answered = 0;
            for (const auto& q : mine) answered += OtherUser::ask(fd, q, false) ? 1 : 0;
            OtherUser::tell(report, answered);
        });
        EXPECT_EQ(other.report(), std::optional<std::uint8_t>(8)) << "one to each worker, each answered";
        EXPECT_EQ(count(DnsCounter::shed), 8u) << "the first user's oldest queries made way";
        host->shutdown();
        proxy.join();
    }
}

// A local user's connection that has asked keeps its place, and a new one of
// that user is served, while another local user opens more connections than
// there are places, each from a loopback address of its own and each asking.
TEST_F(ProxyFixture, ALocalUsersConnectionsKeepTheirPlacesWhileAnotherUserFloodsFromManyAddresses) {
    timings.tcp_idle = std::chrono::hours(1);
    timings.accept_poll = 5ms;
    start();
    // A blocked name: answered at once, with no upstream.
    const auto f = framed(dns_query("ads.example", 1, 0x7001));
    constexpr std::uint8_t kNxDomain = 3;
    const auto proxy_address = proxy.udp_address;
    OtherUser other([&](int report, int go) {
        const int kept = OtherUser::connected(SOCK_STREAM, proxy_address);
        OtherUser::tell(report, OtherUser::ask(kept, f, true, kNxDomain) ? 1 : 0);
        OtherUser::wait_go(go);
        std::uint8_t answered = OtherUser::ask(kept, f, true, kNxDomain) ? 1 : 0;
        answered += OtherUser::ask(OtherUser::connected(SOCK_STREAM, proxy_address), f, true, kNxDomain) ? 1 : 0;
        OtherUser::tell(report, answered);
    });
    ASSERT_EQ(other.report(), std::optional<std::uint8_t>(1));

    std::vector<Socket> flood;
    for (std::size_t i = 0; i < kMaxTcpConnections + 8; ++i) {
        auto s = Socket::tcp(AF_INET);
        ASSERT_TRUE(s.bind(*SocketAddress::parse("127.2.0." + std::to_string(i + 1) + ":0")));
        ASSERT_TRUE(s.connect(proxy.udp_address));
        s.set_recv_timeout(30s);
        ASSERT_TRUE(s.write_all(f.data(), f.size()));
        ASSERT_TRUE(tcp_read(s)) << i;
        flood.push_back(std::move(s));
    }
    ASSERT_TRUE(closed_by_peer(flood.front())) << "the flooding user gave up its own places";
    other.go();
    EXPECT_EQ(other.report(), std::optional<std::uint8_t>(2)) << "the kept connection and a new one are answered";
}

namespace {

// While shut, the TCP listener waits inside its owner look-up: the proxy then
// takes no connection off the system's queue, as when it is busy with a burst.
struct OwnerGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool shut = false;

    static OwnerGate& instance() {
        static OwnerGate gate;
        return gate;
    }
    void set(bool now_shut) {
        {
            std::lock_guard lock(mutex);
            shut = now_shut;
        }
        changed.notify_all();
    }
};

std::optional<std::string> owner_behind_gate(bool tcp, const SocketAddress& client, const SocketAddress& server) {
    auto& gate = OwnerGate::instance();
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return !gate.shut; });
    }
    return system_socket_owner(tcp, client, server);
}

std::size_t system_accept_queue_limit() {
    std::ifstream in("/proc/sys/net/core/somaxconn");
    std::size_t n = 0;
    in >> n;
    return n;
}

}  // namespace

// A local user floods the proxy with more connections than it accepts while
// busy: another user's fresh connection still finds room in the queue, and
// once the proxy takes them all the flood gives up its own places, not the
// other user's, which gets its answer.
TEST_F(ProxyFixture, AnotherUsersFreshConnectionIsAnsweredThroughAFloodOfConnections) {
    constexpr std::size_t kFlood = 1000;
    if (system_accept_queue_limit() < kFlood + 8) GTEST_SKIP() << "the system queues fewer connections than the flood";
    timings.tcp_idle = std::chrono::hours(1);
    timings.socket_owner = &owner_behind_gate;
    struct Reopen {
        ~Reopen() { OwnerGate::instance().set(false); }
    } reopen;
    OwnerGate::instance().set(true);
    start();
    const auto proxy_address = proxy.udp_address;
    OtherUser flooder([&](int report, int go) {
        int fds[kFlood];
        for (auto& fd : fds) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd >= 0) (void)::connect(fd, proxy_address.sa(), proxy_address.len());
        }
        OtherUser::tell(report, 1);
        OtherUser::wait_go(go);
    });
    ASSERT_EQ(flooder.report(), std::optional<std::uint8_t>(1));

    const auto f = framed(dns_query("ads.example", 1, 0x7002));
    auto mine = Socket::tcp(AF_INET);
    ASSERT_TRUE(mine.connect(proxy_address, 60s)) << "the system dropped the connection: its queue was full";
    ASSERT_TRUE(mine.write_all(f.data(), f.size()));
    mine.set_recv_timeout(60s);
    OwnerGate::instance().set(false);
    const auto reply = tcp_read(mine);
    ASSERT_TRUE(reply) << "no answer within a minute";
    EXPECT_EQ(*reply, block_response(config::BlockResponse::nxdomain, Bytes(f.begin() + 2, f.end()),
                                     parse_query(Bytes(f.begin() + 2, f.end())).question()));
    flooder.go();
}

namespace dns_proxy_test {

// Opens connections to `to` from loopback addresses 127.3.x.y, each reset as
// soon as it is opened, until the go-ahead (or `most` of them), counting them
// in `opened`.
void flood_connections(const SocketAddress& to, int go, int first_address, long most, std::atomic<long>& opened) {
    const linger reset{1, 0};
    for (long i = 0; i < most; ++i, opened.fetch_add(1, std::memory_order_relaxed)) {
        if (i % 256 == 0 && OtherUser::gone_ahead(go)) return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        const auto host = static_cast<std::uint32_t>(first_address + i % 4000);
        from.sin_addr.s_addr = htonl(0x7F030000u | ((host / 250) << 8) | (host % 250 + 1));
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
            (void)::connect(fd, to.sa(), to.len());
        }
        ::close(fd);
    }
}

// The segments the system sent again on a connection: a connection the
// proxy's side dropped from a full queue of connections shows its SYN (or
// its query) sent again, each after a wait of a second or so.
std::uint32_t retransmitted(const Socket& s) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(s.fd(), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return ~0u;
    return info.tcpi_total_retrans;
}

}  // namespace dns_proxy_test

// Another local user floods the proxy with connections from many loopback
// addresses, each reset once open, from several processes: this user's fresh
// connections are each accepted and answered. How many are answered at the
// first try (none dropped from a full queue to wait for the system to send it
// again) depends on the machine's load, so that figure is the benchmark's
// (service/bench/tcp_flood.cpp); here it is only printed.
TEST_F(ProxyFixture, FreshConnectionsAreAnsweredThroughAFloodOfConnectionsFromManyAddresses) {
    constexpr int kFlooders = 4;
    // Only a guard: the flood ends at the go-ahead, or when this process closes
    // its end of the go pipe. A fast machine opens a quarter of a million
    // connections a flooder in a couple of seconds, and this user's asks, each
    // waiting for the system to send its SYN again, can take longer than that.
    constexpr long kMostEach = 50'000'000;
    constexpr int kAsks = 12;
    start();
    const auto proxy_address = proxy.udp_address;
    // The flooders' count of connections, in memory they share with this process.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto& opened = *new (shared) std::atomic<long>(0);
    struct Unmap {
        void* at;
        ~Unmap() { ::munmap(at, sizeof(std::atomic<long>)); }
    } unmap{shared};
    OtherUser flooder([&](int report, int go) {
        int started = 1;
        for (; started < kFlooders; ++started) {
            if (::fork() == 0) break;
        }
        const int index = started % kFlooders;
        OtherUser::tell(report, 1);
        dns_proxy_test::flood_connections(proxy_address, go, index * 4000, kMostEach, opened);
        if (index != 0) ::_exit(0);
        while (::wait(nullptr) > 0) {
        }
        OtherUser::tell(report, 2);
    });
    for (int i = 0; i < kFlooders; ++i) ASSERT_EQ(flooder.report(), std::optional<std::uint8_t>(1)) << "flooder " << i;

    const auto f = framed(dns_query("ads.example", 1, 0x7003));
    int asked = 0, answered = 0, at_first_try = 0;
    while (asked < kAsks && !flooder.has_report()) {
        // Each ask after the flood has sent a queue's worth of connections more.
        const long due = opened.load() + static_cast<long>(system_accept_queue_limit());
        ASSERT_TRUE(eventually([&] { return opened.load() >= due || flooder.has_report(); }))
            << "the flood to have opened " << due << " connections, it has " << opened.load();
        ++asked;
        auto mine = Socket::tcp(AF_INET);
        if (!mine.connect(proxy_address, 60s)) continue;
        mine.set_recv_timeout(60s);
        if (!mine.write_all(f.data(), f.size()) || !tcp_read(mine)) continue;
        ++answered;
        if (dns_proxy_test::retransmitted(mine) == 0) ++at_first_try;
    }
    flooder.go();
    EXPECT_EQ(flooder.report(), std::optional<std::uint8_t>(2)) << "the flood to end";
    ASSERT_EQ(asked, kAsks) << "the flood ended before this user had asked " << kAsks << " times";
    EXPECT_EQ(answered, kAsks);
    std::printf("answered at the first try: %d of %d\n", at_first_try, kAsks);
}


namespace dns_proxy_test {

std::vector<Bytes> queries_for(const std::string& prefix, int count, std::uint16_t first_id) {
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(dns_query(prefix + std::to_string(i) + ".example", 1, static_cast<std::uint16_t>(first_id + i)));
    }
    return out;
}

}  // namespace dns_proxy_test

// Another local user holds every upstream exchange and then asks from a port
// P of its own until each worker has weighed P's queries (and found them its),
// and lets P go. This user's queries from P are then its own, and take their
// share as from any other port: answered.
TEST_F(ProxyFixture, APortAnotherUserHasLetGoIsNoLongerThatUsers) {
    timings.upstream = std::chrono::hours(1);
    constexpr int kExchanges = 8 * 64;
    FakeUdpUpstream picky([](const Bytes& q) {
        if (parse_query(q).question().name.rfind("never", 0) == 0) return std::vector<Bytes>{};
        return std::vector<Bytes>{echo_reply(q, 1)};
    });
    start(picky.address());
    platform::ClosedUdpPorts closes;
    ASSERT_TRUE(closes.start()) << "the system does not tell of closed sockets";
    const auto proxy_address = proxy.udp_address;
    // Made before the fork: the child makes system calls only.
    const auto flood = dns_proxy_test::queries_for("never", kExchanges, 0);
    const auto from_port = dns_proxy_test::queries_for("never-p", 8, 0x5000);
    constexpr std::uint8_t kServerFailure = 2;
    OtherUser other([&](int report, int go) {
        const int fd = OtherUser::connected(SOCK_DGRAM, proxy_address);
        for (int i = 0; i < kExchanges; ++i) {
            if (::send(fd, flood[static_cast<std::size_t>(i)].data(), flood[static_cast<std::size_t>(i)].size(), 0) < 0) {
                ::_exit(3);
            }
            if ((i + 1) % 32 == 0) {
                OtherUser::tell(report, 1);
                OtherUser::wait_go(go);
            }
        }
        const int port_fd = OtherUser::connected(SOCK_DGRAM, proxy_address);
        sockaddr_in own{};
        socklen_t len = sizeof own;
        ::getsockname(port_fd, reinterpret_cast<sockaddr*>(&own), &len);
        const auto port = ntohs(own.sin_port);
        OtherUser::tell(report, static_cast<std::uint8_t>(port >> 8));
        OtherUser::tell(report, static_cast<std::uint8_t>(port & 0xFF));
        // One to each worker, each refused for want of room once its wait is
        // over: by then every worker has weighed P.
        std::uint8_t refused = 0;
        for (const auto& q : from_port) refused += OtherUser::ask(port_fd, q, false, kServerFailure) ? 1 : 0;
        ::close(port_fd);
        OtherUser::tell(report, refused);
        OtherUser::wait_go(go);
    });
    for (int i = 0; i < kExchanges / 32; ++i) {
        ASSERT_EQ(other.report(), std::optional<std::uint8_t>(1));
        const auto seen = static_cast<std::size_t>((i + 1) * 32);
        ASSERT_TRUE(eventually([&] { return picky.queries().size() == seen; }))
            << "the upstream to have received " << seen << " queries, it has " << picky.queries().size();
        other.go();
    }
    const auto high = other.report();
    const auto low = other.report();
    ASSERT_TRUE(high && low);
    const auto port = static_cast<std::uint16_t>(*high << 8 | *low);
    ASSERT_EQ(other.report(), std::optional<std::uint8_t>(8)) << "the other user's queries from P refused";
    std::vector<std::uint16_t> closed;
    ASSERT_TRUE(eventually([&] {
        // A message the system dropped leaves the proxy trusting nothing kept.
        if (!closes.take(closed)) return true;
        return std::find(closed.begin(), closed.end(), port) != closed.end();
    })) << "the system to tell of P's close";

    auto mine = Socket::udp(AF_INET);
    ASSERT_TRUE(mine.bind(loopback().with_port(port))) << "P taken again";
    ASSERT_TRUE(mine.connect(proxy_address));
    mine.set_recv_timeout(30s);
    int answered = 0;
    for (const auto& q : dns_proxy_test::queries_for("mine", 8, 0x6000)) {
        ASSERT_TRUE(mine.send(q.data(), q.size()));
        std::uint8_t buf[512];
        const auto n = mine.recv(buf, sizeof buf);
        answered += n && Bytes(buf, buf + *n) == echo_reply(q, 1) ? 1 : 0;
    }
    EXPECT_EQ(answered, 8) << "one to each worker, each answered";
    other.go();
}

// Another local user's connections that each send a never-answered name and
// close at once: what the system keeps of a closed connection names no user,
// and they count as the other user's or as nobody's, never as this user's
// (root here). This user's working connections keep their places.
TEST_F(ProxyFixture, ConnectionsAnotherUserClosesAtOnceDoNotCutThisUsersConnections) {
    timings.tcp_idle = std::chrono::hours(1);
    timings.upstream = std::chrono::hours(1);
    timings.accept_poll = 5ms;
    // An upstream that takes every connection and never answers; closing it
    // at the end lets the waiting connections go.
    auto silent = Socket::tcp(AF_INET);
    ASSERT_TRUE(silent.bind(loopback()));
    ASSERT_TRUE(silent.listen_widest());
    start(*silent.local_address());
    const auto blocked = framed(dns_query("ads.example", 1, 0x7004));
    std::vector<Socket> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(tcp_connect(proxy.udp_address));
        kept.back().set_recv_timeout(30s);
        ASSERT_TRUE(kept.back().write_all(blocked.data(), blocked.size()));
        ASSERT_TRUE(tcp_read(kept.back())) << i;
    }
    const auto proxy_address = proxy.udp_address;
    const auto never = framed(dns_query("never.example", 1, 0x7005));
    // First as many as fill the places, then as many again once those are
    // closed and their queries read: only then are places short.
    constexpr std::size_t kFirst = kMaxTcpConnections - 4;
    OtherUser other([&](int report, int go) {
        for (std::size_t i = 0; i < kFirst + kMaxTcpConnections; ++i) {
            if (i == kFirst) {
                OtherUser::tell(report, 1);
                OtherUser::wait_go(go);
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, proxy_address.sa(), proxy_address.len()) != 0) ::_exit(3);
            (void)!::send(fd, never.data(), never.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
        OtherUser::tell(report, 2);
    });
    ASSERT_EQ(other.report(), std::optional<std::uint8_t>(1));
    ASSERT_TRUE(eventually([&] { return count(DnsCounter::queries) == kept.size() + kFirst; }))
        << "the proxy to have read " << kFirst << " of the other user's queries";
    other.go();
    ASSERT_EQ(other.report(), std::optional<std::uint8_t>(2));
    // A connection after all of them is served once the proxy has taken them all.
    auto last = tcp_connect(proxy.udp_address);
    last.set_recv_timeout(30s);
    ASSERT_TRUE(last.write_all(blocked.data(), blocked.size()));
    ASSERT_TRUE(tcp_read(last));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(kept[i].write_all(blocked.data(), blocked.size()));
        EXPECT_TRUE(tcp_read(kept[i])) << "connection " << i << " was cut";
    }
}

// A listener on every address answers from the address each query was sent
// to: a client whose socket is connected to that address (as the system's
// resolver connects it) takes nothing from any other. Blocked names (the
// readers' replies) and forwarded ones (the workers') alike.
TEST_F(ProxyFixture, AWildcardListenerAnswersFromTheAddressItWasAsked) {
    const struct {
        const char* listen;
        const char* asked;
    } cases[] = {{"0.0.0.0:0", "127.0.0.2"}, {"[::]:0", "::1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listen) + " asked on " + c.asked);
        const bool v6_listener = c.listen[0] == '[';
        if (v6_listener && !Socket::udp(AF_INET6).bind(loopback(AF_INET6))) GTEST_SKIP() << "no IPv6 loopback";
        auto cfg = config::ServiceConfig::defaults(data.path());
        cfg.dns_listen = *config::SocketAddress::parse(c.listen);
        cfg.dns_upstream_primary = to_config(primary->address());
        cfg.dns_upstream_secondary = to_config(secondary->address());
        host = std::make_shared<TestHost>(cfg);
        host->blocked = {"ads.example"};
        proxy = dns_proxy::start(host, timings);
        const std::string ip = c.asked;
        const auto asked = *SocketAddress::parse((ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" +
                                                 std::to_string(proxy.udp_address.port()));
        const auto blocked = dns_query("ads.example", 1, 0x7101);
        const auto forwarded = dns_query("fwd.example", 1, 0x7102);
        EXPECT_EQ(udp_ask(asked, blocked), block_response(config::BlockResponse::nxdomain, blocked,
                                                         parse_query(blocked).question()));
        EXPECT_EQ(udp_ask(asked, forwarded), echo_reply(forwarded, 1));
        host->shutdown();
        proxy.join();
    }
}

#endif
