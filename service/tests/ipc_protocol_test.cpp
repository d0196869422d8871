/*
 * Checks the protocol one request line at a time, without a pipe: a line goes through dispatch on
 * a fake host, and the reply is compared as JSON or as exact text. A Session keeps the connection
 * context between requests, so order matters within a test: hello comes before most requests, and
 * a rule set with friction before the clear that must be refused. Tables list bad envelopes and
 * payloads with their expected errors. The memory of "once" replies is tested by itself with a
 * clock moved by hand. Message texts are compared word for word, so rewording one in the service
 * means changing it here too.
 */
#include "ipc/pipe_server.h"
#include "ipc/protocol.h"
#include "ipc_fake_host.h"

#include <gtest/gtest.h>

using namespace murvello_test;
namespace protocol = murvello_service::ipc::protocol;

namespace {

// Member order matters: the host is built from the folder's path, so the folder comes first, and
// it is then destroyed last, after the stores that use it.
struct Session {
    TempDir dir;
    FakeHost host{dir.path()};
    pipe_server::ConnectionContext ctx;

    // The exact reply line that the client would read.
    std::string line(const std::string& request) {
        // The same context goes into each dispatch, which is how a hello stays in force for later
        // lines.
        return pipe_server::write_response_line(pipe_server::dispatch(host, ctx, request).reply);
    }
    // The line's closing newline is plain whitespace to the JSON parser.
    json reply(const std::string& request) { return json::parse(line(request)); }
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks that
    // follow still run and may fail as well.
    void hello() { ASSERT_TRUE(reply(R"({"v":1,"id":"h","type":"hello"})")["ok"].get<bool>()); }
};

// One request line and its expected reply. An empty id means that the reply must not echo one,
// either because none was given or because the line could not be read.
struct EnvelopeCase {
    const char* line;
    bool hello_done;
    const char* id;
    const char* code;     // nullptr: success
    const char* message;  // exact text, or a prefix when it ends in '*'
};

// Rows with two faults fix which check comes first. Version 3 without an id reports the version,
// so v is judged before id. GET_STATE without a hello reports an unknown type, so the type is
// judged before the missing hello. A null v or id counts as absent, while a value of the wrong
// type makes the whole line unreadable.
const EnvelopeCase kEnvelopeCases[] = {
    {R"({"v":1,"id":"a","type":"ping"})", false, "a", nullptr, nullptr},
    {R"({"v":1,"id":"a","type":"get_state"})", false, "a", "invalid_request",
     "envie 'hello' antes de qualquer outra requisição"},
    {R"({"v":2,"id":"a","type":"ping"})", true, "a", "unsupported_version",
     "protocolo v2 não é suportado; este serviço fala no máximo v1"},
    {R"({"v":3,"type":"ping"})", true, "", "unsupported_version",
     "protocolo v3 não é suportado; este serviço fala no máximo v1"},
    {R"({"v":0,"id":"a","type":"ping"})", true, "a", "invalid_request", "campo 'v' inválido: 0"},
    {R"({"v":0,"type":"ping"})", true, "", "invalid_request", "campo 'v' inválido: 0"},
    {R"({"type":"ping"})", true, "", "invalid_request", "campo 'v' ausente"},
    {R"({"v":null,"id":"a","type":"ping"})", true, "a", "invalid_request", "campo 'v' ausente"},
    {R"({"v":1,"type":"ping"})", true, "", "invalid_request", "campo 'id' ausente"},
    {R"({"v":1,"id":null,"type":"ping"})", true, "", "invalid_request", "campo 'id' ausente"},
    {R"({"v":1,"id":"a"})", true, "a", "invalid_request", "campo 'type' ausente"},
    {R"({"v":1,"id":"a","type":"Ping"})", true, "a", "invalid_request", "tipo de requisição desconhecido: 'Ping'"},
    {R"({"v":1,"id":"a","type":"GET_STATE"})", false, "a", "invalid_request",
     "tipo de requisição desconhecido: 'GET_STATE'"},
    // Unreadable lines: the reply id is always empty.
    {R"({"v":1.5,"id":"a","type":"ping"})", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"({"v":"1","id":"a","type":"ping"})", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"({"v":-1,"id":"a","type":"ping"})", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"({"v":1,"id":7,"type":"ping"})", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"({"v":1,"id":"a","type":1})", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"({"v":1,"id":"a","type":"ping","id":"b"})", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"({"v":1,"id":"a","type":"ping"} {})", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"({"v":1,"id":"a","type":"ping"}x)", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"([1,2])", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    {R"(nada)", true, "", "invalid_request", "mensagem não é um JSON válido: *"},
    // Keys outside the envelope are ignored, repeated or not.
    {R"({"v":1,"id":"a","type":"ping","x":1,"x":2,"payload":null})", false, "a", nullptr, nullptr},
};

}  // namespace

TEST(IpcProtocol, EnvelopeChecksInTheirOrder) {
    for (const auto& c : kEnvelopeCases) {
        SCOPED_TRACE(c.line);
        // A new session for each row, so no state passes from one row to the next.
        Session s;
        // Set directly and not by sending hello, so a row depends only on its own line.
        s.ctx.hello_done = c.hello_done;
        const json r = s.reply(c.line);
        EXPECT_EQ(r["v"], 1);
        EXPECT_EQ(r["type"], "result");
        EXPECT_EQ(r["id"], c.id);
        // A row without a code expects success and has no error to compare.
        if (!c.code) {
            EXPECT_EQ(r["ok"], true);
            continue;
        }
        EXPECT_EQ(r["ok"], false);
        // A failed reply must leave the payload key out altogether, not send it as null.
        EXPECT_FALSE(r.contains("payload"));
        EXPECT_EQ(r["error"]["code"], c.code);
        std::string expected = c.message;
        const std::string got = r["error"]["message"].get<std::string>();
        // With a trailing '*', only the text before it must match, because the rest comes from the
        // JSON reader. The length check then makes sure that some reason does follow.
        if (expected.back() == '*') {
            expected.pop_back();
            EXPECT_EQ(got.substr(0, expected.size()), expected);
            EXPECT_GT(got.size(), expected.size()) << "the reader's reason follows";
        } else {
            EXPECT_EQ(got, expected);
        }
    }
}

// An id longer than 128 bytes is refused without being echoed, so a client
// cannot make the service hold (and send back) megabytes per request.
TEST(IpcProtocol, RequestIdsAreBounded) {
    const auto line = [](const std::string& id) { return R"({"v":1,"id":")" + id + R"(","type":"ping"})"; };
    Session s;
    // Exactly 128 bytes is still accepted and echoed in full, which fixes the limit as inclusive.
    const std::string longest(128, 'a');
    EXPECT_EQ(s.reply(line(longest))["id"], longest);
    // One byte over the limit, then 4 MiB: both must get the same short refusal with an empty id.
    for (const std::size_t size : {std::size_t{129}, std::size_t{4} << 20}) {
        const json r = s.reply(line(std::string(size, 'a')));
        EXPECT_EQ(r["id"], "");
        EXPECT_EQ(r["error"]["code"], "invalid_request");
        EXPECT_EQ(r["error"]["message"], "campo 'id' longo demais: no máximo 128 bytes");
    }
}

namespace {
// Kept at namespace scope because once_now is a plain function passed by its address and can carry
// no state of its own.
std::chrono::steady_clock::time_point g_once_now{};
std::chrono::steady_clock::time_point once_now() { return g_once_now; }
}  // namespace

// The "once" replies leave when they expire, whatever comes after them, and
// never hold more than their byte bound.
TEST(IpcProtocol, OnceRepliesExpireAndStayWithinTheirBytes) {
    // The value outlives the test, so it is reset in case the test runs again in the same process.
    g_once_now = {};
    pipe_server::OnceReplies once(&once_now);
    int runs = 0;
    // Builds a handler that counts its own calls, so runs tells whether a reply was made anew or
    // came from memory. The size is captured by value because the handler outlives this call,
    // while runs is shared by reference.
    const auto reply_of = [&](std::size_t message_bytes) {
        return [&runs, message_bytes] {
            ++runs;
            return protocol::failure("x", "proof_invalid", std::string(message_bytes, 'm'));
        };
    };
    once.run("a", reply_of(10));
    once.run("a", reply_of(10));
    EXPECT_EQ(runs, 1) << "a resend within the time is answered from memory";
    // One second past five minutes. Request b then runs as number 2 and pushes out the expired a,
    // which leaves one kept reply; sending a again is run number 3.
    g_once_now += std::chrono::minutes(5) + std::chrono::seconds(1);
    once.run("b", reply_of(10));
    EXPECT_EQ(once.kept(), 1u) << "the expired reply left when the next request came";
    once.run("a", reply_of(10));
    EXPECT_EQ(runs, 3) << "after the time a resend runs again";

    // 200 replies of 64 KiB make 12.5 MiB of messages. The clock moves only 200 ms in all, so
    // whatever leaves does so for lack of room and not by age.
    for (int i = 0; i < 200; ++i) {
        g_once_now += std::chrono::milliseconds(1);
        once.run("big" + std::to_string(i), reply_of(64 << 10));
    }
    EXPECT_LE(once.kept_bytes(), pipe_server::OnceReplies::kMaxKeptBytes);
    EXPECT_GT(once.kept(), 0u);
    // Counting starts again: big199 comes from memory and adds nothing, big0 runs once, and both
    // huge requests run, which gives the 3 checked below.
    runs = 0;
    once.run("big199", reply_of(64 << 10));
    EXPECT_EQ(runs, 0) << "the newest reply is still kept";
    once.run("big0", reply_of(64 << 10));
    EXPECT_EQ(runs, 1) << "the oldest made way";

    // The message is 2 MiB. Sending it twice shows that it was not kept, since the second call has
    // to run the handler again.
    once.run("huge", reply_of(2 << 20));
    once.run("huge", reply_of(2 << 20));
    EXPECT_EQ(runs, 3) << "a reply larger than the bound is not kept";
    EXPECT_LE(once.kept_bytes(), pipe_server::OnceReplies::kMaxKeptBytes);
}

TEST(IpcProtocol, ReplyLinesAreCompactWithTheEnvelopeKeysInOrder) {
    Session s;
    // Sent before any hello, yet the unknown type is what gets reported. The text is compared
    // whole, so added spaces, a changed key order or a lost newline would fail.
    EXPECT_EQ(s.line(R"({"v":1,"id":"x1","type":"stat"})"),
              "{\"v\":1,\"id\":\"x1\",\"type\":\"result\",\"ok\":false,\"error\":{\"code\":\"invalid_request\","
              "\"message\":\"tipo de requisição desconhecido: 'stat'\"}}\n");
    s.hello();
    // The request has its keys in another order, and the reply still starts with v, id and type.
    EXPECT_EQ(s.line(R"({"type":"subscribe_events","id":"s","v":1})"),
              "{\"v\":1,\"id\":\"s\",\"type\":\"result\",\"ok\":true,\"payload\":{\"subscribed\":true}}\n");
    // An error that belongs to no request uses the same envelope with an empty id.
    EXPECT_EQ(pipe_server::write_response_line(protocol::transport_error("cliente não autorizado a falar com o serviço")),
              "{\"v\":1,\"id\":\"\",\"type\":\"result\",\"ok\":false,\"error\":{\"code\":\"invalid_request\","
              "\"message\":\"cliente não autorizado a falar com o serviço\"}}\n");
}

TEST(IpcProtocol, HelloReplyAndVersionNegotiation) {
    Session s;
    // Keys inside the payload come sorted by name, unlike those of the envelope. The service
    // version is part of the text, so this line changes with each new version number.
    EXPECT_EQ(
        s.line(R"({"v":1,"id":"h","type":"hello","payload":{"client_name":"t","protocol_version":1}})"),
        "{\"v\":1,\"id\":\"h\",\"type\":\"result\",\"ok\":true,\"payload\":{\"capabilities\":{\"can_block_apps\":true,"
        "\"can_block_categories\":true,\"can_block_domains\":true,\"can_enforce_quotas\":false,\"resists_uninstall\":"
        "true,\"survives_reboot\":true},\"enforcing\":false,\"features\":[\"wfp_app_block\",\"dns_proxy\",\"quic_"
        "block\",\"doh_block\",\"friction_monotonic\",\"pin_direct_argon2id\",\"pin_attempt_backoff\",\"events\","
        "\"ruleset_v2\"],\"limitations\":[\"O limite diário de tempo por aplicativo não vale no computador: ele é "
        "medido apenas no celular.\",\"Sites acessados por DNS-over-HTTPS embutido no navegador podem escapar do "
        "filtro de DNS; o bloqueio por aplicativo continua valendo.\"],\"protocol_version\":1,\"service_name\":"
        "\"Murvello\",\"service_version\":\"0.2.1\",\"tier\":\"hardened\"}}\n");
    EXPECT_TRUE(s.ctx.hello_done);

    // The reply takes the lower of the client's version and 1: 7 gives 1, and 0 stays 0. A payload
    // that cannot be read counts as no wish and gives 1. That includes the repeated key, which
    // would give 0 if it were read.
    struct {
        const char* payload;
        int expected;
    } cases[] = {{R"({"protocol_version":0})", 0},
                 {R"({"protocol_version":7})", 1},
                 {R"({"protocol_version":"2"})", 1},
                 {R"(null)", 1},
                 {R"([1])", 1},
                 {R"({"protocol_version":0,"protocol_version":0})", 1}};
    // All rows use the session that has already said hello, so they also show that hello may be
    // repeated.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const json r = s.reply(std::string(R"({"v":1,"id":"h","type":"hello","payload":)") + c.payload + "}");
        EXPECT_EQ(r["payload"]["protocol_version"], c.expected);
    }
}

TEST(IpcProtocol, PingBeforeHello) {
    Session s;
    const json r = s.reply(R"({"v":1,"id":"p","type":"ping"})");
    EXPECT_EQ(r["payload"]["pong"], true);
    // The host was created a moment ago, so its age in whole seconds is still 0.
    EXPECT_EQ(r["payload"]["uptime_seconds"], 0);
    const std::string t = r["payload"]["server_time"];
    EXPECT_EQ(t.back(), 'Z');
    EXPECT_EQ(t[10], 'T');
    // A ping is answered without a hello but does not count as one.
    EXPECT_FALSE(s.ctx.hello_done);
}

TEST(IpcProtocol, PayloadErrorsNameTheirRequest) {
    // The PIN rows expect fixed texts with no reader's reason, so a reply cannot repeat the PIN
    // that was sent. An unreadable current_proof spoils the whole set_pin payload even when the
    // new PIN is fine. Outcome names are case-sensitive, so PIN_REQUIRED is refused.
    struct {
        const char* type;
        const char* payload;
        const char* message;  // prefix when it ends in '*'
    } cases[] = {
        {"apply_ruleset", "{}", "payload de apply_ruleset inválido: *"},
        {"apply_ruleset", "[]", "payload de apply_ruleset inválido: *"},
        {"update_blocklist", R"({"category":"x","version":"1","path":"/p"})", "payload de update_blocklist inválido: *"},
        {"update_blocklist", R"({"category":"x","version":1,"path":"/p","sha256":"a"})",
         "payload de update_blocklist inválido: *"},
        {"set_pin", "{}", "payload de set_pin inválido: esperado { pin: string }"},
        {"set_pin", R"({"pin":123456})", "payload de set_pin inválido: esperado { pin: string }"},
        {"set_pin", R"({"pin":"123456","pin":"654321"})", "payload de set_pin inválido: esperado { pin: string }"},
        {"set_pin", R"({"pin":"123456","current_proof":{"kind":"senha"}})",
         "payload de set_pin inválido: esperado { pin: string }"},
        {"hash_pin", R"({"pin":null})", "payload de hash_pin inválido: esperado { pin: string }"},
        {"verify_pin", "{}", "payload de verify_pin inválido: esperado { pin: string }"},
        {"set_cloud_config", R"({"device_token":5})", "payload de set_cloud_config inválido"},
        {"set_cloud_config", R"({"proof":{"pin":"1"}})", "payload de set_cloud_config inválido"},
        {"report_uninstall_attempt", R"({"outcome":"PIN_REQUIRED"})",
         "payload de report_uninstall_attempt inválido: esperado { outcome: pin_required | pin_rejected | "
         "pin_accepted | unverifiable }"},
        {"report_uninstall_attempt", "{}",
         "payload de report_uninstall_attempt inválido: esperado { outcome: pin_required | pin_rejected | "
         "pin_accepted | unverifiable }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.payload);
        Session s;
        s.hello();
        // The payload is pasted in as raw JSON, so a row can also send an array or a wrongly typed
        // value.
        const json r = s.reply(std::string(R"({"v":1,"id":"q","type":")") + c.type + R"(","payload":)" + c.payload + "}");
        EXPECT_EQ(r["id"], "q");
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"]["code"], "invalid_request");
        std::string expected = c.message;
        const std::string got = r["error"]["message"];
        if (expected.back() == '*') {
            expected.pop_back();
            EXPECT_EQ(got.substr(0, expected.size()), expected);
        } else {
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(IpcProtocol, UnreadableClearPayloadMeansNoProof) {
    // No rule set is applied here, so no proof is needed and the clear succeeds although the proof
    // cannot be read.
    for (const char* payload : {R"({"proof":{"token":"x"}})", R"(null)", R"({"proof":[1]})"}) {
        SCOPED_TRACE(payload);
        Session s;
        s.hello();
        const json r = s.reply(std::string(R"({"v":1,"id":"c","type":"clear_ruleset","payload":)") + payload + "}");
        EXPECT_EQ(r["payload"], json({{"cleared", true}}));
    }
    // Under a friction the same unreadable proof counts as none.
    Session s;
    s.hello();
    // A 60-second delay friction makes the next clear need a proof.
    s.reply(R"({"v":1,"id":"a","type":"apply_ruleset","payload":{"document":{"ruleset_id":"r","friction":{"type":"delay","seconds":60}}}})");
    const json r = s.reply(R"({"v":1,"id":"c","type":"clear_ruleset","payload":{"proof":{"token":"x"}}})");
    // The answer is proof_required, not proof_invalid or invalid_request: a proof without its kind
    // is treated as if it had not been sent.
    EXPECT_EQ(r["error"], json({{"code", "proof_required"}, {"message", "esta operação exige prova de desbloqueio"}}));
}

TEST(IpcProtocol, EveryErrorCodeWithItsMessage) {
    Session s;
    s.hello();
    auto error_of = [&](const std::string& line) { return s.reply(line)["error"]; };
    // Five characters, one below the minimum of six.
    EXPECT_EQ(error_of(R"({"v":1,"id":"1","type":"hash_pin","payload":{"pin":"12345"}})"),
              json({{"code", "invalid_request"}, {"message", "o PIN precisa ter pelo menos 6 caracteres"}}));
    // 129 bytes, one above the maximum.
    EXPECT_EQ(error_of(R"({"v":1,"id":"1","type":"hash_pin","payload":{"pin":")" + std::string(129, '1') + "\"}}"),
              json({{"code", "invalid_request"}, {"message", "PIN longo demais (máximo de 128 bytes)"}}));
    // Must run while the session has no PIN. hash_pin above was refused both times, and nothing
    // here sets one.
    EXPECT_EQ(error_of(R"({"v":1,"id":"1","type":"verify_pin","payload":{"pin":"123456"}})"),
              json({{"code", "pin_not_set"}, {"message", "nenhum PIN configurado neste dispositivo"}}));
    // The document is sent as a string holding JSON, not as an object, and is refused even though
    // its content would parse.
    EXPECT_EQ(error_of(R"({"v":1,"id":"1","type":"apply_ruleset","payload":{"document":"{\"ruleset_id\":\"r\"}"}})")["code"],
              "invalid_document");

    // From here on the session has a friction, which the next two clears depend on.
    s.reply(R"({"v":1,"id":"a","type":"apply_ruleset","payload":{"document":{"ruleset_id":"r","friction":{"type":"delay","seconds":60}}}})");
    EXPECT_EQ(error_of(R"({"v":1,"id":"1","type":"clear_ruleset","payload":{}})"),
              json({{"code", "proof_required"}, {"message", "esta operação exige prova de desbloqueio"}}));
    // This proof is well formed but its token was never issued, so it is judged and found invalid,
    // unlike the empty payload above, which counts as no proof.
    EXPECT_EQ(error_of(R"({"v":1,"id":"1","type":"clear_ruleset","payload":{"proof":{"kind":"friction","token":"ab"}}})"),
              json({{"code", "proof_invalid"}, {"message", "prova de desbloqueio inválida"}}));

    // A new session, as the first one now has a rule set with friction.
    Session t;
    t.hello();
    // The fake host throws this text from apply_cloud_settings, and the reply must carry it after
    // the fixed prefix.
    t.host.cloud_store_failure = "disco cheio";
    EXPECT_EQ(t.reply(R"({"v":1,"id":"1","type":"set_cloud_config","payload":{"device_token":"d"}})")["error"],
              json({{"code", "internal"}, {"message", "falha ao persistir: disco cheio"}}));
}

TEST(IpcProtocol, RequestTypeIndexes) {
    EXPECT_EQ(protocol::request_type_from_name("hello"), protocol::RequestType::hello);
    EXPECT_EQ(protocol::request_type_from_name("report_uninstall_attempt"),
              protocol::RequestType::report_uninstall_attempt);
    // Names must match exactly: "Hello" with a capital is as unknown as an empty name, and both
    // give 13.
    EXPECT_EQ(static_cast<int>(protocol::request_type_from_name("Hello")), 13);
    EXPECT_EQ(static_cast<int>(protocol::request_type_from_name("")), 13);
}
