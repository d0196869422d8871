/*
 * Carries out the pipe server's requests on the running service's shared state, handing them to
 * the rule and category stores, the filter layer, the DNS code and the event bus. Small converters
 * translate between those modules' types and the protocol's, and known failures become refusals
 * with a code or optional error texts. apply_filters plans from the enforcement snapshot, not from
 * the rule store directly; refresh_enforcement_snapshot is the separate call that renews it.
 */
#include "host/pipe_host.h"

#include "dns/pinning.h"
#include "state/cloud.h"
#include "host/filter_plan.h"
#include "ipc/log.h"
#include "base/paths.h"
#include "rules/categories.h"
#include "rules/store.h"
#include "host/wfp.h"

namespace murvello_service::ipc {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Puts the state module's concrete receiver behind the interface the pipe code uses, and owns it
// after the move.
class BusReceiver final : public EventReceiver {
public:
    explicit BusReceiver(state::EventReceiver receiver) : receiver_(std::move(receiver)) {}
    std::optional<ServiceEvent> receive() override { return receiver_.receive(); }

private:
    state::EventReceiver receiver_;
};

// Copies field by field, so a field added to both records must be added here too or the state
// keeps its default.
state::WfpState to_state(const wfp::FilterRecord& r) {
    state::WfpState s;
    s.installed = r.installed;
    s.filter_count = r.filter_count;
    s.blocked_apps = r.blocked_apps;
    s.blocked_names = r.blocked_names;
    s.unresolved_apps = r.unresolved_apps;
    s.quic_blocked = r.quic_blocked;
    s.doh_blocked = r.doh_blocked;
    s.dns_pinned = r.dns_pinned;
    s.last_error = r.last_error;
    s.last_applied_at = r.last_applied_at;
    return s;
}

std::string store_error_code(const rules::store::StoreError& e) {
    using K = rules::store::StoreError::Kind;
    // The first three kinds share one code because the document itself is refused; the error text
    // sent with it tells them apart. The return after the switch covers values outside the enum.
    switch (e.kind()) {
        case K::Malformed:
        case K::Invalid:
        case K::Stale: return std::string(protocol::code::invalid_document);
        case K::Io: return std::string(protocol::code::internal);
        case K::ParentalAtivo: return std::string(protocol::code::proof_required);
    }
    return std::string(protocol::code::internal);
}

state::UninstallOutcome to_state(protocol::UninstallOutcome o) {
    switch (o) {
        case protocol::UninstallOutcome::pin_required: return state::UninstallOutcome::pin_required;
        case protocol::UninstallOutcome::pin_rejected: return state::UninstallOutcome::pin_rejected;
        case protocol::UninstallOutcome::pin_accepted: return state::UninstallOutcome::pin_accepted;
        case protocol::UninstallOutcome::unverifiable: return state::UninstallOutcome::unverifiable;
    }
    // An unknown value falls back to unverifiable, so it can't pass for an accepted PIN.
    return state::UninstallOutcome::unverifiable;
}

}  // namespace


AppliedDocument applied_document_of(const rules::RuleSetDocument& d) {
    AppliedDocument out;
    out.ruleset_id = d.ruleset_id;
    out.version = d.version;
    out.rules_count = d.rules.size();
    out.parental = d.mode == rules::RuleSetMode::Parental;
    // A document without friction leaves the field empty, which differs from friction of type
    // none.
    if (d.friction) {
        unlock::Friction f;
        // Delay and Pin map to their namesakes and other types to none. The seconds are copied
        // whatever the type: Delay with 30 gives delay with 30.
        f.type = d.friction->type == rules::FrictionType::Delay ? unlock::FrictionType::delay
                 : d.friction->type == rules::FrictionType::Pin ? unlock::FrictionType::pin
                                                                : unlock::FrictionType::none;
        f.seconds = d.friction->seconds;
        out.friction = f;
    }
    if (d.parental_pin) out.parental_pin_hash = d.parental_pin->argon2_hash;
    return out;
}

json unlock_state_json(state::ServiceState& state) {
    auto guard = state::lock_unlock_manager(state);
    // The JSON is built before the guard releases the lock, so it shows one consistent moment.
    return guard->status_json();
}

// Keeps a reference to the state, which must outlive this object.
StateHost::StateHost(state::ServiceState& state, std::function<json()> state_document)
    : state_(state), state_document_(std::move(state_document)) {}

bool StateHost::shutdown_requested() const { return state_.shutdown.is_set(); }
bool StateHost::wait_shutdown(std::chrono::milliseconds timeout) { return state_.shutdown.wait_timeout(timeout); }

std::vector<std::string> StateHost::allowed_client_paths() const {
    std::vector<std::string> out;
    for (const auto& p : state_.config.allowed_client_paths) out.push_back(p.string());
    return out;
}

bool StateHost::dev_allow_any_client() const { return state_.config.dev_allow_any_client; }
bool StateHost::manage_system_dns() const { return state_.config.manage_system_dns; }
fs::path StateHost::data_dir() const { return state_.config.data_dir; }
std::chrono::steady_clock::time_point StateHost::started_at() const { return state_.started; }
void StateHost::count_pipe_request() { ++state_.counters.pipe_requests; }
void StateHost::count_rejected_peer() { ++state_.counters.pipe_rejected_peers; }
void StateHost::publish(ServiceEvent event) { state_.events.publish(std::move(event)); }

// The id and the receiver belong to the same subscription; the id is what unsubscribe takes later.
std::pair<std::uint64_t, std::unique_ptr<EventReceiver>> StateHost::subscribe() {
    auto sub = state_.events.subscribe();
    return {sub.id, std::make_unique<BusReceiver>(std::move(sub.receiver))};
}

void StateHost::unsubscribe(std::uint64_t id) { state_.events.unsubscribe(id); }
void StateHost::replay_missed_blocks() { state::replay_missed_blocks(state_); }
void StateHost::emit_tamper(std::string_view kind, json detail) { state::emit_tamper(state_, kind, std::move(detail)); }
void StateHost::emit_service_health(bool up, json detail) { state::emit_service_health(state_, up, std::move(detail)); }
unlock::PinStore& StateHost::pins() { return *state_.pins; }
// The lock is held for as long as the caller keeps the returned guard.
UnlockGuard StateHost::lock_unlock_manager() { return state::lock_unlock_manager(state_); }
json StateHost::get_state_json() { return state_document_(); }

// Null means the filtering platform is available and there is no limitation to report.
const char* StateHost::system_limitation() const {
    return wfp::platform_unavailable() ? wfp::kUnavailableLimitation : nullptr;
}

std::optional<AppliedDocument> StateHost::applied_document() {
    const auto snap = state::enforcement_snapshot(state_);
    if (!snap.document) return std::nullopt;
    return applied_document_of(*snap.document);
}

AppliedDocument StateHost::apply_ruleset(const std::string& text) {
    auto result = state_.rules->apply(text);
    // `error` is read only on failure and `loaded` only on success. The refusal carries a protocol
    // code plus the store's own text.
    if (!result) {
        const auto& e = *result.error;
        throw StoreRefusal(store_error_code(e), e.text());
    }
    return applied_document_of(*result.loaded->document);
}

void StateHost::clear_ruleset() {
    // clear returns an error only on failure, and here it is reported as internal whatever its
    // kind, unlike in apply_ruleset.
    if (auto e = state_.rules->clear()) throw StoreRefusal(std::string(protocol::code::internal), e->text());
}

bool StateHost::refresh_enforcement_snapshot() {
    // True means a document is in force after the refresh, not that something changed.
    return state::refresh_enforcement_snapshot(state_).document != nullptr;
}

BlocklistInstalled StateHost::install_blocklist(const std::string& category, const std::string& version,
                                                const fs::path& file, const std::string& sha256) {
    try {
        const auto entry = state_.categories->install(category, version, file.string(), sha256);
        return {entry.category, entry.version, entry.domain_count};
    } catch (const rules::categories::CategoryError& e) {
        // Only category errors become refusals; other exceptions pass through to the caller.
        throw category_refusal(e);
    }
}

// Returns nothing on success and the error text on failure. The stored filter state is replaced
// only after the filters were applied, so a failure leaves the previous record in place.
std::optional<std::string> StateHost::apply_filters() {
    try {
        const auto snap = state::enforcement_snapshot(state_);
        std::set<std::string> blocked;
        // Without a document or categories the blocked set stays empty, but the filters are still
        // planned and applied, with a null document if there is none.
        if (snap.document && snap.categories) {
            const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(state_.clock->utc_now());
            // The set holds for this instant only; a later decision needs another call.
            blocked = state::blocked_windows_apps(*snap.document, *snap.categories, now);
        }
        const auto inputs =
            wfp::plan_inputs(snap.document.get(), std::move(blocked), state_.config, state_.dns_proxy_running.load());
        state::set_wfp_state(state_, to_state(wfp::apply_filters(inputs)));
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void StateHost::record_filter_error(const std::string& last_error) {
    // Starts from the current record so that only the error changes: with 12 filters on record, a
    // failed update still shows 12 beside the new error.
    auto record = state::wfp_health(state_);
    record.last_error = last_error;
    state::set_wfp_state(state_, std::move(record));
}

// Same contract as apply_filters: empty on success, and the state is replaced only once removal
// has returned.
std::optional<std::string> StateHost::remove_filters() {
    try {
        state::set_wfp_state(state_, to_state(wfp::remove_filters()));
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// Doesn't look at the manage_system_dns setting; a caller that must respect it checks it first.
void StateHost::restore_system_dns() { dns_proxy::pin_system_dns(std::nullopt, state_.config.data_dir); }

bool StateHost::record_uninstall_outcome(protocol::UninstallOutcome outcome) {
    return state::record_uninstall_outcome(state_, to_state(outcome));
}

CloudSettings StateHost::cloud_credential() { return state::cloud_credential(state_); }

void StateHost::apply_cloud_settings(const CloudSettings& settings) { cloud::store_cloud_config(state_, settings); }

// The caller owns the lock and can hold it across reading and storing the settings, since neither
// method above takes it. The mutex isn't recursive, so a thread holding it must not call this
// again.
std::unique_lock<std::mutex> StateHost::lock_cloud_config() { return std::unique_lock<std::mutex>(cloud_config_mutex_); }

}  // namespace murvello_service::ipc
