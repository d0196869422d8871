#pragma once

// The small HTTP client of the backend's REST interface: remote procedure
// calls for the reports and a reachability probe. Plain http is accepted only
// for loopback addresses; everything else must be https with certificate checks.

#include "state/state.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murvello_service::sync {

// The failure of one backend call.
struct SyncError {
    enum class Kind { network, http };
    Kind kind = Kind::network;
    std::string network_error;  // Kind::network
    std::uint16_t status = 0;   // Kind::http
    std::string body;           // Kind::http: at most 500 characters

    static SyncError network(std::string error) { return SyncError{Kind::network, std::move(error), 0, {}}; }
    static SyncError http(std::uint16_t status, std::string body) {
        return SyncError{Kind::http, {}, status, std::move(body)};
    }

    // The text for logs.
    std::string text() const;
    // Network failures, 429 and every status from 500 on are worth retrying.
    bool is_retryable() const;
};

// Nothing on success.
using SendResult = std::optional<SyncError>;

}  // namespace murvello_service::sync

namespace murvello_service::sync::supabase_client {

struct ClientOptions {
    // For the whole request: connecting, sending, and waiting for the answer.
    std::chrono::milliseconds timeout{15000};
};

class SupabaseClient {
public:
    struct Impl;
    explicit SupabaseClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

    const std::string& base_url() const;
    const std::string& anon_key() const;
    const std::string& device_token() const;

    Impl& impl() const { return *impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

// A client for a complete credential; nothing (silently) when a value is
// missing, nothing with the error log "não foi possível construir o cliente
// HTTP" when the client cannot be made (an address that is not https outside
// loopback among others).
std::optional<SupabaseClient> connect(const state::CloudSettings& settings, ClientOptions options = {});

// POST <base>/rest/v1/rpc/<procedure> with the body as compact JSON.
SendResult post_rpc(const SupabaseClient& client, std::string_view procedure, const nlohmann::json& body);

// GET <base>/rest/v1/.
SendResult probe(const SupabaseClient& client);

// "MurvelloService/<version>".
std::string user_agent();

}  // namespace murvello_service::sync::supabase_client
