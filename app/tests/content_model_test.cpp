/*
 * Checks what a parsed content bundle answers: the daily draw of game rounds, lookups by id, grade
 * or subject and band, and the mapping of wire words to enums. Tests that need a bundle parse the
 * valid fixture set afresh, so they share no state. Lookups that find nothing come back empty,
 * while a daily draw for an unknown game throws.
 */
#include <gtest/gtest.h>

#include "content_test_package.h"
#include "core/content/content_parser.h"
#include "core/state/errors.h"

using namespace murvello;
using murvello::testing::J;
using murvello::testing::validFiles;

namespace {

// Turns round ids back into zero-based indexes so a draw can be compared with dailyRoundIndexes:
// "jogo-1.8" gives 8 from the part after the last dot, then 7.
std::vector<int> roundNumbers(const QList<GameRound>& rounds) {
    std::vector<int> out;
    for (const auto& r : rounds) out.push_back(r.id.section(QLatin1Char('.'), -1).toInt() - 1);
    return out;
}

}  // namespace

TEST(ContentModel, DailyRoundsVectors) {
    EXPECT_EQ(dailyRoundIndexes("jogo-1", "2025-03-01", 15), (std::vector<int>{7, 0, 3, 1, 6}));
    EXPECT_EQ(dailyRoundIndexes("jogo-1", "2025-03-02", 15), (std::vector<int>{5, 4, 12, 2, 13}));
    // With 3 rounds the draw has just 3 entries, a permutation of 0 to 2, instead of the 5
    // distinct indexes drawn from 15.
    EXPECT_EQ(dailyRoundIndexes("jogo-1", "2025-03-01", 3), (std::vector<int>{1, 0, 2}));

    const auto bundle = parseContentFiles(validFiles());
    const auto first = bundle.dailyRounds("jogo-1", "2025-03-01");
    EXPECT_EQ(roundNumbers(first), (std::vector<int>{7, 0, 3, 1, 6}));
    EXPECT_EQ(bundle.dailyRounds("jogo-1", "2025-03-01"), first);
}

TEST(ContentModel, DailyRoundsOfUnknownGameFails) {
    const auto bundle = parseContentFiles(validFiles());
    try {
        bundle.dailyRounds("jogo-9", "2025-03-01");
        FAIL() << "no failure";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "gameId");
        EXPECT_EQ(e.message(), "jogo desconhecido");
        EXPECT_EQ(e.value().toString(), "jogo-9");
    }
}

TEST(ContentModel, Lookups) {
    const auto bundle = parseContentFiles(validFiles());
    // Grades run from 1 to 9, so 0 and 10 sit just outside; 5 and 6 straddle the edge between b1
    // and b2.
    EXPECT_FALSE(bundle.bandForGrade(0));
    EXPECT_FALSE(bundle.bandForGrade(10));
    EXPECT_EQ(bundle.bandForGrade(5)->id, "b1");
    EXPECT_EQ(bundle.bandForGrade(6)->id, "b2");
    EXPECT_TRUE(bundle.lessonsFor("mat", "b9").isEmpty());
    EXPECT_TRUE(bundle.lessonsFor("port", "b1").isEmpty());
    EXPECT_EQ(bundle.lessonsFor("mat", "b1").size(), 5);
    EXPECT_EQ(ContentBundle::lessonsKey("mat", "b1"), "mat|b1");
    EXPECT_EQ(bundle.subject("mat")->name, "Matemática");
    EXPECT_FALSE(bundle.subject("port"));
    EXPECT_FALSE(bundle.game("jogo-2"));
    EXPECT_FALSE(bundle.lesson("mat.b3.1"));
    EXPECT_EQ(bundle.lesson("mat.b1.5")->title, "Lição mat.b1.5");
}

TEST(ContentModel, WireWordsCompareExactly) {
    EXPECT_EQ(parseGameLevel(u"facil"), GameLevel::easy);
    EXPECT_EQ(parseGameLevel(u"medio"), GameLevel::medium);
    EXPECT_EQ(parseGameLevel(u"dificil"), GameLevel::hard);
    EXPECT_FALSE(parseGameLevel(u"Facil"));
    EXPECT_FALSE(parseGameLevel(u"fácil"));
    EXPECT_EQ(parseCuriosityRole(u"resp"), CuriosityRole::resp);
    EXPECT_FALSE(parseContentPlatform(u"Windows"));
}
