// The tasks tab and the task sheet driven through their screens, offscreen,
// over a scripted port: what a person taps and types, and what they then read.
// With SCREENS_RENDER_DIR set, the states are also saved as pictures.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "design/design.h"
#include "design/fonts.h"
#include "features/tasks/tasks_view_model.h"
#include "l10n/l10n.h"
#include "tasks_test_support.h"

namespace murvello::testing {
namespace {

class TasksScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        design::loadFonts();
        ASSERT_TRUE(dir.isValid());
        const QString wrapper = dir.filePath(QStringLiteral("Host.qml"));
        QFile file(wrapper);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nimport Murvello\nTasksScreen {}\n");
        file.close();
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.engine()->addPluginPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../app"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1280, 800);
        view.setSource(QUrl::fromLocalFile(wrapper));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(&port));
        setLocale(QStringLiteral("en"));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void TearDown() override {
        setLocale(QStringLiteral("en"));
        setDark(false);
    }

    // By object name through the visual tree (delegates of a Repeater are not
    // QObject children of the screen).
    static QQuickItem* findItem(QQuickItem* from, const QString& name) {
        if (!from) return nullptr;
        if (from->objectName() == name) return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = findItem(child, name)) return found;
        }
        return nullptr;
    }
    // The language of the C++ catalogue and of the QML singleton (the module's
    // plugin can hold its own instance).
    void setLocale(const QString& code) {
        l10n::L10n::instance()->setLocale(code);
        const int type = qmlTypeId("Murvello", 1, 0, "L10n");
        if (type >= 0) {
            if (auto* qml = view.engine()->singletonInstance<l10n::L10n*>(type)) qml->setLocale(code);
        }
    }
    void setDark(bool dark) {
        const auto mode = dark ? design::Design::ThemeMode::dark : design::Design::ThemeMode::light;
        design::Design::instance()->setThemeMode(mode);
        const int type = qmlTypeId("Murvello", 1, 0, "Design");
        if (type >= 0) {
            if (auto* qml = view.engine()->singletonInstance<design::Design*>(type)) qml->setThemeMode(mode);
        }
    }
    QQuickItem* item(const QString& name) {
        QQuickItem* found = findItem(view.rootObject(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found ? found : &missing;
    }
    QObject* sheet() { return view.rootObject()->property("sheet").value<QObject*>(); }
    QObject* sheetModel() { return sheet()->property("viewModel").value<QObject*>(); }
    QQuickItem* sheetItem(const QString& name) {
        QQuickItem* found = findItem(sheet()->property("contentItem").value<QQuickItem*>(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found ? found : &missing;
    }
    QString text(QQuickItem* it) { return it ? it->property("text").toString() : QStringLiteral("<missing>"); }
    QString snack() { return view.rootObject()->property("snackText").toString(); }

    void tap(QQuickItem* target) {
        ASSERT_NE(target, &missing);
        ASSERT_TRUE(target->isVisible());
        const QPointF center = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, center.toPoint());
    }
    void settle() { QTest::qWait(50); }
    void render(const QString& name) {
        const QString out = qEnvironmentVariable("SCREENS_RENDER_DIR");
        if (out.isEmpty()) return;
        QTest::qWait(250);
        const QImage image = view.grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QDir(out).filePath(name + QStringLiteral(".png"))));
    }

    QTemporaryDir dir;
    // Stands in for an item that is not there (the lookup has failed the test).
    QQuickItem missing;
    FakeTasksPort port;
    QQuickView view;
};

TEST_F(TasksScreenTest, AnEmptyDeviceCreatesASuggestionThenCompletesIt) {
    for (const char* code : {"pt", "en"}) {
        setLocale(QString::fromLatin1(code));
        settle();
        render(QStringLiteral("tasks-empty-") + QString::fromLatin1(code));
    }
    EXPECT_TRUE(item(QStringLiteral("tasksEmptyState"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("tasksSuggestion1"))->property("name").toString(), "Read 10 pages");
    EXPECT_FALSE(item(QStringLiteral("tasks-today-card"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("tasksCreate"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("tasksLimitText"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("tasksNote"))),
              "Every task you finish earns Breath — the minutes that unlock what's blocked.");

    tap(item(QStringLiteral("tasksSuggestion0")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.entries.size() == 1; }));
    settle();
    EXPECT_EQ(port.calls.value(0), "create footprints Walk for 15 minutes daily 5");
    EXPECT_FALSE(item(QStringLiteral("tasksEmptyState"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("tasks-today-card"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("tasksDoneOfDue"))), "0 of 1");
    EXPECT_EQ(text(item(QStringLiteral("tasksTodayLine"))), "None done yet today.");
    EXPECT_EQ(text(item(QStringLiteral("tasksTotal"))), "1 in total");

    // The wallet holds 57 minutes: a 5-minute task fills it to its cap.
    port.balance = 57;
    port.publish();
    EXPECT_EQ(item(QStringLiteral("tasksBalancePill"))->property("label").toString(), "57 min");
    tap(item(QStringLiteral("tasksRow_n0")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "+3 min of Breath");
    EXPECT_EQ(item(QStringLiteral("tasksBalancePill"))->property("label").toString(), "60 min");
    EXPECT_EQ(text(item(QStringLiteral("tasksDoneOfDue"))), "1 of 1");
    EXPECT_EQ(text(item(QStringLiteral("tasksTodayLine"))), "+3 Breath today · all done");
    EXPECT_TRUE(item(QStringLiteral("tasksRow_n0"))->property("done").toBool());

    // Tapped again, it only repeats what it earned.
    tap(item(QStringLiteral("tasksRow_n0")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return snack() == "Done today · earned 3 min of Breath"; }));
    EXPECT_EQ(port.calls.count(QStringLiteral("complete n0")), 1);
}

TEST_F(TasksScreenTest, TheListAtTheLimitAndTheSheetsErrors) {
    port.entries = {taskEntry("a", TaskRepeat::daily, true, true, 10, TaskIcon::dumbbell),
                    taskEntry("b", TaskRepeat::weekdays, false, false, 3, TaskIcon::guitar),
                    taskEntry("c", TaskRepeat::once, true, false, 5, TaskIcon::droplets)};
    port.entries[0].task.name = QStringLiteral("Treino <b>leve</b>");
    port.count = 50;
    port.balance = 42;
    port.publish();
    settle();
    EXPECT_FALSE(item(QStringLiteral("tasksCreate"))->isEnabled());
    EXPECT_DOUBLE_EQ(item(QStringLiteral("tasksCreate"))->opacity(), 0.5);
    EXPECT_EQ(text(item(QStringLiteral("tasksLimitText"))), "You've reached 50 tasks. Delete one to create another.");
    EXPECT_DOUBLE_EQ(item(QStringLiteral("tasksRow_b"))->opacity(), 0.5);
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        settle();
        render(QStringLiteral("tasks-list-") + QString::fromLatin1(code));
    }
    setDark(true);
    settle();
    render(QStringLiteral("tasks-list-dark-pt"));
    setDark(false);
    view.resize(420, 800);
    settle();
    render(QStringLiteral("tasks-list-narrow-pt"));
    view.resize(1280, 800);
    setLocale(QStringLiteral("en"));
    settle();
    tap(item(QStringLiteral("tasksRow_b")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return snack() == "This task only counts on weekdays."; }));
    tap(item(QStringLiteral("tasksCreate")));
    settle();
    EXPECT_FALSE(sheet()->property("opened").toBool());

    // Below the limit the tile opens the sheet for a new task.
    port.count = 49;
    port.publish();
    tap(item(QStringLiteral("tasksCreate")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet()->property("opened").toBool(); }));
    EXPECT_EQ(text(sheetItem(QStringLiteral("tasksSheetTitle"))), "New task");
    auto* save = sheetItem(QStringLiteral("tasksSheetSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->property("label").toString(), "Create task");
    EXPECT_FALSE(sheetModel()->property("canSave").toBool());
    for (const char c : std::string("Meditar")) QTest::keyClick(&view, c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetModel()->property("canSave").toBool(); }));
    settle();
    tap(sheetItem(QStringLiteral("tasksSheetIcon4")));
    tap(sheetItem(QStringLiteral("tasksSheetReward10")));
    port.nextProblem = TaskSaveProblem::tooManyTasks;
    tap(save);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetItem(QStringLiteral("tasksSheetError"))->isVisible(); }));
    EXPECT_EQ(text(sheetItem(QStringLiteral("tasksSheetError"))),
              "You've reached 50 tasks. Delete one to create another.");
    EXPECT_TRUE(sheet()->property("opened").toBool());
    EXPECT_EQ(port.calls.last(), "create brain Meditar daily 10");
    render(QStringLiteral("tasks-sheet-error-en"));

    tap(save);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet()->property("visible").toBool(); }));
    EXPECT_EQ(sheet()->property("result").toBool(), true);
}

TEST_F(TasksScreenTest, ALongPressEditsAndTheDeleteIsConfirmed) {
    port.entries = {taskEntry("a", TaskRepeat::once, true, false, 7, TaskIcon::heart)};
    port.count = 1;
    port.publish();
    settle();
    auto* row = item(QStringLiteral("tasksRow_a"));
    ASSERT_NE(row, nullptr);
    const QPoint center = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    QTest::mousePress(&view, Qt::LeftButton, {}, center);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet()->property("opened").toBool(); }));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetItem(QStringLiteral("tasksSheetError"))->isVisible(); }));
    EXPECT_EQ(text(sheetItem(QStringLiteral("tasksSheetError"))), "This task no longer exists.");

    tap(sheetItem(QStringLiteral("tasksSheetDelete")));
    auto* confirm = sheet()->findChild<QObject*>(QStringLiteral("tasksDeleteConfirm"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->property("opened").toBool(); }));
    // Dismissed: nothing happens.
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !confirm->property("visible").toBool(); }));
    EXPECT_FALSE(port.calls.contains(QStringLiteral("remove a")));
    EXPECT_TRUE(sheet()->property("opened").toBool());

    tap(sheetItem(QStringLiteral("tasksSheetDelete")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->property("opened").toBool(); }));
    confirm->setProperty("answeredYes", true);
    QMetaObject::invokeMethod(confirm, "close");
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.calls.contains(QStringLiteral("remove a")); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet()->property("visible").toBool(); }));
    EXPECT_TRUE(port.entries.empty());
}

}  // namespace
}  // namespace murvello::testing
