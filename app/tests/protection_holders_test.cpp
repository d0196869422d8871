/*
 * Checks how protection is paused and resumed, from the wait that releases a pause to the card
 * that reports the result. The fixture joins a fake adapter, an in-memory database and a recording
 * sync to a ProtectionController, and the tests read what each was left with. Order matters: a
 * pause touches local state only after the service accepts the proof, and resuming must forget the
 * applied record before it sends the rules. The unlock and recent-hits tests use no database and
 * push events through the fake's stream.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "core/repositories/rule_set_sync_service.h"
#include "core/state/stream.h"
#include "core/store/database.h"
#include "db_test_support.h"
#include "features/protection/protection_card_view_model.h"
#include "features/protection/protection_holders.h"
#include "features/protection/protection_port.h"
#include "l10n/l10n.h"
#include "kid_fake_adapter.h"
#include "task_wait.h"
#include "wait_until.h"

namespace protection_holders_test {

using namespace murvello;
using murvello::testing::waitUntil;
using murvello::testing::await;

namespace {

// The enforcement side of a pause: a friction the test starts and releases,
// a proof it accepts or refuses, and the events it pushes.
class FakeProtectionAdapter : public kid_test::FakeKidAdapter {
public:
    // While set, beginUnlock throws unlock_busy with this text, after counting the call.
    std::optional<QString> beginRefusal;
    // Delivered while begin_unlock is being answered.
    std::optional<QString> readyDuringBegin;
    QString acceptedToken = QStringLiteral("tok-1");
    int beginCalls = 0;
    // One source feeds the streams handed out by events(), so ready and hit reach whichever
    // controller was built on them.
    StreamSource<EnforcementEvent> source;

    Stream<EnforcementEvent> events() override { return source.stream(); }
    QCoro::Task<void> beginUnlock() override {
        ++beginCalls;
        if (beginRefusal) throw EnforcementException(QStringLiteral("unlock_busy"), *beginRefusal);
        if (readyDuringBegin) source.add(UnlockReadyEvent{QDateTime::currentDateTimeUtc(), *readyDuringBegin});
        co_return;
    }
    QCoro::Task<void> clearRuleSet(UnlockProof proof) override {
        ++clearCalls;
        if (const auto* friction = std::get_if<FrictionProof>(&proof); friction && friction->token == acceptedToken) {
            co_return;
        }
        // Reached by a friction proof with the wrong token as well. It holds no PinProof, so given
        // is null and it is refused with the same code as a wrong PIN. A PIN proof is also refused
        // when the fake has no PIN set.
        const auto* given = std::get_if<PinProof>(&proof);
        if (!given || !pin || given->pin != *pin)
            throw EnforcementException(QStringLiteral("proof_invalid"), QStringLiteral("PIN incorreto"));
    }
    void ready(const QString& token) { source.add(UnlockReadyEvent{QDateTime::currentDateTimeUtc(), token}); }
    void hit(const QString& target) {
        source.add(BlockHitEvent{QDateTime::currentDateTimeUtc(), target, std::nullopt, BlockHitTargetType::domain});
    }
};

// Records each apply and what was recorded as applied at that moment.
class RecordingSync : public RuleSetSyncService {
public:
    explicit RecordingSync(AppDatabase& database) : database_(database) {}
    QCoro::Task<void> applyFromLocal(bool rethrow) override {
        // Read before a refusal is thrown, so the state at the moment of the call is recorded for
        // refused calls too.
        auto reading = database_.appliedDocument();
        appliedAtCall.push_back((co_await reading).has_value());
        rethrowFlags.push_back(rethrow);
        if (refuse) throw EnforcementException(QStringLiteral("ruleset_invalid"), QStringLiteral("regras recusadas"));
    }
    QCoro::Task<void> syncNow(QString) override { co_return; }

    std::vector<bool> appliedAtCall;
    std::vector<bool> rethrowFlags;
    // Makes applyFromLocal throw whatever its rethrow argument says; the argument is only
    // recorded.
    bool refuse = false;

private:
    // A reference only, so the database must outlive the sync. The fixture declares the database
    // first and so destroys it after the sync.
    AppDatabase& database_;
};

class ProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        adapter = std::make_shared<FakeProtectionAdapter>();
        database = std::shared_ptr<AppDatabase>(AppDatabase::memory());
        sync = std::make_shared<RecordingSync>(*database);
        ProtectionSetup setup;
        setup.database = database;
        setup.adapter = adapter;
        setup.sync = sync;
        // The outer lambda is not a coroutine: it counts and returns. The coroutine inside
        // captures nothing, because a coroutine lambda reads its captures from the lambda object,
        // which may be gone by the time it resumes.
        setup.refreshState = [this]() -> QCoro::Task<void> {
            ++refreshes;
            return []() -> QCoro::Task<void> { co_return; }();
        };
        // A fixed time with 250 ms in it, so the text of the pause mark can be compared to the
        // millisecond.
        setup.clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0, 5, 250), Qt::UTC); };
        protection = std::make_unique<ProtectionController>(setup);
        // Each test starts with a document recorded as applied, so that forgetting it can be seen.
        await(database->saveAppliedDocument(murvello::testing::makeDocument(QStringLiteral("own"), 4), {QStringLiteral("own")}));
    }
    void TearDown() override { murvello::testing::settle(*database); }

    std::optional<QString> mark() { return await(database->setting(QStringLiteral("protection.paused"))); }
    bool appliedRecorded() { return await(database->appliedDocument()).has_value(); }

    std::shared_ptr<FakeProtectionAdapter> adapter;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<RecordingSync> sync;
    std::unique_ptr<ProtectionController> protection;
    int refreshes = 0;
};

// An exception_ptr can be examined only by rethrowing it. The pointer must not be null, so callers
// need a failure to have been stored.
QString codeOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EnforcementException& e) {
        return e.code();
    } catch (...) {
        return QStringLiteral("other");
    }
}

}  // namespace

// --- the unlock friction --------------------------------------------------------------

TEST(ProtectionUnlock, FrictionsStartAsAgreedAndOnlyTheServiceReleases) {
    auto adapter = std::make_shared<FakeProtectionAdapter>();
    QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // The clock reads the local variable by reference, so moving now moves the controller's time.
    UnlockController unlock(adapter, adapter->events(), [&now] { return now; });
    using Kind = UnlockFlowState::Kind;

    // A PIN is its own proof: nothing is asked of the service.
    await(unlock.begin(Friction{FrictionType::pin, std::nullopt}));
    EXPECT_EQ(unlock.state(), UnlockFlowState::idle());
    EXPECT_EQ(adapter->beginCalls, 0);

    // No wait: starting until the event, no countdown.
    await(unlock.begin(Friction{FrictionType::none, std::nullopt}));
    EXPECT_EQ(unlock.state().kind, Kind::starting);
    EXPECT_FALSE(unlock.ticking());
    adapter->ready(QStringLiteral("t-none"));
    EXPECT_EQ(unlock.state(), UnlockFlowState::ready(QStringLiteral("t-none")));

    // A delay of 0 s, or one without seconds: counting at zero, no ticker.
    for (const auto seconds : {std::optional<std::int64_t>(0), std::optional<std::int64_t>()}) {
        // begin replaces whatever the last friction left, here the release t-none and then a count
        // at zero. Zero is not a release: the state stays counting until the service's event.
        await(unlock.begin(Friction{FrictionType::delay, seconds}));
        EXPECT_EQ(unlock.state(), UnlockFlowState::counting(std::chrono::milliseconds(0)));
        EXPECT_FALSE(unlock.ticking());
    }

    // A real wait counts down on the clock and stays at zero until the event.
    await(unlock.begin(Friction{FrictionType::delay, 300}));
    EXPECT_EQ(unlock.state(), UnlockFlowState::counting(std::chrono::seconds(300)));
    EXPECT_TRUE(unlock.ticking());
    now = now.addSecs(1);
    unlock.tick();
    EXPECT_EQ(unlock.state(), UnlockFlowState::counting(std::chrono::seconds(299)));
    now = now.addSecs(400);
    // 401 s have passed of a 300 s wait. The rest is held at zero instead of going to -101 s, and
    // the ticker stops, as there is nothing left to count.
    unlock.tick();
    EXPECT_EQ(unlock.state(), UnlockFlowState::counting(std::chrono::milliseconds(0)));
    EXPECT_FALSE(unlock.ticking());
    unlock.tick();
    EXPECT_EQ(unlock.state().kind, Kind::counting);
    adapter->ready(QStringLiteral("t-delay"));
    EXPECT_EQ(unlock.state(), UnlockFlowState::ready(QStringLiteral("t-delay")));

    // A ready event after a cancel still releases.
    unlock.cancel();
    EXPECT_EQ(unlock.state(), UnlockFlowState::idle());
    adapter->ready(QStringLiteral("t-late"));
    EXPECT_EQ(unlock.state(), UnlockFlowState::ready(QStringLiteral("t-late")));
}

TEST(ProtectionUnlock, ARefusalToStartFailsAndAnEarlyReleaseIsKept) {
    auto adapter = std::make_shared<FakeProtectionAdapter>();
    UnlockController unlock(adapter, adapter->events());

    adapter->beginRefusal = QStringLiteral("Já existe uma espera em andamento.");
    await(unlock.begin(Friction{FrictionType::delay, 60}));
    // The state carries a general sentence in place of the adapter's own text, and a refused wait
    // starts no ticker.
    EXPECT_EQ(unlock.state(), UnlockFlowState::failed(QStringLiteral("The protection service couldn't complete the operation.")));
    EXPECT_FALSE(unlock.ticking());

    // The event came while the service's reply was awaited: no countdown after it.
    adapter->beginRefusal.reset();
    adapter->readyDuringBegin = QStringLiteral("t-early");
    // The release arrives before begin has its reply. Going on to count 60 s would overwrite the
    // token, and the wait would then be for an event already delivered.
    await(unlock.begin(Friction{FrictionType::delay, 60}));
    EXPECT_EQ(unlock.state(), UnlockFlowState::ready(QStringLiteral("t-early")));
    EXPECT_FALSE(unlock.ticking());
}

// --- pausing and resuming ---------------------------------------------------------------

TEST_F(ProtectionTest, ARefusedProofLeavesNoMarkAndTheAppliedRecord) {
    adapter->pin = QStringLiteral("1234");
    // The service's refusal comes before any local change: no mark is written, the applied record
    // stays and the state is not refreshed.
    await(protection->pause(PinProof{QStringLiteral("9999")}));
    EXPECT_EQ(protection->status(), ProtectionController::Status::failed);
    EXPECT_EQ(codeOf(protection->error()), QStringLiteral("proof_invalid"));
    EXPECT_FALSE(mark());
    EXPECT_TRUE(appliedRecorded());
    EXPECT_EQ(refreshes, 0);

    // A friction token the service does not know is refused the same way.
    await(protection->pause(FrictionProof{QStringLiteral("stale")}));
    EXPECT_EQ(protection->status(), ProtectionController::Status::failed);
    EXPECT_FALSE(mark());
}

TEST_F(ProtectionTest, AnAcceptedPauseMarksForgetsAndResumingSendsTheRulesAgain) {
    await(protection->pause(FrictionProof{QStringLiteral("tok-1")}));
    EXPECT_EQ(protection->status(), ProtectionController::Status::done);
    EXPECT_EQ(mark(), QStringLiteral("2026-03-01T12:00:05.250Z"));
    // With the service's rules cleared, a record left here would make the same rules look as if
    // they were still in force.
    EXPECT_FALSE(appliedRecorded());
    EXPECT_EQ(refreshes, 1);

    await(protection->activate());
    EXPECT_EQ(protection->status(), ProtectionController::Status::done);
    EXPECT_FALSE(mark());
    ASSERT_EQ(sync->appliedAtCall.size(), 1u);
    // The resume asks for errors to be passed on, so a refused apply can end up in the status.
    EXPECT_TRUE(sync->rethrowFlags[0]);
    EXPECT_EQ(refreshes, 2);
}

TEST_F(ProtectionTest, ResumingSendsTheRulesEvenWhenTheAppliedRecordSurvivedThePause) {
    // As after a pause whose local clean-up failed: the record is still there.
    await(database->putSetting(QStringLiteral("protection.paused"), QStringLiteral("2026-03-01T12:00:00.000Z")));
    await(protection->activate());
    ASSERT_EQ(sync->appliedAtCall.size(), 1u);
    EXPECT_FALSE(sync->appliedAtCall[0]) << "the merged rules would be taken as already applied";
}

TEST_F(ProtectionTest, AFailedResumeKeepsTheMarkRemovedAndReportsTheRefusal) {
    await(database->putSetting(QStringLiteral("protection.paused"), QStringLiteral("x")));
    sync->refuse = true;
    await(protection->activate());
    EXPECT_EQ(protection->status(), ProtectionController::Status::failed);
    EXPECT_EQ(protectionFailureText(protection->error()),
              QStringLiteral("The protection service couldn't complete the operation."));
    // A refused apply does not put the mark back, and the state is refreshed on this path as well.
    EXPECT_FALSE(mark());
    EXPECT_EQ(refreshes, 1);
}

TEST_F(ProtectionTest, DeviceAdministrationIsRefusedOnThisPlatform) {
    // The refusal ends in the status and error, not in an exception out of the call.
    await(protection->removeDeviceAdmin());
    EXPECT_EQ(protection->status(), ProtectionController::Status::failed);
    EXPECT_EQ(codeOf(protection->error()), QStringLiteral("unsupported"));
}

TEST_F(ProtectionTest, AtStartAMarkIsDroppedOnlyWhenTheServiceStillHoldsItsRules) {
    // The mark need not be a time here: that it is present is what counts.
    await(database->putSetting(QStringLiteral("protection.paused"), QStringLiteral("x")));
    EnforcementState cleared;
    // A default state reports no rules in force, which agrees with the mark, so it stays and
    // nothing is sent.
    await(protection->reconcile(cleared));
    EXPECT_TRUE(mark());
    EXPECT_TRUE(sync->appliedAtCall.empty());

    EnforcementState enforcing;
    // An active service with an applied version contradicts the mark: the pause is not in force.
    enforcing.status = EnforcementStatus::active;
    enforcing.appliedVersion = 4;
    await(protection->reconcile(enforcing));
    EXPECT_FALSE(mark());
    // The edits made while the mark held them back reach the service.
    EXPECT_EQ(sync->appliedAtCall.size(), 1u);
}

// --- recent block hits --------------------------------------------------------------------

TEST(ProtectionRecentHits, NewestFirstAndNeverMoreThanTwenty) {
    class Log : public BlockHitLog {
    public:
        // Gives one stored hit, whatever limit is asked for.
        QCoro::Task<std::vector<BlockHitEvent>> recent(int) override {
            co_return std::vector<BlockHitEvent>{
                BlockHitEvent{QDateTime::currentDateTimeUtc(), QStringLiteral("old.example"), std::nullopt, std::nullopt}};
        }
    };
    auto adapter = std::make_shared<FakeProtectionAdapter>();
    RecentBlockHitsController hits(std::make_shared<Log>(), adapter->events());
    // The stored hits are loaded before live ones are sent, so the old hit has its place when the
    // list overflows.
    ASSERT_TRUE(waitUntil([&] { return !hits.loading(); }));
    ASSERT_EQ(hits.count(), 1);
    // One stored hit and 25 live ones make 26, six over the limit. The oldest six go, old.example
    // and h0 to h4, which leaves h24 at the front and h5 at the back.
    for (int i = 0; i < 25; ++i) adapter->hit(QStringLiteral("h%1.example").arg(i));
    ASSERT_EQ(hits.count(), 20);
    EXPECT_EQ(hits.hits().front().target, QStringLiteral("h24.example"));
    EXPECT_EQ(hits.hits().back().target, QStringLiteral("h5.example"));
}

// --- the card's switch ---------------------------------------------------------------------

TEST_F(ProtectionTest, TheCardSaysWhetherSwitchingOnWorked) {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    ProtectionHolders holders;
    // The empty deleter leaves ownership with the fixture's unique_ptr; an ordinary shared_ptr
    // would delete the controller a second time.
    holders.protection = std::shared_ptr<ProtectionController>(protection.get(), [](ProtectionController*) {});
    ProtectionPort port(holders);
    ProtectionCardViewModel card;
    card.setPort(&port);
    QSignalSpy messages(&card, &ProtectionCardViewModel::message);
    QSignalSpy sheets(&card, &ProtectionCardViewModel::openUnlockSheet);

    // Off never pauses directly: it asks for the unlock sheet.
    card.toggle(false);
    EXPECT_EQ(sheets.count(), 1);
    EXPECT_TRUE(sync->appliedAtCall.empty());
    card.unlockSheetClosed(false);
    EXPECT_EQ(messages.count(), 0);
    // The argument says whether the sheet ended in a pause. The card takes it as given: nothing
    // was paused here, and the message still shows.
    card.unlockSheetClosed(true);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "Protection paused");

    await(card.activateAsync());
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.at(1).at(0).toString(), "Protection on");

    sync->refuse = true;
    // The controller keeps the refusal as its error, and the card puts that text after its own
    // prefix.
    await(card.activateAsync());
    ASSERT_EQ(messages.count(), 3);
    EXPECT_EQ(messages.at(2).at(0).toString(), "Couldn't turn it on: The protection service couldn't complete the operation.");
}

}  // namespace protection_holders_test
