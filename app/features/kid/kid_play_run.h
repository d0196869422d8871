#pragma once

// What the lesson and the game players share: the run of the item shown, the
// outcome of its last finished run and whether that run is being recorded,
// and what the step dots, the counter, the options, the guidance and the main
// button read from the run. The players differ in their items and texts only.

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/kid/kid_economy.h"
#include "features/kid/kid_attempt.h"
#include "features/kid/kid_home_port.h"
#include "ui/value_rows_model.h"

namespace murvello {

// The tabs' and players' state while the content has no value.
template <class State>
State kidContentPendingState(const KidHomePort* port) {
    return port && port->contentFailed() ? State::Failed : State::Loading;
}

template <class Session>
class KidPlayRun {
public:
    using Item = std::remove_cvref_t<decltype(std::declval<const Session&>().items().front())>;

    // A run for a new item: an outcome of the one before no longer shows.
    void start(Session session) {
        session_ = std::make_unique<Session>(std::move(session));
        outcome_.reset();
    }
    // The same item again: a recording still on its way keeps its outcome to itself.
    void restart(Session session) {
        start(std::move(session));
        ++generation_;
    }

    const Session* session() const { return session_.get(); }
    bool saving() const { return saving_; }
    const std::optional<KidEarnOutcome>& outcome() const { return outcome_; }
    bool earned() const { return outcome_ && std::holds_alternative<KidEarned>(*outcome_); }

    int stepCount() const { return session_ ? static_cast<int>(session_->items().size()) : 0; }
    int stepIndex() const { return session_ ? static_cast<int>(session_->currentIndex()) : 0; }
    bool answered() const { return session_ && session_->answeredCurrent(); }
    bool finished() const { return session_ && session_->isFinished(); }
    bool last() const { return session_ && session_->currentIndex() + 1 >= session_->items().size(); }
    const Item* current() const {
        if (!session_ || session_->isFinished()) return nullptr;
        return &session_->items().at(session_->currentIndex());
    }
    std::optional<int> chosen() const { return session_ ? session_->selectedOption() : std::nullopt; }

    // {state} per item, keyed by place: "right" or "wrong" once answered,
    // "current" for the item shown, "ahead" for the rest.
    std::vector<ValueRow> steps() const {
        std::vector<ValueRow> rows;
        if (!session_) return rows;
        const auto review = session_->review();
        const int count = stepCount();
        for (int i = 0; i < count; ++i) {
            QString state = i == stepIndex() ? QStringLiteral("current") : QStringLiteral("ahead");
            if (i < review.size()) {
                state = review[i].chosen == session_->items()[i].answer ? QStringLiteral("right") : QStringLiteral("wrong");
            }
            rows.push_back({QString::number(i), QVariantMap{{QStringLiteral("state"), state}}});
        }
        return rows;
    }
    // {text, right, chosen} per option of the current item, keyed by place:
    // the next item's options take the rows of this one's, and the option
    // that holds the keyboard's focus keeps it.
    std::vector<ValueRow> options() const {
        std::vector<ValueRow> rows;
        const Item* item = current();
        if (!item) return rows;
        const auto picked = chosen();
        for (int i = 0; i < item->options.size(); ++i) {
            rows.push_back({QString::number(i), QVariantMap{{QStringLiteral("text"), item->options.at(i)},
                                                            {QStringLiteral("right"), i == item->answer},
                                                            {QStringLiteral("chosen"), picked == i}}});
        }
        return rows;
    }
    // "muted" before an answer, then "success" or "warning".
    QString guidanceTone() const {
        const Item* item = current();
        const auto picked = item ? chosen() : std::nullopt;
        if (!picked) return QStringLiteral("muted");
        return *picked == item->answer ? QStringLiteral("success") : QStringLiteral("warning");
    }
    QString score() const {
        return session_ ? QStringLiteral("%1/%2").arg(session_->correctCount()).arg(session_->items().size())
                        : QString();
    }

    // The first answer of the current item only; true when it was taken.
    bool answer(int option) {
        if (!session_ || session_->isFinished() || session_->answeredCurrent()) return false;
        session_->answer(option);
        return true;
    }
    // Moves on from an answered item; true when that finished the run.
    bool next() {
        if (!session_ || !session_->answeredCurrent()) return false;
        session_->next();
        return session_->isFinished();
    }

    // Records the finished run through `record`; `owner` changes when it is
    // done. A failure shows as no outcome.
    template <class Owner>
    static QCoro::Task<void> recordAsync(QPointer<Owner> owner, KidPlayRun Owner::*run,
                                         QCoro::Task<KidEarnOutcome> record, const char* context) {
        const int generation = (owner->*run).generation_;
        auto recording = kidAttempt(std::move(record), context);
        const std::optional<KidEarnOutcome> outcome = co_await std::move(recording);
        if (!owner) co_return;
        KidPlayRun& self = owner->*run;
        self.saving_ = false;
        if (generation == self.generation_) self.outcome_ = outcome;
        emit owner->changed();
    }
    void setSaving() { saving_ = true; }

private:
    std::unique_ptr<Session> session_;
    std::optional<KidEarnOutcome> outcome_;
    bool saving_ = false;
    int generation_ = 0;
};

}  // namespace murvello
