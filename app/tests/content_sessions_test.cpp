/*
 * Plays quizzes and games from the valid test package and checks the rules of a session. The cycle
 * is answer, then next; an answer sticks, and next moves on only after one. After the last item
 * the session is finished and further answers throw, and a game can count as won only from then
 * on.
 */
#include <gtest/gtest.h>

#include "content_test_package.h"
#include "core/content/content_parser.h"
#include "core/content/play_sessions.h"
#include "core/state/errors.h"

using namespace murvello;

namespace {

ContentBundle bundle() { return parseContentFiles(murvello::testing::validFiles()); }

}  // namespace

TEST(ContentSessions, FirstAnswerIsFinal) {
    // The bundle is a temporary that ends with this statement, so what the session needs of the
    // lesson has to outlast it.
    QuizSession quiz(*bundle().lesson("mat.b1.1"));  // every right answer is option 1
    EXPECT_FALSE(quiz.answeredCurrent());
    EXPECT_FALSE(quiz.answer(2));
    EXPECT_FALSE(quiz.answer(1));  // tells about the first answer, changes nothing
    EXPECT_EQ(quiz.selectedOption(), 2);
    EXPECT_EQ(quiz.correctCount(), 0);
    quiz.next();
    EXPECT_TRUE(quiz.answer(1));
    // Returns true because the first answer, 1, was right; the 3 is not judged or kept.
    EXPECT_TRUE(quiz.answer(3));
    EXPECT_EQ(quiz.selectedOption(), 1);
    EXPECT_EQ(quiz.correctCount(), 1);
    // Lists the two answered questions, not all five of the lesson.
    const auto review = quiz.review();
    ASSERT_EQ(review.size(), 2);
    EXPECT_EQ(review[0].question.id, "mat.b1.1.1");
    EXPECT_EQ(review[0].chosen, 2);
    EXPECT_EQ(review[1].chosen, 1);
}

TEST(ContentSessions, NextOnlyAfterAnsweringAndFinish) {
    QuizSession quiz(*bundle().lesson("mat.b1.1"));
    // Nothing is answered yet, so the index stays at 0.
    quiz.next();
    EXPECT_EQ(quiz.currentIndex(), 0);
    for (int i = 0; i < 5; ++i) {
        quiz.answer(1);
        quiz.next();
    }
    EXPECT_TRUE(quiz.isFinished());
    EXPECT_FALSE(quiz.selectedOption());
    EXPECT_FALSE(quiz.answeredCurrent());
    quiz.next();
    // Index 5 is one past the last question, and next does not go beyond it.
    EXPECT_EQ(quiz.currentIndex(), 5);
    try {
        quiz.answer(0);
        FAIL() << "no failure";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "a lição já terminou");
    }
    EXPECT_EQ(quiz.correctCount(), 5);
}

TEST(ContentSessions, GameWinOnlyOnceFinished) {
    const auto rounds = bundle().dailyRounds("jogo-1", "2025-03-01");  // right answer: option 0
    GameSession game(rounds);
    const std::vector<int> picks = {0, 0, 0, 3, 0};
    for (int pick : picks) {
        game.answer(pick);
        // Holds even after the fifth pick: four are right by then, but the game is finished only
        // by the next() that follows.
        EXPECT_FALSE(game.isWin());
        game.next();
    }
    EXPECT_EQ(game.correctCount(), 4);
    EXPECT_TRUE(game.isWin());
    try {
        game.answer(0);
        FAIL() << "no failure";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "a partida já terminou");
    }

    GameSession lost(rounds);
    // Three right out of five lose where four won above, so the limit lies at four.
    for (int pick : {0, 0, 0, 3, 3}) {
        lost.answer(pick);
        lost.next();
    }
    EXPECT_TRUE(lost.isFinished());
    EXPECT_FALSE(lost.isWin());
}
