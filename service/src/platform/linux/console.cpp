#include "platform/console.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

namespace murvello_service::platform::console {

namespace {

sigset_t control_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

std::mutex g_mutex;
std::thread g_thread;
std::atomic<bool> g_stop{false};

}  // namespace

void hold_control_events() {
    const sigset_t set = control_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void install_control_handler(std::function<void()> handler) {
    std::lock_guard lock(g_mutex);
    if (g_thread.joinable()) return;
    hold_control_events();
    g_stop = false;
    try {
        g_thread = std::thread([handler = std::move(handler)] {
            const sigset_t set = control_signals();
            // A bounded wait, so removal never needs a signal of its own.
            const timespec step{0, 200'000'000};
            while (!g_stop.load()) {
                if (sigtimedwait(&set, nullptr, &step) > 0) handler();
            }
        });
    } catch (...) {
        // As with SetConsoleCtrlHandler, a handler that cannot be installed is ignored.
    }
}

void remove_control_handler() {
    std::lock_guard lock(g_mutex);
    g_stop = true;
    if (g_thread.joinable()) g_thread.join();
}

}  // namespace murvello_service::platform::console
