#pragma once

#include "ipc/host.h"
#include "rules/pin_hooks.h"
#include "state/state.h"

#include <functional>
#include <mutex>

namespace murvello_service::ipc {

// The pipe server's view of the running service: the shared state and the
// stores, filters and name-server settings behind it.
class StateHost final : public ServiceHost {
public:
    // `state_document` builds the "get_state" payload (the service's status document).
    StateHost(state::ServiceState& state, std::function<nlohmann::json()> state_document);

    bool shutdown_requested() const override;
    bool wait_shutdown(std::chrono::milliseconds timeout) override;
    std::vector<std::string> allowed_client_paths() const override;
    bool dev_allow_any_client() const override;
    bool manage_system_dns() const override;
    std::filesystem::path data_dir() const override;
    std::chrono::steady_clock::time_point started_at() const override;
    void count_pipe_request() override;
    void count_rejected_peer() override;
    void publish(ServiceEvent event) override;
    std::pair<std::uint64_t, std::unique_ptr<EventReceiver>> subscribe() override;
    void unsubscribe(std::uint64_t id) override;
    void replay_missed_blocks() override;
    void emit_tamper(std::string_view kind, nlohmann::json detail) override;
    void emit_service_health(bool up, nlohmann::json detail) override;
    unlock::PinStore& pins() override;
    UnlockGuard lock_unlock_manager() override;
    nlohmann::json get_state_json() override;
    const char* system_limitation() const override;
    std::optional<AppliedDocument> applied_document() override;
    AppliedDocument apply_ruleset(const std::string& document_text) override;
    void clear_ruleset() override;
    bool refresh_enforcement_snapshot() override;
    BlocklistInstalled install_blocklist(const std::string& category, const std::string& version,
                                         const std::filesystem::path& file, const std::string& sha256) override;
    std::optional<std::string> apply_filters() override;
    void record_filter_error(const std::string& last_error) override;
    std::optional<std::string> remove_filters() override;
    void restore_system_dns() override;
    bool record_uninstall_outcome(protocol::UninstallOutcome outcome) override;
    CloudSettings cloud_credential() override;
    void apply_cloud_settings(const CloudSettings& settings) override;
    std::unique_lock<std::mutex> lock_cloud_config() override;

private:
    state::ServiceState& state_;
    std::function<nlohmann::json()> state_document_;
    std::mutex cloud_config_mutex_;
};

// Start-up hands the applied document's verifier to the PIN store through this.
class PinStoreVerifierSink final : public rules::ParentalVerifierSink {
public:
    explicit PinStoreVerifierSink(unlock::PinStore& pins) : pins_(pins) {}
    void store_parental_verifier(std::string_view phc) override { pins_.store_verifier(std::string(phc)); }

private:
    unlock::PinStore& pins_;
};

// What dispatch reads of a rule set document.
AppliedDocument applied_document_of(const rules::RuleSetDocument& document);

// The unlock part of the status document ("unlock"), read under the
// UnlockManager lock without pruning.
nlohmann::json unlock_state_json(state::ServiceState& state);

}  // namespace murvello_service::ipc
