#pragma once

// The report thread "murvello-sync": follows the live cloud credential, sends
// heartbeats and tamper events, and drains the spool, one pass about every
// 5 seconds until shutdown.

#include "state/state.h"
#include "sync/records.h"
#include "sync/supabase_client.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace murvello_service::sync {

// The report thread's subscription: tamper events alone, of which refused pipe
// clients may take only part of the channel. Another program can refuse itself
// hundreds of times a second; the rest of the channel stays free for the
// tamper records the guardian must be told of (a rule file edited, filters
// removed), whatever it does between two passes.
state::EventSubscription subscribe_tamper_reports(state::EventBus& bus);

// Tamper events of refused pipe clients: at most this many wait at once.
inline constexpr std::size_t kRefusalsQueued = state::EventBus::kChannelCapacity / 2;

// The report thread's tamper events: a bus subscription that is offered
// tamper events alone, so a burst of block hits between two passes cannot fill
// its channel and push them out.
class TamperInbox {
public:
    // Subscribes to the tamper events of `bus`.
    explicit TamperInbox(state::EventBus& bus);
    // Takes over a subscription already made on `bus` (events of other kinds
    // that it may carry are skipped).
    TamperInbox(state::EventBus& bus, state::EventSubscription subscription);
    ~TamperInbox();
    TamperInbox(const TamperInbox&) = delete;
    TamperInbox& operator=(const TamperInbox&) = delete;

    // Every tamper event queued so far, oldest first, without waiting.
    std::vector<state::ServiceEvent> take_all();
    // Ends the subscription and returns what it still held, oldest first.
    std::vector<state::ServiceEvent> close();

private:
    state::EventBus& bus_;
    std::uint64_t subscription_id_;
    state::EventReceiver receiver_;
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
    // Passes until the shutdown signal is set, then spools the tamper events
    // still pending and lets go of the subscription and the client.
    void run();

    bool has_client() const { return client_.has_value(); }

private:
    SpoolItem tamper_item(const state::ServiceEvent& event) const;
    void handle_tamper(const state::ServiceEvent& event);

    std::shared_ptr<state::ServiceState> state_;
    std::unique_ptr<TamperInbox> inbox_;
    SyncLoopOptions options_;
    std::optional<supabase_client::SupabaseClient> client_;
    bool first_pass_ = true;
    std::uint64_t seen_generation_ = 0;
    std::chrono::steady_clock::time_point next_heartbeat_{};
    // The protection's state and reasons in the last heartbeat sent.
    nlohmann::json last_reported_;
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
