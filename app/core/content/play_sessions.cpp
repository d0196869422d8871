/*
 * Records and scores the answers of a play. Each item has a slot at the same index in answers_,
 * empty until answered; answer() fills the current one, and the score and the review read the
 * filled ones.
 */
#include "core/content/play_sessions.h"

#include "core/state/errors.h"

namespace murvello::detail {

template <class Item, class ReviewItem>
bool PlaySession<Item, ReviewItem>::answer(int option) {
    if (isFinished()) throw StateError(finishedMessage_);
    auto& slot = answers_[static_cast<std::size_t>(current_)];
    // Only an empty slot is written, so the return below judges the first choice, not the latest
    // tap.
    if (!slot) slot = option;
    return *slot == items_.at(current_).answer;
}

template <class Item, class ReviewItem>
int PlaySession<Item, ReviewItem>::correctCount() const {
    int count = 0;
    for (qsizetype i = 0; i < items_.size(); ++i) {
        const auto& chosen = answers_[static_cast<std::size_t>(i)];
        if (chosen && *chosen == items_.at(i).answer) ++count;
    }
    return count;
}

template <class Item, class ReviewItem>
QList<ReviewItem> PlaySession<Item, ReviewItem>::review() const {
    QList<ReviewItem> out;
    for (qsizetype i = 0; i < items_.size(); ++i) {
        const auto& chosen = answers_[static_cast<std::size_t>(i)];
        if (chosen) out << ReviewItem{items_.at(i), *chosen};
    }
    return out;
}

// The template bodies live in this file, so a new kind of session needs its own instantiation here
// to link.
template class PlaySession<Question, QuizReviewItem>;
template class PlaySession<GameRound, GameReviewItem>;

}  // namespace murvello::detail

namespace murvello {

// The base is built before lesson_, so the questions are copied out before the lesson is moved.
QuizSession::QuizSession(Lesson lesson)
    : PlaySession(lesson.questions, QStringLiteral("a lição já terminou")), lesson_(std::move(lesson)) {}

GameSession::GameSession(QList<GameRound> rounds)
    : PlaySession(std::move(rounds), QStringLiteral("a partida já terminou")) {}

}  // namespace murvello
