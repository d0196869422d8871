/*
 * Builds the shared service state and guards access to its parts, each under its own mutex.
 * Readers copy a part out under a shared lock and work on the copy, so decisions run without
 * holding up writers. Rules and categories reach those decisions through an immutable snapshot
 * that refresh_enforcement_snapshot rebuilds from the stores; a change in a store has no effect on
 * decide_now until that runs. Generation counters tell observers that the snapshot or the cloud
 * credential was replaced.
 */
#include "state/state.h"

#include "rules/store.h"

#include <utility>

namespace murvello_service::state {

namespace {

using ReadGuard = PoisonGuard<std::shared_lock<std::shared_mutex>>;
using WriteGuard = PoisonGuard<std::unique_lock<std::shared_mutex>>;
using MutexGuard = PoisonGuard<std::lock_guard<std::mutex>>;

// One clock shared by all states that are given none; the static makes its creation thread-safe.
std::shared_ptr<const Clock> real_clock() {
    static const auto clock = std::make_shared<const Clock>();
    return clock;
}

}  // namespace

UnlockGuard::UnlockGuard(std::unique_lock<std::mutex> lock, ipc::unlock::UnlockManager& manager)
    : lock_(std::move(lock)), manager_(&manager), exceptions_(std::uncaught_exceptions()) {}

UnlockGuard::~UnlockGuard() {
    // Ends the process only if an exception began after the guard was made, so a guard used inside
    // a destructor during unwinding can end normally. A guard whose lock was moved away does
    // nothing.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) fatal("UnlockManager envenenado");
}

// Enforcement starts with empty category sets instead of a null pointer, because decide_now
// dereferences them. It has no document yet, so decide_now allows everything until the first
// refresh that finds one. The clock must be initialised before the two start times that read it.
ServiceState::ServiceState(ServiceStateInit init)
    : config(std::move(init.config)),
      clock(init.clock ? std::move(init.clock) : real_clock()),
      rules(std::move(init.rules)),
      categories(std::move(init.categories)),
      pins(std::move(init.pins)),
      unlock(std::move(init.unlock)),
      enforcement{std::make_shared<const rules::categories::CategorySets>(), nullptr, nullptr},
      cloud(std::move(init.cloud)),
      started(clock->monotonic_now()),
      started_at(clock->utc_now()) {}

UnlockGuard lock_unlock_manager(ServiceState& state) {
    // The manager must exist, as it is dereferenced here. The lock lasts as long as the returned
    // guard.
    return UnlockGuard(std::unique_lock<std::mutex>(state.unlock_mutex), *state.unlock);
}

EnforcementSnapshot enforcement_snapshot(const ServiceState& state) {
    ReadGuard guard(state.enforcement_mutex, "estado de enforcement envenenado");
    return state.enforcement;
}

EnforcementSnapshot refresh_enforcement_snapshot(ServiceState& state) {
    // Reading the stores and swapping the snapshot happen under one lock:
    // otherwise a refresh that read an older document could swap it in after
    // a later refresh had installed the newer one.
    PoisonGuard<std::lock_guard<std::mutex>> serial(state.refresh_mutex, "estado de enforcement envenenado");
    EnforcementSnapshot fresh;
    fresh.document = state.rules ? state.rules->current() : nullptr;
    if (fresh.document) {
        // The compiled rules point into the document: holding it keeps it alive.
        auto document = fresh.document;
        auto* compiled = new rules::evaluator::CompiledRules(*document);
        // The deleter's copy of the document is released only after the rules are deleted, so even
        // a lone copy of this pointer stays valid after the snapshot is replaced.
        fresh.compiled = std::shared_ptr<const rules::evaluator::CompiledRules>(
            compiled, [document](const rules::evaluator::CompiledRules* c) { delete c; });
    }
    fresh.categories = std::make_shared<const rules::categories::CategorySets>(
        state.categories ? state.categories->snapshot() : rules::categories::CategorySets{});
    // Runs between reading the stores and the swap, with refresh_mutex held, while readers still
    // get the old snapshot.
    if (state.refresh_pause_for_testing) state.refresh_pause_for_testing();
    {
        // Only the swap excludes readers; the slow compiling above does not.
        WriteGuard guard(state.enforcement_mutex, "estado de enforcement envenenado");
        state.enforcement = fresh;
        // Raised under the write lock, so a reader that sees the new number and then takes a
        // snapshot gets this one or a later one.
        state.enforcement_generation.fetch_add(1, std::memory_order_release);
    }
    return fresh;
}

rules::evaluator::Decision decide_now(const ServiceState& state, const rules::evaluator::DecisionQuery& query,
                                      rules::UtcInstant now) {
    // This local copy keeps the document, rules and categories alive and consistent with each
    // other if a refresh happens during the decision.
    const EnforcementSnapshot snapshot = enforcement_snapshot(state);
    if (!snapshot.document) {
        return rules::evaluator::Decision{rules::RuleAction::Allow, std::nullopt,
                                          "nenhum documento de regras aplicado"};
    }
    if (snapshot.compiled) return snapshot.compiled->decide(query, now, *snapshot.categories);
    return rules::evaluator::decide(*snapshot.document, query, now, *snapshot.categories);
}

std::set<std::string> blocked_windows_apps(const rules::RuleSetDocument& document,
                                           const rules::categories::CategorySets& categories,
                                           rules::UtcInstant now) {
    std::set<std::string> candidates;
    auto consider = [&](const rules::Target& target) {
        const auto* app = std::get_if<rules::AppTarget>(&target.value);
        if (app && app->platform == rules::RulePlatform::Windows) {
            // Stored in the evaluator's identifier form, so targets that share it are decided
            // once.
            candidates.insert(rules::evaluator::app_identifier(rules::RulePlatform::Windows, app->identifier));
        }
    };
    for (const auto& rule : document.rules) consider(rule.target);
    for (const auto& quota : document.quotas) consider(quota.target);

    std::set<std::string> blocked;
    for (const auto& candidate : candidates) {
        const auto query = rules::evaluator::DecisionQuery::app(rules::RulePlatform::Windows, candidate);
        // Being named by a rule or quota only makes an app a candidate; the whole document
        // decides. An app that the evaluator allows at this moment is left out.
        if (rules::evaluator::decide(document, query, now, categories).action != rules::RuleAction::Allow) {
            blocked.insert(candidate);
        }
    }
    return blocked;
}

void set_wfp_state(ServiceState& state, WfpState wfp) {
    WriteGuard guard(state.wfp_mutex, "estado do WFP envenenado");
    state.wfp = std::move(wfp);
}

WfpState wfp_health(const ServiceState& state) {
    ReadGuard guard(state.wfp_mutex, "estado do WFP envenenado");
    return state.wfp;
}

CloudSettings cloud_credential(const ServiceState& state) {
    ReadGuard guard(state.cloud_mutex, "credencial de nuvem envenenada");
    return state.cloud;
}

bool cloud_configured(const ServiceState& state) { return cloud_credential(state).complete(); }

void set_cloud_credential(ServiceState& state, CloudSettings settings) {
    {
        WriteGuard guard(state.cloud_mutex, "credencial de nuvem envenenada");
        state.cloud = std::move(settings);
    }
    // Counted after the credential is in place, so whoever sees the new number reads the new
    // values or later ones. It rises even if the same values are stored again.
    state.cloud_generation.fetch_add(1);
}

bool record_uninstall_outcome(ServiceState& state, UninstallOutcome outcome) {
    const auto now = state.clock->monotonic_now();
    MutexGuard guard(state.uninstall_outcomes_mutex, "desfechos do desinstalador envenenados");
    bool report = true;
    if (auto it = state.uninstall_outcomes.find(outcome); it != state.uninstall_outcomes.end()) {
        // An instant in the future counts as recent.
        report = it->second <= now && now - it->second >= std::chrono::seconds(60);
    }
    // Updated even when nothing is reported, so the 60 seconds run from the last occurrence: calls
    // at 0, 40, 80 and 150 s return true, false, false and true.
    state.uninstall_outcomes[outcome] = now;
    return report;
}

nlohmann::json counters_json(const ServiceState& state) {
    // Each counter is loaded on its own while others may be rising, so the figures need not add up
    // exactly.
    const Counters& c = state.counters;
    nlohmann::json out = nlohmann::json::object();
    out["dns_queries"] = c.dns_queries.load();
    out["dns_blocked"] = c.dns_blocked.load();
    out["dns_allowed"] = c.dns_allowed.load();
    out["dns_upstream_errors"] = c.dns_upstream_errors.load();
    out["dns_malformed"] = c.dns_malformed.load();
    out["dns_shed"] = c.dns_shed.load();
    out["pipe_requests"] = c.pipe_requests.load();
    out["pipe_rejected_peers"] = c.pipe_rejected_peers.load();
    out["tamper_events"] = c.tamper_events.load();
    out["wfp_reinstalls"] = c.wfp_reinstalls.load();
    return out;
}

}  // namespace murvello_service::state
