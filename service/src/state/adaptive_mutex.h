#pragma once

#include <pthread.h>

#include <system_error>

namespace murvello_service {

// A mutex for very short critical sections that many threads enter at once
// (every DNS worker, for every blocked query). A waiter spins for a moment
// before it sleeps: the sleep, and the system call that wakes it, cost far
// more than the section it waits for.
class AdaptiveMutex {
public:
    AdaptiveMutex() {
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
#else
        pthread_mutex_init(&mutex_, nullptr);
#endif
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() {
        if (const int err = pthread_mutex_lock(&mutex_)) throw std::system_error(err, std::generic_category());
    }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

}  // namespace murvello_service
