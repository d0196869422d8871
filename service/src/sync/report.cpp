/*
 * Builds the request bodies for heartbeats and tamper events, posts them as Supabase remote
 * procedure calls and settles what becomes of an item that could not be sent. send_item picks the
 * sender by the item's type, and deliver_or_spool acts on its result. An empty SendResult means
 * success; otherwise it holds the error. build_heartbeat gathers its figures from the shared state
 * one after another, so they need not belong to the same instant.
 */
#include "sync/report.h"
#include "platform/crypto.h"

#include "base/logging.h"
#include "state/state.h"
#include "sync/spool.h"
#include "version.h"


namespace murvello_service::sync {

namespace {

nlohmann::json time_json(UtcTime t) { return time_text(t); }

}  // namespace

// Counts the bytes of the JSON as written with a space after each comma and colon, without
// building that text. {"a": [1, 2]} measures 13: 2 for the braces, 3 for the key, 2 for the colon
// and space, 6 for the array. compact would give 11.
std::size_t detail_measure(const nlohmann::json& value) {
    if (value.is_array()) {
        std::size_t n = 2;
        if (!value.empty()) n += 2 * (value.size() - 1);
        for (const auto& e : value) n += detail_measure(e);
        return n;
    }
    if (value.is_object()) {
        std::size_t n = 2;
        if (!value.empty()) n += 2 * (value.size() - 1);
        for (const auto& [key, v] : value.items()) n += compact(nlohmann::json(key)).size() + detail_measure(v) + 2;
        return n;
    }
    return compact(value).size();
}

// A detail over the limit is replaced whole, not cut, so its content is lost to the backend. An
// array, a text or null is replaced too, whatever its size.
nlohmann::json sent_detail(const nlohmann::json& detail) {
    if (detail.is_object() && detail_measure(detail) <= kDetailSizeLimit) return detail;
    return nlohmann::json{{"detail_truncated", true}};
}

// An event without an id gets one derived from its content, so sending the same spool line again
// yields the same id. Any change to the hashed text or its order would give such events new ids.
Uuid event_id_for(const TamperEvent& event) {
    if (!is_nil(event.id)) return event.id;
    std::string input = event.tamper_kind;
    // The zero byte marks where one field ends, so that kind and time cannot run together into the
    // input of another event.
    input.push_back('\0');
    input += time_text_offset(event.occurred_at);
    input.push_back('\0');
    input += compact(event.detail);
    const auto digest = system::sha256(input);
    Uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = digest[i];
    // Sets the UUID version to 4 and the variant bits to binary 10, keeping the other hash bits:
    // 0xE3 becomes 0x43 in byte 6 and 0xA3 in byte 8.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

nlohmann::json heartbeat_body(const std::string& device_token, const Heartbeat& h) {
    nlohmann::json reasons = nlohmann::json::array();
    std::string state = "inactive";
    // Reasons are gathered only while enforcing, so a stopped proxy without a document still
    // reports "inactive" with an empty list. While enforcing, one reason is enough for "degraded".
    if (h.enforcing) {
        if (h.wfp_filter_count == 0 && !h.wfp_nothing_to_filter) reasons.push_back("wfp_filters_missing");
        if (!h.dns_proxy_running) reasons.push_back("dns_proxy_down");
        state = reasons.empty() ? "active" : "degraded";
    }
    nlohmann::json service = {
        {"version", h.service_version},
        {"uptime_seconds", h.uptime_seconds},
        {"wfp_filter_count", h.wfp_filter_count},
        {"dns_proxy_running", h.dns_proxy_running},
        {"ruleset_id", h.ruleset_id ? nlohmann::json(*h.ruleset_id) : nlohmann::json(nullptr)},
        {"counters", h.counters},
    };
    return nlohmann::json{
        {"p_device_token", device_token},
        {"p_active_ruleset_version", h.ruleset_version ? nlohmann::json(*h.ruleset_version) : nlohmann::json(nullptr)},
        {"p_enforcement_state",
         {{"state", state}, {"reasons", reasons}, {"reported_at", time_json(h.occurred_at)}, {"service", service}}},
    };
}

nlohmann::json tamper_events_body(const std::string& device_token, const TamperEvent& e) {
    nlohmann::json event = {
        {"id", uuid_text(event_id_for(e))},
        {"kind", e.tamper_kind},
        {"detail", sent_detail(e.detail)},
        {"occurred_at", time_json(e.occurred_at)},
    };
    // The explicit array keeps p_events a list although it holds a single event.
    return nlohmann::json{{"p_device_token", device_token}, {"p_events", nlohmann::json::array({event})}};
}

nlohmann::json tamper_single_body(const std::string& device_token, const TamperEvent& e) {
    return nlohmann::json{{"p_device_token", device_token},
                          {"p_kind", e.tamper_kind},
                          {"p_detail", sent_detail(e.detail)},
                          {"p_occurred_at", time_json(e.occurred_at)}};
}

SendResult send_heartbeat(const SupabaseClient& client, const Heartbeat& heartbeat) {
    return supabase_client::post_rpc(client, "device_report_heartbeat",
                                     heartbeat_body(client.device_token(), heartbeat));
}

SendResult send_tamper_batch(const SupabaseClient& client, const TamperEvent& event) {
    auto result = supabase_client::post_rpc(client, "device_report_tamper_events",
                                            tamper_events_body(client.device_token(), event));
    // Only a 404 leads to the second procedure, whose result then replaces the 404, so
    // deliver_or_spool judges the fallback's failure and not the first one.
    if (result && result->kind == SyncError::Kind::http && result->status == 404) {
        logging::warn(kLogTarget,
                      "device_report_tamper_events respondeu 404 (a 0015 foi aplicada?); enviando a burla pela "
                      "device_report_tamper, sem id");
        return supabase_client::post_rpc(client, "device_report_tamper",
                                         tamper_single_body(client.device_token(), event));
    }
    return result;
}

SendResult send_item(const SupabaseClient& client, const SpoolItem& item) {
    if (const auto* t = std::get_if<TamperEvent>(&item)) return send_tamper_batch(client, *t);
    return send_heartbeat(client, std::get<Heartbeat>(item));
}

void deliver_or_spool(const SupabaseClient& client, const std::filesystem::path& spool_path, const SpoolItem& item) {
    const SendResult result = send_item(client, item);
    if (!result) return;
    // Only a failure that a later attempt may cure goes to the spool; any other drops the item,
    // since repeating it would not help. If the spool write fails as well, the error is logged and
    // the item is lost.
    if (result->is_retryable()) {
        logging::debug(kLogTarget, "envio adiado; item foi para o spool", {{"error", logging::display(result->text())}});
        try {
            spool_line(spool_path, item);
        } catch (const std::exception& e) {
            logging::error(kLogTarget, "falha ao gravar item no spool", {{"error", logging::display(e.what())}});
        }
        return;
    }
    logging::error(kLogTarget, "envio recusado pelo Supabase; item descartado",
                   {{"error", logging::display(result->text())}});
}

Heartbeat build_heartbeat(const state::ServiceState& s) {
    Heartbeat h;
    h.occurred_at = s.clock->utc_now();
    h.service_version = murvello::kServiceVersion;
    const auto up = s.clock->monotonic_now() - s.started;
    // A negative difference would wrap to a huge number in the unsigned field, so it counts as 0.
    // Fractions are cut: 90.9 s gives 90.
    h.uptime_seconds = up.count() > 0 ? static_cast<std::uint64_t>(
                                            std::chrono::duration_cast<std::chrono::seconds>(up).count())
                                      : 0;
    const auto snapshot = state::enforcement_snapshot(s);
    // Enforcing here means that a document is applied, whatever the filters or the proxy are
    // doing; heartbeat_body weighs those separately.
    if (snapshot.document) {
        h.enforcing = true;
        h.ruleset_id = snapshot.document->ruleset_id;
        h.ruleset_version = snapshot.document->version;
    }
    const auto filters = state::wfp_health(s);
    h.wfp_filter_count = filters.filter_count;
    // A count of 0 is accepted only after an application without error. Before the first one
    // last_applied_at is empty, so this stays false and an enforcing service reports its filters
    // as missing.
    h.wfp_nothing_to_filter = filters.filter_count == 0 && filters.last_applied_at && !filters.last_error;
    h.dns_proxy_running = s.dns_proxy_running.load();
    h.counters = state::counters_json(s);
    return h;
}

}  // namespace murvello_service::sync
