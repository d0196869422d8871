/*
 * Drives the watchdog one tick at a time and checks what it repairs, reports or leaves alone: the
 * saved ruleset file, the installed filters and the DNS proxy. The fixture supplies temporary
 * folders, a simulated platform and a scripted host. A test prepares the host, builds the
 * watchdog, calls tick() on its own thread, then reads the events and counters the host collected
 * and the simulated filter store. No background loop runs, so the outcome depends on the number of
 * ticks. The last test uses the real service state instead, to let an apply land during a check.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <future>
#include <thread>

#include "dns/pinning.h"
#include "dns_proxy_test_support.h"
#include "log_capture.h"
#include "base/paths.h"
#include "rules/store.h"
#include "state/state.h"
#include "host/watchdog.h"
#include "wfp_test_support.h"

using namespace murvello_service;
using namespace murvello_service::watchdog;
using namespace std::chrono_literals;
namespace pw = murvello_service::platform::wfp;
namespace iph = murvello_service::platform::ip_helper;
using murvello_test::TempDir;

namespace {

// Gives the digest as lower-case hex, the form the saved document is compared in: 32 bytes become
// 64 characters.
std::string sha256_of(const std::string& bytes) {
    unsigned char d[32];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
    std::string out;
    // Two digits and the terminating NUL. The "%02x" format keeps a leading zero, so byte 0x0a
    // yields "0a" and the length stays at 64.
    char h[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(h, sizeof h, "%02x", d[i]);
        out += h;
    }
    return out;
}

struct Event {
    std::string kind;
    nlohmann::json detail;
};

// A host whose answers are plain public fields. Tests set inputs, saved and running beforehand;
// what the watchdog does through the interface ends up in tampers, health and the two counters.
class TestWatchdogHost : public WatchdogHost {
public:
    explicit TestWatchdogHost(config::ServiceConfig cfg) : cfg_(std::move(cfg)) {}
    const config::ServiceConfig& config() const override { return cfg_; }
    std::optional<SavedDocument> saved_digest() override { return saved; }
    bool document_applied() override { return inputs.has_document; }
    std::set<std::string> blocked_windows_apps_now() override { return inputs.blocked_ids; }
    wfp::PlanInputs plan_inputs() override {
        // Works on a copy whose proxy flag comes from running. After clear_dns_proxy_running() the
        // next plan therefore leaves the proxy out, and a value written to
        // inputs.dns_proxy_running has no effect.
        auto in = inputs;
        in.dns_proxy_running = running;
        return in;
    }
    wfp::FilterRecord wfp_health() override { return record; }
    void set_wfp_state(const wfp::FilterRecord& r) override {
        record = r;
        // Counts records written through the interface. apply_now() assigns record directly and is
        // not counted, so zero means the watchdog stored no new record.
        ++records_set;
    }
    bool dns_proxy_running() override { return running; }
    void clear_dns_proxy_running() override { running = false; }
    void emit_tamper(const std::string& kind, const nlohmann::json& detail) override {
        tampers.push_back({kind, detail});
    }
    void emit_service_health(bool is_up, const nlohmann::json& detail) override {
        health.push_back({is_up ? "up" : "down", detail});
    }
    void count_wfp_reinstall() override { ++reinstalls; }
    bool wait_shutdown(std::chrono::milliseconds) override { return true; }
    bool shutdown_requested() override { return false; }

    config::ServiceConfig cfg_;
    std::optional<SavedDocument> saved;
    wfp::PlanInputs inputs;
    wfp::FilterRecord record;
    bool running = false;
    std::vector<Event> tampers;
    std::vector<Event> health;
    int reinstalls = 0;
    int records_set = 0;
};

// Members are built in this order and destroyed in reverse, so the simulated platform is in place
// before the host exists and outlasts it.
struct WatchdogFixture : ::testing::Test {
    murvello_test::LogCapture logs;
    murvello_test::PlatformRoot root;
    TempDir data;
    TempDir files;
    std::unique_ptr<TestWatchdogHost> host;

    void SetUp() override {
        // The configuration is rooted in the data folder, which is why the tests look for the
        // ruleset at data / "ruleset.json".
        auto cfg = config::ServiceConfig::defaults(data.path());
        host = std::make_unique<TestWatchdogHost>(cfg);
        host->inputs.has_document = true;
        host->inputs.names_blocked = true;
        host->inputs.block_quic = true;
        host->inputs.service_executable = files / "murvello-service";
        murvello_test::write_file(*host->inputs.service_executable, "x");
        // One blocked application found on disk: the set is never empty.
        murvello_test::write_file(files / "bin" / "tool.exe", "x");
        host->inputs.blocked_ids = {"tool.exe"};
        // The plan inputs and the configuration hold separate copies of the search paths. Keep
        // both on the same folder, or an apply and the watchdog could look for executables in
        // different places.
        host->inputs.app_search_paths = {files.path()};
        host->cfg_.app_search_paths = {files.path()};
    }

    // Plays an apply made elsewhere in the service: it installs the filters and stores the record
    // without going through set_wfp_state().
    void apply_now() {
        host->record = wfp::apply_filters(host->plan_inputs());
    }

    void set_listen(const murvello_test::SocketAddress& a) { host->cfg_.dns_listen = murvello_test::to_config(a); }

    // Counts what the simulated filter store holds, independently of what the record claims.
    std::size_t installed() { return pw::testing::read_store().filters.size(); }
};

}  // namespace

TEST_F(WatchdogFixture, ModifiedRulesetIsRestoredAndFiltersReinstalled) {
    const std::string doc = R"({"ruleset_id":"a"})";
    murvello_test::write_file(data / "ruleset.json", "{\"tampered\":true}");
    // The digest belongs to doc while the file on disk holds other text, so the two disagree. The
    // saved document also carries the text itself, which is what the tick must write back.
    host->saved = SavedDocument{sha256_of(doc), doc};
    apply_now();
    InternalWatchdog dog(*host);
    dog.tick();
    EXPECT_EQ(murvello_test::read_file(data / "ruleset.json"), doc);
    ASSERT_EQ(host->tampers.size(), 1u);
    EXPECT_EQ(host->tampers[0].kind, "ruleset_file_tampered");
    EXPECT_EQ(host->tampers[0].detail,
              (nlohmann::json{{"status", "modified"}, {"path", (data / "ruleset.json").string()}, {"restored", true}}));
    EXPECT_EQ(host->records_set, 1) << host->record.last_error.value_or("");  // the reinstallation "documento adulterado"

    host->tampers.clear();
    // The restored file matches the digest again, so a second tick has nothing to report.
    dog.tick();
    EXPECT_TRUE(host->tampers.empty());
}

TEST_F(WatchdogFixture, MissingRulesetIsWrittenBackWithoutReinstall) {
    const std::string doc = "{}";
    host->saved = SavedDocument{sha256_of(doc), doc};
    apply_now();
    InternalWatchdog dog(*host);
    dog.tick();
    EXPECT_EQ(murvello_test::read_file(data / "ruleset.json"), doc);
    ASSERT_EQ(host->tampers.size(), 1u);
    EXPECT_EQ(host->tampers[0].detail["status"], "missing");
    // A missing file is written back and reported, but unlike a modified one it does not cause the
    // filters to be installed again.
    EXPECT_EQ(host->records_set, 0);
}

TEST_F(WatchdogFixture, UnreadableRulesetThatCannotBeRestoredIsReported) {
    // A folder that is not empty stands where the file should be: it cannot be read as a file, and
    // a file cannot be renamed over it. That makes both the check and the repair fail.
    std::filesystem::create_directories(data / "ruleset.json" / "inner");
    host->saved = SavedDocument{sha256_of("{}"), "{}"};
    apply_now();
    InternalWatchdog dog(*host);
    dog.tick();
    ASSERT_EQ(host->tampers.size(), 1u);
    EXPECT_EQ(host->tampers[0].kind, "ruleset_restore_failed");
    EXPECT_EQ(host->tampers[0].detail["status"], "unreadable");
    EXPECT_TRUE(host->tampers[0].detail["error"].is_string());
}

TEST_F(WatchdogFixture, MissingFiltersAreNoticedAndReinstalled) {
    apply_now();
    const auto full = installed();
    InternalWatchdog dog(*host);
    {
        auto engine = wfp::open_engine();
        // Removes one filter behind the watchdog's back. The record still gives the full count, so
        // the tick should find exactly one fewer than expected.
        engine->filter_delete_by_id(pw::testing::read_store().filters[1].id);
    }
    dog.tick();
    ASSERT_EQ(host->tampers.size(), 1u);
    EXPECT_EQ(host->tampers[0].kind, "wfp_filters_removed");
    EXPECT_EQ(host->tampers[0].detail, (nlohmann::json{{"expected", full}, {"found", full - 1}}));
    EXPECT_EQ(host->reinstalls, 1);
    EXPECT_EQ(installed(), full);
    // With the set whole again, another tick adds no second event.
    dog.tick();
    EXPECT_EQ(host->tampers.size(), 1u);
}

TEST_F(WatchdogFixture, FiltersNeverInstalledAreRetriedEveryTick) {
    // The first installation at start-up failed: expected count 0.
    host->record.blocked_names = {"tool.exe"};
    InternalWatchdog dog(*host);
    EXPECT_EQ(dog.expected_filter_count(), 0u);
    // Fails the next transaction begin and no later one: the first tick's attempt ends in an error
    // and the second tick's attempt goes through.
    pw::testing::fail_call("FwpmTransactionBegin0", 1, 0x80320017);
    dog.tick();
    EXPECT_TRUE(host->record.last_error) << logs.text();
    EXPECT_EQ(installed(), 0u);
    dog.tick();
    EXPECT_FALSE(host->record.last_error);
    EXPECT_EQ(dog.expected_filter_count(), installed());
    // Nothing was ever installed, so nothing was removed: the retries must not be reported as
    // tampering.
    EXPECT_TRUE(host->tampers.empty());
}

// No rule to filter: the installation is whole with no filter at all. The
// watchdog leaves it be (no reinstallation each tick, nothing in the log), and
// once an apply installs filters, their disappearance is noticed as before.
TEST_F(WatchdogFixture, AnEmptyFilterSetIsWholeAndLeftAlone) {
    host->inputs.blocked_ids.clear();
    host->inputs.names_blocked = false;
    apply_now();
    ASSERT_EQ(installed(), 0u);
    ASSERT_FALSE(host->record.last_error);
    InternalWatchdog dog(*host);
    // The log is compared as a whole, so even one new line from any of the three ticks would fail
    // the test.
    const auto before = logs.text();
    for (int tick = 0; tick < 3; ++tick) dog.tick();
    EXPECT_EQ(host->records_set, 0);
    EXPECT_EQ(logs.text(), before);
    EXPECT_TRUE(host->tampers.empty());

    host->inputs.blocked_ids = {"tool.exe"};
    apply_now();
    const auto full = installed();
    ASSERT_GT(full, 0u);
    // This tick meets a set installed by someone else after the watchdog was built with an
    // expected count of 0. It must take over the new count without reinstalling, or the removal
    // below would go unnoticed.
    dog.tick();
    EXPECT_EQ(host->records_set, 0);
    {
        auto engine = wfp::open_engine();
        engine->filter_delete_by_id(pw::testing::read_store().filters[0].id);
    }
    dog.tick();
    ASSERT_EQ(host->tampers.size(), 1u);
    EXPECT_EQ(host->tampers[0].detail, (nlohmann::json{{"expected", full}, {"found", full - 1}}));
    EXPECT_EQ(installed(), full);
}

TEST_F(WatchdogFixture, DeadProxyUndoesPinningAndNameFilters) {
    iph::testing::AdapterRow wifi;
    wifi.adapter.adapter_name = "{11111111-2222-3333-4444-555555555555}";
    wifi.adapter.friendly_name = "Wi-Fi";
    wifi.name_server = "9.9.9.9";
    iph::testing::write_adapters({wifi});
    dns_proxy::pin_system_dns("127.0.0.1", data.path());

    host->running = true;
    // Nobody listens on this port, so the probe gets no answer. The short probe_timeout below
    // keeps the wait to about 200 ms.
    set_listen(murvello_test::closed_udp_port());
    apply_now();
    ASSERT_TRUE(host->record.dns_pinned);
    InternalWatchdog dog(*host);
    dog.probe_timeout = 200ms;
    dog.tick();
    EXPECT_FALSE(host->running);
    EXPECT_EQ(iph::testing::read_adapters()[0].name_server, "9.9.9.9");
    EXPECT_FALSE(host->record.dns_pinned);
    // One application in two layers, IPv4 and IPv6, makes 2. The name and QUIC filters are gone
    // although the inputs still ask for them, because the plan now sees the proxy as stopped.
    EXPECT_EQ(installed(), 2u);  // the application filters only
    EXPECT_EQ(dog.expected_filter_count(), 2u);
    ASSERT_EQ(host->health.size(), 1u);
    EXPECT_EQ(host->health[0].detail,
              (nlohmann::json{{"reason", "dns_proxy_unreachable"}, {"listen", host->cfg_.dns_listen.to_string()}}));
    // The expected count went down together with the set, so the smaller set is not mistaken for
    // removed filters.
    dog.tick();
    EXPECT_TRUE(host->tampers.empty());
}

TEST_F(WatchdogFixture, ProbeIsAnsweredByTheProxyWhenUpstreamsAreSilent) {
    for (int family : {AF_INET, AF_INET6}) {
        // An upstream that receives queries and never answers. If the probe depended on it, the
        // watchdog would take a working proxy for a dead one whenever the network is down.
        murvello_test::FakeUdpUpstream silent([](const murvello_test::Bytes&) {
            return std::vector<murvello_test::Bytes>{};
        });
        auto cfg = config::ServiceConfig::defaults(data.path());
        cfg.dns_listen = murvello_test::to_config(murvello_test::loopback(family));
        cfg.dns_upstream_primary = murvello_test::to_config(silent.address());
        cfg.dns_upstream_secondary = murvello_test::to_config(silent.address());
        auto proxy_host = std::make_shared<murvello_test::TestHost>(cfg);
        dns_proxy::ProxyTimings timings;
        timings.reader_poll = 50ms;
        auto proxy = dns_proxy::start(proxy_host, timings);

        set_listen(proxy.udp_address);
        host->running = true;
        apply_now();
        InternalWatchdog dog(*host);
        dog.tick();
        EXPECT_TRUE(host->running) << family;
        EXPECT_TRUE(host->health.empty()) << family;
        // Shows that the probe was not even forwarded: the proxy answered it by itself.
        EXPECT_TRUE(silent.queries().empty()) << family;

        // Shutdown is requested before the join, so that the join waits for a proxy already told
        // to stop. The next address family then starts a proxy of its own.
        proxy_host->shutdown();
        proxy.join();
    }
}

TEST_F(WatchdogFixture, AdapterThatComesUpLaterIsPinnedWhilePinFiltersStand) {
    iph::testing::AdapterRow wifi;
    wifi.adapter.adapter_name = "{11111111-2222-3333-4444-555555555555}";
    wifi.adapter.friendly_name = "Wi-Fi";
    iph::testing::write_adapters({wifi});

    murvello_test::FakeUdpUpstream silent([](const murvello_test::Bytes&) { return std::vector<murvello_test::Bytes>{}; });
    auto cfg = config::ServiceConfig::defaults(data.path());
    cfg.dns_listen = murvello_test::to_config(murvello_test::loopback());
    cfg.dns_upstream_primary = murvello_test::to_config(silent.address());
    cfg.dns_upstream_secondary = murvello_test::to_config(silent.address());
    auto proxy_host = std::make_shared<murvello_test::TestHost>(cfg);
    // The proxy has to be really running here: with an unreachable one the tick would undo the
    // pinning instead of extending it.
    auto proxy = dns_proxy::start(proxy_host, {});
    set_listen(proxy.udp_address);
    host->running = true;
    apply_now();
    ASSERT_TRUE(host->record.dns_pinned);

    InternalWatchdog dog(*host);
    dog.tick();
    EXPECT_EQ(iph::testing::read_adapters()[0].name_server, "127.0.0.1");

    proxy_host->shutdown();
    proxy.join();
}

TEST_F(WatchdogFixture, DecisionChangedByTimeReinstalls) {
    apply_now();
    InternalWatchdog dog(*host);
    // The blocked set changes after the apply, as it does when a time rule starts. The filters are
    // intact, so the difference between these ids and the recorded names is what calls for a
    // reinstall.
    host->inputs.blocked_ids = {"game.exe", "tool.exe"};
    dog.tick();
    EXPECT_EQ(host->record.blocked_names, (std::vector<std::string>{"game.exe", "tool.exe"}));
    // No game.exe exists under the search path, so it is recorded as unresolved, while tool.exe
    // was created by SetUp().
    EXPECT_EQ(host->record.unresolved_apps, std::vector<std::string>{"game.exe"});
}

TEST_F(WatchdogFixture, PendingExecutableFoundOnDiskEveryTwentiethTick) {
    host->inputs.blocked_ids = {"late.exe", "tool.exe"};
    apply_now();
    ASSERT_EQ(host->record.unresolved_apps, std::vector<std::string>{"late.exe"});
    InternalWatchdog dog(*host);
    murvello_test::write_file(files / "apps" / "late.exe", "x");
    // Runs ticks 1 to 19, none of which may pick up the new file. The single tick after the loop
    // is the twentieth and does.
    for (int i = 1; i < 20; ++i) dog.tick();
    EXPECT_EQ(host->records_set, 0);
    dog.tick();
    EXPECT_EQ(host->records_set, 1) << logs.text();
    EXPECT_TRUE(host->record.unresolved_apps.empty());
    EXPECT_EQ(host->record.blocked_apps.size(), 2u);
    // The ids are kept in a sorted set, so late.exe comes before tool.exe.
    EXPECT_EQ(host->record.blocked_apps[0], (files / "apps" / "late.exe").string());
}

// An apply that lands while the watchdog compares the file with the saved
// digest is neither reported as tampering nor undone by the repair.
TEST(WatchdogRulesetCheck, AnApplyDuringTheCheckIsNotTakenForTampering) {
    murvello_test::LogCapture logs;
    TempDir data;
    auto doc = [](int version) {
        return std::string(R"({"schema_version": 1, "ruleset_id": "6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90", )") +
               R"("version": )" + std::to_string(version) +
               R"(, "mode": "personal", "defaults": {"action": "allow"}, "rules": []})";
    };
    state::ServiceStateInit init;
    init.config = config::ServiceConfig::defaults(data.path());
    init.rules = rules::store::RuleStore::open(data.path());
    auto state = std::make_shared<state::ServiceState>(std::move(init));
    ASSERT_TRUE(state->rules->apply(doc(1)));
    auto host = state_watchdog_host(state);
    InternalWatchdog dog(*host);

    std::thread applier;
    paths::testing::set_step_observer([&](std::string_view step) {
        // The observer may be called for other steps, or for this one again. A joinable applier
        // means the apply has already been started, so it is started once at most.
        if (step != "watchdog.ruleset_digest_read" || applier.joinable()) return;
        std::promise<void> done;
        auto finished = done.get_future();
        // The apply needs its own thread and a bounded wait: if it is held back until the check
        // ends, waiting for it here without a limit would block the tick forever.
        applier = std::thread([&state, &doc, done = std::move(done)]() mutable {
            EXPECT_TRUE(state->rules->apply(doc(2)));
            done.set_value();
        });
        // Give the apply the chance to land in the middle of the check; it may
        // only land after it.
        (void)finished.wait_for(1s);
    });
    dog.tick();
    // The observer refers to locals of this test, so it is removed before they go away.
    paths::testing::set_step_observer({});
    // Proves that the step was reached; without it the test could pass with no apply during the
    // check.
    ASSERT_TRUE(applier.joinable());
    applier.join();

    EXPECT_EQ(state::counters_json(*state)["tamper_events"], 0);
    EXPECT_EQ(state->rules->current()->version, 2u);
    // The file and the saved digest must both belong to version 2. A repair working from the
    // digest read earlier would have put version 1 back on disk.
    EXPECT_EQ(rules::store::sha256_hex(murvello_test::read_file(data / "ruleset.json")),
              state->rules->saved_digest()->digest);
}
