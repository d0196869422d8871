// Round trip of "apply_ruleset" with a 1,000-rule document through the pipe,
// against the real service state and stores on a temporary data folder.
#include "ipc/pipe_client.h"
#include "ipc/pipe_server.h"
#include "host/pipe_host.h"
#include "rules/categories.h"
#include "rules/store.h"
#include "state/state.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace murvello_service;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds the request document with i running from 0 to 999, so the ids r0 to r999 and their domain
// patterns are distinct.
json thousand_rules() {
    json rules = json::array();
    for (int i = 0; i < 1000; ++i) {
        rules.push_back({{"id", "r" + std::to_string(i)},
                         {"action", "block"},
                         {"priority", 10},
                         {"target", {{"type", "domain"}, {"pattern", "site" + std::to_string(i) + ".example.com"}}}});
    }
    return json{{"schema_version", 1},
                {"ruleset_id", "6f1c3a2e-8b4d-4c1e-9f2a-0d3b5e7a9c11"},
                {"version", 1},
                {"mode", "personal"},
                {"defaults", {{"action", "allow"}}},
                {"rules", rules}};
}

// Runs the server on its own thread and the client on this one, so a timed iteration covers a full
// request and its reply.
void BM_ApplyRulesetRoundTrip(benchmark::State& bench) {
    char tmpl[] = "/tmp/murvello-bench-XXXXXX";
    // mkdtemp writes the unique suffix into its argument, so the template has to be a writable
    // array and not a literal.
    const fs::path root = mkdtemp(tmpl);
    ::setenv("MURVELLO_PLATFORM_ROOT", (root / "platform").c_str(), 1);
    const fs::path data = root / "data";
    fs::create_directories(data);

    state::ServiceStateInit init;
    init.config = config::ServiceConfig::defaults(data);
    init.config.manage_system_dns = false;
    init.rules = rules::store::RuleStore::open(data);
    init.categories = rules::categories::CategoryStore::load(data);
    init.pins = std::make_shared<ipc::unlock::PinStore>(data / "pin.json");
    init.unlock = std::make_shared<ipc::unlock::UnlockManager>(data / "pin-attempts.json");
    auto st = std::make_shared<state::ServiceState>(std::move(init));
    ipc::StateHost host(*st, [] { return json::object(); });
    ipc::pipe_server::ServerOptions options;
    options.pipe_path = root / "platform" / "pipe" / "murvello";
    std::thread server([&] { ipc::pipe_server::accept_loop(host, options); });
    while (!fs::exists(options.pipe_path)) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    auto client = ipc::pipe_client::connect(options.pipe_path);
    // Built once before the loop, so generating the rules stays outside the measured time.
    const json payload{{"document", thousand_rules()}};
    for (auto _ : bench) {
        const json reply = client.request("apply_ruleset", payload);
        benchmark::DoNotOptimize(reply);
        // Compares the count with the 1,000 rules sent, so a refused request is not reported as a
        // fast one.
        if (reply["rules_count"] != 1000) bench.SkipWithError("apply_ruleset refused");
    }
    // The shutdown must be triggered before the join, which waits for accept_loop to return; that
    // thread uses host and options by reference.
    st->shutdown.trigger();
    server.join();
    // Runs after the join, when the accept loop no longer uses the folder.
    fs::remove_all(root);
}
// Real time is reported because much of the work runs on the server thread, which this thread's
// CPU time would leave out.
BENCHMARK(BM_ApplyRulesetRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
