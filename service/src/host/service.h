#pragma once

// The running service: start-up and shutdown of every store and thread, its
// life under the Service Control Manager and in a console, and its logging.

#include "base/config.h"
#include "dns/proxy.h"
#include "platform/scm.h"
#include "state/state.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace murvello_service::ipc {
class StateHost;
}

namespace murvello_service::service {

// The name the service is registered and dispatched under.
inline constexpr const char* kServiceName = "Murvello";

// What start-up hands to stop.
struct ServiceHandles {
    // "murvello-pipe", "murvello-unlock-tick", "murvello-watchdog" and, when it
    // could be created, "murvello-sync", in start order.
    std::vector<std::thread> main_threads;
    // The eight DNS workers, the UDP reader and the TCP listener; none when the
    // proxy did not start.
    std::optional<dns_proxy::ProxyThreads> dns_threads;
    std::shared_ptr<state::ServiceState> state;
    // The pipe server's view of the state, used by its threads until they end.
    std::shared_ptr<ipc::StateHost> pipe_host;
};

// Opens the stores, builds the shared state, starts the DNS proxy, pins the
// system DNS, installs the filters, starts the threads and announces the
// start. Throws only while no thread exists yet: when a folder of the data
// directory cannot be created or the block-list index cannot be read.
ServiceHandles run(const config::ServiceConfig& config);

// Sets the shutdown signal and joins every thread that run started, the DNS
// threads first. Writes no file and undoes nothing.
void stop(ServiceHandles handles);

// The process-wide logging: the log file of the data folder, or standard
// output in console mode.
void init_logging(const config::ServiceConfig& config, bool console);

// One status report to the Service Control Manager. Stop and shutdown are
// accepted only while running.
void report_status(platform::scm::State state, std::uint32_t check_point, std::uint32_t wait_hint_ms,
                   std::uint32_t exit_code);

// The control handler: stop and shutdown trigger the shutdown signal;
// interrogate repeats the state last reported.
void control_handler(std::uint32_t control);

// The service's main function under the dispatcher; returns once stopped.
void service_main();

// Runs the service's main function under the Service Control Manager. Throws
// ScmError when this process was not started by it.
void run_dispatcher();

// Console mode: runs until a console control event; returns the exit code
// (0 after an orderly stop, 1 when start-up failed).
int run_console();

// The process-wide slot with the running state, set once; empty before start-up.
std::shared_ptr<state::ServiceState> running_state();

}  // namespace murvello_service::service
