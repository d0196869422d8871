#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "features/gamification/gamification_holders.h"
#include "gamification_test_support.h"
#include "l10n/catalogue.h"

namespace murvello {
namespace {

using namespace gamification_test;
using testing::await;

class GamificationHoldersTest : public PersonalEconomyTest {};

TEST_F(GamificationHoldersTest, TheBalanceDropsJustAfterALotExpiresWithoutAWrite) {
    FolegoBalanceHolder empty(*database, time.environment());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !empty.loading(); }, 5000));
    EXPECT_EQ(empty.pillLabel(), QStringLiteral("0 min"));
    EXPECT_FALSE(empty.expiryTimerArmed());

    time.now = at(4, 9, 59);
    addLot(QStringLiteral("soon"), 5, at(4, 10));
    addLot(QStringLiteral("later"), 10, at(5, 10));
    FolegoBalanceHolder holder(*database, time.environment());
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder.total() == 15; }, 5000));
    EXPECT_EQ(holder.expiringSoon(), 5);

    time.advance(std::chrono::seconds(60));  // 10:00:00
    EXPECT_EQ(holder.total(), 15);
    time.advance(std::chrono::seconds(1));  // 10:00:01
    EXPECT_EQ(holder.total(), 10);
    EXPECT_EQ(holder.pillLabel(), QStringLiteral("10 min"));
}

TEST_F(GamificationHoldersTest, LedgerRowsReadTheirTitleAndSignedAmount) {
    auto event = [](const char* kind, const char* detail) {
        GameEvent e;
        e.kind = QString::fromLatin1(kind);
        e.detailJson = QString::fromUtf8(detail);
        return e;
    };
    const auto enTexts = l10n::lookupAppLocalizations(QStringLiteral("en"));
    const auto ptTexts = l10n::lookupAppLocalizations(QStringLiteral("pt"));
    struct Case {
        GameEvent event;
        const char* en;
        const char* pt;
    };
    const std::vector<Case> cases = {
        {event("quest_done", R"({"task_name":"Ler %1","icon":"brain"})"), "Task · Ler %1", "Tarefa · Ler %1"},
        {event("quest_done", R"({"task_name":"   ","icon":"brain"})"), "Task done", "Tarefa concluída"},
        {event("quest_done", "not json"), "Task done", "Tarefa concluída"},
        {event("focus_done", "{}"), "Focus session", "Sessão de foco"},
        {event("folego_spend", "{}"), "Traded for a pause", "Troca por pausa"},
        {event("something_else", "{}"), "Traded for a pause", "Troca por pausa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ledgerTitle(c.event, *enTexts), QString::fromUtf8(c.en));
        EXPECT_EQ(ledgerTitle(c.event, *ptTexts), QString::fromUtf8(c.pt));
    }
    EXPECT_EQ(ledgerAmountText(5), QStringLiteral("+5 min"));
    EXPECT_EQ(ledgerAmountText(-10), QString::fromUtf8("\u221210 min"));
    EXPECT_EQ(ledgerAmountText(0), QString::fromUtf8("\u22120 min"));
}

TEST(GamificationTexts, EnglishNamesTheCreditBreath) {
    const auto en = l10n::lookupAppLocalizations(QStringLiteral("en"));
    for (const QString& key : l10n::textKeys()) {
        const QString text = en->text(key);
        EXPECT_FALSE(text.contains(QStringLiteral("Vezedo")) || text.contains(QStringLiteral("Diredo")))
            << key.toStdString() << ": " << text.toStdString();
    }
    EXPECT_EQ(en->text("gamificationCreditSubtitle"), QStringLiteral("opened with Breath"));

    // One message per outcome that shows one.
    EXPECT_EQ(en->text(*taskOutcomeMessageKey(TaskOutcome::notDueToday())),
              QStringLiteral("This task only counts on weekdays."));
    EXPECT_FALSE(taskOutcomeMessageKey(TaskOutcome::granted(5)));
    EXPECT_FALSE(taskOutcomeMessageKey(TaskOutcome::alreadyDone()));
    EXPECT_EQ(en->text(refusalMessageKey(CreditRefusalReason::insufficientBalance)),
              QStringLiteral("Not enough Breath for this trade."));
}

TEST_F(GamificationHoldersTest, TodaysTasksRollOverWithinAMinuteAfterMidnight) {
    GamificationService service(*database, time.environment());
    ASSERT_TRUE(await(service.createTask(TaskIcon::sun, QStringLiteral("Sol"), TaskRepeat::daily, 5)).saved());
    time.now = at(4, 23, 59).addSecs(30);
    TasksTodayHolder holder(*database, time.environment());
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder.today() && holder.today()->tasks.size() == 1; }, 5000));
    const QString id = holder.today()->tasks[0].task.id;

    TaskController controller(std::shared_ptr<GamificationService>(&service, [](GamificationService*) {}));
    QSignalSpy messages(&controller, &TaskController::completionMessage);
    EXPECT_EQ(await(controller.complete(id)), TaskOutcome::granted(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder.doneCount() == 1; }, 5000));
    EXPECT_EQ(holder.earnedMinutes(), 5);
    EXPECT_EQ(holder.today()->day, QStringLiteral("2026-03-04"));

    // Already done: no message.
    controller.completeAndExplain(id);
    ASSERT_TRUE(messages.wait(5000));
    EXPECT_EQ(messages.takeFirst().at(0).toString(), QString());

    time.advance(std::chrono::seconds(60));
    EXPECT_EQ(holder.today()->day, QStringLiteral("2026-03-05"));
    EXPECT_EQ(holder.doneCount(), 0);
    EXPECT_EQ(holder.dueCount(), 1);
}

}  // namespace
}  // namespace murvello
