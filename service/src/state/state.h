#pragma once

// The one state every thread of the service shares: the stores, each behind
// its own lock, the lock-free counters, the event bus and shutdown signal, the
// enforcement snapshot that decisions read, the filter record, the cloud
// credential and the small rate-limit tables. Start-up builds it once; threads
// hold shared handles to it.

#include "state/adaptive_mutex.h"
#include "state/block_dedup.h"
#include "base/config.h"
#include "state/events.h"
#include "rules/categories.h"
#include "rules/document.h"
#include "rules/evaluator.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murvello_service::ipc::unlock {
class PinStore;
class UnlockManager;
}  // namespace murvello_service::ipc::unlock

namespace murvello_service::rules::store {
class RuleStore;
}

namespace murvello_service::state {

// The clocks the state reads; tests replace them.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point monotonic_now() const { return std::chrono::steady_clock::now(); }
    virtual UtcTime utc_now() const { return std::chrono::system_clock::now(); }
};

// Ten counters, which only ever grow (the DNS workers add a burst's worth
// at once).
struct Counters {
    std::atomic<std::uint64_t> dns_queries{0};
    std::atomic<std::uint64_t> dns_blocked{0};
    std::atomic<std::uint64_t> dns_allowed{0};
    std::atomic<std::uint64_t> dns_upstream_errors{0};
    std::atomic<std::uint64_t> dns_malformed{0};
    // DNS queries failed or dropped for want of room, apart from upstream errors.
    std::atomic<std::uint64_t> dns_shed{0};
    std::atomic<std::uint64_t> pipe_requests{0};
    std::atomic<std::uint64_t> pipe_rejected_peers{0};
    std::atomic<std::uint64_t> tamper_events{0};
    std::atomic<std::uint64_t> wfp_reinstalls{0};
};

// What every decision reads: both handles are shared and immutable, so a
// reader keeps using them after a refresh has replaced them.
struct EnforcementSnapshot {
    std::shared_ptr<const rules::categories::CategorySets> categories;
    std::shared_ptr<const rules::RuleSetDocument> document;  // none when no document is applied
    // The document compiled for decisions, made once per refresh; none with
    // no document (decisions then read the document itself when there is one).
    std::shared_ptr<const rules::evaluator::CompiledRules> compiled;
};

// What the filters currently enforce.
struct WfpState {
    bool installed = false;
    std::uint32_t filter_count = 0;
    std::vector<std::string> blocked_apps;
    std::vector<std::string> blocked_names;
    std::vector<std::string> unresolved_apps;
    bool quic_blocked = false;
    bool doh_blocked = false;
    bool dns_pinned = false;
    std::optional<std::string> last_error;
    std::optional<UtcTime> last_applied_at;

    bool operator==(const WfpState&) const = default;
};

// The cloud credential: three optional texts, held trimmed, blank meaning absent.
struct CloudSettings {
    std::optional<std::string> supabase_url;
    std::optional<std::string> supabase_anon_key;
    std::optional<std::string> device_token;

    bool complete() const { return supabase_url && supabase_anon_key && device_token; }
    bool operator==(const CloudSettings&) const = default;
};

// What the uninstaller reports.
enum class UninstallOutcome { pin_required, pin_rejected, pin_accepted, unverifiable };

// The UnlockManager under its mutex for as long as the guard lives. A holder
// that fails while holding it ends the process ("UnlockManager envenenado").
class UnlockGuard {
public:
    UnlockGuard(std::unique_lock<std::mutex> lock, ipc::unlock::UnlockManager& manager);
    ~UnlockGuard();
    UnlockGuard(UnlockGuard&&) noexcept = default;
    UnlockGuard& operator=(UnlockGuard&&) = delete;
    UnlockGuard(const UnlockGuard&) = delete;
    UnlockGuard& operator=(const UnlockGuard&) = delete;

    ipc::unlock::UnlockManager* operator->() const { return manager_; }
    ipc::unlock::UnlockManager& operator*() const { return *manager_; }

private:
    std::unique_lock<std::mutex> lock_;
    ipc::unlock::UnlockManager* manager_;
    int exceptions_;
};

// A block hit kept while no app window listens, in the compact form that a
// busy DNS proxy can afford; replay turns it into its block_hit event.
struct MissedBlockHit {
    std::string hostname;
    std::optional<std::string> rule_id;
    UtcTime occurred_at{};
};

// What start-up hands over when it builds the state.
struct ServiceStateInit {
    config::ServiceConfig config;
    std::shared_ptr<rules::store::RuleStore> rules;
    std::shared_ptr<rules::categories::CategoryStore> categories;
    std::shared_ptr<ipc::unlock::PinStore> pins;
    std::shared_ptr<ipc::unlock::UnlockManager> unlock;
    CloudSettings cloud;
    std::shared_ptr<const Clock> clock;  // the real clocks when empty
};

struct ServiceState {
    explicit ServiceState(ServiceStateInit init);
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    static constexpr std::size_t kMissedBlocksCap = 512;

    const config::ServiceConfig config;
    const std::shared_ptr<const Clock> clock;

    // Stores, each behind its own lock inside it.
    const std::shared_ptr<rules::store::RuleStore> rules;
    const std::shared_ptr<rules::categories::CategoryStore> categories;
    const std::shared_ptr<ipc::unlock::PinStore> pins;

    // Reach it through lock_unlock_manager.
    const std::shared_ptr<ipc::unlock::UnlockManager> unlock;
    std::mutex unlock_mutex;  // "UnlockManager envenenado"

    EventBus events;
    Counters counters;
    ShutdownSignal shutdown;

    // Read and replaced through enforcement_snapshot / refresh_enforcement_snapshot.
    mutable std::shared_mutex enforcement_mutex;  // "estado de enforcement envenenado"
    EnforcementSnapshot enforcement;
    // Goes up with every replacement of `enforcement`, under its write lock,
    // so that a thread may keep a copy and take a new one only when it moved.
    std::atomic<std::uint64_t> enforcement_generation{0};
    // Held across a whole refresh (read the stores, then swap) so that two
    // refreshes cannot finish in the wrong order and leave an older document.
    std::mutex refresh_mutex;

    mutable std::shared_mutex wfp_mutex;  // "estado do WFP envenenado"
    WfpState wfp;

    AdaptiveMutex block_dedup_mutex;  // "dedup envenenado"
    BlockDedup block_dedup;

    AdaptiveMutex missed_blocks_mutex;  // "anel envenenado"
    std::deque<MissedBlockHit> missed_blocks;

    std::mutex uninstall_outcomes_mutex;  // "desfechos do desinstalador envenenados"
    std::map<UninstallOutcome, std::chrono::steady_clock::time_point> uninstall_outcomes;

    mutable std::shared_mutex cloud_mutex;  // "credencial de nuvem envenenada"
    CloudSettings cloud;
    std::atomic<std::uint64_t> cloud_generation{0};

    const std::chrono::steady_clock::time_point started;
    const UtcTime started_at;
    std::atomic<bool> dns_proxy_running{false};
    // Where the DNS proxy's UDP socket is bound (the configured port 0
    // resolved); nothing until it starts. The watchdog probes this address.
    std::mutex dns_bound_mutex;
    std::optional<config::SocketAddress> dns_bound;

    // Tests only: runs inside a refresh, after the stores were read and
    // before the snapshot is swapped.
    std::function<void()> refresh_pause_for_testing;
};

UnlockGuard lock_unlock_manager(ServiceState& state);

EnforcementSnapshot enforcement_snapshot(const ServiceState& state);

// Reads the applied document and the category sets from the stores and makes
// them the current snapshot. Refreshes run one at a time, so the snapshot
// always ends up with what the stores held when the last refresh began.
EnforcementSnapshot refresh_enforcement_snapshot(ServiceState& state);

// The decision for a host name or an application against the current snapshot;
// allows everything while no document is applied.
rules::evaluator::Decision decide_now(const ServiceState& state, const rules::evaluator::DecisionQuery& query,
                                      rules::UtcInstant now);

// The Windows applications (normalised identifiers) that the document's rules
// and quotas name and that are blocked at `now`. Takes no lock.
std::set<std::string> blocked_windows_apps(const rules::RuleSetDocument& document,
                                           const rules::categories::CategorySets& categories,
                                           rules::UtcInstant now);

void set_wfp_state(ServiceState& state, WfpState wfp);
WfpState wfp_health(const ServiceState& state);

CloudSettings cloud_credential(const ServiceState& state);
bool cloud_configured(const ServiceState& state);
inline bool cloud_credential_complete(const ServiceState& state) { return cloud_configured(state); }
// Replaces the credential under its lock, then counts the change in cloud_generation.
void set_cloud_credential(ServiceState& state, CloudSettings settings);

// True when the outcome was never reported or last reported 60 s ago or more;
// the report's instant is stored either way.
bool record_uninstall_outcome(ServiceState& state, UninstallOutcome outcome);

// The ten counters under their names.
nlohmann::json counters_json(const ServiceState& state);

// ---- events that need the state ----

// Counts, logs and publishes a tamper event with a fresh event id.
void emit_tamper(ServiceState& state, std::string_view tamper_kind, nlohmann::json detail);
// Publishes a health event whose detail carries `is_up`.
void emit_service_health(ServiceState& state, bool is_up, nlohmann::json detail);
// Records a blocked name: at most one event per name per 60 s; kept for later
// when no app window is subscribed.
void record_block_hit(ServiceState& state, std::string_view hostname, std::optional<std::string_view> rule_id);
// One blocked name of a batch.
struct BlockHitRecord {
    std::string_view hostname;
    std::optional<std::string_view> rule_id;
};
// As record_block_hit for each record in order, at one instant, taking each
// lock once for the whole batch.
void record_block_hits(ServiceState& state, std::span<const BlockHitRecord> hits);
// Publishes the block hits kept while no app window was subscribed, oldest first.
void replay_missed_blocks(ServiceState& state);

}  // namespace murvello_service::state
