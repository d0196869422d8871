#pragma once

// Deciding whether a host name or an application is blocked at a given instant,
// and the name normalisation shared with the DNS parser and the category lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "rules/categories.h"
#include "rules/document.h"

namespace murvello_service::rules::evaluator {

// Removes Unicode white space (the White_Space property) at both ends of UTF-8
// text. Bytes that do not decode are never taken for white space.
std::string_view trim_unicode_space(std::string_view text);

// "HH:MM" (exactly five bytes, hours 00..23, minutes 00..59) to seconds since
// midnight; none for anything else.
std::optional<std::uint32_t> parse_hhmm(std::string_view text);

// Host name as received (DNS question, list line, rule pattern) to the form the
// stores and the matching compare: trimmed, brackets and a ":port" removed,
// ASCII lower case, no trailing dots.
std::string normalize_domain(std::string_view text);

// Windows executable name or path to its lower-case file name.
std::string normalize_windows_app(std::string_view text);

// The form an application identifier is compared in: Windows names
// normalised, every other platform's identifier exact.
std::string app_identifier(RulePlatform platform, std::string_view identifier);

// "block" or "allow".
std::string_view action_name(RuleAction action);

// What a decision is asked for: a host name as received, or an application.
struct DecisionQuery {
    struct Domain {
        std::string host;
    };
    struct App {
        RulePlatform platform = RulePlatform::Windows;
        std::string identifier;
    };

    static DecisionQuery domain(std::string host) { return {Domain{std::move(host)}}; }
    static DecisionQuery app(RulePlatform platform, std::string identifier) {
        return {App{platform, std::move(identifier)}};
    }

    std::variant<Domain, App> value;
};

struct Decision {
    RuleAction action = RuleAction::Allow;
    std::optional<std::string> matched_id;  // the winning rule or quota
    std::string reason;

    bool operator==(const Decision&) const = default;
};

// Minutes used today per quota id. Nothing in the service records usage yet, so
// the table stays empty and only quotas of 0 minutes per day are exhausted.
using QuotaUsage = std::unordered_map<std::string, std::uint32_t>;

// The process's usage table, created on first use (safe under concurrent
// first calls) and never changed afterwards.
const QuotaUsage& init_usage_table();

// At `now`, what the document decides for the query. Never fails; takes no lock.
Decision decide(const RuleSetDocument& document, const DecisionQuery& query, UtcInstant now,
                const categories::CategorySets& categories);

// A rule set compiled once for the decisions made on it: domain patterns
// normalised, schedule windows read into seconds of the day with their days as
// a set, each rule's mode looked up. It decides as decide() does on the
// document, which must outlive it.
class CompiledRules {
public:
    explicit CompiledRules(const RuleSetDocument& document);

    // As decide(); the reason is written only when `explain` is set (it is
    // empty otherwise).
    Decision decide(const DecisionQuery& query, UtcInstant now, const categories::CategorySets& categories,
                    bool explain = true) const;

    struct CompiledSchedule {
        const std::string* tz = nullptr;
        std::uint8_t days = 0;  // bit n: ISO weekday n + 1
        std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;  // start, end in seconds of the day
    };
    struct CompiledTarget {
        const Target* target = nullptr;
        std::string key;  // the normalised pattern, category name or app identifier
    };

private:
    struct CompiledRule {
        const Rule* rule = nullptr;
        CompiledTarget target;
        std::optional<CompiledSchedule> schedule;
        bool mode_off = false;  // its mode is missing or disabled
        std::optional<CompiledSchedule> mode_schedule;
    };
    struct CompiledQuota {
        const Quota* quota = nullptr;
        CompiledTarget target;
    };

    const RuleSetDocument* document_;
    std::vector<CompiledRule> rules_;
    std::vector<CompiledQuota> quotas_;
};

// Whether a rule's or quota's target matches a query whose host or identifier
// is already normalised (normalize_domain / app_identifier).
bool target_matches(const Target& target, const DecisionQuery& normalized,
                    const categories::CategorySets& categories);

// Whether the schedule is active at `now` in its own zone's local time. An
// unknown zone logs a warning and counts as not active.
bool schedule_active(const Schedule& schedule, UtcInstant now);

}  // namespace murvello_service::rules::evaluator
