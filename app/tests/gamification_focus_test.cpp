/*
 * Drives focus sessions through a real controller, service and database while the test moves the
 * clock by hand. A started session is a stored row plus a countdown; at its end the controller
 * shows it finished, and the service then closes the row and writes an event and, if there is
 * room, a lot. Those writes land after the state changes, so the tests poll or settle the database
 * before reading rows. Sessions with no controller left to end them are closed by the wake pass,
 * recomputeOnWake. The card of selectable lengths is tested on its own, without a database.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "features/gamification/focus_card_view_model.h"
#include "features/gamification/focus_session_controller.h"
#include "gamification_test_support.h"
#include "list_rows.h"
#include "wait_until.h"

namespace murvello {
namespace {

using namespace gamification_test;
using murvello::testing::waitUntil;
using testing::await;

class FocusSessionTest : public PersonalEconomyTest {
protected:
    void SetUp() override {
        // The base fixture has to run first, because the service is built from its database and
        // clock.
        PersonalEconomyTest::SetUp();
        service = std::make_shared<GamificationService>(*database, time.environment());
    }

    // Waits for adoption to end, so a caller sees the settled state: idle, or running when a
    // stored session was taken over. Tests about interrupted adoption construct the controller
    // directly instead.
    std::unique_ptr<FocusSessionController> makeController() {
        auto controller = std::make_unique<FocusSessionController>(*database, service, time.environment());
        await(controller->adopted());
        return controller;
    }
    // Reads the stored row afresh on each call, so it shows what was written and not what a
    // controller holds in memory. Callers dereference the result directly, so the id must belong
    // to an existing row.
    std::optional<FocusSessionRow> row(const QString& id) {
        return await(database->run([id](Connection& c) { return gamification_db::focusSessionById(c, id); }));
    }
    std::optional<FocusSessionRow> running() {
        return await(database->run([](Connection& c) { return gamification_db::runningFocusSession(c); }));
    }

    // Shared with the controllers made here. Resetting it drops only the fixture's own reference.
    std::shared_ptr<GamificationService> service;
};

// A new length redraws the pill it leaves and the one it takes, nothing else.
TEST(FocusCardChoices, ASelectionChangesOnlyThePillsItConcerns) {
    FocusCardViewModel card;
    auto* choices = list_rows::modelOf(&card, "choices");
    ASSERT_NE(choices, nullptr);
    EXPECT_EQ(list_rows::columnOf(choices, "minutes"), (QVariantList{15, 25, 45, 90}));
    EXPECT_EQ(list_rows::columnOf(choices, "selected"), (QVariantList{false, true, false, false}));

    list_rows::ChangeLog log(choices);
    card.select(90);
    EXPECT_EQ(list_rows::columnOf(choices, "selected"), (QVariantList{false, false, false, true}));
    // Row 1 is the 25 minute pill losing the selection and row 3 is the 90 minute pill taking it.
    // With no reshaping, a view can keep its delegates.
    EXPECT_EQ(log.changed, (QList<int>{1, 3}));
    EXPECT_EQ(log.reshaped, 0);

    // A length that is not offered, or the one already chosen, changes nothing.
    log.changed.clear();
    card.select(20);
    card.select(90);
    EXPECT_TRUE(log.changed.isEmpty());
}

TEST_F(FocusSessionTest, RefusedStartsLeaveTheCardIdleAndWriteNoRow) {
    auto controller = makeController();
    // 20 is not among the offered lengths, so this start is refused even though the mode and
    // device would allow one.
    await(controller->start(20));
    EXPECT_EQ(controller->state().kind, FocusSessionState::Kind::idle);

    applyDocument(RuleSetMode::parental);
    await(controller->start(25));
    EXPECT_EQ(controller->state().kind, FocusSessionState::Kind::idle);

    // Back to personal mode first, so that the device role alone explains the next refusal.
    applyDocument(RuleSetMode::personal);
    setKidDevice();
    await(controller->start(25));
    EXPECT_EQ(controller->state().kind, FocusSessionState::Kind::idle);
    // One check at the end covers the three refusals, since a row written by an earlier one would
    // still be running.
    EXPECT_FALSE(running());
}

TEST_F(FocusSessionTest, ASessionCountsDownFinishesAndIsCreditedWithTheCappedReward) {
    // 50 minutes already held leave room for 10 under the wallet cap of 60, less than the 18 that
    // a 90 minute session earns.
    addLot(QStringLiteral("held"), 50, at(6, 12));
    auto controller = makeController();
    await(controller->start(90));
    ASSERT_EQ(controller->state().kind, FocusSessionState::Kind::running);
    const QString id = controller->state().sessionId;
    EXPECT_EQ(controller->state().remaining, std::chrono::minutes(90));

    // A second start changes nothing.
    await(controller->start(25));
    EXPECT_EQ(controller->state().sessionId, id);

    time.advance(std::chrono::seconds(5));
    EXPECT_EQ(controller->state().remaining, std::chrono::minutes(90) - std::chrono::seconds(5));
    // 90 * 60 - 5 = 5395 seconds, the same remainder as the state holds, given as a plain number.
    EXPECT_EQ(controller->remainingSeconds(), 90 * 60 - 5);

    time.advance(std::chrono::minutes(90) - std::chrono::seconds(5));
    EXPECT_EQ(controller->state().kind, FocusSessionState::Kind::finished);
    // The state shows the full reward, 90 / 5 = 18. The cap is applied only when the credit is
    // written, so the row, event and lot below say 10.
    EXPECT_EQ(controller->state().rewardMinutes, 18);
    // The finished state appears before the credit is stored, so the row has to be polled. Its
    // outcome is the sign that the rest can be read.
    ASSERT_TRUE(waitUntil([&] { return row(id)->outcome == QStringLiteral("completed"); }));
    EXPECT_EQ(row(id)->rewardMinutes, 10);
    const auto event = events().at(0);
    EXPECT_EQ(event.kind, QStringLiteral("focus_done"));
    EXPECT_EQ(event.folegoMinutes, 10);
    EXPECT_EQ(event.sourceId, id);
    // The event id is random, while the lot id below is derived from the session id and can be
    // computed again from it.
    EXPECT_EQ(QUuid::fromString(event.id).version(), QUuid::Random);
    std::optional<FolegoLot> lot;
    for (const auto& l : lots()) {
        // The lot held from the start is also in the list, so the new one is picked by its source.
        if (l.source == QStringLiteral("focus_session")) lot = l;
    }
    ASSERT_TRUE(lot);
    EXPECT_EQ(lot->id, folego_ids::focusLotId(id));
    EXPECT_EQ(lot->minutesGranted, 10);

    // Crediting the same session again does nothing.
    await(service->recordFocusCompletion(90, id));
    EXPECT_EQ(events().size(), 1);
}

TEST_F(FocusSessionTest, AFullWalletRecordsAZeroEventAndNoLot) {
    // 60 held is exactly the cap, so the 3 minutes that this session earns are cut to 0.
    addLot(QStringLiteral("held"), 60, at(6, 12));
    auto controller = makeController();
    await(controller->start(15));
    const QString id = controller->state().sessionId;
    time.advance(std::chrono::minutes(15));
    ASSERT_TRUE(waitUntil([&] { return row(id)->outcome == QStringLiteral("completed"); }));
    EXPECT_EQ(row(id)->rewardMinutes, 0);
    ASSERT_EQ(events().size(), 1);
    EXPECT_EQ(events()[0].folegoMinutes, 0);
    // Only the lot added above remains: a zero grant is kept as an event in the history but makes
    // no lot.
    EXPECT_EQ(lots().size(), 1);
}

TEST_F(FocusSessionTest, AbandoningClosesTheRowWithoutCredit) {
    auto controller = makeController();
    await(controller->start(25));
    const QString id = controller->state().sessionId;
    time.advance(std::chrono::minutes(3));
    await(controller->abandon());
    EXPECT_EQ(controller->state().kind, FocusSessionState::Kind::idle);
    EXPECT_EQ(row(id)->outcome, QStringLiteral("abandoned"));
    EXPECT_EQ(row(id)->endedAt, time.now);
    EXPECT_EQ(row(id)->rewardMinutes, 0);
    EXPECT_TRUE(events().isEmpty());
    // Abandoning must also cancel the countdown, or it would later fire for a session that is
    // already closed.
    EXPECT_TRUE(time.timers->pending().empty());
}

TEST_F(FocusSessionTest, ARestartAdoptsTheRunningSessionOrLeavesAStaleOneToTheWakePass) {
    QString id;
    {
        auto controller = makeController();
        await(controller->start(25));
        id = controller->state().sessionId;
        // Ten minutes are counted down before the controller is destroyed at the end of this
        // block. Its row stays running, which is what the next controller finds.
        time.advance(std::chrono::minutes(10));
    }
    // Reopened 5 minutes later: about 10 minutes remain.
    time.now = time.now.addSecs(5 * 60);
    auto reopened = makeController();
    EXPECT_EQ(reopened->state().kind, FocusSessionState::Kind::running);
    EXPECT_EQ(reopened->state().sessionId, id);
    // The remainder comes from the stored start and not from a saved countdown: 10 minutes counted
    // plus 5 closed leave 10 of 25.
    EXPECT_EQ(reopened->state().remaining, std::chrono::minutes(10));
    reopened.reset();

    // Reopened an hour later: idle, and the wake pass credits it at its planned end.
    const QDateTime plannedEnd = row(id)->startedAt.addSecs(25 * 60);
    // Now 75 minutes after the start, well past the planned end at 25, so there is nothing left to
    // count down.
    time.now = time.now.addSecs(3600);
    auto late = makeController();
    EXPECT_EQ(late->state().kind, FocusSessionState::Kind::idle);
    await(service->recomputeOnWake());
    EXPECT_EQ(row(id)->outcome, QStringLiteral("completed"));
    EXPECT_EQ(row(id)->endedAt, plannedEnd);
    EXPECT_EQ(row(id)->rewardMinutes, 5);
    ASSERT_EQ(lots().size(), 1);
    EXPECT_EQ(lots()[0].earnedAt, plannedEnd);
    // The 48 hours of life run from the planned end, not from the wake pass, so a late credit does
    // not extend the lot.
    EXPECT_EQ(lots()[0].expiresAt, plannedEnd.addSecs(48 * 3600));
    EXPECT_EQ(events()[0].occurredAt, plannedEnd);
}

TEST_F(FocusSessionTest, ASessionEndedUnderABackwardClockIsClosedLaterWithoutCreditOrWithIt) {
    auto controller = makeController();
    await(controller->start(25));
    const QString id = controller->state().sessionId;
    // The stored day is now ahead of the test clock, which makes the clock look as if it had been
    // turned back.
    await(database->putSetting(QString::fromLatin1(kDayWatermarkKey), QStringLiteral("2026-03-05")));
    time.advance(std::chrono::minutes(25));
    EXPECT_EQ(controller->state().kind, FocusSessionState::Kind::finished);
    // Nothing is expected to change, so there is no condition to poll for. Settling lets the
    // pending database work finish before the row is read.
    testing::settle(*database);
    EXPECT_EQ(row(id)->outcome, QStringLiteral("running"));
    EXPECT_TRUE(events().isEmpty());

    // The clock right again: the wake pass pays it, earned at its planned end.
    time.now = at(5, 9);
    // The row was left running rather than closed at zero, which is what allows this pass to pay
    // the full 25 / 5 = 5.
    await(service->recomputeOnWake());
    EXPECT_EQ(row(id)->outcome, QStringLiteral("completed"));
    EXPECT_EQ(row(id)->rewardMinutes, 5);
    EXPECT_EQ(events().size(), 1);
}

// Here the wake pass itself runs while the stored day is ahead of the clock. It closes the overdue
// row as completed with 0, unlike a live end, which leaves the row running to be paid later.
TEST_F(FocusSessionTest, AStaleSessionUnderABackwardClockClosesWithNoReward) {
    const QString id = QStringLiteral("stale");
    await(GamificationDao(*database).startFocusSession(id, 25, at(3, 12), at(3, 12)));
    await(database->putSetting(QString::fromLatin1(kDayWatermarkKey), QStringLiteral("2026-03-05")));
    await(service->recomputeOnWake());
    EXPECT_EQ(row(id)->outcome, QStringLiteral("completed"));
    EXPECT_EQ(row(id)->rewardMinutes, 0);
    EXPECT_TRUE(events().isEmpty());
}

// A controller that goes while its work waits on the database (its screen or
// the composition going) leaves that work to end without it: nothing is
// written or scheduled on its behalf, and a credit already under way lands.
TEST_F(FocusSessionTest, AControllerGoneWhileItsWorkWaitsLeavesThatWorkToEndWithoutIt) {
    // Gone while adopting a running session: no countdown is armed.
    const QString adoptedId = QStringLiteral("adopted");
    await(GamificationDao(*database).startFocusSession(adoptedId, 25, time.now, time.now));
    auto adopting = std::make_unique<FocusSessionController>(*database, service, time.environment());
    // Destroyed without awaiting adopted(), so the database read started by the constructor is
    // still to be answered.
    adopting.reset();
    testing::settle(*database);
    EXPECT_TRUE(time.timers->pending().empty());
    auto closing = makeController();
    ASSERT_EQ(closing->state().sessionId, adoptedId);
    // Closes the adopted row, since a session left running would be taken over by the next
    // controller.
    await(closing->abandon());

    // Gone while its start reads whether a session may start: no row.
    auto starting = makeController();
    // This form hands back nothing to await, so the controller can be dropped while the start is
    // in progress.
    starting->startSession(25);
    starting.reset();
    // A start takes more than one database step, so settling several times gives a wrongly
    // continued one the chance to show its row.
    for (int i = 0; i < 3; ++i) testing::settle(*database);
    EXPECT_FALSE(running());
    EXPECT_TRUE(time.timers->pending().empty());

    // Gone mid-session: its end passes unseen and the wake pass is left to close it.
    auto counting = makeController();
    await(counting->start(25));
    const QString id = counting->state().sessionId;
    counting.reset();
    EXPECT_TRUE(time.timers->pending().empty());
    // 30 minutes take the clock past the end of the 25 minute session.
    time.advance(std::chrono::minutes(30));
    testing::settle(*database);
    EXPECT_EQ(row(id)->outcome, QStringLiteral("running"));
    EXPECT_TRUE(events().isEmpty());
    // Closes this session too, so that the last controller starts from idle.
    await(service->recomputeOnWake());

    // Gone, with the service, while the credit of its finished session is
    // being written: the credit still lands.
    auto finishing = makeController();
    await(finishing->start(15));
    const QString finishedId = finishing->state().sessionId;
    time.advance(std::chrono::minutes(15));
    ASSERT_EQ(finishing->state().kind, FocusSessionState::Kind::finished);
    finishing.reset();
    // With the controller and the fixture's reference both gone, the write under way can rely on
    // neither of them staying alive.
    service.reset();
    ASSERT_TRUE(waitUntil([&] { return row(finishedId)->outcome == QStringLiteral("completed"); }));
    EXPECT_EQ(row(finishedId)->rewardMinutes, 3);
}

}  // namespace
}  // namespace murvello
