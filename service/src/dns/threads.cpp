/*
 * Keeps a mutex-guarded map from thread id to full name, which each spawned thread enters before
 * its body runs and leaves once the body returns.
 */
#include "dns/threads.h"

#include <pthread.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>

namespace murvello_service::threads {

namespace {

std::mutex g_mutex;
std::multimap<std::thread::id, std::string> g_names;

// Linux refuses a longer name outright rather than cutting it, so "murvello-dns-tcp-conn" is set
// as "murvello-dns-tc".
void set_system_name(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

std::thread spawn(const std::string& name, std::function<void()> body) {
    // The thread waits until its name is registered, so the registry never
    // misses a running thread nor keeps one that has ended.
    auto registered = std::make_shared<std::promise<void>>();
    auto ready = registered->get_future().share();
    std::thread t([name, ready, body = std::move(body)] {
        ready.wait();
        set_system_name(name);
        // Erasing from a destructor declared before body() runs removes the entry while the thread
        // still owns its id, before a later thread can reuse it.
        struct Unregister {
            ~Unregister() {
                std::lock_guard lock(g_mutex);
                g_names.erase(std::this_thread::get_id());
            }
        } unregister;
        body();
    });
    {
        std::lock_guard lock(g_mutex);
        g_names.emplace(t.get_id(), name);
    }
    registered->set_value();
    return t;
}

std::string current_name() {
    std::lock_guard lock(g_mutex);
    auto it = g_names.find(std::this_thread::get_id());
    return it == g_names.end() ? std::string() : it->second;
}

std::vector<std::string> running_names() {
    std::lock_guard lock(g_mutex);
    std::vector<std::string> out;
    // The order follows thread ids, and threads sharing a name each add it.
    for (const auto& [id, name] : g_names) out.push_back(name);
    return out;
}

}  // namespace murvello_service::threads
