// Resident memory the pipe server takes for large request lines, against the
// real service state and stores on a temporary data folder. Run by
// bench/pipe_memory.sh, one case per process (the peak is the process's).
//
// usage: pipe_memory_bench apply <clients> [folder]
//            clients that each send an apply_ruleset of almost 4 MiB at once
//        pipe_memory_bench hold <clients> [folder]
//            clients that each send almost 4 MiB of a line and stop there

#include "ipc/pipe_server.h"
#include "host/pipe_host.h"
#include "platform/named_pipe.h"
#include "rules/categories.h"
#include "rules/store.h"
#include "state/state.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace murvello_service;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

long long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::string prefix = key;
    prefix.push_back(':');
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
    }
    return -1;
}

// An apply_ruleset line just under the line limit: as many domain rules as fit.
std::string apply_line() {
    const std::size_t limit = ipc::pipe_server::kMaxLineBytes - 4096;
    std::string rules;
    for (int i = 0; rules.size() < limit - 512; ++i) {
        if (i) rules += ',';
        rules += R"({"id":"r)" + std::to_string(i) +
                 R"(","action":"block","priority":10,"target":{"type":"domain","pattern":"site)" + std::to_string(i) +
                 R"(.example.com"}})";
    }
    return R"({"v":1,"id":"a","type":"apply_ruleset","payload":{"document":{"schema_version":1,)"
           R"("ruleset_id":"6f1c3a2e-8b4d-4c1e-9f2a-0d3b5e7a9c11","version":1,"mode":"personal",)"
           R"("defaults":{"action":"allow"},"rules":[)" +
           rules + "]}}}\n";
}

std::string read_line(platform::PipeConnection& pipe) {
    std::string out;
    char c;
    while (pipe.read(&c, 1) == 1 && c != '\n') out.push_back(c);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s apply|hold <clients> [folder]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int clients = std::atoi(argv[2]);
    const fs::path folder = argc > 3 ? argv[3] : fs::temp_directory_path();
    const fs::path root = folder / ("murvello-pipe-memory-" + std::to_string(::getpid()));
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
    ipc::StateHost host(*st, [] { return Json::object(); });
    ipc::pipe_server::ServerOptions options;
    options.pipe_path = root / "platform" / "pipe" / "murvello";
    std::thread server([&] { ipc::pipe_server::accept_loop(host, options); });
    while (!fs::exists(options.pipe_path)) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    std::string line = apply_line();
    if (mode == "hold") line.pop_back();  // never finished
    std::vector<std::unique_ptr<platform::PipeConnection>> pipes;
    for (int i = 0; i < clients; ++i) {
        pipes.push_back(platform::connect_pipe(options.pipe_path));
        pipes.back()->write_all("{\"v\":1,\"id\":\"h\",\"type\":\"hello\"}\n");
        read_line(*pipes.back());
    }
    const long long before_kb = status_kb("VmRSS");

    int refused = 0;
    std::latch start(clients);
    std::vector<std::thread> senders;
    for (int i = 0; i < clients; ++i) {
        senders.emplace_back([&, i] {
            start.arrive_and_wait();
            pipes[i]->write_all(line);
            if (mode == "apply" && read_line(*pipes[i]).find("\"ok\":true") == std::string::npos) ++refused;
        });
    }
    for (auto& t : senders) t.join();
    // The holders' lines are all written; give the server a moment to read them.
    if (mode == "hold") std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long after_kb = status_kb("VmRSS");
    const long long peak_kb = status_kb("VmHWM");

    std::printf("%s, %d clients, lines of %.2f MiB: resident growth %.1f MB now, peak %.1f MB over the start%s\n",
                mode.c_str(), clients, static_cast<double>(line.size()) / (1024.0 * 1024.0),
                static_cast<double>(after_kb - before_kb) / 1000.0, static_cast<double>(peak_kb - before_kb) / 1000.0,
                refused ? " (some applies refused)" : "");
    pipes.clear();
    st->shutdown.trigger();
    server.join();
    fs::remove_all(root);
    return refused ? 1 : 0;
}
