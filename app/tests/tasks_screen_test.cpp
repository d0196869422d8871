// The tasks tab and the task sheet driven through their screens, offscreen,
// over a scripted port and over the real economy: what a person taps and
// types, and what they then read. With SCREENS_RENDER_DIR set, the states are
// also saved as pictures.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "design/design.h"
#include "design/fonts.h"
#include "features/gamification/focus_session_controller.h"
#include "features/gamification/gamification_holders.h"
#include "features/tasks/holder_tasks_port.h"
#include "features/tasks/tasks_view_model.h"
#include "gamification_test_support.h"
#include "l10n/l10n.h"
#include "screen_test_support.h"
#include "tasks_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

// The tasks tab in an offscreen window over a port.
class TasksScreenHost : public ScreenHost {
protected:
    // Loads the QML first, because the port is a property of its root object, and shows the window
    // last. The language is set to English here because the L10n instance is shared by the process
    // and a test may end in another language, as the ledger test below ends in pt. The screen gets
    // a plain pointer: the fixture that calls this owns the port.
    void host(TasksPort* port) {
        hostQml("TasksScreen {}");
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port));
        setLocale(QStringLiteral("en"));
        showHosted();
    }
    // The sheet is a popup that the root object exposes as a property. Its contents are not
    // reached through item() but through popupItem(), which starts from the popup itself.
    QObject* sheet() { return view.rootObject()->property("sheet").value<QObject*>(); }
    QObject* sheetModel() { return sheet()->property("viewModel").value<QObject*>(); }
    QQuickItem* sheetItem(const QString& name) { return popupItem(sheet(), name); }
    // This sheet hangs on the balance pill, not on the root object, so the pill must exist before
    // it is asked for.
    QObject* ledgerSheet() {
        return item(QStringLiteral("tasksBalancePill"))->property("sheet").value<QObject*>();
    }
    // Empty until a message is shown. Tests wait for this text to change, since a tap's answer
    // arrives later through the event loop.
    QString snack() { return view.rootObject()->property("snackText").toString(); }
};

// Runs the screen over a scripted port. A test writes the port's fields, calls publish() so the
// screen reads them, and checks port.calls for what the screen asked for in return.
class TasksScreenTest : public TasksScreenHost {
protected:
    void SetUp() override { host(&port); }

    // The list's tasks named as a person would name them, in the language of
    // the picture they are drawn for.
    void nameTasks(const QString& code) {
        const QStringList en{QStringLiteral("Morning workout"), QStringLiteral("Guitar practice"),
                             QStringLiteral("Drink 2 litres of water")};
        const QStringList pt{QStringLiteral("Treino da manhã"), QStringLiteral("Praticar violão"),
                             QStringLiteral("Beber 2 litros de água")};
        // Any code other than "pt" gets the English names.
        const QStringList& names = code == QLatin1String("pt") ? pt : en;
        // Up to three entries take the names above in order; a longer list is numbered from 1
        // instead. Two entries become "Morning workout" and "Guitar practice", while fifty become
        // "Task 1" to "Task 50". The choice depends on the size of the whole list, so the two
        // styles do not mix.
        for (std::size_t i = 0; i < port.entries.size(); ++i) {
            port.entries[i].task.name = port.entries.size() <= std::size_t(names.size())
                ? names.value(int(i))
                : (code == QLatin1String("pt") ? QStringLiteral("Tarefa %1") : QStringLiteral("Task %1")).arg(i + 1);
        }
        // Publishing here means a caller that has also changed the entries or the count needs no
        // publish of its own.
        port.publish();
    }
    // Scrolls the tab to its end (the create tile, the limit line and the note)
    // or back to its top.
    void scrollTo(bool end) {
        // A depth-first search of the visual tree for the first Flickable, or a type derived from
        // it such as ListView. It is a std::function because the lambda calls itself by name. If
        // another flickable came earlier in the tree, that one would be scrolled.
        std::function<QQuickItem*(QQuickItem*)> flickable = [&](QQuickItem* from) -> QQuickItem* {
            if (from->inherits("QQuickFlickable")) return from;
            for (QQuickItem* child : from->childItems()) {
                if (QQuickItem* found = flickable(child)) return found;
            }
            return nullptr;
        };
        QQuickItem* list = flickable(view.rootObject());
        ASSERT_NE(list, nullptr);
        // The largest scroll offset is the content height less the visible height. A list shorter
        // than its view gives a negative number, for example 700 - 800 = -100, so the offset is
        // held at 0. Call this after settle(), when the content height reflects the current rows.
        const qreal bottom = list->property("contentHeight").toReal() - list->height();
        list->setProperty("contentY", end ? std::max<qreal>(0, bottom) : 0.0);
    }

    FakeTasksPort port;
};

TEST_F(TasksScreenTest, AnEmptyDeviceCreatesASuggestionThenCompletesIt) {
    // Tall enough for the create tile and the note under the suggestions.
    view.resize(1280, 960);
    // English comes last on purpose: the checks after the loop compare English text.
    for (const char* code : {"pt", "en"}) {
        setLocale(QString::fromLatin1(code));
        settle();
        render(QStringLiteral("tasks-empty-") + QString::fromLatin1(code));
    }
    view.resize(1280, 800);
    EXPECT_TRUE(item(QStringLiteral("tasksEmptyState"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("tasksSuggestion1"))->property("name").toString(), "Read 10 pages");
    EXPECT_FALSE(item(QStringLiteral("tasks-today-card"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("tasksCreate"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("tasksLimitText"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("tasksNote"))),
              "Every task you finish earns Breath — the minutes that unlock what's blocked.");

    // Tapping a suggestion creates the task directly, without opening the sheet.
    tap(item(QStringLiteral("tasksSuggestion0")));
    ASSERT_TRUE(waitUntil([&] { return port.entries.size() == 1; }));
    settle();
    // A recorded create call reads icon, name, repeat and reward, so this is footprints, "Walk for
    // 15 minutes", daily, 5 minutes.
    EXPECT_EQ(port.calls.value(0), "create footprints Walk for 15 minutes daily 5");
    EXPECT_FALSE(item(QStringLiteral("tasksEmptyState"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("tasks-today-card"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("tasksDoneOfDue"))), "0 of 1");
    EXPECT_EQ(text(item(QStringLiteral("tasksTodayLine"))), "None done yet today.");
    EXPECT_EQ(text(item(QStringLiteral("tasksTotal"))), "1 in total");

    // The wallet holds 57 minutes: a 5-minute task fills it to its cap.
    port.balance = 57;
    // The balance is a plain field, so the pill shows 57 after this publish, not after the
    // assignment.
    port.publish();
    EXPECT_EQ(item(QStringLiteral("tasksBalancePill"))->property("label").toString(), "57 min");
    tap(item(QStringLiteral("tasksRow_n0")));
    ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
    // The message names what the wallet took, not what the task is worth: 57 + 5 would be 62, the
    // cap is 60, so 3 minutes were added. The today line below uses the same 3.
    EXPECT_EQ(snack(), "+3 min of Breath");
    EXPECT_EQ(item(QStringLiteral("tasksBalancePill"))->property("label").toString(), "60 min");
    EXPECT_EQ(text(item(QStringLiteral("tasksDoneOfDue"))), "1 of 1");
    EXPECT_EQ(text(item(QStringLiteral("tasksTodayLine"))), "+3 Breath today · all done");
    EXPECT_TRUE(item(QStringLiteral("tasksRow_n0"))->property("done").toBool());

    // Tapped again, it only repeats what it earned.
    tap(item(QStringLiteral("tasksRow_n0")));
    ASSERT_TRUE(waitUntil([&] { return snack() == "Done today · earned 3 min of Breath"; }));
    // The count stays at 1, so the second tap was answered from the finished entry and did not ask
    // the port to complete the task again.
    EXPECT_EQ(port.calls.count(QStringLiteral("complete n0")), 1);
}

TEST_F(TasksScreenTest, TheListAtTheLimitAndTheSheetsErrors) {
    // Entry b is a weekday task with its third argument false, which makes it a task that does not
    // count today. Its row is drawn at half opacity below, and tapping it later explains why
    // instead of completing it.
    port.entries = {taskEntry("a", TaskRepeat::daily, true, true, 10, TaskIcon::dumbbell),
                    taskEntry("b", TaskRepeat::weekdays, false, false, 3, TaskIcon::guitar),
                    taskEntry("c", TaskRepeat::once, true, false, 5, TaskIcon::droplets)};
    // The count is a field apart from the entries, so the limit can be tested with a list of any
    // length. Further down it is 50 while the list holds two tasks.
    port.count = 3;
    port.balance = 42;
    port.publish();
    settle();
    EXPECT_TRUE(item(QStringLiteral("tasksCreate"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("tasksLimitText"))->isVisible());
    EXPECT_DOUBLE_EQ(item(QStringLiteral("tasksRow_b"))->opacity(), 0.5);
    // Tall enough for the create tile and the note under the list.
    view.resize(1280, 1000);
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        nameTasks(QString::fromLatin1(code));
        settle();
        render(QStringLiteral("tasks-list-") + QString::fromLatin1(code));
    }
    // The loop above left both the language and the task names in Portuguese, so the dark and
    // narrow pictures are Portuguese without setting them again.
    setDark(true);
    settle();
    render(QStringLiteral("tasks-list-dark-pt"));
    setDark(false);
    view.resize(420, 1100);
    settle();
    render(QStringLiteral("tasks-list-narrow-pt"));
    // Back to the usual size and language before the text checks go on.
    view.resize(1280, 800);
    setLocale(QStringLiteral("en"));

    // A name that looks like markup is shown as typed.
    port.entries[0].task.name = QStringLiteral("Treino <b>leve</b>");
    port.publish();
    settle();
    EXPECT_EQ(item(QStringLiteral("tasksRow_a"))->property("name").toString(), "Treino <b>leve</b>");

    // At 50 tasks the tile is off and the limit line shows under it.
    port.entries.clear();
    for (int i = 0; i < 50; ++i) {
        // Every third task is done, starting with t0, so the picture of the full list shows both
        // kinds of row.
        port.entries.push_back(taskEntry(QStringLiteral("t%1").arg(i), TaskRepeat::daily, true, i % 3 == 0));
    }
    port.count = 50;
    port.publish();
    settle();
    EXPECT_FALSE(item(QStringLiteral("tasksCreate"))->isEnabled());
    EXPECT_DOUBLE_EQ(item(QStringLiteral("tasksCreate"))->opacity(), 0.5);
    EXPECT_EQ(text(item(QStringLiteral("tasksLimitText"))), "You've reached 50 tasks. Delete one to create another.");
    EXPECT_EQ(text(item(QStringLiteral("tasksTotal"))), "50 in total");
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        nameTasks(QString::fromLatin1(code));
        settle();
        // Scrolling follows settle() because the new names and language can change the content
        // height from which the end is worked out.
        scrollTo(true);
        render(QStringLiteral("tasks-limit-") + QString::fromLatin1(code));
    }
    scrollTo(false);
    setLocale(QStringLiteral("en"));
    tap(item(QStringLiteral("tasksCreate")));
    settle();
    // There is no change to wait for when a tap should do nothing, so the events are settled first
    // and the sheet is checked once.
    EXPECT_FALSE(sheet()->property("opened").toBool());

    port.entries = {taskEntry("a", TaskRepeat::daily, true, true, 10, TaskIcon::dumbbell),
                    taskEntry("b", TaskRepeat::weekdays, false, false, 3, TaskIcon::guitar)};
    port.count = 50;
    // This call also publishes the new entries and the count of 50.
    nameTasks(QStringLiteral("en"));
    settle();
    tap(item(QStringLiteral("tasksRow_b")));
    ASSERT_TRUE(waitUntil([&] { return snack() == "This task only counts on weekdays."; }));

    // Below the limit the tile opens the sheet for a new task.
    port.count = 49;
    // One below the limit is enough to turn the tile on again: 49 allows a new task, 50 does not.
    port.publish();
    tap(item(QStringLiteral("tasksCreate")));
    ASSERT_TRUE(waitUntil([&] { return sheet()->property("opened").toBool(); }));
    EXPECT_EQ(text(sheetItem(QStringLiteral("tasksSheetTitle"))), "New task");
    auto* save = sheetItem(QStringLiteral("tasksSheetSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->property("label").toString(), "Create task");
    // A new task starts without a name and cannot be saved; the typed name is what makes canSave
    // true.
    EXPECT_FALSE(sheetModel()->property("canSave").toBool());
    // The keys go to the window, not to a named field, so this also checks that the opened sheet
    // has put the keyboard focus in its name field.
    for (const char c : std::string("Meditate")) QTest::keyClick(&view, c);
    ASSERT_TRUE(waitUntil([&] { return sheetModel()->property("canSave").toBool(); }));
    settle();
    tap(sheetItem(QStringLiteral("tasksSheetIcon4")));
    tap(sheetItem(QStringLiteral("tasksSheetReward10")));
    // The problem applies to one save. The last tap on save below succeeds although nothing resets
    // this field.
    port.nextProblem = TaskSaveProblem::tooManyTasks;
    tap(save);
    ASSERT_TRUE(waitUntil([&] { return sheetItem(QStringLiteral("tasksSheetError"))->isVisible(); }));
    EXPECT_EQ(text(sheetItem(QStringLiteral("tasksSheetError"))),
              "You've reached 50 tasks. Delete one to create another.");
    EXPECT_TRUE(sheet()->property("opened").toBool());
    // The port records the call even when it refuses it. This one shows that the fifth icon, index
    // 4, is brain, and that the reward chosen by its chip was sent.
    EXPECT_EQ(port.calls.last(), "create brain Meditate daily 10");
    // The picture shows a refusal that fits a list of two tasks.
    port.nextProblem = TaskSaveProblem::rewardInvalid;
    tap(save);
    // Waits for the text, not for visibility: the error line is already visible from the first
    // refusal, so a visibility check would pass before the new message arrived.
    ASSERT_TRUE(waitUntil([&] {
        return text(sheetItem(QStringLiteral("tasksSheetError"))) == QLatin1String("Couldn't save the task right now.");
    }));
    render(QStringLiteral("tasks-sheet-error-en"));

    tap(save);
    // Waits on visible, since a popup stops being opened as soon as its closing starts but stays
    // visible until the closing is over.
    ASSERT_TRUE(waitUntil([&] { return !sheet()->property("visible").toBool(); }));
    EXPECT_EQ(sheet()->property("answer").toBool(), true);
}

TEST_F(TasksScreenTest, ALongPressEditsAndTheDeleteIsConfirmed) {
    port.entries = {taskEntry("a", TaskRepeat::once, true, false, 7, TaskIcon::heart)};
    // The same word in both languages: the sheet shows it in both pictures.
    port.entries[0].task.name = QStringLiteral("Yoga");
    port.count = 1;
    port.publish();
    settle();
    auto* row = item(QStringLiteral("tasksRow_a"));
    ASSERT_NE(row, nullptr);
    // The press is sent to the window, so the row's centre is first mapped from the row's own
    // coordinates to the scene's.
    const QPoint center = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    // The button is held down while waitUntil runs the event loop, which lets the long press be
    // recognised. The release comes after the sheet has opened; releasing sooner would make this a
    // tap, which completes the task.
    QTest::mousePress(&view, Qt::LeftButton, {}, center);
    ASSERT_TRUE(waitUntil([&] { return sheet()->property("opened").toBool(); }));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, center);
    EXPECT_EQ(text(sheetItem(QStringLiteral("tasksSheetTitle"))), "Edit task");
    EXPECT_EQ(sheetItem(QStringLiteral("tasksSheetSave"))->property("label").toString(), "Save");
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        settle();
        render(QStringLiteral("tasks-sheet-edit-") + QString::fromLatin1(code));
    }
    setLocale(QStringLiteral("en"));

    // Another device deleted it meanwhile.
    port.nextProblem = TaskSaveProblem::taskMissing;
    tap(sheetItem(QStringLiteral("tasksSheetSave")));
    ASSERT_TRUE(waitUntil([&] { return sheetItem(QStringLiteral("tasksSheetError"))->isVisible(); }));
    EXPECT_EQ(text(sheetItem(QStringLiteral("tasksSheetError"))), "This task no longer exists.");

    tap(sheetItem(QStringLiteral("tasksSheetDelete")));
    // The confirmation is a popup, not an item of the visual tree, so it is found as a QObject
    // descendant of the sheet by its object name.
    auto* confirm = sheet()->findChild<QObject*>(QStringLiteral("tasksDeleteConfirm"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(waitUntil([&] { return confirm->property("opened").toBool(); }));
    // Dismissed: nothing happens.
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !confirm->property("visible").toBool(); }));
    EXPECT_FALSE(port.calls.contains(QStringLiteral("remove a")));
    // Escape closes the confirmation on top and leaves the sheet under it open.
    EXPECT_TRUE(sheet()->property("opened").toBool());

    tap(sheetItem(QStringLiteral("tasksSheetDelete")));
    ASSERT_TRUE(waitUntil([&] { return confirm->property("opened").toBool(); }));
    // The answer is set before closing because closing is what hands it over. The Escape above
    // closed the same popup without this flag and nothing was removed.
    confirm->setProperty("answeredYes", true);
    QMetaObject::invokeMethod(confirm, "close");
    ASSERT_TRUE(waitUntil([&] { return port.calls.contains(QStringLiteral("remove a")); }));
    ASSERT_TRUE(waitUntil([&] { return !sheet()->property("visible").toBool(); }));
    EXPECT_TRUE(port.entries.empty());
}

// The tab over the real economy: an in-memory database behind the port, the
// task controller, the balance, the ledger and the focus session, with a
// clock and timers the test moves by hand.
class TasksScreenEconomyTest : public gamification_test::EconomyFixture, public TasksScreenHost {
protected:
    void SetUp() override {
        // The clock reads time.now at the moment it is called, so each later time.advance() also
        // moves the time the database sees.
        database->setClock([this] { return time.now; });
        applyDocument(RuleSetMode::personal);
        const GamificationEnvironment environment = time.environment();
        service = std::make_shared<GamificationService>(*database, environment);
        await(service->start());
        focus = std::make_shared<FocusSessionController>(*database, service, environment);
        await(focus->adopted());
        // The task controller and the focus session share one service, and the holders share one
        // database. That is why a finished task or session reaches the pill and the ledger without
        // the test passing anything on.
        port = std::make_unique<HolderTasksPort>(TasksPortHolders{
            std::make_shared<TasksTodayHolder>(*database, environment), std::make_shared<TasksHolder>(*database),
            std::make_shared<TaskController>(service), std::make_shared<FolegoBalanceHolder>(*database, environment),
            std::make_shared<FolegoLedgerModel>(*database, environment), focus});
        host(port.get());
        // The holders read the database asynchronously. Without this wait a test could take the
        // state before the first read for an empty economy.
        ASSERT_TRUE(waitUntil([&] { return !port->loading(); }));
        settle();
    }
    // Work started and not awaited (a focus credit) ends first.
    void TearDown() override {
        // The screen goes first, so it starts no new work while the database is being settled. The
        // full name is needed because the fixture's own settle() hides the free function that
        // takes a database.
        TasksScreenHost::TearDown();
        for (int i = 0; i < 3; ++i) murvello::testing::settle(*database);
    }

    QString pill() { return item(QStringLiteral("tasksBalancePill"))->property("label").toString(); }
    QString focusText(const char* name) { return text(item(QString::fromLatin1(name))); }
    QString startLabel() { return item(QStringLiteral("focusStart"))->property("label").toString(); }
    // Whether the open ledger sheet shows a row yet: its events are read after it opens.
    bool hasLedgerRow(int index) {
        // Returns false while the sheet or its content is absent, which makes it fit for polling
        // in waitUntil.
        QObject* sheet = ledgerSheet();
        QQuickItem* content = sheet ? sheet->property("contentItem").value<QQuickItem*>() : nullptr;
        return content && findItem(content, QStringLiteral("ledgerRow%1").arg(index)) != nullptr;
    }
    // The title, time and amount of a row of the open ledger sheet.
    QStringList ledgerRow(int index) {
        // The row must already be there, because the result is used without a check. Wait for
        // hasLedgerRow() with the same index first.
        QQuickItem* row = popupItem(ledgerSheet(), QStringLiteral("ledgerRow%1").arg(index));
        return {row->property("title").toString(), row->property("when").toString(),
                row->property("amount").toString()};
    }
    QColor amountColor(int index) {
        QQuickItem* row = popupItem(ledgerSheet(), QStringLiteral("ledgerRow%1").arg(index));
        // The amount is taken to be the row's last visual child, so adding an item after it in the
        // QML would change what this reads. A row without children gives an invalid colour, which
        // fails the comparison with a theme colour.
        const auto children = row->childItems();
        return children.isEmpty() ? QColor() : children.last()->property("color").value<QColor>();
    }
    // 57 minutes in the wallet, then a 5-minute suggestion taken and done:
    // the wallet caps at 60.
    void completeASuggestionIntoAFullWallet() {
        addLot(QStringLiteral("held"), 57, time.now.addDays(1));
        ASSERT_TRUE(waitUntil([&] { return pill() == QLatin1String("57 min"); }));
        tap(item(QStringLiteral("tasksSuggestion1")));
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("tasks-today-card"))->isVisible(); }));
        settle();
        // The id is made when the task is created, unlike the scripted port's n0, so the row's
        // name is built from the port's first entry. The wait for the today card above makes sure
        // there is one.
        tap(item(QStringLiteral("tasksRow_") + port->today().at(0).task.id));
        ASSERT_TRUE(waitUntil([&] { return pill() == QLatin1String("60 min"); }));
    }
    void openLedger() {
        tap(item(QStringLiteral("tasksBalancePill")));
        ASSERT_TRUE(waitUntil([&] { return ledgerSheet()->property("opened").toBool(); }));
    }
    void closeLedger() {
        QTest::keyClick(&view, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !ledgerSheet()->property("visible").toBool(); }));
    }
    void addEvent(const QString& id, GameEventKind kind, std::int64_t minutes, const QDateTime& at,
                  nlohmann::json detail = nlohmann::json::object()) {
        GamificationDao dao(*database);
        // The day key is worked out from the event's own time in UTC, not from the current time,
        // so an event put in the past also belongs to that past day. Minutes carry their sign: a
        // spend is negative.
        await(dao.insertGameEvent(id, kind, localDayKey(at, QTimeZone::utc()), minutes, std::nullopt, at, at,
                                  std::move(detail)));
    }

    // Members are destroyed from last to first: the port, then the focus session, then the service
    // they use. The database belongs to a base class and outlives all three.
    std::shared_ptr<GamificationService> service;
    std::shared_ptr<FocusSessionController> focus;
    std::unique_ptr<HolderTasksPort> port;
};

TEST_F(TasksScreenEconomyTest, ACompletedTaskFillsThePillAndTheLedgerListsIt) {
    // Nothing earned yet: the pill reads 0 and the ledger says so.
    EXPECT_EQ(pill(), "0 min");
    openLedger();
    EXPECT_EQ(text(popupItem(ledgerSheet(), QStringLiteral("ledgerTitle"))), "Breath ledger");
    EXPECT_TRUE(popupItem(ledgerSheet(), QStringLiteral("ledgerEmpty"))->isVisible());
    EXPECT_EQ(text(popupItem(ledgerSheet(), QStringLiteral("ledgerEmpty"))), "No movement yet.");
    EXPECT_FALSE(popupItem(ledgerSheet(), QStringLiteral("ledgerList"))->isVisible());
    closeLedger();

    // 57 minutes in the wallet, and a 5-minute task: the wallet caps at 60.
    ASSERT_NO_FATAL_FAILURE(completeASuggestionIntoAFullWallet());
    // A fatal assertion inside a helper leaves the helper and not the test, so this macro is what
    // stops the test when the setup fails.
    EXPECT_EQ(item(QStringLiteral("tasksBalancePill"))->property("semanticsLabel").toString(),
              "Breath available: 60 minutes. Tap for the ledger.");
    EXPECT_EQ(snack(), "");  // a grant shows no snack bar

    // Five minutes later the ledger lists the task, newest first.
    time.advance(std::chrono::minutes(5));
    openLedger();
    ASSERT_TRUE(waitUntil([&] { return hasLedgerRow(0); }));
    EXPECT_FALSE(popupItem(ledgerSheet(), QStringLiteral("ledgerEmpty"))->isVisible());
    // The amount is the 3 minutes the wallet took, not the task's 5. The name is that of
    // suggestion 1, and the age comes from the clock moved by hand.
    EXPECT_EQ(ledgerRow(0), (QStringList{"Task · Read 10 pages", "5 minutes ago", "+3 min"}));
    EXPECT_EQ(amountColor(0), design::Design::instance()->theme()->colors().positiveText);
    closeLedger();

    // Older movements: a spend, a focus session credited at a full wallet, a
    // task whose name was lost.
    addEvent(QStringLiteral("spend"), GameEventKind::folegoSpend, -10, time.now.addSecs(-3 * 3600));
    addEvent(QStringLiteral("focus"), GameEventKind::focusDone, 0, time.now.addSecs(-26 * 3600));
    // A name of two spaces counts as no name, so the row falls back to the plain "Task done"
    // instead of showing an empty title.
    addEvent(QStringLiteral("quest"), GameEventKind::questDone, 5, time.now.addDays(-2),
             nlohmann::json{{"task_name", "  "}});
    openLedger();
    // Four events are expected, so the last index is awaited: once row 3 exists, the newer rows
    // above it can be read as well.
    ASSERT_TRUE(waitUntil([&] { return hasLedgerRow(3); }));
    // The minus is the sign U+2212, not a hyphen, and the comparison fails with the other
    // character. The credit of 0 in the next row carries the same sign, as the plus is for amounts
    // above zero.
    EXPECT_EQ(ledgerRow(1), (QStringList{"Traded for a pause", "3 hours ago", "\u221210 min"}));
    EXPECT_EQ(ledgerRow(2), (QStringList{"Focus session", "yesterday", "\u22120 min"}));
    EXPECT_EQ(ledgerRow(3), (QStringList{"Task done", "2 days ago", "+5 min"}));
    EXPECT_EQ(amountColor(1), design::Design::instance()->theme()->colors().textPrimary);
    // The task's name is its own; the rest follows the language.
    setLocale(QStringLiteral("pt"));
    settle();
    EXPECT_EQ(text(popupItem(ledgerSheet(), QStringLiteral("ledgerTitle"))), "Extrato de Vezedo");
    EXPECT_EQ(ledgerRow(0), (QStringList{"Tarefa · Read 10 pages", "há 5 minutos", "+3 min"}));
}

// The ledger's pictures, one language per run: the task's name is its own, so
// the task is created in the language of the picture it appears in. Run by
// scripts/render-screens.
class TasksScreenLedgerPictures : public TasksScreenEconomyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TasksScreenLedgerPictures, Render) {
    // Without a folder there is nothing to save, so an ordinary run reports this as skipped.
    if (qEnvironmentVariable("SCREENS_RENDER_DIR").isEmpty()) GTEST_SKIP() << "SCREENS_RENDER_DIR not set";
    const QString code = QString::fromLatin1(GetParam());
    // The fixture starts in English, so the language has to change before the suggestion is
    // tapped, which fixes the task's name.
    setLocale(code);
    settle();
    openLedger();
    render(QStringLiteral("ledger-empty-") + code);
    closeLedger();

    ASSERT_NO_FATAL_FAILURE(completeASuggestionIntoAFullWallet());
    time.advance(std::chrono::minutes(5));
    addEvent(QStringLiteral("spend"), GameEventKind::folegoSpend, -10, time.now.addSecs(-3 * 3600));
    addEvent(QStringLiteral("focus"), GameEventKind::focusDone, 0, time.now.addSecs(-26 * 3600));
    openLedger();
    // Three rows are due in the picture: the finished task, the spend and the focus session.
    ASSERT_TRUE(waitUntil([&] { return hasLedgerRow(2); }));
    render(QStringLiteral("ledger-") + code);
}

// No name generator is given, so the runs are numbered by position: Render/0 is English and
// Render/1 is Portuguese. Reordering the values changes what a test filter selects.
INSTANTIATE_TEST_SUITE_P(Languages, TasksScreenLedgerPictures, ::testing::Values("en", "pt"));

TEST_F(TasksScreenEconomyTest, TheFocusCardStartsCountsDownAbandonsAndFinishes) {
    // Idle: the default length and what it earns.
    EXPECT_EQ(focusText("focusClock"), "25:00");
    EXPECT_EQ(focusText("focusCaption"), "deep session · the phone becomes a rock");
    // The lengths in this test earn one minute for every five: 25 gives 5, 90 gives 18 and 15
    // gives 3.
    EXPECT_EQ(startLabel(), "Start · earns +5 Breath");
    EXPECT_FALSE(item(QStringLiteral("focusReward"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("focusAbandon"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("focusChoice25"))->property("selected").toBool());
    EXPECT_EQ(item(QStringLiteral("focusChoice45"))->property("semanticsLabel").toString(), "45 minute session");
    setLocale(QStringLiteral("pt"));
    settle();
    EXPECT_EQ(startLabel(), "Começar · rende +5 de Vezedo");
    EXPECT_EQ(item(QStringLiteral("focusChoice45"))->property("semanticsLabel").toString(), "Sessão de 45 minutos");
    EXPECT_EQ(focusText("focusCaption"), "sessão profunda · celular vira pedra");
    setLocale(QStringLiteral("en"));

    tap(item(QStringLiteral("focusChoice90")));
    // While idle the clock shows plain minutes, so 90 minutes reads 90:00; the running countdown
    // shows the same length as 1:30:00.
    ASSERT_TRUE(waitUntil([&] { return focusText("focusClock") == QLatin1String("90:00"); }));
    EXPECT_EQ(startLabel(), "Start · earns +18 Breath");
    EXPECT_TRUE(item(QStringLiteral("focusChoice90"))->property("selected").toBool());
    EXPECT_FALSE(item(QStringLiteral("focusChoice25"))->property("selected").toBool());

    // Running: the countdown, the caption, and the abandon button in place of the choices.
    // Started from the keyboard, the clock takes the focus as a live label.
    item(QStringLiteral("focusStart"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Return);
    // Time stands still during this wait because the test moves the clock by hand, so the
    // countdown can be compared to the exact second.
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("focusAbandon"))->isVisible(); }));
    EXPECT_TRUE(item(QStringLiteral("focusClock"))->hasActiveFocus());
    // From one hour on the countdown shows its hours.
    EXPECT_EQ(focusText("focusClock"), "1:30:00");
    time.advance(std::chrono::seconds(5));
    settle();
    EXPECT_EQ(focusText("focusClock"), "1:29:55");
    EXPECT_EQ(focusText("focusCaption"), "running · stay here");
    EXPECT_FALSE(item(QStringLiteral("focusStart"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("focusChoices"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("focusAbandon"))->property("label").toString(), "Abandon session");
    for (const char* code : {"pt", "en"}) {
        setLocale(QString::fromLatin1(code));
        settle();
        render(QStringLiteral("tasks-focus-running-") + QString::fromLatin1(code), 1000);
    }
    setLocale(QStringLiteral("pt"));
    settle();
    EXPECT_EQ(focusText("focusCaption"), "em andamento · não saia daqui");
    EXPECT_EQ(item(QStringLiteral("focusAbandon"))->property("label").toString(), "Abandonar sessão");
    setLocale(QStringLiteral("en"));

    // Abandoning asks first; dismissed, the session runs on.
    auto* confirm = view.rootObject()->findChild<QObject*>(QStringLiteral("focusAbandonConfirm"));
    ASSERT_NE(confirm, nullptr);
    tap(item(QStringLiteral("focusAbandon")));
    ASSERT_TRUE(waitUntil([&] { return confirm->property("opened").toBool(); }));
    EXPECT_EQ(confirm->property("title").toString(), "Abandon the session?");
    EXPECT_EQ(confirm->property("message").toString(),
              "Without the full session there's no Breath — but nothing is taken away. You can start again "
              "whenever you like.");
    EXPECT_EQ(confirm->property("confirmLabel").toString(), "Abandon");
    // Its buttons sit on its surface, not loose over the scrim.
    {
        // The button's lower edge is mapped to the scene and compared with the popup's y plus its
        // height. The two are comparable as long as the popup's parent starts at the top of the
        // scene.
        QQuickItem* button = popupItem(confirm, QStringLiteral("confirmButton"));
        const qreal bottom = button->mapToScene(QPointF(0, button->height())).y();
        const qreal surfaceBottom = confirm->property("y").toReal() + confirm->property("height").toReal();
        EXPECT_LE(bottom, surfaceBottom);
    }
    for (const char* code : {"pt", "en"}) {
        setLocale(QString::fromLatin1(code));
        settle();
        render(QStringLiteral("tasks-focus-abandon-") + QString::fromLatin1(code), 1000);
    }
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !confirm->property("visible").toBool(); }));
    time.advance(std::chrono::seconds(1));
    settle();
    // Six seconds have passed in all, five before the dialog and one after it: 5400 - 6 = 5394
    // seconds, or 1:29:54.
    EXPECT_EQ(focusText("focusClock"), "1:29:54");

    tap(item(QStringLiteral("focusAbandon")));
    ASSERT_TRUE(waitUntil([&] { return confirm->property("opened").toBool(); }));
    // Lets the dialog finish its layout, so the tap lands on the button where it finally sits.
    settle();
    tap(popupItem(confirm, QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("focusStart"))->isVisible(); }));
    EXPECT_EQ(focusText("focusClock"), "90:00");  // the chosen length stays
    EXPECT_FALSE(item(QStringLiteral("focusReward"))->isVisible());
    EXPECT_TRUE(events().isEmpty());  // an abandoned session earns nothing

    // A session run to its end: the nominal reward shows and the ledger lists it.
    settle();
    tap(item(QStringLiteral("focusChoice15")));
    ASSERT_TRUE(waitUntil([&] { return startLabel() == QStringLiteral("Start · earns +3 Breath"); }));
    tap(item(QStringLiteral("focusStart")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("focusAbandon"))->isVisible(); }));
    // The whole session passes in one step. The credit is then written asynchronously, so the
    // reward and the pill are each waited for.
    time.advance(std::chrono::minutes(15));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("focusReward"))->isVisible(); }));
    EXPECT_EQ(item(QStringLiteral("focusReward"))->property("label").toString(), "+3 min of Breath added.");
    EXPECT_EQ(focusText("focusClock"), "15:00");
    EXPECT_EQ(focusText("focusCaption"), "deep session · the phone becomes a rock");
    EXPECT_TRUE(item(QStringLiteral("focusStart"))->isVisible());
    // The wallet was empty, as the abandoned session earned nothing, so the full 3 minutes fit
    // under the cap.
    ASSERT_TRUE(waitUntil([&] { return pill() == QLatin1String("3 min"); }));
    setLocale(QStringLiteral("pt"));
    settle();
    EXPECT_EQ(item(QStringLiteral("focusReward"))->property("label").toString(), "+3 min de Vezedo na conta.");
    for (const char* code : {"pt", "en"}) {
        setLocale(QString::fromLatin1(code));
        settle();
        render(QStringLiteral("tasks-focus-finished-") + QString::fromLatin1(code), 1000);
    }
    openLedger();
    ASSERT_TRUE(waitUntil([&] { return hasLedgerRow(0); }));
    // The clock has not moved since the session ended, hence "just now".
    EXPECT_EQ(ledgerRow(0), (QStringList{"Focus session", "just now", "+3 min"}));
}

}  // namespace
}  // namespace murvello::testing
