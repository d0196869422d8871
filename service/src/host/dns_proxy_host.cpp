#include <chrono>
#include <mutex>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "dns/proxy.h"
#include "dns/threads.h"
#include "state/state.h"

namespace murvello_service::dns_proxy {

namespace {

class StateProxyHost final : public ProxyHost {
public:
    explicit StateProxyHost(std::shared_ptr<state::ServiceState> state) : state_(std::move(state)) {}

    const config::ServiceConfig& config() const override { return state_->config; }

    NameDecision decide(const std::string& name) override {
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(state_->clock->utc_now());
        // Each DNS thread keeps its own copy of the enforcement snapshot and
        // takes a new one only after a refresh: taking it under the shared
        // lock for every query made all workers write the same cache lines.
        static threads::PerThread<Cached> per_thread;
        auto& cached = per_thread.get();
        std::lock_guard lock(cached.mutex);
        const auto generation = state_->enforcement_generation.load(std::memory_order_acquire);
        if (cached.state != state_.get() || cached.generation != generation) {
            cached.snapshot = state::enforcement_snapshot(*state_);
            cached.state = state_.get();
            cached.generation = generation;
        }
        const auto& snapshot = cached.snapshot;
        if (!snapshot.document) return {};
        // The explanation is only for decisions that are logged, and these are not.
        const auto query = rules::evaluator::DecisionQuery::domain(name);
        const auto d = snapshot.compiled ? snapshot.compiled->decide(query, now, *snapshot.categories, false)
                                         : rules::evaluator::decide(*snapshot.document, query, now, *snapshot.categories);
        return {d.action == rules::RuleAction::Block, d.matched_id};
    }

    // A thread that answers nothing keeps its copy until its next query:
    // after a refresh, copies of the replaced snapshot (a whole rule set and
    // its block lists) are dropped here instead.
    void release_stale() override {
        const auto generation = state_->enforcement_generation.load(std::memory_order_acquire);
        if (released_ == generation) return;
        released_ = generation;
        auto& all = caches();
        std::lock_guard registry(all.mutex);
        for (auto* cached : all.members) {
            state::EnforcementSnapshot stale;
            {
                std::lock_guard lock(cached->mutex);
                if (cached->state != state_.get() || cached->generation == generation) continue;
                stale = std::exchange(cached->snapshot, {});
                cached->state = nullptr;
            }
            // `stale` goes here, outside the thread's lock.
        }
    }

    void record_block_hit(const std::string& name, const std::optional<std::string>& rule_id) override {
        std::optional<std::string_view> id;
        if (rule_id) id = *rule_id;
        state::record_block_hit(*state_, name, id);
    }

    void record_block_hits(std::span<const BlockHit> hits) override {
        static threads::PerThread<std::vector<state::BlockHitRecord>> per_thread;
        auto& records = per_thread.get();
        records.clear();
        for (const auto& hit : hits) {
            std::optional<std::string_view> id;
            if (hit.rule_id) id = *hit.rule_id;
            records.push_back({hit.name, id});
        }
        state::record_block_hits(*state_, records);
    }

    void count(DnsCounter counter) override { add_count(counter, 1); }

    void add_count(DnsCounter counter, std::uint64_t n) override {
        auto& c = state_->counters;
        switch (counter) {
            case DnsCounter::queries: c.dns_queries += n; break;
            case DnsCounter::blocked: c.dns_blocked += n; break;
            case DnsCounter::allowed: c.dns_allowed += n; break;
            case DnsCounter::upstream_errors: c.dns_upstream_errors += n; break;
            case DnsCounter::malformed: c.dns_malformed += n; break;
            case DnsCounter::shed: c.dns_shed += n; break;
        }
    }

    bool shutdown_requested() const override { return state_->shutdown.is_set(); }
    bool wait_shutdown(std::chrono::milliseconds timeout) override { return state_->shutdown.wait_timeout(timeout); }
    void set_proxy_running(bool running) override { state_->dns_proxy_running = running; }

private:
    // A thread's copy, in the registry for as long as the thread lives. Its
    // lock is the thread's own but for a release_stale() going by.
    struct Cached {
        Cached() {
            auto& all = caches();
            std::lock_guard lock(all.mutex);
            all.members.insert(this);
        }
        ~Cached() {
            auto& all = caches();
            std::lock_guard lock(all.mutex);
            all.members.erase(this);
        }
        Cached(const Cached&) = delete;
        Cached& operator=(const Cached&) = delete;

        std::mutex mutex;
        const state::ServiceState* state = nullptr;
        std::uint64_t generation = 0;
        state::EnforcementSnapshot snapshot;
    };
    struct Caches {
        std::mutex mutex;
        std::set<Cached*> members;
    };
    // Never destroyed: a thread may end, and leave the registry, during the
    // process's exit.
    static Caches& caches() {
        static auto* all = new Caches;
        return *all;
    }

    std::shared_ptr<state::ServiceState> state_;
    // The generation whose stale copies were last released; only the UDP
    // reader calls release_stale().
    std::uint64_t released_ = 0;
};

}  // namespace

std::shared_ptr<ProxyHost> state_proxy_host(std::shared_ptr<state::ServiceState> state) {
    return std::make_shared<StateProxyHost>(std::move(state));
}

ProxyThreads start(std::shared_ptr<state::ServiceState> state) {
    ProxyThreads threads = start(state_proxy_host(state));
    config::SocketAddress bound = state->config.dns_listen;
    bound.port = threads.udp_address.port();
    std::lock_guard lock(state->dns_bound_mutex);
    state->dns_bound = bound;
    return threads;
}

}  // namespace murvello_service::dns_proxy
