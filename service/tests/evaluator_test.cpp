/*
 * Checks how the evaluator picks the one rule, exhausted quota or default that decides a domain or
 * app query at a given instant. Small builders make rules, quotas, schedules and documents, and
 * the decision tests pass them through decided(), which runs the direct evaluator and the compiled
 * rules on the same input and demands the same answer. The remaining tests call the parts below a
 * decision directly: name normalisation, window time parsing and schedule activity across time
 * zones. Time is always passed in as a UTC instant, so no result depends on the machine's clock or
 * zone. Expected reasons are compared as whole Portuguese strings, so a change of wording fails
 * here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <date/date.h>

#include "log_capture.h"
#include "rules/categories.h"
#include "rules/evaluator.h"

using namespace murvello_service::rules;
using namespace murvello_service::rules::evaluator;
using categories::CategorySets;
using categories::DomainSet;
using ::testing::HasSubstr;

namespace {

// The fields are read as UTC, with no zone applied; tests about a local zone must convert by hand,
// as their trailing comments do.
UtcInstant utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    return UtcInstant{date::sys_days{date::year{y} / date::month{mo} / date::day{d}} + hours{h} + minutes{mi} +
                      seconds{s}};
}

// Several schedules below are built around this instant: a Monday window of 11:00-13:00 contains
// it and a window on Tuesday does not, so moving it changes their outcome.
const UtcInstant kNow = utc(2024, 6, 3, 12, 0, 0);  // a Monday

// The pattern goes in as written, without normalisation, so a test can check that the evaluator
// itself copes with "Example.COM.".
Target domain(std::string pattern) { return Target{Target::Domain{std::move(pattern)}}; }
Target category(BlocklistCategory c) { return Target{Target::Category{c}}; }
Target app(RulePlatform p, std::string id) { return Target{Target::App{p, std::move(id), std::nullopt}}; }

// Mode, schedule and expiry keep their defaults, which leaves the rule a candidate at any time;
// tests that need one of them set it on the returned copy.
Rule rule(std::string id, RuleAction action, std::uint16_t priority, Target target) {
    Rule r;
    r.id = std::move(id);
    r.action = action;
    r.priority = priority;
    r.target = std::move(target);
    return r;
}

// Zero minutes make the quota exhausted from the start, which is how the tests get a quota that
// blocks; with 1 minute it takes no part in the decision.
Quota quota(std::string id, std::uint32_t minutes, std::uint16_t priority, Target target) {
    Quota q;
    q.id = std::move(id);
    q.minutes_per_day = minutes;
    q.priority = priority;
    q.target = std::move(target);
    return q;
}

// Makes a single window. An end that is not later than the start reaches into the next day, so
// "00:00" to "00:00" covers the whole of each listed day.
Schedule schedule(std::string tz, std::vector<Weekday> days, std::string start, std::string end) {
    return Schedule{std::move(tz), std::move(days), {TimeWindow{std::move(start), std::move(end)}}};
}

// The fallback is what decides when nothing matches. Modes stay empty, so a rule tied to a mode
// needs doc.modes filled in by the test.
RuleSetDocument document(std::vector<Rule> rules, std::vector<Quota> quotas = {},
                         RuleAction fallback = RuleAction::Allow) {
    RuleSetDocument doc;
    doc.schema_version = 2;
    doc.defaults.action = fallback;
    doc.rules = std::move(rules);
    doc.quotas = std::move(quotas);
    return doc;
}

std::shared_ptr<const DomainSet> names(std::initializer_list<const char*> list) {
    categories::DomainSetBuilder set;
    for (const char* n : list) set.add(n);
    return set.finish();
}

// Every decision here is also made by the compiled rules, which must agree:
// with the explanation, and without it (an empty reason).
Decision decided(const RuleSetDocument& doc, const DecisionQuery& query, UtcInstant now, const CategorySets& sets) {
    // Both evaluators are compared on the full decision, reason included, so whatever a caller
    // expects of the returned value holds for the compiled rules as well.
    const Decision d = decide(doc, query, now, sets);
    const CompiledRules compiled(doc);
    EXPECT_EQ(compiled.decide(query, now, sets), d);
    // The last argument turns the explanation off; action and id must not change with it, only the
    // reason becomes empty.
    const Decision terse = compiled.decide(query, now, sets, false);
    EXPECT_EQ(terse.action, d.action);
    EXPECT_EQ(terse.matched_id, d.matched_id);
    EXPECT_EQ(terse.reason, "");
    return d;
}

// With the default empty sets no category target can match, so tests of categories have to pass
// their own.
Decision decide_host(const RuleSetDocument& doc, std::string host, UtcInstant now = kNow,
                     const CategorySets& sets = {}) {
    return decided(doc, DecisionQuery::domain(std::move(host)), now, sets);
}

const RuleAction B = RuleAction::Block;
const RuleAction A = RuleAction::Allow;

}  // namespace

TEST(Evaluator, WithoutCandidatesTheDefaultDecides) {
    // The only rule is for another host. When the fallback is also block, the action alone would
    // not show who decided, so the empty id and the reason are compared too.
    for (const auto action : {B, A}) {
        const auto d = decide_host(document({rule("r1", B, 10, domain("other.com"))}, {}, action), "example.com");
        EXPECT_EQ(d, (Decision{action, std::nullopt,
                               std::string("nenhuma regra candidata; aplicado defaults.action = ") +
                                   (action == B ? "block" : "allow")}));
    }
}

// Candidates are ranked by higher priority, then allow over block, then smaller id, then earlier
// place in the document. Each case makes the candidates equal on the earlier criteria so that the
// next one has to decide.
TEST(Evaluator, BestRuleByPriorityThenAllowThenSmallerId) {
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        Decision expected;
    };
    const auto t = domain("example.com");
    // Ids compare as unsigned bytes: the first byte 0xC3 (195) is greater than 'z' (122), so "z"
    // wins. A comparison of signed chars would see 0xC3 as negative and pick the other rule.
    const std::vector<Case> cases = {
        {"allow wins a tie", {rule("b", B, 10, t), rule("a", A, 10, t)},
         {A, "a", "regra 'a' (allow, prioridade 10, alvo domain) venceu o desempate"}},
        {"smaller id", {rule("b", B, 10, t), rule("a", B, 10, t)},
         {B, "a", "regra 'a' (block, prioridade 10, alvo domain) venceu o desempate"}},
        {"prefix is smaller", {rule("ab", B, 10, t), rule("a", B, 10, t)},
         {B, "a", "regra 'a' (block, prioridade 10, alvo domain) venceu o desempate"}},
        {"byte order", {rule("\xC3\xA9", B, 10, t), rule("z", B, 10, t)},
         {B, "z", "regra 'z' (block, prioridade 10, alvo domain) venceu o desempate"}},
        {"higher priority block beats allow", {rule("a", A, 10, t), rule("b", B, 20, t)},
         {B, "b", "regra 'b' (block, prioridade 20, alvo domain) venceu o desempate"}},
        {"complete tie keeps the earlier", {rule("r", B, 10, t), rule("r", B, 10, domain("*.example.com"))},
         {B, "r", "regra 'r' (block, prioridade 10, alvo domain) venceu o desempate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_host(document(c.rules), "example.com"), c.expected);
    }
    // On a complete tie the earlier rule's target kind shows which one stayed.
    CategorySets sets{{"news", names({"example.com"})}};
    // Both rules match example.com, one through the news list and one by name, and are equal in
    // priority, action and id. Had the later one replaced the first, the reason would say "alvo
    // domain".
    const auto d = decide_host(document({rule("r", B, 10, category(BlocklistCategory::News)), rule("r", B, 10, t)}),
                               "example.com", kNow, sets);
    EXPECT_EQ(d.reason, "regra 'r' (block, prioridade 10, alvo category) venceu o desempate");
}

// Expiry is exclusive: the rule counts up to one nanosecond before expires_at and is gone at that
// very instant, leaving the default to decide with no id.
TEST(Evaluator, RuleExpiringAtNowIsNoLongerACandidate) {
    auto r = rule("r1", B, 10, domain("example.com"));
    r.expires_at = kNow;
    EXPECT_EQ(decide_host(document({r}), "example.com").matched_id, std::nullopt);
    EXPECT_EQ(decide_host(document({r}), "example.com", kNow - std::chrono::nanoseconds{1}).matched_id, "r1");
}

// A rule with a mode needs a mode of exactly that id, compared with case, which is enabled and
// whose schedule, if it has one, is active now. If any of these fails the rule drops out, and as
// it is the only rule here, matched_id shows whether it was a candidate.
TEST(Evaluator, ModeRulesCountOnlyWhileTheirModeIsOn) {
    auto r = rule("r1", B, 10, domain("example.com"));
    r.mode_id = "focus";
    const auto on = ModeDefinition{"focus", "Foco", true, std::nullopt};
    auto off = on;
    off.enabled = false;
    auto scheduled_elsewhere = on;
    // This covers all of Tuesday while kNow is a Monday, so only the day keeps the mode off.
    scheduled_elsewhere.schedule = schedule("UTC", {Weekday::Tue}, "00:00", "00:00");
    auto scheduled_now = on;
    scheduled_now.schedule = schedule("UTC", {Weekday::Mon}, "11:00", "13:00");
    struct Case {
        const char* name;
        std::vector<ModeDefinition> modes;
        bool candidate;
    };
    const std::vector<Case> cases = {
        {"no modes", {}, false},
        {"missing mode", {ModeDefinition{"other", "x", true, std::nullopt}}, false},
        {"disabled", {off}, false},
        {"schedule not active", {scheduled_elsewhere}, false},
        {"id differs in case", {ModeDefinition{"Focus", "x", true, std::nullopt}}, false},
        {"enabled, no schedule", {on}, true},
        {"enabled, schedule active", {scheduled_now}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = document({r});
        doc.modes = c.modes;
        EXPECT_EQ(decide_host(doc, "example.com").matched_id.has_value(), c.candidate);
    }
}

// An exhausted quota competes as a block candidate with its own priority and id. On equal priority
// an allow rule beats it, a block rule is compared by id, and with equal ids the rule wins.
TEST(Evaluator, ExhaustedQuotasBlockAsTheyRankAgainstRules) {
    const auto t = domain("example.com");
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        std::vector<Quota> quotas;
        std::optional<std::string> winner;
    };
    // In the last case "d" has the highest priority, 9, but targets x.com and is no candidate; "c"
    // with 7 then beats "a" and "b" with 5, although its id is larger.
    const std::vector<Case> cases = {
        {"quota of 1 minute never blocks", {}, {quota("q", 1, 5, t)}, std::nullopt},
        {"smaller quota id beats block rule", {rule("r", B, 5, t)}, {quota("a", 0, 5, t)}, "a"},
        {"larger quota id loses", {rule("r", B, 5, t)}, {quota("s", 0, 5, t)}, "r"},
        {"equal ids: the rule", {rule("q", B, 5, t)}, {quota("q", 0, 5, t)}, "q:rule"},
        {"allow rule of equal priority wins", {rule("r", A, 5, t)}, {quota("a", 0, 5, t)}, "r"},
        {"quota beats lower block rule", {rule("a", B, 4, t)}, {quota("z", 0, 5, t)}, "z"},
        {"quota beats lower allow rule", {rule("a", A, 4, t)}, {quota("z", 0, 5, t)}, "z"},
        {"higher rule beats quota", {rule("z", A, 6, t)}, {quota("a", 0, 5, t)}, "z"},
        {"best quota: priority then id",
         {},
         {quota("b", 0, 5, t), quota("a", 0, 5, t), quota("c", 0, 7, t), quota("d", 0, 9, domain("x.com"))},
         "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = decide_host(document(c.rules, c.quotas), "example.com");
        if (!c.winner) {
            EXPECT_EQ(d.matched_id, std::nullopt);
        } else if (*c.winner == "q:rule") {
            // Rule and quota are both called "q" here, so the id cannot tell them apart; the
            // reason has to start with "regra", where a quota's starts with "cota". rfind with
            // position 0 tests the prefix only.
            EXPECT_EQ(d.reason.rfind("regra 'q'", 0), 0u) << d.reason;
        } else {
            EXPECT_EQ(d.matched_id, *c.winner);
        }
    }
    const auto d = decide_host(document({}, {quota("q1", 0, 5, domain("*.example.com"))}), "www.example.com");
    EXPECT_EQ(d, (Decision{B, "q1", "cota 'q1' esgotada (0 min/dia, prioridade 5, alvo domain) venceu o desempate"}));
}

TEST(Evaluator, TargetMatching) {
    // Lists match a name and everything below it. With "com" listed as news, anything.com matches,
    // but com.br does not because there "com" is not the ending.
    CategorySets sets{{"adult", names({"example.com"})}, {"news", names({"com"})}};
    struct Case {
        Target target;
        DecisionQuery query;  // as asked, before normalisation
        bool matches;
    };
    const auto D = [](const char* h) { return DecisionQuery::domain(h); };
    // A "*." pattern covers the bare name and any depth below it, but only at a label boundary:
    // badexample.com ends in "example.com" without a dot before it and fails. Windows apps compare
    // by file name without path, quotes or case; the Android id must match in case. A target only
    // answers queries of its own kind, and an app target only its own platform.
    const std::vector<Case> cases = {
        {domain("*.example.com"), D("example.com"), true},
        {domain("*.example.com"), D("shop.example.com"), true},
        {domain("*.example.com"), D("a.b.example.com"), true},
        {domain("*.example.com"), D("badexample.com"), false},
        {domain("*.example.com"), D("example.com.br"), false},
        {domain("*."), D("example.com"), false},
        {domain("example.com"), D("shop.example.com"), false},
        {domain("Example.COM."), D(" Example.com:443 "), true},
        {category(BlocklistCategory::Adult), D("shop.example.com"), true},
        {category(BlocklistCategory::Adult), D("example.com"), true},
        {category(BlocklistCategory::Adult), D("example.org"), false},
        {category(BlocklistCategory::Adult), D("notexample.com"), false},
        {category(BlocklistCategory::News), D("anything.com"), true},
        {category(BlocklistCategory::News), D("com.br"), false},
        {category(BlocklistCategory::Games), D("example.com"), false},  // no list installed
        {app(RulePlatform::Windows, "C:\\Games\\Game.EXE"), DecisionQuery::app(RulePlatform::Windows, "game.exe"), true},
        {app(RulePlatform::Windows, "game.exe"), DecisionQuery::app(RulePlatform::Windows, "\"D:/x/GAME.exe\""), true},
        {app(RulePlatform::Android, "com.Example.App"), DecisionQuery::app(RulePlatform::Android, "com.example.app"), false},
        {app(RulePlatform::Android, "com.example.app"), DecisionQuery::app(RulePlatform::Ios, "com.example.app"), false},
        {app(RulePlatform::Windows, "example.com"), D("example.com"), false},
        {domain("game.exe"), DecisionQuery::app(RulePlatform::Windows, "game.exe"), false},
        {category(BlocklistCategory::News), DecisionQuery::app(RulePlatform::Windows, "x.com"), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The cases have no names, so a failure is reported by its index in the table.
        SCOPED_TRACE(i);
        const auto d = decided(document({rule("r", B, 10, cases[i].target)}), cases[i].query, kNow, sets);
        EXPECT_EQ(d.matched_id.has_value(), cases[i].matches) << d.reason;
    }
}

TEST(Evaluator, NameNormalisation) {
    // A port is cut only where one colon is followed by digits alone, or after a closing bracket.
    // "::1" and "a:b:53" have more than one colon and stay whole, while "host:" and "host:8a" have
    // no valid port. In the first entry the trailing no-break space has to be trimmed before
    // ":8080" can be seen as a port.
    const std::vector<std::pair<std::string, std::string>> domains = {
        {" \t Shop.Example.COM:8080\u00A0\n", "shop.example.com"},
        {"[::1]:53", "::1"},
        {"::1", "::1"},
        {":53", ""},
        {"[abc", "abc"},
        {"host:", "host:"},
        {"host:8a", "host:8a"},
        {"a:b:53", "a:b:53"},
        {"example.com...", "example.com"},
        {"\u2003ÉXAMPLE.com\u3000", "Éxample.com"},
    };
    for (const auto& [in, out] : domains) EXPECT_EQ(normalize_domain(in), out) << in;
    EXPECT_EQ(normalize_domain("\u00C9X"), "\u00C9x");  // only ASCII letters change

    // What stays is the part after the last slash or backslash, in lower case and without outer
    // blanks and quotes, even unbalanced ones. A path that ends in a separator gives an empty
    // name.
    const std::vector<std::pair<std::string, std::string>> apps = {
        {"C:\\Program Files\\Game\\Game.EXE", "game.exe"},
        {" \"C:\\Program Files\\My App.exe\" ", "my app.exe"},
        {"/usr/bin/Steam", "steam"},
        {"dir\\", ""},
        {"\"\"Roblox.exe\"", "roblox.exe"},
    };
    for (const auto& [in, out] : apps) EXPECT_EQ(normalize_windows_app(in), out) << in;
    // Identifiers of this platform are kept byte for byte, with blanks and capitals; the file name
    // treatment is for Windows.
    EXPECT_EQ(app_identifier(RulePlatform::Macos, " Com.App "), " Com.App ");
}

TEST(Evaluator, WindowTimes) {
    // Results are seconds since midnight: 23:59 is 23 * 3600 + 59 * 60 = 86340.
    EXPECT_EQ(parse_hhmm("00:00"), 0u);
    EXPECT_EQ(parse_hhmm("23:59"), 86340u);
    EXPECT_EQ(parse_hhmm("07:30"), 27000u);
    // The form is strictly two digits, a colon and two digits. "24:00" is refused, so a window to
    // the end of the day is written with the end "00:00".
    for (const char* bad : {"7:30", "07:3", "24:00", "07:60", "07-30", " 07:30", "07:30 ", "0a:30", ""}) {
        EXPECT_EQ(parse_hhmm(bad), std::nullopt) << bad;
    }
}

// Windows include their start and exclude their end. One that passes midnight belongs to the day
// it began: with 22:00-06:00 on Monday, Tuesday 05:59:59 is inside, but Monday 05:00 is not, since
// that stretch would belong to Sunday.
TEST(Evaluator, ScheduleWindowsInUtc) {
    struct Case {
        const char* start;
        const char* end;
        UtcInstant at;
        bool active;
    };
    // 2024-06-03 is a Monday; every window is on mon only.
    const std::vector<Case> cases = {
        {"22:00", "06:00", utc(2024, 6, 3, 23, 30, 0), true},
        {"22:00", "06:00", utc(2024, 6, 4, 5, 59, 59), true},
        {"22:00", "06:00", utc(2024, 6, 4, 6, 0, 0), false},
        {"22:00", "06:00", utc(2024, 6, 3, 5, 0, 0), false},
        {"08:00", "08:00", utc(2024, 6, 3, 8, 0, 0), true},
        {"08:00", "08:00", utc(2024, 6, 4, 7, 59, 59), true},
        {"08:00", "08:00", utc(2024, 6, 4, 8, 0, 0), false},
        {"08:00", "08:00", utc(2024, 6, 3, 7, 59, 59), false},
        {"09:00", "17:00", utc(2024, 6, 3, 16, 59, 59) + std::chrono::milliseconds{999}, true},
        {"09:00", "17:00", utc(2024, 6, 3, 17, 0, 0), false},
        {"09:00", "17:00", utc(2024, 6, 3, 9, 0, 0), true},
        {"00:00", "00:00", utc(2024, 6, 3, 23, 59, 59), true},
        {"00:00", "00:00", utc(2024, 6, 4, 0, 0, 0), false},
        {"00:00", "00:00", utc(2024, 6, 2, 23, 59, 59), false},
        {"9:00", "17:00", utc(2024, 6, 3, 12, 0, 0), false},  // unparsable window skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "-" + c.end + " at " + date::format("%F %T", c.at));
        EXPECT_EQ(schedule_active(schedule("UTC", {Weekday::Mon}, c.start, c.end), c.at), c.active);
    }
    // The first window does not parse ("9:99") and must be skipped without taking the second one
    // with it. A schedule left with no windows is not active at all.
    Schedule two = schedule("UTC", {Weekday::Sun, Weekday::Mon}, "9:99", "10:00");
    two.windows.push_back({"11:00", "13:00"});
    EXPECT_TRUE(schedule_active(two, kNow));
    two.windows.clear();
    EXPECT_FALSE(schedule_active(two, kNow));
}

TEST(Evaluator, SchedulesFollowTheZonesOffsetAcrossDaylightSaving) {
    // Sao Paulo left summer time (-02) for -03 on 2019-02-17 at midnight.
    const auto sp = schedule("America/Sao_Paulo", {Weekday::Sun}, "08:00", "09:00");
    // The offset is taken for the instant asked about: 10:30 UTC is inside the window on 10
    // February and outside it on the 24th, and 11:30 UTC is the reverse.
    EXPECT_TRUE(schedule_active(sp, utc(2019, 2, 10, 10, 30, 0)));   // 08:30 -02
    EXPECT_FALSE(schedule_active(sp, utc(2019, 2, 10, 11, 30, 0)));  // 09:30 -02
    EXPECT_TRUE(schedule_active(sp, utc(2019, 2, 24, 11, 30, 0)));   // 08:30 -03
    EXPECT_FALSE(schedule_active(sp, utc(2019, 2, 24, 10, 30, 0)));  // 07:30 -03
    // The night of the change: Saturday 23:00-24:00 happens twice.
    const auto night = schedule("America/Sao_Paulo", {Weekday::Sat}, "23:00", "00:00");
    // Windows are compared with the local clock, so this one-hour window lasts two real hours,
    // from 01:00 to 03:00 UTC.
    EXPECT_TRUE(schedule_active(night, utc(2019, 2, 17, 1, 30, 0)));   // 23:30 -02
    EXPECT_TRUE(schedule_active(night, utc(2019, 2, 17, 2, 30, 0)));   // 23:30 -03, again
    EXPECT_FALSE(schedule_active(night, utc(2019, 2, 17, 3, 0, 0)));   // Sunday 00:00 -03

    // New York springs forward on 2024-03-10 at 02:00 EST to 03:00 EDT.
    const auto ny = schedule("America/New_York", {Weekday::Sun}, "01:00", "03:00");
    // The opposite case: the clock jumps from 02:00 to 03:00, so a window of two hours on the
    // clock is over after one real hour.
    EXPECT_TRUE(schedule_active(ny, utc(2024, 3, 10, 6, 59, 59)));  // 01:59:59 EST
    EXPECT_FALSE(schedule_active(ny, utc(2024, 3, 10, 7, 0, 0)));   // 03:00:00 EDT
    EXPECT_TRUE(schedule_active(ny, utc(2024, 3, 10, 6, 0, 0)));    // 01:00 EST

    // Link names are known too.
    EXPECT_TRUE(schedule_active(schedule("US/Eastern", {Weekday::Sun}, "01:00", "03:00"), utc(2024, 3, 10, 6, 0, 0)));
}

TEST(Evaluator, UnknownZoneWarnsAndIsNotActive) {
    murvello_test::LogCapture log;
    for (const char* tz : {"Mars/Olympus", "america/sao_paulo"}) {
        // The window spans the whole Monday that holds kNow, so only the unresolved zone can make
        // this false. The second name shows that zone names are matched with their case.
        EXPECT_FALSE(schedule_active(schedule(tz, {Weekday::Mon}, "00:00", "00:00"), kNow));
    }
    EXPECT_THAT(log.text(), HasSubstr(" WARN fuso horário IANA desconhecido na agenda tz=\"Mars/Olympus\"\n"));
    EXPECT_THAT(log.text(), HasSubstr("tz=\"america/sao_paulo\""));
}

// The second query tells local time from UTC: 23:00 UTC would be inside 22:00-06:00, but in Sao
// Paulo it is only 20:00, so the default allows.
TEST(Evaluator, ScheduledRuleDecidesOnlyInsideItsWindow) {
    auto r = rule("night", B, 10, domain("*.example.com"));
    r.schedule = schedule("America/Sao_Paulo", {Weekday::Mon}, "22:00", "06:00");
    const auto doc = document({r});
    EXPECT_EQ(decide_host(doc, "www.example.com", utc(2024, 6, 4, 2, 0, 0)).action, B);  // Mon 23:00 -03
    EXPECT_EQ(decide_host(doc, "www.example.com", utc(2024, 6, 3, 23, 0, 0)).action, A); // Mon 20:00 -03
}
