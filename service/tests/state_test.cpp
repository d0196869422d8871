#include "state.h"

#include "state_fixture.h"

#include <gtest/gtest.h>

using namespace murvello_service;
using namespace std::chrono_literals;
using murvello_test::FakeClock;
using murvello_test::make_state;
using state::UninstallOutcome;

namespace {

class StateTest : public testing::Test {
protected:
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
    EXPECT_FALSE(state::record_uninstall_outcome(*state_, UninstallOutcome::pin_rejected));
    clock_->advance(60s);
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
    EXPECT_EQ(state::counters_json(*state_).dump(),
              R"({"dns_allowed":0,"dns_blocked":0,"dns_malformed":0,"dns_queries":3,"dns_upstream_errors":0,)"
              R"("pipe_rejected_peers":0,"pipe_requests":0,"tamper_events":0,"wfp_reinstalls":1})");
}

TEST_F(StateTest, WfpStateIsReplacedWhole) {
    EXPECT_EQ(state::wfp_health(*state_), state::WfpState{});
    state::WfpState w;
    w.installed = true;
    w.filter_count = 7;
    w.blocked_names = {"jogo.exe"};
    w.last_applied_at = clock_->utc_now();
    state::set_wfp_state(*state_, w);
    EXPECT_EQ(state::wfp_health(*state_), w);
}

TEST_F(StateTest, StartInstantsAndInitialSnapshot) {
    EXPECT_EQ(state_->started, clock_->monotonic_now());
    EXPECT_EQ(state_->started_at, clock_->utc_now());
    EXPECT_FALSE(state_->dns_proxy_running.load());
    const auto snap = state::enforcement_snapshot(*state_);
    ASSERT_TRUE(snap.categories);
    EXPECT_TRUE(snap.categories->empty());
    EXPECT_FALSE(snap.document);
}
