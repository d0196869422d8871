// SetConsoleCtrlHandler. The system calls the routine on a thread it creates
// for each event; the routine runs the handler there and reports the event
// handled. For close, log-off and shut-down the process ends once the routine
// returns, which is why the handler (the orderly stop) runs before it does.
#include "platform/console.h"

#include <windows.h>

#include <mutex>

namespace murvello_service::platform::console {

namespace {

std::mutex g_mutex;
std::function<void()> g_handler;
bool g_installed = false;

BOOL WINAPI on_console_event(DWORD) {
    std::function<void()> handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    if (!handler) return FALSE;
    handler();
    return TRUE;
}

}  // namespace

// Ctrl+C is ignored by the process until a routine is installed.
void hold_control_events() { SetConsoleCtrlHandler(nullptr, TRUE); }

void install_control_handler(std::function<void()> handler) {
    std::lock_guard lock(g_mutex);
    if (g_installed) return;
    g_handler = std::move(handler);
    g_installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    SetConsoleCtrlHandler(nullptr, FALSE);
}

void remove_control_handler() {
    std::lock_guard lock(g_mutex);
    if (g_installed) SetConsoleCtrlHandler(on_console_event, FALSE);
    g_installed = false;
    g_handler = nullptr;
}

}  // namespace murvello_service::platform::console
