// The kid home, the lessons and the games on a paired kid computer, offscreen,
// over the real coin economy and its holders: a lesson paid and redone, the
// cooldown that follows, a game's replay and second win, the coin card's
// figures and the trade that the computer does not offer.

#include <QAccessible>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "content_test_package.h"
#include "core/content/content_parser.h"
#include "core/kid/kid_coin_dao.h"
#include "core/kid/kid_holders.h"
#include "features/kid/kid_home_port.h"
#include "features/kid/kid_home_view_model.h"
#include "features/kid/kid_lessons_view_model.h"
#include "kid_fake_adapter.h"
#include "kid_home_test_support.h"
#include "list_rows.h"
#include "kid_test_support.h"
#include "keyboard_test_support.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace kid_screens_play_test {
namespace {

using namespace kid_test;
// Not the database tests' clock of that name.
using kid_test::ManualClock;
using Section = KidHomeViewModel::SectionState;

class KidPlayScreenPictures : public ScreenHost, public KidFixture {
protected:
    void SetUp() override {
        seedPairing(*db);
        putSetting(*db, "ui.device_role", "kid");
        putSetting(*db, kid_keys::displayName, QStringLiteral("Ana"));
        putSetting(*db, kid_keys::grade, QStringLiteral("3"));
        loadStore();
        economy = quietEconomy(*db, adapter, store, clock.clock());

        KidHomePort::Parts parts = homeParts(economy, store, clock.clock());
        parts.fixedContent = std::make_shared<const ContentBundle>(parseContentFiles(validFiles()));
        port = std::make_unique<KidHomePort>(parts);
        ASSERT_TRUE(waitUntil([&] { return port->wallet().has_value() && port->today().has_value(); }));
    }
    void TearDown() override {
        ScreenHost::TearDown();
        port.reset();
        EXPECT_TRUE(drained(economy));
    }

    // Another screen in the same window: the host file keeps its name, so the
    // engine must forget the one it loaded before.
    void hostScreen(const QByteArray& qml) {
        view.setSource(QUrl());
        view.engine()->clearComponentCache();
        hostQml(qml, 900, 1000);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
    }
    QObject* vm() { return view.rootObject()->property("viewModel").value<QObject*>(); }
    QString vmText(const char* name) { return vm()->property(name).toString(); }
    // Answers every question, right for the first `right` of them.
    void play(const char* optionPrefix, const char* nextName, int right) {
        for (int i = 0; i < 5; ++i) {
            const QVariantList options = rowsOf(vm(), "options");
            int pick = 0;
            for (int o = 0; o < options.size(); ++o) {
                if (options[o].toMap().value("right").toBool() == (i < right)) pick = o;
            }
            tap(item(QString::fromLatin1(optionPrefix) + QString::number(pick)));
            settle();
            tap(item(QString::fromLatin1(nextName) + QStringLiteral("Button")));
            settle();
        }
        ASSERT_TRUE(waitUntil([&] { return !vm()->property("saving").toBool(); }));
    }
    void seedMinutes(std::int64_t minutes) {
        KidCoinDao dao(*db);
        const QString id = QStringLiteral("seed-%1").arg(minutes);
        await(dao.insertEvent(id, KidCoinKind::game, port->today().value(), minutes, id, clock.now->addDays(-1)));
    }

    std::shared_ptr<FakeKidAdapter> adapter = std::make_shared<FakeKidAdapter>();
    ManualClock clock;
    std::shared_ptr<KidEconomyService> economy;
    std::unique_ptr<KidHomePort> port;
};

TEST_F(KidPlayScreenPictures, ALessonPaysOnceAndTheNextOpensAfterTheHour) {
    hostScreen("KidLessonScreen { lessonId: \"mat.b1.1\" }");
    EXPECT_EQ(vmText("counter"), "QUESTION 1 OF 5");
    renderBoth(QStringLiteral("kid-lesson-question"));
    // The first answer locks the question.
    const QVariantList options = rowsOf(vm(), "options");
    QAbstractItemModel* steps = list_rows::modelOf(vm(), "steps");
    EXPECT_EQ(list_rows::columnOf(steps, "state"), (QVariantList{"current", "ahead", "ahead", "ahead", "ahead"}));
    list_rows::ChangeLog answered(steps);
    tap(item(QStringLiteral("kidLessonOption0")));
    tap(item(QStringLiteral("kidLessonOption1")));
    EXPECT_TRUE(rowsOf(vm(), "options")[0].toMap().value("chosen").toBool());
    // The answer marks its own step only.
    EXPECT_EQ(list_rows::columnOf(steps, "state").value(0),
              options[0].toMap().value("right").toBool() ? "right" : "wrong");
    EXPECT_EQ(answered.changed, QList<int>{0});
    EXPECT_EQ(answered.reshaped, 0);
    vm()->setProperty("lessonId", QStringLiteral("none"));
    vm()->setProperty("lessonId", QStringLiteral("mat.b1.1"));
    tap(item(QStringLiteral("kidLessonNextButton")));
    settle();
    // Four more questions, two of them right: three right in all when the first was.
    const bool firstRight = options[0].toMap().value("right").toBool();
    for (int i = 1; i < 5; ++i) {
        const QVariantList now = rowsOf(vm(), "options");
        int pick = 0;
        const bool wantRight = i <= (firstRight ? 2 : 3);
        for (int o = 0; o < now.size(); ++o) {
            if (now[o].toMap().value("right").toBool() == wantRight) pick = o;
        }
        tap(item(QStringLiteral("kidLessonOption") + QString::number(pick)));
        settle();
        tap(item(QStringLiteral("kidLessonNextButton")));
        settle();
    }
    ASSERT_TRUE(waitUntil([&] { return !vm()->property("saving").toBool(); }));
    EXPECT_EQ(vmText("score"), "3/5");
    EXPECT_EQ(vmText("heading"), "Worth going over together");
    EXPECT_EQ(text(item(QStringLiteral("kidLessonOutcome"))), "+30 coins in your wallet.");
    const QList<KidCoinEvent> rows = await(KidCoinDao(*db).allEvents());
    ASSERT_EQ(rows.size(), 2);  // the finished play and the paid row
    renderBoth(QStringLiteral("kid-lesson-result"));

    tap(item(QStringLiteral("kidLessonRedo")));
    EXPECT_EQ(vm()->property("state").value<KidLessonViewModel::State>(), KidLessonViewModel::State::Question);
    play("kidLessonOption", "kidLessonNext", 5);
    EXPECT_EQ(vmText("heading"), "Five out of five!");
    EXPECT_EQ(text(item(QStringLiteral("kidLessonOutcome"))), "This lesson already paid. Doing it again is free.");

    // Within the hour the next lesson opens at the hour's end, local time.
    hostScreen("KidLessonsScreen {}");
    renderBoth(QStringLiteral("kid-lessons-subjects"));
    // Chosen with a click, the subject gives way to its lessons and the focus
    // goes on to a control shown (not to the window, whence the next Tab
    // starts at the title bar).
    tap(item(QStringLiteral("kidLessonsSubject0")));
    settle();
    QQuickItem* held = view.activeFocusItem();
    EXPECT_TRUE(held && held->isVisible() && held != view.contentItem() && held != view.rootObject())
        << (held ? held->objectName().toStdString() : "nothing");
    item(QStringLiteral("kidPageBack"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Space);
    settle();
    // Left from the keyboard, the lessons give way to the subjects, the focus on the first.
    EXPECT_EQ(focused(), QStringLiteral("kidLessonsSubject0"));
    QMetaObject::invokeMethod(vm(), "selectSubject", Q_ARG(QString, QStringLiteral("mat")));
    settle();
    const QVariantList lessons = rowsOf(vm(), "lessons");
    ASSERT_GE(lessons.size(), 3) << vm()->property("state").toInt() << " " << vmText("title").toStdString();
    const QString opensAt = rows.last().occurredAt.addSecs(3600).toLocalTime().toString(QStringLiteral("HH:mm"));
    EXPECT_EQ(lessons[0].toMap().value("status"), "already paid; doing it again is free");
    EXPECT_EQ(lessons[1].toMap().value("status"), "opens at " + opensAt);
    EXPECT_EQ(lessons[2].toMap().value("status"), "finish the lesson before this one");
    renderBoth(QStringLiteral("kid-lessons-list"));

    // The ledger changes under the list: its rows change in place, and the
    // row that holds the keyboard's focus keeps it.
    item(QStringLiteral("kidLessonRow0"))->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem* row = item(QStringLiteral("kidLessonRow0"));
    const auto before = port->events()->size();
    seedMinutes(3);
    ASSERT_TRUE(waitUntil([&] { return port->events()->size() > before; }));
    settle();
    EXPECT_EQ(item(QStringLiteral("kidLessonRow0")), row);
    EXPECT_EQ(focused(), QStringLiteral("kidLessonRow0"));
}

// A lesson or a game opens reading its first question (number and text),
// then lands the focus on its first answer, as each next question does.
TEST_F(KidPlayScreenPictures, TheFirstQuestionIsReadAsTheScreenOpens) {
    for (const auto& [qml, prefix] : {std::pair{"KidLessonScreen { lessonId: \"mat.b1.1\" }", "kidLessonOption"},
                                      std::pair{"KidGameScreen { gameId: \"jogo-1\" }", "kidGameOption"}}) {
        SCOPED_TRACE(qml);
        keyboard::Announcements spoken(&view);
        hostScreen(qml);
        ASSERT_TRUE(waitUntil([&] { return focused() == QString::fromLatin1(prefix) + u'0'; }));
        const QStringList said = spoken.take();
        ASSERT_EQ(said.size(), 1) << said.join(u'|').toStdString();
        EXPECT_TRUE(said.front().startsWith(vmText("counter") + QStringLiteral(". ") + vmText("prompt")))
            << said.front().toStdString();
        EXPECT_TRUE(vmText("counter").contains(u'1'));
    }
}

// An answer given from the keyboard keeps the focus on it; Tab then reaches
// the button to the next question or round.
TEST_F(KidPlayScreenPictures, AnAnswerGivenWithTheKeyboardKeepsTheFocus) {
    for (const auto& [qml, prefix] : {std::pair{"KidLessonScreen { lessonId: \"mat.b1.1\" }", "kidLessonOption"},
                                      std::pair{"KidGameScreen { gameId: \"jogo-1\" }", "kidGameOption"}}) {
        SCOPED_TRACE(qml);
        hostScreen(qml);
        // Opened: its first question read, the focus on its first answer.
        ASSERT_TRUE(waitUntil([&] { return focused() == QString::fromLatin1(prefix) + u'0'; }));
        const QString option = QString::fromLatin1(prefix) + QStringLiteral("1");
        // Until an answer the next button is read disabled, as Tab skips it.
        const QString next = QString::fromLatin1(prefix).replace(QStringLiteral("Option"), QStringLiteral("NextButton"));
        QAccessible::setActive(true);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(item(next))->state().disabled);
        item(option)->forceActiveFocus(Qt::TabFocusReason);
        keyboard::Announcements spoken(&view);
        press(Qt::Key_Space);
        settle();
        EXPECT_TRUE(vm()->property("answered").toBool());
        // The answers are a group of choices: the one given reads checked.
        EXPECT_EQ(keyboard::spoken(item(option)),
                  QStringLiteral("radio button: ") + rowsOf(vm(), "options")[1].toMap().value("text").toString());
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(item(option))->state().checked);
        // The other answers have no action left: read disabled, as Tab passes them by.
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(item(QString::fromLatin1(prefix) + u'0'))->state().disabled);
        // The verdict is spoken ("Right. …" or the nudge after a miss).
        EXPECT_EQ(spoken.take(), QStringList{vmText("guidance")});
        EXPECT_FALSE(vmText("guidance").isEmpty());
        EXPECT_EQ(focused(), option);
        QString reached;
        for (int i = 0; i < 6 && reached != next; ++i) {
            press(Qt::Key_Tab);
            reached = focused();
        }
        EXPECT_EQ(reached, next);
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(item(next))->state().disabled);
    }
}

TEST_F(KidPlayScreenPictures, AGameRepeatsTheDaysRoundsAndPaysOnce) {
    hostScreen("KidGameScreen { gameId: \"jogo-1\" }");
    renderBoth(QStringLiteral("kid-game-round"));
    QStringList firstRounds;
    for (int i = 0; i < 5; ++i) {
        firstRounds << vm()->property("sequence").toStringList().join(",");
        tap(item(QStringLiteral("kidGameOption0")));
        settle();
        tap(item(QStringLiteral("kidGameNextButton")));
        settle();
    }
    ASSERT_TRUE(waitUntil([&] { return !vm()->property("saving").toBool(); }));
    EXPECT_EQ(vmText("heading"), "Perfect match!");
    EXPECT_EQ(text(item(QStringLiteral("kidGameOutcome"))), "+30 coins in your wallet.");
    EXPECT_FALSE(item(QStringLiteral("kidGameAlreadyPaid"))->isVisible());

    tap(item(QStringLiteral("kidGamePlayAgainButton")));
    QStringList again;
    for (int i = 0; i < 5; ++i) {
        again << vm()->property("sequence").toStringList().join(",");
        tap(item(QStringLiteral("kidGameOption") + QString::number(i == 0 ? 1 : 0)));
        settle();
        tap(item(QStringLiteral("kidGameNextButton")));
        settle();
    }
    EXPECT_EQ(again, firstRounds);
    ASSERT_TRUE(waitUntil([&] { return !vm()->property("saving").toBool(); }));
    EXPECT_EQ(vmText("heading"), "Coins earned!");
    EXPECT_EQ(text(item(QStringLiteral("kidGameOutcome"))), "This game already paid today.");
    EXPECT_TRUE(item(QStringLiteral("kidGameAlreadyPaid"))->isVisible());
    renderBoth(QStringLiteral("kid-game-result"));

    hostScreen("KidGamesScreen {}");
    EXPECT_EQ(item(QStringLiteral("kidGameRow0"))->property("subtitle").toString(), "already paid today");
    renderBoth(QStringLiteral("kid-games-list"));
}

TEST_F(KidPlayScreenPictures, TheCoinCardReadsTheWalletAndTheComputerDoesNotTrade) {
    struct Case {
        std::int64_t minutes;
        QString figure;
    };
    const Case cases[] = {{19, "57"}, {1, "60"}};
    hostScreen("KidHomeScreen {}");
    EXPECT_EQ(text(item(QStringLiteral("kidHomeGreeting"))), "Hi, Ana!");
    // The fixture's one mission (two lessons today) counts for the header.
    ASSERT_TRUE(waitUntil([&] { return vm()->property("missionsState").value<Section>() == Section::Ready; }));
    EXPECT_EQ(text(item(QStringLiteral("kidHomeSubtitle"))), "Grade 3 · 0 of 1 quests done");
    // Once the day's settlement is done, the row counts today's lessons.
    EXPECT_TRUE(waitUntil(
        [&] { return item(QStringLiteral("kidHomeMission0"))->property("subtitle").toString() == "0 of 2"; }));
    for (const Case& c : cases) {
        seedMinutes(c.minutes);
        ASSERT_TRUE(waitUntil([&] { return text(item(QStringLiteral("kidHomeCoins"))) == c.figure; }));
        // Nothing on the card offers a trade the computer cannot make.
        EXPECT_EQ(text(item(QStringLiteral("kidHomeStatus"))),
                  "Trading coins for minutes does not work on the computer yet.");
        EXPECT_FALSE(vm()->property("tradeEnabled").toBool());
        EXPECT_FALSE(item(QStringLiteral("kidHomeTrade"))->isVisible());
    }
    renderBoth(QStringLiteral("kid-home-coins"), 1700);
}

}  // namespace
}  // namespace kid_screens_play_test
}  // namespace murvello::testing
