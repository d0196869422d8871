#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>

#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>

#include "util/completer.h"

namespace murvello {

// The failure of a wait for an AsyncLock that went away first.
class AsyncLockGone : public std::runtime_error {
public:
    AsyncLockGone() : std::runtime_error("a espera terminou: quem guardava a vez foi encerrado") {}
};

// One holder at a time for work that suspends. Each waiter waits on a turn of
// its own, handed over by unlock() to the longest waiter: the lock stays held
// for it until it runs, so no one else takes it in between, and a turn given
// before the waiter resumes is never lost or given twice. Waiters resume from
// the event loop, never inside the unlock() or the destructor that woke them,
// and only while the lock (and so its owner) still exists: a lock that goes
// while some wait, or before a handed-over turn has run, fails those waits
// with AsyncLockGone.
class AsyncLock {
public:
    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;
    ~AsyncLock() {
        for (auto& turn : waiters_) {
            QTimer::singleShot(0, [turn] { turn->fail(std::make_exception_ptr(AsyncLockGone())); });
        }
    }

    bool held() const { return held_; }

    // Returns holding the lock.
    QCoro::Task<void> lock() {
        if (!held_) {
            held_ = true;
            co_return;
        }
        auto turn = platform::Completer<void>::create();
        waiters_.push_back(turn);
        // Only the turn is touched from here on: the lock may be gone.
        co_await *turn;
    }

    void unlock() {
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        QTimer::singleShot(0, [next, alive = std::weak_ptr<const bool>(alive_)] {
            if (alive.expired()) next->fail(std::make_exception_ptr(AsyncLockGone()));
            else next->complete();
        });
    }

private:
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    bool held_ = false;
    std::deque<std::shared_ptr<platform::Completer<void>>> waiters_;
};

}  // namespace murvello
