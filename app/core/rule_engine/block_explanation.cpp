/*
 * Turns a reported block reason into what a block screen can show: relief, mode name and rule.
 * explainBlock looks the rule up first, then decides by reason which of these go into the answer.
 * Schedule ends come from activeModesAt and scheduleEndsAt, and reliefDe turns a missing end into
 * ReliefUnknown. A null document or an unmatched id leads to emptier fields, not to an error.
 */
#include "core/rule_engine/block_explanation.h"

#include <array>

namespace murvello {

namespace {
// Indexed by the enumerator value in both directions, so the order must match LaunchBlockReason:
// "quota" at index 2 is LaunchBlockReason::quota. A fifth enumerator without a name here would
// make toName throw from at().
constexpr std::array<const char*, 4> kReasons{"rule", "mode", "quota", "defaults"};
}

QString toName(LaunchBlockReason value) { return QLatin1String(kReasons.at(static_cast<std::size_t>(value))); }

std::optional<LaunchBlockReason> parseLaunchBlockReason(const QString& text) {
    for (std::size_t i = 0; i < kReasons.size(); ++i) {
        if (text == QLatin1String(kReasons[i])) return static_cast<LaunchBlockReason>(i);
    }
    return std::nullopt;
}

std::optional<Rule> regraDe(const RuleSetDocument* document, const std::optional<QString>& ruleId) {
    if (!document || !ruleId) return std::nullopt;
    return document->ruleById(*ruleId);
}

std::optional<ActiveMode> modoEmVigor(const RuleSetDocument* document, const std::optional<QString>& modeName,
                                      const QDateTime& now) {
    if (!document) return std::nullopt;
    const std::vector<ActiveMode> active = activeModesAt(*document, now);
    if (active.empty()) return std::nullopt;
    // activeModesAt puts the earliest end first, so the front is the mode that ends soonest.
    if (!modeName) return active.front();
    for (const ActiveMode& mode : active) {
        if (mode.mode.name == *modeName) return mode;
    }
    return std::nullopt;
}

BlockRelief reliefDe(const std::optional<QDateTime>& at) {
    if (at) return ReliefAt{*at};
    return ReliefUnknown{};
}

BlockExplanation explainBlock(const RuleSetDocument* document, const std::optional<QString>& modeName,
                              const QDateTime& now, std::optional<LaunchBlockReason> reason,
                              const std::optional<QString>& ruleId) {
    std::optional<Rule> rule = regraDe(document, ruleId);
    if (!reason) return {std::nullopt, ReliefUnknown{}, std::nullopt, std::move(rule)};
    switch (*reason) {
        case LaunchBlockReason::quota:
            return {reason, ReliefTomorrow{}, std::nullopt, std::nullopt};
        case LaunchBlockReason::mode: {
            const std::optional<ActiveMode> mode = modoEmVigor(document, modeName, now);
            std::optional<QString> name = modeName;
            // A reported name is kept even when no active mode carries it; the relief is then
            // unknown.
            if (!name && mode) name = mode->mode.name;
            return {reason, reliefDe(mode ? mode->endsAt : std::nullopt), std::move(name), std::move(rule)};
        }
        case LaunchBlockReason::rule: {
            BlockRelief relief = ReliefUnknown{};
            if (rule && rule->schedule) relief = reliefDe(scheduleEndsAt(*rule->schedule, now));
            return {reason, std::move(relief), std::nullopt, std::move(rule)};
        }
        case LaunchBlockReason::defaults:
            return {reason, ReliefUnknown{}, std::nullopt, std::nullopt};
    }
    return {reason, ReliefUnknown{}, std::nullopt, std::move(rule)};
}

}  // namespace murvello
