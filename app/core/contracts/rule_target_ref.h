#pragma once

// The rule model types that the supervision and family contracts carry.
// Until the rule set document types land in core/rule_set/, these stand-ins
// keep the contracts buildable; this header is the one place to switch over
// (replace the stand-ins by an include of the rule set document header).

#include <QString>

#include <optional>
#include <variant>

namespace murvello {

enum class RulePlatform { android, windows, ios, macos };
enum class RuleSetMode { personal, parental };

struct AppTarget {
    RulePlatform platform = RulePlatform::android;
    QString identifier;
    std::optional<QString> label;
};

struct DomainTarget {
    QString pattern;
};

struct CategoryTarget {
    QString category;
};

using RuleTarget = std::variant<AppTarget, DomainTarget, CategoryTarget>;

}  // namespace murvello
