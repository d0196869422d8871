/*
 * Builds tamper events and hands each either to the spool file or straight to the backend. The
 * spool functions only append a line, so they need neither credential nor client. The watchdog
 * functions load the credential, connect a client and send at once; a failure goes back to the
 * caller, as a SendResult or a ServiceError, and is not kept for later.
 */
#include "sync/outside.h"

#include "state/cloud.h"
#include "base/error.h"
#include "sync/report.h"
#include "sync/spool.h"

namespace murvello_service::sync {

void spool_tamper(const std::filesystem::path& data_dir, std::string_view tamper_kind, nlohmann::json detail) {
    spool_line(spool_path(data_dir), new_tamper_event(random_uuid(), tamper_kind, std::move(detail)));
}

void spool_uninstall_attempt(const std::filesystem::path& data_dir, std::string_view outcome) {
    nlohmann::json detail = {{"outcome", outcome}, {"source", "uninstaller_offline"}};
    spool_line(spool_path(data_dir), new_tamper_event(random_uuid(), "uninstall_attempt", std::move(detail)));
}

std::optional<supabase_client::SupabaseClient> watchdog_client(const config::ServiceConfig& config) {
    // The app hands the credential over through the pipe into cloud.json: the
    // service reads it from there first, and so must its watchdog.
    return supabase_client::connect(cloud::load_settings(config.data_dir, config));
}

SendResult report_restart(const supabase_client::SupabaseClient& client, std::string_view kind) {
    return send_tamper_batch(client,
                             new_tamper_event(random_uuid(), kind, nlohmann::json{{"source", "external_watchdog"}}));
}

std::function<void(const nlohmann::json&)> watchdog_tamper_sender(const config::ServiceConfig& config) {
    // The credential is read once, here: a later change of cloud.json reaches only a sender made
    // afterwards. An empty sender throws std::bad_function_call when called, so the caller tests
    // it first.
    auto client = watchdog_client(config);
    if (!client) return {};
    return [client = *client](const nlohmann::json& record) {
        TamperEvent event;
        // These defaults stand wherever a member is missing, of the wrong type or unparsable: the
        // record {} goes out with a random id, the current time, an empty kind and a null detail.
        event.id = random_uuid();
        event.occurred_at = std::chrono::system_clock::now();
        if (auto it = record.find("event_id"); it != record.end() && it->is_string()) {
            if (auto id = parse_uuid(it->get<std::string>())) event.id = *id;
        }
        if (auto it = record.find("occurred_at"); it != record.end() && it->is_string()) {
            if (auto at = parse_time(it->get<std::string>())) event.occurred_at = *at;
        }
        if (auto it = record.find("kind"); it != record.end() && it->is_string()) {
            event.tamper_kind = it->get<std::string>();
        }
        if (auto it = record.find("detail"); it != record.end()) event.detail = *it;
        if (auto failed = send_tamper_batch(client, event)) throw ServiceError(failed->text());
    };
}

}  // namespace murvello_service::sync
