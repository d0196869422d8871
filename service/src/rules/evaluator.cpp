/*
 * Decides whether a host or application is blocked at an instant: the best candidate rule is
 * weighed against the best exhausted quota, and the document's default applies when neither
 * exists. There are two paths to the same decision. The free decide() reads the document directly
 * and normalises its patterns on each call, while CompiledRules prepares them once and keeps
 * pointers into the document. Both normalise the query first and share the ranking, name matching
 * and reason helpers, but each has its own schedule and target code, so a change to one must be
 * repeated in the other.
 */
#include "rules/evaluator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <date/date.h>

#include "base/logging.h"
#include "platform/zones.h"
#include "base/unicode.h"

namespace murvello_service::rules::evaluator {

namespace {

// Touches only A..Z whatever the locale, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) { return unicode::trim(text); }

std::optional<std::uint32_t> parse_hhmm(std::string_view text) {
    // The size is tested first so that the fixed indexes below stay in bounds; "9:30" has four
    // bytes and is refused.
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    if (!is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[3]) || !is_digit(text[4])) {
        return std::nullopt;
    }
    const std::uint32_t hours = static_cast<std::uint32_t>((text[0] - '0') * 10 + (text[1] - '0'));
    const std::uint32_t minutes = static_cast<std::uint32_t>((text[3] - '0') * 10 + (text[4] - '0'));
    if (hours > 23 || minutes > 59) return std::nullopt;
    // "22:30" gives 22 * 3600 + 30 * 60 = 81000. The largest result is 86340 for "23:59"; a window
    // that runs to midnight is written with the end "00:00", which the schedule code treats as
    // crossing into the next day.
    return hours * 3600 + minutes * 60;
}

std::string normalize_domain(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    // A bracketed host ends at the closing bracket, so "[::1]:53" becomes "::1" and the port goes
    // with the rest. Without a closing bracket only the opening one is dropped.
    if (!s.empty() && s.front() == '[') {
        s.remove_prefix(1);
        const auto close = s.find(']');
        if (close != std::string_view::npos) s = s.substr(0, close);
    } else {
        // The last colon starts a port only if digits alone follow it and no other colon comes
        // before it. "example.com:853" becomes "example.com", while the bare IPv6 address
        // "fe80::1" is kept whole.
        const auto colon = s.rfind(':');
        if (colon != std::string_view::npos && colon + 1 < s.size() &&
            std::all_of(s.begin() + static_cast<std::ptrdiff_t>(colon) + 1, s.end(), is_digit) &&
            s.substr(0, colon).find(':') == std::string_view::npos) {
            s = s.substr(0, colon);
        }
    }
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    // Trailing dots go after the port, so "Example.com.:53" also ends up as "example.com". Input
    // made only of dots yields an empty string.
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string normalize_windows_app(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    // Either separator ends the folder part, so "C:\Tools\App.EXE" becomes "app.exe" and matching
    // ignores where the program is installed. A path that ends in a separator becomes empty.
    const auto sep = s.find_last_of("\\/");
    if (sep != std::string_view::npos) s = s.substr(sep + 1);
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string app_identifier(RulePlatform platform, std::string_view identifier) {
    if (platform == RulePlatform::Windows) return normalize_windows_app(identifier);
    return std::string(identifier);
}

std::string_view action_name(RuleAction action) { return action == RuleAction::Block ? "block" : "allow"; }

const QuotaUsage& init_usage_table() {
    static const QuotaUsage table;
    return table;
}

namespace {

constexpr std::string_view kLogTarget = "murvello_service::rules::evaluator";

std::string_view target_kind(const Target& target) {
    // The numbers are the positions of the alternatives in Target::value (App, Domain, Category).
    // Reordering that variant means changing this switch and the one in matches().
    switch (target.value.index()) {
        case 0: return "app";
        case 1: return "domain";
        default: return "category";
    }
}

// The name matches the normalised pattern: exactly, or, for "*.x", x itself and
// every name below x.
bool domain_pattern_matches(std::string_view pattern, std::string_view name) {
    if (pattern.substr(0, 2) == "*.") {
        const std::string_view base = pattern.substr(2);
        if (base.empty()) return false;
        if (name == base) return true;
        // The name must be longer than the base by at least a dot and one character, and the dot
        // must sit right before the base. "*.example.com" therefore matches "a.example.com" but
        // not "badexample.com", where that byte is 'd'.
        return name.size() >= base.size() + 2 && name.substr(name.size() - base.size()) == base &&
               name[name.size() - base.size() - 1] == '.';
    }
    return name == pattern;
}

// Tries the name and then each parent by dropping the leading label: "a.example.com",
// "example.com", "com". A listed domain thus covers all names below it, and the loop ends when no
// dot is left.
bool category_matches(const categories::DomainSet& set, std::string_view name) {
    for (;;) {
        if (set.contains(name)) return true;
        const auto dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        name.remove_prefix(dot + 1);
    }
}

bool listed_on(const Schedule& schedule, date::weekday day) {
    // Weekday's position is the ISO weekday minus one.
    const auto wanted = static_cast<Weekday>(day.iso_encoding() - 1);
    return std::find(schedule.days.begin(), schedule.days.end(), wanted) != schedule.days.end();
}

bool is_candidate(const RuleSetDocument& document, const Rule& rule, const DecisionQuery& query, UtcInstant now,
                  const categories::CategorySets& categories) {
    // The expiry instant itself is excluded: a rule is already out when `now` equals expires_at.
    if (rule.expires_at && !(now < *rule.expires_at)) return false;
    if (rule.schedule && !schedule_active(*rule.schedule, now)) return false;
    if (rule.mode_id) {
        const auto mode = std::find_if(document.modes.begin(), document.modes.end(),
                                       [&](const ModeDefinition& m) { return m.id == *rule.mode_id; });
        // A rule that names a mode depends on it, so an id with no definition disables the rule
        // instead of leaving it unconditional. If several modes share an id, the first one counts.
        if (mode == document.modes.end() || !mode->enabled) return false;
        // The mode's schedule adds to the rule's own; when both are present, both must be active.
        if (mode->schedule && !schedule_active(*mode->schedule, now)) return false;
    }
    return target_matches(rule.target, query, categories);
}

// A strict order, so the winner doesn't depend on document order unless priority, action and id
// are all equal, in which case the earlier rule stays. At equal priority, allow "z" beats block
// "a"; the smaller id decides only between rules with the same action.
bool rule_ranks_higher(const Rule& a, const Rule& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.action != b.action) return a.action == RuleAction::Allow;
    return a.id < b.id;
}

bool quota_ranks_higher(const Quota& a, const Quota& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.id < b.id;
}

// The quota takes part as a block.
bool quota_beats_rule(const Quota& quota, const Rule& rule) {
    // At equal priority an allow rule beats the quota. Against a block rule the outcome is a block
    // either way, so the id comparison settles only which id and reason are reported; equal ids
    // favour the rule.
    if (quota.priority != rule.priority) return quota.priority > rule.priority;
    if (rule.action == RuleAction::Allow) return false;
    return quota.id < rule.id;
}

// The text gives the target's kind only, not its pattern or identifier.
std::string quota_reason(const Quota& quota) {
    return "cota '" + quota.id + "' esgotada (" + std::to_string(quota.minutes_per_day) + " min/dia, prioridade " +
           std::to_string(quota.priority) + ", alvo " + std::string(target_kind(quota.target)) + ") venceu o desempate";
}

std::string rule_reason(const Rule& rule) {
    return "regra '" + rule.id + "' (" + std::string(action_name(rule.action)) + ", prioridade " +
           std::to_string(rule.priority) + ", alvo " + std::string(target_kind(rule.target)) + ") venceu o desempate";
}

std::string default_reason(RuleAction action) {
    return "nenhuma regra candidata; aplicado defaults.action = " + std::string(action_name(action));
}

}  // namespace

bool target_matches(const Target& target, const DecisionQuery& normalized,
                    const categories::CategorySets& categories) {
    // Null for an application query, which is why domain and category targets can't match one.
    const auto* domain_query = std::get_if<DecisionQuery::Domain>(&normalized.value);
    if (const auto* domain = std::get_if<Target::Domain>(&target.value)) {
        return domain_query && domain_pattern_matches(normalize_domain(domain->pattern), domain_query->host);
    }
    if (const auto* category = std::get_if<Target::Category>(&target.value)) {
        if (!domain_query) return false;
        const auto set = categories.find(to_string(category->category));
        // A category without an entry, or with a null set, matches nothing.
        return set != categories.end() && set->second && category_matches(*set->second, domain_query->host);
    }
    const auto& app = std::get<Target::App>(target.value);
    const auto* app_query = std::get_if<DecisionQuery::App>(&normalized.value);
    // The platform must agree as well, so the same identifier on another platform is no match.
    return app_query && app_query->platform == app.platform &&
           app_identifier(app.platform, app.identifier) == app_query->identifier;
}

bool schedule_active(const Schedule& schedule, UtcInstant now) {
    using namespace std::chrono;
    // Floor rounds towards the earlier second, also for instants before 1970, where truncation
    // would round up.
    const auto instant = floor<seconds>(now);
    const auto offset = system::utc_offset(schedule.tz, instant);
    if (!offset) {
        logging::warn(kLogTarget, "fuso horário IANA desconhecido na agenda", {{"tz", schedule.tz}});
        return false;
    }
    // Adding the offset gives the wall clock of the schedule's zone, and day and weekday must be
    // taken from that, not from UTC. At 01:30 UTC on a Monday with an offset of -3 hours, the
    // local time is Sunday 22:30, so `today` is Sunday and `t` is 81000.
    const auto local = date::local_seconds{(instant + *offset).time_since_epoch()};
    const auto local_day = floor<date::days>(local);
    const auto t = static_cast<std::uint32_t>((local - local_day).count());
    const date::weekday today{local_day};
    // Weekday arithmetic wraps round, so the day before Monday is Sunday.
    const date::weekday yesterday = today - date::days{1};

    for (const auto& window : schedule.windows) {
        const auto start = parse_hhmm(window.start);
        const auto end = parse_hhmm(window.end);
        // A window with an unreadable bound is skipped on its own; the remaining windows still
        // count.
        if (!start || !end) continue;
        // The end is exclusive: 08:00 to 12:00 is active at 11:59:59 and over at 12:00:00.
        if (*end > *start) {
            if (listed_on(schedule, today) && *start <= t && t < *end) return true;
        } else {
            // A window whose end isn't after its start belongs to the day it starts on. With only
            // Monday listed, 22:00 to 06:00 is active on Tuesday at 05:00 through the `yesterday`
            // test, but not on Monday at 05:00. Equal bounds cover 24 hours from the start.
            if (listed_on(schedule, today) && t >= *start) return true;
            if (listed_on(schedule, yesterday) && t < *end) return true;
        }
    }
    return false;
}

Decision decide(const RuleSetDocument& document, const DecisionQuery& query, UtcInstant now,
                const categories::CategorySets& categories) {
    // The query is normalised once here because target_matches() expects its host or identifier in
    // that form already.
    DecisionQuery normalized;
    if (const auto* d = std::get_if<DecisionQuery::Domain>(&query.value)) {
        normalized = DecisionQuery::domain(normalize_domain(d->host));
    } else {
        const auto& a = std::get<DecisionQuery::App>(query.value);
        normalized = DecisionQuery::app(a.platform, app_identifier(a.platform, a.identifier));
    }

    const Rule* best_rule = nullptr;
    for (const auto& rule : document.rules) {
        if (!is_candidate(document, rule, normalized, now, categories)) continue;
        if (!best_rule || rule_ranks_higher(rule, *best_rule)) best_rule = &rule;
    }

    const QuotaUsage& usage = init_usage_table();
    const Quota* best_quota = nullptr;
    for (const auto& quota : document.quotas) {
        const auto used = usage.find(quota.id);
        const std::uint32_t minutes = used == usage.end() ? 0 : used->second;
        // A quota competes once usage reaches its limit. An id without a usage entry counts as 0
        // minutes, so a limit of 0 is exhausted from the start (0 < 0 is false) while a limit of
        // 30 is passed over.
        if (minutes < quota.minutes_per_day) continue;
        if (!target_matches(quota.target, normalized, categories)) continue;
        if (!best_quota || quota_ranks_higher(quota, *best_quota)) best_quota = &quota;
    }

    // With no candidate rule, an exhausted quota blocks even if the default action is allow.
    if (best_quota && (!best_rule || quota_beats_rule(*best_quota, *best_rule))) {
        return {RuleAction::Block, best_quota->id, quota_reason(*best_quota)};
    }
    if (best_rule) {
        return {best_rule->action, best_rule->id, rule_reason(*best_rule)};
    }
    return {document.defaults.action, std::nullopt, default_reason(document.defaults.action)};
}

}  // namespace murvello_service::rules::evaluator

namespace murvello_service::rules::evaluator {

namespace compiled_rules {

CompiledRules::CompiledSchedule compile_schedule(const Schedule& schedule) {
    CompiledRules::CompiledSchedule out;
    // Points at the document's own string, which is one reason the document must outlive the
    // compiled form.
    out.tz = &schedule.tz;
    // Each day sets the bit at its enum position, so duplicates collapse: Monday and Wednesday
    // give 1 | 4 = 5.
    for (const auto day : schedule.days) out.days |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(day));
    for (const auto& window : schedule.windows) {
        const auto start = parse_hhmm(window.start);
        const auto end = parse_hhmm(window.end);
        // Unreadable windows are dropped here, so active() can use the stored bounds without
        // further checks.
        if (start && end) out.windows.emplace_back(*start, *end);
    }
    return out;
}

CompiledRules::CompiledTarget compile_target(const Target& target) {
    CompiledRules::CompiledTarget out;
    out.target = &target;
    if (const auto* domain = std::get_if<Target::Domain>(&target.value)) {
        out.key = normalize_domain(domain->pattern);
    } else if (const auto* category = std::get_if<Target::Category>(&target.value)) {
        out.key = std::string(to_string(category->category));
    } else {
        const auto& app = std::get<Target::App>(target.value);
        out.key = app_identifier(app.platform, app.identifier);
    }
    return out;
}

// Shifts the day's bit down to position 0. With days = 5, Wednesday (ISO 3) shifts by 2 and leaves
// 1, so it is listed.
bool listed(std::uint8_t days, date::weekday day) { return (days >> (day.iso_encoding() - 1)) & 1u; }

// As schedule_active, on the compiled windows.
bool active(const CompiledRules::CompiledSchedule& schedule, UtcInstant now) {
    using namespace std::chrono;
    const auto instant = floor<seconds>(now);
    const auto offset = system::utc_offset(*schedule.tz, instant);
    if (!offset) {
        logging::warn("murvello_service::rules::evaluator", "fuso horário IANA desconhecido na agenda",
                      {{"tz", *schedule.tz}});
        return false;
    }
    const auto local = date::local_seconds{(instant + *offset).time_since_epoch()};
    const auto local_day = floor<date::days>(local);
    const auto t = static_cast<std::uint32_t>((local - local_day).count());
    const date::weekday today{local_day};
    const date::weekday yesterday = today - date::days{1};
    for (const auto& [start, end] : schedule.windows) {
        if (end > start) {
            if (listed(schedule.days, today) && start <= t && t < end) return true;
        } else {
            if (listed(schedule.days, today) && t >= start) return true;
            if (listed(schedule.days, yesterday) && t < end) return true;
        }
    }
    return false;
}

bool matches(const CompiledRules::CompiledTarget& target, const DecisionQuery& normalized,
             const categories::CategorySets& categories) {
    const auto* domain_query = std::get_if<DecisionQuery::Domain>(&normalized.value);
    // The case numbers follow the variant's order, with applications in the default branch. The
    // key was normalised by compile_target(), so only the query has to arrive normalised.
    switch (target.target->value.index()) {
        case 1: return domain_query && domain_pattern_matches(target.key, domain_query->host);
        case 2: {
            if (!domain_query) return false;
            const auto set = categories.find(target.key);
            return set != categories.end() && set->second && category_matches(*set->second, domain_query->host);
        }
        default: {
            const auto& app = std::get<Target::App>(target.target->value);
            const auto* app_query = std::get_if<DecisionQuery::App>(&normalized.value);
            return app_query && app_query->platform == app.platform && target.key == app_query->identifier;
        }
    }
}

}  // namespace compiled_rules

CompiledRules::CompiledRules(const RuleSetDocument& document) : document_(&document) {
    using namespace compiled_rules;
    rules_.reserve(document.rules.size());
    for (const auto& rule : document.rules) {
        CompiledRule c;
        c.rule = &rule;
        c.target = compile_target(rule.target);
        if (rule.schedule) c.schedule = compile_schedule(*rule.schedule);
        if (rule.mode_id) {
            const auto mode = std::find_if(document.modes.begin(), document.modes.end(),
                                           [&](const ModeDefinition& m) { return m.id == *rule.mode_id; });
            // Whether the mode is missing or disabled is settled at construction, so a different
            // document needs a new CompiledRules. Schedules and expiry still depend on `now` and
            // are tested at each decision.
            c.mode_off = mode == document.modes.end() || !mode->enabled;
            // The mode_off test must come first: when no mode was found, `mode` is the end
            // iterator and can't be dereferenced.
            if (!c.mode_off && mode->schedule) c.mode_schedule = compile_schedule(*mode->schedule);
        }
        rules_.push_back(std::move(c));
    }
    for (const auto& quota : document.quotas) quotas_.push_back({&quota, compile_target(quota.target)});
}

Decision CompiledRules::decide(const DecisionQuery& query, UtcInstant now, const categories::CategorySets& categories,
                               bool explain) const {
    using namespace compiled_rules;
    DecisionQuery normalized;
    if (const auto* d = std::get_if<DecisionQuery::Domain>(&query.value)) {
        normalized = DecisionQuery::domain(normalize_domain(d->host));
    } else {
        const auto& a = std::get<DecisionQuery::App>(query.value);
        normalized = DecisionQuery::app(a.platform, app_identifier(a.platform, a.identifier));
    }

    const Rule* best_rule = nullptr;
    for (const auto& c : rules_) {
        const Rule& rule = *c.rule;
        // A rule that can't outrank the current best is skipped before the costlier tests. The
        // winner is the same as in decide(), since a rule has to pass every test and the ranking
        // in whatever order.
        if (best_rule && !rule_ranks_higher(rule, *best_rule)) continue;
        if (rule.expires_at && !(now < *rule.expires_at)) continue;
        if (c.mode_off) continue;
        // Targets are tested before schedules, which need a zone lookup. An unknown zone is
        // therefore logged only for rules that match the query and could still win.
        if (!matches(c.target, normalized, categories)) continue;
        if (c.schedule && !active(*c.schedule, now)) continue;
        if (c.mode_schedule && !active(*c.mode_schedule, now)) continue;
        best_rule = &rule;
    }

    const QuotaUsage& usage = init_usage_table();
    const Quota* best_quota = nullptr;
    for (const auto& c : quotas_) {
        const Quota& quota = *c.quota;
        const auto used = usage.find(quota.id);
        const std::uint32_t minutes = used == usage.end() ? 0 : used->second;
        if (minutes < quota.minutes_per_day) continue;
        if (!matches(c.target, normalized, categories)) continue;
        if (!best_quota || quota_ranks_higher(quota, *best_quota)) best_quota = &quota;
    }

    if (best_quota && (!best_rule || quota_beats_rule(*best_quota, *best_rule))) {
        std::string reason;
        // Without `explain` no text is built, but action and matched id are still filled in.
        // Decision's equality includes the reason, so results made with and without it compare
        // unequal.
        if (explain) reason = quota_reason(*best_quota);
        return {RuleAction::Block, best_quota->id, std::move(reason)};
    }
    if (best_rule) {
        std::string reason;
        if (explain) reason = rule_reason(*best_rule);
        return {best_rule->action, best_rule->id, std::move(reason)};
    }
    return {document_->defaults.action, std::nullopt, explain ? default_reason(document_->defaults.action) : std::string()};
}

}  // namespace murvello_service::rules::evaluator
