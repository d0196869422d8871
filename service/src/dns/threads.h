#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace murvello_service::threads {

// Starts a thread under a name. The system keeps at most 15 bytes of it
// ("murvello-dns-udp-0" would be cut), so the full name is also kept in a
// registry while the thread runs. Throws std::system_error when the thread
// cannot be created.
std::thread spawn(const std::string& name, std::function<void()> body);

// The full name of the calling thread, empty for a thread not started by spawn.
std::string current_name();

// The full names of the threads started by spawn that are still running.
std::vector<std::string> running_names();

// Each thread's own T, made on the thread's first get() and destroyed as the
// thread ends. This takes the place of a `thread_local` T wherever T has a
// destructor: mingw-w64 keeps thread_local variables in storage that
// winpthreads frees before it runs their destructors, so a thread that ends
// would destroy its objects in freed memory and corrupt the heap. A key of
// the threads library keeps T on the ordinary heap, freed by T's own
// destructor alone. Meant to live as a function's static for the whole run.
template <typename T>
class PerThread {
public:
    PerThread() {
        if (const int err = ::pthread_key_create(&key_, [](void* value) { delete static_cast<T*>(value); })) {
            throw std::system_error(err, std::generic_category(), "pthread_key_create");
        }
    }
    // The key stays for the rest of the run: a thread that ends during the
    // process's exit still frees its T through it.
    ~PerThread() = default;
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    T& get() {
        if (auto* value = static_cast<T*>(::pthread_getspecific(key_))) return *value;
        auto* value = new T();
        if (const int err = ::pthread_setspecific(key_, value)) {
            delete value;
            throw std::system_error(err, std::generic_category(), "pthread_setspecific");
        }
        return *value;
    }

private:
    pthread_key_t key_{};
};

}  // namespace murvello_service::threads
