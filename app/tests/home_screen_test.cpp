// The personal home offscreen over scripted state: which sections a person
// sees, what the rows read, the shortcuts inside the tab shell only, and a
// task tapped from the home. With SCREENS_RENDER_DIR set, the home is also
// saved as pictures.

#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "core/usage/usage_holders.h"
#include "features/home/home_view_model.h"
#include "features/stats/stats_view_model.h"
#include "gamification_test_support.h"
#include "kid_fake_adapter.h"
#include "screen_test_support.h"
#include "tasks_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

// A device that does not measure screen time.
class UnmeasuredReports : public UsageReportsAccess {
public:
    // The argument is moved into clock_, so the later initialisers read clock_ and not the emptied
    // parameter.
    explicit UnmeasuredReports(Clock clock)
        : clock_(std::move(clock)),
          refresh_(std::make_shared<UsageRefresh>(clock_, QTimeZone::utc(), nullptr)),
          holder_(std::make_shared<kid_test::FakeKidAdapter>(), clock_, QTimeZone::utc(), refresh_, UsagePeriod::day,
                  0) {}
    // The same holder answers for whatever period and offset is asked, so the screen gets the
    // unmeasured state everywhere.
    LocalUsageReportHolder* report(UsagePeriod, int) override { return &holder_; }
    void refresh() override {}
    QDateTime now() const override { return clock_(); }
    QTimeZone zone() const override { return QTimeZone::utc(); }

private:
    // Members are initialised in declaration order: refresh_ needs clock_, and holder_ needs both.
    // Reordering them would hand unset members to the holder.
    Clock clock_;
    std::shared_ptr<UsageRefresh> refresh_;
    LocalUsageReportHolder holder_;
};

// The day is taken from the date of `at` as given, so callers pass times already in the zone the
// home uses, here UTC.
GameEvent ledgerEvent(const QString& id, const QDateTime& at, const char* kind, std::int64_t minutes,
                      const QString& detail = QStringLiteral("{}")) {
    GameEvent event;
    event.id = id;
    event.kind = QString::fromLatin1(kind);
    event.occurredAt = at;
    event.day = at.date().toString(Qt::ISODate);
    event.folegoMinutes = minutes;
    event.detailJson = detail;
    return event;
}

// Tests call host() first, as it sets the clock and creates the view model that fillTheDay() reads
// and refreshes. After that a test edits inputs and calls home->refresh() to bring the change to
// the screen.
class HomeScreenTest : public ScreenHost {
protected:
    void host(bool inShell) {
        time.now = QDateTime(QDate(2026, 3, 4), QTime(15, 0), QTimeZone::utc());
        // The lambda returns a copy of inputs as they are at the time of the call, so later edits
        // are seen at the next read.
        home = std::make_unique<HomeViewModel>([this] { return inputs; }, time.environment(), &port);
        hostQml(inShell ? "HomeScreen { routePage: ({ route: \"home\", shell: \"personal\" }) }" : "HomeScreen {}",
                420, 1100);
        // The root object exists only after hostQml, and its three sources are set before the
        // screen is shown.
        view.rootObject()->setProperty("home", QVariant::fromValue<QObject*>(home.get()));
        view.rootObject()->setProperty("tasks", QVariant::fromValue<QObject*>(&port));
        view.rootObject()->setProperty("reports", QVariant::fromValue<QObject*>(&reports));
        showHosted();
        settle();
    }

    // A day with something in every section.
    void fillTheDay(bool pt) {
        RuleSetDocument document;
        document.rulesetId = QStringLiteral("own");
        document.modes.push_back(ModeDefinition{QStringLiteral("m1"), pt ? QStringLiteral("Estudo") : QStringLiteral("Study"), true, std::nullopt});
        Rule rule;
        rule.id = QStringLiteral("r1");
        rule.target = AppTarget{RulePlatform::windows, QStringLiteral("steam.exe"), QStringLiteral("Steam")};
        // Ties the rule to the mode, which is how the block hit below comes to read "Study mode".
        rule.modeId = QStringLiteral("m1");
        document.rules = {rule};
        inputs.document = document;
        // The tasks section is shown for the personal economy only.
        inputs.economy = EconomyMode::personal;
        TaskDay read = taskEntry(QStringLiteral("t1"), TaskRepeat::daily, true, false, 10);
        read.task.name = pt ? QStringLiteral("Ler 20 páginas") : QStringLiteral("Read 20 pages");
        TaskDay walk = taskEntry(QStringLiteral("t2"), TaskRepeat::daily, true, true, 5);
        walk.task.name = pt ? QStringLiteral("Caminhar") : QStringLiteral("Go for a walk");
        // The done task is put first on purpose: the screen must move the pending one above it.
        inputs.today = TasksToday{QStringLiteral("2026-03-04"), {walk, read}};
        CreditCountdown credit;
        credit.credit.ruleId = QStringLiteral("c1");
        credit.credit.target = AppTarget{RulePlatform::windows, QStringLiteral("discord.exe"), QStringLiteral("Discord")};
        // 432 seconds, read on the screen as 07:12.
        credit.remaining = std::chrono::seconds(7 * 60 + 12);
        inputs.countdowns = {credit};
        // Hits and ledger are both filled, because the activity section stays hidden until both
        // have been read. This hit is from 14:40 and the ledger events from 14:15 and 13:30, which
        // sets the order of the rows.
        inputs.hits = std::vector{BlockHitEvent{time.now.addSecs(-20 * 60), QStringLiteral("steam.exe"),
                                                QStringLiteral("r1"), std::nullopt}};
        inputs.ledger = std::vector{
            ledgerEvent(QStringLiteral("e1"), time.now.addSecs(-45 * 60), "quest_done", 5,
                        QStringLiteral("{\"task_name\":\"%1\"}").arg(walk.task.name)),
            ledgerEvent(QStringLiteral("e2"), time.now.addSecs(-90 * 60), "folego_spend", -10)};
        // Nothing watches inputs, so the view model has to be told to read them again.
        home->refresh();
        settle();
    }

    // For items that stay in the tree while hidden: the result of item() is used directly, so the
    // name must exist.
    bool shown(const char* name) { return item(QString::fromLatin1(name))->isVisible(); }
    // Every visible item of that name, top to bottom.
    QList<QQuickItem*> all(const char* name) {
        QList<QQuickItem*> out;
        // A std::function, so that the lambda can call itself. A hidden item ends the walk for its
        // whole subtree, and a parent is listed before its children.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* from) {
            if (!from->isVisible()) return;
            if (from->objectName() == QLatin1String(name)) out << from;
            for (QQuickItem* child : from->childItems()) walk(child);
        };
        walk(view.rootObject());
        return out;
    }
    QStringList texts(const char* name) {
        QStringList out;
        for (QQuickItem* it : all(name)) out << text(it);
        return out;
    }

    // time, inputs and port are declared before home, so home is destroyed while what it refers to
    // still exists.
    gamification_test::ManualTime time;
    HomeInputs inputs;
    FakeTasksPort port;
    // Reads time.now at each call, so the reports follow the moment that host() sets.
    UnmeasuredReports reports{[this] { return time.now; }};
    std::unique_ptr<HomeViewModel> home;
};

TEST_F(HomeScreenTest, AQuietDayShowsOnlyProtectionAndScreenTime) {
    host(true);
    EXPECT_TRUE(shown("homeProtectionSection"));
    EXPECT_TRUE(shown("homeUsageSection"));
    EXPECT_FALSE(shown("homeTasksSection"));
    EXPECT_FALSE(shown("homeNowSection"));
    EXPECT_FALSE(shown("homeActivitySection"));
    EXPECT_FALSE(shown("homeModes"));
    // Waited for, since the usage report may arrive only after the screen has settled.
    ASSERT_TRUE(waitUntil([&] { return shown("homeNotMeasured"); }));
    // Two sections are visible and two shortcuts are drawn; the filled day below has five of each.
    EXPECT_EQ(all("homeShortcut").size(), 2);
}

TEST_F(HomeScreenTest, SectionsComeWithTheirContentAndATaskIsTapped) {
    host(true);
    fillTheDay(false);
    EXPECT_EQ(text(item("homeModesLine")), "Study on");
    // Of the two due tasks one is done, and the trailing text counts both.
    EXPECT_EQ(texts("homeSectionTrailing"), QStringList{"1 OF 2"});
    EXPECT_EQ(texts("homeTaskName"), (QStringList{"Read 20 pages", "Go for a walk"}));
    EXPECT_EQ(text(item("homeCreditCountdown")), "07:12");
    EXPECT_EQ(texts("homeActivityTitle"),
              (QStringList{"Steam blocked", "Task · Go for a walk", "Traded for a pause"}));
    EXPECT_EQ(texts("homeActivitySubtitle"), (QStringList{"Study mode", "+5 Breath", "\u221210 min"}));
    EXPECT_EQ(all("homeShortcut").size(), 5);

    // The test does not refresh the view model here, so the texts must follow the language change
    // by themselves.
    setLocale(QStringLiteral("pt"));
    settle();
    EXPECT_EQ(texts("homeSectionTrailing"), QStringList{"1 DE 2"});
    EXPECT_EQ(texts("homeActivitySubtitle").value(0), "modo Study");
    // Back to English, as the snack bar text below is compared in English.
    setLocale(QStringLiteral("en"));

    // The done task repeats what it earned; the credit ending hides "now".
    ASSERT_EQ(all("homeTaskRow").size(), 2);
    // Row 1 is the finished walk, worth 5 minutes; its tap only brings a message.
    tap(all("homeTaskRow").value(1));
    ASSERT_TRUE(waitUntil([&] { return text(item("homeSnackBar")) == "Done today · earned 5 min of Breath"; }));
    inputs.countdowns.clear();
    home->refresh();
    EXPECT_FALSE(shown("homeNowSection"));
}

// The rows are kept as the day changes: a task completed from the keyboard
// keeps the focus on its own row (now ticked, moved after the pending ones),
// and the running credit's row is the same row as its countdown moves.
TEST_F(HomeScreenTest, RowsAreKeptSoTheFocusedRowKeepsTheFocus) {
    host(true);
    fillTheDay(false);
    // The port gets the same tasks in the same order, the walk at 0 and t1 at 1, so that it can
    // complete t1 and entries[1] below is that task.
    port.entries = inputs.today->tasks;
    const QList<QQuickItem*> rows = all("homeTaskRow");
    ASSERT_EQ(texts("homeTaskName"), (QStringList{"Read 20 pages", "Go for a walk"}));
    // The item pointers are kept and compared later: equal text alone would not show that a row
    // was rebuilt.
    QQuickItem* read = rows.value(0);
    QQuickItem* credit = item("homeCreditRow");
    read->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return port.calls.contains(QStringLiteral("complete t1")); }))
        << port.calls.join(u',').toStdString();
    // The holders tell of the day changed and of the credit a second later.
    ASSERT_TRUE(waitUntil([&] { return port.entries[1].done; }));
    // The fake port does not feed the view model, so the test copies the completed entries into
    // inputs by hand.
    inputs.today = TasksToday{QStringLiteral("2026-03-04"), port.entries};
    inputs.countdowns[0].remaining -= std::chrono::seconds(1);
    home->refresh();
    settle();
    // Both tasks are done now, so they stand in the order of inputs, which puts the walk first and
    // moves the focused row down.
    EXPECT_EQ(texts("homeTaskName"), (QStringList{"Go for a walk", "Read 20 pages"}));
    EXPECT_EQ(view.activeFocusItem(), read);
    EXPECT_TRUE(read->property("done").toBool());
    EXPECT_EQ(all("homeTaskRow").value(1), read);
    EXPECT_EQ(item("homeCreditRow"), credit);
    EXPECT_EQ(text(item("homeCreditCountdown")), "07:11");
}

// The day is filled so that the sections which carry shortcuts in the shell are there; an empty
// day would prove less.
TEST_F(HomeScreenTest, OutsideTheShellNoShortcutIsDrawn) {
    host(false);
    fillTheDay(false);
    EXPECT_EQ(all("homeShortcut").size(), 0);
}

// The parameter is the language code, used for the locale, the sample names and the picture names.
class HomePictures : public HomeScreenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HomePictures, Render) {
    // An empty value counts as not set, so ordinary runs skip before a screen is built.
    if (qEnvironmentVariable("SCREENS_RENDER_DIR").isEmpty()) GTEST_SKIP() << "SCREENS_RENDER_DIR not set";
    const QString code = QString::fromLatin1(GetParam());
    host(true);
    setLocale(code);
    // Without this wait the quiet picture could be taken before the usage section has its final
    // text.
    ASSERT_TRUE(waitUntil([&] { return shown("homeNotMeasured"); }));
    render(QStringLiteral("home-quiet-") + code, 800);
    // Task and mode names are user content that no catalogue translates, so the sample day is
    // written in the picture's language.
    fillTheDay(code == QLatin1String("pt"));
    render(QStringLiteral("home-") + code);
    setDark(true);
    render(QStringLiteral("home-dark-") + code);
}

INSTANTIATE_TEST_SUITE_P(Languages, HomePictures, ::testing::Values("en", "pt"));

}  // namespace
}  // namespace murvello::testing
