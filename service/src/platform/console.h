#pragma once

// The console control handler: Ctrl+C, Ctrl+Break, closing the window, log-off
// and shut-down. On Windows this is SetConsoleCtrlHandler; elsewhere SIGINT,
// SIGTERM and SIGHUP, taken on a thread of their own (never in a signal
// handler, since the stop action takes locks).

#include <functional>

namespace murvello_service::platform::console {

// Holds the console events back until a handler is installed, so that none
// ends the process before the service can stop in order. Call it before any
// other thread exists: threads started later inherit it.
void hold_control_events();

// Runs `handler` for every console event, on the handler's own thread, until
// remove_control_handler. Failures are ignored (as SetConsoleCtrlHandler's are).
void install_control_handler(std::function<void()> handler);

// Stops delivering events and joins the handler's thread.
void remove_control_handler();

}  // namespace murvello_service::platform::console
