// The Service Control Manager through the Win32 service calls.
#include "platform/scm.h"

#include "platform/windows/win_text.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

namespace murvello_service::platform::scm {

namespace {

// Guards the three globals below. They are the way from the callbacks to the program's functions,
// since both callbacks ignore their parameters except the control code.
std::mutex g_mutex;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
ControlHandler g_handler;
std::function<void()> g_service_main;

// The handler is copied under the lock and called after it is released: a handler that reports its
// state through set_service_status takes the same mutex, which is not recursive, and would
// otherwise deadlock.
DWORD WINAPI on_control(DWORD control, DWORD, LPVOID, LPVOID) {
    ControlHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    // Interrogate reaches the handler as well, and the answer is NO_ERROR even when no handler is
    // set.
    case SERVICE_CONTROL_INTERROGATE:
        if (handler) handler(control);
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Runs on a thread the dispatcher creates, and copies the body out first so that the lock is not
// held for the service's whole life.
void WINAPI service_main_entry(DWORD, LPWSTR*) {
    std::function<void()> body;
    {
        std::lock_guard lock(g_mutex);
        body = g_service_main;
    }
    if (body) body();
}

// Call it straight after the failed call: another system call in between could replace the last
// error.
[[noreturn]] void fail() { throw ScmError(GetLastError()); }

// Owns one handle and closes it once; a copy would close the same handle twice, so copying is off.
struct ScHandle {
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ~ScHandle() {
        if (h) CloseServiceHandle(h);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
};

Status from_native(const SERVICE_STATUS& s) {
    Status out;
    out.service_type = s.dwServiceType;
    out.current_state = static_cast<State>(s.dwCurrentState);
    out.controls_accepted = s.dwControlsAccepted;
    out.win32_exit_code = s.dwWin32ExitCode;
    out.service_specific_exit_code = s.dwServiceSpecificExitCode;
    out.check_point = s.dwCheckPoint;
    out.wait_hint_ms = s.dwWaitHint;
    return out;
}

// Dependencies as REG_MULTI_SZ: names separated by NULs, two at the end.
std::wstring multi_sz(const std::vector<std::string>& names) {
    // {"A", "B"} gives A, NUL, B, NUL, NUL. An empty list gives a single NUL, which c_str()
    // follows with its own, so the result is still properly ended.
    std::wstring out;
    for (const auto& n : names) {
        out += win::widen(n);
        out += L'\0';
    }
    out += L'\0';
    return out;
}

class WindowsService : public Service {
public:
    explicit WindowsService(SC_HANDLE h) : handle_(h) {}

    void change_config(const Registration& r) override {
        const std::wstring display = win::widen(r.display_name);
        const std::wstring image = win::widen(r.image_path);
        const std::wstring deps = multi_sz(r.dependencies);
        const std::wstring account = r.account ? win::widen(*r.account) : std::wstring();
        // A null account would mean "leave unchanged" here, so LocalSystem is named outright.
        // create_service can pass null, which for a new service already means LocalSystem.
        if (!ChangeServiceConfigW(handle_.h, r.service_type, static_cast<DWORD>(r.start_type),
                                  static_cast<DWORD>(r.error_control), image.c_str(), nullptr, nullptr, deps.c_str(),
                                  r.account ? account.c_str() : L"LocalSystem", nullptr, display.c_str())) {
            fail();
        }
    }

    void set_description(const std::string& description) override {
        std::wstring text = win::widen(description);
        SERVICE_DESCRIPTIONW d{text.data()};
        if (!ChangeServiceConfig2W(handle_.h, SERVICE_CONFIG_DESCRIPTION, &d)) fail();
    }

    void set_failure_actions(const FailureActions& actions) override {
        std::vector<SC_ACTION> list;
        // Delays are in milliseconds, while the reset period below is in seconds.
        for (const auto& a : actions.actions) list.push_back({static_cast<SC_ACTION_TYPE>(a.type), a.delay_ms});
        std::wstring reboot = actions.reboot_message ? win::widen(*actions.reboot_message) : std::wstring();
        std::wstring command = actions.command ? win::widen(*actions.command) : std::wstring();
        SERVICE_FAILURE_ACTIONSW f{};
        f.dwResetPeriod = actions.reset_period_s;
        // Null leaves the stored message or command alone, whereas an empty string erases it; that
        // is why absent and empty are kept apart.
        f.lpRebootMsg = actions.reboot_message ? reboot.data() : nullptr;
        f.lpCommand = actions.command ? command.data() : nullptr;
        f.cActions = static_cast<DWORD>(list.size());
        // With a null list Windows ignores the count and the reset period, and the actions already
        // stored stay.
        f.lpsaActions = list.empty() ? nullptr : list.data();
        if (!ChangeServiceConfig2W(handle_.h, SERVICE_CONFIG_FAILURE_ACTIONS, &f)) fail();
    }

    void set_failure_actions_flag(bool enabled) override {
        // When set, the failure actions also run for a service that stops with an error exit code,
        // not only for one that dies without reporting that it stopped.
        SERVICE_FAILURE_ACTIONS_FLAG flag{enabled ? TRUE : FALSE};
        if (!ChangeServiceConfig2W(handle_.h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) fail();
    }

    void start() override {
        // Success means the start is under way, not that the service is running; query_status
        // shows when it is.
        if (!StartServiceW(handle_.h, 0, nullptr)) fail();
    }

    Status control(std::uint32_t control) override {
        SERVICE_STATUS s{};
        // The status is the one the service last reported, so after a stop it may still be on its
        // way down.
        if (!ControlService(handle_.h, control, &s)) fail();
        return from_native(s);
    }

    Status query_status() override {
        SERVICE_STATUS s{};
        if (!QueryServiceStatus(handle_.h, &s)) fail();
        return from_native(s);
    }

    void delete_service() override {
        // This only marks the service for deletion. It goes once it has stopped and every open
        // handle to it is closed, the one held here included.
        if (!DeleteService(handle_.h)) fail();
    }

private:
    ScHandle handle_;
};

class WindowsManager : public Manager {
public:
    explicit WindowsManager(SC_HANDLE h) : handle_(h) {}

    std::unique_ptr<Service> create_service(const std::string& name, const Registration& r) override {
        const std::wstring wname = win::widen(name);
        const std::wstring display = win::widen(r.display_name);
        const std::wstring image = win::widen(r.image_path);
        const std::wstring deps = multi_sz(r.dependencies);
        const std::wstring account = r.account ? win::widen(*r.account) : std::wstring();
        SC_HANDLE h = CreateServiceW(handle_.h, wname.c_str(), display.c_str(), SERVICE_ALL_ACCESS, r.service_type,
                                     static_cast<DWORD>(r.start_type), static_cast<DWORD>(r.error_control),
                                     image.c_str(), nullptr, nullptr, deps.c_str(),
                                     r.account ? account.c_str() : nullptr, nullptr);
        // A name already taken fails here and leaves the existing service as it was.
        if (!h) fail();
        return std::make_unique<WindowsService>(h);
    }

    std::unique_ptr<Service> open_service(const std::string& name) override {
        const std::wstring wname = win::widen(name);
        SC_HANDLE h = OpenServiceW(handle_.h, wname.c_str(), SERVICE_ALL_ACCESS);
        if (!h) fail();
        return std::make_unique<WindowsService>(h);
    }

private:
    ScHandle handle_;
};

}  // namespace

std::string windows_error_text(std::uint32_t code) {
    char hresult[16];
    // Win32 codes become HRESULTs: 5 gives 0x80070005, and 0 stays 0x00000000. The ten characters
    // and their NUL fit the buffer.
    std::snprintf(hresult, sizeof hresult, "0x%08X", code == 0 ? 0u : (0x80070000u | (code & 0xFFFFu)));
    std::string message = win::system_message(code);
    if (message.empty()) return std::string("(") + hresult + ")";
    // The system's text keeps its closing full stop.
    if (message.back() != '.') message += '.';
    return message + " (" + hresult + ")";
}

ScmError::ScmError(std::uint32_t code) : ServiceError(windows_error_text(code)), code_(code) {}

bool register_control_handler(const std::string& service_name, ControlHandler handler) {
    const std::wstring name = win::widen(service_name);
    std::lock_guard lock(g_mutex);
    // The handler is stored before registering, so a control arriving at once finds it; on_control
    // waits on the mutex until the status handle is stored too. A later call replaces both.
    g_handler = std::move(handler);
    g_status_handle = RegisterServiceCtrlHandlerExW(name.c_str(), on_control, nullptr);
    return g_status_handle != nullptr;
}

void set_service_status(const Status& status) {
    SERVICE_STATUS_HANDLE handle;
    {
        std::lock_guard lock(g_mutex);
        handle = g_status_handle;
    }
    // Before a successful registration there is no handle, and the status is dropped silently.
    if (!handle) return;
    SERVICE_STATUS s{};
    s.dwServiceType = status.service_type;
    s.dwCurrentState = static_cast<DWORD>(status.current_state);
    s.dwControlsAccepted = status.controls_accepted;
    s.dwWin32ExitCode = status.win32_exit_code;
    s.dwServiceSpecificExitCode = status.service_specific_exit_code;
    s.dwCheckPoint = status.check_point;
    s.dwWaitHint = status.wait_hint_ms;
    SetServiceStatus(handle, &s);
}

void start_dispatcher(const std::string& service_name, const std::function<void()>& service_main) {
    std::wstring name = win::widen(service_name);
    {
        std::lock_guard lock(g_mutex);
        // Must be in place before the dispatcher starts, since service_main_entry reads it on
        // another thread.
        g_service_main = service_main;
    }
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main_entry}, {nullptr, nullptr}};
    // Blocks this thread until the service has stopped, which keeps name and table alive as long
    // as they are needed. In a process not started by the Service Control Manager it fails and
    // throws ScmError.
    if (!StartServiceCtrlDispatcherW(table)) fail();
}

std::unique_ptr<Manager> open_manager() {
    // Full access normally takes an elevated caller; without it this throws ScmError with access
    // denied.
    SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h) fail();
    return std::make_unique<WindowsManager>(h);
}

}  // namespace murvello_service::platform::scm
