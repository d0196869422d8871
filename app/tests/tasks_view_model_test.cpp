// The tasks screen's and the task sheet's view models over a scripted port:
// what the person reads and what each tap sends.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "features/tasks/task_presentation.h"
#include "features/tasks/task_sheet_view_model.h"
#include "features/tasks/tasks_view_model.h"
#include "l10n/l10n.h"
#include "task_wait.h"
#include "tasks_test_support.h"

namespace murvello::testing {
namespace {

// A role of one row of a list model, by the role's name.
QVariant roleAt(const QAbstractItemModel& model, int row, const QByteArray& role) {
    // The hash is searched backwards, from name to number. A name the model lacks yields 0, which
    // is Qt::DisplayRole, so a misspelt role reads other data instead of failing loudly.
    return model.data(model.index(row, 0), model.roleNames().key(role));
}

class TasksViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        screen.setPort(&port);
    }
    // The locale belongs to a process-wide instance, so a test that ends in Portuguese would
    // otherwise leak it into the tests that run after it.
    void TearDown() override { l10n::L10n::instance()->setLocale(QStringLiteral("en")); }

    // Entries and count are both set before publish(), because listeners read them when the signal
    // arrives. Here the count equals the list size; a test that needs them to differ sets
    // port.count itself.
    void show(std::vector<TaskListEntry> entries) {
        port.entries = std::move(entries);
        port.count = static_cast<int>(port.entries.size());
        port.publish();
    }
    // The spy exists only while the action runs, so the result holds the messages of that action
    // alone. The action has to await its coroutine inside, or a late message would be missed.
    QStringList messagesOf(const std::function<void()>& action) {
        QSignalSpy spy(&screen, &TasksViewModel::message);
        action();
        QStringList out;
        for (const auto& args : spy) out << args.at(0).toString();
        return out;
    }

    // Declared before the screen, so it is destroyed after it: the screen holds a plain pointer to
    // this port.
    FakeTasksPort port;
    TasksViewModel screen;
};

TEST_F(TasksViewModelTest, AnEmptyDeviceOffersThreeSuggestionsInEitherLanguage) {
    EXPECT_TRUE(screen.showSuggestions());
    EXPECT_FALSE(screen.showTodayCard());
    EXPECT_TRUE(screen.createEnabled());
    EXPECT_FALSE(screen.limitReached());
    // Reads the model afresh at each call, so the same lambda shows the names before and after the
    // change of language.
    auto names = [&] {
        QStringList out;
        for (int i = 0; i < screen.suggestions()->rowCount(); ++i)
            out << roleAt(*screen.suggestions(), i, "name").toString();
        return out;
    };
    EXPECT_EQ(names(), QStringList({"Walk for 15 minutes", "Read 10 pages", "Go 20 minutes screen-free"}));
    EXPECT_EQ(roleAt(*screen.suggestions(), 1, "detail").toString(), "every day · +5 Breath");
    EXPECT_EQ(roleAt(*screen.suggestions(), 1, "semantics").toString(), "Create the task Read 10 pages");
    // Nothing is published after this change; the suggestions have to follow the locale by
    // themselves.
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    EXPECT_EQ(names(), QStringList({"Caminhar 15 minutos", "Ler 10 páginas", "Ficar 20 minutos sem tela"}));
    EXPECT_EQ(roleAt(*screen.suggestions(), 0, "detail").toString(), "todo dia · +5 de Vezedo");

    // A tap creates it; the list then replaces the suggestions.
    EXPECT_TRUE(messagesOf([&] { await(screen.createSuggestionAsync(2)); }).isEmpty());
    // The task is saved under the name shown in the current language. Index 2 is the third
    // suggestion, which carries the brain icon, a daily repeat and a reward of 5.
    EXPECT_EQ(port.calls, QStringList{"create brain Ficar 20 minutos sem tela daily 5"});
    EXPECT_FALSE(screen.showSuggestions());
    EXPECT_EQ(screen.rows()->rowCount(), 1);
    EXPECT_EQ(screen.totalText(), "1 no total");
}

TEST_F(TasksViewModelTest, ARefusedOrFailedSuggestionSaysItCouldNotSave) {
    // The two halves reach the same message by different routes: first the port returns a problem,
    // then its coroutine throws. Neither adds an entry, so the suggestions are still offered at
    // the end.
    port.nextProblem = TaskSaveProblem::tooManyTasks;
    EXPECT_EQ(messagesOf([&] { await(screen.createSuggestionAsync(0)); }),
              QStringList{"Couldn't save the task right now."});
    port.throwNext = true;
    EXPECT_EQ(messagesOf([&] { await(screen.createSuggestionAsync(0)); }),
              QStringList{"Couldn't save the task right now."});
    EXPECT_TRUE(screen.showSuggestions());
}

TEST_F(TasksViewModelTest, TheTodayCardCountsDueTasksOnly) {
    struct Case {
        const char* name;
        std::vector<TaskListEntry> entries;
        const char* locale;
        QString doneOfDue;
        double progress;
        QString line;
    };
    // A task that is not due stays out of both numbers, so two weekday tasks on a Saturday give 0
    // of 0 and a progress of 0.0 rather than a division by zero. In the case with both done, the
    // rewards 3 and the default 5 add up to 8.
    const Case cases[] = {
        {"weekday tasks on a Saturday",
         {taskEntry("a", TaskRepeat::weekdays, false), taskEntry("b", TaskRepeat::weekdays, false)},
         "en", "0 of 0", 0.0, "None done yet today."},
        {"nothing done", {taskEntry("a"), taskEntry("b")}, "en", "0 of 2", 0.0, "None done yet today."},
        {"one left", {taskEntry("a", TaskRepeat::daily, true, true, 10), taskEntry("b")}, "en", "1 of 2", 0.5,
         "+10 Breath today · 1 still to go"},
        {"all done", {taskEntry("a", TaskRepeat::daily, true, true, 3), taskEntry("b", TaskRepeat::once, true, true)},
         "en", "2 of 2", 1.0, "+8 Breath today · all done"},
        {"all done, pt", {taskEntry("a", TaskRepeat::daily, true, true, 3)}, "pt", "1 de 1", 1.0,
         "+3 de Vezedo hoje · todas feitas"},
        {"two left, pt", {taskEntry("a", TaskRepeat::daily, true, true, 5), taskEntry("b"), taskEntry("c")}, "pt",
         "1 de 3", 1.0 / 3, "+5 de Vezedo hoje · 2 ainda de pé"},
    };
    // One screen serves the whole table, so each publish must also replace what the previous case
    // left behind, including its language.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        l10n::L10n::instance()->setLocale(QString::fromLatin1(c.locale));
        show(c.entries);
        EXPECT_TRUE(screen.showTodayCard());
        EXPECT_FALSE(screen.showSuggestions());
        EXPECT_EQ(screen.doneOfDue(), c.doneOfDue);
        EXPECT_DOUBLE_EQ(screen.progress(), c.progress);
        EXPECT_EQ(screen.todayLine(), c.line);
    }
}

TEST_F(TasksViewModelTest, ATapRepeatsCompletesOrExplainsWeekdays) {
    // The rows keep this order: 0 is done, 1 is due and open, 2 is a weekday task that is not due
    // today. The three taps below take these three paths.
    show({taskEntry("done", TaskRepeat::daily, true, true, 10), taskEntry("due"),
          taskEntry("weekday", TaskRepeat::weekdays, false)});
    const auto row = [&](int i, int role) { return screen.rows()->data(screen.rows()->index(i), role); };
    EXPECT_EQ(row(0, TaskRowsModel::SemanticsRole).toString(), "Task done · every day · +10 Breath");
    EXPECT_EQ(row(2, TaskRowsModel::DetailRole).toString(), "weekdays · +5 Breath");

    EXPECT_EQ(messagesOf([&] { await(screen.tapRowAsync(0)); }), QStringList{"Done today · earned 10 min of Breath"});
    EXPECT_EQ(messagesOf([&] { await(screen.tapRowAsync(2)); }), QStringList{"This task only counts on weekdays."});
    EXPECT_TRUE(port.calls.isEmpty());  // a task done today is never completed again

    // The open task is worth 5, but the fake wallet holds at most 60, so the tap grants 3. The
    // message shows the granted amount, not the reward.
    port.balance = 57;
    EXPECT_EQ(messagesOf([&] { await(screen.tapRowAsync(1)); }), QStringList{"+3 min of Breath"});
    EXPECT_EQ(port.calls, QStringList{"complete due"});
    EXPECT_EQ(screen.balanceLabel(), "60 min");
    // The fake marks its own entry and emits changed(); the row and the 2 of 2 below show that the
    // screen read the list again.
    EXPECT_TRUE(row(1, TaskRowsModel::DoneRole).toBool());
    EXPECT_EQ(screen.doneOfDue(), "2 of 2");

    QSignalSpy sheet(&screen, &TasksViewModel::openSheet);
    screen.editRow(1);
    // The screen does not open the sheet itself; it emits the task id, which is what the sheet's
    // beginEdit() takes.
    ASSERT_EQ(sheet.size(), 1);
    EXPECT_EQ(sheet.at(0).at(0).toString(), "due");
}

TEST_F(TasksViewModelTest, FiftyActiveTasksDisableTheCreateTile) {
    // The spy lives through the whole test, so its size is a running total: it reaches 1 at 49
    // tasks and must still be 1 after the attempt at 50.
    QSignalSpy sheet(&screen, &TasksViewModel::openSheet);
    // Once-tasks done on earlier days are not listed, yet they count.
    port.count = 49;
    port.publish();
    EXPECT_TRUE(screen.createEnabled());
    EXPECT_TRUE(screen.showSuggestions());
    screen.openCreate();
    EXPECT_EQ(sheet.size(), 1);
    // The limit follows the port's count and not the rows, as the list is empty throughout this
    // test.
    port.count = 50;
    port.publish();
    EXPECT_FALSE(screen.createEnabled());
    EXPECT_TRUE(screen.limitReached());
    screen.openCreate();
    EXPECT_EQ(sheet.size(), 1);
    port.count = std::nullopt;  // unknown counts as none
    port.publish();
    EXPECT_TRUE(screen.createEnabled());
}

TEST_F(TasksViewModelTest, AFailedListOffersARetryAndKeepsNoStaleRows) {
    port.isFailed = true;
    port.publish();
    EXPECT_TRUE(screen.failed());
    EXPECT_FALSE(screen.loading());
    // The retry goes to the port's reload(), which clears the failure and signals at once, so the
    // screen is already out of the failed state on the next line without waiting.
    screen.retry();
    EXPECT_EQ(port.calls, QStringList{"reload"});
    EXPECT_FALSE(screen.failed());
}

TEST(TaskPresentation, HuesCycleByPositionAndIconsCarryTheirLabels) {
    const QList<QColor> hues{Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow};
    // The position wraps around the six hues in both directions: 6 returns to index 0, and -1
    // becomes index 5, where a plain C++ remainder would give -1 and read outside the list.
    EXPECT_EQ(taskHueAt(hues, 6).color, QColor(Qt::red));
    EXPECT_EQ(taskHueAt(hues, 5).color, QColor(Qt::yellow));
    EXPECT_EQ(taskHueAt(hues, -1).color, QColor(Qt::yellow));
    // QColor stores alpha as an integer, so 0.1 comes back only approximately and the check needs
    // a tolerance.
    EXPECT_NEAR(taskHueAt(hues, 0).soft.alphaF(), 0.1, 0.005);
    // rgb() leaves the transparency out, so this compares the hue alone: the soft colour is the
    // same red, only more transparent.
    EXPECT_EQ(taskHueAt(hues, 0).soft.rgb(), QColor(Qt::red).rgb());

    struct Case {
        TaskIcon icon;
        char16_t codePoint;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {TaskIcon::bookOpen, 0xE05F, "Book", "Livro"},     {TaskIcon::graduationCap, 0xE234, "Study", "Estudo"},
        {TaskIcon::dumbbell, 0xE3A1, "Workout", "Exercício"}, {TaskIcon::footprints, 0xE3B9, "Walk", "Caminhada"},
        {TaskIcon::brain, 0xE3C6, "Mind", "Mente"},         {TaskIcon::guitar, 0xE55F, "Music", "Música"},
        {TaskIcon::paintbrush, 0xE2E7, "Art", "Arte"},      {TaskIcon::sun, 0xE178, "Sun", "Sol"},
        {TaskIcon::droplets, 0xE0B5, "Water", "Água"},      {TaskIcon::utensils, 0xE2F6, "Meal", "Refeição"},
        {TaskIcon::bike, 0xE1D2, "Bike", "Bicicleta"},      {TaskIcon::heart, 0xE0F2, "Heart", "Coração"},
    };
    const l10n::AppLocalizationsEn en;
    const l10n::AppLocalizationsPt pt;
    // The code point selects the glyph in the icon font, so a wrong one would draw another picture
    // beside a correct label; both are checked together for that reason.
    for (const auto& c : cases) {
        EXPECT_EQ(taskIconCodePoint(c.icon), c.codePoint);
        EXPECT_EQ(taskIconLabel(en, c.icon), QString::fromUtf8(c.en));
        EXPECT_EQ(taskIconLabel(pt, c.icon), QString::fromUtf8(c.pt));
    }
    // The two functions differ in use: the label is a capitalised choice, while the meta text is
    // lower case to fit inside a line such as "every day · +5 Breath".
    EXPECT_EQ(taskRepeatLabel(pt, TaskRepeat::weekdays), "Dias úteis");
    EXPECT_EQ(taskRepeatMeta(en, TaskRepeat::once), "once");
}

// --- sheet --------------------------------------------------------------------

class TaskSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        sheet.setPort(&port);
    }

    // Declared before the sheet so that it outlives it, since the sheet keeps a pointer to it.
    FakeTasksPort port;
    TaskSheetViewModel sheet;
};

TEST_F(TaskSheetTest, ANewTaskStartsWithTheDefaultsAndNeedsAName) {
    sheet.beginNew();
    EXPECT_EQ(sheet.title(), "New task");
    EXPECT_EQ(sheet.saveLabel(), "Create task");
    EXPECT_EQ(sheet.iconIndex(), 0);
    EXPECT_EQ(sheet.repeatIndex(), 0);
    EXPECT_EQ(sheet.reward(), 5);
    EXPECT_FALSE(sheet.canSave());
    // Spaces alone do not make a name. Saving is blocked at once, but the message appears only
    // after checkName(), so an untouched or half-typed field is not marked as wrong.
    sheet.setName(QStringLiteral("   "));
    EXPECT_FALSE(sheet.canSave());
    sheet.checkName();
    EXPECT_EQ(sheet.nameError(), "Give the task a name.");
    sheet.setName(QStringLiteral("   a"));
    EXPECT_TRUE(sheet.canSave());
    // A change of the name removed the message without another checkName().
    EXPECT_EQ(sheet.nameError(), "");

    EXPECT_EQ(sheet.validateName(QString(61, QLatin1Char('x'))), "Use up to 60 characters.");
    // The limit applies to the trimmed name: this text is 64 characters long, yet 60 remain once
    // the two spaces on either side are gone.
    EXPECT_EQ(sheet.validateName(QStringLiteral("  ") + QString(60, QLatin1Char('x')) + QStringLiteral("  ")), "");
    // Code points, not UTF-16 units: 30 emoji are 60 units and 30 code points.
    QString emoji;
    for (int i = 0; i < 30; ++i) emoji += QString::fromUcs4(U"\U0001F600", 1);
    EXPECT_EQ(sheet.validateName(emoji), "");
    EXPECT_EQ(sheet.validateName(QString(61, QChar(0x00E9))), "Use up to 60 characters.");

    // The setters take positions in the option lists, where icon 4 is brain and repeat 1 is
    // weekdays, but the reward is set as a number of minutes.
    sheet.setIconIndex(4);
    sheet.setRepeatIndex(1);
    sheet.setReward(10);
    QSignalSpy closed(&sheet, &TaskSheetViewModel::closeRequested);
    await(sheet.saveAsync());
    // The name reaches the port as typed: the four spaces are one separator plus the three leading
    // spaces. The fake trims it when it stores the task, as trimming here is left to the port.
    EXPECT_EQ(port.calls, QStringList{"create brain    a weekdays 10"});
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toBool());
    EXPECT_FALSE(sheet.busy());
}

TEST_F(TaskSheetTest, RefusalsShowWhereTheyBelongAndTheSheetStaysOpen) {
    struct Case {
        std::optional<TaskSaveProblem> problem;
        bool throws;
        QString nameError;
        QString sheetError;
    };
    // Problems with the name appear under the name field and the others on the sheet as a whole.
    // The last row has no problem value and makes the port throw, which must read the same as an
    // invalid reward.
    const Case cases[] = {
        {TaskSaveProblem::nameEmpty, false, "Give the task a name.", ""},
        {TaskSaveProblem::nameTooLong, false, "Use up to 60 characters.", ""},
        {TaskSaveProblem::rewardInvalid, false, "", "Couldn't save the task right now."},
        {TaskSaveProblem::tooManyTasks, false, "", "You've reached 50 tasks. Delete one to create another."},
        {TaskSaveProblem::taskMissing, false, "", "This task no longer exists."},
        {std::nullopt, true, "", "Couldn't save the task right now."},
    };
    for (const auto& c : cases) {
        // Starting afresh clears the error of the previous case, so an error found below comes
        // from this save.
        sheet.beginNew();
        sheet.setName(QStringLiteral("Ler"));
        port.nextProblem = c.problem;
        port.throwNext = c.throws;
        QSignalSpy closed(&sheet, &TaskSheetViewModel::closeRequested);
        await(sheet.saveAsync());
        EXPECT_EQ(sheet.nameError(), c.nameError);
        EXPECT_EQ(sheet.sheetError(), c.sheetError);
        EXPECT_TRUE(closed.isEmpty());
        // Busy has to end on refusals and exceptions as well, or the person could not correct the
        // name and try again.
        EXPECT_FALSE(sheet.busy());
        EXPECT_EQ(sheet.name(), "Ler");
    }
    // A change of the name clears a refusal shown under it.
    port.nextProblem = TaskSaveProblem::nameTooLong;
    // The sheet still holds the name from the last case, so this save passes the sheet's own check
    // and gets as far as the port's refusal.
    await(sheet.saveAsync());
    sheet.setName(QStringLiteral("Ler mais"));
    EXPECT_EQ(sheet.nameError(), "");
}

TEST_F(TaskSheetTest, EditingKeepsTheTasksValuesAndDeletes) {
    // A reward of 7 is not among the offered choices. No chip is selected for it further down, yet
    // the save must still send 7 instead of moving to a nearby choice.
    port.entries = {taskEntry("t1", TaskRepeat::once, true, false, 7, TaskIcon::heart)};
    ASSERT_TRUE(sheet.beginEdit(QStringLiteral("t1")));
    EXPECT_FALSE(sheet.beginEdit(QStringLiteral("gone")));
    // Begun again after the failed attempt, so the checks below do not depend on what an unknown
    // id leaves in the sheet.
    ASSERT_TRUE(sheet.beginEdit(QStringLiteral("t1")));
    EXPECT_EQ(sheet.title(), "Edit task");
    EXPECT_EQ(sheet.saveLabel(), "Save");
    EXPECT_EQ(sheet.iconIndex(), 11);
    EXPECT_EQ(sheet.repeatIndex(), 2);
    for (int i = 0; i < sheet.rewards()->rowCount(); ++i) EXPECT_FALSE(roleAt(*sheet.rewards(), i, "selected").toBool());
    EXPECT_EQ(roleAt(*sheet.rewards(), 2, "semantics").toString(), "Earns 10 minutes of Breath");
    EXPECT_EQ(roleAt(*sheet.icons(), 11, "semantics").toString(), "Icon: Heart");
    EXPECT_TRUE(roleAt(*sheet.icons(), 11, "selected").toBool());
    EXPECT_TRUE(roleAt(*sheet.repeats(), 2, "selected").toBool());

    // The refusal stops the save after its arguments were recorded, so the test can read them and
    // go on using the same opening for the deletion.
    port.nextProblem = TaskSaveProblem::rewardInvalid;
    await(sheet.saveAsync());
    EXPECT_EQ(port.calls.last(), "edit t1 heart Task t1 once 7");
    EXPECT_EQ(sheet.sheetError(), "Couldn't save the task right now.");

    // The exception is used up by the first removal, so the second attempt goes through and closes
    // the sheet.
    port.throwNext = true;
    await(sheet.removeAsync());
    EXPECT_EQ(sheet.sheetError(), "Couldn't save the task right now.");
    QSignalSpy closed(&sheet, &TaskSheetViewModel::closeRequested);
    await(sheet.removeAsync());
    EXPECT_EQ(port.calls.last(), "remove t1");
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(port.entries.empty());
}

// A tap outside closes the sheet without waiting for a save; what that save
// answers belongs to the sheet it came from, not to the one opened next.
TEST_F(TaskSheetTest, ASaveStillRunningNeverLandsOnTheNextOpening) {
    QSignalSpy closed(&sheet, &TaskSheetViewModel::closeRequested);
    sheet.beginNew();
    sheet.setName(QStringLiteral("Ler"));
    port.nextProblem = TaskSaveProblem::tooManyTasks;
    // The coroutine runs at once up to the port's pause, so the port has been asked but has not
    // answered when beginNew() starts another opening.
    auto refused = sheet.saveAsync();
    sheet.beginNew();
    await(std::move(refused));
    // The port did answer tooManyTasks, but to the earlier opening; the new one shows no error and
    // is not left busy.
    EXPECT_EQ(sheet.sheetError(), "");
    EXPECT_FALSE(sheet.busy());

    sheet.setName(QStringLiteral("Correr"));
    auto saved = sheet.saveAsync();
    sheet.beginNew();
    sheet.setName(QStringLiteral("Nadar"));
    auto next = sheet.saveAsync();
    // Two saves are pending now. Busy belongs to the second, whose opening is the current one.
    EXPECT_TRUE(sheet.busy());
    // Both are awaited before the count is read. The first also succeeds in the port, so two
    // closing signals would be possible if the sheet did not tell its openings apart.
    await(std::move(saved));
    await(std::move(next));
    // Only the save of this opening closes it.
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(sheet.busy());
}

TEST_F(TaskSheetTest, ASheetClosedDuringASaveIsLeftAlone) {
    // Created on the heap because the test has to destroy it in the middle of a save.
    auto* doomed = new TaskSheetViewModel;
    doomed->setPort(&port);
    doomed->beginNew();
    doomed->setName(QStringLiteral("Ler"));
    auto task = doomed->saveAsync();
    EXPECT_TRUE(doomed->busy());
    delete doomed;
    // The coroutine resumes after its view model is gone, so it must not touch the object's
    // members from then on. The port is still alive and completes the create, hence the one entry.
    await(std::move(task));
    EXPECT_EQ(port.entries.size(), 1u);
}

}  // namespace
}  // namespace murvello::testing
