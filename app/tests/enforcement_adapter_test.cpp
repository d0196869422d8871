/*
 * Runs a WindowsEnforcementAdapter against a scripted pipe server and checks both the lines on the
 * wire and what the caller gets back. The fixture gives server and adapter the same path, and a
 * test queues special replies before it starts the operation that will receive them. Time-outs and
 * reconnect delays run on a clock the test moves by hand, so a test first waits for the traffic it
 * expects and then advances the time. Status reads turn a failed link into a value, whereas
 * operations such as beginUnlock fail with an EnforcementException that carries a code and a text.
 * The last tests cover the event stream, whose link reconnects by itself.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "enforcement/windows_enforcement_adapter.h"
#include "enforcement_test_support.h"
#include "wait_until.h"

namespace murvello {
namespace enforcement_adapter_test {
namespace {

using namespace enforcement_test;
using murvello::testing::waitUntil;
// failureOf is called qualified: another test declares the database tests'
// helper of that name globally, and argument lookup (through QString) finds it.
using namespace std::chrono_literals;

// Holds one server and one adapter per test. A test may replace the adapter or reset the server to
// change who is at the other end, as long as it does so before the first operation.
class EnforcementAdapterTest : public ::testing::Test {
protected:
    // The path has to be set first, because both the server and the adapter's opener are built
    // from it.
    void SetUp() override {
        path = dir.filePath(QStringLiteral("murvello"));
        server = std::make_unique<ScriptedPipeServer>(path);
        adapter = makeAdapter(thisProcessAsService());
    }
    // The adapter goes first, so it lets go of its links while the server still exists. In tests
    // that already reset the server, the second reset does nothing.
    void TearDown() override {
        adapter.reset();
        server.reset();
    }

    // Builds an adapter whose opener admits only the peer that the rule describes. The random
    // lambda captures the fixture, so an adapter made here must not outlive it.
    std::unique_ptr<WindowsEnforcementAdapter> makeAdapter(platform::PipePeerRule rule) {
        WindowsAdapterSetup setup;
        setup.opener = platform::systemPipeOpener(rule, path);
        // Request time-outs and reconnect delays wait on this manual source and expire only when a
        // test calls advance(). Polling gets the system timers instead, so it goes on without the
        // test's help.
        setup.timers = timers;
        setup.pollTimers = platform::systemTimerSource();
        // The member is read at each call, not copied, so a test can still set `random` after
        // SetUp has built the adapter.
        setup.random = [this] { return random; };
        // A fixed time lets the event test compare the occurredAt of a health event exactly.
        setup.now = [] { return QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC); };
        return std::make_unique<WindowsEnforcementAdapter>(std::move(setup));
    }

    // Waits for the stand-in to have received `count` lines.
    void awaitLines(std::size_t count) {
        // The count runs over all connections since the server started, handshakes included. A
        // failed ASSERT leaves only this helper, so the calling test goes on to its next
        // statement.
        ASSERT_TRUE(waitUntil([&] { return server->received().size() >= count; }))
            << "received " << server->received().size();
    }

    // Takes the payload of the newest line, so call it only after the operation has completed.
    // back() needs at least one received line; a line without a payload yields null.
    Json lastPayload() { return server->received().back().value("payload", Json()); }

    QTemporaryDir dir;
    QString path;
    // The middle value leaves the reconnect delay unscaled: the first wait is 1000 ms with 0.5 and
    // 800 ms with 0.0.
    double random = 0.5;
    std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
    std::unique_ptr<ScriptedPipeServer> server;
    std::unique_ptr<WindowsEnforcementAdapter> adapter;
};

// Three operations start before any of them has an answer. Only get_state follows the hello on the
// wire, so capabilities and permission status are both answered from the handshake reply.
TEST_F(EnforcementAdapterTest, ConcurrentOperationsShareOneConnectionAndOneHandshake) {
    auto state = start(adapter->state());
    auto caps = start(adapter->capabilities());
    auto permission = start(adapter->permissionStatus());
    ASSERT_TRUE(waitUntil([&] { return state.state->done && caps.state->done && permission.state->done; }));
    EXPECT_EQ(server->connections(), 1);
    EXPECT_EQ(server->receivedTypes(), (std::vector<std::string>{"hello", "get_state"}));

    const Json hello = server->received().at(0);
    EXPECT_EQ(hello["v"], 1);
    // The id must be a random UUID: the third group starts with the version digit 4, and the
    // fourth with 8, 9, a or b for the variant.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(QString::fromStdString(hello["id"].get<std::string>()))
                    .hasMatch());
    // Comparing the dumped text rather than the parsed object also fixes the order of the keys.
    EXPECT_EQ(hello["payload"].dump(),
              R"({"client":"murvello-qt","client_version":"0.3.2+158","protocol_version":1,"min_version":1,"max_version":1})");

    EXPECT_EQ(state.state->value->status, EnforcementStatus::active);
    EXPECT_EQ(state.state->value->appliedVersion, 7);
    const Capabilities& c = *caps.state->value;
    EXPECT_TRUE(c.canBlockApps && c.canBlockDomains && c.canBlockCategories && c.resistsUninstall && c.survivesReboot);
    EXPECT_EQ(c.tier, EnforcementTier::hardened);
    ASSERT_EQ(c.limitations.size(), 2);
    EXPECT_TRUE(c.limitations[0].startsWith(QStringLiteral("O limite diário")));
    EXPECT_EQ(permission.state->value->of(EnforcementPermission::windowsService), PermissionState::granted);
}

// A silent service costs two time-outs of 15 s: the first leads to a new connection and one
// resend, the second ends the operation.
TEST_F(EnforcementAdapterTest, ARequestThatTimesOutIsResentOnceOnANewConnection) {
    server->queueSilence("get_state");
    server->queueSilence("get_state");
    auto state = start(adapter->state());
    // Waiting for hello and get_state makes sure the request is out before its time runs. If the
    // clock moved earlier, the advance could pass before get_state was sent.
    awaitLines(2);
    timers->advance(15s);
    awaitLines(4);  // a fresh hello, then get_state again
    // The first time-out must stay hidden from the caller, because the resend may still succeed.
    EXPECT_FALSE(state.state->done);
    timers->advance(15s);
    ASSERT_TRUE(waitUntil([&] { return state.state->done; }));
    EXPECT_EQ(server->connections(), 2);
    EXPECT_EQ(server->receivedTypes(), (std::vector<std::string>{"hello", "get_state", "hello", "get_state"}));
    // Under the same id, marked "once": had the first run, the service would
    // answer the second with its reply instead of running it again.
    EXPECT_EQ(server->received()[1]["id"], server->received()[3]["id"]);
    EXPECT_EQ(server->received()[1]["once"], true);
    EXPECT_EQ(server->received()[3]["once"], true);
    EXPECT_FALSE(server->received()[2].contains("once")) << "the handshake is not marked";
    // state() does not throw after the second time-out; it completes with an inactive status and
    // gives the failure text as the reason.
    EXPECT_EQ(state.state->value->status, EnforcementStatus::inactive);
    EXPECT_EQ(state.state->value->reasons, QStringList{"O serviço de proteção não respondeu a tempo."});
}

// A service_stopped reply is treated like a lost link: the adapter connects again and resends
// once. The first half lets the resend succeed, the second makes it fail as well.
TEST_F(EnforcementAdapterTest, AServiceStoppedReplyDropsTheLinkAndResendsOnce) {
    // Just one error is queued, so the resent get_state gets the server's default reply and the
    // status is active.
    server->queueError("get_state", "service_stopped", "parando");
    const EnforcementState state = wait(adapter->state());
    EXPECT_EQ(state.status, EnforcementStatus::active);
    EXPECT_EQ(server->connections(), 2);

    server->queueError("begin_unlock", "service_stopped", "parando");
    server->queueError("begin_unlock", "service_stopped", "ainda parando");
    try {
        wait(adapter->beginUnlock());
        FAIL();
    } catch (const EnforcementException& e) {
        // The wire code service_stopped reaches the caller as service_unavailable, with the
        // message of the second reply, not the first.
        EXPECT_EQ(e.code(), QStringLiteral("service_unavailable"));
        EXPECT_EQ(e.message(), QStringLiteral("ainda parando"));
    }
    // begin_unlock first went out on connection 2 and its resend on connection 3. A fourth would
    // mean that the adapter tried more than once again.
    EXPECT_EQ(server->connections(), 3);
}

TEST_F(EnforcementAdapterTest, StrayAndMalformedLinesAreIgnored) {
    ScriptedPipeServer::Action action;
    action.kind = ScriptedPipeServer::Action::Raw;
    // The second line is a well-formed result, but its id is not the one the request carries. If
    // the adapter matched it anyway, the status would read degraded instead of active.
    action.raw = "garbage\n{\"v\":1,\"id\":\"not-{id}\",\"type\":\"result\",\"ok\":true,\"payload\":{\"state\":\"degraded\"}}\n";
    server->queue("get_state", action);
    EXPECT_EQ(wait(adapter->state()).status, EnforcementStatus::active);
    EXPECT_EQ(server->connections(), 1);
}

// A wrong PIN is an ordinary answer and returns false, while a missing PIN or an incomplete reply
// is a failure with a code.
TEST_F(EnforcementAdapterTest, PinVerificationOutcomes) {
    EXPECT_TRUE(wait(adapter->verifyParentalPin(QStringLiteral("1234"))));
    EXPECT_EQ(lastPayload().dump(), R"({"pin":"1234"})");

    server->queueError("verify_pin", "proof_invalid", "prova de desbloqueio inválida");
    EXPECT_FALSE(wait(adapter->verifyParentalPin(QStringLiteral("0000"))));

    // The blank message counts as no message, so the adapter supplies its own text. The code
    // changes as well, from pin_not_set to proof_required.
    server->queueError("verify_pin", "pin_not_set", " ");
    QString message;
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->verifyParentalPin(QStringLiteral("1"))), &message), "proof_required");
    EXPECT_EQ(message, QStringLiteral("Para desativar a proteção é preciso concluir a fricção ou informar o PIN."));

    ScriptedPipeServer::Action unverified;
    // The reply reports success but does not say that the PIN matched. It must not be read as
    // true, so the operation fails with internal.
    unverified.payload = Json{{"token", "t"}};
    server->queue("verify_pin", unverified);
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->verifyParentalPin(QStringLiteral("1"))), &message), "internal");
    EXPECT_EQ(message, QStringLiteral("O serviço aceitou o PIN sem dizer que ele confere."));
}

// Shows how service errors become the codes and texts a caller sees. An unknown request type turns
// into unsupported with a text for that operation, and other details are passed on or replaced by
// a default.
TEST_F(EnforcementAdapterTest, UnknownRequestsAndEmptyErrors) {
    QString message;
    server->queueError("hash_pin", "invalid_request", "tipo desconhecido");
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->parentalPinHash(QStringLiteral("1"))), &message), "unsupported");
    EXPECT_EQ(message, QStringLiteral("O serviço instalado é anterior a esta versão do aplicativo e não sabe calcular "
                                      "o hash sem trocar o PIN deste computador."));
    server->queueError("set_cloud_config", "invalid_request", "tipo desconhecido");
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->configureCloudSync("u", "k", "t")), &message), "unsupported");
    EXPECT_EQ(message, QStringLiteral("O serviço instalado é anterior a esta versão do aplicativo e não sabe "
                                      "sincronizar diretamente com a nuvem."));
    // The wire code is again invalid_request, but the message concerns the payload and not the
    // type. The caller therefore gets internal with the service's own text, not a hint that the
    // service is too old.
    server->queueError("apply_ruleset", "invalid_request", "payload de apply_ruleset inválido: x");
    RuleSetDocument document;
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->applyRuleSet(document)), &message), "internal");
    EXPECT_EQ(message, QStringLiteral("payload de apply_ruleset inválido: x"));

    server->queueError("begin_unlock", "");
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->beginUnlock()), &message), "internal");
    EXPECT_EQ(message, QStringLiteral("Não foi possível concluir a operação."));
    // A known code without a message keeps the code and gets a default text.
    server->queueError("begin_unlock", "unlock_not_ready");
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->beginUnlock()), &message), "unlock_not_ready");
    EXPECT_EQ(message, QStringLiteral("O serviço não detalhou o erro."));

    ScriptedPipeServer::Action noHash;
    noHash.payload = Json{{"pin_set", true}, {"argon2_hash", ""}};
    server->queue("set_pin", noHash);
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->setParentalPin("1234", std::nullopt)), &message), "internal");
    EXPECT_EQ(message, QStringLiteral("O serviço aceitou o PIN mas não devolveu o hash para sincronizar."));
    ScriptedPipeServer::Action noHash2;
    // This reply has no hash field at all. Success without a hash would leave the caller with
    // nothing to store, so it is reported as internal.
    noHash2.payload = Json{{"other", 1}};
    server->queue("hash_pin", noHash2);
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->parentalPinHash("1234")), &message), "internal");
    EXPECT_EQ(message, QStringLiteral("O serviço não devolveu o hash do PIN."));
    // All these replies came over the first connection: an error reply, unlike service_stopped,
    // does not cost the link.
    EXPECT_EQ(server->connections(), 1);
}

// Fixes the exact payload text per operation. Each wait() finishes before lastPayload() is read,
// so the newest line belongs to the call just above it.
TEST_F(EnforcementAdapterTest, RequestPayloadsOnTheWire) {
    EXPECT_EQ(wait(adapter->setParentalPin("1234", UnlockProof{PinProof{"9999"}})),
              QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"));
    EXPECT_EQ(lastPayload().dump(), R"({"pin":"1234","current_proof":{"kind":"pin","pin":"9999"}})");
    // Without a current proof the key is left out altogether and not sent as null.
    wait(adapter->setParentalPin("1234", std::nullopt));
    EXPECT_EQ(lastPayload().dump(), R"({"pin":"1234"})");
    wait(adapter->clearRuleSet(FrictionProof{"tok"}));
    EXPECT_EQ(lastPayload().dump(), R"({"proof":{"kind":"friction","token":"tok"}})");
    // The arguments come as category, path, hash and version, but the wire puts the version
    // second. Swapping two of these strings would still compile, so the text comparison is what
    // catches it.
    wait(adapter->updateBlocklist("adult", "/x/adult.txt", "ab12", "v3"));
    EXPECT_EQ(lastPayload().dump(), R"({"category":"adult","version":"v3","path":"/x/adult.txt","sha256":"ab12"})");
    wait(adapter->configureCloudSync("https://p.example", "anon", "dev"));
    EXPECT_EQ(lastPayload().dump(), R"({"supabase_url":"https://p.example","supabase_anon_key":"anon","device_token":"dev"})");
    wait(adapter->beginUnlock());
    // An operation without arguments sends no payload key, not even an empty object.
    EXPECT_FALSE(server->received().back().contains("payload"));

    RuleSetDocument document;
    document.rulesetId = QStringLiteral("r1");
    document.version = 3;
    wait(adapter->applyRuleSet(document));
    EXPECT_EQ(lastPayload()["document"].dump(), document.toJson().dump());
}

// With an empty capabilities object the flags are taken from the top level of the hello.
// can_block_apps is given there as false, and the four flags that appear nowhere count as true.
TEST_F(EnforcementAdapterTest, CapabilitiesComeFromTheTopOfAHelloWithEmptyCapabilities) {
    server->setDefault("hello", Json{{"protocol_version", 1}, {"capabilities", Json::object()},
                                     {"can_block_apps", false}, {"tier", "standard"}, {"limitations", {"l"}}});
    Capabilities caps = wait(adapter->capabilities());
    EXPECT_FALSE(caps.canBlockApps);
    EXPECT_TRUE(caps.canBlockDomains && caps.canBlockCategories && caps.resistsUninstall && caps.survivesReboot);
    EXPECT_EQ(caps.tier, EnforcementTier::standard);
    EXPECT_EQ(caps.limitations, QStringList{"l"});
}

// With a filled capabilities object the flags come from it, while tier and limitations are still
// found beside it. The unknown tier "basic" reads as standard.
TEST_F(EnforcementAdapterTest, TierAndLimitationsBesideTheCapabilitiesObjectAreRead) {
    server->setDefault("hello", Json{{"protocol_version", 1},
                                     {"capabilities", Json{{"can_block_apps", true}, {"survives_reboot", false}}},
                                     {"tier", "basic"}, {"limitations", {"l1", "l2"}}});
    const Capabilities caps = wait(adapter->capabilities());
    EXPECT_FALSE(caps.survivesReboot);
    EXPECT_EQ(caps.tier, EnforcementTier::standard);
    EXPECT_EQ(caps.limitations, (QStringList{"l1", "l2"}));
}

TEST_F(EnforcementAdapterTest, AServiceOfAnotherProtocolIsRefused) {
    // This service accepts versions 2 to 3, and the app speaks 1, which lies below the range. The
    // text checked below names both ends of it.
    server->setDefault("hello", Json{{"protocol_version", 3}, {"min_version", 2}});
    const Capabilities caps = wait(adapter->capabilities());
    EXPECT_EQ(caps.tier, EnforcementTier::unavailable);
    EXPECT_EQ(caps.limitations.at(0), QStringLiteral("O serviço instalado fala outra versão do protocolo (aceita 2–3, "
                                                     "este app fala v1). Atualize o aplicativo ou o serviço."));
    EXPECT_EQ(wait(adapter->permissionStatus()).of(EnforcementPermission::windowsService), PermissionState::denied);
}

// Capabilities, state and permission status each complete with a value that describes the failure,
// so a screen can show them without catching anything. beginUnlock has no such value to fall back
// on and fails.
TEST_F(EnforcementAdapterTest, WithoutTheServiceStatusValuesFoldTheFailure) {
    server.reset();
    const Capabilities caps = wait(adapter->capabilities());
    EXPECT_FALSE(caps.canBlockApps || caps.canBlockDomains || caps.canBlockCategories || caps.resistsUninstall ||
                 caps.survivesReboot);
    EXPECT_EQ(caps.tier, EnforcementTier::unavailable);
    EXPECT_EQ(caps.limitations,
              (QStringList{"O serviço de proteção do Murvello não está em execução.",
                           "Instale o serviço do Murvello para que o bloqueio continue valendo com o aplicativo "
                           "fechado e após reiniciar o computador."}));
    EXPECT_EQ(adapter->lastLinkError(), QStringLiteral("O serviço de proteção do Murvello não está em execução."));
    const EnforcementState state = wait(adapter->state());
    EXPECT_EQ(state.status, EnforcementStatus::inactive);
    EXPECT_EQ(state.reasons, QStringList{"O serviço de proteção do Murvello não está em execução."});
    EXPECT_EQ(wait(adapter->permissionStatus()).states.size(), 1u);
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->beginUnlock())), "service_unavailable");
}

TEST_F(EnforcementAdapterTest, AnImpostorOnThePipeHearsNothing) {
    // The server is the same as in the other tests, but the default rule does not admit it as the
    // service, unlike the rule from thisProcessAsService().
    adapter = makeAdapter(platform::PipePeerRule{});  // only murvello-service run by root
    const EnforcementState state = wait(adapter->state());
    EXPECT_EQ(state.status, EnforcementStatus::inactive);
    EXPECT_TRUE(state.reasons.at(0).contains(QStringLiteral("não é o serviço de proteção")));
    QString message;
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->verifyParentalPin("1234")), &message), "service_unavailable");
    EXPECT_EQ(codeOf(enforcement_test::failureOf(adapter->configureCloudSync("u", "k", "device-token"))), "service_unavailable");
    // Not even the hello was written, so the peer is checked before the first line, and neither
    // the PIN nor the device token reached it.
    EXPECT_TRUE(server->received().empty());
}

// ---- event link

TEST_F(EnforcementAdapterTest, TheEventLinkDeliversPushesAndHealthChanges) {
    std::vector<EnforcementEvent> seen;
    auto subscription = adapter->events().listen([&](const EnforcementEvent& e) { seen.push_back(e); });
    auto second = adapter->events().listen([](const EnforcementEvent&) {});
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    // The first event is made by the adapter itself once the subscription stands; the server has
    // pushed nothing yet.
    EXPECT_TRUE(std::get<ServiceHealthEvent>(seen[0]).isUp);
    EXPECT_EQ(std::get<ServiceHealthEvent>(seen[0]).occurredAt, QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(server->receivedTypes(), (std::vector<std::string>{"hello", "subscribe_events"}));
    EXPECT_FALSE(server->received()[1].contains("payload"));

    // None of the first three lines may reach the listener: a kind that yields no event, a block
    // hit without a target, and text that is not JSON. Lines arrive in order, so finding the
    // fourth at seen[1] proves that the others were skipped.
    server->push(Json::parse(R"({"kind":"blocklist_updated","occurred_at":"2026-05-01T12:00:01Z","detail":{}})"));
    server->push(Json::parse(R"({"kind":"block_hit","occurred_at":"2026-05-01T12:00:02Z","detail":{"rule_id":"r"}})"));
    server->sendToSubscribers("not json\n");
    server->push(Json::parse(R"({"kind":"block_hit","occurred_at":"2026-05-01T12:00:03Z",
                                 "detail":{"target_type":"domain","hostname":"bad.example","rule_id":"r1"}})"));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    const auto& hit = std::get<BlockHitEvent>(seen[1]);
    EXPECT_EQ(hit.target, QStringLiteral("bad.example"));
    EXPECT_EQ(hit.ruleId, QStringLiteral("r1"));
    EXPECT_EQ(server->connections(), 1);

    server->dropAll();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    EXPECT_FALSE(std::get<ServiceHealthEvent>(seen[2]).isUp);
    EXPECT_EQ(adapter->lastLinkError(), QStringLiteral("O serviço de proteção parou de responder. Tentando reconectar."));
    // Exactly one timer is pending, the reconnect delay. The pushes above had left the connection
    // count at 1, so it was dropAll() that broke the link and not a bad line.
    EXPECT_EQ(timers->pending(), std::vector<std::chrono::milliseconds>{1000ms});

    timers->advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 4; }));
    EXPECT_TRUE(std::get<ServiceHealthEvent>(seen[3]).isUp);
    EXPECT_EQ(server->connections(), 2);
}

// With random at 0.0 each delay is 0.8 of its base: 1000, 2000 and 4000 ms give 800, 1600 and 3200
// ms, and the base then stays at 4000 ms.
TEST_F(EnforcementAdapterTest, WithTheServiceAbsentTheEventLinkBacksOffSilently) {
    server.reset();
    // This has to be set before listen(), which already makes the first attempt and draws its
    // delay.
    random = 0.0;
    int events = 0;
    auto subscription = adapter->events().listen([&](const EnforcementEvent&) { ++events; });
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 8; ++i) {
        // There is no wait in this loop, so it relies on the attempt failing within listen() or
        // advance() and setting the next timer before it returns.
        const auto pending = timers->pending();
        ASSERT_EQ(pending.size(), 1u);
        waits.push_back(pending[0]);
        timers->advance(pending[0]);
    }
    // Never more than a few seconds: a service that comes back is seen soon.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{800ms, 1600ms, 3200ms, 3200ms, 3200ms, 3200ms, 3200ms,
                                                             3200ms}));
    // A health event reports a change, and this link was never up, so a failed attempt stays
    // silent and leaves lastLinkError() unset.
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(adapter->lastLinkError());
}

}  // namespace
}  // namespace enforcement_adapter_test
}  // namespace murvello
