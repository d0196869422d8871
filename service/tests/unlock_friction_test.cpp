/*
 * Sends requests through the IPC dispatcher to a fake host and checks what a device asks for
 * before its ruleset, PIN or cloud settings may change: nothing, a delay or a PIN. The document
 * applied last, built by personal() or parental(), decides which proof later requests need.
 * Replies are parsed back from their JSON line, and side effects are read from what the fake host
 * recorded. Time is the host's clock, moved by hand; an unlock that waits becomes ready when a
 * tick runs after its delay has passed.
 */
#include "ipc/pipe_server.h"
#include "ipc_fake_host.h"

#include <gtest/gtest.h>

#include <thread>

using namespace murvello_test;
using namespace std::chrono_literals;

namespace {

// One device with its own folder, host and connection. A local PIN is written to pin.json before
// the host is built, so the host meets it as state left by an earlier run.
struct Device {
    TempDir dir;
    std::unique_ptr<FakeHost> host;
    pipe_server::ConnectionContext ctx;

    explicit Device(std::optional<std::string> local_pin = std::nullopt) {
        if (local_pin) {
            test_write(dir / "pin.json",
                       unlock::write_stored_pin({cheap_verifier(*local_pin), std::chrono::system_clock::now()}));
        }
        host = std::make_unique<FakeHost>(dir.path());
        // Set by hand because the tests send no hello before their first request.
        ctx.hello_done = true;
    }
    // The reply is written out as a response line and parsed again, so the tests check the JSON a
    // client gets and not the internal structure.
    json send(const std::string& type, const json& payload = json::object()) {
        const json line{{"v", 1}, {"id", "r"}, {"type", type}, {"payload", payload}};
        return json::parse(pipe_server::write_response_line(pipe_server::dispatch(*host, ctx, line.dump()).reply));
    }
    json apply(const json& document) { return send("apply_ruleset", {{"document", document}}); }
    // Used for tokens from begin_unlock and from verify_pin alike; both go under the kind
    // "friction".
    json clear_with_token(const std::string& token) {
        return send("clear_ruleset", {{"proof", {{"kind", "friction"}, {"token", token}}}});
    }
    // Keeps the details in the order they were published and drops other kinds of event, so a test
    // can count announcements and compare them with the reply.
    std::vector<json> unlock_ready_events() {
        std::vector<json> out;
        for (const auto& e : host->published) {
            if (e.kind == ipc::EventKind::unlock_ready) out.push_back(e.detail);
        }
        return out;
    }
    // Runs one pass by hand, so the test decides when delays are looked at. The result lists the
    // unlocks that became ready in this pass.
    std::vector<unlock::UnlockManager::Ready> tick() { return host->lock_unlock_manager()->tick(); }
};

// A null friction leaves the key out, which is not the same document as one with a delay of zero
// seconds.
json personal(const json& friction) {
    json d{{"ruleset_id", "pessoal"}, {"version", 1}, {"mode", "personal"}, {"rules", json::array()}};
    if (!friction.is_null()) d["friction"] = friction;
    return d;
}

// Carries the PIN's hash inside the document. Tests replace the parental_pin member to get a
// document that says a PIN is present but brings no hash.
json parental(const std::string& pin, const json& friction = nullptr) {
    json d{{"ruleset_id", "parental"}, {"version", 1}, {"mode", "parental"}, {"rules", json::array({1, 2})}};
    d["parental_pin"] = {{"argon2_hash", cheap_verifier(pin)}};
    if (!friction.is_null()) d["friction"] = friction;
    return d;
}

}  // namespace

// With no document there is nothing to wait for: the reply already holds the token, and one event
// announces the same nonce and token. Clearing then needs no proof either.
TEST(UnlockFriction, NoDocumentIsReadyAtOnce) {
    Device d;
    const json r = d.send("begin_unlock");
    ASSERT_TRUE(r["ok"].get<bool>()) << r;
    const json& p = r["payload"];
    EXPECT_EQ(p["requirement"], "none");
    EXPECT_EQ(p["delay_seconds"], 0);
    EXPECT_EQ(p["clock"], "monotonic");
    EXPECT_EQ(p["nonce"].get<std::string>().size(), 64u);
    EXPECT_EQ(p["token"].get<std::string>().size(), 64u);
    ASSERT_EQ(d.unlock_ready_events().size(), 1u);
    EXPECT_EQ(d.unlock_ready_events()[0],
              json({{"delay_seconds", 0}, {"nonce", p["nonce"]}, {"token", p["token"]}}));

    const json c = d.send("clear_ruleset");
    EXPECT_EQ(c["payload"], json({{"cleared", true}}));
    EXPECT_EQ(d.host->filters_removed, 1);
    EXPECT_EQ(d.host->dns_restored, 1);
    EXPECT_EQ(d.host->health.back(), json({{"is_up", true}, {"reason", "ruleset_cleared"}}));
    // With manage_dns off, a clear leaves DNS alone, so the count stays at 1 from the first clear.
    d.host->manage_dns = false;
    d.send("clear_ruleset");
    EXPECT_EQ(d.host->dns_restored, 1);
}

// Follows one 60-second unlock from the request to the spent token, with the clock at 0, 30.5,
// 59.5 and 60 s.
TEST(UnlockFriction, DelayCompletesOnTheTickAndTheTokenIsSingleUse) {
    Device d;
    d.apply(personal({{"type", "delay"}, {"seconds", 60}}));
    const json p = d.send("begin_unlock")["payload"];
    EXPECT_EQ(p["requirement"], "delay");
    EXPECT_EQ(p["delay_seconds"], 60);
    EXPECT_EQ(p["token"], nullptr);
    EXPECT_TRUE(d.unlock_ready_events().empty());

    // Reads the state anew on each call. Index 0 is enough because this test opens a single
    // unlock.
    auto pending = [&] { return d.host->get_state_json()["unlock"]["pending"][0]; };
    EXPECT_EQ(pending()["remaining_seconds"], 60);
    // 60 - 30.5 leaves 29.5 s, shown as 30. After the next 29 s only 0.5 s is left, shown as 1.
    d.host->clock().advance(30s + 500ms);
    EXPECT_EQ(pending()["remaining_seconds"], 30) << "rounded up";
    d.host->clock().advance(29s);
    EXPECT_TRUE(d.tick().empty());
    EXPECT_EQ(pending()["ready"], false);
    EXPECT_EQ(pending()["remaining_seconds"], 1) << "not ready, so not 0";
    d.host->clock().advance(500ms);
    // The clock is now at exactly 60 s, and that is enough: the limit itself counts as passed. The
    // token first appears here, since the reply to begin_unlock had null.
    const auto ready = d.tick();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].nonce, p["nonce"]);
    EXPECT_EQ(ready[0].delay_seconds, 60u);
    // The whole object is compared, so this also shows that a ready unlock stays in the list and
    // that the state does not give away its token.
    EXPECT_EQ(pending(), json({{"delay_seconds", 60}, {"nonce", p["nonce"]}, {"ready", true},
                               {"remaining_seconds", 0}, {"requirement", "delay"}}));
    EXPECT_TRUE(d.tick().empty()) << "a ready unlock is not issued twice";

    EXPECT_EQ(d.clear_with_token(ready[0].token)["payload"], json({{"cleared", true}}));
    // A delay must be in force again before the token is tried a second time. With no document a
    // clear needs no proof, so it would say nothing about a spent token.
    d.apply(personal({{"type", "delay"}, {"seconds", 60}}));
    EXPECT_EQ(d.clear_with_token(ready[0].token)["error"]["code"], "proof_invalid");
}

TEST(UnlockFriction, TickThreadAnnouncesTheToken) {
    Device d;
    d.apply(personal({{"type", "delay"}, {"seconds", 5}}));
    const json p = d.send("begin_unlock")["payload"];
    // The clock is moved before the thread starts, so the unlock is already due when the loop
    // first looks.
    d.host->clock().advance(5s);
    std::thread ticker(pipe_server::unlock_tick_loop, std::ref(*d.host));
    // Waits in real time, at most 6000 x 10 ms = 60 s, and leaves as soon as the event is there.
    for (int i = 0; i < 6000 && d.unlock_ready_events().empty(); ++i) std::this_thread::sleep_for(10ms);
    // The loop runs until shutdown is set, so this must come before join() or the test would hang.
    d.host->set_shutdown();
    ticker.join();
    ASSERT_EQ(d.unlock_ready_events().size(), 1u);
    EXPECT_EQ(d.unlock_ready_events()[0]["nonce"], p["nonce"]);
    EXPECT_EQ(d.unlock_ready_events()[0]["delay_seconds"], 5);
    EXPECT_EQ(d.clear_with_token(d.unlock_ready_events()[0]["token"])["ok"], true);
}

// A token lives 120 s from its issue, and the last second counts: at 120 s it is accepted, at 121
// s refused. It is issued while no document is in force, and the delay applied afterwards makes
// the clear ask for it.
TEST(UnlockFriction, TokenLifetime) {
    for (auto [age, ok] : {std::pair{120s, true}, std::pair{121s, false}}) {
        Device d;
        const std::string token = d.send("begin_unlock")["payload"]["token"];
        d.apply(personal({{"type", "delay"}, {"seconds", 10}}));
        d.host->clock().advance(age);
        const json r = d.clear_with_token(token);
        EXPECT_EQ(r["ok"], ok) << r;
        if (!ok) {
            EXPECT_EQ(r["error"]["code"], "proof_invalid");
        }
    }
}

// A delay of 0 still reports "delay" as the requirement, but the token is in the reply and no tick
// is needed.
TEST(UnlockFriction, ZeroDelayIsReadyAtOnce) {
    Device d;
    d.apply(personal({{"type", "delay"}, {"seconds", 0}}));
    const json p = d.send("begin_unlock")["payload"];
    EXPECT_EQ(p["requirement"], "delay");
    EXPECT_TRUE(p["token"].is_string());
    EXPECT_EQ(d.unlock_ready_events().size(), 1u);
}

// Under a parental document the PIN takes the place of the wait: the document names a 30-second
// delay, yet the requirement is "pin" with a delay of 0.
TEST(UnlockFriction, ParentalDocumentAsksForThePin) {
    Device d;
    // Issued before the parental document, without any PIN, to be tried against that document
    // below.
    const std::string waited = d.send("begin_unlock")["payload"]["token"];
    d.apply(parental("guardiao", {{"type", "delay"}, {"seconds", 30}}));
    EXPECT_TRUE(std::filesystem::exists(d.dir / "parental-pin.json"));
    const json p = d.send("begin_unlock")["payload"];
    EXPECT_EQ(p["requirement"], "pin");
    EXPECT_EQ(p["delay_seconds"], 0);
    EXPECT_EQ(p["token"], nullptr);

    // The code is proof_required, not proof_invalid: the token itself is still good, but having
    // waited does not count where a PIN is asked for.
    EXPECT_EQ(d.clear_with_token(waited)["error"],
              json({{"code", "proof_required"}, {"message", "esta operação exige prova de desbloqueio"}}));
    EXPECT_FALSE(d.host->lock_unlock_manager()->tokens().at(waited).used) << "a refused token is not used up";

    // Refused although the proof holds the right PIN: while a parental document is in force,
    // set_pin does not change the PIN.
    EXPECT_EQ(d.send("set_pin", {{"pin", "novo-pin"}, {"current_proof", {{"kind", "pin"}, {"pin", "guardiao"}}}})["error"],
              json({{"code", "invalid_request"},
                    {"message", "este aparelho está sob um conjunto parental; o PIN é definido pelo responsável e não "
                                "pode ser trocado aqui"}}));
    // Going from a parental to a personal document needs proof; otherwise applying a milder
    // document would get round the PIN.
    EXPECT_EQ(d.apply(personal(nullptr))["error"]["code"], "proof_required");

    EXPECT_EQ(d.send("verify_pin", {{"pin", "errado"}})["error"]["code"], "proof_invalid");
    const json v = d.send("verify_pin", {{"pin", "guardiao"}});
    EXPECT_EQ(v["payload"]["verified"], true);
    // The same request was refused with the other token. What counts is how the token was earned,
    // not the kind named in the proof.
    EXPECT_EQ(d.clear_with_token(v["payload"]["token"])["payload"], json({{"cleared", true}}));
    EXPECT_FALSE(std::filesystem::exists(d.dir / "parental-pin.json")) << "clearing removes the document verifier";
    EXPECT_FALSE(d.host->pins().has_document_verifier());
}

// A document can say that a PIN is present without bringing its hash. The verifier stored from an
// earlier document then stays as it was, byte for byte.
TEST(UnlockFriction, ParentalPinWithoutVerifierKeepsThePreviousOne) {
    Device d;
    d.apply(parental("guardiao"));
    const std::string before = read_file(d.dir / "parental-pin.json");
    json present = parental("outro");
    present["parental_pin"] = {{"present", true}};
    present["version"] = 2;
    ASSERT_EQ(d.apply(present)["ok"], true);
    EXPECT_EQ(read_file(d.dir / "parental-pin.json"), before);

    Device e;
    json no_pin = parental("x");
    no_pin["parental_pin"] = {{"present", true}};
    e.apply(no_pin);
    // This device never received a hash. The document asks for a PIN that nothing can check, so
    // begin_unlock fails instead of falling back to no requirement.
    EXPECT_EQ(e.send("begin_unlock")["error"],
              json({{"code", "pin_not_set"}, {"message", "nenhum PIN configurado neste dispositivo"}}));
}

// Opens 33 unlocks, one more than the cap. The request is not refused; the oldest unlock is
// dropped to make room.
TEST(UnlockFriction, PendingUnlocksAreCappedAt32) {
    Device d;
    d.apply(personal({{"type", "delay"}, {"seconds", 600}}));
    std::string first;
    for (int i = 0; i < 33; ++i) {
        const std::string nonce = d.send("begin_unlock")["payload"]["nonce"];
        if (i == 0) first = nonce;
        // Gives each unlock its own start time, so it is clear which is the oldest. The 33 ms in
        // total are far below the 600 s delay.
        d.host->clock().advance(1ms);
    }
    const json pending = d.host->get_state_json()["unlock"]["pending"];
    EXPECT_EQ(pending.size(), 32u);
    for (const auto& p : pending) EXPECT_NE(p["nonce"], first);
}

// Both unlocks are opened at 0 s, with delays of 600 s and 10 s. At 300.001 s the short one is
// gone and the long one still waits. At 720.001 s, 120.001 s past its delay, the long one is gone
// too.
TEST(UnlockFriction, PendingUnlocksArePruned) {
    Device d;
    d.apply(personal({{"type", "delay"}, {"seconds", 600}}));
    d.send("begin_unlock");
    // A new document does not drop unlocks already open; the first keeps the 600 s it started
    // with.
    d.apply(personal({{"type", "delay"}, {"seconds", 10}}));
    d.send("begin_unlock");
    d.host->clock().advance(300s + 1ms);
    d.tick();
    EXPECT_EQ(d.host->get_state_json()["unlock"]["pending"].size(), 1u) << "the short one goes after 300 s";
    d.host->clock().advance(420s);
    d.tick();
    EXPECT_TRUE(d.host->get_state_json()["unlock"]["pending"].empty());
}

// After six wrong PINs the device is locked for 1 s, and begin_unlock is refused as well, though
// it carries no PIN. At 0.5 s the lock still holds, and at 1 s it is over.
TEST(UnlockFriction, LockedPinAttemptsBlockEveryUnlock) {
    Device d("correto");
    for (int i = 0; i < 6; ++i) d.send("verify_pin", {{"pin", "errado"}});
    const json r = d.send("begin_unlock");
    EXPECT_EQ(r["error"], json({{"code", "unlock_not_ready"},
                                {"message", "muitas tentativas erradas; tente de novo em 1 segundo(s)"}}));
    EXPECT_EQ(d.host->get_state_json()["unlock"]["locked_for_seconds"], 1);
    d.host->clock().advance(500ms);
    EXPECT_EQ(d.host->get_state_json()["unlock"]["locked_for_seconds"], 1) << "rounded up in its last second";
    EXPECT_EQ(d.send("begin_unlock")["error"]["message"], "muitas tentativas erradas; tente de novo em 1 segundo(s)");
    d.host->clock().advance(500ms);
    EXPECT_EQ(d.send("begin_unlock")["ok"], true);
}

// Tokens and pending unlocks do not outlive reload_unlock(), so a token that was good before it is
// refused as invalid.
TEST(UnlockFriction, RestartForgetsTokensAndPendingUnlocks) {
    Device d;
    d.apply(personal({{"type", "delay"}, {"seconds", 0}}));
    const std::string token = d.send("begin_unlock")["payload"]["token"];
    d.host->reload_unlock();
    EXPECT_TRUE(d.host->get_state_json()["unlock"]["pending"].empty());
    EXPECT_EQ(d.clear_with_token(token)["error"]["code"], "proof_invalid");
}

// The first PIN is set without proof. From then on only the current PIN will do: no proof or a
// waited token gives proof_required, and a wrong PIN gives proof_invalid.
TEST(UnlockFriction, SetPinNeedsTheCurrentPinOnceOneExists) {
    Device d;
    const json first = d.send("set_pin", {{"pin", "primeiro"}});
    ASSERT_EQ(first["payload"]["pin_set"], true);
    EXPECT_EQ(first["payload"]["argon2_hash"].get<std::string>().size(), 97u);

    EXPECT_EQ(d.send("set_pin", {{"pin", "segundo"}})["error"]["code"], "proof_required");
    // With a PIN but no document, begin_unlock still hands out a token at once. It shows no
    // knowledge of the PIN, so it must not be able to replace it.
    const std::string waited = d.send("begin_unlock")["payload"]["token"];
    EXPECT_EQ(d.send("set_pin", {{"pin", "segundo"}, {"current_proof", {{"kind", "friction"}, {"token", waited}}}})["error"]["code"],
              "proof_required");
    EXPECT_EQ(d.send("set_pin", {{"pin", "segundo"}, {"current_proof", {{"kind", "pin"}, {"pin", "errado"}}}})["error"]["code"],
              "proof_invalid");
    // The proof is an array here, with the kind first, null in the middle and the PIN last. Both
    // this form and the object form must be accepted.
    const json ok = d.send("set_pin", {{"pin", "segundo"}, {"current_proof", {"pin", nullptr, "primeiro"}}});
    EXPECT_EQ(ok["payload"]["pin_set"], true) << ok;
    EXPECT_EQ(d.send("verify_pin", {{"pin", "segundo"}})["payload"]["verified"], true);
}

// A filter failure does not undo the apply. The reply stays ok with enforcing true, and the
// failure shows only in wfp_warning and the host's last_filter_error.
TEST(UnlockFriction, ApplyReportsFilterFailureAsWarning) {
    Device d;
    d.host->filter_failure = "motor WFP indisponível";
    const json r = d.apply(personal(nullptr));
    ASSERT_EQ(r["ok"], true);
    EXPECT_EQ(r["payload"], json({{"applied", true},
                                  {"enforcing", true},
                                  {"rules_count", 0},
                                  {"ruleset_id", "pessoal"},
                                  {"version", 1},
                                  {"wfp_warning", "filtros WFP não puderam ser aplicados: motor WFP indisponível"}}));
    EXPECT_EQ(d.host->last_filter_error, "filtros WFP não puderam ser aplicados: motor WFP indisponível");
    EXPECT_EQ(d.host->health.back(),
              json({{"is_up", true}, {"reason", "ruleset_applied"}, {"ruleset_id", "pessoal"}, {"version", 1}}));
    d.host->filter_failure.reset();
    // The next apply that works must not repeat the earlier warning.
    EXPECT_EQ(d.apply(personal(nullptr))["payload"]["wfp_warning"], nullptr);
}

TEST(UnlockFriction, CloudConfigChangesAndProofs) {
    Device d;
    // A value of only spaces counts as not given, so nothing changes.
    const json same = d.send("set_cloud_config", {{"device_token", "   "}});
    EXPECT_EQ(same["payload"], json({{"changed", false}, {"cloud_configured", false}}));
    const json set = d.send("set_cloud_config", {{"supabase_url", " https://x.supabase.co "},
                                                 {"supabase_anon_key", "chave"}, {"device_token", "tok"}});
    EXPECT_EQ(set["payload"], json({{"changed", true}, {"cloud_configured", true}}));
    EXPECT_EQ(d.host->cloud.supabase_url, "https://x.supabase.co");
    // Spaces and line ends around a value are trimmed before comparing, so the same credential
    // sent again is no change.
    EXPECT_EQ(d.send("set_cloud_config", {{"supabase_url", "https://x.supabase.co\n"}, {"supabase_anon_key", "chave"},
                                          {"device_token", " tok"}})["payload"]["changed"],
              false);
    // A complete credential changes without proof while no friction applies...
    EXPECT_EQ(d.send("set_cloud_config", {{"supabase_url", "https://y"}, {"supabase_anon_key", "chave"},
                                          {"device_token", "tok"}})["payload"]["changed"],
              true);
    // ...and needs one under a delay.
    d.apply(personal({{"type", "delay"}, {"seconds", 60}}));
    // The refusal comes before anything is stored, so the old address is still in place.
    EXPECT_EQ(d.send("set_cloud_config", {{"supabase_url", "https://z"}})["error"]["code"], "proof_required");
    EXPECT_EQ(d.host->cloud.supabase_url, "https://y");
}

// Each outcome has its own 60-second window. pin_rejected is reported at 0 s and held back at 10
// s. At 65 s it is held back again, since only 55 s have passed since the last call. pin_accepted
// at 10 s is not affected.
TEST(UnlockFriction, UninstallAttemptsAreReportedOncePerMinutePerOutcome) {
    Device d;
    auto report = [&](const char* outcome) {
        return d.send("report_uninstall_attempt", {{"outcome", outcome}})["payload"]["reported"].get<bool>();
    };
    EXPECT_TRUE(report("pin_rejected"));
    d.host->clock().advance(10s);
    EXPECT_FALSE(report("pin_rejected"));
    EXPECT_TRUE(report("pin_accepted"));
    d.host->clock().advance(55s);
    EXPECT_FALSE(report("pin_rejected")) << "every call restarts the window";
    ASSERT_EQ(d.host->tampers.size(), 2u);
    EXPECT_EQ(d.host->tampers[0].first, "uninstall_attempt");
    EXPECT_EQ(d.host->tampers[0].second, json({{"outcome", "pin_rejected"}, {"source", "uninstaller"}}));
}
