#pragma once

// The senders of the two reports, the bodies of the three remote procedures,
// and the rule that sends an item or keeps it in the spool.

#include "sync/records.h"
#include "sync/supabase_client.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace murvello_service::state {
struct ServiceState;
}

namespace murvello_service::sync {

using supabase_client::SupabaseClient;

inline constexpr std::size_t kDetailSizeLimit = 4096;

// The size measure of a detail value (what the backend limits).
std::size_t detail_measure(const nlohmann::json& value);
// The detail as sent: itself when it is an object measuring at most 4096,
// else {"detail_truncated": true}.
nlohmann::json sent_detail(const nlohmann::json& detail);
// The event's id, or for the nil id one derived from its content, so every
// resend of the same spool line carries the same id.
Uuid event_id_for(const TamperEvent& event);

nlohmann::json heartbeat_body(const std::string& device_token, const Heartbeat& heartbeat);
nlohmann::json tamper_events_body(const std::string& device_token, const TamperEvent& event);
nlohmann::json tamper_single_body(const std::string& device_token, const TamperEvent& event);

SendResult send_heartbeat(const SupabaseClient& client, const Heartbeat& heartbeat);
// device_report_tamper_events, falling back to device_report_tamper (which
// carries no id) when the first answers 404. Never spools.
SendResult send_tamper_batch(const SupabaseClient& client, const TamperEvent& event);
SendResult send_item(const SupabaseClient& client, const SpoolItem& item);

// Sends the item; a failure worth retrying puts it in the spool, any other
// failure is logged and the item dropped.
void deliver_or_spool(const SupabaseClient& client, const std::filesystem::path& spool_path, const SpoolItem& item);

// The heartbeat of this moment, from the shared state.
Heartbeat build_heartbeat(const state::ServiceState& state);

}  // namespace murvello_service::sync
