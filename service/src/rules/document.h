#pragma once

// The service's own in-memory form of the rule set document. Field names follow
// the JSON keys; fields stand in the order the writer emits them. A document is
// built once by the reader and then shared read-only (shared_ptr<const ...>).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murvello_service::rules {

enum class RuleAction { Block, Allow };
enum class RuleSetMode { Personal, Parental };
enum class RulePlatform { Android, Windows, Ios, Macos };
enum class BlocklistCategory { Adult, Gambling, Social, Video, Games, News };
// Position is the ISO weekday minus one (Monday 0 .. Sunday 6).
enum class Weekday { Mon, Tue, Wed, Thu, Fri, Sat, Sun };
enum class FrictionType { None, Delay, Pin };

// UTC instant with nanosecond precision.
using UtcInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Wire names of the enumerations ("block", "parental", "windows", ...).
std::string_view to_string(RuleAction v);
std::string_view to_string(RuleSetMode v);
std::string_view to_string(RulePlatform v);
std::string_view to_string(BlocklistCategory v);
std::string_view to_string(Weekday v);
std::string_view to_string(FrictionType v);

struct Defaults {
    RuleAction action = RuleAction::Allow;
};

struct AppTarget {
    RulePlatform platform = RulePlatform::Windows;
    std::string identifier;
    std::optional<std::string> label;
};
struct DomainTarget {
    std::string pattern;
};
struct CategoryTarget {
    BlocklistCategory category = BlocklistCategory::Adult;
};

struct Target {
    using App = AppTarget;
    using Domain = DomainTarget;
    using Category = CategoryTarget;

    std::variant<App, Domain, Category> value;
};

// "start" and "end" are kept as received; validation guarantees the HH:MM form.
struct TimeWindow {
    std::string start;
    std::string end;
};

struct Schedule {
    std::string tz;
    std::vector<Weekday> days;  // in the order received
    std::vector<TimeWindow> windows;
};

struct Rule {
    std::string id;
    RuleAction action = RuleAction::Block;
    std::uint16_t priority = 0;
    Target target;
    std::optional<Schedule> schedule;
    std::optional<UtcInstant> expires_at;
    std::optional<std::string> source;
    std::optional<std::string> mode_id;
};

struct ModeDefinition {
    std::string id;
    std::string name;
    bool enabled = false;
    std::optional<Schedule> schedule;
};

struct Quota {
    std::string id;
    Target target;
    std::uint32_t minutes_per_day = 0;
    std::uint16_t priority = 0;
};

struct Friction {
    FrictionType type = FrictionType::None;
    std::optional<std::uint32_t> seconds;
};

struct ParentalPin {
    std::optional<std::string> argon2_hash;
    std::optional<bool> present;
    std::optional<std::string> set_by;
};

struct RuleSetDocument {
    std::uint32_t schema_version = 0;
    std::string ruleset_id;
    std::uint64_t version = 0;
    RuleSetMode mode = RuleSetMode::Personal;
    std::optional<Friction> friction;
    std::optional<ParentalPin> parental_pin;
    Defaults defaults;
    std::vector<Rule> rules;
    std::vector<ModeDefinition> modes;
    std::vector<Quota> quotas;
    std::optional<UtcInstant> updated_at;
    std::optional<std::string> updated_by;
};

}  // namespace murvello_service::rules
