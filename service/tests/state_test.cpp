/*
 * Drives the service state through its free functions: throttled reports, cloud credentials,
 * counters, WFP state, decisions and the enforcement snapshot. StateTest passes no stores to
 * make_state, so its decision tests put a document into the snapshot by hand. StoresState opens
 * stores in a temporary folder; tests there change the rule store and then call
 * refresh_enforcement_snapshot to carry the change into the snapshot that decisions read. Time
 * comes from the fake clock, apart from the real timeout in the concurrency test.
 */
#include "state/state.h"

#include "rules/store.h"
#include "state_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace murvello_service;
using namespace std::chrono_literals;
using murvello_test::FakeClock;
using murvello_test::make_state;
using state::UninstallOutcome;

namespace {

class StateTest : public ::testing::Test {
protected:
    // Must stay above state_, whose initialiser copies this pointer. Both are built anew for each
    // test, so no throttle or counter carries over.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<state::ServiceState> state_ = make_state(clock_);
};

}  // namespace

TEST_F(StateTest, UninstallOutcomeReportedOncePerMinuteOfQuiet) {
    EXPECT_TRUE(state::record_uninstall_outcome(*state_, UninstallOutcome::pin_rejected));
    clock_->advance(59s);
    EXPECT_FALSE(state::record_uninstall_outcome(*state_, UninstallOutcome::pin_rejected));
    // The refused report refreshed the instant: 60 s after it, a report goes out.
    clock_->advance(59s);
    // This is 118 s after the report that went out but 59 s after the refused one, so the quiet
    // time runs from the last attempt.
    EXPECT_FALSE(state::record_uninstall_outcome(*state_, UninstallOutcome::pin_rejected));
    clock_->advance(60s);
    // Exactly 60 s of quiet is enough; the limit itself counts as passed.
    EXPECT_TRUE(state::record_uninstall_outcome(*state_, UninstallOutcome::pin_rejected));
    // Other outcomes keep their own time.
    EXPECT_TRUE(state::record_uninstall_outcome(*state_, UninstallOutcome::pin_required));
    EXPECT_TRUE(state::record_uninstall_outcome(*state_, UninstallOutcome::unverifiable));
    EXPECT_FALSE(state::record_uninstall_outcome(*state_, UninstallOutcome::pin_required));
}

TEST_F(StateTest, CloudCredentialIsCompleteOnlyWithAllThreeValues) {
    EXPECT_FALSE(state::cloud_configured(*state_));
    EXPECT_EQ(state_->cloud_generation.load(), 0u);
    state::CloudSettings s{"https://x.supabase.co", "chave", std::nullopt};
    state::set_cloud_credential(*state_, s);
    EXPECT_FALSE(state::cloud_credential_complete(*state_));
    // The generation counts writes, not complete credentials: this one still lacks its device
    // token, yet moves the counter from 0 to 1.
    EXPECT_EQ(state_->cloud_generation.load(), 1u);
    s.device_token = "token";
    state::set_cloud_credential(*state_, s);
    EXPECT_TRUE(state::cloud_configured(*state_));
    EXPECT_EQ(state::cloud_credential(*state_), s);
    EXPECT_EQ(state_->cloud_generation.load(), 2u);
}

TEST_F(StateTest, CountersAsJsonInKeyOrder) {
    state_->counters.dns_queries += 3;
    state_->counters.wfp_reinstalls += 1;
    // Counters that were never touched are printed as 0 rather than left out, so the text always
    // has the same keys.
    EXPECT_EQ(state::counters_json(*state_).dump(),
              R"({"dns_allowed":0,"dns_blocked":0,"dns_malformed":0,"dns_queries":3,"dns_shed":0,"dns_upstream_errors":0,)"
              R"("pipe_rejected_peers":0,"pipe_requests":0,"tamper_events":0,"wfp_reinstalls":1})");
}

TEST_F(StateTest, WfpStateIsReplacedWhole) {
    EXPECT_EQ(state::wfp_health(*state_), state::WfpState{});
    state::WfpState w;
    // Moves fields off their defaults first: the state already equals an empty WfpState, so
    // storing another would prove nothing.
    w.installed = true;
    w.filter_count = 7;
    w.blocked_names = {"jogo.exe"};
    w.last_applied_at = clock_->utc_now();
    state::set_wfp_state(*state_, w);
    EXPECT_EQ(state::wfp_health(*state_), w);
}

TEST_F(StateTest, StartInstantsAndInitialSnapshot) {
    // The clock has not moved since the fixture built the state, so the recorded start must equal
    // its present readings exactly.
    EXPECT_EQ(state_->started, clock_->monotonic_now());
    EXPECT_EQ(state_->started_at, clock_->utc_now());
    EXPECT_FALSE(state_->dns_proxy_running.load());
    const auto snap = state::enforcement_snapshot(*state_);
    // In the starting snapshot the category map exists but is empty, while the document is null:
    // code reading the snapshot has to test the document before using it.
    ASSERT_TRUE(snap.categories);
    EXPECT_TRUE(snap.categories->empty());
    EXPECT_FALSE(snap.document);
}

namespace {

// Gives every rule priority 10, so no rule in these tests outranks another by priority.
rules::Rule rule(std::string id, rules::RuleAction action, rules::Target target) {
    rules::Rule r;
    r.id = std::move(id);
    r.action = action;
    r.priority = 10;
    r.target = std::move(target);
    return r;
}

rules::Target app(rules::RulePlatform platform, std::string identifier) {
    return rules::Target{rules::AppTarget{platform, std::move(identifier), std::nullopt}};
}

rules::Target domain(std::string pattern) { return rules::Target{rules::DomainTarget{std::move(pattern)}}; }

// Swaps the document in under the exclusive lock, going past the rule store and the refresh. The
// snapshot's categories stay as they were.
void apply_snapshot(state::ServiceState& s, std::shared_ptr<const rules::RuleSetDocument> doc) {
    std::unique_lock lock(s.enforcement_mutex);
    s.enforcement.document = std::move(doc);
}

}  // namespace

TEST_F(StateTest, DecideNowAllowsEverythingWithoutADocument) {
    const auto d = state::decide_now(*state_, rules::evaluator::DecisionQuery::domain("x.example"), clock_->utc_now());
    // The reason text is part of the comparison, so rewording it breaks this test and the refresh
    // test that checks the same sentence.
    EXPECT_EQ(d, (rules::evaluator::Decision{rules::RuleAction::Allow, std::nullopt,
                                             "nenhum documento de regras aplicado"}));
}

TEST_F(StateTest, DecideNowUsesTheSnapshotDocument) {
    auto doc = std::make_shared<rules::RuleSetDocument>();
    doc->rules.push_back(rule("r1", rules::RuleAction::Block, domain("jogos.example")));
    apply_snapshot(*state_, doc);

    const auto now = clock_->utc_now();
    // The query differs from the pattern in case and by the final dot of a fully qualified name.
    // DNS treats both spellings as the same host, so the rule must still match.
    const auto blocked = state::decide_now(*state_, rules::evaluator::DecisionQuery::domain("JOGOS.example."), now);
    EXPECT_EQ(blocked.action, rules::RuleAction::Block);
    EXPECT_EQ(blocked.matched_id, "r1");
    const auto other = state::decide_now(*state_, rules::evaluator::DecisionQuery::domain("outro.example"), now);
    EXPECT_EQ(other.action, rules::RuleAction::Allow);
    EXPECT_FALSE(other.matched_id);
}

// Of five rules and one quota, only jogo.exe may come out. r1 supplies it, cut from a full path to
// the file name and lower-cased. r2 is for another platform, r3 allows, r4 is a domain that merely
// looks like a program name, and r5 has run out. The quota names the same program again, and the
// result still holds it once.
TEST(BlockedWindowsApps, OnlyBlockedWindowsApplicationsOnceEach) {
    const auto now = rules::UtcInstant{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
    rules::RuleSetDocument doc;
    doc.rules.push_back(rule("r1", rules::RuleAction::Block, app(rules::RulePlatform::Windows, "C:\\Jogos\\Jogo.EXE")));
    doc.rules.push_back(rule("r2", rules::RuleAction::Block, app(rules::RulePlatform::Android, "com.jogo")));
    doc.rules.push_back(rule("r3", rules::RuleAction::Allow, app(rules::RulePlatform::Windows, "editor.exe")));
    doc.rules.push_back(rule("r4", rules::RuleAction::Block, domain("jogo.exe")));
    auto expired = rule("r5", rules::RuleAction::Block, app(rules::RulePlatform::Windows, "steam.exe"));
    // An expiry equal to now already counts as expired: the end instant is not part of the rule's
    // life.
    expired.expires_at = now;
    doc.rules.push_back(expired);
    rules::Quota quota;
    quota.id = "q1";
    quota.target = app(rules::RulePlatform::Windows, "jogo.exe");
    quota.minutes_per_day = 0;
    doc.quotas.push_back(quota);

    EXPECT_EQ(state::blocked_windows_apps(doc, {}, now), (std::set<std::string>{"jogo.exe"}));

    rules::RuleSetDocument other_platforms;
    other_platforms.rules.push_back(rule("a", rules::RuleAction::Block, app(rules::RulePlatform::Macos, "Jogo.app")));
    EXPECT_TRUE(state::blocked_windows_apps(other_platforms, {}, now).empty());
}

namespace {

// Builds a document with one blocking domain rule around the two values the tests vary. The
// pattern is pasted in unescaped, so it must not contain quotes or backslashes.
std::string document_text(int version, const char* pattern) {
    return std::string(R"({"schema_version": 1, "ruleset_id": "6f1c2a54-8a3e-4f0b-9a43-2f8d1c5e7b90", "version": )") +
           std::to_string(version) +
           R"(, "mode": "personal", "defaults": {"action": "allow"}, "rules": [{"id": "r1", "action": "block", )"
           R"("priority": 10, "target": {"type": "domain", "pattern": ")" + pattern + R"("}}]})";
}

// Member order matters. Members are initialised from the top down, so the folder exists before the
// stores open in it, and the state, which needs them all, comes last. Destruction runs the other
// way and removes the folder at the end.
struct StoresState {
    murvello_test::TempDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<rules::store::RuleStore> rules = rules::store::RuleStore::open(dir.path());
    std::shared_ptr<rules::categories::CategoryStore> categories = rules::categories::CategoryStore::load(dir.path());
    std::shared_ptr<state::ServiceState> state = make_state(
        clock, state::ServiceStateInit{config::ServiceConfig::defaults(dir.path()), rules, categories, nullptr, nullptr, {}, nullptr});
};

}  // namespace

TEST(RefreshSnapshot, TakesTheStoresCurrentDocument) {
    StoresState s;
    ASSERT_TRUE(s.rules->apply(document_text(1, "um.example")));
    const auto fresh = state::refresh_enforcement_snapshot(*s.state);
    ASSERT_TRUE(fresh.document);
    EXPECT_EQ(fresh.document->version, 1u);
    // Compares pointers: the snapshot must hold the very document the refresh returned, not an
    // equal copy.
    EXPECT_EQ(state::enforcement_snapshot(*s.state).document, fresh.document);

    // A reader keeps its copy after a later refresh replaced it.
    const auto held = state::enforcement_snapshot(*s.state);
    ASSERT_FALSE(s.rules->clear());
    EXPECT_FALSE(state::refresh_enforcement_snapshot(*s.state).document);
    EXPECT_EQ(held.document->version, 1u);
    EXPECT_EQ(state::decide_now(*s.state, rules::evaluator::DecisionQuery::domain("um.example"), s.clock->utc_now()).reason,
              "nenhum documento de regras aplicado");
}

// Two refreshes at once: the one that read the older document must not be the
// last to swap, or the older document stays enforced.
TEST(RefreshSnapshot, ConcurrentRefreshesLeaveTheNewestDocument) {
    StoresState s;
    ASSERT_TRUE(s.rules->apply(document_text(1, "velho.example")));

    std::mutex m;
    std::condition_variable cv;
    bool first_read = false;
    bool second_read = false;
    std::atomic<int> calls{0};
    // Called from within each refresh, on the thread that runs it, so the flags it shares with the
    // test are guarded by m.
    s.state->refresh_pause_for_testing = [&] {
        std::unique_lock lock(m);
        // The first refresh to arrive parks here and later ones only signal. The wait needs its
        // time limit: when refreshes are serialised, the second cannot signal while the first is
        // parked, and an unbounded wait would hang. A passing run therefore spends about 300 ms
        // here.
        if (calls++ == 0) {
            first_read = true;
            cv.notify_all();
            // Give the second refresh the chance to overtake; with refreshes
            // serialised it cannot read before this one has swapped.
            cv.wait_for(lock, 300ms, [&] { return second_read; });
        } else {
            second_read = true;
            cv.notify_all();
        }
    };

    std::thread older([&] { state::refresh_enforcement_snapshot(*s.state); });
    {
        // Holds the test until the older refresh is parked in the hook, so that version 2 is
        // applied while that refresh is still under way.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return first_read; });
    }
    ASSERT_TRUE(s.rules->apply(document_text(2, "novo.example")));
    std::thread newer([&] { state::refresh_enforcement_snapshot(*s.state); });
    // Both refreshes must have ended before the snapshot is judged, and before m, cv and the
    // flags, which the hook captures by reference, go out of scope.
    older.join();
    newer.join();

    const auto snap = state::enforcement_snapshot(*s.state);
    ASSERT_TRUE(snap.document);
    EXPECT_EQ(snap.document->version, 2u);
}
