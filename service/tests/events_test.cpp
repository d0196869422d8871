/*
 * Checks the service's events from source to reader. The bus copies each published event into a
 * bounded channel per subscriber, and the emitters build tamper, health and block-hit events on
 * the shared state. A block hit first passes a once-a-minute check per name; it is then published
 * if an app window is subscribed, or kept in missed_blocks until a replay publishes it. The
 * fixture drives time through a fake clock, so the minute limits run without waiting. The shutdown
 * signal, timestamp text and the guard that ends the process after a failed change are tested here
 * as well.
 */
#include "state/events.h"

#include "log_capture.h"
#include "state/state.h"
#include "state_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

using namespace murvello_service;
using namespace std::chrono_literals;
using murvello_test::FakeClock;
using murvello_test::LogCapture;
using murvello_test::make_state;
using state::EventKind;
using state::ServiceEvent;
using ::testing::HasSubstr;

namespace {

// Whether `text` is a random (version 4) UUID, hyphenated and in lower case.
// Checked by hand: GoogleTest on Windows reads only simple regular expressions.
bool is_random_uuid(std::string_view text) {
    // 'x' stands for a lower-case hex digit and 'y' for one of 8, 9, a or b, the variant digit;
    // all other characters, the version digit 4 and the hyphens, must appear as they are.
    constexpr std::string_view shape = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    // The loop indexes text by positions of shape, so the lengths have to agree first.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        const bool fits = shape[i] == 'x'   ? hex
                          : shape[i] == 'y' ? std::string_view("89ab").find(c) != std::string_view::npos
                                            : c == shape[i];
        if (!fits) return false;
    }
    return true;
}

// The number in the detail lets a test see which events arrived and in what order; the time is
// left at its default.
ServiceEvent health(int n) {
    return ServiceEvent{EventKind::service_health, {}, {{"n", n}}};
}

// Empties the channel without blocking, so it returns only what is queued at the moment of the
// call.
std::vector<ServiceEvent> drain(state::EventReceiver& r) {
    std::vector<ServiceEvent> out;
    while (auto e = r.try_receive()) out.push_back(std::move(*e));
    return out;
}

class EventsTest : public ::testing::Test {
protected:
    // Must stay declared before state_: members are initialised in this order and make_state
    // receives the clock. Advancing it moves the time the state sees.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<state::ServiceState> state_ = make_state(clock_);
};

}  // namespace

// Public and internal subscriptions draw their ids from one sequence, and both get each event in
// the order of publishing.
TEST(EventBus, DeliversToEverySubscriberAndIdsStartAtOne) {
    state::EventBus bus;
    auto a = bus.subscribe();
    auto b = bus.subscribe_internal();
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(b.id, 2u);
    bus.publish(health(1));
    bus.publish(health(2));
    for (auto* r : {&a.receiver, &b.receiver}) {
        const auto got = drain(*r);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].detail["n"], 1);
        EXPECT_EQ(got[1].detail["n"], 2);
    }
    // Counts events, not deliveries: two events to two subscribers make 2, not 4.
    EXPECT_EQ(bus.published_count(), 2u);
}

TEST(EventBus, FullChannelLosesOnlyItsOwnCopies) {
    state::EventBus bus;
    auto stalled = bus.subscribe();
    auto reading = bus.subscribe();
    for (int i = 0; i < 300; ++i) {
        bus.publish(health(i));
        // Emptying this channel in each round keeps it from filling, so all the drops counted
        // below come from the stalled one.
        ASSERT_TRUE(reading.receiver.try_receive());
    }
    const auto got = drain(stalled.receiver);
    // A full channel refuses the new event and keeps the old ones: of 0 to 299 the first 256 stay
    // and 300 - 256 = 44 are dropped.
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got.front().detail["n"], 0);
    EXPECT_EQ(got.back().detail["n"], 255);
    EXPECT_EQ(bus.dropped_count(), 44u);
    // Room again: the next event arrives.
    bus.publish(health(300));
    EXPECT_EQ(stalled.receiver.try_receive()->detail["n"], 300);
    // Losing events does not end a subscription; the stalled reader is still counted.
    EXPECT_EQ(bus.subscriber_count(), 2u);
}

TEST(EventBus, DroppedReceiverIsRemovedAtTheNextPublishAndUnsubscribeCloses) {
    state::EventBus bus;
    auto kept = bus.subscribe();
    {
        auto gone = bus.subscribe();
        EXPECT_EQ(bus.pipe_subscriber_count(), 2u);
    }
    // The entry of the destroyed receiver remains in the bus until a publish finds it dead, so
    // this count still includes it.
    EXPECT_EQ(bus.subscriber_count(), 2u);
    EXPECT_EQ(bus.pipe_subscriber_count(), 1u);  // a dropped receiver is no one watching
    bus.publish(ServiceEvent{EventKind::tamper, {}, nlohmann::json::object()});
    EXPECT_EQ(bus.subscriber_count(), 1u);

    bus.unsubscribe(999);  // unknown: nothing changes
    EXPECT_EQ(bus.subscriber_count(), 1u);

    // The tamper event published above is still queued. Closing does not discard it, so the first
    // receive succeeds whether the unsubscribe comes before or after it, and only the second
    // reports the end.
    std::thread waiter([&] {
        // Takes the queued event, then sees the close.
        EXPECT_TRUE(kept.receiver.receive());
        EXPECT_FALSE(kept.receiver.receive());
    });
    bus.unsubscribe(kept.id);
    waiter.join();
    EXPECT_TRUE(kept.receiver.closed());
    EXPECT_EQ(bus.subscriber_count(), 0u);
    bus.publish(health(1));  // no subscriber: fine
}

TEST_F(EventsTest, TamperEventsAreCountedLoggedAndCarryFreshIds) {
    LogCapture log;
    auto sub = state_->events.subscribe_internal();
    // Two identical calls on purpose: tamper events are not merged, so both are counted and
    // delivered, told apart by their event_id alone.
    state::emit_tamper(*state_, "pin_bruteforce", {{"tentativas", 5}});
    state::emit_tamper(*state_, "pin_bruteforce", {{"tentativas", 5}});

    EXPECT_EQ(state_->counters.tamper_events.load(), 2u);
    EXPECT_THAT(log.text(), HasSubstr(" WARN evento de adulteração detectado tipo=\"pin_bruteforce\" "
                                      "detalhe=\"{\\\"tentativas\\\":5}\"\n"));
    const auto got = drain(sub.receiver);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& e : got) {
        EXPECT_EQ(e.kind, EventKind::tamper);
        // The fake clock has not moved since the calls, so the time can be compared exactly.
        EXPECT_EQ(e.occurred_at, clock_->utc_now());
        EXPECT_EQ(e.detail["tamper_kind"], "pin_bruteforce");
        EXPECT_EQ(e.detail["detail"], (nlohmann::json{{"tentativas", 5}}));
        const auto id = e.detail["event_id"].get<std::string>();
        EXPECT_TRUE(is_random_uuid(id)) << id;
    }
    EXPECT_NE(got[0].detail["event_id"], got[1].detail["event_id"]);
}

TEST_F(EventsTest, HealthEventCarriesIsUp) {
    auto sub = state_->events.subscribe();
    // The argument wins over an "is_up" already in the detail, so true replaces the false given
    // here. A detail that is not an object, as in the next call, is put under the key "detail".
    // Keys come out sorted, which makes comparing the dumped text reliable.
    state::emit_service_health(*state_, true, {{"reason", "service_started"}, {"is_up", false}});
    state::emit_service_health(*state_, false, "texto");
    const auto got = drain(sub.receiver);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, EventKind::service_health);
    EXPECT_EQ(got[0].detail.dump(), R"({"is_up":true,"reason":"service_started"})");
    EXPECT_EQ(got[1].detail.dump(), R"({"detail":"texto","is_up":false})");
    EXPECT_EQ(state_->counters.tamper_events.load(), 0u);
}

TEST_F(EventsTest, BlockHitsOfOneNameAtMostOncePerMinute) {
    auto sub = state_->events.subscribe();
    // Each pair is a second since the start and whether the hit is recorded. A suppressed hit does
    // not extend the minute: if the one at 59 did, the one at 61 would be suppressed. The one at
    // 90 is measured from 61.
    const std::vector<std::pair<int, bool>> timeline = {{0, true}, {30, false}, {59, false}, {61, true}, {90, false}};
    int at = 0;
    for (const auto& [second, recorded] : timeline) {
        // The timeline is absolute but the clock moves by steps, hence the difference from the
        // previous entry.
        clock_->advance(std::chrono::seconds(second - at));
        at = second;
        state::record_block_hit(*state_, "x.example", std::string_view("r1"));
        EXPECT_EQ(drain(sub.receiver).size(), recorded ? 1u : 0u) << "at " << second << " s";
    }
    // Another name has its own minute, so it is recorded although x.example is suppressed at this
    // moment.
    state::record_block_hit(*state_, "y.example", std::nullopt);
    const auto got = drain(sub.receiver);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, EventKind::block_hit);
    EXPECT_EQ(got[0].detail.dump(), R"({"hostname":"y.example","rule_id":null,"target_type":"domain"})");
    // Recording a hit leaves the count of blocked queries alone; a caller that wants it raised
    // must do so itself.
    EXPECT_EQ(state_->counters.dns_blocked.load(), 0u);
}

TEST_F(EventsTest, FullDedupTableIsPrunedThenCleared) {
    auto sub = state_->events.subscribe();
    // 512 different names fill the table to its limit, all within the same instant of the fake
    // clock.
    for (int i = 0; i < 512; ++i) state::record_block_hit(*state_, "n" + std::to_string(i), std::nullopt);
    EXPECT_EQ(drain(sub.receiver).size(), 256u);  // the channel's bound; the rest were dropped
    clock_->advance(1s);
    // 512 fresh entries: nothing to prune, so the table is cleared...
    state::record_block_hit(*state_, "novo", std::nullopt);
    // ...and a name seen a second ago counts as new again.
    state::record_block_hit(*state_, "n0", std::nullopt);
    // One event for "novo" and one for "n0"; had the table kept its entries, "n0" would still be
    // inside its minute and only one would arrive.
    EXPECT_EQ(drain(sub.receiver).size(), 2u);
}

TEST_F(EventsTest, FullDedupTableDropsOnlyTheAgedEntriesWhenThatMakesRoom) {
    auto sub = state_->events.subscribe();
    // Returns how many of the names were recorded. Draining after each hit keeps the channel from
    // overflowing, so a missing event can only mean a suppressed one.
    auto hits = [&](int from, int to) {
        std::size_t n = 0;
        for (int i = from; i < to; ++i) {
            state::record_block_hit(*state_, "n" + std::to_string(i), std::nullopt);
            n += drain(sub.receiver).size();
        }
        return n;
    };
    EXPECT_EQ(hits(0, 256), 256u);
    clock_->advance(61s);
    EXPECT_EQ(hits(256, 512), 256u);
    // Full: the 256 aged entries go, the 256 fresh ones stay.
    EXPECT_EQ(hits(512, 513), 1u);
    EXPECT_EQ(hits(256, 512), 0u);
    EXPECT_EQ(hits(0, 1), 1u);
    // Still within their minute after the table moved them around.
    clock_->advance(58s);
    // These names were recorded at 61 s and the clock now stands at 119 s, so they are 58 s old.
    // Two seconds later they are exactly 60 s old and count as new: the minute excludes its end.
    EXPECT_EQ(hits(256, 512), 0u);
    clock_->advance(2s);
    EXPECT_EQ(hits(256, 258), 2u);
}

TEST_F(EventsTest, MissedBlocksKeepTheNewest512AndReplayOldestFirst) {
    // No app window is subscribed yet, so the hits are kept. The list holds 512, so the oldest 600
    // - 512 = 88 go and "n88" becomes the first.
    for (int i = 0; i < 600; ++i) state::record_block_hit(*state_, "n" + std::to_string(i), std::nullopt);
    ASSERT_EQ(state_->missed_blocks.size(), 512u);
    EXPECT_EQ(state_->missed_blocks.front().hostname, "n88");
    EXPECT_EQ(state_->missed_blocks.back().hostname, "n599");

    LogCapture log;
    // The subscription has to come before the replay, which hands the kept hits to whoever is
    // subscribed at that time.
    auto sub = state_->events.subscribe();
    state::replay_missed_blocks(*state_);
    EXPECT_THAT(log.text(), HasSubstr(" INFO entregando bloqueios de domínio que aconteceram com a janela fechada "
                                      "quantidade=512\n"));
    // A fresh channel holds 256: a reader that does not keep up loses the rest
    // of the replay, like any other burst.
    const auto got = drain(sub.receiver);
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got.front().detail["hostname"], "n88");
    // 256 entries from n88 on end at 88 + 255 = 343.
    EXPECT_EQ(got.back().detail["hostname"], "n343");
    // The list is emptied by the replay even though the channel took only half of it; what
    // overflowed is not kept for another try.
    EXPECT_TRUE(state_->missed_blocks.empty());
}

TEST_F(EventsTest, NothingToReplayLogsNothing) {
    LogCapture log;
    auto sub = state_->events.subscribe();
    state::replay_missed_blocks(*state_);
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(sub.receiver.try_receive());
}

// The report thread is always subscribed; block hits must still be kept for
// the next app window instead of going only to it.
TEST_F(EventsTest, BlockHitsAreKeptWhileOnlyTheReportThreadListens) {
    auto report = state_->events.subscribe_internal();
    state::record_block_hit(*state_, "a.example", std::string_view("r1"));
    // A hit that is kept is not published at the same time, so even the internal subscriber sees
    // nothing yet.
    EXPECT_FALSE(report.receiver.try_receive());
    ASSERT_EQ(state_->missed_blocks.size(), 1u);

    auto app = state_->events.subscribe();
    state::replay_missed_blocks(*state_);
    auto replayed = app.receiver.try_receive();
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->detail["hostname"], "a.example");

    // With the app window subscribed, hits go out at once and nothing is kept.
    state::record_block_hit(*state_, "b.example", std::nullopt);
    EXPECT_EQ(app.receiver.try_receive()->detail["hostname"], "b.example");
    EXPECT_TRUE(state_->missed_blocks.empty());

    // After the window closes, hits are kept again.
    state_->events.unsubscribe(app.id);
    state::record_block_hit(*state_, "c.example", std::nullopt);
    EXPECT_EQ(state_->missed_blocks.size(), 1u);
}

// The DNS workers hand in the blocked names of a burst at once: the burst is
// recorded as the same hits one by one would be, in order.
TEST_F(EventsTest, ABurstOfBlockHitsIsRecordedInOrderOncePerName) {
    // "a.example" comes twice, and the second falls within the minute the first one started, so
    // four records give three hits.
    const std::vector<state::BlockHitRecord> burst = {
        {"a.example", "r1"}, {"b.example", std::nullopt}, {"a.example", "r1"}, {"c.example", "r2"}};

    state::record_block_hits(*state_, burst);  // no app window: kept for later
    ASSERT_EQ(state_->missed_blocks.size(), 3u);
    EXPECT_EQ(state_->missed_blocks[0].hostname, "a.example");
    EXPECT_EQ(state_->missed_blocks[0].rule_id, std::optional<std::string>("r1"));
    EXPECT_EQ(state_->missed_blocks[1].hostname, "b.example");
    EXPECT_EQ(state_->missed_blocks[1].rule_id, std::nullopt);
    EXPECT_EQ(state_->missed_blocks[2].hostname, "c.example");

    auto app = state_->events.subscribe();
    state::replay_missed_blocks(*state_);
    EXPECT_EQ(drain(app.receiver).size(), 3u);
    // The same names within their minute: nothing new.
    state::record_block_hits(*state_, burst);
    EXPECT_TRUE(drain(app.receiver).empty());

    clock_->advance(61s);
    // After 61 s the names count as new again. An app window is now subscribed, so they are
    // published and none is added to missed_blocks.
    state::record_block_hits(*state_, burst);
    const auto got = drain(app.receiver);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].detail.dump(), R"({"hostname":"a.example","rule_id":"r1","target_type":"domain"})");
    EXPECT_EQ(got[1].detail.dump(), R"({"hostname":"b.example","rule_id":null,"target_type":"domain"})");
    EXPECT_EQ(got[2].detail.dump(), R"({"hostname":"c.example","rule_id":"r2","target_type":"domain"})");
    EXPECT_TRUE(state_->missed_blocks.empty());
}

TEST(ShutdownSignal, TriggerWakesWaitersAndStaysSet) {
    state::ShutdownSignal signal;
    // False means that the time ran out without a trigger.
    EXPECT_FALSE(signal.wait_timeout(1ms));
    std::vector<std::thread> waiters;
    std::atomic<int> woke{0};
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            // Each waits in steps like the service's loops; far less than a minute passes.
            const auto until = std::chrono::steady_clock::now() + 60s;
            // The loop repeats after a timeout. The deadline makes a waiter that was not woken
            // leave without counting, so the test fails on the count instead of hanging.
            while (!signal.wait_timeout(60s)) {
                if (std::chrono::steady_clock::now() > until) return;
            }
            ++woke;
        });
    }
    // Some threads may not have begun to wait yet; they still get through because the signal stays
    // set.
    signal.trigger();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_TRUE(signal.wait_timeout(60s));
    EXPECT_TRUE(signal.is_set());
}

// A trigger landing between the waiter's check of the flag and its wait must
// still end that wait; a lost wake-up would leave it waiting out the hour.
TEST(ShutdownSignal, ATriggerRacingTheWaitIsNotLost) {
    for (int round = 0; round < 200; ++round) {
        // A fresh signal per round, as it stays set once triggered. The thread is joined before
        // the round ends because it refers to this local signal.
        state::ShutdownSignal signal;
        std::thread trigger([&] { signal.trigger(); });
        EXPECT_TRUE(signal.wait_timeout(std::chrono::hours(1)));
        trigger.join();
    }
}

TEST(EventBus, AKindFilteredSubscriptionIsOfferedThatKindAlone) {
    state::EventBus bus;
    auto all = bus.subscribe_internal();
    auto tamper = bus.subscribe_internal(EventKind::tamper);
    // Ten more than a channel holds. With the tamper event the unfiltered channel is offered 256 +
    // 11 events and loses 11; the filtered one is offered just the last, and what its filter skips
    // does not count as dropped.
    for (std::size_t i = 0; i < state::EventBus::kChannelCapacity + 10; ++i) {
        bus.publish(ServiceEvent{EventKind::block_hit, {}, {{"n", i}}});
    }
    bus.publish(ServiceEvent{EventKind::tamper, {}, {{"tamper_kind", "x"}}});
    const auto got = drain(tamper.receiver);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, EventKind::tamper);
    // Only the unfiltered channel overflowed.
    EXPECT_EQ(drain(all.receiver).size(), state::EventBus::kChannelCapacity);
    EXPECT_EQ(bus.dropped_count(), 11u);
}

TEST(Timestamps, FewestExactFractionDigits) {
    using namespace std::chrono;
    const auto base = sys_days{year{2026} / 12 / 14} + hours(13) + minutes(5) + seconds(9);
    // The fraction has no digits, three, six or nine, whichever is the shortest that loses
    // nothing. The 1969 entry lies half a second before the epoch: the seconds must round down, to
    // 59 with .500 left over, not toward zero.
    const std::vector<std::pair<state::UtcTime, const char*>> cases = {
        {base, "2026-12-14T13:05:09Z"},
        {base + milliseconds(120), "2026-12-14T13:05:09.120Z"},
        {base + microseconds(1), "2026-12-14T13:05:09.000001Z"},
        {base + nanoseconds(5), "2026-12-14T13:05:09.000000005Z"},
        {sys_days{year{1969} / 12 / 31} + hours(23) + minutes(59) + seconds(59) + milliseconds(500),
         "1969-12-31T23:59:59.500Z"},
    };
    for (const auto& [t, text] : cases) {
        EXPECT_EQ(state::timestamp_text(t), text);
        EXPECT_EQ(state::timestamp_json(t), text);
    }
    EXPECT_EQ(state::event_kind_name(EventKind::blocklist_updated), "blocklist_updated");
}

TEST(PoisonGuard, HolderThatFailsEndsTheProcessWithTheMessage) {
    // The block runs in a child process, and the message is looked for in its error output.
    EXPECT_DEATH(
        {
            std::mutex m;
            try {
                // The exception destroys the guard while the stack unwinds, and that is where the
                // process must end. If the guard merely released the lock, the handler below would
                // swallow the exception, the block would finish normally and the death test would
                // fail.
                state::PoisonGuard<std::lock_guard<std::mutex>> guard(m, "anel envenenado");
                throw std::runtime_error("falha no meio da alteração");
            } catch (const std::exception&) {
            }
        },
        "anel envenenado");
}
