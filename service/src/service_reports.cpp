/*
 * Picks the cloud credential for start-up, runs the thread that empties the event subscription,
 * and appends tamper records to the spool. The credential comes whole from "cloud.json" or whole
 * from the configuration, never mixed. The thread discards the events it receives, and nothing
 * passes between it and the spool, which is written on the caller's own thread.
 */
#include "service_reports.h"

#include "config.h"
#include "dns/threads.h"
#include "ipc/strict_json.h"
#include "logging.h"
#include "paths.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace murvello_service::service {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kCloudTarget = "murvello_service::cloud";

state::CloudSettings from_config(const config::ServiceConfig& c) {
    state::CloudSettings s;
    if (c.supabase_url) s.supabase_url = config::trimmed(*c.supabase_url);
    if (c.supabase_anon_key) s.supabase_anon_key = config::trimmed(*c.supabase_anon_key);
    if (c.device_token) s.device_token = config::trimmed(*c.device_token);
    return s;
}

// One member of the record: absent or null is none, a text is trimmed.
bool read_member(const json& object, const char* key, std::optional<std::string>& out, std::string& why) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) {
        why = std::string("invalid type for `") + key + "`, expected a string";
        return false;
    }
    out = config::trimmed(it->get<std::string>());
    return true;
}

}  // namespace

state::CloudSettings load_cloud_credential(const config::ServiceConfig& config) {
    const fs::path file = config.data_dir / paths::kCloudFile;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A missing file is an ordinary case and falls back without a log record; other open
        // failures are logged first.
        if (errno == ENOENT) return from_config(config);
        logging::warn(kCloudTarget, "falha ao ler cloud.json",
                      {{"arquivo", file}, {"error", logging::display(std::strerror(errno))}});
        return from_config(config);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!config::is_valid_utf8(text.str())) {
        logging::warn(kCloudTarget, "falha ao ler cloud.json",
                      {{"arquivo", file}, {"error", logging::display("stream did not contain valid UTF-8")}});
        return from_config(config);
    }
    const auto parsed = ipc::strict_json::parse_no_duplicates(text.str());
    std::string why;
    state::CloudSettings s;
    // The first fault found fills `why`, and the || chain stops at the first bad member, so the
    // last branch needs no body. Members other than these three are not looked at.
    if (!parsed.ok) {
        why = parsed.error;
    } else if (!parsed.value.is_object()) {
        why = "invalid type, expected struct CloudSettings";
    } else if (!read_member(parsed.value, "supabase_url", s.supabase_url, why) ||
               !read_member(parsed.value, "supabase_anon_key", s.supabase_anon_key, why) ||
               !read_member(parsed.value, "device_token", s.device_token, why)) {
    }
    // Members read before the fault are dropped with `s`: a good URL beside a numeric device_token
    // still yields the configuration's three values.
    if (!why.empty()) {
        logging::error(kCloudTarget, "cloud.json ilegível; usando config.json/env",
                       {{"arquivo", file}, {"error", logging::display(why)}});
        return from_config(config);
    }
    return s;
}

std::thread start_sync_thread(std::shared_ptr<state::ServiceState> state, state::EventSubscription subscription) {
    // The closure shares ownership of the receiver and the state, so both outlive this call. The
    // pointer also lets the thread call try_receive() although a non-mutable lambda's captures are
    // const.
    auto receiver = std::make_shared<state::EventReceiver>(std::move(subscription.receiver));
    return threads::spawn("murvello-sync", [state = std::move(state), receiver] {
        // Drains what it is sent, so the subscription never fills, until shutdown.
        while (!state->shutdown.wait_timeout(std::chrono::seconds(5))) {
            while (receiver->try_receive()) {
            }
        }
    });
}

void spool_tamper(const fs::path& data_dir, std::string_view tamper_kind, const json& detail) {
    nlohmann::ordered_json item;
    item["kind"] = "tamper";
    item["id"] = state::random_uuid_v4();
    item["occurred_at"] = state::timestamp_text(std::chrono::system_clock::now());
    item["tamper_kind"] = tamper_kind;
    item["detail"] = detail;
    // Compact output escapes line breaks inside strings, so one record stays on one line. Invalid
    // UTF-8 is replaced instead of making dump() throw, which would lose the record.
    const std::string line = item.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

    const fs::path spool = data_dir / paths::kSyncSpoolFile;
    std::ofstream out(spool, std::ios::binary | std::ios::app);
    if (!out) throw ServiceError(std::system_category().message(errno) + " (os error " + std::to_string(errno) + ")");
    out << line;
    // The stream buffers the line, so a write error may show only after the flush; the test must
    // follow it.
    out.flush();
    if (!out) throw ServiceError(std::system_category().message(errno) + " (os error " + std::to_string(errno) + ")");
}

}  // namespace murvello_service::service
