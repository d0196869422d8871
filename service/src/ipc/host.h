#pragma once

// What the pipe server needs of the rest of the service. The service core
// implements it over its shared state; tests implement it with their own doubles.

#include "ipc/protocol.h"
#include "ipc/unlock.h"
#include "state/events.h"
#include "state/state.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace murvello_service::rules::categories {
class CategoryError;
}

namespace murvello_service::ipc {

using EventKind = state::EventKind;
using ServiceEvent = state::ServiceEvent;
using CloudSettings = state::CloudSettings;
// The UnlockManager under its mutex; a holder that fails while holding it ends
// the process ("UnlockManager envenenado").
using UnlockGuard = state::UnlockGuard;
using state::event_kind_name;

// The receiving end of one event-bus subscription.
class EventReceiver {
public:
    virtual ~EventReceiver() = default;
    // Waits for the next event; nothing once the subscription has been removed.
    virtual std::optional<ServiceEvent> receive() = 0;
};

// What dispatch reads of the applied rule set document.
struct AppliedDocument {
    std::string ruleset_id;
    std::uint64_t version = 0;
    std::size_t rules_count = 0;
    bool parental = false;
    std::optional<unlock::Friction> friction;
    std::optional<std::string> parental_pin_hash;  // `parental_pin.argon2_hash`
};

// A store refused an operation: the reply's code and text. what() is the
// text for the log, which may say more than the client is told (a digest the
// service computed); client_message() is all the client ever gets.
class StoreRefusal : public std::runtime_error {
public:
    StoreRefusal(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)), client_message_(message) {}
    StoreRefusal(std::string code, std::string client_message, const std::string& logged)
        : std::runtime_error(logged), code_(std::move(code)), client_message_(std::move(client_message)) {}
    const std::string& code() const { return code_; }
    const std::string& client_message() const { return client_message_; }

private:
    std::string code_;
    std::string client_message_;
};

// The refusal of a category store error: the log gets its whole text, the
// client the text without the digest the service computed.
StoreRefusal category_refusal(const rules::categories::CategoryError& e);

struct BlocklistInstalled {
    std::string category;
    std::string version;
    std::uint64_t domain_count = 0;
};

class ServiceHost {
public:
    virtual ~ServiceHost() = default;

    // Shutdown signal: the flag (read without a lock) and a timed wait on it that
    // returns whether it is set.
    virtual bool shutdown_requested() const = 0;
    virtual bool wait_shutdown(std::chrono::milliseconds timeout) = 0;

    // Configuration.
    virtual std::vector<std::string> allowed_client_paths() const = 0;
    virtual bool dev_allow_any_client() const = 0;
    virtual bool manage_system_dns() const = 0;
    virtual std::filesystem::path data_dir() const = 0;
    virtual std::chrono::steady_clock::time_point started_at() const = 0;

    // Counters.
    virtual void count_pipe_request() = 0;
    virtual void count_rejected_peer() = 0;

    // Event bus, tamper reports, health events and the undelivered blocks.
    virtual void publish(ServiceEvent event) = 0;
    virtual std::pair<std::uint64_t, std::unique_ptr<EventReceiver>> subscribe() = 0;
    virtual void unsubscribe(std::uint64_t id) = 0;
    // Publishes the block hits kept while no app window listened, oldest first.
    virtual void replay_missed_blocks() = 0;
    virtual void emit_tamper(std::string_view kind, nlohmann::json detail) = 0;
    virtual void emit_service_health(bool up, nlohmann::json detail) = 0;

    // The stores of this module, held in the shared state.
    virtual unlock::PinStore& pins() = 0;
    virtual UnlockGuard lock_unlock_manager() = 0;

    // The state document and the applied document of the enforcement snapshot.
    virtual nlohmann::json get_state_json() = 0;
    virtual std::optional<AppliedDocument> applied_document() = 0;

    // Rule store and category store; failures are StoreRefusal.
    virtual AppliedDocument apply_ruleset(const std::string& document_text) = 0;
    virtual void clear_ruleset() = 0;
    // Rebuilds the enforcement snapshot; true when it holds a document.
    virtual bool refresh_enforcement_snapshot() = 0;
    virtual BlocklistInstalled install_blocklist(const std::string& category, const std::string& version,
                                                 const std::filesystem::path& file, const std::string& sha256) = 0;

    // Network enforcement. apply_filters records the new filter state itself and
    // returns the failure's text when the filters could not be installed.
    virtual std::optional<std::string> apply_filters() = 0;
    virtual void record_filter_error(const std::string& last_error) = 0;
    virtual std::optional<std::string> remove_filters() = 0;
    virtual void restore_system_dns() = 0;

    // Uninstall outcomes (60-second window per outcome).
    virtual bool record_uninstall_outcome(protocol::UninstallOutcome outcome) = 0;

    // Cloud credential; apply_cloud_settings stores cloud.json and replaces the
    // live credential, throwing with the reason when it cannot store it.
    virtual CloudSettings cloud_credential() = 0;
    virtual void apply_cloud_settings(const CloudSettings& settings) = 0;
    // Held by set_cloud_config from reading the current credential until the
    // new one is stored, so concurrent requests see each other's result.
    virtual std::unique_lock<std::mutex> lock_cloud_config() = 0;

    // What the hello reply adds to its limitations about this system, if anything.
    virtual const char* system_limitation() const { return nullptr; }
};

}  // namespace murvello_service::ipc
