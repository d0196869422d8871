#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/config.h"
#include "host/filter_plan.h"
#include "platform/process_runner.h"
#include "host/wfp.h"

namespace murvello_service::state {
struct ServiceState;
}

namespace murvello_service::watchdog {

// The last rule set document the store wrote or loaded.
struct SavedDocument {
    std::string sha256_hex;  // 64 lower-case hexadecimal digits
    std::string bytes;
};

// What the internal watchdog reads and repairs in the running service.
class WatchdogHost {
public:
    virtual ~WatchdogHost() = default;
    virtual const config::ServiceConfig& config() const = 0;
    virtual std::optional<SavedDocument> saved_digest() = 0;
    // Keeps the rule set file and its saved digest from changing while held.
    virtual std::unique_lock<std::mutex> hold_ruleset_changes() { return {}; }
    virtual bool document_applied() = 0;
    // The Windows applications the decision blocks now.
    virtual std::set<std::string> blocked_windows_apps_now() = 0;
    // The filter plan's inputs for the applied document, now.
    virtual wfp::PlanInputs plan_inputs() = 0;
    virtual wfp::FilterRecord wfp_health() = 0;
    virtual void set_wfp_state(const wfp::FilterRecord& record) = 0;
    virtual bool dns_proxy_running() = 0;
    // The address the DNS probe asks: where the proxy is bound when known.
    virtual config::SocketAddress dns_probe_address() { return config().dns_listen; }
    virtual void clear_dns_proxy_running() = 0;
    virtual void emit_tamper(const std::string& kind, const nlohmann::json& detail) = 0;
    virtual void emit_service_health(bool is_up, const nlohmann::json& detail) = 0;
    virtual void count_wfp_reinstall() = 0;
    // Waits up to `timeout`; true when shutdown was requested.
    virtual bool wait_shutdown(std::chrono::milliseconds timeout) = 0;
    virtual bool shutdown_requested() = 0;
};

// The probe query: an A question for "localhost", id 0xDB0A, RD set.
extern const std::uint8_t kProbeQuery[27];

// One UDP exchange with the proxy at `listen`, from a socket of its own family;
// true when any datagram came back within `timeout`.
bool probe_dns_proxy(const config::SocketAddress& listen, std::chrono::milliseconds timeout);

struct ReinstallResult {
    bool applied = false;
    std::uint32_t filter_count = 0;
};

ReinstallResult reinstall_filters(WatchdogHost& host, const std::string& reason);

// The loop's state between ticks; tick() runs one check of everything.
class InternalWatchdog {
public:
    explicit InternalWatchdog(WatchdogHost& host);
    void tick();
    std::uint32_t expected_filter_count() const { return expected_; }
    std::chrono::milliseconds probe_timeout{500};

private:
    void check_ruleset_file();
    void check_filter_count();
    void check_dns_proxy();
    void check_time_driven_decision();
    void check_pending_executables();
    void reinstall(const std::string& reason);

    WatchdogHost& host_;
    std::uint32_t expected_ = 0;
    std::uint32_t ticks_ = 0;
};

// The body of the thread "murvello-watchdog": ticks every watchdog_secs until shutdown.
void watchdog_loop(std::shared_ptr<WatchdogHost> host);

// The watchdog of the running service.
std::shared_ptr<WatchdogHost> state_watchdog_host(std::shared_ptr<state::ServiceState> state);
void watchdog_loop(std::shared_ptr<state::ServiceState> state);
// Starts the thread "murvello-watchdog" running watchdog_loop; throws
// std::system_error when the thread cannot be created.
std::thread start(std::shared_ptr<state::ServiceState> state);

// ---- external watchdog -----------------------------------------------------

inline constexpr const char* kWatchedService = "Murvello";
inline constexpr const char* kTaskName = "MurvelloWatchdog";
inline constexpr std::chrono::seconds kExternalPollInterval{10};

// The Service Control Manager as the external watchdog uses it. Each call
// throws ServiceError carrying the Windows error of the failed call.
class ServiceControl {
public:
    enum class State { stopped, start_pending, stop_pending, running, continue_pending, pause_pending, paused };
    virtual ~ServiceControl() = default;
    virtual void connect() = 0;                       // OpenSCManagerW
    virtual void open_service(const std::string& name) = 0;  // OpenServiceW
    virtual std::optional<State> query_state() = 0;   // QueryServiceStatus; none when it fails
    virtual void start() = 0;                         // StartServiceW
    virtual void close() = 0;                         // closes both handles
};

// Sends one tamper event to the backend; throws ServiceError when delivery fails.
using TamperSender = std::function<void(const nlohmann::json& tamper_event)>;

// Builds the restart report and sends it at once; without a sender nothing
// happens, and a failed delivery is only logged (the event is not spooled).
void report_restart_event(const TamperSender* sender, const std::string& kind);

// One poll of the watched service: restarts it when it is stopped.
void poll_service_once(ServiceControl& scm, const TamperSender* sender);

// Polls every 10 s, forever (the process ends when it is killed).
[[noreturn]] void external_watchdog_loop(ServiceControl& scm, const TamperSender* sender);

// The scheduled task that starts "<exe> watchdog" at boot, through "schtasks.exe".
void install_watchdog_task(const platform::ProcessRunner& runner, const std::filesystem::path& executable);
void uninstall_watchdog_task(const platform::ProcessRunner& runner);

}  // namespace murvello_service::watchdog
