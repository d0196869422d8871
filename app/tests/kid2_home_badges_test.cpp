// The kid home's badges and its coin card around one trade's worth of
// coins, offscreen over the real coin ledger and its holders; and the kid
// screens over learning content that cannot be read.

#include <QQuickItem>
#include <QTest>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include "content_test_package.h"
#include "core/holders/app_holders.h"
#include "core/content/content_holders.h"
#include "core/content/content_parser.h"
#include "core/content/content_repository.h"
#include "core/kid/kid_coin_dao.h"
#include "core/kid/kid_holders.h"
#include "features/kid/kid_home_port.h"
#include "features/kid/kid_home_view_model.h"
#include "kid_fake_adapter.h"
#include "kid_home_test_support.h"
#include "kid_test_support.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using namespace kid_test;
using Section = KidHomeViewModel::SectionState;

// The fixture's "Estudioso" (3 lessons, computer) plus a game badge on the
// computer and a streak badge for phones only.
J badgeFiles() {
    J files = validFiles();
    // A reference, so the two push_back calls change files itself; with a copy, the returned
    // package would lack both new badges.
    auto& badges = files["conquistas.json"]["badges"];
    // The order of the pushes matters: the fixture's badge stays at index 0, this one lands at 1
    // and the next at 2, and the badge test finds the tiles by those numbers.
    badges.push_back(J{{"id", "c2"},
                       {"rule", J{{"count", 1}, {"kind", "games_won"}}},
                       {"name", "Pensador"},
                       {"description", "Um jogo."},
                       {"icon", "puzzle"},
                       {"platforms", J::array({"windows"})}});
    badges.push_back(J{{"id", "c3"},
                       {"rule", J{{"count", 1}, {"kind", "streak_days"}}},
                       {"name", "Constante"},
                       {"description", "Um dia."},
                       {"icon", "flame"},
                       {"platforms", J::array({"android"})}});
    return files;
}

// The content's files, unreadable while *broken holds.
std::shared_ptr<ContentRepository> contentBrokenWhile(std::shared_ptr<bool> broken) {
    // The flag is shared, not copied: the loader and the test hold the same bool, so a test that
    // sets it to false changes what the next read does without building a new repository.
    return std::make_shared<ContentRepository>(
        [broken](QString path) -> QCoro::Task<QString> {
            // Checked at every read. Inside a coroutine the exception is kept in the task and
            // reaches whoever awaits it, as a failing file read would.
            if (*broken) throw std::runtime_error("pacote ilegível");
            co_return QString::fromStdString(badgeFiles()[path.toStdString()].dump());
        },
        []() -> QCoro::Task<QString> { co_return QString(); }, ContentRepositorySettings{});
}

class KidHomeBadgesPictures : public ScreenHost, public KidFixture {
protected:
    void SetUp() override {
        // The order below is a chain of needs: the settings come before the store that is loaded
        // from them, the store before the economy, and the economy before the port that is built
        // from it.
        seedPairing(*db);
        putSetting(*db, kid_keys::displayName, QStringLiteral("Ana"));
        putSetting(*db, kid_keys::grade, QStringLiteral("3"));
        loadStore();
        economy = quietEconomy(*db, std::make_shared<FakeKidAdapter>(), store, clock.clock());

        KidHomePort::Parts parts = homeParts(economy, store, clock.clock());
        // These tests hand over a bundle that is already parsed, so no read can fail or be late;
        // the failure tests set parts.content with a holder instead.
        parts.fixedContent = std::make_shared<const ContentBundle>(parseContentFiles(badgeFiles()));
        port = std::make_unique<KidHomePort>(parts);
        // insert() takes today()'s value without checking it, so no test may start before the port
        // has a day.
        ASSERT_TRUE(waitUntil([&] { return port->wallet().has_value() && port->today().has_value(); }));
    }
    // The day's settlement may still be running on the database: the screen
    // and the port go first, then it finishes before the database does.
    void TearDown() override {
        // The screen holds the port as a plain pointer, so the view is torn down while the port
        // still exists.
        ScreenHost::TearDown();
        port.reset();
        // The fixture still holds the economy after the port is gone, so its running work can be
        // waited for here.
        EXPECT_TRUE(drained(economy));
    }
    void hostHome() {
        hostQml("KidHomeScreen {}", 900, 1000);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
    }
    QObject* vm() { return view.rootObject()->property("viewModel").value<QObject*>(); }
    // Writes one event straight into the ledger, past the port. It is filed under the port's
    // current day while its time stamp is the fixture's clock less one day, and the id is passed a
    // second time as the fifth argument. The write has finished when this returns, but the screen
    // hears of it later, so callers wait for the figure they expect. The tests give each event an
    // id of its own.
    void insert(const QString& id, KidCoinKind kind, std::int64_t minutes, const nlohmann::json& detail) {
        KidCoinDao dao(*db);
        await(dao.insertEvent(id, kind, port->today().value(), minutes, id, clock.now->addDays(-1), detail));
    }

    ManualClock clock;
    // Members are destroyed in reverse order, so the port, declared after the economy it uses,
    // goes first here too.
    std::shared_ptr<KidEconomyService> economy;
    std::unique_ptr<KidHomePort> port;
};

TEST_F(KidHomeBadgesPictures, BadgesCountOnlyWhatThisDeviceCanEarn) {
    // Three finished lessons meet the first badge's count of 3. They carry 0 minutes, as this test
    // is about badges and not coins.
    for (const char* lesson : {"mat.b1.1", "mat.b1.2", "mat.b1.3"}) {
        insert(QString::fromLatin1(lesson) + "-feita", KidCoinKind::lessonDone, 0, {{"correct", 5}, {"total", 5}});
    }
    // A game with 3 right is played, not won.
    insert(QStringLiteral("jogo-1-feito"), KidCoinKind::gameDone, 0, {{"correct", 3}, {"total", 5}});
    hostHome();
    // The total of 3 includes the phone badge, though this computer cannot earn it; the 1 is the
    // lesson badge.
    ASSERT_TRUE(waitUntil([&] { return vm()->property("badgesCount").toString() == "1 of 3"; }));
    struct Tile {
        const char* status;
        bool earned;
    };
    // In the order of the badge files. The second tile shows its progress towards a count of 1,
    // and the game with 3 of 5 right has added nothing to it.
    const Tile tiles[] = {{"earned", true}, {"0 of 1", false}, {"phone only", false}};
    for (int i = 0; i < 3; ++i) {
        QQuickItem* tile = item(QStringLiteral("kidHomeBadge%1").arg(i));
        EXPECT_EQ(tile->property("status").toString(), tiles[i].status) << i;
        EXPECT_EQ(tile->property("earned").toBool(), tiles[i].earned) << i;
    }
    EXPECT_EQ(rowsOf(vm(), "badges")[0].toMap().value("semantics").toString(), "Estudioso. earned");

    // With 4 of 5 right the game counts as won, where 3 of 5 did not. One win is all that badge
    // asks for, so the count goes from 1 to 2.
    insert(QStringLiteral("jogo-1-ganho"), KidCoinKind::gameDone, 0, {{"correct", 4}, {"total", 5}});
    ASSERT_TRUE(waitUntil([&] { return vm()->property("badgesCount").toString() == "2 of 3"; }));
    EXPECT_EQ(item(QStringLiteral("kidHomeBadge1"))->property("status").toString(), "earned");

    render(QStringLiteral("kid-home-badges-en"), 2200);
    setLocale(QStringLiteral("pt"));
    // Read with no wait after the change of language: the texts must follow the locale on the
    // screen already open, without hosting it again.
    EXPECT_EQ(vm()->property("badgesCount").toString(), "2 de 3");
    EXPECT_EQ(item(QStringLiteral("kidHomeBadge2"))->property("status").toString(), "só no celular");
    render(QStringLiteral("kid-home-badges-pt"), 2200);
}

TEST_F(KidHomeBadgesPictures, TheCoinCardAroundTwentyMinutes) {
    hostHome();
    // One step of the loop: the minutes it adds to the ledger, then the coin figure and the bar's
    // fill expected from everything added so far.
    struct Case {
        std::int64_t add;
        QString figure;
        double fraction;
    };
    // The steps add up to 19, 20, 45 and 61 minutes, at 3 coins a minute: 57, 60, 135 and 183
    // coins. Against 180 the bar stands at 57/180, 1/3 and 0.75, and the last step, which would be
    // 183/180, stops at 1.0.
    const Case cases[] = {
        {19, "57", 57.0 / 180},
        {1, "60", 1.0 / 3},
        {25, "135", 0.75},
        {16, "183", 1.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives the events the ids seed-0 to seed-3, so each step adds a new one to
        // the ledger.
        insert(QStringLiteral("seed-%1").arg(n++), KidCoinKind::game, c.add, nlohmann::json::object());
        // The figure shows that the new event has reached the card; the checks after it read
        // without waiting.
        ASSERT_TRUE(waitUntil([&] { return text(item(QStringLiteral("kidHomeCoins"))) == c.figure; }))
            << c.figure.toStdString();
        EXPECT_NEAR(item(QStringLiteral("kidHomeCoinBar"))->property("value").toDouble(), c.fraction, 1e-9);
        // The spoken text keeps the real figure: the last step reads 183 of 180 coins, although
        // the bar stops at full.
        EXPECT_EQ(vm()->property("coinsSemantics").toString(), c.figure + " of 180 coins");
        // The computer never trades, whatever the wallet holds: the card
        // says so alone, with no offer and no button.
        EXPECT_EQ(text(item(QStringLiteral("kidHomeStatus"))),
                  "Trading coins for minutes does not work on the computer yet.");
        EXPECT_FALSE(vm()->property("tradeEnabled").toBool());
        EXPECT_FALSE(item(QStringLiteral("kidHomeTrade"))->isVisible());
        // Pictures are taken only at 60 coins, the 20 minutes of the test's name. The language
        // must go back to English afterwards, because the next steps compare English texts.
        if (c.figure == "60") {
            render(QStringLiteral("kid-home-coins-20-en"));
            setLocale(QStringLiteral("pt"));
            EXPECT_EQ(text(item(QStringLiteral("kidHomeStatus"))), "No computador a troca por minutos ainda não vale.");
            render(QStringLiteral("kid-home-coins-20-pt"));
            setLocale(QStringLiteral("en"));
        }
    }
}

// A computer with no parental set applied yet, whose learning content cannot
// be read: the no-rules notice and the missions that failed.
class KidHomeStatesPictures : public ScreenHost, public KidFixture {
protected:
    void TearDown() override {
        ScreenHost::TearDown();
        port.reset();
        // Each test of this fixture creates its own economy, so one that stops before that point
        // leaves the pointer null and there is nothing to drain.
        if (economy) {
            EXPECT_TRUE(drained(economy));
        }
    }
    ManualClock clock;
    std::shared_ptr<KidEconomyService> economy;
    std::unique_ptr<KidHomePort> port;
};

TEST_F(KidHomeStatesPictures, NoRulesYetAndMissionsThatCannotLoad) {
    seedPairing(*db);
    putSetting(*db, kid_keys::displayName, QStringLiteral("Ana"));
    putSetting(*db, kid_keys::grade, QStringLiteral("3"));
    loadStore();
    economy = quietEconomy(*db, std::make_shared<FakeKidAdapter>(), store, clock.clock());
    auto repository = std::make_shared<ContentRepository>(
        [](QString) -> QCoro::Task<QString> {
            throw std::runtime_error("pacote ilegível");
            // Never reached, yet needed: a co_return makes the lambda a coroutine, so the error
            // travels in the task to whoever awaits it. Without it the exception would leave the
            // call itself.
            co_return QString();
        },
        []() -> QCoro::Task<QString> { co_return QString(); }, ContentRepositorySettings{});
    KidHomePort::Parts parts = homeParts(economy, store, clock.clock());
    parts.content = std::make_shared<ContentBundleHolder>(repository);
    // The holder reads the same database, where this test has stored settings but no rule set;
    // that is what brings up the no-rules notice.
    parts.applied = std::make_shared<AppliedDocumentHolder>(*db);
    port = std::make_unique<KidHomePort>(std::move(parts));
    hostQml("KidHomeScreen {}", 900, 1000);
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
    showHosted();
    QObject* vm = view.rootObject()->property("viewModel").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return vm->property("missionsState").value<Section>() == Section::Failed; }));
    // Waited for separately, since the notice depends on the applied document and not on the
    // content that has just failed.
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("kidHomeNoRules"))->isVisible(); }));
    renderBoth(QStringLiteral("kid-home-no-rules-missions-failed"), 1400);
}

// Content that cannot be read fails the missions and the badges alike, each
// saying so with a retry instead of loading for ever; the retry reads again.
class KidHomeContentFailure : public KidHomeStatesPictures {};

TEST_F(KidHomeContentFailure, MissionsAndBadgesSayItAndTryAgain) {
    seedPairing(*db);
    loadStore();
    economy = quietEconomy(*db, std::make_shared<FakeKidAdapter>(), store, clock.clock());
    // Starts out unreadable; the test clears the flag before it taps retry.
    auto broken = std::make_shared<bool>(true);
    auto repository = contentBrokenWhile(broken);
    KidHomePort::Parts parts = homeParts(economy, store, clock.clock());
    parts.content = std::make_shared<ContentBundleHolder>(repository);
    port = std::make_unique<KidHomePort>(std::move(parts));
    hostQml("KidHomeScreen {}", 900, 1000);
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
    showHosted();
    QObject* vm = view.rootObject()->property("viewModel").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return vm->property("missionsState").value<Section>() == Section::Failed; }));
    // No wait of its own: by the time the missions report the failure, the badges must report it
    // as well.
    EXPECT_EQ(vm->property("badgesState").value<Section>(), Section::Failed);
    for (const char* name : {"kidHomeQuestsFailed", "kidHomeQuestsRetry", "kidHomeBadgesFailed", "kidHomeBadgesRetry"}) {
        // The lookup is asserted first, so a missing item stops the test with its name instead of
        // a null pointer being followed on the next line.
        ASSERT_NE(item(QString::fromLatin1(name)), nullptr) << name;
        EXPECT_TRUE(item(QString::fromLatin1(name))->isVisible()) << name;
    }
    EXPECT_EQ(item(QStringLiteral("kidHomeBadgesFailed"))->property("message").toString(),
              "Couldn't open your badges right now.");
    // Both sections may have a spinner under the same object name, so all of them are looked up
    // rather than the first one found.
    for (QQuickItem* spinner : view.rootObject()->findChildren<QQuickItem*>(QStringLiteral("kidLoading"))) {
        EXPECT_FALSE(spinner->isVisible());
    }

    *broken = false;
    tap(item(QStringLiteral("kidHomeBadgesRetry")));
    ASSERT_TRUE(waitUntil([&] { return vm->property("badgesState").value<Section>() == Section::Ready; }));
    // Only the badges' retry was tapped, yet the missions recover too: both sections draw on the
    // one content holder given to the port, so a single new read serves them.
    ASSERT_TRUE(waitUntil([&] { return vm->property("missionsState").value<Section>() == Section::Ready; }));
    EXPECT_TRUE(item(QStringLiteral("kidHomeBadges"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("kidHomeBadgesRetry"))->isVisible());
    // The missions' failure notice has to go as well, though its own retry was never used.
    EXPECT_FALSE(item(QStringLiteral("kidHomeQuestsFailed"))->isVisible());
}

// The lessons, the games and their players over content that cannot be read:
// each says so with a retry instead of loading for ever, and the retry reads
// the content again and opens the screen.
class KidContentFailurePictures : public KidHomeStatesPictures {};

TEST_F(KidContentFailurePictures, LessonsGamesAndPlayersSayItAndTryAgain) {
    seedPairing(*db);
    putSetting(*db, kid_keys::grade, QStringLiteral("3"));
    loadStore();
    economy = quietEconomy(*db, std::make_shared<FakeKidAdapter>(), store, clock.clock());
    struct Case {
        QByteArray qml;
        const char* notice;
        const char* retry;
        // The name of the state the screen must reach after the retry, spelled as in its view
        // model's enum: a list and a player end in different states.
        const char* ready;
        const char* picture;  // or none
    };
    // The two lists come first, then the two players, which need the id of a lesson or game in the
    // test package. A player shows the same notice as its list but has its own retry button, and
    // with a null picture it is not rendered.
    const Case cases[] = {
        {"KidLessonsScreen {}", "Couldn't open the lessons right now.", "kidLessonsRetry", "Subjects", "kid-lessons-failed"},
        {"KidGamesScreen {}", "Couldn't open the games right now.", "kidGamesRetry", "Games", "kid-games-failed"},
        {"KidLessonScreen { lessonId: \"mat.b1.1\" }", "Couldn't open the lessons right now.", "kidLessonRetry",
         "Question", nullptr},
        {"KidGameScreen { gameId: \"jogo-1\" }", "Couldn't open the games right now.", "kidGameRetry", "Round", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qml.toStdString());
        // A fresh flag, repository and port for every screen: content read successfully in the
        // round before would leave nothing to fail in this one. The economy and the store are
        // shared by all four rounds.
        auto broken = std::make_shared<bool>(true);
        auto repository = contentBrokenWhile(broken);
        KidHomePort::Parts parts = homeParts(economy, store, clock.clock());
        parts.content = std::make_shared<ContentBundleHolder>(repository);
        port = std::make_unique<KidHomePort>(std::move(parts));
        // The host file keeps its name: the engine forgets the screen before.
        view.setSource(QUrl());
        view.engine()->clearComponentCache();
        hostQml(c.qml, 900, 1000);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
        QObject* vm = view.rootObject()->property("viewModel").value<QObject*>();
        // Each screen's state is its own view model's enum: read by member name.
        const auto state = [vm] {
            // Goes through the meta-object, as the four view models do not share an enum type: the
            // property's number is turned into its member name, which can be compared as text.
            const QMetaProperty property = vm->metaObject()->property(vm->metaObject()->indexOfProperty("state"));
            const char* key = property.enumerator().valueToKey(property.read(vm).toInt());
            // valueToKey() gives null for a number without a member; the question mark matches no
            // expected state, so the wait fails with a readable message.
            return QString::fromLatin1(key ? key : "?");
        };
        ASSERT_TRUE(waitUntil([&] { return state() == "Failed"; })) << state().toStdString();
        bool noticeShown = false;
        // Notices share one object name, so one of them must be both visible and carry the
        // expected text; a hidden notice with the right words does not count.
        for (QQuickItem* message : view.rootObject()->findChildren<QQuickItem*>(QStringLiteral("kidNoticeMessage"))) {
            noticeShown = noticeShown || (message->isVisible() && text(message) == c.notice);
        }
        EXPECT_TRUE(noticeShown);
        for (QQuickItem* spinner : view.rootObject()->findChildren<QQuickItem*>(QStringLiteral("kidLoading"))) {
            EXPECT_FALSE(spinner->isVisible());
        }
        if (c.picture) renderBoth(QString::fromLatin1(c.picture), 400);

        *broken = false;
        tap(item(QString::fromLatin1(c.retry)));
        ASSERT_TRUE(waitUntil([&] { return state() == c.ready; })) << state().toStdString();
        EXPECT_FALSE(item(QString::fromLatin1(c.retry))->isVisible());
        // The screen is unloaded before the port it points to is released, the same order
        // TearDown() keeps.
        view.setSource(QUrl());
        port.reset();
    }
}

// The learning content fails after the ledger has loaded: the missions
// section hears of it instead of waiting for ever.
TEST(KidHomeMissions, ContentThatFailsAfterTheLedgerLoadedIsAnnounced) {
    // The port is tested without a screen, so the fixture is a plain local here and the test
    // itself does what TearDown() does elsewhere.
    KidFixture fixture;
    seedPairing(*fixture.db);
    fixture.loadStore();
    ManualClock clock;
    auto economy = quietEconomy(*fixture.db, std::make_shared<FakeKidAdapter>(), fixture.store, clock.clock());
    auto opened = std::make_shared<bool>(false);
    // The loader waits for the flag a millisecond at a time, giving way to the event loop in
    // between. This holds the content back until the test lets it go, so the ledger is sure to
    // load first and the failure to come second.
    auto repository = std::make_shared<ContentRepository>(
        [opened](QString) -> QCoro::Task<QString> {
            while (!*opened) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("pacote ilegível");
        },
        []() -> QCoro::Task<QString> { co_return QString(); }, ContentRepositorySettings{});
    KidHomePort::Parts parts = homeParts(economy, fixture.store, clock.clock());
    parts.content = std::make_shared<ContentBundleHolder>(repository);
    auto port = std::make_unique<KidHomePort>(std::move(parts));
    // Events and day are both present while the content is still held back, which is the order of
    // arrival under test.
    ASSERT_TRUE(waitUntil([&] { return port->events().has_value() && port->today().has_value(); }));

    // What the screen reads each time the port announces a change.
    QList<bool> announced;
    // Connected only now, so the announcements made while the ledger loaded are not recorded. The
    // flag is sampled inside the signal: a port that announced first and set its state afterwards
    // would record false.
    QObject::connect(port.get(), &KidHomePort::changed, [&] { announced.append(port->missionsFailed()); });
    *opened = true;
    ASSERT_TRUE(waitUntil([&] { return port->contentFailed(); }));
    // contentFailed() can turn true before every announcement has been delivered, so what is still
    // queued is let through before the list is read.
    QCoreApplication::processEvents();
    ASSERT_FALSE(announced.isEmpty());
    // Only the last entry has to be true, as an earlier announcement may come from some other
    // change.
    EXPECT_TRUE(announced.last());
    // Ends the port, and with it the connection that writes to the local list, before the economy
    // is drained and the fixture's database goes.
    port.reset();
    EXPECT_TRUE(drained(economy));
}

}  // namespace
}  // namespace murvello::testing
