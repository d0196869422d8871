#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

#include "util/detached.h"

namespace murvello {

// Counts the work an object started and did not await. Each piece of work
// holds the object itself (and so what the object holds) until it has ended:
// a task resumed on a freed object is a use after free. The object is let go
// on the next loop turn, never while the work is still unwinding. The count
// outlives the object, so a task that ends after it does not touch freed
// memory either.
class BackgroundWork {
    struct State {
        int running = 0;
        std::function<void()> onIdle;
    };

public:
    // Held by a task for as long as it runs.
    class Hold {
    public:
        Hold(std::shared_ptr<State> state, std::shared_ptr<void> owner)
            : state_(std::move(state)), owner_(std::move(owner)) {
            ++state_->running;
        }
        Hold(Hold&& other) noexcept : state_(std::move(other.state_)), owner_(std::move(other.owner_)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (owner_) QTimer::singleShot(0, [owner = std::move(owner_)] {});
            if (!state_ || --state_->running > 0 || !state_->onIdle) return;
            auto idle = std::exchange(state_->onIdle, nullptr);
            idle();
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<void> owner_;
    };

    // `owner`, when given, is held with the work: the object this count
    // belongs to, made shared.
    Hold hold(std::shared_ptr<void> owner = {}) { return Hold(state_, std::move(owner)); }
    bool busy() const { return state_->running > 0; }
    // Runs `callback` once when nothing runs any more; at once when idle.
    void whenIdle(std::function<void()> callback) {
        if (!busy()) {
            callback();
            return;
        }
        state_->onIdle = std::move(callback);
    }

    // Runs `task` to its end under `hold`, as work started and not awaited:
    // its failure is logged and never ends the process.
    static QCoro::Task<void> run(Hold hold, QCoro::Task<void> task, const char* what) {
        return detached(held(std::move(hold), std::move(task)), what);
    }

private:
    static QCoro::Task<void> held(Hold hold, QCoro::Task<void> task) {
        co_await std::move(task);
        (void)hold;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace murvello
