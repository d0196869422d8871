/*
 * Turns the rule model's enumerations into their lower-case wire names. Each function depends only
 * on its argument, and the views returned point at string literals, so they stay valid for the
 * life of the process. The category names double as lookup keys: the evaluator finds a category's
 * domain set under the name given here.
 */
#include "rules/document.h"

namespace murvello_service::rules {

std::string_view to_string(RuleAction v) {
    return v == RuleAction::Block ? "block" : "allow";
}

std::string_view to_string(RuleSetMode v) {
    return v == RuleSetMode::Personal ? "personal" : "parental";
}

std::string_view to_string(RulePlatform v) {
    switch (v) {
        case RulePlatform::Android: return "android";
        case RulePlatform::Windows: return "windows";
        case RulePlatform::Ios: return "ios";
        case RulePlatform::Macos: return "macos";
    }
    return "";
}

std::string_view to_string(BlocklistCategory v) {
    switch (v) {
        case BlocklistCategory::Adult: return "adult";
        case BlocklistCategory::Gambling: return "gambling";
        case BlocklistCategory::Social: return "social";
        case BlocklistCategory::Video: return "video";
        case BlocklistCategory::Games: return "games";
        case BlocklistCategory::News: return "news";
    }
    return "";
}

std::string_view to_string(Weekday v) {
    static constexpr std::string_view names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    // The cast value indexes the table, so its order must follow Weekday's declaration: Wed is 2
    // and gives "wed".
    return names[static_cast<int>(v)];
}

std::string_view to_string(FrictionType v) {
    switch (v) {
        case FrictionType::None: return "none";
        case FrictionType::Delay: return "delay";
        case FrictionType::Pin: return "pin";
    }
    return "";
}

}  // namespace murvello_service::rules
