#include "features/kid/kid_games_view_model.h"

#include <set>

#include "core/content/kid_progress.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

const l10n::AppLocalizations& texts() { return l10n::L10n::instance()->catalogue(); }

QCoro::Task<void> detached(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

}  // namespace

// --- games tab -------------------------------------------------------------------

KidGamesViewModel::KidGamesViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidGamesViewModel::changed);
}

void KidGamesViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &KidHomePort::changed, this, &KidGamesViewModel::changed);
    emit changed();
}

QString KidGamesViewModel::state() const {
    if (port_ && port_->bundle()) return QStringLiteral("games");
    return port_ && port_->contentFailed() ? QStringLiteral("failed") : QStringLiteral("loading");
}

QVariantList KidGamesViewModel::games() const {
    QVariantList rows;
    if (!port_ || !port_->bundle()) return rows;
    const auto today = port_->today();
    const auto& events = port_->events();
    const bool dayKnown = today && events;
    // A win counts even when a cap kept it from paying.
    std::set<QString> wonToday;
    if (dayKnown) {
        for (const KidCompletion& play : gamePlays(*events)) {
            if (play.day == *today && play.correct >= kid_economy::kGameWinFrom) wonToday.insert(play.sourceId);
        }
    }
    for (const Game& game : port_->bundle()->games()) {
        const QString subtitle = !dayKnown ? game.description
                                 : wonToday.count(game.id) ? texts().text("kidGamesPaidToday")
                                                           : texts().text("kidGamesWorthToday");
        rows.append(QVariantMap{
            {QStringLiteral("id"), game.id},
            {QStringLiteral("name"), game.name},
            {QStringLiteral("icon"), game.icon},
            {QStringLiteral("level"), game.levelLabel},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("semantics"),
             game.name + QStringLiteral(". ") + game.levelLabel + QStringLiteral(". ") + subtitle},
        });
    }
    return rows;
}

// --- game player -----------------------------------------------------------------

KidGameViewModel::KidGameViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidGameViewModel::changed);
}

void KidGameViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) {
        connect(port_, &KidHomePort::changed, this, [this] {
            sync();
            emit changed();
        });
    }
    sync();
    emit changed();
}

void KidGameViewModel::setGameId(const QString& id) {
    if (id == gameId_) return;
    gameId_ = id;
    sync();
    emit changed();
}

std::optional<Game> KidGameViewModel::game() const {
    if (!port_ || !port_->bundle() || gameId_.isEmpty()) return std::nullopt;
    return port_->bundle()->game(gameId_);
}

// The run belongs to the game: a new bundle or a new day keeps a run in progress.
void KidGameViewModel::sync() {
    const auto found = game();
    const auto today = port_ ? port_->today() : std::nullopt;
    if (!found || !today) return;
    rounds_ = port_->bundle()->dailyRounds(found->id, *today);
    if (runGameId_ == found->id) return;
    run_ = std::make_unique<GameSession>(rounds_);
    runGameId_ = found->id;
    outcome_.reset();
}

const GameRound* KidGameViewModel::current() const {
    if (!run_ || run_->isFinished()) return nullptr;
    return &run_->items().at(run_->currentIndex());
}

QString KidGameViewModel::state() const {
    if (!port_ || !port_->bundle()) {
        return port_ && port_->contentFailed() ? QStringLiteral("failed") : QStringLiteral("loading");
    }
    if (!game()) return QStringLiteral("missing");
    if (!port_->today() || !run_) return QStringLiteral("loading");
    return run_->isFinished() ? QStringLiteral("result") : QStringLiteral("round");
}

QString KidGameViewModel::title() const {
    const auto found = game();
    return found ? found->name : texts().text("kidHomeGamesTitle");
}

QString KidGameViewModel::subtitle() const {
    const auto found = game();
    return found ? found->levelLabel : QString();
}

QVariantList KidGameViewModel::stepResults() const {
    QVariantList results;
    if (!run_) return results;
    for (const GameReviewItem& item : run_->review()) results.append(item.chosen == item.round.answer);
    return results;
}

QString KidGameViewModel::counter() const {
    return texts().format("kidGameCounter", {QString::number(stepIndex() + 1), QString::number(stepCount())});
}

QString KidGameViewModel::prompt() const {
    const auto found = game();
    return found ? found->prompt : QString();
}

QStringList KidGameViewModel::sequence() const {
    const GameRound* round = current();
    return round ? round->sequence : QStringList();
}

QString KidGameViewModel::sequenceSemantics() const {
    QStringList items;
    for (const QString& item : sequence()) {
        items.append(item == QLatin1String("?") ? texts().text("kidGameMissing") : item);
    }
    return texts().format("kidGameSequence", {items.join(QStringLiteral(", "))});
}

QVariantList KidGameViewModel::options() const {
    QVariantList rows;
    const GameRound* round = current();
    if (!round) return rows;
    const auto chosen = run_->selectedOption();
    for (int i = 0; i < round->options.size(); ++i) {
        rows.append(QVariantMap{{QStringLiteral("text"), round->options.at(i)},
                                {QStringLiteral("right"), i == round->answer},
                                {QStringLiteral("chosen"), chosen == i}});
    }
    return rows;
}

QString KidGameViewModel::guidance() const {
    const GameRound* round = current();
    if (!round) return QString();
    const auto chosen = run_->selectedOption();
    if (!chosen) return texts().text("kidGamePick");
    return texts().format(*chosen == round->answer ? "kidRight" : "kidGameNotThat", {round->explanation});
}

QString KidGameViewModel::guidanceTone() const {
    const GameRound* round = current();
    const auto chosen = round ? run_->selectedOption() : std::nullopt;
    if (!chosen) return QStringLiteral("muted");
    return *chosen == round->answer ? QStringLiteral("success") : QStringLiteral("warning");
}

QString KidGameViewModel::nextLabel() const {
    const bool last = run_ && run_->currentIndex() + 1 >= run_->items().size();
    return texts().text(last ? "kidSeeResult" : "kidGameNext");
}

QString KidGameViewModel::score() const {
    return run_ ? QStringLiteral("%1/%2").arg(run_->correctCount()).arg(run_->items().size()) : QString();
}

QString KidGameViewModel::heading() const {
    if (!run_) return QString();
    if (run_->correctCount() == run_->items().size()) return texts().text("kidGamePerfect");
    return run_->isWin() ? texts().text("kidGameEarned") : texts().text("kidGameClose");
}

QString KidGameViewModel::outcomeText() const {
    return saving_ ? QString() : kidEarnMessage(texts(), outcome_, KidEarnKind::game);
}

bool KidGameViewModel::alreadyPaid() const {
    const auto* refused = outcome_ ? std::get_if<KidNotEarned>(&*outcome_) : nullptr;
    return !saving_ && refused && refused->refusal == KidEarnRefusal::alreadyEarned;
}

void KidGameViewModel::answer(int option) {
    if (!run_ || run_->isFinished() || run_->answeredCurrent()) return;
    run_->answer(option);
    emit changed();
}

void KidGameViewModel::next() {
    if (!run_ || !run_->answeredCurrent()) return;
    run_->next();
    if (run_->isFinished()) {
        if (const auto found = game()) {
            saving_ = true;
            detached(recordAsync(*found, run_->correctCount(), static_cast<int>(run_->items().size())));
        }
    }
    emit changed();
}

void KidGameViewModel::replay() {
    if (!run_) return;
    run_ = std::make_unique<GameSession>(rounds_);
    outcome_.reset();
    ++generation_;
    emit changed();
}

QCoro::Task<void> KidGameViewModel::recordAsync(Game game, int correct, int rounds) {
    QPointer<KidGameViewModel> self(this);
    QPointer<KidHomePort> port(port_);
    const int generation = generation_;
    std::optional<KidEarnOutcome> outcome;
    try {
        if (port) {
            auto recording = port->completeGame(correct, std::move(game), rounds);
            outcome = co_await std::move(recording);
        }
    } catch (...) {
    }
    if (!self) co_return;
    saving_ = false;
    if (generation == generation_) outcome_ = outcome;
    emit changed();
}

}  // namespace murvello
