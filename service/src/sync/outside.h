#pragma once

// The reporting entry points used outside the report thread: the uninstall
// guard's offline record (another process, appends to the spool) and the
// external watchdog's restart reports (its own client, never spooled).

#include "base/config.h"
#include "sync/records.h"
#include "sync/supabase_client.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace murvello_service::sync {

// Appends a tamper item with a fresh id, stamped now, to the spool of the
// data folder, under the spool's lock. Throws ServiceError with the reason.
void spool_tamper(const std::filesystem::path& data_dir, std::string_view tamper_kind, nlohmann::json detail);

// Appends an "uninstall_attempt" tamper item with the detail
// {"outcome": <outcome>, "source": "uninstaller_offline"} to the spool of the
// data folder, under the spool's lock. Throws ServiceError with the reason.
void spool_uninstall_attempt(const std::filesystem::path& data_dir, std::string_view outcome);

// The external watchdog's client, with the credential the service itself
// starts with (cloud.json, else the configuration); nothing without a
// complete credential.
std::optional<supabase_client::SupabaseClient> watchdog_client(const config::ServiceConfig& config);

// Sends a restart report ("service_restarted" or "service_restart_failed")
// with a fresh id and the detail {"source": "external_watchdog"}.
SendResult report_restart(const supabase_client::SupabaseClient& client, std::string_view kind);

// A sender for the watchdog's tamper records ({"event_id", "kind", "detail",
// "occurred_at"}): delivers one through the batch procedure (and its fallback)
// and throws ServiceError with the failure's text. Empty without a client.
std::function<void(const nlohmann::json&)> watchdog_tamper_sender(const config::ServiceConfig& config);

}  // namespace murvello_service::sync
