/*
 * Checks how explainBlock turns a block reason, a mode name and a rule id into the text facts and
 * the relief shown for a block. The tests share one rule set and one instant, Monday 10:00, so the
 * differences between results come from the reason and the names passed in. Further tests cover a
 * null document and the conversion between reasons and their stored names.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/rule_engine/block_explanation.h"

using namespace murvello;

namespace {

// 2026-03-02 is a Monday.
QDateTime at(int hour, int minute) {
    return QDateTime(QDate(2026, 3, 2), QTime(hour, minute), QTimeZone("America/Sao_Paulo"));
}

// Takes whole hours and stores minutes since midnight, so monday(9, 18) holds the window 540 to
// 1080.
Schedule monday(int startHour, int endHour) {
    return Schedule{QStringLiteral("America/Sao_Paulo"), {Weekday::mon}, {{startHour * 60, endHour * 60}}};
}

// The mode ending at 18:00 stands before the one ending at 17:00, so a result that merely took the
// first active mode in the list would differ from one that took the earliest end.
RuleSetDocument document() {
    RuleSetDocument d;
    d.modes = {
        ModeDefinition{"m18", "Estudo", true, monday(9, 18)},
        ModeDefinition{"m17", "Foco", true, monday(8, 17)},
        ModeDefinition{"always", "Sempre", true, std::nullopt},
        ModeDefinition{"later", "Noite", true, monday(20, 23)},
    };
    Rule scheduled;
    scheduled.id = "scheduled";
    scheduled.target = DomainTarget{"*.a.com"};
    scheduled.schedule = monday(8, 21);
    Rule plain;
    plain.id = "plain";
    plain.target = DomainTarget{"*.b.com"};
    d.rules = {scheduled, plain};
    return d;
}

// Yields nothing for the other kinds of relief, so a comparison with an expected time fails the
// check instead of throwing.
std::optional<QDateTime> reliefTime(const BlockRelief& relief) {
    if (const auto* when = std::get_if<ReliefAt>(&relief)) return when->at;
    return std::nullopt;
}

}  // namespace

TEST(RuleBlockExplanation, ByReason) {
    const RuleSetDocument d = document();
    const QDateTime now = at(10, 0);
    using R = LaunchBlockReason;

    // A quota resets with the day: the mode and the rule passed in are both left out of the
    // answer.
    const auto quota = explainBlock(&d, QStringLiteral("Foco"), now, R::quota, QStringLiteral("scheduled"));
    EXPECT_TRUE(std::holds_alternative<ReliefTomorrow>(quota.relief));
    EXPECT_FALSE(quota.modeName || quota.rule);

    // With no mode named, three modes are active at 10:00, and the one that ends first, at 17:00,
    // gives both the name and the relief.
    const auto firstMode = explainBlock(&d, std::nullopt, now, R::mode, std::nullopt);
    EXPECT_EQ(firstMode.modeName, QStringLiteral("Foco"));
    EXPECT_EQ(reliefTime(firstMode.relief), at(17, 0));

    // A named mode wins over the earlier end of another, and the rule id is still resolved
    // although the reason is the mode.
    const auto named = explainBlock(&d, QStringLiteral("Estudo"), now, R::mode, QStringLiteral("plain"));
    EXPECT_EQ(reliefTime(named.relief), at(18, 0));
    EXPECT_EQ(named.rule->id, QStringLiteral("plain"));

    // The window 20:00 to 23:00 does not hold 10:00, so the name is kept but no end can be given.
    const auto inactive = explainBlock(&d, QStringLiteral("Noite"), now, R::mode, std::nullopt);
    EXPECT_EQ(inactive.modeName, QStringLiteral("Noite"));
    EXPECT_TRUE(std::holds_alternative<ReliefUnknown>(inactive.relief));

    const auto endless = explainBlock(&d, QStringLiteral("Sempre"), now, R::mode, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<ReliefUnknown>(endless.relief));

    const auto scheduledRule = explainBlock(&d, std::nullopt, now, R::rule, QStringLiteral("scheduled"));
    EXPECT_EQ(reliefTime(scheduledRule.relief), at(21, 0));
    EXPECT_EQ(reliefTime(scheduledRule.relief)->timeZone(), QTimeZone("America/Sao_Paulo"));
    EXPECT_FALSE(scheduledRule.modeName.has_value());

    // A rule without a schedule and an id that is not in the document give the same unknown
    // relief.
    for (const char* id : {"plain", "missing"}) {
        const auto rule = explainBlock(&d, std::nullopt, now, R::rule, QString::fromUtf8(id));
        EXPECT_TRUE(std::holds_alternative<ReliefUnknown>(rule.relief)) << id;
    }

    const auto defaults = explainBlock(&d, QStringLiteral("Foco"), now, R::defaults, QStringLiteral("plain"));
    EXPECT_TRUE(std::holds_alternative<ReliefUnknown>(defaults.relief));
    EXPECT_FALSE(defaults.rule || defaults.modeName);

    const auto none = explainBlock(&d, QStringLiteral("Foco"), now, std::nullopt, QStringLiteral("plain"));
    EXPECT_FALSE(none.reason || none.modeName);
    EXPECT_EQ(none.rule->id, QStringLiteral("plain"));
}

TEST(RuleBlockExplanation, WithoutDocument) {
    // The rule id cannot be resolved without a document, so no rule comes back, whichever of these
    // reasons is given.
    for (auto reason : {LaunchBlockReason::rule, LaunchBlockReason::mode, LaunchBlockReason::defaults}) {
        const auto e = explainBlock(nullptr, std::nullopt, at(10, 0), reason, QStringLiteral("scheduled"));
        EXPECT_TRUE(std::holds_alternative<ReliefUnknown>(e.relief));
        EXPECT_FALSE(e.rule.has_value());
    }
    // Relief for a quota does not depend on the document.
    EXPECT_TRUE(std::holds_alternative<ReliefTomorrow>(
        explainBlock(nullptr, std::nullopt, at(10, 0), LaunchBlockReason::quota, std::nullopt).relief));
}

TEST(RuleBlockExplanation, ReasonNames) {
    EXPECT_EQ(parseLaunchBlockReason(QStringLiteral("defaults")), LaunchBlockReason::defaults);
    EXPECT_EQ(toName(LaunchBlockReason::mode), QStringLiteral("mode"));
    // Names are matched with their case.
    EXPECT_FALSE(parseLaunchBlockReason(QStringLiteral("Mode")).has_value());
}
