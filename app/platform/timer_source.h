#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace murvello::platform {

// Where the enforcement client's waits come from (poll delays, request
// time-outs, reconnect back-off), so that tests can run them on a clock they
// step by hand.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    // Calls `fire` once, on the UI thread, after `delay`, unless the returned
    // handle is destroyed first.
    [[nodiscard]] virtual std::shared_ptr<void> schedule(std::chrono::milliseconds delay,
                                                         std::function<void()> fire) = 0;
};

// QTimer underneath.
std::shared_ptr<TimerSource> systemTimerSource();

// A wait that can be cut short: the owner keeps it and calls wake() to end the
// current sleep at once (for instance when its link is closed).
class Sleeper {
public:
    explicit Sleeper(std::shared_ptr<TimerSource> timers) : timers_(std::move(timers)) {}
    // Completes after `delay`, or earlier on wake().
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);
    void wake();

private:
    std::shared_ptr<TimerSource> timers_;
    std::shared_ptr<void> timer_;
    std::shared_ptr<void> current_;
};

}  // namespace murvello::platform
