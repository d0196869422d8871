#pragma once

// The Service Control Manager: the service side (dispatcher, control handler,
// status reports) and the client side (create, configure, start, control,
// query, delete). On Windows these are the Win32 service calls; elsewhere a
// stand-in keeps a file-backed registry under the platform root and starts
// registered services as real processes.

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murvello_service::platform::scm {

// Windows error codes the service code tells apart.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr std::uint32_t kErrorServiceExists = 1073;

// The text of a Windows error as the service prints it: the system's message
// and the HRESULT in parentheses ("... (0x80070005)"), or only the HRESULT
// when the system has no message for it.
std::string windows_error_text(std::uint32_t code);

// A failed call, carrying the Windows error; what() is windows_error_text.
class ScmError : public ServiceError {
public:
    explicit ScmError(std::uint32_t code);
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

enum class State : std::uint32_t {
    stopped = 1,
    start_pending = 2,
    stop_pending = 3,
    running = 4,
    continue_pending = 5,
    pause_pending = 6,
    paused = 7,
};

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;

inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

// One SERVICE_STATUS.
struct Status {
    std::uint32_t service_type = kServiceWin32OwnProcess;
    State current_state = State::stopped;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_specific_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint_ms = 0;
};

// ---- service side ------------------------------------------------------------

// The control handler: takes the control code.
using ControlHandler = std::function<void(std::uint32_t control)>;

// Registers the handler of the named service for this process (RegisterServiceCtrlHandlerExW);
// false when no handler can be registered.
bool register_control_handler(const std::string& service_name, ControlHandler handler);

// Sends one status report for the registered service (SetServiceStatus); does
// nothing before a handler was registered. Failures are ignored.
void set_service_status(const Status& status);

// Connects this process to the Service Control Manager as the dispatcher of
// one service and runs `service_main` on a thread of its own, delivering
// control requests to the registered handler until `service_main` has returned
// (StartServiceCtrlDispatcherW). Throws ScmError when the process was not
// started by the Service Control Manager (1063).
void start_dispatcher(const std::string& service_name, const std::function<void()>& service_main);

// ---- client side ---------------------------------------------------------------

enum class StartType : std::uint32_t { boot = 0, system = 1, automatic = 2, demand = 3, disabled = 4 };
enum class ErrorControl : std::uint32_t { ignore = 0, normal = 1, severe = 2, critical = 3 };

// The registration fields of CreateServiceW / ChangeServiceConfigW.
struct Registration {
    std::string display_name;
    std::uint32_t service_type = kServiceWin32OwnProcess;
    StartType start_type = StartType::demand;
    ErrorControl error_control = ErrorControl::normal;
    std::string image_path;                 // binary path name, with its arguments
    std::vector<std::string> dependencies;  // service names
    std::optional<std::string> account;     // none: LocalSystem
};

enum class ActionType : std::uint32_t { none = 0, restart = 1, reboot = 2, run_command = 3 };

struct FailureAction {
    ActionType type = ActionType::none;
    std::uint32_t delay_ms = 0;
};

struct FailureActions {
    std::uint32_t reset_period_s = 0;
    std::optional<std::string> reboot_message;
    std::optional<std::string> command;
    std::vector<FailureAction> actions;
};

// An open service (OpenServiceW / CreateServiceW). Every call throws ScmError.
class Service {
public:
    virtual ~Service() = default;
    virtual void change_config(const Registration& registration) = 0;  // ChangeServiceConfigW
    virtual void set_description(const std::string& description) = 0;  // ChangeServiceConfig2W
    virtual void set_failure_actions(const FailureActions& actions) = 0;
    virtual void set_failure_actions_flag(bool enabled) = 0;
    virtual void start() = 0;                                // StartServiceW, no arguments
    virtual Status control(std::uint32_t control) = 0;       // ControlService
    virtual Status query_status() = 0;                       // QueryServiceStatus
    virtual void delete_service() = 0;                       // DeleteService
};

// The Service Control Manager opened with full access (OpenSCManagerW).
class Manager {
public:
    virtual ~Manager() = default;
    virtual std::unique_ptr<Service> create_service(const std::string& name, const Registration& registration) = 0;
    virtual std::unique_ptr<Service> open_service(const std::string& name) = 0;
};

// Throws ScmError.
std::unique_ptr<Manager> open_manager();

}  // namespace murvello_service::platform::scm
