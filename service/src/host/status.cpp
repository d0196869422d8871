/*
 * Builds the JSON report that describes the running service. get_state_json first copies the
 * enforcement snapshot and the filter record, then fills one object from those copies, the
 * configuration, the category store and the counters. The small helpers above it turn single parts
 * into JSON and write null for values that are not set, so that a key is present either way.
 */
#include "host/status.h"

#include "ipc/protocol.h"
#include "host/pipe_host.h"
#include "ipc/unlock.h"
#include "rules/categories.h"
#include "rules/document.h"
#include "state/state.h"
#include "version.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace murvello_service::state {

using nlohmann::json;

namespace {

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// The parental test comes first because it overrides the document's own friction. A delay of 30
// seconds in a personal set gives {"seconds": 30, "type": "delay"}.
json friction_json(const rules::RuleSetDocument& document) {
    // A parental set always asks for the guardian's PIN, whatever its friction says.
    if (document.mode == rules::RuleSetMode::Parental) return json{{"seconds", nullptr}, {"type", "pin"}};
    if (!document.friction) return json{{"seconds", nullptr}, {"type", "none"}};
    const auto& f = *document.friction;
    // A type other than Delay or Pin is reported as "none".
    const char* type = f.type == rules::FrictionType::Delay ? "delay" : f.type == rules::FrictionType::Pin ? "pin" : "none";
    return json{{"seconds", f.seconds ? json(*f.seconds) : json(nullptr)}, {"type", type}};
}

// Gives the number of rules, not the rules themselves. A mode other than Parental reads as
// "personal", and a default action other than Block as "allow".
json ruleset_json(const rules::RuleSetDocument& document) {
    return json{
        {"ruleset_id", document.ruleset_id},
        {"version", document.version},
        {"mode", document.mode == rules::RuleSetMode::Parental ? "parental" : "personal"},
        {"rules_count", document.rules.size()},
        {"default_action", document.defaults.action == rules::RuleAction::Block ? "block" : "allow"},
        {"friction", friction_json(document)},
        {"updated_at", document.updated_at ? timestamp_json(*document.updated_at) : json(nullptr)},
    };
}

json wfp_json(const WfpState& wfp) {
    return json{
        {"installed", wfp.installed},
        {"filter_count", wfp.filter_count},
        {"blocked_apps", wfp.blocked_apps},
        {"blocked_names", wfp.blocked_names},
        {"unresolved_apps", wfp.unresolved_apps},
        {"quic_blocked", wfp.quic_blocked},
        {"doh_blocked", wfp.doh_blocked},
        {"dns_pinned", wfp.dns_pinned},
        {"last_error", optional_text(wfp.last_error)},
        {"last_applied_at", wfp.last_applied_at ? timestamp_json(*wfp.last_applied_at) : json(nullptr)},
    };
}

const char* block_response_name(config::BlockResponse response) {
    return response == config::BlockResponse::zero_ip ? "zeroip" : "nxdomain";
}

}  // namespace

json get_state_json(ServiceState& state) {
    // Both are taken once, up front. The enforcing flag, the rule set and the category sizes come
    // from this one snapshot and so agree with each other, even if a new document is applied
    // meanwhile.
    const EnforcementSnapshot snapshot = enforcement_snapshot(state);
    const WfpState wfp = wfp_health(state);

    json doc = json::object();
    doc["service_version"] = murvello::kServiceVersion;
    doc["protocol_version"] = ipc::protocol::kProtocolVersion;
    // Tells only that a document is in the snapshot. Whether the proxy and the filters work is
    // reported separately, under dns_proxy and wfp.
    doc["enforcing"] = snapshot.document != nullptr;
    // Uses the monotonic clock, so a change of the system time does not disturb it. The cast drops
    // fractions: 59.9 seconds count as 59.
    doc["uptime_seconds"] =
        std::chrono::duration_cast<std::chrono::seconds>(state.clock->monotonic_now() - state.started).count();
    doc["started_at"] = timestamp_json(state.started_at);
    doc["ruleset"] = snapshot.document ? ruleset_json(*snapshot.document) : json(nullptr);
    // Either verifier is enough. The uninstall guard reads this key and the rule set's mode from
    // the reply, so their names and values have to stay in step with it.
    doc["pin_set"] = state.pins->has_document_verifier() || state.pins->has_local_verifier();

    const auto& cfg = state.config;
    doc["dns_proxy"] = json{
        {"running", state.dns_proxy_running.load()},
        {"listen", cfg.dns_listen.to_string()},
        {"upstream_primary", cfg.dns_upstream_primary.to_string()},
        {"upstream_secondary", cfg.dns_upstream_secondary.to_string()},
        {"block_response", block_response_name(cfg.dns_block_response)},
    };
    doc["wfp"] = wfp_json(wfp);

    json blocklists = json::array();
    for (const auto& e : state.categories->entries()) {
        blocklists.push_back(json{
            {"category", e.category},
            {"version", e.version},
            {"sha256", e.sha256},
            {"stored_path", e.stored_path},
            {"domain_count", e.domain_count},
            {"installed_at", timestamp_json(std::chrono::time_point_cast<UtcTime::duration>(e.installed_at))},
        });
    }
    doc["blocklists"] = std::move(blocklists);

    json rejected = json::array();
    for (const auto& r : state.categories->rejected()) {
        rejected.push_back(json{
            {"category", r.category}, {"version", r.version}, {"stored_path", r.stored_path}, {"reason", r.reason}});
    }
    doc["rejected_blocklists"] = std::move(rejected);

    std::vector<std::pair<std::string, std::size_t>> sizes;
    // Without category sets the object stays empty; a name whose set is null is listed with size
    // 0.
    if (snapshot.categories) {
        for (const auto& [name, set] : *snapshot.categories) sizes.emplace_back(name, set ? set->size() : 0);
    }
    std::sort(sizes.begin(), sizes.end());
    json category_sizes = json::object();
    for (const auto& [name, size] : sizes) category_sizes[name] = size;
    doc["category_sizes"] = std::move(category_sizes);

    doc["cloud_configured"] = cloud_configured(state);
    doc["counters"] = counters_json(state);
    doc["unlock"] = ipc::unlock_state_json(state);
    return doc;
}

}  // namespace murvello_service::state
