/*
 * Hands tests a service state whose clocks move only when the test calls advance. One mutex guards
 * both readings, so a test may move time while other threads read it. make_state puts the clock
 * into the init bundle; the test keeps its own pointer to the same clock and steers the state
 * through it.
 */
#pragma once

// A shared state for tests, with clocks the test moves by hand.

#include "state/state.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace murvello_test {

class FakeClock : public murvello_service::state::Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    murvello_service::state::UtcTime utc_now() const override {
        std::lock_guard lock(mutex_);
        return utc_;
    }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mutex_);
        mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
        utc_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point mono_{std::chrono::hours(1000)};
    murvello_service::state::UtcTime utc_{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
};

inline std::shared_ptr<murvello_service::state::ServiceState> make_state(
    std::shared_ptr<FakeClock> clock, murvello_service::state::ServiceStateInit init = {}) {
    // An init without a data folder gets its whole config replaced by the defaults, so other
    // config fields set on it are lost.
    if (init.config.data_dir.empty()) init.config = murvello_service::config::ServiceConfig::defaults("/nonexistent");
    init.clock = std::move(clock);
    return std::make_shared<murvello_service::state::ServiceState>(std::move(init));
}

}  // namespace murvello_test
