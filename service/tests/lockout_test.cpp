/*
 * Checks how wrong PINs lock further attempts: five failures are free, then each one locks for
 * twice as long, from 1 second up to 300, and a right PIN clears the count. Most tests drive an
 * UnlockManager through Bench, which pairs it with a PinStore, a counter file and a hand-moved
 * clock, so no test waits in real time. The counter file carries the count over a restart. The
 * last test sends requests through the pipe dispatcher instead, to show that verify_pin and PIN
 * proofs feed one counter and that tamper reports come out of it.
 */
#include "ipc/unlock.h"
#include "ipc_fake_host.h"

#include <argon2.h>
#include <gtest/gtest.h>


using namespace murvello_test;
using namespace std::chrono_literals;
using K = unlock::UnlockErrorKind;

namespace {

// The manager reads the time through a function from clock, so clock is declared before it and is
// destroyed after it. With with_pin false no pin.json is written, which gives a store without a
// verifier.
struct Bench {
    TempDir dir;
    ManualClock clock;
    std::unique_ptr<unlock::PinStore> pins;
    std::unique_ptr<unlock::UnlockManager> manager;

    explicit Bench(bool with_pin = true) {
        if (with_pin) {
            test_write(dir / "pin.json",
                       unlock::write_stored_pin({cheap_verifier("correto"), std::chrono::system_clock::now()}));
        }
        pins = std::make_unique<unlock::PinStore>(dir / "pin.json", test_write);
        restart();
    }
    // Builds a new manager over the same counter file and clock, as a service restart would: what
    // the old one held in memory is gone and just the file carries over.
    void restart() {
        manager = std::make_unique<unlock::UnlockManager>(dir / "pin-attempts.json", test_write, clock.fn());
    }
    // An empty result means the PIN was accepted. A refusal also leaves its details in last, which
    // a later success doesn't clear; exceptions of other types pass through and fail the test.
    std::optional<K> attempt(const std::string& pin) {
        try {
            manager->verify_pin_with_backoff(*pins, pin);
            return std::nullopt;
        } catch (const unlock::UnlockFailure& f) {
            last = f.error();
            return f.error().kind;
        }
    }
    // Cuts to whole seconds, so it's exact just after a failure, while the clock hasn't moved;
    // without a lock it gives 0.
    std::chrono::seconds lock_left() const {
        auto left = unlock::time_until(manager->locked_until(), clock.now());
        return left ? std::chrono::duration_cast<std::chrono::seconds>(*left) : 0s;
    }
    // Call this before the clock has moved into the lock: with 1.5 s left, lock_left gives 1 s and
    // the lock would still hold. The extra nanosecond steps past the very end of the lock.
    void wait_out_lock() { clock.advance(lock_left() + 1ns); }
    unlock::UnlockError last;
};

}  // namespace

TEST(Lockout, LockLengthTable) {
    // From the sixth failure on the length is 2^(n-6) seconds, capped at 300: failure 14 gives
    // 256, and 15 would give 512. For 38 the power is 2^32, which no longer fits in 32 bits, and
    // the last row is the largest count the type holds; both must still give 300.
    const std::pair<std::uint32_t, int> table[] = {{1, 0},   {5, 0},   {6, 1},   {7, 2},   {8, 4},
                                                   {9, 8},   {10, 16}, {11, 32}, {12, 64}, {13, 128},
                                                   {14, 256}, {15, 300}, {16, 300}, {38, 300}, {4294967295u, 300}};
    for (auto [n, s] : table) EXPECT_EQ(unlock::lock_for_failures(n).count(), s) << n;
}

TEST(Lockout, TheHintRoundsUpSoThatWaitingAsToldIsEnough) {
    Bench b;
    for (int i = 1; i <= 6; ++i) b.attempt("errado");
    b.wait_out_lock();
    EXPECT_EQ(b.attempt("errado"), K::ProofInvalid);  // the seventh failure: locked for 2 s
    // Each row is a time since the lock began and the hint expected then. At 500 ms, 1.5 s are
    // left and the hint says 2; at 1999 ms, 1 ms is left and it says 1. Rounding down would send
    // the user back too early.
    const std::pair<std::chrono::nanoseconds, const char*> table[] = {
        {0ns, "2"}, {1ns, "2"}, {500ms, "2"}, {1s, "1"}, {1999ms, "1"}};
    std::chrono::nanoseconds waited = 0ns;
    for (auto [at, hint] : table) {
        // The rows are offsets from the start of the lock, so the clock moves by the difference to
        // the previous row.
        b.clock.advance(at - waited);
        waited = at;
        EXPECT_EQ(b.attempt("correto"), K::LockedOut);
        EXPECT_EQ(b.last.message(), std::string("muitas tentativas erradas; tente de novo em ") + hint + " segundo(s)")
            << at.count();
    }
    // Waiting the hint's seconds from the last refusal is enough.
    b.clock.advance(std::chrono::seconds(b.last.seconds));
    EXPECT_EQ(b.attempt("correto"), std::nullopt);
}

TEST(Lockout, FailuresLockAndLockedAttemptsCountNothing) {
    Bench b;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(b.attempt("errado"), K::ProofInvalid);
        EXPECT_FALSE(b.manager->locked_until().has_value());
    }
    EXPECT_EQ(b.attempt("errado"), K::ProofInvalid) << "the sixth failure is answered as a wrong PIN";
    EXPECT_EQ(b.lock_left(), 1s);
    EXPECT_EQ(b.attempt("errado"), K::LockedOut);
    EXPECT_EQ(b.last.seconds, 1u);
    EXPECT_EQ(b.last.message(), "muitas tentativas erradas; tente de novo em 1 segundo(s)");
    EXPECT_EQ(b.attempt("correto"), K::LockedOut) << "even the right PIN waits";
    // The same overlong PIN gives PinTooLong further down, once the lock is over: the lock is
    // checked before the length.
    EXPECT_EQ(b.attempt(std::string(129, 'x')), K::LockedOut);
    EXPECT_EQ(b.manager->consecutive_failures(), 6u);

    // Locks after failures 7 to 16. Each wait ends the previous lock, so the attempt is judged and
    // counted instead of being refused.
    const int expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
    for (int secs : expected) {
        b.wait_out_lock();
        EXPECT_EQ(b.attempt("errado"), K::ProofInvalid);
        EXPECT_EQ(b.lock_left().count(), secs);
    }
    b.wait_out_lock();
    EXPECT_EQ(b.attempt(std::string(129, 'x')), K::PinTooLong);
    EXPECT_EQ(b.manager->consecutive_failures(), 16u) << "a PIN that is too long is not counted";
    EXPECT_EQ(b.attempt("correto"), std::nullopt);
    EXPECT_EQ(b.manager->consecutive_failures(), 0u);
    EXPECT_FALSE(b.manager->locked_until().has_value());
}

TEST(Lockout, CounterFileFollowsEveryChange) {
    Bench b;
    EXPECT_EQ(b.attempt("correto"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(b.dir / "pin-attempts.json")) << "nothing to reset, nothing written";
    for (int i = 0; i < 3; ++i) b.attempt("errado");
    // The file is cut into a fixed head, the timestamp and a three-character tail. The two
    // assertions come first because the timestamp is found by subtracting both lengths.
    const std::string three = read_file(b.dir / "pin-attempts.json");
    const std::string head = "{\n  \"consecutive_failures\": 3,\n  \"updated_at\": \"";
    ASSERT_EQ(three.substr(0, head.size()), head) << three;
    ASSERT_EQ(three.substr(three.size() - 3), "\"\n}");
    EXPECT_TRUE(is_rfc3339_utc(three.substr(head.size(), three.size() - 3 - head.size()))) << three;
    EXPECT_EQ(b.attempt("correto"), std::nullopt);
    // A right PIN after failures writes a zero count; the file isn't removed.
    EXPECT_NE(read_file(b.dir / "pin-attempts.json").find("\"consecutive_failures\": 0"), std::string::npos);
}

TEST(Lockout, CounterSurvivesARestart) {
    Bench b;
    // Eight failures that all count: during the free ones the wait moves the clock by just 1 ns,
    // and later it steps over the lock. The eighth sets a lock of 2^(8-6) = 4 seconds.
    for (int i = 0; i < 8; ++i) {
        b.wait_out_lock();
        b.attempt("errado");
    }
    // An hour is far beyond those 4 seconds, so a lock found after the restart was set anew from
    // the stored count.
    b.clock.advance(1h);
    b.restart();
    EXPECT_EQ(b.manager->consecutive_failures(), 8u);
    EXPECT_EQ(b.lock_left(), 4s) << "the full wait is re-armed from the start";
    EXPECT_EQ(b.manager->status_json()["locked_for_seconds"], 4);
    EXPECT_EQ(b.attempt("correto"), K::LockedOut);

    test_write(b.dir / "pin-attempts.json", R"({"consecutive_failures": 5, "updated_at": null})");
    b.restart();
    EXPECT_EQ(b.manager->consecutive_failures(), 5u);
    EXPECT_FALSE(b.manager->locked_until().has_value());
    EXPECT_EQ(b.manager->status_json()["locked_for_seconds"], nullptr);

    // In order: cut-off JSON, no count, a negative count, a duplicate key, and an array with too
    // few and too many elements. Each reads as zero failures, while the two-element array below is
    // accepted as count and time.
    for (const char* garbled : {"{", R"({"updated_at": "x"})", R"({"consecutive_failures": -1})",
                                R"({"consecutive_failures": 9, "consecutive_failures": 9})", R"([7])", R"([8, "x", 1])"}) {
        SCOPED_TRACE(garbled);
        test_write(b.dir / "pin-attempts.json", garbled);
        b.restart();
        EXPECT_EQ(b.manager->consecutive_failures(), 0u);
    }
    test_write(b.dir / "pin-attempts.json", R"([7, "2026-01-01T00:00:00Z"])");
    b.restart();
    EXPECT_EQ(b.manager->consecutive_failures(), 7u);
}

TEST(Lockout, NoVerifier) {
    Bench b(false);
    EXPECT_EQ(b.attempt("qualquer"), K::PinNotSet);
    EXPECT_EQ(b.manager->consecutive_failures(), 0u);
    // This file has no updated_at and is still accepted; six failures then lock for 1 second from
    // the restart.
    test_write(b.dir / "pin-attempts.json", R"({"consecutive_failures": 6})");
    b.restart();
    EXPECT_EQ(b.attempt("qualquer"), K::LockedOut) << "the lock is checked first";
}

TEST(Lockout, BruteforceReportEveryTenthFailure) {
    TempDir dir;
    test_write(dir / "pin.json", unlock::write_stored_pin({cheap_verifier("correto"), std::chrono::system_clock::now()}));
    FakeHost host(dir.path());
    pipe_server::ConnectionContext ctx;
    ctx.hello_done = true;
    std::vector<std::size_t> reported_at;
    for (int i = 1; i <= 20; ++i) {
        // One second more than the longest lock, so each attempt is counted as a failure rather
        // than refused as locked.
        host.clock().advance(301s);
        const auto r = pipe_server::dispatch(host, ctx, R"({"v":1,"id":"1","type":"verify_pin","payload":{"pin":"errado"}})");
        EXPECT_EQ(r.reply.error->code, "proof_invalid");
        // Notes the attempt after which the list of tamper reports grew.
        if (host.tampers.size() > reported_at.size()) reported_at.push_back(static_cast<std::size_t>(i));
    }
    EXPECT_EQ(reported_at, (std::vector<std::size_t>{10, 20}));
    ASSERT_EQ(host.tampers.size(), 2u);
    EXPECT_EQ(host.tampers[0].first, "pin_bruteforce");
    EXPECT_EQ(host.tampers[0].second, json({{"consecutive_failures", 10}, {"free_attempts", 5}}));
    EXPECT_EQ(host.tampers[1].second, json({{"consecutive_failures", 20}, {"free_attempts", 5}}));

    // A PIN proof counts the same way, and a proof without its PIN counts nothing.
    host.clock().advance(301s);
    // A ruleset with PIN friction has to be in force first, since that is what makes clear_ruleset
    // ask for a proof.
    pipe_server::dispatch(host, ctx, R"({"v":1,"id":"a","type":"apply_ruleset","payload":{"document":{"ruleset_id":"r","friction":{"type":"pin"}}}})");
    auto r = pipe_server::dispatch(host, ctx, R"({"v":1,"id":"1","type":"clear_ruleset","payload":{"proof":{"kind":"pin"}}})");
    EXPECT_EQ(r.reply.error->code, "proof_required");
    EXPECT_EQ(host.get_state_json()["unlock"]["failed_attempts"], 20);
    r = pipe_server::dispatch(host, ctx, R"({"v":1,"id":"1","type":"clear_ruleset","payload":{"proof":{"kind":"pin","pin":"errado"}}})");
    EXPECT_EQ(r.reply.error->code, "proof_invalid");
    EXPECT_EQ(host.get_state_json()["unlock"]["failed_attempts"], 21);
    // The failure just counted, the 21st, set a 300-second lock and the clock hasn't moved since,
    // so begin_unlock is refused with the full wait in its message.
    r = pipe_server::dispatch(host, ctx, R"({"v":1,"id":"1","type":"begin_unlock"})");
    EXPECT_EQ(r.reply.error->code, "unlock_not_ready");
    EXPECT_EQ(r.reply.error->message, "muitas tentativas erradas; tente de novo em 300 segundo(s)");
}
