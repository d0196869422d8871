#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/config.h"
#include "rules/document.h"

namespace murvello_service::wfp {

enum class Family { IPv4, IPv6 };
enum class FilterAction { block, permit };

struct AppId {
    std::vector<std::uint8_t> bytes;
    bool operator==(const AppId&) const = default;
};
struct Protocol {
    std::uint8_t number = 0;
    bool operator==(const Protocol&) const = default;
};
struct RemotePort {
    std::uint16_t port = 0;
    bool operator==(const RemotePort&) const = default;
};
struct RemoteV4 {
    std::uint32_t address = 0;  // host order: 1.2.3.4 is 0x01020304
    bool operator==(const RemoteV4&) const = default;
};
struct RemoteV6 {
    std::array<std::uint8_t, 16> address{};  // network order
    bool operator==(const RemoteV6&) const = default;
};
using ConditionSpec = std::variant<AppId, Protocol, RemotePort, RemoteV4, RemoteV6>;

struct FilterSpec {
    std::string name;
    std::string description;
    std::vector<ConditionSpec> conditions;
    Family family = Family::IPv4;
    FilterAction action = FilterAction::block;
    std::uint8_t weight = 0;
};

inline constexpr std::uint8_t kBlockWeight = 8;
inline constexpr std::uint8_t kPermitWeight = 12;

// What the plan needs to know about the applied document and the service, read
// from the shared state by the caller.
struct PlanInputs {
    bool has_document = false;
    // Windows application identifiers the decision blocks now, normalised.
    std::set<std::string> blocked_ids;
    // A rule or quota targets a domain or a category, or the default action blocks.
    bool names_blocked = false;
    // The default action blocks and some rule or quota targets a Windows application.
    bool default_block_with_windows_apps = false;
    std::vector<std::filesystem::path> app_search_paths;
    bool block_quic = true;
    bool dns_proxy_running = false;
    // The running service's own image, absent when it cannot be determined.
    std::optional<std::filesystem::path> service_executable;
};

struct FilterPlan {
    std::vector<std::string> blocked_ids;  // sorted
    std::vector<std::filesystem::path> resolved_paths;
    std::vector<std::string> unresolved_ids;
    std::optional<std::filesystem::path> service_executable;
    bool quic = false;
    bool doh = false;
    bool dns = false;
    // The DNS pin filters were built (dns on and the service's identifier known).
    bool dns_pinned = false;
};

struct PlannedFilters {
    FilterPlan plan;
    std::vector<FilterSpec> specs;
};

// The inputs for an applied document (or none), the Windows applications the
// decision blocks now, the settings and whether the DNS proxy runs.
PlanInputs plan_inputs(const rules::RuleSetDocument* document, std::set<std::string> blocked_ids,
                       const config::ServiceConfig& config, bool dns_proxy_running);

// The complete filter set for the inputs, in install order. Never fails:
// problems leave filters out and are logged.
PlannedFilters build_filter_specs(const PlanInputs& inputs);

// Logged after the set is committed.
void log_plan_closing_messages(const FilterPlan& plan);

}  // namespace murvello_service::wfp
