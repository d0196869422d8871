/*
 * Runs SyncLoop pass by pass against a recording backend, mostly by calling run_pass by hand on a
 * fake clock, so that intervals can be checked to the second. Tamper events go from the state's
 * event bus into the TamperInbox, and a pass sends them or writes them to the spool file in the
 * data directory. Heartbeats are built from the service state and go out when the interval is over
 * or the reported state changes. The loop picks its credential up from the state, so a test may
 * pair at any moment between two passes. The last test runs the same loop on its real thread.
 */
#include "sync/sync_loop.h"

#include "sync/report.h"

#include "state/cloud.h"
#include "log_capture.h"
#include "rules/store.h"
#include "report_test_server.h"
#include "state_fixture.h"
#include "sync/records.h"
#include "sync/spool.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;
using namespace murvello_service;
using namespace murvello_service::sync;
using murvello_test::FakeClock;
using murvello_test::LogCapture;
using murvello_test::read_file;
using murvello_test::Reply;
using murvello_test::TempDir;
using murvello_test::TestBackend;
using nlohmann::json;
using state::CloudSettings;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The loop probes once for each client it builds, so the number of requests to this path shows
// whether a credential led to a new client.
constexpr const char* kProbe = "/rest/v1/";
constexpr const char* kHeartbeat = "/rest/v1/rpc/device_report_heartbeat";
constexpr const char* kTamper = "/rest/v1/rpc/device_report_tamper_events";

// Polls every millisecond for something another thread does, and gives up after 60 seconds of real
// time; the FakeClock has no part in it. The long limit costs time only when the condition never
// comes true. The condition is tested before the deadline, so one that already holds returns
// without sleeping.
template <typename Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives each test an unpaired service with its own data directory, backend and clock. Members are
// destroyed in reverse order: the loop goes first, then the state it works on, and the backend and
// the directory outlive both.
class ReportLoop : public ::testing::Test {
protected:
    // The state has to exist before the inbox, which listens on the state's event bus. With both
    // built here, whatever a test emits first already finds a listener; an event published earlier
    // would have nobody to keep it.
    ReportLoop() {
        state::ServiceStateInit init;
        init.config = config::ServiceConfig::defaults(dir_.path());
        state_ = murvello_test::make_state(clock_, std::move(init));
        auto inbox = std::make_unique<TamperInbox>(state_->events);
        loop_ = std::make_unique<SyncLoop>(state_, std::move(inbox));
    }

    // Only puts the credential in the state. Nothing is sent until the next run_pass notices it
    // and builds a client.
    void pair() { state::set_cloud_credential(*state_, CloudSettings{backend_.url(), "anon-secret", "token-secret"}); }

    fs::path spool() const { return spool_path(dir_.path()); }

    TempDir dir_;
    TestBackend backend_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<state::ServiceState> state_;
    std::unique_ptr<SyncLoop> loop_;
};

TEST_F(ReportLoop, TamperEventsWaitInTheSpoolUntilACredentialArrives) {
    LogCapture logs;
    // Emitted with no credential around: the pass has no client to send with, so the event must go
    // to disk rather than wait in memory, where a restart would lose it.
    state::emit_tamper(*state_, "pin_bruteforce", json{{"failures", 5}});
    loop_->run_pass();
    EXPECT_FALSE(loop_->has_client());
    const auto loaded = load_spool(spool());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->items.size(), 1u);
    const auto& event = std::get<TamperEvent>(loaded->items[0]);
    EXPECT_EQ(event.tamper_kind, "pin_bruteforce");
    EXPECT_EQ(event.detail, (json{{"failures", 5}}));
    EXPECT_EQ(event.occurred_at, clock_->utc_now());
    // The id is given before the event is stored, which is what lets a later send carry the same
    // one.
    EXPECT_FALSE(is_nil(event.id));
    EXPECT_TRUE(backend_.requests().empty());

    cloud::store_cloud_config(*state_, CloudSettings{backend_.url(), "anon-secret", "token-secret"});
    loop_->run_pass();
    const auto reqs = backend_.requests();
    // One pass after the credential arrives does it all, in this order: the probe of the new
    // client, the heartbeat, then what waited in the spool.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].path, kProbe);
    EXPECT_EQ(reqs[1].path, kHeartbeat);
    EXPECT_EQ(reqs[2].path, kTamper);
    // The id read from the spool earlier is the one sent, so an event that waited keeps its
    // identity.
    EXPECT_EQ(reqs[2].json()["p_events"][0]["id"], uuid_text(event.id));
    EXPECT_EQ(reqs[2].json()["p_device_token"], "token-secret");
    // A spool with nothing left in it is removed, not kept as an empty file.
    EXPECT_FALSE(fs::exists(spool()));
    EXPECT_THAT(logs.text(), HasSubstr("PostgREST alcançável; o token do dispositivo será provado no primeiro heartbeat"));
    // The anon key and the device token both contain this word, so one search covers the two.
    EXPECT_THAT(logs.text(), Not(HasSubstr("secret")));
}

TEST_F(ReportLoop, TamperEventsRaisedJustBeforeTheStopAreSpooled) {
    for (bool paired : {false, true}) {
        SCOPED_TRACE(paired);
        if (paired) pair();
        // Clears what the round before left; in the first round there is no file yet, and remove
        // simply returns false.
        fs::remove(spool());
        // Each round needs a fresh loop and inbox, because run gives up its subscription to the
        // bus when it ends.
        loop_ = std::make_unique<SyncLoop>(state_, std::make_unique<TamperInbox>(state_->events));
        // Triggered before run is even called: the loop starts with the stop already requested and
        // must still empty its inbox before it returns. In the paired round the event ends in the
        // spool all the same, and it is the only item there.
        state_->shutdown.trigger();
        // The number differs between the rounds, so an event left from the first could not pass
        // for the second one's.
        state::emit_tamper(*state_, "service_stop_requested", json{{"n", paired ? 2 : 1}});
        loop_->run();
        const auto loaded = load_spool(spool());
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->items.size(), 1u);
        const auto& event = std::get<TamperEvent>(loaded->items[0]);
        EXPECT_EQ(event.tamper_kind, "service_stop_requested");
        EXPECT_EQ(event.detail, (json{{"n", paired ? 2 : 1}}));
        EXPECT_EQ(state_->events.subscriber_count(), 0u);
    }
}

TEST_F(ReportLoop, HeartbeatsFollowTheIntervalOnTheMonotonicClock) {
    pair();
    state_->dns_proxy_running.store(true);
    // Time passes before the first pass, so the uptime must count from when the state was made,
    // not from the first heartbeat.
    clock_->advance(std::chrono::seconds(90));
    loop_->run_pass();
    auto beats = backend_.requests_to(kHeartbeat);
    ASSERT_EQ(beats.size(), 1u);
    const json body = beats[0].json();
    // The proxy is running, but the service has no rules to enforce, and that alone makes the
    // state inactive.
    EXPECT_EQ(body["p_enforcement_state"]["state"], "inactive");
    EXPECT_EQ(body["p_enforcement_state"]["service"]["uptime_seconds"], 90);
    EXPECT_EQ(body["p_enforcement_state"]["service"]["dns_proxy_running"], true);
    EXPECT_EQ(body["p_enforcement_state"]["service"]["counters"], state::counters_json(*state_));
    EXPECT_EQ(body["p_enforcement_state"]["reported_at"], time_text(clock_->utc_now()));

    // Three passes follow the first heartbeat, at 0, 299 and 300 seconds after it. Only the last
    // one sends: the interval is 300 seconds and is over exactly at that mark.
    loop_->run_pass();
    clock_->advance(std::chrono::seconds(299));
    loop_->run_pass();
    EXPECT_EQ(backend_.requests_to(kHeartbeat).size(), 1u);
    clock_->advance(std::chrono::seconds(1));
    loop_->run_pass();
    EXPECT_EQ(backend_.requests_to(kHeartbeat).size(), 2u);
    EXPECT_EQ(backend_.requests_to(kProbe).size(), 1u);
}

TEST_F(ReportLoop, AChangeInTheReportedStateGoesOutOnTheNextPass) {
    auto rules = rules::store::RuleStore::open(dir_.path());
    // The fixture's state has no rule store, so a new state is made with one. The loop is replaced
    // as well, since the old one and its inbox belong to the old state's bus, and pairing comes
    // after because the credential is kept in the state.
    state::ServiceStateInit init;
    init.config = config::ServiceConfig::defaults(dir_.path());
    init.rules = rules;
    state_ = murvello_test::make_state(clock_, std::move(init));
    loop_ = std::make_unique<SyncLoop>(state_, std::make_unique<TamperInbox>(state_->events));
    state_->dns_proxy_running.store(true);
    pair();
    loop_->run_pass();
    ASSERT_EQ(backend_.requests_to(kHeartbeat).size(), 1u);
    EXPECT_EQ(backend_.requests_to(kHeartbeat)[0].json()["p_enforcement_state"]["state"], "inactive");

    // Rules arrive a minute after pairing: the guardian hears of them on the
    // next pass, not when the interval is over.
    clock_->advance(std::chrono::seconds(60));
    ASSERT_TRUE(rules->apply(
        R"({"schema_version": 1, "ruleset_id": "6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90", "version": 4, "mode": "personal", )"
        R"("defaults": {"action": "allow"}, "rules": [{"id": "r1", "action": "block", "priority": 10, )"
        R"("target": {"type": "domain", "pattern": "jogos.example"}}]})"));
    state::refresh_enforcement_snapshot(*state_);
    loop_->run_pass();
    auto beats = backend_.requests_to(kHeartbeat);
    ASSERT_EQ(beats.size(), 2u);
    // This test records no installed filters, so it asks only that the state has left inactive and
    // leaves the exact value to the filter test below.
    EXPECT_NE(beats[1].json()["p_enforcement_state"]["state"], "inactive");
    EXPECT_EQ(beats[1].json()["p_active_ruleset_version"], 4);

    // Nothing changed since: the interval holds again.
    clock_->advance(std::chrono::seconds(60));
    // Only 60 seconds after the second heartbeat, and the reported state is the same, so this pass
    // stays silent.
    loop_->run_pass();
    EXPECT_EQ(backend_.requests_to(kHeartbeat).size(), 2u);

    // A new version of the rules, the protection as it was: it goes with the
    // heartbeat due, not at once (the app hears a heartbeat of its own device
    // as a change of the family, and its cycle would apply again).
    ASSERT_TRUE(rules->apply(
        R"({"schema_version": 1, "ruleset_id": "6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90", "version": 5, "mode": "personal", )"
        R"("defaults": {"action": "allow"}, "rules": [{"id": "r1", "action": "block", "priority": 10, )"
        R"("target": {"type": "domain", "pattern": "jogos.example"}}]})"));
    state::refresh_enforcement_snapshot(*state_);
    loop_->run_pass();
    EXPECT_EQ(backend_.requests_to(kHeartbeat).size(), 2u);
    // The second heartbeat went out at 60 seconds and the clock stood at 120; another 240 brings
    // it to 360, which is 300 after that heartbeat. The due one then carries version 5.
    clock_->advance(std::chrono::seconds(240));
    loop_->run_pass();
    beats = backend_.requests_to(kHeartbeat);
    ASSERT_EQ(beats.size(), 3u);
    EXPECT_EQ(beats[2].json()["p_active_ruleset_version"], 5);

    // Another set taking this one's place (a child's computer taking its
    // guardian's rules over its own) is told at once, the protection as it was.
    ASSERT_TRUE(rules->apply(
        R"({"schema_version": 1, "ruleset_id": "0b7e3c1d-2a4f-4e6b-8c9d-1f2e3a4b5c6d", "version": 2, "mode": "personal", )"
        R"("defaults": {"action": "allow"}, "rules": [{"id": "r1", "action": "block", "priority": 10, )"
        R"("target": {"type": "domain", "pattern": "jogos.example"}}]})"));
    state::refresh_enforcement_snapshot(*state_);
    // The clock has not moved since the third heartbeat, so only the new ruleset id can make this
    // pass send. The version even goes down, from 5 to 2: a version is compared within one set and
    // says nothing across two.
    loop_->run_pass();
    beats = backend_.requests_to(kHeartbeat);
    ASSERT_EQ(beats.size(), 4u);
    EXPECT_EQ(beats[3].json()["p_enforcement_state"]["service"]["ruleset_id"], "0b7e3c1d-2a4f-4e6b-8c9d-1f2e3a4b5c6d");
    EXPECT_EQ(beats[3].json()["p_active_ruleset_version"], 2);

    // The proxy going down changes the reasons: told at once too.
    state_->dns_proxy_running.store(false);
    // Again no time has passed, so the heartbeat comes from the change alone.
    loop_->run_pass();
    beats = backend_.requests_to(kHeartbeat);
    ASSERT_EQ(beats.size(), 5u);
    EXPECT_EQ(beats[4].json()["p_enforcement_state"]["state"], "degraded");
}

// A rule set with nothing to filter (no rule at all, or sites alone while the
// proxy is down) installs an empty filter set: a whole one, so the heartbeat
// says the computer is active. Filters that never got installed are missing.
TEST_F(ReportLoop, AnEmptyFilterSetInstalledIsNoFilterMissing) {
    auto rules = rules::store::RuleStore::open(dir_.path());
    state::ServiceStateInit init;
    init.config = config::ServiceConfig::defaults(dir_.path());
    init.rules = rules;
    state_ = murvello_test::make_state(clock_, std::move(init));
    ASSERT_TRUE(rules->apply(
        R"({"schema_version": 1, "ruleset_id": "6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90", "version": 4, "mode": "personal", )"
        R"("defaults": {"action": "allow"}, "rules": []})"));
    state::refresh_enforcement_snapshot(*state_);
    // Keeps dns_proxy_down out of the reasons, so that the cases below differ only by their
    // filters.
    state_->dns_proxy_running.store(true);

    // An installation counts as done when it has a time and no error; the number of filters stays
    // 0 throughout. The failed one is a copy that keeps the time, so the error has to outweigh it.
    state::WfpState installed;
    installed.last_applied_at = clock_->utc_now();
    state::WfpState failed = installed;
    failed.last_error = "FwpmTransactionBegin0 falhou";
    const struct {
        const char* name;
        std::optional<state::WfpState> filters;
        const char* state;
        json reasons;
    } cases[] = {
        {"empty set installed", installed, "active", json::array()},
        {"never installed", std::nullopt, "degraded", json::array({"wfp_filters_missing"})},
        {"installation failed", failed, "degraded", json::array({"wfp_filters_missing"})},
    };
    for (const auto& c : cases) {
        // The case without filters becomes a default WfpState, which has no time of application
        // and so reads as never installed.
        state::set_wfp_state(*state_, c.filters.value_or(state::WfpState{}));
        const Heartbeat beat = build_heartbeat(*state_);
        const json body = heartbeat_body("tok-1", beat);
        EXPECT_EQ(body["p_enforcement_state"]["state"], c.state) << c.name;
        EXPECT_EQ(body["p_enforcement_state"]["reasons"], c.reasons) << c.name;
        EXPECT_EQ(body["p_enforcement_state"]["service"]["wfp_filter_count"], 0) << c.name;
        // A heartbeat parked in the spool says the same when it is sent later.
        const auto parked = parse_item(serialize_item(SpoolItem{beat}));
        ASSERT_TRUE(parked) << c.name;
        // The filter count is 0 in all three cases, so the spooled line has to carry what else
        // tells them apart. Comparing whole bodies shows any field lost on the way through the
        // file.
        EXPECT_EQ(heartbeat_body("tok-1", std::get<Heartbeat>(*parked)), body) << c.name;
    }
}

TEST_F(ReportLoop, ANewCredentialRebuildsTheClientAndSendsAHeartbeatAtOnce) {
    pair();
    loop_->run_pass();
    clock_->advance(std::chrono::seconds(10));
    // Ten seconds is well inside the interval, so the second heartbeat can only come from the new
    // credential. The backend is the same one, with a slash added to its address and another
    // token.
    state::set_cloud_credential(*state_, CloudSettings{backend_.url() + "/", "anon-secret", "token-2"});
    loop_->run_pass();
    const auto beats = backend_.requests_to(kHeartbeat);
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[1].json()["p_device_token"], "token-2");
    EXPECT_EQ(backend_.requests_to(kProbe).size(), 2u);
}

TEST_F(ReportLoop, AnUnreachableBackendIsOnlyAWarningAndFailuresGoToTheSpool) {
    // The probe and the heartbeat both get a 503. The failed probe must not stop the pass: the
    // heartbeat is still tried.
    backend_.set_default(Reply{503, "down"});
    pair();
    LogCapture logs;
    loop_->run_pass();
    EXPECT_THAT(logs.text(), HasSubstr("não foi possível alcançar o Supabase agora; os envios serão tentados mesmo "
                                       "assim e ficam no spool se falharem"));
    const auto loaded = load_spool(spool());
    ASSERT_TRUE(loaded);
    // The heartbeat alone is kept. The probe carries no report, so it leaves nothing to send
    // again.
    ASSERT_EQ(loaded->items.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Heartbeat>(loaded->items[0]));
}

TEST_F(ReportLoop, BusEventFieldsAreReadWithFallbacks) {
    pair();
    // Gets the probe and the first heartbeat out of the way, and the clear below forgets them, so
    // that what is counted later comes from the published events.
    loop_->run_pass();
    backend_.clear();
    const std::string id = "6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    // Published straight on the bus, to leave out fields that emit_tamper would fill. Without a
    // tamper_kind the event is sent as unknown, while its valid id and its detail are kept.
    state_->events.publish(state::ServiceEvent{state::EventKind::tamper, clock_->utc_now(),
                                               json{{"event_id", id}, {"detail", {{"a", 1}}}}});
    // Here the id does not parse, so a new one is made, and the missing detail becomes an empty
    // object. One malformed field does not cost the whole event.
    state_->events.publish(state::ServiceEvent{state::EventKind::tamper, clock_->utc_now(),
                                               json{{"tamper_kind", "x"}, {"event_id", "not-a-uuid"}}});
    // An event of another kind, which must not turn into a third tamper report.
    state_->events.publish(state::ServiceEvent{state::EventKind::service_health, clock_->utc_now(), json::object()});
    loop_->run_pass();
    const auto sent = backend_.requests_to(kTamper);
    ASSERT_EQ(sent.size(), 2u);
    const json first = sent[0].json()["p_events"][0];
    EXPECT_EQ(first["kind"], "unknown");
    EXPECT_EQ(first["id"], id);
    EXPECT_EQ(first["detail"], (json{{"a", 1}}));
    const json second = sent[1].json()["p_events"][0];
    EXPECT_EQ(second["kind"], "x");
    EXPECT_EQ(second["detail"], json::object());
    EXPECT_TRUE(parse_uuid(second["id"].get<std::string>()));
    EXPECT_NE(second["id"], "not-a-uuid");
}

// Between two passes far more block hits than one bus channel holds can be
// published; the tamper event that follows them must still be reported.
TEST_F(ReportLoop, ABurstOfBlockHitsDoesNotPushTamperEventsOut) {
    pair();
    loop_->run_pass();
    backend_.clear();
    for (int i = 0; i < 1000; ++i) {
        state_->events.publish(state::ServiceEvent{state::EventKind::block_hit, clock_->utc_now(),
                                                   json{{"hostname", "h" + std::to_string(i)}}});
    }
    state::emit_tamper(*state_, "dns_tampering", json::object());
    loop_->run_pass();
    const auto sent = backend_.requests_to(kTamper);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["p_events"][0]["kind"], "dns_tampering");
    // The hits must not even count as dropped: they are no concern of the inbox, so they may not
    // take up room meant for tamper events.
    EXPECT_EQ(state_->events.dropped_count(), 0u);
}

// Another program refused at the pipe hundreds of times between two passes
// fills the channel with its refusals; the rule file edited meanwhile is still
// reported, every time, and refusals keep being reported too.
TEST_F(ReportLoop, RefusedClientsFloodingThePipeNeverPushARealTamperOut) {
    // The same loop serves all the trials, so each pass must also free the room that the refusals
    // took, or the next trial would find the inbox full.
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (int i = 0; i < 600; ++i) {
            state::emit_tamper(*state_, "unauthorized_pipe_client", json{{"image", "/tmp/outro"}, {"pid", 4000 + i}});
            // Emitted after the 301st refusal, with 299 more to come, so the edit must survive
            // both a queue that is already crowded and the pressure that follows.
            if (i == 300) state::emit_tamper(*state_, "ruleset_file_tampered", json{{"trial", trial}});
        }
        loop_->run_pass();
        const auto loaded = load_spool(spool());
        ASSERT_TRUE(loaded);
        std::size_t refused = 0;
        std::vector<json> tampered;
        for (const auto& item : loaded->items) {
            // With no credential the whole inbox goes to the spool and no heartbeat joins it, so
            // every item here is a tamper event; std::get would throw on anything else.
            const auto& event = std::get<TamperEvent>(item);
            if (event.tamper_kind == "ruleset_file_tampered") tampered.push_back(event.detail);
            if (event.tamper_kind == "unauthorized_pipe_client") ++refused;
        }
        EXPECT_EQ(tampered, (std::vector<json>{json{{"trial", trial}}})) << "the edit's record reached the spool";
        // An exact count, not a limit: the 600 refusals exceed the share, so the share must be
        // full, yet they take none of the room kept for other kinds.
        EXPECT_EQ(refused, kRefusalsQueued) << "refusals fill their share and no more";
        // The spool is appended to from pass to pass, so without this the next trial would count
        // these items again.
        fs::remove(spool());
    }
}

TEST_F(ReportLoop, APlainHttpAddressOutsideLoopbackOnlySpools) {
    // The credential is complete and the state accepts it; the address is refused only when a pass
    // tries to build the client from it.
    state::set_cloud_credential(*state_, CloudSettings{"http://example.supabase.co", "k", "t"});
    LogCapture logs;
    state::emit_tamper(*state_, "k", json::object());
    loop_->run_pass();
    EXPECT_FALSE(loop_->has_client());
    EXPECT_THAT(logs.text(), HasSubstr("não foi possível construir o cliente HTTP"));
    ASSERT_TRUE(load_spool(spool()));
    // Just the tamper event: with no client, the pass does not put a heartbeat in the spool.
    EXPECT_EQ(load_spool(spool())->items.size(), 1u);
}

TEST(ReportThread, StartsWithAWarningWithoutCredentialAndEndsOnShutdown) {
    TempDir dir;
    state::ServiceStateInit init;
    init.config = config::ServiceConfig::defaults(dir.path());
    auto state = murvello_test::make_state(std::make_shared<FakeClock>(), std::move(init));
    LogCapture logs;
    SyncLoopOptions options;
    // A short wait between passes, so that the thread soon comes round to the event emitted below.
    options.pass_wait = std::chrono::milliseconds(20);
    std::thread thread = start_sync_thread(state, options);
    ASSERT_TRUE(thread.joinable());
    // Read without waiting, so the warning has to be logged by the time start_sync_thread returns.
    EXPECT_THAT(logs.text(), HasSubstr("sincronização aguardando pareamento: sem credencial de nuvem ainda."));
    state::emit_tamper(*state, "k", json::object());
    // The pass happens on the other thread at a moment the test does not control. Waiting for the
    // file before the shutdown shows that an ordinary pass wrote it, not the final emptying of the
    // inbox.
    ASSERT_TRUE(eventually([&] { return fs::exists(spool_path(dir.path())); }));
    state->shutdown.trigger();
    // Joining first makes the checks below sound: the closing message and the end of the
    // subscription both happen on that thread.
    thread.join();
    EXPECT_THAT(logs.text(), HasSubstr("thread de sincronização encerrada"));
    EXPECT_EQ(state->events.subscriber_count(), 0u);
}

}  // namespace
