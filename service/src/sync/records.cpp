/*
 * Turns heartbeats and tamper events into single lines of JSON and back, and converts the UUIDs
 * and times they carry. Writing joins the text by hand and passes free text and nested JSON
 * through compact. Reading goes through the strict JSON reader, indexes the members by name, then
 * checks presence, type and range before it fills an item. A line that fails a check yields
 * nothing rather than a partly filled item.
 */
#include "sync/records.h"
#include "base/date_time.h"

#include "json/strict_reader.h"

#include <date/date.h>

#include <cctype>
#include <map>

namespace murvello_service::sync {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Gives -1 for a character that is no hex digit, which parse_uuid tests before it uses the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string optional_text(const std::optional<std::string>& v) { return v ? compact(nlohmann::json(*v)) : "null"; }

}  // namespace

// The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw. Line
// breaks inside strings come out escaped, which keeps a spool item on one line.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string uuid_text(const Uuid& id) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and
        // 23, where parse_uuid looks for them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[id[i] >> 4]);
        out.push_back(kHex[id[i] & 0x0F]);
    }
    return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
    // The loop depends on this exact length: each group between dashes has an even number of
    // digits, so the last pair sits at 34 and 35, text[i + 1] stays in range and the 32 digits
    // fill exactly 16 bytes.
    if (text.size() != 36) return std::nullopt;
    Uuid out{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hex_value(text[i]);
        const int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
        out[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

bool is_nil(const Uuid& id) {
    for (auto b : id) {
        if (b != 0) return false;
    }
    return true;
}

// The dereference relies on state::random_uuid_v4 giving text that parse_uuid accepts.
Uuid random_uuid() { return *parse_uuid(state::random_uuid_v4()); }

std::string time_text(UtcTime time) { return state::timestamp_text(time); }

// Needs time_text to end in "Z", since the last character is dropped unseen. event_id_for hashes
// this text, so another format would change the ids it derives.
std::string time_text_offset(UtcTime time) {
    std::string t = time_text(time);
    t.pop_back();  // the 'Z'
    return t + "+00:00";
}

std::optional<UtcTime> parse_time(std::string_view s) {
    const auto t = date_time::parse_rfc3339(s);
    if (!t) return std::nullopt;
    // Converts to the tick of UtcTime, cutting off any finer fraction.
    return std::chrono::time_point_cast<UtcTime::duration>(*t);
}

TamperEvent new_tamper_event(const Uuid& id, std::string_view tamper_kind, nlohmann::json detail) {
    return new_tamper_event(id, tamper_kind, std::move(detail), std::chrono::system_clock::now());
}

TamperEvent new_tamper_event(const Uuid& id, std::string_view tamper_kind, nlohmann::json detail, UtcTime now) {
    return TamperEvent{id, now, std::string(tamper_kind), std::move(detail)};
}

// Joined by hand because nlohmann::json sorts object keys, which would not leave "kind" first. Ids
// and times need no escaping; the other texts get their quotes and escapes from compact.
std::string serialize_item(const SpoolItem& item) {
    if (const auto* t = std::get_if<TamperEvent>(&item)) {
        return "{\"kind\":\"tamper\",\"id\":\"" + uuid_text(t->id) + "\",\"occurred_at\":\"" +
               time_text(t->occurred_at) + "\",\"tamper_kind\":" + compact(nlohmann::json(t->tamper_kind)) +
               ",\"detail\":" + compact(t->detail) + "}";
    }
    const auto& h = std::get<Heartbeat>(item);
    return "{\"kind\":\"heartbeat\",\"occurred_at\":\"" + time_text(h.occurred_at) +
           "\",\"service_version\":" + compact(nlohmann::json(h.service_version)) +
           ",\"uptime_seconds\":" + std::to_string(h.uptime_seconds) +
           ",\"enforcing\":" + (h.enforcing ? "true" : "false") + ",\"ruleset_id\":" + optional_text(h.ruleset_id) +
           ",\"ruleset_version\":" + (h.ruleset_version ? std::to_string(*h.ruleset_version) : "null") +
           ",\"wfp_filter_count\":" + std::to_string(h.wfp_filter_count) +
           (h.wfp_nothing_to_filter ? ",\"wfp_nothing_to_filter\":true" : "") +
           ",\"dns_proxy_running\":" + (h.dns_proxy_running ? "true" : "false") + ",\"counters\":" +
           compact(h.counters) + "}";
}

namespace {

// Holds pointers into the reader's members, so it must not outlive the reader, and the reader must
// not change meanwhile.
struct Members {
    std::map<std::string, const nlohmann::json*> by_name;
    const nlohmann::json* get(const char* name) const {
        auto it = by_name.find(name);
        return it == by_name.end() ? nullptr : it->second;
    }
};

// Like the helpers below, gives nothing both for a missing member and for one of the wrong type,
// so parse_item can test all required fields together.
std::optional<std::string> required_string(const Members& m, const char* name) {
    const auto* v = m.get(name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::uint64_t> required_unsigned(const Members& m, const char* name, std::uint64_t max) {
    const auto* v = m.get(name);
    // Refuses negative and fractional numbers such as -1 or 3.0 instead of converting them.
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    const auto n = v->get<std::uint64_t>();
    if (n > max) return std::nullopt;
    return n;
}

std::optional<bool> required_bool(const Members& m, const char* name) {
    const auto* v = m.get(name);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<UtcTime> required_time(const Members& m, const char* name) {
    auto s = required_string(m, name);
    if (!s) return std::nullopt;
    return parse_time(*s);
}

}  // namespace

std::optional<SpoolItem> parse_item(std::string_view line) {
    json::CaptureReader root;
    try {
        json::read(line, root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;
    Members m;
    // A repeated key rejects the line, so neither value silently wins. Keys that parse_item does
    // not know are indexed but otherwise ignored.
    for (const auto& [key, value] : root.members) {
        if (!m.by_name.emplace(key, &value).second) return std::nullopt;  // a key given twice
    }
    const auto kind = required_string(m, "kind");
    if (!kind) return std::nullopt;

    if (*kind == "tamper") {
        TamperEvent t;
        // A missing id is accepted and stays nil, and event_id_for derives one on sending. An id
        // that is present but malformed rejects the whole line.
        if (const auto* id = m.get("id")) {
            if (!id->is_string()) return std::nullopt;
            auto parsed = parse_uuid(id->get<std::string>());
            if (!parsed) return std::nullopt;
            t.id = *parsed;
        }
        auto at = required_time(m, "occurred_at");
        auto tk = required_string(m, "tamper_kind");
        // The detail must be present but may be any JSON value: an explicit null gives a pointer
        // to a null value, not a null pointer.
        const auto* detail = m.get("detail");
        if (!at || !tk || !detail) return std::nullopt;
        t.occurred_at = *at;
        t.tamper_kind = std::move(*tk);
        t.detail = *detail;
        return SpoolItem{std::move(t)};
    }
    if (*kind == "heartbeat") {
        Heartbeat h;
        auto at = required_time(m, "occurred_at");
        auto version = required_string(m, "service_version");
        auto uptime = required_unsigned(m, "uptime_seconds", UINT64_MAX);
        auto enforcing = required_bool(m, "enforcing");
        // The bound lets the later cast to 32 bits keep the value: 4294967296 is refused here
        // instead of becoming 0.
        auto filters = required_unsigned(m, "wfp_filter_count", UINT32_MAX);
        auto proxy = required_bool(m, "dns_proxy_running");
        const auto* counters = m.get("counters");
        if (!at || !version || !uptime || !enforcing || !filters || !proxy || !counters) return std::nullopt;
        // For both rule set members, null and absent alike mean no value, matching the null that
        // serialize_item writes.
        if (const auto* id = m.get("ruleset_id"); id && !id->is_null()) {
            if (!id->is_string()) return std::nullopt;
            h.ruleset_id = id->get<std::string>();
        }
        if (const auto* v = m.get("ruleset_version"); v && !v->is_null()) {
            if (!v->is_number_unsigned()) return std::nullopt;
            h.ruleset_version = v->get<std::uint64_t>();
        }
        h.occurred_at = *at;
        h.service_version = std::move(*version);
        h.uptime_seconds = *uptime;
        h.enforcing = *enforcing;
        h.wfp_filter_count = static_cast<std::uint32_t>(*filters);
        // Absent means false, as serialize_item leaves the member out then. Unlike the rule set
        // members, an explicit null is refused.
        if (const auto* nothing = m.get("wfp_nothing_to_filter")) {
            if (!nothing->is_boolean()) return std::nullopt;
            h.wfp_nothing_to_filter = nothing->get<bool>();
        }
        h.dns_proxy_running = *proxy;
        h.counters = *counters;
        return SpoolItem{std::move(h)};
    }
    return std::nullopt;
}

}  // namespace murvello_service::sync
