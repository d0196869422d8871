/*
 * Checks personal tasks on three levels: draft and due-day rules as plain functions, the day's
 * list built from tasks and events, and the service that creates, completes, edits, deletes and
 * prunes them in an in-memory database. The service tests share a hand-moved clock that starts at
 * noon UTC on Wednesday 4 March 2026, so expected days, expiries and ids follow from it. Their
 * usual path is to create a task, complete it, then compare the returned outcome with the lots and
 * events left behind. The base set-up must install the clock and a personal rule set before the
 * service is built.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QTest>

#include "core/gamification/local_day.h"
#include "features/gamification/gamification_holders.h"
#include "gamification_test_support.h"
#include "wait_until.h"

namespace murvello {
namespace {

using namespace gamification_test;
using murvello::testing::waitUntil;
using testing::await;

// Rows with two faults pin which one is reported: an empty name with reward 4 gives nameEmpty, so
// the name is judged before the reward. A name of spaces counts as empty. Length is measured in
// code points, since 60 emoji (120 UTF-16 units) pass while 61 letters do not.
TEST(GamificationTaskDraft, ProblemsComeInTheirOrder) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one code point, two UTF-16 units
    struct Case {
        QString name;
        std::int64_t reward;
        std::optional<TaskDraftProblem> expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("   "), 5, TaskDraftProblem::nameEmpty},
        {QString(), 4, TaskDraftProblem::nameEmpty},
        {emoji.repeated(60), 5, std::nullopt},
        {QStringLiteral("  ") + QString(61, QLatin1Char('a')) + QStringLiteral("  "), 5, TaskDraftProblem::nameTooLong},
        {QStringLiteral("Ler"), 4, TaskDraftProblem::rewardInvalid},
        {QStringLiteral("Ler"), 3, std::nullopt},
        {QStringLiteral("Ler"), 10, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validateTaskDraft(c.name, c.reward), c.expected) << c.name.toStdString();
}

TEST(GamificationTaskDraft, WeekdayTasksAreDueMondayToFriday) {
    EXPECT_TRUE(dueOn(TaskRepeat::weekdays, QStringLiteral("2026-03-06")));   // Friday
    EXPECT_FALSE(dueOn(TaskRepeat::weekdays, QStringLiteral("2026-03-07")));  // Saturday
    EXPECT_FALSE(dueOn(TaskRepeat::weekdays, QStringLiteral("2026-03-08")));  // Sunday
    EXPECT_TRUE(dueOn(TaskRepeat::daily, QStringLiteral("2026-03-08")));
    // A one-off task is due even on a Sunday. dueOn sees just the repeat and the day, so taking a
    // finished one off the list is left to buildTasksToday.
    EXPECT_TRUE(dueOn(TaskRepeat::once, QStringLiteral("2026-03-08")));
}

// The reward stays at 5 for these tasks, while the completions below carry 3 or 10 minutes. That
// shows the day's earnings come from the events and not from the task's current reward.
PersonalTask task(const char* id, TaskRepeat repeat) {
    PersonalTask t;
    t.id = QString::fromLatin1(id);
    t.name = t.id;
    t.repeat = repeat;
    t.rewardMinutes = 5;
    return t;
}

// The event id joins task id and day, as in daily2026-03-07, so one task done on two days gives
// two distinct events. sourceId is what ties an event back to its task.
GameEvent completion(const char* taskId, const char* day, std::int64_t minutes) {
    GameEvent e;
    e.id = QString::fromLatin1(taskId) + QString::fromLatin1(day);
    e.kind = QStringLiteral("quest_done");
    e.day = QString::fromLatin1(day);
    e.folegoMinutes = minutes;
    e.sourceId = QString::fromLatin1(taskId);
    return e;
}

// Four tasks go in and three come out for Saturday 7 March: once-old was completed on the 6th, so
// it is gone, while once-now was completed on the day itself and still shows.
TEST(GamificationTasksToday, OnceTasksLeaveAfterTheirDayAndOnlyDueTasksCountAsDone) {
    const std::vector<PersonalTask> tasks = {task("daily", TaskRepeat::daily), task("week", TaskRepeat::weekdays),
                                             task("once-old", TaskRepeat::once), task("once-now", TaskRepeat::once)};
    // A Saturday.
    const QList<GameEvent> events = {completion("daily", "2026-03-07", 5), completion("week", "2026-03-07", 3),
                                     completion("once-old", "2026-03-06", 5), completion("once-now", "2026-03-07", 10),
                                     completion("daily", "2026-03-06", 5)};
    const TasksToday today = buildTasksToday(events, QStringLiteral("2026-03-07"), tasks);
    ASSERT_EQ(today.tasks.size(), 3u);
    EXPECT_EQ(today.tasks[0], (TaskDay{tasks[0], true, true, 5}));
    // The weekday task is not due on a Saturday but was completed that day, so it stays listed as
    // done with its 3 minutes.
    EXPECT_EQ(today.tasks[1], (TaskDay{tasks[1], false, true, 3}));
    EXPECT_EQ(today.tasks[2], (TaskDay{tasks[3], true, true, 10}));
    // Three rows are done, yet both counts are 2 because the weekday task is left out of them when
    // it is not due. The minutes do include it: 5 + 3 + 10 = 18. The daily task's completion of
    // the 6th adds nothing here.
    EXPECT_EQ(today.dueCount(), 2);
    EXPECT_EQ(today.doneCount(), 2);
    EXPECT_EQ(today.earnedMinutes(), 18);

    // The next day the daily task is open again and the once-task is gone.
    const TasksToday sunday = buildTasksToday(events, QStringLiteral("2026-03-08"), tasks);
    // The two rows are the daily and the weekday task; the latter is listed although Sunday is not
    // one of its days.
    ASSERT_EQ(sunday.tasks.size(), 2u);
    EXPECT_FALSE(sunday.tasks[0].done);
    EXPECT_EQ(sunday.earnedMinutes(), 0);
}

class GamificationServiceTest : public PersonalEconomyTest {
protected:
    // The base must run first: it sets the database's clock and applies the personal rule set that
    // the service then works under.
    void SetUp() override {
        PersonalEconomyTest::SetUp();
        service = std::make_unique<GamificationService>(*database, time.environment());
    }

    // Creates a task and returns its id, which the save result is not used for. The stored row is
    // found by the trimmed name, because the service trims it on saving, and ids handed out before
    // are skipped so that fifty tasks of the same name still give fifty ids.
    QString create(const char* name, TaskRepeat repeat, std::int64_t reward = 5) {
        const auto result = await(service->createTask(TaskIcon::brain, QString::fromUtf8(name), repeat, reward));
        EXPECT_TRUE(result.saved());
        // Tasks made in the same second sort by id: find this one by its name.
        const QString trimmed = QString::fromUtf8(name).trimmed();
        for (const auto& row : await(GamificationDao(*database).watchActiveTasks().get())) {
            if (row.name == trimmed && !known.contains(row.id)) {
                known.insert(row.id);
                return row.id;
            }
        }
        // A googletest ASSERT needs a function returning void, so the failure is recorded here and
        // an empty id goes back to the caller.
        ADD_FAILURE() << "task not created";
        return {};
    }
    TaskOutcome complete(const QString& id) { return await(service->completeTask(id)); }

    std::unique_ptr<GamificationService> service;
    // Ids create() has already returned in this test.
    QSet<QString> known;
};

// The second call on the same day must meet the first one's record. Lot and event ids are derived
// from the day and the task id, so they can be recomputed here, and version 5 (SHA-1) marks them
// as name-based.
TEST_F(GamificationServiceTest, ACompletionPaysItsRewardOncePerDayWithNameBasedIds) {
    const QString id = create("  Ler 10 páginas ", TaskRepeat::daily);
    EXPECT_EQ(complete(id), TaskOutcome::granted(5));
    EXPECT_EQ(complete(id), TaskOutcome::alreadyDone());

    const auto lot = lots().at(0);
    EXPECT_EQ(lot.id, folego_ids::questLotId(QStringLiteral("2026-03-04"), id));
    EXPECT_EQ(QUuid::fromString(lot.id).version(), QUuid::Sha1);
    EXPECT_EQ(lot.source, QStringLiteral("quest"));
    EXPECT_EQ(lot.sourceId, id);
    // The clock has not moved since the grant, so the expiry is exact: noon on 4 March plus 48
    // hours is noon on 6 March.
    EXPECT_EQ(lot.expiresAt, time.now.addSecs(48 * 3600));
    const auto event = events().at(0);
    EXPECT_EQ(event.id, folego_ids::questEventId(QStringLiteral("2026-03-04"), id));
    EXPECT_EQ(event.kind, QStringLiteral("quest_done"));
    EXPECT_EQ(event.folegoMinutes, 5);
    // Parsed before comparing, so key order and spacing in the stored text do not matter. The name
    // is the trimmed one.
    EXPECT_EQ(nlohmann::json::parse(event.detailJson.toStdString()),
              (nlohmann::json{{"task_name", "Ler 10 páginas"}, {"icon", "brain"}}));

    // The next day grants again, on new rows.
    time.now = time.now.addDays(1);
    EXPECT_EQ(complete(id), TaskOutcome::granted(5));
    EXPECT_EQ(lots().size(), 2);
    EXPECT_EQ(events().size(), 2);
}

// With 57 minutes held, a reward of 5 is cut to 3, which puts the cap at 60. The held lot expires
// at noon on the 5th, a day ahead of the clock, so it still counts.
TEST_F(GamificationServiceTest, TheWalletCapLimitsAGrantAndAFullWalletRecordsNothing) {
    const QString id = create("Correr", TaskRepeat::daily);
    addLot(QStringLiteral("held"), 57, at(5, 12));
    EXPECT_EQ(complete(id), TaskOutcome::granted(3));

    const QString other = create("Ler", TaskRepeat::daily);
    EXPECT_EQ(complete(other), TaskOutcome::walletFull());
    // The refused grant left no event. Had it left one, the retry below would answer alreadyDone
    // instead of paying 5 into the 50 minutes that remain after the debit.
    EXPECT_EQ(events().size(), 1);

    // After spending 10 the same task still counts today, in full.
    await(GamificationDao(*database).applyLotDebits({{QStringLiteral("held"), 10}}, time.now));
    EXPECT_EQ(complete(other), TaskOutcome::granted(5));
}

TEST_F(GamificationServiceTest, RefusedCompletionsWriteNothing) {
    const QString weekdays = create("Estudar", TaskRepeat::weekdays);
    const QString daily = create("Beber água", TaskRepeat::daily);

    time.now = at(8, 12);  // Sunday
    EXPECT_EQ(complete(weekdays), TaskOutcome::notDueToday());
    EXPECT_EQ(complete(QStringLiteral("missing")), TaskOutcome::unavailable(TaskUnavailableReason::taskMissing));
    // A deleted task answers just like an id that was never stored.
    await(service->deleteTask(daily));
    EXPECT_EQ(complete(daily), TaskOutcome::unavailable(TaskUnavailableReason::taskMissing));

    // A clock set back a day is refused until the day reaches the watermark again.
    const QString again = create("Alongar", TaskRepeat::daily);
    // The watermark is written by hand to stand for a day already seen. The clock reads 8 March,
    // one day behind it, so the completion is refused; at 08:00 on the 9th the two days are equal
    // and it is granted.
    await(database->putSetting(QString::fromLatin1(kDayWatermarkKey), QStringLiteral("2026-03-09")));
    EXPECT_EQ(complete(again), TaskOutcome::unavailable(TaskUnavailableReason::clockRolledBack));
    time.now = at(9, 8);
    EXPECT_EQ(complete(again), TaskOutcome::granted(5));
    // The one event belongs to the last completion, so none of the refusals above wrote any.
    EXPECT_EQ(events().size(), 1);
}

TEST_F(GamificationServiceTest, TheEconomyIsOffOnAChildsDeviceOrUnderAParentalSet) {
    const QString id = create("Ler", TaskRepeat::daily);
    // The applied document goes first, so that the device role alone must cause the refusal.
    // Afterwards the role returns to own, which leaves the parental document as the sole cause of
    // the second one.
    await(database->clearAppliedDocument());
    setKidDevice();
    EXPECT_EQ(complete(id), TaskOutcome::unavailable(TaskUnavailableReason::parentalMode));
    await(database->putSetting(QStringLiteral("ui.device_role"), QStringLiteral("own")));
    applyDocument(RuleSetMode::parental);
    EXPECT_EQ(complete(id), TaskOutcome::unavailable(TaskUnavailableReason::parentalMode));
    // Without an applied document alone the economy runs.
    await(database->clearAppliedDocument());
    EXPECT_EQ(complete(id), TaskOutcome::granted(5));
}

// Three days later the reward's 48 hours are over as well, so it is the completion event, not a
// live lot, that has to keep the task closed.
TEST_F(GamificationServiceTest, OnceTasksCountOnceEver) {
    const QString id = create("Marcar consulta", TaskRepeat::once, 10);
    EXPECT_EQ(complete(id), TaskOutcome::granted(10));
    time.now = time.now.addDays(3);
    EXPECT_EQ(complete(id), TaskOutcome::alreadyDone());
}

// The limit is on active tasks: 50 exist, the 51st is rejected, and deleting one makes room again.
// `rows` is read before that deletion, so rows[0] stands for a deleted task and rows[1] for a live
// one in the rest of the test.
TEST_F(GamificationServiceTest, AtMostFiftyActiveTasksAndEditsOfLiveTasksOnly) {
    for (int i = 0; i < 50; ++i) create("Tarefa", TaskRepeat::daily);
    EXPECT_EQ(await(service->createTask(TaskIcon::sun, QStringLiteral("51"), TaskRepeat::daily, 5)),
              TaskSaveResult::rejected(TaskDraftProblem::tooManyTasks));
    const auto rows = await(GamificationDao(*database).watchActiveTasks().get());
    await(service->deleteTask(rows[0].id));
    EXPECT_TRUE(await(service->createTask(TaskIcon::sun, QStringLiteral("51"), TaskRepeat::daily, 5)).saved());

    // Edits ignore the limit, keep the creation time and refuse deleted tasks.
    time.now = time.now.addSecs(60);
    // The clock moved 60 seconds first, so that updatedAt can be told from createdAt. Fifty tasks
    // are active again here, and the edit still goes through.
    EXPECT_TRUE(await(service->updateTask(TaskIcon::heart, rows[1].id, QStringLiteral(" Novo "), TaskRepeat::once, 10))
                    .saved());
    const auto edited = await(database->run([id = rows[1].id](Connection& c) { return gamification_db::taskById(c, id); }));
    EXPECT_EQ(edited->name, QStringLiteral("Novo"));
    EXPECT_EQ(edited->icon, QStringLiteral("heart"));
    EXPECT_EQ(edited->createdAt, rows[1].createdAt);
    EXPECT_EQ(edited->updatedAt, time.now);
    EXPECT_EQ(await(service->updateTask(TaskIcon::heart, rows[0].id, QStringLiteral("x"), TaskRepeat::once, 10)),
              TaskSaveResult::rejected(TaskDraftProblem::taskMissing));
    // Name and reward are both wrong; the name is reported first, as for a new draft.
    EXPECT_EQ(await(service->updateTask(TaskIcon::heart, rows[1].id, QStringLiteral(""), TaskRepeat::once, 4)),
              TaskSaveResult::rejected(TaskDraftProblem::nameEmpty));
    // Deleting a deleted task changes nothing.
    const auto before = await(database->run([id = rows[0].id](Connection& c) { return gamification_db::taskById(c, id); }));
    await(service->deleteTask(rows[0].id));
    EXPECT_EQ(await(database->run([id = rows[0].id](Connection& c) { return gamification_db::taskById(c, id); })), before);
}

// The clock jumps from 4 March to 12 June, 100 days, past the 90-day limit. With cloud sync on,
// rows not yet uploaded hold the pruning back; with it off, the same pass removes them.
TEST_F(GamificationServiceTest, TheWakePassPrunesAfterNinetyDaysKeepingOnceCompletionsAndUnsentRows) {
    const QString once = create("Uma vez", TaskRepeat::once);
    const QString daily = create("Todo dia", TaskRepeat::daily);
    EXPECT_EQ(complete(once), TaskOutcome::granted(5));
    EXPECT_EQ(complete(daily), TaskOutcome::granted(5));

    time.now = time.now.addDays(100);
    await(database->putSetting(QString::fromLatin1(kGamificationCloudSyncKey), QStringLiteral("true")));
    await(service->recomputeOnWake());
    // Cloud progress on: nothing was uploaded, so nothing goes.
    EXPECT_EQ(events().size(), 2);
    EXPECT_EQ(lots().size(), 2);

    await(database->putSetting(QString::fromLatin1(kGamificationCloudSyncKey), QStringLiteral("false")));
    await(service->recomputeOnWake());
    const auto left = events();
    ASSERT_EQ(left.size(), 1);
    // The one-off task's event has to survive, since it is what makes a later completion answer
    // alreadyDone. Its lot may go with the daily one's.
    EXPECT_EQ(left[0].sourceId, once);
    EXPECT_TRUE(lots().isEmpty());
    EXPECT_EQ(await(database->setting(QString::fromLatin1(kDayWatermarkKey))), localDayKey(time.now, QTimeZone::utc()));
}

// Starting at 23:59 leaves one minute to midnight, so the first timer is 1 minute and the next,
// set at exactly 00:00, is 24 hours.
TEST_F(GamificationServiceTest, StartRunsAWakePassAndAgainAtEveryLocalMidnight) {
    time.now = at(4, 23, 59);
    await(service->start());
    EXPECT_EQ(await(database->setting(QString::fromLatin1(kDayWatermarkKey))), QStringLiteral("2026-03-04"));
    EXPECT_EQ(time.timers->pending(), (std::vector<std::chrono::milliseconds>{std::chrono::minutes(1)}));

    time.advance(std::chrono::minutes(1));
    // The midnight pass is started by the timer and not awaited by anyone here, so the test polls
    // for the new watermark.
    ASSERT_TRUE(waitUntil(
        [&] { return await(database->setting(QString::fromLatin1(kDayWatermarkKey))) == QStringLiteral("2026-03-05"); }));
    EXPECT_EQ(time.timers->pending(), (std::vector<std::chrono::milliseconds>{std::chrono::hours(24)}));
    await(service->start());
    // Starting twice must not leave two midnight timers running.
    EXPECT_EQ(time.timers->pending().size(), 1u);
}

}  // namespace
}  // namespace murvello
