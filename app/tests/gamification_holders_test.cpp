/*
 * Tests the observable objects that screens read: balance, ledger, task lists and the economy
 * mode, along with the texts shown beside them. Each holder loads from the database in the
 * background and then follows later writes, so the tests poll until a value arrives. Changes
 * caused by time alone, such as an expiring lot or midnight, are produced by advancing the test
 * clock, after which the new value is read at once. Signal spies are attached once the first value
 * is in, so they count only later changes.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "core/holders/app_holders.h"
#include "core/store/settings_store.h"
#include "features/gamification/gamification_holders.h"
#include "gamification_test_support.h"
#include "l10n/catalogue.h"
#include "wait_until.h"

namespace murvello {
namespace {

using namespace gamification_test;
using murvello::testing::waitUntil;
using testing::await;

class GamificationHoldersTest : public PersonalEconomyTest {};

TEST_F(GamificationHoldersTest, TheBalanceDropsJustAfterALotExpiresWithoutAWrite) {
    FolegoBalanceHolder empty(*database, time.environment());
    ASSERT_TRUE(waitUntil([&] { return !empty.loading(); }));
    EXPECT_EQ(empty.pillLabel(), QStringLiteral("0 min"));
    // With no lot there is no expiry to wait for, so no timer is armed.
    EXPECT_FALSE(empty.expiryTimerArmed());

    // The clock is set before the holder is built, one minute ahead of the first expiry. The
    // second lot expires 24 hours and one minute from here, just outside the soon window, hence 5
    // below.
    time.now = at(4, 9, 59);
    addLot(QStringLiteral("soon"), 5, at(4, 10));
    addLot(QStringLiteral("later"), 10, at(5, 10));
    FolegoBalanceHolder holder(*database, time.environment());
    ASSERT_TRUE(waitUntil([&] { return holder.total() == 15; }));
    EXPECT_EQ(holder.expiringSoon(), 5);

    // The holder refreshes one second after the expiry and not on it, so at 10:00:00 it still
    // publishes the old total.
    time.advance(std::chrono::seconds(60));  // 10:00:00
    EXPECT_EQ(holder.total(), 15);
    time.advance(std::chrono::seconds(1));  // 10:00:01
    // No row was written in between: the drop from 15 to 10 comes from the holder's own timer.
    EXPECT_EQ(holder.total(), 10);
    EXPECT_EQ(holder.pillLabel(), QStringLiteral("10 min"));
}

TEST_F(GamificationHoldersTest, LedgerRowsReadTheirTitleAndSignedAmount) {
    // Sets only the kind and the detail, the two fields that these titles are checked against.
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
    // A task name containing %1 must come out unchanged and not be taken for a placeholder. A
    // blank name or unreadable detail falls back to the generic task title, and an unknown kind
    // reads as a spend.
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
    // Negative amounts use the real minus sign U+2212, not the ASCII hyphen, so comparing with a
    // typed "-" would fail.
    EXPECT_EQ(ledgerAmountText(-10), QString::fromUtf8("\u221210 min"));
    // Only amounts above zero get a plus, so zero carries the minus sign.
    EXPECT_EQ(ledgerAmountText(0), QString::fromUtf8("\u22120 min"));
}

// A new event moves the older rows down one by one: a view keeps their
// delegates (and where it was scrolled to) instead of rebuilding the list.
TEST_F(GamificationHoldersTest, TheLedgerTakesNewEventsRowByRow) {
    GamificationDao dao(*database);
    // Inserts through the DAO, so the test chooses the id, amount and time itself. The time also
    // gives the day key.
    auto add = [&](const char* id, std::int64_t minutes, const QDateTime& when) {
        await(dao.insertGameEvent(QString::fromLatin1(id), GameEventKind::focusDone, localDayKey(when), minutes,
                                  std::nullopt, when, when, nlohmann::json::object()));
    };
    add("first", 5, at(4, 9));
    FolegoLedgerModel ledger(*database, time.environment());
    ASSERT_TRUE(waitUntil([&] { return ledger.rowCount() == 1; }));
    const QPersistentModelIndex first = ledger.index(0);
    QSignalSpy resets(&ledger, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&ledger, &QAbstractItemModel::rowsInserted);

    add("second", -10, at(4, 10));
    ASSERT_TRUE(waitUntil([&] { return ledger.rowCount() == 2; }));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // Argument 1 of rowsInserted is the first new row, so 0 means the top of the list.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);  // the newest on top
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.row(), 1);
    // The index that pointed at row 0 now sits at row 1 and still reads the same event.
    EXPECT_EQ(first.data(FolegoLedgerModel::IdRole).toString(), QStringLiteral("first"));
    EXPECT_EQ(ledger.index(0).data(FolegoLedgerModel::AmountRole).toString(), QString::fromUtf8("\u221210 min"));
}

// The task count of the screen's limit: rows that cannot be read as a task
// are left out, and the list follows every change of the tasks.
TEST_F(GamificationHoldersTest, TheTasksHolderListsReadableActiveTasksAndFollowsChanges) {
    GamificationService service(*database, time.environment());
    ASSERT_TRUE(await(service.createTask(TaskIcon::sun, QStringLiteral("Sol"), TaskRepeat::daily, 5)).saved());
    GamificationDao dao(*database);
    // Written through the DAO, which accepts the icon as free text, to get a stored row that does
    // not read as a task.
    await(dao.insertTask(QStringLiteral("odd"), QStringLiteral("Estranha"), QStringLiteral("rocket"),
                         QStringLiteral("daily"), 5, time.now, time.now));
    TasksHolder tasks(*database);
    ASSERT_TRUE(waitUntil([&] { return !tasks.loading(); }));
    // Two rows are stored but only one is counted, so the unreadable row does not use up a place
    // in the limit.
    EXPECT_EQ(tasks.count(), 1);
    EXPECT_EQ(tasks.tasks()->front().name, QStringLiteral("Sol"));
    const QString sol = tasks.tasks()->front().id;

    QSignalSpy changes(&tasks, &TasksHolder::changed);
    ASSERT_TRUE(await(service.createTask(TaskIcon::bike, QStringLiteral("Pedal"), TaskRepeat::once, 3)).saved());
    ASSERT_TRUE(waitUntil([&] { return tasks.count() == 2; }));
    // At least one, because the number of notifications for a single write is not fixed here.
    EXPECT_GE(changes.count(), 1);
    // The id was copied out earlier, since the list it came from is replaced as the tasks change.
    await(service.deleteTask(sol));
    ASSERT_TRUE(waitUntil([&] { return tasks.count() == 1; }));
    EXPECT_EQ(tasks.tasks()->front().name, QStringLiteral("Pedal"));
}

// Which economy runs follows the role, the applied document and the pairing
// as they change, without anyone asking again.
TEST(GamificationEconomyModeHolder, RepublishesWhenAnInputChanges) {
    std::shared_ptr<AppDatabase> db = AppDatabase::memory();
    std::shared_ptr<SettingsStore> store = await(LocalSettingsStore::load(*db));
    state::Scope scope;
    // The overrides have to be in place before the provider is first read, so that the mode is
    // derived from this database and store.
    scope.override(appDatabaseProvider, db);
    scope.override(settingsStoreProvider, store);
    auto mode = scope.read(economyModeProvider);
    EXPECT_EQ(mode->value(), EconomyMode::off);  // no applied document
    QSignalSpy changes(mode.get(), &DerivedValueSignals::changed);

    RuleSetDocument document = testing::makeDocument(QStringLiteral("applied-set"), 1, {});
    document.mode = RuleSetMode::personal;
    await(db->saveAppliedDocument(document, {document.rulesetId}));
    ASSERT_TRUE(waitUntil([&] { return mode->value() == EconomyMode::personal; }));
    // Exactly one signal: the mode goes from off to personal without publishing anything in
    // between.
    EXPECT_EQ(changes.count(), 1);

    // A kid device runs nothing until it is paired.
    await(scope.read(settingsControllersProvider)->selectDeviceRole(DeviceRole::kid));
    EXPECT_EQ(mode->value(), EconomyMode::off);
    // The count is cumulative, so the role change added one signal to the earlier one.
    EXPECT_EQ(changes.count(), 2);
}

TEST(GamificationTexts, EnglishNamesTheCreditBreath) {
    const auto en = l10n::lookupAppLocalizations(QStringLiteral("en"));
    // Goes through the whole list of keys, so a text added later is checked without touching this
    // test. The key is printed on failure to show which text to correct.
    for (const QString& key : l10n::textKeys()) {
        const QString text = en->text(key);
        EXPECT_FALSE(text.contains(QStringLiteral("Vezedo")) || text.contains(QStringLiteral("Diredo")))
            << key.toStdString() << ": " << text.toStdString();
    }
    EXPECT_EQ(en->text("gamificationCreditSubtitle"), QStringLiteral("opened with Breath"));

    // One message per outcome that shows one.
    EXPECT_EQ(en->text(*taskOutcomeMessageKey(TaskOutcome::notDueToday())),
              QStringLiteral("This task only counts on weekdays."));
    // A granted task and one already done yield no key, so callers must test the optional before
    // dereferencing it, as is done above only for an outcome known to have a message.
    EXPECT_FALSE(taskOutcomeMessageKey(TaskOutcome::granted(5)));
    EXPECT_FALSE(taskOutcomeMessageKey(TaskOutcome::alreadyDone()));
    EXPECT_EQ(en->text(refusalMessageKey(CreditRefusalReason::insufficientBalance)),
              QStringLiteral("Not enough Breath for this trade."));
}

TEST_F(GamificationHoldersTest, TodaysTasksRollOverWithinAMinuteAfterMidnight) {
    GamificationService service(*database, time.environment());
    ASSERT_TRUE(await(service.createTask(TaskIcon::sun, QStringLiteral("Sol"), TaskRepeat::daily, 5)).saved());
    // 23:59:30, so that advancing by one minute crosses midnight and lands at 00:00:30 on the next
    // day.
    time.now = at(4, 23, 59).addSecs(30);
    TasksTodayHolder holder(*database, time.environment());
    ASSERT_TRUE(waitUntil([&] { return holder.today() && holder.today()->tasks.size() == 1; }));
    const QString id = holder.today()->tasks[0].task.id;

    // The service lives on the stack, so the shared pointer gets a deleter that does nothing.
    // Declared before the controller, the service is also destroyed after it.
    TaskController controller(std::shared_ptr<GamificationService>(&service, [](GamificationService*) {}));
    EXPECT_EQ(await(controller.complete(id)), TaskOutcome::granted(5));
    ASSERT_TRUE(waitUntil([&] { return holder.doneCount() == 1; }));
    EXPECT_EQ(holder.earnedMinutes(), 5);
    EXPECT_EQ(holder.today()->day, QStringLiteral("2026-03-04"));

    // Already done: no message.
    EXPECT_EQ(await(controller.completeAndExplain(id)), QString());

    // No task is written here. The holder has to notice the new day by its own timer, within the
    // minute.
    time.advance(std::chrono::seconds(60));
    EXPECT_EQ(holder.today()->day, QStringLiteral("2026-03-05"));
    EXPECT_EQ(holder.doneCount(), 0);
    // The daily task is due again on the new day, while yesterday's completion no longer counts as
    // done.
    EXPECT_EQ(holder.dueCount(), 1);
}

}  // namespace
}  // namespace murvello
