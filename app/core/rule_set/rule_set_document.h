#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/rule_set/rule_set_enums.h"

// The rule set document: the unit of blocking configuration that the app edits,
// stores, merges and hands to the service. Values are immutable by convention:
// an edit makes a new document (RuleSetDocument::nextVersion). No type here
// defines equality; callers compare the fields they need.
namespace murvello {

struct AppTarget {
    RulePlatform platform = RulePlatform::windows;
    // On Windows the executable file name, on Android the package name.
    QString identifier;
    std::optional<QString> label;

    Json toJson() const;
};

struct DomainTarget {
    // A host name, or "*." and a host name for the host and its subdomains.
    QString pattern;

    Json toJson() const;
};

struct CategoryTarget {
    QString category;

    Json toJson() const;
};

using RuleTarget = std::variant<AppTarget, DomainTarget, CategoryTarget>;

Json ruleTargetToJson(const RuleTarget& target);
// Refuses an unknown "type" with "tipo de alvo desconhecido: ..."; a missing or
// mistyped value is a RuleSetReadError.
RuleTarget ruleTargetFromJson(const Json& json);

// Minutes of the day, 0 to 1439. An end not after the start runs past midnight;
// equal ends make a 24-hour window.
struct ScheduleWindow {
    int start = 0;
    int end = 0;
};

// "07:05" for 425.
QString formatHhMm(int minuteOfDay);
// Reads "H:M" leniently (signs, blanks and extra leading zeros allowed) and
// refuses anything else with the window messages.
int parseHhMm(const QString& text);

struct Schedule {
    QString tz;  // IANA zone name
    // A set that keeps insertion order; fromJson collapses repeated days.
    std::vector<Weekday> days;
    std::vector<ScheduleWindow> windows;

    bool hasDay(Weekday day) const;
    Json toJson() const;
    static Schedule fromJson(const Json& json);
};

struct Rule {
    QString id;
    RuleAction action = RuleAction::block;
    // Rules from the editor carry 10, temporary allow rules 100.
    std::int64_t priority = 0;
    RuleTarget target;
    std::optional<Schedule> schedule;
    std::optional<QDateTime> expiresAt;
    // "user", "guardian" or "credit".
    std::optional<QString> source;
    std::optional<QString> modeId;

    Json toJson() const;
    static Rule fromJson(const Json& json);
};

struct ModeDefinition {
    QString id;
    QString name;
    bool enabled = false;
    // A mode without schedule is active whenever it is enabled.
    std::optional<Schedule> schedule;

    Json toJson() const;
    static ModeDefinition fromJson(const Json& json);
};

struct Quota {
    QString id;
    RuleTarget target;
    std::int64_t minutesPerDay = 0;
    std::int64_t priority = 0;

    Json toJson() const;
    static Quota fromJson(const Json& json);
};

struct Friction {
    FrictionType type = FrictionType::none;
    // The waiting time of a delay.
    std::optional<std::int64_t> seconds;

    Json toJson() const;
    static Friction fromJson(const Json& json);
};

struct ParentalPin {
    // Argon2id PHC string of the guardian's PIN.
    std::optional<QString> argon2Hash;
    // A PIN exists although its verifier is not carried.
    bool present = false;
    // Member id of who set it. Written only when set and not empty: the
    // service refuses a "set_by" that is not a UUID.
    std::optional<QString> setBy;

    bool canVerify() const { return argon2Hash.has_value() && !argon2Hash->isEmpty(); }
    bool isDeclared() const { return canVerify() || present; }

    Json toJson() const;
    static ParentalPin fromJson(const Json& json);
};

// The parts nextVersion may replace; a part left empty keeps its current value.
struct RuleSetParts {
    std::optional<std::vector<Rule>> rules = std::nullopt;
    std::optional<std::vector<ModeDefinition>> modes = std::nullopt;
    std::optional<std::vector<Quota>> quotas = std::nullopt;
    std::optional<Friction> friction = std::nullopt;
    std::optional<ParentalPin> parentalPin = std::nullopt;
};

struct RuleSetDocument {
    // 1 or 2; 2 is needed for modes, quotas and rules of a mode.
    std::int64_t schemaVersion = 2;
    QString rulesetId;
    // Edit counter: a new document starts at 1 and every edit adds 1.
    std::int64_t version = 1;
    RuleSetMode mode = RuleSetMode::personal;
    Friction friction;
    std::optional<ParentalPin> parentalPin;
    RuleAction defaultAction = RuleAction::allow;
    std::vector<Rule> rules;
    std::vector<ModeDefinition> modes;
    std::vector<Quota> quotas;
    std::optional<QDateTime> updatedAt;  // UTC
    std::optional<QString> updatedBy;

    // Raises RuleSetFormatException for content errors and RuleSetReadError for
    // missing keys, wrong JSON types and unparsable date-times.
    static RuleSetDocument fromJson(const Json& json);
    // Parses text first; a syntax error is a RuleSetReadError too.
    static RuleSetDocument fromJsonText(std::string_view text);

    Json toJson() const;
    // The compact encoding that is stored and sent; equal documents give equal
    // bytes. Never fails.
    std::string toJsonText() const;

    RuleSetDocument nextVersion(const QDateTime& now, RuleSetParts parts = {}) const;

    // Category ids of category rules (any action or mode), then of category
    // quotas, each once in the order first met.
    QStringList categoriesInUse() const;
    std::optional<ModeDefinition> modeById(const std::optional<QString>& id) const;
    std::optional<Rule> ruleById(const QString& id) const;
};

// The schema version a document needs for these lists, never below `current`.
std::int64_t schemaVersionFor(std::int64_t current, const std::vector<ModeDefinition>& modes,
                              const std::vector<Quota>& quotas, const std::vector<Rule>& rules);

// UTC, milliseconds only when not zero: "2026-03-01T10:00:00Z", "...10:00:00.250Z".
QString formatInstant(const QDateTime& instant);
// Any ISO-8601 date-time; no offset means local time, a date alone local midnight.
// Returns UTC, or throws RuleSetReadError.
QDateTime parseInstant(const QString& text);

}  // namespace murvello
