#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>

#include "core/rule_engine/schedule_evaluation.h"
#include "core/rule_set/rule_set_document.h"

// Why something was blocked and when the block lifts, for the child's block
// screen. Pure: everything comes from the applied document and the report.
namespace murvello {

enum class LaunchBlockReason { rule, mode, quota, defaults };

QString toName(LaunchBlockReason value);
// The exact name, or none.
std::optional<LaunchBlockReason> parseLaunchBlockReason(const QString& text);

struct ReliefAt {
    QDateTime at;  // zoned
};
// A daily quota starts afresh with the next day.
struct ReliefTomorrow {};
struct ReliefUnknown {};

using BlockRelief = std::variant<ReliefAt, ReliefTomorrow, ReliefUnknown>;

struct BlockExplanation {
    std::optional<LaunchBlockReason> reason;
    BlockRelief relief = ReliefUnknown{};
    std::optional<QString> modeName;
    std::optional<Rule> rule;
};

// `document` is the document applied on the device, or null when there is none.
BlockExplanation explainBlock(const RuleSetDocument* document, const std::optional<QString>& modeName,
                              const QDateTime& now, std::optional<LaunchBlockReason> reason,
                              const std::optional<QString>& ruleId);

// The first rule with the id; none without document or id.
std::optional<Rule> regraDe(const RuleSetDocument* document, const std::optional<QString>& ruleId);
// The active mode a mode block refers to: the one ending first, or the first
// active one with exactly the reported name.
std::optional<ActiveMode> modoEmVigor(const RuleSetDocument* document, const std::optional<QString>& modeName,
                                      const QDateTime& now);
BlockRelief reliefDe(const std::optional<QDateTime>& at);

}  // namespace murvello
