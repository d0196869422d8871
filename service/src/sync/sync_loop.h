#pragma once

// The report thread "murvello-sync": follows the live cloud credential, sends
// heartbeats and tamper events, and drains the spool, one pass about every
// 5 seconds until shutdown.

#include "state.h"
#include "sync/supabase_client.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace murvello_service::sync {

// The report thread's own queue of tamper events. The bus gives every
// subscriber one channel of 256 events, shared by every kind; a burst of block
// hits could fill it between two passes and push tamper events out. A relay
// thread empties that channel as events arrive and keeps only the tamper
// events, in a queue of their own.
class TamperInbox {
public:
    static constexpr std::size_t kQueueLimit = 100'000;

    explicit TamperInbox(state::EventBus& bus);
    // Takes over a subscription already made on `bus`.
    TamperInbox(state::EventBus& bus, state::EventSubscription subscription);
    ~TamperInbox();
    TamperInbox(const TamperInbox&) = delete;
    TamperInbox& operator=(const TamperInbox&) = delete;

    // Every tamper event queued so far, oldest first, without waiting.
    std::vector<state::ServiceEvent> take_all();
    // Events of any kind taken off the bus channel so far.
    std::uint64_t relayed() const { return relayed_.load(); }

private:
    void relay();

    state::EventBus& bus_;
    std::uint64_t subscription_id_;
    state::EventReceiver receiver_;
    std::mutex mutex_;
    std::deque<state::ServiceEvent> queue_;
    std::atomic<std::uint64_t> relayed_{0};
    std::thread thread_;
};

struct SyncLoopOptions {
    supabase_client::ClientOptions client;
    std::chrono::milliseconds pass_wait{5000};
};

class SyncLoop {
public:
    SyncLoop(std::shared_ptr<state::ServiceState> state, std::unique_ptr<TamperInbox> inbox,
             SyncLoopOptions options = {});
    ~SyncLoop();
    SyncLoop(const SyncLoop&) = delete;
    SyncLoop& operator=(const SyncLoop&) = delete;

    // One pass, without the wait that follows it.
    void run_pass();
    // Passes until the shutdown signal is set, then lets go of the
    // subscription and the client.
    void run();

    bool has_client() const { return client_.has_value(); }

private:
    void handle_tamper(const state::ServiceEvent& event);

    std::shared_ptr<state::ServiceState> state_;
    std::unique_ptr<TamperInbox> inbox_;
    SyncLoopOptions options_;
    std::optional<supabase_client::SupabaseClient> client_;
    bool first_pass_ = true;
    std::uint64_t seen_generation_ = 0;
    std::chrono::steady_clock::time_point next_heartbeat_{};
};

// The thread body: runs passes until shutdown.
void sync_loop(std::shared_ptr<state::ServiceState> state, std::unique_ptr<TamperInbox> inbox,
               SyncLoopOptions options = {});

// Warns when the credential is not complete yet, subscribes to the event bus
// and starts "murvello-sync". The caller keeps the thread and joins it after
// setting the shutdown signal. When the thread cannot be started the
// subscription is released and the returned thread is not joinable.
std::thread start_sync_thread(std::shared_ptr<state::ServiceState> state, SyncLoopOptions options = {});

// For a start-up that already warned and subscribed (with
// EventBus::subscribe_internal): starts "murvello-sync" on that subscription.
// Throws std::system_error when the thread cannot be created; the
// subscription is then released.
std::thread start_sync_thread(std::shared_ptr<state::ServiceState> state, state::EventSubscription subscription,
                              SyncLoopOptions options = {});

}  // namespace murvello_service::sync
