// The personal home's state holders: which optional section shows, the
// minute clock that moves "today" on by itself, and the task rows' taps.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "features/home/home_view_model.h"
#include "gamification_test_support.h"
#include "l10n/l10n.h"
#include "tasks_test_support.h"

namespace murvello::testing {
namespace {

// Drives HomeViewModel without a screen. The fixture keeps the inputs, a manual clock and a read
// counter, and make() hands the view model a function that copies the inputs when it is called. A
// test changes the inputs and calls refresh(), or advances the clock and lets the minute tick read
// them again, then checks flags, rows and messages. Task taps go to a fake port, which records the
// calls it gets. The language is a shared setting, put back to English before each test.
TaskDay dueTask(const QString& id, bool done, std::int64_t reward = 5) {
    TaskDay day = taskEntry(id, TaskRepeat::daily, true, done, reward);
    return day;
}

// The id is made from the time, so two events at the same second would share one.
GameEvent ledgerEvent(const QDateTime& at, const char* kind, std::int64_t minutes) {
    GameEvent event;
    event.id = QStringLiteral("e-") + at.toString(Qt::ISODate);
    event.kind = QString::fromLatin1(kind);
    event.occurredAt = at;
    event.day = at.date().toString(Qt::ISODate);
    event.folegoMinutes = minutes;
    event.detailJson = QStringLiteral("{}");
    return event;
}

// Four minutes left, shown as 04:00.
CreditCountdown runningCredit() {
    CreditCountdown countdown;
    countdown.credit.ruleId = QStringLiteral("credit-1");
    countdown.credit.target = AppTarget{RulePlatform::windows, QStringLiteral("chrome.exe"), QStringLiteral("Chrome")};
    countdown.remaining = std::chrono::minutes(4);
    return countdown;
}

class HomeViewModelTest : public ::testing::Test {
protected:
    // The L10n instance outlives a single test, so a language left over from a test that stopped
    // early would change the texts expected here.
    void SetUp() override { l10n::L10n::instance()->setLocale(QStringLiteral("en")); }

    // Without a port the view model can still be read; only the test that taps tasks passes one.
    std::unique_ptr<HomeViewModel> make(TasksPort* port = nullptr) {
        return std::make_unique<HomeViewModel>(
            [this] {
                // Counts how often the view model pulls its inputs, which lets tests prove that a
                // clock tick did or did not reach it.
                ++reads;
                return inputs;
            },
            time.environment(), port);
    }

    gamification_test::ManualTime time;
    HomeInputs inputs;
    int reads = 0;
};

TEST_F(HomeViewModelTest, SectionFlagsFollowTheEconomyTasksAndCredits) {
    struct Case {
        const char* name;
        EconomyMode economy;
        std::optional<std::vector<TaskDay>> tasks;  // none: still loading
        bool credit;
        bool showsTasks;
        bool showsNow;
    };
    const std::vector<TaskDay> oneDue{dueTask("a", false)};
    TaskDay notDue = dueTask("b", false);
    // dueTask marks its task as due, so this is undone by hand to get a task that exists but is
    // not for today.
    notDue.due = false;
    // Together the cases show that tasks need the personal economy, a loaded list and at least one
    // due task, done or not. The running credit shows "now" whatever the economy: the kid device
    // has it while its tasks stay hidden.
    const Case cases[] = {
        {"personal with a task due", EconomyMode::personal, oneDue, false, true, false},
        {"personal with only a done task", EconomyMode::personal, std::vector{dueTask("a", true)}, false, true, false},
        {"personal, nothing due today", EconomyMode::personal, std::vector{notDue}, false, false, false},
        {"personal, tasks still loading", EconomyMode::personal, std::nullopt, true, false, true},
        {"kid device with a task due", EconomyMode::kid, oneDue, true, false, true},
        {"economy off with a task due", EconomyMode::off, oneDue, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; otherwise its credit or task list would carry over
        // where the next case sets none.
        inputs = {};
        inputs.economy = c.economy;
        // When the case has no list, today stays unset, which means still loading and is different
        // from an empty list.
        if (c.tasks) inputs.today = TasksToday{QStringLiteral("2026-03-04"), *c.tasks};
        if (c.credit) inputs.countdowns = {runningCredit()};
        // A new view model each time, so the flags must be right from construction, without a
        // refresh.
        const auto home = make();
        EXPECT_EQ(home->showTasks(), c.showsTasks);
        EXPECT_EQ(home->showNow(), c.showsNow);
    }
}

TEST_F(HomeViewModelTest, ACreditStartingShowsNowWithItsCountdown) {
    const auto home = make();
    EXPECT_FALSE(home->showNow());
    inputs.countdowns = {runningCredit()};
    home->refresh();
    ASSERT_TRUE(home->showNow());
    // value(0) of an empty list gives an empty map, so a missing row fails the comparisons below
    // instead of reading out of range.
    const QVariantMap row = home->nowRows()->values().value(0).toMap();
    EXPECT_EQ(row.value("target").toString(), "Chrome");
    EXPECT_EQ(row.value("countdown").toString(), "04:00");
    EXPECT_EQ(row.value("semantics").toString(), "Chrome open for 04:00 more");
}

TEST_F(HomeViewModelTest, ActivityWaitsForBothSourcesAndLeavesAtMidnightByItself) {
    // 23:58:30 UTC (the zone of the manual clock); a task done a minute ago.
    time.now = QDateTime(QDate(2026, 3, 4), QTime(23, 58, 30), QTimeZone::utc());
    // The event is at 23:57:30, so its row reads 23:57.
    inputs.ledger = std::vector{ledgerEvent(time.now.addSecs(-60), "quest_done", 5)};
    const auto home = make();
    EXPECT_FALSE(home->showActivity()) << "block hits not read yet";

    // An empty list means the hits were read and there were none; that is enough for the activity
    // to show.
    inputs.hits = std::vector<BlockHitEvent>{};
    home->refresh();
    ASSERT_TRUE(home->showActivity());
    // The detail is an empty object with no task name, so the general title is used.
    EXPECT_EQ(home->activityRows()->values().value(0).toMap().value("title").toString(), "Task done");
    EXPECT_EQ(home->activityRows()->values().value(0).toMap().value("time").toString(), "23:57");

    // No source changes; only the minute clock ticks past midnight.
    const int before = reads;
    // Now 23:59:30, still the same day: one tick, exactly one new read, and the entry stays.
    time.advance(std::chrono::seconds(60));
    EXPECT_EQ(reads, before + 1);
    EXPECT_TRUE(home->showActivity());
    // Now 00:00:30 on 5 March. The event itself has not changed, but its day is no longer today,
    // so the section empties and hides.
    time.advance(std::chrono::seconds(60));
    EXPECT_EQ(home->now().date(), QDate(2026, 3, 5));
    EXPECT_FALSE(home->showActivity());
    EXPECT_TRUE(home->activityRows()->values().isEmpty());
}

TEST_F(HomeViewModelTest, TheModesLineFollowsTheMinuteClock) {
    // A mode that runs only 12:00-12:30 on Wednesdays; the clock starts at 12:28.
    time.now = QDateTime(QDate(2026, 3, 4), QTime(12, 28), QTimeZone::utc());
    RuleSetDocument document;
    document.rulesetId = QStringLiteral("own");
    Schedule schedule;
    schedule.tz = QStringLiteral("UTC");
    schedule.days = {Weekday::wed};
    // Windows are in minutes from midnight: 720 to 750 is 12:00 to 12:30.
    schedule.windows = {ScheduleWindow{12 * 60, 12 * 60 + 30}};
    document.modes.push_back(ModeDefinition{QStringLiteral("m1"), QStringLiteral("Study"), true, schedule});
    inputs.document = document;
    const auto home = make();
    EXPECT_EQ(home->modesLine(), "Study until 12:30");
    // 12:31 is past the end of the window. There is no refresh() here, so the line can only change
    // through the clock.
    time.advance(std::chrono::minutes(3));
    EXPECT_EQ(home->modesLine(), "");
}

TEST_F(HomeViewModelTest, ClockStopsWithItsOwner) {
    auto home = make();
    EXPECT_TRUE(home->minuteClock()->running());
    // The inputs function captures the fixture, so a tick that still ran after this would raise
    // reads.
    home.reset();
    const int before = reads;
    time.advance(std::chrono::minutes(2));
    EXPECT_EQ(reads, before);
}

TEST_F(HomeViewModelTest, TaskRowsCountAllDueAndTapsAnswer) {
    FakeTasksPort port;
    port.entries = {dueTask("p1", false, 7)};
    inputs.economy = EconomyMode::personal;
    // Six due tasks, two done and four pending. The count covers all six, while the rows stop at
    // three.
    inputs.today = TasksToday{QStringLiteral("2026-03-04"),
                              {dueTask("d1", true, 5), dueTask("p1", false, 7), dueTask("p2", false),
                               dueTask("d2", true), dueTask("p3", false), dueTask("p4", false)}};
    const auto home = make(&port);
    EXPECT_EQ(home->tasksCount(), "2 OF 6");
    const QVariantList rows = home->taskRows()->values();
    ASSERT_EQ(rows.size(), 3);
    // With four pending tasks no done one reaches the three rows: p1, p2 and p3 are shown.
    for (const QVariant& row : rows) EXPECT_FALSE(row.toMap().value("done").toBool());
    EXPECT_EQ(rows.value(0).toMap().value("reward").toString(), "+7 Breath");

    QSignalSpy messages(home.get(), &HomeViewModel::message);
    // d1 is not among the rows shown, yet its tap is answered from the full list of today, with
    // the 5 minutes it earned.
    await(home->tapTaskAsync(QStringLiteral("d1")));
    EXPECT_TRUE(port.calls.isEmpty()) << "a done task is not completed again";
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "Done today · earned 5 min of Breath");

    // p1 is pending, so this tap goes to the port, and the message gives its reward of 7.
    await(home->tapTaskAsync(QStringLiteral("p1")));
    EXPECT_EQ(port.calls, QStringList{QStringLiteral("complete p1")});
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(1).at(0).toString(), "+7 min of Breath");

    // The count is worded in the current language when asked for, without a refresh.
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    EXPECT_EQ(home->tasksCount(), "2 DE 6");
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

}  // namespace
}  // namespace murvello::testing
