/*
 * Checks how a guardian's time grant is parsed against assigned rule sets, how a grant target
 * becomes a text key, what shape random ids have, and which temporary allow rules outlive a pull.
 * Small helpers build the rules and sets in memory and flatten the parse result to text, so the
 * first test can run as a table of parameters and expected words. The tests share no state, and
 * the pull test passes in a fixed instant, so expiry does not depend on the real clock.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/kid/grant_time.h"

// A guardian's time grant read against the assigned rule sets, and the rule
// that keeps temporary allow rules through a pull.
namespace murvello {
namespace {

// The action stays at Rule's default; the accepted cases below rely on that default counting as a
// block.
Rule blockRule(RuleTarget target) {
    Rule rule;
    rule.id = QStringLiteral("b1");
    rule.priority = 10;
    rule.target = std::move(target);
    return rule;
}

RuleSetDocument set(const char* id, RuleSetMode mode, std::vector<Rule> rules, std::vector<Quota> quotas = {}) {
    RuleSetDocument d;
    d.rulesetId = QString::fromLatin1(id);
    d.mode = mode;
    d.rules = std::move(rules);
    d.quotas = std::move(quotas);
    return d;
}

// Turns the result into text the table can compare: 15 minutes on p1 gives "accepted p1 15". A
// rejection other than noParentalSet reads as "invalid_params", so a new kind would be reported
// under that word too.
std::string outcome(const GrantTimeResult& result) {
    if (const auto* accepted = std::get_if<GrantTimeAccepted>(&result.value))
        return "accepted " + accepted->command.ruleSetId.toStdString() + " " +
               std::to_string(accepted->command.minutes);
    return std::get<GrantTimeRejected>(result.value).rejection == GrantTimeRejection::noParentalSet
               ? "no_parental_set"
               : "invalid_params";
}

TEST(SyncGrantTime, ParametersAreReadAgainstTheFirstParentalSetThatBlocksOrLimitsTheTarget) {
    Quota quota;
    quota.id = QStringLiteral("q1");
    quota.target = CategoryTarget{QStringLiteral("games")};
    quota.minutesPerDay = 30;
    // The personal set comes first and must be passed over. The category matches nothing in p1, so
    // that request has to reach p2, where a quota alone is enough.
    const std::vector<RuleSetDocument> assigned{
        set("own", RuleSetMode::personal, {blockRule(DomainTarget{QStringLiteral("personal.example")})}),
        set("p1", RuleSetMode::parental,
            {blockRule(AppTarget{RulePlatform::windows, QStringLiteral("Steam.exe"), std::nullopt}),
             blockRule(DomainTarget{QStringLiteral("*.video.example")})}),
        set("p2", RuleSetMode::parental, {}, {quota}),
    };
    // Path and capitals differ from the stored "Steam.exe": the match has to rest on the file
    // name, ignoring case.
    const Json app{{"type", "app"}, {"platform", "windows"}, {"identifier", "C:\\Games\\STEAM.EXE"}};
    const Json domain{{"type", "domain"}, {"pattern", "*.Video.Example."}};
    const Json category{{"type", "category"}, {"category", "games"}};
    const Json personalOnly{{"type", "domain"}, {"pattern", "personal.example"}};
    // The accepted minutes are whole numbers from 1 to 60, so 0 and 61 sit just outside. 60.0
    // counts as whole; 10.5 and the text "15" do not.
    const struct {
        Json params;
        std::string expected;
    } cases[] = {
        {{{"minutes", 15}, {"target", app}}, "accepted p1 15"},
        {{{"minutes", 60.0}, {"target", domain}}, "accepted p1 60"},
        {{{"minutes", 1}, {"target", category}}, "accepted p2 1"},
        {{{"minutes", 0}, {"target", app}}, "invalid_params"},
        {{{"minutes", 61}, {"target", app}}, "invalid_params"},
        {{{"minutes", 10.5}, {"target", app}}, "invalid_params"},
        {{{"minutes", "15"}, {"target", app}}, "invalid_params"},
        {{{"target", app}}, "invalid_params"},
        {{{"minutes", 15}, {"target", "steam.exe"}}, "invalid_params"},
        {{{"minutes", 15}, {"target", {{"type", "planet"}}}}, "invalid_params"},
        // Only a parental set can be lifted by a guardian's grant.
        {{{"minutes", 15}, {"target", personalOnly}}, "invalid_params"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(GrantTimeCommand::parse(c.params, assigned)), c.expected) << c.params.dump();
    }
    // The app request that p1 accepted above now fails for want of a parental set, which must stay
    // distinct from bad parameters.
    const std::vector<RuleSetDocument> personal{assigned[0]};
    EXPECT_EQ(outcome(GrantTimeCommand::parse({{"minutes", 15}, {"target", app}}, personal)), "no_parental_set");
    EXPECT_EQ(ackErrorOf(GrantTimeRejection::noParentalSet), AckError::noParentalSet);
    EXPECT_EQ(ackErrorOf(GrantTimeRejection::invalidParams), AckError::invalidParams);
}

TEST(SyncGrantTime, TargetKeysNormaliseTheWayTheRulesAreStored) {
    // Windows keys keep the lower-cased file name, with forward slashes also splitting the path;
    // Android package names keep their case.
    EXPECT_EQ(grantTargetKey(AppTarget{RulePlatform::windows, QStringLiteral("C:/Apps/Game.EXE"), std::nullopt}),
              QStringLiteral("app:windows:game.exe"));
    EXPECT_EQ(grantTargetKey(AppTarget{RulePlatform::android, QStringLiteral("Com.Game"), std::nullopt}),
              QStringLiteral("app:android:Com.Game"));
    EXPECT_EQ(grantTargetKey(DomainTarget{QStringLiteral("*.Example.COM.")}), QStringLiteral("domain:*.example.com"));
    EXPECT_EQ(grantTargetKey(DomainTarget{QStringLiteral("Example.com")}), QStringLiteral("domain:example.com"));
    EXPECT_EQ(grantTargetKey(CategoryTarget{QStringLiteral("social")}), QStringLiteral("category:social"));
}

TEST(SyncGrantTime, RandomIdsAreTwelveLowerCaseLettersOrDigits) {
    const QRegularExpression shape(QStringLiteral("^[a-z0-9]{12}$"));
    const QString first = randomId();
    EXPECT_TRUE(shape.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(randomId(), first);
}

TEST(SyncGrantTime, OnlyLiveCreditAndGrantRulesSurviveAPull) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
    // Without secondsLeft the rule gets no expiry at all, which is not the same as one that has
    // run out.
    auto rule = [&](const char* id, std::optional<QString> source, std::optional<qint64> secondsLeft) {
        Rule r;
        r.id = QString::fromLatin1(id);
        r.action = RuleAction::allow;
        r.source = std::move(source);
        if (secondsLeft) r.expiresAt = now.addSecs(*secondsLeft);
        return r;
    };
    EXPECT_TRUE(preservaRegraLocal(rule("c1", QStringLiteral("credit"), 60), now));
    EXPECT_TRUE(preservaRegraLocal(rule("grant-abc", QStringLiteral("guardian"), 60), now));
    // Zero seconds left means the expiry equals now, and that already counts as over.
    EXPECT_FALSE(preservaRegraLocal(rule("grant-abc", QStringLiteral("guardian"), 0), now));
    EXPECT_FALSE(preservaRegraLocal(rule("c1", QStringLiteral("credit"), -1), now));
    EXPECT_FALSE(preservaRegraLocal(rule("c1", QStringLiteral("credit"), std::nullopt), now));
    EXPECT_FALSE(preservaRegraLocal(rule("u1", QStringLiteral("user"), 60), now));
}

}  // namespace
}  // namespace murvello
