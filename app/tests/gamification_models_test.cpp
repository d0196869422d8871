/*
 * Exercises the parts of the credit economy that work without a backend, from calendar days to
 * credits, ids and modes. localDayKey turns an instant and a zone into a yyyy-MM-dd text; the
 * watermark keeps the latest such day in the settings, so an earlier day seen afterwards shows
 * that the clock was set back. Credits are picked from a rule document by source and expiry, and
 * grant ids are derived from names, so equal input gives equal ids. The tests share only two
 * constants and one date helper, and the watermark tests open their own in-memory databases.
 */
#include "core/gamification/gamification_models.h"
#include "core/gamification/local_day.h"

#include "db_test_support.h"

#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>

using namespace murvello;
using murvello::testing::await;
using murvello::testing::makeDocument;
using murvello::testing::makeRule;

namespace {

// A named zone passed explicitly keeps the expected days independent of the zone of the machine
// that runs the tests.
const QTimeZone kSaoPaulo("America/Sao_Paulo");
const QDateTime kNow(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);

// Builds a wall-clock time in São Paulo, not in UTC: local(2025, 3, 10, 8, 0) is 11:00 UTC.
QDateTime local(int y, int m, int d, int h, int min, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s), kSaoPaulo);
}

}  // namespace

TEST(GamificationLocalDay, KeysFollowTheLocalCalendarDate) {
    // An id missing from the system's zone data gives an invalid QTimeZone; stopping here avoids
    // misleading key mismatches below.
    ASSERT_TRUE(kSaoPaulo.isValid());
    // This time and the next are one second apart, on either side of local midnight, so the key
    // must change between them.
    EXPECT_EQ(localDayKey(local(2025, 3, 9, 23, 59, 59), kSaoPaulo), "2025-03-09");
    EXPECT_EQ(localDayKey(local(2025, 3, 10, 0, 0, 0), kSaoPaulo), "2025-03-10");
    // 01:30 UTC is still the evening before in São Paulo (UTC-3).
    EXPECT_EQ(localDayKey(QDateTime(QDate(2025, 3, 10), QTime(1, 30), Qt::UTC), kSaoPaulo), "2025-03-09");
    // The year is padded to four digits, which keeps the text order of keys equal to their date
    // order.
    EXPECT_EQ(localDayKey(QDateTime(QDate(987, 1, 2), QTime(12, 0), kSaoPaulo), kSaoPaulo), "0987-01-02");
}

TEST(GamificationLocalDay, AddingDaysRollsMonthsAndYears) {
    // The cases cross a leap day, month ends and year ends in both directions. For -40 from 10
    // March 2025, 10 days lead to 28 February, 28 more to 31 January and the last 2 to 29 January.
    const std::vector<std::tuple<const char*, int, const char*>> cases{
        {"2024-02-28", 1, "2024-02-29"}, {"2025-02-28", 1, "2025-03-01"}, {"2024-12-31", 1, "2025-01-01"},
        {"2025-03-01", -1, "2025-02-28"}, {"2025-01-01", -1, "2024-12-31"}, {"2025-03-10", -40, "2025-01-29"},
        {"2025-03-10", 0, "2025-03-10"},
    };
    for (const auto& [key, n, expected] : cases) EXPECT_EQ(addLocalDays(key, n), expected) << key << " + " << n;
}

// Weeks start on Monday, so a Sunday belongs to the week that began six days before it: the 16th
// leads back to the 10th.
TEST(GamificationLocalDay, MondayOfTheWeekAtMidnight) {
    // 16 March 2025 is a Sunday.
    EXPECT_EQ(mondayOfLocalWeek(QDateTime(QDate(2025, 3, 16), QTime(22, 15), Qt::LocalTime)),
              QDateTime(QDate(2025, 3, 10), QTime(0, 0), Qt::LocalTime));
    // A Monday is the start of its own week; only the time of day drops, from 09:00 to 00:00.
    EXPECT_EQ(mondayOfLocalWeek(QDateTime(QDate(2025, 3, 10), QTime(9, 0), Qt::LocalTime)),
              QDateTime(QDate(2025, 3, 10), QTime(0, 0), Qt::LocalTime));
    // Across a year end.
    EXPECT_EQ(mondayOfLocalWeek(QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::LocalTime)),
              QDateTime(QDate(2024, 12, 30), QTime(0, 0), Qt::LocalTime));
}

TEST(GamificationWatermark, RaisesNeverLowersAndDetectsAClockSetBack) {
    auto db = AppDatabase::memory();
    LocalDayWatermark watermark(*db);
    const QDateTime march10 = local(2025, 3, 10, 8, 0);
    const QDateTime march9 = local(2025, 3, 9, 23, 0);

    EXPECT_EQ(await(watermark.read()), std::nullopt);
    // With no day stored there is nothing to compare with, so even an early date is no rollback.
    EXPECT_FALSE(await(watermark.isClockRolledBack(march9)));

    // The free functions take an open Connection and so run inside db->run, while the
    // LocalDayWatermark object is awaited directly. Both work on the same setting, as the reads
    // below show.
    await(db->run([&](Connection& c) { local_day_watermark::observe(c, march10, kSaoPaulo); }));
    EXPECT_EQ(await(watermark.read()), QString("2025-03-10"));
    EXPECT_EQ(await(db->setting(kDayWatermarkKey)), QString("2025-03-10"));

    await(db->run([&](Connection& c) {
        // The comparison is by day: 2025-03-09 lies before the stored 2025-03-10, while the stored
        // day itself does not count as set back.
        EXPECT_TRUE(local_day_watermark::isClockRolledBack(c, march9, kSaoPaulo));
        EXPECT_FALSE(local_day_watermark::isClockRolledBack(c, march10, kSaoPaulo));
        // Observing an earlier day must leave the stored one alone; lowering it would wipe out the
        // evidence of the rollback.
        local_day_watermark::observe(c, march9, kSaoPaulo);
    }));
    EXPECT_EQ(await(watermark.read()), QString("2025-03-10"));

    // A later day is taken over even when days in between were never observed, here from the 10th
    // straight to the 12th.
    await(db->run([&](Connection& c) { local_day_watermark::observe(c, local(2025, 3, 12, 1, 0), kSaoPaulo); }));
    EXPECT_EQ(await(watermark.read()), QString("2025-03-12"));
}

TEST(GamificationWatermark, MalformedStoredValuesCountAsAbsentAndAreOverwritten) {
    for (const char* stored : {"2025-3-9", "2025-03-9", " 2025-03-09", "2025-03-09x", "2025/03/09", "abcd-ef-gh",
                               "٢٠٢٥-03-09", ""}) {
        // A new database for each value, since the observe call below would otherwise leave a good
        // watermark for the next pass.
        auto db = AppDatabase::memory();
        LocalDayWatermark watermark(*db);
        await(db->putSetting(kDayWatermarkKey, QString::fromUtf8(stored)));
        EXPECT_EQ(await(watermark.read()), std::nullopt) << stored;
        // The year 2000 is far earlier than the dates in the list, so a stored value wrongly
        // accepted as a day would show up as a rollback.
        EXPECT_FALSE(await(watermark.isClockRolledBack(QDateTime(QDate(2000, 1, 1), QTime(12, 0))))) << stored;
        // The clock is read once and used for both the write and the expected key, so a midnight
        // passing in between cannot make them differ.
        const QDateTime now = QDateTime::currentDateTime();
        await(watermark.observe(now));
        EXPECT_EQ(await(watermark.read()), localDayKey(now)) << stored;
    }
}

TEST(GamificationCredits, ActiveCreditsAreUnexpiredCreditRulesEarliestFirst) {
    // The source defaults to "credit"; only user-rule overrides it, to show that an expiring rule
    // from another source is no credit.
    auto creditRule = [](const char* id, const char* pattern, std::optional<QDateTime> expiresAt,
                         const char* source = "credit") {
        return makeRule(id, pattern, QString::fromLatin1(source), expiresAt);
    };
    // Starts as a rule with an empty pattern and then has its whole target replaced by a category.
    Rule category = creditRule("credit-cat", "", kNow.addSecs(600));
    category.target = CategoryTarget{"social"};
    auto document = makeDocument("rs", 1,
                                 {
                                     creditRule("credit-late", "a.com", kNow.addSecs(3600)),
                                     creditRule("credit-now", "b.com", kNow),
                                     creditRule("credit-none", "c.com", std::nullopt),
                                     creditRule("user-rule", "d.com", kNow.addSecs(60), "user"),
                                     creditRule("credit-early", "a.com", kNow.addSecs(60)),
                                     category,
                                 });

    // Three of the six rules drop out: credit-now expires exactly at kNow and so is already over,
    // credit-none has no expiry, and user-rule has the wrong source. The others come back by
    // expiry, at 60, 600 and 3600 seconds, not in document order.
    const auto credits = activeCreditsIn(&document, kNow);
    std::vector<QString> ids;
    for (const auto& credit : credits) ids.push_back(credit.ruleId);
    EXPECT_EQ(ids, (std::vector<QString>{"credit-early", "credit-cat", "credit-late"}));
    EXPECT_EQ(credits.front(), (ActiveCredit{"credit-early", DomainTarget{"a.com"}, kNow.addSecs(60)}));
    // A null document is valid input and means no credits.
    EXPECT_EQ(activeCreditsIn(nullptr, kNow), std::vector<ActiveCredit>{});

    EXPECT_TRUE(isCoveredByActiveCredit(&document, DomainTarget{"a.com"}, kNow));
    EXPECT_TRUE(isCoveredByActiveCredit(&document, CategoryTarget{"social"}, kNow));
    EXPECT_FALSE(isCoveredByActiveCredit(&document, CategoryTarget{"games"}, kNow));
    // Both domains have a rule in the document, but one has expired and the other is not a credit,
    // so neither counts as cover.
    EXPECT_FALSE(isCoveredByActiveCredit(&document, DomainTarget{"b.com"}, kNow));
    EXPECT_FALSE(isCoveredByActiveCredit(&document, DomainTarget{"d.com"}, kNow));
    EXPECT_FALSE(isCoveredByActiveCredit(nullptr, DomainTarget{"a.com"}, kNow));
}

TEST(GamificationCredits, EqualityAndHashUseTheTargetsJsonForm) {
    const ActiveCredit a{"credit-1", DomainTarget{"x.com"}, kNow};
    EXPECT_EQ(a, (ActiveCredit{"credit-1", DomainTarget{"x.com"}, kNow}));
    // Equal credits must hash alike, or lookups in Qt's hash containers would miss them.
    EXPECT_EQ(qHash(a), qHash(ActiveCredit{"credit-1", DomainTarget{"x.com"}, kNow}));
    EXPECT_NE(a, (ActiveCredit{"credit-1", DomainTarget{"y.com"}, kNow}));
    EXPECT_NE(a, (ActiveCredit{"credit-2", DomainTarget{"x.com"}, kNow}));
    EXPECT_NE(a, (ActiveCredit{"credit-1", DomainTarget{"x.com"}, kNow.addSecs(1)}));
    // The same text under another kind of target is a different credit, so the kind has to take
    // part in the comparison.
    EXPECT_NE(a, (ActiveCredit{"credit-1", CategoryTarget{"x.com"}, kNow}));
}

TEST(GamificationIds, GrantIdsAreNameBasedInTheAppNamespace) {
    const QString lot = folego_ids::questLotId("2025-03-10", "task-1");
    // Asking twice for the same day and task gives the same id, so a repeated grant can be
    // recognised by its id.
    EXPECT_EQ(lot, folego_ids::questLotId("2025-03-10", "task-1"));
    // Pins the recipe: a version 5 UUID over the namespace and the parts joined by '|'. Changing
    // the namespace, prefix or separator would change the ids of grants already made.
    EXPECT_EQ(lot, QUuid::createUuidV5(QUuid("2f6a9c1e-2b1a-4b7b-9b76-6f6f5b0a9b3f"),
                                       QStringLiteral("quest_lot|2025-03-10|task-1"))
                       .toString(QUuid::WithoutBraces));
    // The form matters as well as the value, because ids are handled as text: lower case and
    // without braces.
    EXPECT_EQ(QUuid(lot).version(), QUuid::Sha1);
    EXPECT_EQ(lot, lot.toLower());
    EXPECT_FALSE(lot.startsWith('{'));

    EXPECT_NE(lot, folego_ids::questLotId("2025-03-11", "task-1"));
    // The lot and the event of one task on one day must not share an id.
    EXPECT_NE(lot, folego_ids::questEventId("2025-03-10", "task-1"));
    EXPECT_EQ(folego_ids::focusLotId("s-1"), folego_ids::nameBased("focus_lot|s-1"));
    EXPECT_NE(folego_ids::focusLotId("s-1"), folego_ids::focusLotId("s-2"));

    const QString random = folego_ids::randomId();
    EXPECT_EQ(QUuid(random).version(), QUuid::Random);
    EXPECT_NE(random, folego_ids::randomId());
}

TEST(GamificationIds, MatchIdsComputedElsewhereFromTheSameNames) {
    // Computed with another RFC 4122 implementation; names are hashed as UTF-8.
    EXPECT_EQ(folego_ids::focusLotId("abc"), "5f579b14-6067-5abd-bb77-f2f0d27d365b");
    // The name contains ç, which takes two bytes in UTF-8 but one in Latin-1, so hashing in
    // another encoding would give a different id.
    EXPECT_EQ(folego_ids::questEventId("2025-03-10", QString::fromUtf8("Tarefa ç")),
              "d0fb8ce3-6166-5cfe-a008-5ffdcfae3c24");
}

TEST(GamificationDetail, TaskNameOnlyWhenANonBlankText) {
    // Trimming serves only to detect blank names: "  Ler  " is returned with its spaces. A value
    // that is not a string, JSON that is not an object and text that is not JSON all give no name
    // instead of an error.
    const std::vector<std::pair<const char*, std::optional<QString>>> cases{
        {R"({"task_name":"  Ler  ","icon":"book_open"})", QString("  Ler  ")},
        {R"({"task_name":"Ação"})", QString("Ação")},
        {R"({"task_name":"   "})", std::nullopt},
        {R"({"task_name":""})", std::nullopt},
        {R"({"task_name":5})", std::nullopt},
        {R"({"icon":"sun"})", std::nullopt},
        {"{}", std::nullopt},
        {R"(["task_name"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [detail, expected] : cases) EXPECT_EQ(taskNameFromDetail(QString::fromUtf8(detail)), expected) << detail;
}

TEST(GamificationEconomyMode, RoleThenAppliedModeOrPairing) {
    struct Case {
        DeviceRole role;
        std::optional<RuleSetMode> applied;
        bool paired;
        EconomyMode expected;
    };
    // For own and resp the applied mode decides; own with a parental rule set, or with none, is
    // off. For kid only pairing counts: the personal mode gives off when unpaired and kid when
    // paired, and a missing mode changes nothing once paired.
    const std::vector<Case> cases{
        {DeviceRole::own, RuleSetMode::personal, false, EconomyMode::personal},
        {DeviceRole::own, RuleSetMode::parental, true, EconomyMode::off},
        {DeviceRole::own, std::nullopt, false, EconomyMode::off},
        {DeviceRole::resp, RuleSetMode::personal, false, EconomyMode::personal},
        {DeviceRole::kid, RuleSetMode::personal, false, EconomyMode::off},
        {DeviceRole::kid, RuleSetMode::personal, true, EconomyMode::kid},
        {DeviceRole::kid, std::nullopt, true, EconomyMode::kid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(economyModeFor(c.role, c.applied, c.paired), c.expected)
            << static_cast<int>(c.role) << " " << c.paired;
    }
}
