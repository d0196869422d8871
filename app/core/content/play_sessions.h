#pragma once

// The answers of one lesson or game play, kept in memory for its screen. The
// first answer to an item is final, and the player moves on only after
// answering; at the end the screen hands correctCount to the coin economy.

#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "core/content/content_model.h"

namespace murvello {

struct QuizReviewItem {
    Question question;
    int chosen = 0;
};

struct GameReviewItem {
    GameRound round;
    int chosen = 0;
};

namespace detail {

// Shared rules of both sessions over items that have a right `answer`.
template <class Item, class ReviewItem>
class PlaySession {
public:
    // Records the first answer to the current item and tells whether it was
    // right; a later tap keeps the first answer and tells the same. Throws
    // StateError once the play has finished.
    bool answer(int option);
    // Moves on only from an answered item.
    void next() {
        if (isFinished() || !answeredCurrent()) return;
        ++current_;
    }
    bool isFinished() const { return current_ >= items_.size(); }
    bool answeredCurrent() const { return !isFinished() && answers_[static_cast<std::size_t>(current_)].has_value(); }
    std::optional<int> selectedOption() const {
        return isFinished() ? std::nullopt : answers_[static_cast<std::size_t>(current_)];
    }
    int correctCount() const;
    QList<ReviewItem> review() const;
    qsizetype currentIndex() const { return current_; }
    const QList<Item>& items() const { return items_; }

protected:
    PlaySession(QList<Item> items, QString finishedMessage)
        : items_(std::move(items)),
          answers_(static_cast<std::size_t>(items_.size())),
          finishedMessage_(std::move(finishedMessage)) {}

private:
    QList<Item> items_;
    std::vector<std::optional<int>> answers_;
    qsizetype current_ = 0;
    QString finishedMessage_;
};

}  // namespace detail

class QuizSession : public detail::PlaySession<Question, QuizReviewItem> {
public:
    explicit QuizSession(Lesson lesson);
    const Lesson& lesson() const { return lesson_; }

private:
    Lesson lesson_;
};

class GameSession : public detail::PlaySession<GameRound, GameReviewItem> {
public:
    explicit GameSession(QList<GameRound> rounds);
    // Finished with at least 4 right.
    bool isWin() const { return isFinished() && correctCount() >= 4; }
};

}  // namespace murvello
