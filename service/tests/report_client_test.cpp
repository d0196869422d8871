/*
 * Exercises the HTTP client against a local TestBackend that records what it receives and answers
 * as each test sets it. connect turns CloudSettings into a client, or into nothing when they are
 * incomplete or unusable; post_rpc and probe then return an empty result on success and a
 * SyncError on failure, so EXPECT_FALSE on a result means the call went through. The first tests
 * pin the bytes on the wire, the middle ones how replies and network failures become errors, and
 * the last ones which settings connect turns down.
 */
#include "sync/supabase_client.h"

#include "log_capture.h"
#include "report_test_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace murvello_service;
using namespace murvello_service::sync;
using murvello_test::LogCapture;
using murvello_test::Reply;
using murvello_test::TestBackend;
using state::CloudSettings;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The suffix goes after the backend's address, so a test can hand in trailing slashes. A missing
// client is thrown rather than asserted, because the ASSERT_ macros only work in functions
// returning void; the exception still fails just the test that called.
supabase_client::SupabaseClient client_for(const TestBackend& backend, std::string suffix = "",
                                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto c = supabase_client::connect(CloudSettings{backend.url() + suffix, "anon-key", "device-token"}, {timeout});
    if (!c) throw std::runtime_error("no client");
    return *c;
}

TEST(ReportClient, PostsCompactSortedJsonWithTheFixedHeaders) {
    TestBackend backend;
    auto client = client_for(backend, "//");
    const auto result = supabase_client::post_rpc(client, "device_report_heartbeat",
                                                  nlohmann::json{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}});
    EXPECT_FALSE(result);
    const auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // The address given ended in two slashes, yet the path starts with exactly one: connect or
    // post_rpc has to trim them, or this would read ///rest.
    EXPECT_EQ(reqs[0].path, "/rest/v1/rpc/device_report_heartbeat");
    // z goes in before a, and y before b, but come out sorted, because nlohmann's default object
    // keeps its keys in order. A null value is sent as null, not left out.
    EXPECT_EQ(reqs[0].body, R"({"a":{"b":null,"y":true},"z":1})");
    EXPECT_EQ(reqs[0].header("apikey"), "anon-key");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer anon-key");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(reqs[0].header("prefer"), "return=minimal");
    EXPECT_EQ(reqs[0].header("user-agent"), "MurvelloService/0.2.1");
    // The device token travels only in bodies.
    for (const auto& [name, value] : reqs[0].headers) EXPECT_THAT(value, Not(HasSubstr("device-token"))) << name;
}

TEST(ReportClient, ProbeIsAPlainGetWithTheKeyHeadersOnly) {
    TestBackend backend;
    backend.set_default(Reply{200, "{\"swagger\":\"2.0\"}"});
    auto client = client_for(backend, "/");
    // The JSON in the 200 reply plays no part in the result: the status alone makes the probe a
    // success.
    EXPECT_FALSE(supabase_client::probe(client));
    const auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/rest/v1/");
    EXPECT_EQ(reqs[0].header("apikey"), "anon-key");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer anon-key");
    EXPECT_EQ(reqs[0].headers.count("content-type"), 0u);
    EXPECT_EQ(reqs[0].headers.count("prefer"), 0u);
}

// Every 2xx is a success, 429 and 5xx are worth another try, and the other 4xx are final. Callers
// rely on this split to choose between keeping an item for later and dropping it.
TEST(ReportClient, StatusClasses) {
    struct Case {
        int status;
        bool ok;
        bool retryable;
    };
    for (const Case c : {Case{200, true, false}, Case{204, true, false}, Case{299, true, false},
                         Case{400, false, false}, Case{401, false, false}, Case{404, false, false},
                         Case{429, false, true}, Case{500, false, true}, Case{503, false, true}}) {
        SCOPED_TRACE(c.status);
        TestBackend backend;
        backend.set_default(Reply{c.status, "corpo"});
        auto client = client_for(backend);
        const auto result = supabase_client::post_rpc(client, "p", nlohmann::json::object());
        // An empty result is a success, so its negation is compared with ok. Being fatal, a
        // mismatch ends the whole loop, not just this case.
        ASSERT_EQ(!result, c.ok);
        if (result) {
            EXPECT_EQ(result->kind, SyncError::Kind::http);
            EXPECT_EQ(result->status, c.status);
            EXPECT_EQ(result->body, "corpo");
            EXPECT_EQ(result->is_retryable(), c.retryable);
            EXPECT_EQ(result->text(), "Supabase respondeu " + std::to_string(c.status) + ": corpo");
        }
    }
}

TEST(ReportClient, ErrorBodyKeepsTheFirst500Characters) {
    std::string two_byte;
    // Each é takes two bytes in UTF-8: 600 of them are 1200 bytes. Keeping 500 characters
    // therefore means 1000 bytes, where a limit counted in bytes would keep only 250 of them.
    for (int i = 0; i < 600; ++i) two_byte += "é";
    struct Case {
        std::string body;
        std::string expected;
    };
    // The last case holds a lone 0xFF byte, which no UTF-8 text contains; it comes out as the
    // replacement character EF BF BD. The literals are split before the b because it would
    // otherwise be read as one more hex digit of the escape.
    for (const Case& c : {Case{std::string(2000, 'x'), std::string(500, 'x')},
                          Case{two_byte, two_byte.substr(0, 1000)}, Case{"a\xFF" "b", "a\xEF\xBF\xBD" "b"}}) {
        TestBackend backend;
        backend.set_default(Reply{400, c.body});
        auto client = client_for(backend);
        const auto result = supabase_client::post_rpc(client, "p", nlohmann::json::object());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->body, c.expected);
    }
}

TEST(ReportClient, SecretsEchoedInAnErrorBodyAreMasked) {
    TestBackend backend;
    backend.set_default(Reply{401, "token device-token invalid for key anon-key"});
    auto client = client_for(backend);
    const auto result = supabase_client::post_rpc(client, "p", nlohmann::json::object());
    ASSERT_TRUE(result);
    // Both values are the ones client_for put in the settings. Each is replaced on its own and the
    // words around them stay, so the message still tells what the backend objected to.
    EXPECT_EQ(result->body, "token [redigido] invalid for key [redigido]");
}

TEST(ReportClient, NoAnswerInTimeIsARetryableNetworkFailure) {
    TestBackend backend;
    backend.set_default(Reply{204, "", true});
    // 300 ms in place of the helper's 15 seconds, so that waiting for the timeout does not hold up
    // the run.
    auto client = client_for(backend, "", std::chrono::milliseconds(300));
    const auto result = supabase_client::post_rpc(client, "p", nlohmann::json::object());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, SyncError::Kind::network);
    EXPECT_TRUE(result->is_retryable());
    EXPECT_THAT(result->text(), HasSubstr("falha de rede ao falar com o Supabase: "));
}

TEST(ReportClient, RefusedConnectionIsANetworkFailure) {
    // A port held bound but not listening: connections to it are refused, and
    // no other test can take it meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel pick a free one; getsockname then writes the
    // chosen port back into addr, in network byte order, hence the ntohs below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // Closes the socket when the test's scope ends, early returns from the assertions below
    // included. It must live past the probe, since the port is only kept from others while the
    // socket is open.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto client = supabase_client::connect(CloudSettings{url, "k", "t"});
    ASSERT_TRUE(client);
    const auto result = supabase_client::probe(*client);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, SyncError::Kind::network);
    EXPECT_TRUE(result->is_retryable());
}

TEST(ReportClient, IncompleteCredentialGivesNoClientSilently) {
    LogCapture logs;
    EXPECT_FALSE(supabase_client::connect(CloudSettings{"https://x.supabase.co", "k", std::nullopt}));
    EXPECT_FALSE(supabase_client::connect(CloudSettings{std::nullopt, "k", "t"}));
    // An unpaired device is an ordinary state, so a missing token or address leaves no line in the
    // log, unlike the unusable addresses and keys further down.
    EXPECT_EQ(logs.text(), "");
}

// Plain http only reaches loopback; these addresses are refused when the
// client is built, so nothing is ever sent to them.
TEST(ReportClient, PlainHttpOutsideLoopbackIsRefused) {
    // Plain http fails here for a public name, a private address and a global IPv6 one. The other
    // three fail for their form, even on loopback: a scheme other than http or https, no scheme at
    // all, and a line break inside the address.
    for (const char* url : {"http://example.supabase.co", "http://10.0.0.1:8080", "http://[2001:db8::1]",
                            "ftp://127.0.0.1", "x.supabase.co", "http://127.0.0.1\r\nX: y"}) {
        SCOPED_TRACE(url);
        LogCapture logs;
        EXPECT_FALSE(supabase_client::connect(CloudSettings{url, "k", "t"}));
        EXPECT_THAT(logs.text(), HasSubstr("não foi possível construir o cliente HTTP"));
    }
    for (const char* url : {"https://x.supabase.co", "http://127.0.0.1:9", "http://127.1.2.3", "http://[::1]:9",
                            "http://localhost:9"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(supabase_client::connect(CloudSettings{url, "k", "t"}));
    }
}

TEST(ReportClient, AKeyThatWouldBreakTheHeadersIsRefused) {
    LogCapture logs;
    // The line break would end the apikey header and turn the rest into a header of its own. The
    // address is a valid one, so only the key can be the cause of the refusal.
    EXPECT_FALSE(supabase_client::connect(CloudSettings{"http://127.0.0.1:9", "k\r\nX-Injected: 1", "t"}));
    EXPECT_THAT(logs.text(), HasSubstr("não foi possível construir o cliente HTTP"));
}

}  // namespace
