/*
 * Checks the functions that decide what a Breath credit would open, when the spend button is
 * offered, when two credit targets count as the same, and how the spend sheet words its scope and
 * balance. They are called directly with values built in the test and one fixed time, so no
 * window, database or service takes part. The target chosen by creditTargetFor matters to the
 * button as well: a rule whose target is unusable gets no offer.
 */
#include <gtest/gtest.h>

#include "features/shield/credit_targets.h"
#include "l10n/catalogue.h"

namespace shield_credit_targets_test {

using namespace murvello;

namespace {

Rule blockRule(RuleTarget target) {
    Rule rule;
    rule.id = QStringLiteral("r1");
    rule.action = RuleAction::block;
    rule.target = std::move(target);
    return rule;
}

// Credits and expiring lots are dated as offsets from this fixed time, so the results do not
// depend on the day the test runs.
const QDateTime kNow(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);

}  // namespace

TEST(ShieldCreditTargets, TheRuleWinsOverTheFallbackAndBadDomainsGiveNothing) {
    const RuleTarget host = DomainTarget{QStringLiteral("m.video.example")};
    const Rule wholeDomain = blockRule(DomainTarget{QStringLiteral("*.video.example")});
    // Targets are compared through their JSON form, which covers their kind and their value in one
    // check.
    EXPECT_EQ(ruleTargetToJson(*creditTargetFor(wholeDomain, host)), ruleTargetToJson(wholeDomain.target));
    EXPECT_EQ(ruleTargetToJson(*creditTargetFor(std::nullopt, host)), ruleTargetToJson(host));
    EXPECT_FALSE(creditTargetFor(std::nullopt, std::nullopt));
    // A rule with an unusable domain gives nothing at all. It does not fall back to the host,
    // although the host alone is accepted two lines above.
    EXPECT_FALSE(creditTargetFor(blockRule(DomainTarget{QStringLiteral("localhost")}), host));
    EXPECT_FALSE(creditTargetFor(std::nullopt, RuleTarget(DomainTarget{QStringLiteral("not a host")})));
    EXPECT_TRUE(creditTargetFor(blockRule(CategoryTarget{QStringLiteral("social")})));
}

TEST(ShieldCreditTargets, SpendButtonShowsOnlyWhenEveryConditionHolds) {
    const Rule rule = blockRule(DomainTarget{QStringLiteral("*.video.example")});
    RuleSetDocument withCredit;
    // The credit is a copy of the blocking rule turned into an allow rule, so it has the same
    // target and runs until 300 seconds after kNow.
    Rule credit = rule;
    credit.id = QStringLiteral("c1");
    credit.action = RuleAction::allow;
    credit.source = QStringLiteral("credit");
    credit.expiresAt = kNow.addSecs(300);
    withCredit.rules.push_back(credit);
    const RuleSetDocument empty;

    // This offer meets every condition, with a balance of exactly 5. Each case below changes one
    // thing in it, so a button that still shows points to the condition named in the failure.
    const SpendOffer shown{RuleSetTarget::personal(), EconomyMode::personal, 5, &empty, kNow};
    EXPECT_TRUE(spendButtonTarget(rule, shown));

    struct Case {
        const char* what;
        std::function<void(SpendOffer&, Rule&)> change;
    };
    const Case hidden[] = {
        {"a child's set", [](SpendOffer& o, Rule&) { o.ruleSet = RuleSetTarget::authored("kid", RulePlatform::windows); }},
        {"an allow rule", [](SpendOffer&, Rule& r) { r.action = RuleAction::allow; }},
        {"economy off", [](SpendOffer& o, Rule&) { o.economy = EconomyMode::off; }},
        {"kid economy", [](SpendOffer& o, Rule&) { o.economy = EconomyMode::kid; }},
        {"balance 4", [](SpendOffer& o, Rule&) { o.balance = 4; }},
        {"no usable target", [](SpendOffer&, Rule& r) { r.target = DomainTarget{QStringLiteral("nohost")}; }},
        {"a running credit", [&](SpendOffer& o, Rule&) { o.applied = &withCredit; }},
    };
    for (const auto& c : hidden) {
        // Both values are copied afresh in each round, so one case's change does not carry over to
        // the next.
        SpendOffer offer = shown;
        Rule changed = rule;
        c.change(offer, changed);
        EXPECT_FALSE(spendButtonTarget(changed, offer)) << c.what;
    }
    // An expired credit no longer covers the target.
    SpendOffer later = shown;
    later.applied = &withCredit;
    // The credit rule is still in the document here. Only the time has moved, to 301 seconds
    // against an expiry at 300, and that alone brings the button back.
    later.now = kNow.addSecs(301);
    EXPECT_TRUE(spendButtonTarget(rule, later));
}

TEST(ShieldCreditTargets, CreditPillsMatchAppsByIdentifierAndPlatformOnly) {
    const RuleTarget labelled = AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), QStringLiteral("Game")};
    // This target differs from the first only in its missing label, and the two still match. The
    // android one has the same identifier but another platform, and does not.
    const RuleTarget bare = AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), std::nullopt};
    const RuleTarget android = AppTarget{RulePlatform::android, QStringLiteral("game.exe"), std::nullopt};
    EXPECT_TRUE(sameCreditTarget(labelled, bare));
    EXPECT_FALSE(sameCreditTarget(labelled, android));
    EXPECT_TRUE(sameCreditTarget(DomainTarget{QStringLiteral("*.a.example")}, DomainTarget{QStringLiteral("*.a.example")}));
    // A single host and its wildcard are different targets, as a credit for one opens less than a
    // credit for the other.
    EXPECT_FALSE(sameCreditTarget(DomainTarget{QStringLiteral("a.example")}, DomainTarget{QStringLiteral("*.a.example")}));
    EXPECT_TRUE(sameCreditTarget(CategoryTarget{QStringLiteral("social")}, CategoryTarget{QStringLiteral("social")}));
    // The same text in two kinds of target is no match: the kind is compared too.
    EXPECT_FALSE(sameCreditTarget(CategoryTarget{QStringLiteral("game.exe")}, bare));
}

TEST(ShieldSpendTexts, ScopeNotesNameTheWholeCategoryOrDomain) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    EXPECT_EQ(spendScopeNote(en, CategoryTarget{QStringLiteral("social")}, QStringLiteral("Social")),
              "This opens the whole Social category for the same time — it is the rule that blocked you.");
    EXPECT_EQ(spendScopeNote(pt, DomainTarget{QStringLiteral("*.video.example")}, QStringLiteral("*.video.example")),
              "Isso libera video.example e todos os subdomínios — sem isso, a página não carregaria inteira.");
    // A single host or an app opens only what is already named, so there is no note.
    EXPECT_EQ(spendScopeNote(en, DomainTarget{QStringLiteral("video.example")}, QStringLiteral("video.example")), "");
    EXPECT_EQ(spendScopeNote(en, AppTarget{RulePlatform::windows, QStringLiteral("a.exe"), std::nullopt}, "a.exe"), "");
}

TEST(ShieldSpendTexts, ExpiringMinutesShowTheHoursUntilTheFirstOfThemGoes) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    FolegoBalance balance{30, 0, std::nullopt};
    EXPECT_EQ(spendBalanceLine(en, balance, kNow), "available");
    // Hours are rounded up: 60 seconds read as 1 hour, 3600 still as 1, 3601 as 2, and 18001 (five
    // hours and a second) as 6.
    const struct {
        qint64 seconds;
        const char* hours;
    } cases[] = {{60, "1"}, {3600, "1"}, {3601, "2"}, {5 * 3600 + 1, "6"}, {24 * 3600, "24"}};
    for (const auto& c : cases) {
        balance = FolegoBalance{30, 12, kNow.addSecs(c.seconds)};
        EXPECT_EQ(spendBalanceLine(en, balance, kNow), QStringLiteral("available · 12 expire in %1 h").arg(c.hours));
    }
    EXPECT_EQ(spendBalanceLine(pt, FolegoBalance{30, 12, kNow.addSecs(7200)}, kNow), "disponíveis · 12 expiram em 2 h");
}

}  // namespace shield_credit_targets_test
