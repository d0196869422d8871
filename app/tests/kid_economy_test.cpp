/*
 * Checks how lessons, games, missions and trades become ledger rows, and when they are refused. A
 * call to the service works on the fixture's database, a clock moved by hand and a fake adapter;
 * the test then reads the outcome, the ledger and a count of sync requests. Clock, settings and
 * adapter are shared with the service and changed mid-test, so the steps within a test depend on
 * their order.
 */
#include <gtest/gtest.h>

#include "core/gamification/local_day.h"
#include "core/kid/kid_coin_dao.h"
#include "core/kid/kid_economy.h"
#include "kid_fake_adapter.h"
#include "kid_test_support.h"

namespace murvello {
namespace {

using namespace kid_test;

Lesson lesson(const QString& id, int questions = 5) {
    Lesson l;
    l.id = id;
    l.subjectId = QStringLiteral("mat");
    l.bandId = QStringLiteral("b1");
    for (int i = 0; i < questions; ++i) l.questions.append(Question{QString::number(i), "?", {"a", "b"}, 0, ""});
    return l;
}

Game game(const QString& id) {
    Game g;
    g.id = id;
    return g;
}

class KidEconomyTest : public ::testing::Test, public KidFixture {
protected:
    void SetUp() override {
        seedPairing(*db);
        // The service looks the role up again after SetUp, so a test can switch it later and
        // expect a refusal.
        putSetting(*db, "ui.device_role", "kid");
        putSetting(*db, kid_keys::grade, "3");
        loadStore();
        KidEconomySetup setup;
        setup.database = db.get();
        setup.adapter = adapter;
        setup.store = store;
        setup.clock = clock.clock();
        setup.syncSoon = [this] { ++syncSoons; };
        int counter = 0;
        // The counter lives inside the lambda and is padded to 12 digits, so the first id ends in
        // 000000000001.
        setup.newId = [counter]() mutable { return QStringLiteral("00000000-0000-4000-8000-%1").arg(++counter, 12, 10, QChar('0')); };
        economy = std::make_unique<KidEconomyService>(setup);
    }
    QString today() const { return localDayKey(*clock.now); }
    QString dayOffset(int days) const { return addLocalDays(today(), days); }
    // A paid row of `minutes` on a day (a game, so no lesson cooldown).
    void seedEarned(std::int64_t minutes, const QString& day, const QString& id) {
        // The time stays two days back even for a row dated today; the daily cap still counts it,
        // because it goes by the day.
        await(dao.insertEvent(id, KidCoinKind::game, day, minutes, id, clock.now->addDays(-2)));
    }
    // Throws std::bad_variant_access if the earning was refused, which fails the test.
    std::int64_t minutesOf(const KidEarnOutcome& outcome) { return std::get<KidEarned>(outcome).event.minutes; }
    std::optional<KidEarnRefusal> refusalOf(const KidEarnOutcome& outcome) {
        if (const auto* no = std::get_if<KidNotEarned>(&outcome)) return no->refusal;
        return std::nullopt;
    }
    QList<KidCoinEvent> ledger() { return await(dao.allEvents()); }

    std::shared_ptr<FakeKidAdapter> adapter = std::make_shared<FakeKidAdapter>();
    ManualClock clock;
    KidCoinDao dao{*db};
    std::unique_ptr<KidEconomyService> economy;
    // Goes up once for a stored payment or trade. A refused play adds nothing, even when its
    // finished row was written.
    int syncSoons = 0;
};

TEST_F(KidEconomyTest, ALessonPaysByRightAnswersAndRecordsTheFinishedPlay) {
    // Three right of five pays 10 minutes, and a minute is three coins, so 30.
    const auto low = await(economy->completeLesson(3, lesson("l1")));
    EXPECT_EQ(minutesOf(low), 10);
    EXPECT_EQ(std::get<KidEarned>(low).coins(), 30);
    const KidCoinEvent paid = std::get<KidEarned>(low).event;
    // The id holds no day, unlike those of games and missions: a lesson pays once ever, not once a
    // day.
    EXPECT_EQ(paid.id, "lesson|l1");
    EXPECT_EQ(paid.kind, "lesson");
    EXPECT_EQ(paid.day, today());
    EXPECT_EQ(paid.occurredAt, *clock.now);
    EXPECT_EQ(json::parse(paid.detailJson.toStdString()),
              json({{"subject", "mat"}, {"band", "b1"}, {"grade", 3}, {"correct", 3}, {"total", 5}}));
    EXPECT_EQ(syncSoons, 1);

    clock.advanceSeconds(3600);
    // Nine right answers to five questions are cut to five, giving 20 minutes.
    const auto high = await(economy->completeLesson(9, lesson("l2")));
    EXPECT_EQ(minutesOf(high), 20);
    EXPECT_EQ(json::parse(std::get<KidEarned>(high).event.detailJson.toStdString())["correct"], 5);

    QStringList kinds;
    for (const auto& row : ledger()) kinds << row.kind;
    EXPECT_EQ(kinds, QStringList({"lesson_done", "lesson", "lesson_done", "lesson"}));
    EXPECT_TRUE(ledger().at(0).id.startsWith("lesson_done|"));
    // Earning stores the current day here; a clock that later shows an earlier day is refused as
    // rolled back.
    EXPECT_EQ(setting(*db, "gamification.day_watermark"), today());
}

TEST_F(KidEconomyTest, APaidLessonNeverPaysAgainAndTheCooldownEndsAtOneHour) {
    await(economy->completeLesson(5, lesson("l1")));
    clock.advanceSeconds(59 * 60);
    // One minute short of the hour, l2 is refused with paysAgainAt 60 seconds ahead. That doesn't
    // use the lesson up: at exactly 3600 seconds it pays in full.
    const auto early = await(economy->completeLesson(5, lesson("l2")));
    EXPECT_EQ(refusalOf(early), KidEarnRefusal::cooldown);
    EXPECT_EQ(std::get<KidNotEarned>(early).paysAgainAt, clock.now->addSecs(60));
    clock.advanceSeconds(60);
    EXPECT_EQ(minutesOf(await(economy->completeLesson(5, lesson("l2")))), 20);

    // Two days on, the cooldown is over, nothing is earned today and the wallet holds 40, so 20
    // more would fit. Only the earlier payment can refuse l1.
    clock.advanceSeconds(2 * 86400);
    const int before = ledger().size();
    EXPECT_EQ(refusalOf(await(economy->completeLesson(5, lesson("l1")))), KidEarnRefusal::alreadyEarned);
    EXPECT_EQ(ledger().size(), before + 1);  // the finished play is still recorded
    EXPECT_EQ(syncSoons, 2);
}

TEST_F(KidEconomyTest, TheDailyAndWalletCapsHold) {
    struct Case {
        const char* name;
        std::int64_t earnedToday;
        std::int64_t earnedBefore;
        int right;
        std::optional<KidEarnRefusal> refusal;
    };
    // The sums: 50 + 20 = 70 today breaks the daily cap, which is reported ahead of the wallet
    // limit of 60, broken as well. 45 + 20 = 65 breaks only the wallet. 50 + 10 = 60 just fits. A
    // payment that does not fit is refused whole, not cut down.
    const std::vector<Case> cases{
        {"daily cap", 50, 0, 5, KidEarnRefusal::dailyCapReached},
        {"wallet full", 0, 45, 5, KidEarnRefusal::walletFull},
        {"exactly 60", 0, 50, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        await(dao.clearAll());
        if (c.earnedToday) seedEarned(c.earnedToday, today(), "game|today|g");
        if (c.earnedBefore) seedEarned(c.earnedBefore, dayOffset(-1), "game|before|g");
        const auto outcome = await(economy->completeLesson(c.right, lesson(QStringLiteral("cap-") + c.name)));
        EXPECT_EQ(refusalOf(outcome), c.refusal) << c.name;
        if (!c.refusal) {
            EXPECT_EQ(KidWallet::of(ledger(), today()).balance, 60) << c.name;
        }
    }
}

TEST_F(KidEconomyTest, AGamePaysOnceADayForFourRightRounds) {
    // A loss leaves a game_done row but does not use up the day, so the same game can still pay
    // below.
    const auto lost = await(economy->completeGame(3, game("g1"), 5));
    EXPECT_EQ(refusalOf(lost), KidEarnRefusal::notMet);
    EXPECT_EQ(ledger().size(), 1);
    EXPECT_EQ(ledger().at(0).kind, "game_done");

    const auto won = await(economy->completeGame(7, game("g1"), 5));
    EXPECT_EQ(std::get<KidEarned>(won).event.id, "game|" + today() + "|g1");
    EXPECT_EQ(json::parse(std::get<KidEarned>(won).event.detailJson.toStdString()), json({{"correct", 5}, {"total", 5}}));
    EXPECT_EQ(refusalOf(await(economy->completeGame(5, game("g1"), 5))), KidEarnRefusal::alreadyEarned);
    // A new day gives a new id, so g1 pays again, and four right rounds are enough.
    clock.advanceSeconds(86400);
    EXPECT_EQ(minutesOf(await(economy->completeGame(4, game("g1"), 5))), 10);
}

TEST_F(KidEconomyTest, TheChainKeepsConcurrentEarningsInOrder) {
    seedEarned(45, dayOffset(-1), "game|before|g");
    // Both calls are made before either is awaited. The first takes the wallet from 45 to 55, and
    // the second must see that: 55 + 10 = 65 is over 60. Had it read the old 45, both would have
    // been paid.
    auto first = economy->completeGame(5, game("g1"), 5);
    auto second = economy->completeGame(5, game("g2"), 5);
    EXPECT_EQ(minutesOf(await(std::move(first))), 10);
    EXPECT_EQ(refusalOf(await(std::move(second))), KidEarnRefusal::walletFull);
    EXPECT_EQ(syncSoons, 1);
}

TEST_F(KidEconomyTest, NoKidRoleOrAClockSetBackStoresNothing) {
    putSetting(*db, "ui.device_role", "own");
    EXPECT_EQ(refusalOf(await(economy->completeLesson(5, lesson("l1")))), KidEarnRefusal::notKid);
    EXPECT_EQ(std::get<KidTradeRefused>(await(economy->trade())).refusal, KidTradeRefusal::notKid);

    putSetting(*db, "ui.device_role", "kid");
    // Puts the last seen day one ahead of the clock. Unlike a cooldown or a lost game, this
    // refusal leaves no finished-play row either.
    putSetting(*db, "gamification.day_watermark", dayOffset(1));
    EXPECT_EQ(refusalOf(await(economy->completeLesson(5, lesson("l1")))), KidEarnRefusal::clockRolledBack);
    EXPECT_EQ(refusalOf(await(economy->completeGame(5, game("g1"), 5))), KidEarnRefusal::clockRolledBack);
    EXPECT_EQ(std::get<KidTradeRefused>(await(economy->trade())).refusal, KidTradeRefusal::clockRolledBack);
    EXPECT_TRUE(std::holds_alternative<KidDayRolledBack>(await(economy->resolveDay())));
    EXPECT_TRUE(ledger().isEmpty());
    EXPECT_EQ(syncSoons, 0);
}

TEST_F(KidEconomyTest, TradesAskTheServiceAndCountAgainstTheBalanceOnly) {
    seedEarned(60, dayOffset(-1), "game|before|g");
    // This platform's service has no quota slack: nothing is stored.
    EXPECT_EQ(std::get<KidTradeRefused>(await(economy->trade())).refusal, KidTradeRefusal::unsupported);
    EXPECT_EQ(ledger().size(), 1);

    adapter->slackError.reset();
    const auto traded = await(economy->trade());
    const KidCoinEvent row = std::get<KidTraded>(traded).event;
    // Ends in 2 because the first trade, refused by the adapter, had already taken an id.
    EXPECT_EQ(row.id, "trade|00000000-0000-4000-8000-000000000002");
    EXPECT_EQ(row.sourceId, "00000000-0000-4000-8000-000000000002");
    EXPECT_EQ(row.minutes, -20);
    EXPECT_EQ(adapter->slackCalls.back(), 20);
    const KidWallet wallet = KidWallet::of(ledger(), today());
    EXPECT_EQ(wallet.balance, 40);
    EXPECT_EQ(wallet.earnedToday, 0);
    EXPECT_EQ(wallet.tradedToday, 20);
    EXPECT_EQ(syncSoons, 1);

    await(economy->trade());  // 40 traded
    // Two trades left 20 of the 60; this refills the balance to 60. The third trade brings the
    // day's total to 60, so the fourth is refused by the cap although 40 minutes remain, and the
    // adapter is not asked.
    seedEarned(40, dayOffset(-1), "game|before|g2");
    EXPECT_TRUE(std::holds_alternative<KidTraded>(await(economy->trade())));  // reaches 60
    const auto asked = adapter->slackCalls.size();
    EXPECT_EQ(std::get<KidTradeRefused>(await(economy->trade())).refusal, KidTradeRefusal::dailyCapReached);
    EXPECT_EQ(adapter->slackCalls.size(), asked);

    // A new day clears the traded total, so the adapter is asked again and its code decides:
    // slack_cap reads as the daily cap, internal as a failure.
    clock.advanceSeconds(86400);
    adapter->slackError = QStringLiteral("slack_cap");
    EXPECT_EQ(std::get<KidTradeRefused>(await(economy->trade())).refusal, KidTradeRefusal::dailyCapReached);
    adapter->slackError = QStringLiteral("internal");
    EXPECT_EQ(std::get<KidTradeRefused>(await(economy->trade())).refusal, KidTradeRefusal::failed);
    // slackError is still set, so insufficientBalance instead of failed shows that the balance is
    // checked before the adapter.
    await(dao.clearAll());
    EXPECT_EQ(std::get<KidTradeRefused>(await(economy->trade())).refusal, KidTradeRefusal::insufficientBalance);
}

TEST_F(KidEconomyTest, MissionsPayOnceADayWhenMet) {
    Mission lessonMission{"m1", "Uma lição", 5, LessonDoneRule{1}, {ContentPlatform::windows}};
    Mission androidOnly{"m2", "Sem redes", 5, HourWithoutSocialRule{}, {ContentPlatform::android}};
    // The Android mission is left out of the result, not reported as refused, so two missions give
    // one entry.
    auto settled = await(economy->settleMissions({lessonMission, androidOnly}, ContentPlatform::windows, std::nullopt));
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(refusalOf(settled[0].outcome), KidEarnRefusal::notMet);

    // One right answer will do: the mission counts finished lessons, not their score.
    await(economy->completeLesson(1, lesson("l1")));
    settled = await(economy->settleMissions({lessonMission}, ContentPlatform::windows, std::nullopt));
    EXPECT_EQ(std::get<KidEarned>(settled[0].outcome).event.id, "mission|" + today() + "|m1");
    EXPECT_EQ(std::get<KidEarned>(settled[0].outcome).event.detailJson, "{}");
    settled = await(economy->settleMissions({lessonMission}, ContentPlatform::windows, std::nullopt));
    EXPECT_EQ(refusalOf(settled[0].outcome), KidEarnRefusal::alreadyEarned);
}

TEST(KidWalletTest, RefusedAndUnknownRowsCountForNothing) {
    auto row = [](QString id, QString kind, QString day, std::int64_t minutes, bool refused = false) {
        KidCoinEvent e;
        e.id = id;
        e.kind = kind;
        e.day = day;
        e.minutes = minutes;
        if (refused) e.refusedAt = utc(2026, 3, 2);
        return e;
    };
    // Only a, b and d count: 20 + 10 - 20 = 10. Row c is refused, e has an unknown kind and f only
    // marks a finished lesson. For the day itself, a gives the 20 earned and d the 20 traded.
    const QList<KidCoinEvent> rows{row("a", "lesson", "2026-03-02", 20), row("b", "game", "2026-03-01", 10),
                                   row("c", "mission", "2026-03-02", 5, true), row("d", "trade", "2026-03-02", -20),
                                   row("e", "bonus", "2026-03-02", 50), row("f", "lesson_done", "2026-03-02", 7)};
    EXPECT_EQ(KidWallet::of(rows, QStringLiteral("2026-03-02")), (KidWallet{10, 20, 20}));
    // Without a day the two daily figures are unset, not zero, while the balance, which spans all
    // days, stays the same.
    EXPECT_EQ(KidWallet::of(rows, std::nullopt), (KidWallet{10, std::nullopt, std::nullopt}));
    EXPECT_EQ(KidWallet::of(rows, std::nullopt).coins(), 30);
}

}  // namespace
}  // namespace murvello
