/*
 * Pins what each report looks like on the wire and what becomes of it when the send fails. The
 * heartbeat and tamper bodies are compared as whole strings, and a fixed time keeps them the same
 * on every run. Tamper events go to the batch procedure first and, when that answers 404, to the
 * older single-event one; on the way, oversized details are replaced and missing ids derived.
 * deliver_or_spool stands on top of the senders and uses the error's class to keep an item in the
 * spool or drop it.
 */
#include "sync/report.h"
#include "sync/spool.h"

#include "log_capture.h"
#include "report_test_server.h"
#include "test_support.h"

#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace murvello_service;
using namespace murvello_service::sync;
using murvello_test::LogCapture;
using murvello_test::read_file;
using murvello_test::Reply;
using murvello_test::TempDir;
using murvello_test::TestBackend;
using nlohmann::json;
using state::CloudSettings;
using ::testing::HasSubstr;

namespace {

// The 120 milliseconds show up in the bodies as .120Z, which proves that the fraction is sent and
// that its last zero is not trimmed.
UtcTime at_120ms() {
    return std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{10} +
           std::chrono::milliseconds{120};
}

// Dereferenced unchecked, since a complete credential with a loopback address always gives a
// client.
supabase_client::SupabaseClient client_for(const TestBackend& backend) {
    return *supabase_client::connect(CloudSettings{backend.url(), "anon", "tok-1"});
}

// The ruleset id and version are set only while enforcing; otherwise they stay empty and go out as
// null.
Heartbeat heartbeat(bool enforcing, std::uint32_t filters, bool proxy) {
    Heartbeat h;
    h.occurred_at = at_120ms();
    h.service_version = "0.2.1";
    h.uptime_seconds = 42;
    h.enforcing = enforcing;
    if (enforcing) {
        h.ruleset_id = "rs-1";
        h.ruleset_version = 7;
    }
    h.wfp_filter_count = filters;
    h.dns_proxy_running = proxy;
    h.counters = json{{"dns_queries", 3}};
    return h;
}

TEST(ReportHeartbeat, ExactBodyForEachEnforcementState) {
    struct Case {
        Heartbeat h;
        const char* body;
    };
    // In the first case filters and proxy are both missing, yet there are no reasons: a service
    // that enforces nothing lacks nothing. The same gaps while enforcing give degraded, with the
    // filters named before the proxy, and with 12 filters and the proxy up the state is active.
    const Case cases[] = {
        {heartbeat(false, 0, false),
         R"({"p_active_ruleset_version":null,"p_device_token":"tok-1","p_enforcement_state":{"reasons":[],)"
         R"("reported_at":"2026-03-01T10:00:00.120Z","service":{"counters":{"dns_queries":3},"dns_proxy_running":false,)"
         R"("ruleset_id":null,"uptime_seconds":42,"version":"0.2.1","wfp_filter_count":0},"state":"inactive"}})"},
        {heartbeat(true, 0, false),
         R"({"p_active_ruleset_version":7,"p_device_token":"tok-1","p_enforcement_state":{"reasons":)"
         R"(["wfp_filters_missing","dns_proxy_down"],"reported_at":"2026-03-01T10:00:00.120Z","service":{"counters":)"
         R"({"dns_queries":3},"dns_proxy_running":false,"ruleset_id":"rs-1","uptime_seconds":42,"version":"0.2.1",)"
         R"("wfp_filter_count":0},"state":"degraded"}})"},
        {heartbeat(true, 12, true),
         R"({"p_active_ruleset_version":7,"p_device_token":"tok-1","p_enforcement_state":{"reasons":[],)"
         R"("reported_at":"2026-03-01T10:00:00.120Z","service":{"counters":{"dns_queries":3},"dns_proxy_running":true,)"
         R"("ruleset_id":"rs-1","uptime_seconds":42,"version":"0.2.1","wfp_filter_count":12},"state":"active"}})"},
    };
    for (const auto& c : cases) {
        TestBackend backend;
        EXPECT_FALSE(send_heartbeat(client_for(backend), c.h));
        const auto reqs = backend.requests_to("/rest/v1/rpc/device_report_heartbeat");
        ASSERT_EQ(reqs.size(), 1u);
        // Compared as text, not as parsed JSON, so that a change in number format, spacing or null
        // handling shows up too.
        EXPECT_EQ(reqs[0].body, c.body);
        EXPECT_EQ(reqs[0].header("prefer"), "return=minimal");
    }
}

TEST(ReportTamper, BatchBodyCarriesTheEventWithItsId) {
    TestBackend backend;
    // The id is given in capitals and sent in lower case: it is parsed into bytes and written
    // anew.
    const TamperEvent e = new_tamper_event(*parse_uuid("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"), "pin_bruteforce",
                                           json{{"failures", 5}}, at_120ms());
    EXPECT_FALSE(send_tamper_batch(client_for(backend), e));
    const auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/rest/v1/rpc/device_report_tamper_events");
    EXPECT_EQ(reqs[0].body,
              R"({"p_device_token":"tok-1","p_events":[{"detail":{"failures":5},)"
              R"("id":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","kind":"pin_bruteforce",)"
              R"("occurred_at":"2026-03-01T10:00:00.120Z"}]})");
}

TEST(ReportTamper, A404FallsBackToTheSingleEventProcedureWithoutId) {
    TestBackend backend;
    // Each procedure has two replies, one for each of the two sends. The first send gets 404 and
    // then 204, which counts as delivered; the second gets 404 from both.
    backend.script("/rest/v1/rpc/device_report_tamper_events", {Reply{404, "missing"}, Reply{404, "missing"}});
    backend.script("/rest/v1/rpc/device_report_tamper", {Reply{204, ""}, Reply{404, "also missing"}});
    const TamperEvent e = new_tamper_event(random_uuid(), "uninstall_attempt", json{{"outcome", "pin_required"}},
                                           at_120ms());
    LogCapture logs;
    auto client = client_for(backend);
    EXPECT_FALSE(send_tamper_batch(client, e));
    const auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].path, "/rest/v1/rpc/device_report_tamper");
    // This procedure takes one event as flat parameters and has no place for an id, so a repeated
    // send cannot be recognised by it.
    EXPECT_EQ(reqs[1].body, R"({"p_detail":{"outcome":"pin_required"},"p_device_token":"tok-1",)"
                            R"("p_kind":"uninstall_attempt","p_occurred_at":"2026-03-01T10:00:00.120Z"})");
    EXPECT_THAT(logs.text(), HasSubstr("device_report_tamper_events respondeu 404 (a 0015 foi aplicada?); enviando "
                                       "a burla pela device_report_tamper, sem id"));

    // A 404 from the fallback is final.
    const auto second = send_tamper_batch(client, e);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 404);
    EXPECT_FALSE(second->is_retryable());
}

TEST(ReportTamper, OtherFailuresDoNotFallBack) {
    TestBackend backend;
    backend.set_default(Reply{503, "busy"});
    const auto result = send_tamper_batch(client_for(backend), new_tamper_event(random_uuid(), "k", json::object()));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is_retryable());
    // One request only: a 503 says nothing about whether the procedure exists, so the error goes
    // back to the caller, who can try the same event later.
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST(ReportTamper, DetailMeasureAndTruncation) {
    // Measured as if a space followed each colon and comma: two braces, three for the quoted key,
    // two for the colon and its space, one for the digit, 8 in all. The compact text that is sent
    // would be 7.
    EXPECT_EQ(detail_measure(json{{"a", 1}}), 8u);
    EXPECT_EQ(detail_measure(json::array()), 2u);
    EXPECT_EQ(detail_measure(json::object()), 2u);
    EXPECT_EQ(detail_measure(json::array({1, "ab"})), 2u + 2u + 1u + 4u);
    const json truncated = {{"detail_truncated", true}};
    // A detail that is too long is replaced whole by the marker, not cut, so that what is sent
    // stays valid JSON.
    EXPECT_EQ(sent_detail(json{{"text", std::string(5000, 'x')}}), truncated);
    // Short enough, but not an object; anything else gets the marker as well, the empty array
    // below included.
    EXPECT_EQ(sent_detail(json("plain string")), truncated);
    EXPECT_EQ(sent_detail(json::array()), truncated);
    // {"t": "<n x>"} measures 2 + 3 + (n + 2) + 2.
    EXPECT_EQ(sent_detail(json{{"t", std::string(4087, 'x')}}), (json{{"t", std::string(4087, 'x')}}));
    EXPECT_EQ(sent_detail(json{{"t", std::string(4088, 'x')}}), truncated);
}

// Works the id out separately from the code under test: the first 16 bytes of the SHA-256, with
// the version and variant bits of a UUID set over them. A byte 6 of 0xAB becomes 0x4B, and a byte
// 8 of 0xFF becomes 0xBF.
std::string expected_derived(const std::string& input) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
    Uuid id{};
    std::copy(d, d + 16, id.begin());
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return uuid_text(id);
}

TEST(ReportTamper, AnEventWithoutIdGetsTheSameDerivedIdOnEveryResend) {
    const std::string line = R"({"kind":"tamper","occurred_at":"2026-03-01T10:00:00.120Z",)"
                             R"("tamper_kind":"uninstall_attempt","detail":{"source":"x","outcome":"pin_required"}})";
    const auto item = parse_item(line);
    ASSERT_TRUE(item);
    const auto& event = std::get<TamperEvent>(*item);
    // Parsing leaves the id nil; it is derived only when the event is sent.
    EXPECT_TRUE(is_nil(event.id));
    // Kind, time and detail are joined by zero bytes, which are added as characters because a zero
    // inside a literal would end the string there. The time is written with +00:00, not the Z used
    // on the wire, and the detail has its keys sorted although the line has source first. Changing
    // any of this would give waiting events a new id.
    const std::string expected = expected_derived(std::string("uninstall_attempt") + '\0' +
                                                  "2026-03-01T10:00:00.120+00:00" + '\0' +
                                                  R"({"outcome":"pin_required","source":"x"})");
    TestBackend backend;
    auto client = client_for(backend);
    EXPECT_FALSE(send_tamper_batch(client, event));
    // Parsed from the line again, as after a restart: the id depends on the content alone, so the
    // backend can see that both sends are one event.
    EXPECT_FALSE(send_tamper_batch(client, std::get<TamperEvent>(*parse_item(line))));
    const auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].json()["p_events"][0]["id"], expected);
    EXPECT_EQ(reqs[1].json()["p_events"][0]["id"], expected);
    // The version digit follows eight digits, a dash, four digits and another dash, which puts it
    // at index 14.
    EXPECT_EQ(expected[14], '4');
}

TEST(ReportDeliver, RetryableFailuresAreSpooledAndRefusalsDropped) {
    TempDir dir;
    const auto spool = spool_path(dir.path());
    TestBackend backend;
    // The first delivery meets a 503 and is kept for later; the second meets a 400, which would
    // come back the same on every try.
    backend.script("/rest/v1/rpc/device_report_heartbeat", {Reply{503, "later"}, Reply{400, "bad"}});
    auto client = client_for(backend);
    LogCapture logs;
    deliver_or_spool(client, spool, heartbeat(true, 3, true));
    // One item is one line ended by a newline, which is what lets the spool grow by appending.
    EXPECT_EQ(read_file(spool), serialize_item(heartbeat(true, 3, true)) + "\n");
    EXPECT_THAT(logs.text(), HasSubstr("envio adiado; item foi para o spool"));

    deliver_or_spool(client, spool, heartbeat(false, 0, false));
    // Still only the first heartbeat: the refused one was not added, and the item already waiting
    // was left alone.
    EXPECT_EQ(read_file(spool), serialize_item(heartbeat(true, 3, true)) + "\n");
    EXPECT_THAT(logs.text(), HasSubstr("envio recusado pelo Supabase; item descartado"));
    // The reply goes into the log because, once the item is dropped, nothing else records why.
    EXPECT_THAT(logs.text(), HasSubstr("Supabase respondeu 400: bad"));
}

}  // namespace
