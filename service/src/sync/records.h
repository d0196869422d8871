#pragma once

// The two reports the service sends to the backend, as they are kept in the
// spool: one compact JSON object per line, told apart by "kind".

#include "state/events.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace murvello_service::sync {

// The log target of the spool, the reports and the sync loop.
inline constexpr std::string_view kLogTarget = "murvello_service::sync";

using UtcTime = state::UtcTime;

// 16 bytes; all zero is the nil UUID.
using Uuid = std::array<std::uint8_t, 16>;

// 36 lower-case characters, 8-4-4-4-12.
std::string uuid_text(const Uuid& id);
// Hyphenated 8-4-4-4-12 text in either case; nothing for anything else.
std::optional<Uuid> parse_uuid(std::string_view text);
bool is_nil(const Uuid& id);
Uuid random_uuid();

// "2026-03-01T10:00:00.120Z": the time text of the spool and of the reports.
std::string time_text(UtcTime time);
// The same instant with "+00:00" in place of "Z".
std::string time_text_offset(UtcTime time);
// An RFC 3339 time with "Z" or a numeric offset; nothing when malformed.
std::optional<UtcTime> parse_time(std::string_view text);

struct Heartbeat {
    UtcTime occurred_at{};
    std::string service_version;
    std::uint64_t uptime_seconds = 0;
    bool enforcing = false;
    std::optional<std::string> ruleset_id;
    std::optional<std::uint64_t> ruleset_version;
    std::uint32_t wfp_filter_count = 0;
    // The last installation succeeded and its plan had no filter in it: a
    // count of 0 is then the whole filter set, not filters missing. On the
    // spool line only when true.
    bool wfp_nothing_to_filter = false;
    bool dns_proxy_running = false;
    nlohmann::json counters = nlohmann::json::object();

    bool operator==(const Heartbeat&) const = default;
};

struct TamperEvent {
    Uuid id{};  // nil for spool lines written without an id
    UtcTime occurred_at{};
    std::string tamper_kind;
    nlohmann::json detail;

    bool operator==(const TamperEvent&) const = default;
};

using SpoolItem = std::variant<Heartbeat, TamperEvent>;

// A tamper report stamped with the current UTC time.
TamperEvent new_tamper_event(const Uuid& id, std::string_view tamper_kind, nlohmann::json detail);
TamperEvent new_tamper_event(const Uuid& id, std::string_view tamper_kind, nlohmann::json detail, UtcTime now);

// One spool line without its line break: "kind" first, then the fields in
// their declared order.
std::string serialize_item(const SpoolItem& item);

// One spool line (surrounding white space allowed); nothing when it is not a
// valid item.
std::optional<SpoolItem> parse_item(std::string_view line);

// Compact JSON that never fails on malformed UTF-8 inside strings.
std::string compact(const nlohmann::json& value);

}  // namespace murvello_service::sync
