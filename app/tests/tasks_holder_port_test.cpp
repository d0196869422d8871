// The tasks screen over the real economy: the port built on the economy's
// holders, the task controller and the balance.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "features/tasks/holder_tasks_port.h"
#include "features/tasks/tasks_view_model.h"
#include "gamification_test_support.h"
#include "l10n/l10n.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using gamification_test::EconomyFixture;

TEST(TasksHolderPort, ACompletionFillsTheWalletToItsCapAndTheScreenShowsIt) {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    EconomyFixture economy;
    auto service = std::make_shared<GamificationService>(*economy.database, economy.time.environment());
    await(service->start());
    TasksPortHolders holders;
    holders.today = std::make_shared<TasksTodayHolder>(*economy.database, economy.time.environment());
    holders.tasks = std::make_shared<TasksHolder>(*economy.database);
    holders.controller = std::make_shared<TaskController>(service);
    holders.balance = std::make_shared<FolegoBalanceHolder>(*economy.database, economy.time.environment());
    HolderTasksPort port(holders);
    TasksViewModel screen;
    screen.setPort(&port);
    ASSERT_TRUE(waitUntil([&] { return !screen.loading(); }));
    EXPECT_TRUE(screen.showSuggestions());
    await(GamificationDao(*economy.database)
              .insertTask(QStringLiteral("newer"), QStringLiteral("Foguete"), QStringLiteral("rocket"),
                          QStringLiteral("daily"), 5, economy.time.now, economy.time.now));

    economy.addLot(QStringLiteral("lot-1"), 57, economy.time.now.addDays(7));
    ASSERT_TRUE(waitUntil([&] { return screen.balanceLabel() == QLatin1String("57 min"); }));

    await(screen.createSuggestionAsync(1));
    ASSERT_TRUE(waitUntil([&] { return screen.rows()->rowCount() == 1; }));
    EXPECT_FALSE(screen.showSuggestions());
    // A row this version cannot read (an icon from a newer one) is not a task
    // the screen shows, so it does not count towards the limit of 50.
    ASSERT_TRUE(waitUntil([&] {
        const auto& tasks = holders.tasks->tasks();
        return tasks && std::any_of(tasks->begin(), tasks->end(),
                                    [](const PersonalTask& t) { return t.name == QLatin1String("Read 10 pages"); });
    }));
    EXPECT_EQ(port.activeTaskCount(), 1);
    EXPECT_EQ(await(GamificationDao(*economy.database).activeTaskCount()), 2);
    EXPECT_EQ(screen.doneOfDue(), "0 of 1");

    QSignalSpy messages(&screen, &TasksViewModel::message);
    await(screen.tapRowAsync(0));
    ASSERT_TRUE(waitUntil([&] { return screen.balanceLabel() == QLatin1String("60 min"); }));
    ASSERT_TRUE(waitUntil([&] { return screen.doneOfDue() == QLatin1String("1 of 1"); }));
    EXPECT_TRUE(messages.isEmpty());  // a grant shows no message of its own
    EXPECT_TRUE(screen.todayLine().endsWith(QStringLiteral(" Breath today · all done")));

    // With the wallet full, the next completion says so.
    await(screen.createSuggestionAsync(0));
    ASSERT_TRUE(waitUntil([&] { return screen.rows()->rowCount() == 2; }));
    int row = 0;
    while (row < 2 && screen.rows()->data(screen.rows()->index(row), TaskRowsModel::DoneRole).toBool()) ++row;
    await(screen.tapRowAsync(row));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), l10n::L10n::instance()->t(QStringLiteral("gamificationTaskWalletFull")));
    EXPECT_EQ(screen.balanceLabel(), "60 min");
}

}  // namespace
}  // namespace murvello::testing
