/*
 * Turns the kid home port's content, day and coin ledger into the rows of a games list, and drives
 * one game from its first round to the recorded result. Both view models follow the port through
 * its changed() signal and answer with their own, so a screen has one thing to listen to. The list
 * is rebuilt whole at each change. The player first brings its rounds up to date in sync(), then
 * announces, and answers, steps and restarts go through play_. A run is handed to the port for
 * payment only when next() reports that it should be, and the outcome comes back into play_.
 */
#include "features/kid/kid_games_view_model.h"

#include <set>

#include "core/kid/kid_progress.h"
#include "util/detached.h"
#include "l10n/l10n.h"

namespace murvello {

// --- games tab -------------------------------------------------------------------

KidGamesViewModel::KidGamesViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidGamesViewModel::refresh);
}

void KidGamesViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    // The old port may live on after the swap; without this its changes would still refresh the
    // list.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &KidHomePort::changed, this, &KidGamesViewModel::refresh);
    refresh();
}

void KidGamesViewModel::refresh() {
    // The rows are replaced before changed() goes out, so a listener that reads state and games
    // together sees them agree.
    games_.replace(gameRows());
    emit changed();
}

void KidGamesViewModel::retry() {
    if (port_) port_->retryContent();
}

KidGamesViewModel::State KidGamesViewModel::state() const {
    // A bundle in hand wins over the pending states: the list stays up as long as the port has
    // content to show.
    if (port_ && port_->bundle()) return State::Games;
    return kidContentPendingState<State>(port_);
}

std::vector<ValueRow> KidGamesViewModel::gameRows() const {
    std::vector<ValueRow> rows;
    if (!port_ || !port_->bundle()) return rows;
    const auto today = port_->today();
    const auto& events = port_->events();
    // Both the day and the ledger are needed to tell whether a game was won today. Without either,
    // the rows show the game's description and promise nothing about pay.
    const bool dayKnown = today && events;
    // A win counts even when a cap kept it from paying.
    std::set<QString> wonToday;
    // A set, because a game can be won several times in a day: three winning plays of one game
    // still mark one row.
    if (dayKnown) {
        for (const KidCompletion& play : gamePlays(*events)) {
            if (play.day == *today && play.correct >= kid_economy::kGameWinFrom) wonToday.insert(play.sourceId);
        }
    }
    for (const Game& game : port_->bundle()->games()) {
        // Three cases: the description while the day or ledger is unknown, the paid text for a
        // game won today, the worth text for the others.
        const QString subtitle = !dayKnown ? game.description
                                 : wonToday.count(game.id) ? texts().text("kidGamesPaidToday")
                                                           : texts().text("kidGamesWorthToday");
        rows.push_back({game.id, QVariantMap{
            {QStringLiteral("id"), game.id},
            {QStringLiteral("name"), game.name},
            {QStringLiteral("icon"), game.icon},
            {QStringLiteral("level"), game.levelLabel},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("semantics"),
             game.name + QStringLiteral(". ") + game.levelLabel + QStringLiteral(". ") + subtitle},
        }});
    }
    return rows;
}

// --- game player -----------------------------------------------------------------

KidGameViewModel::KidGameViewModel(QObject* parent) : QObject(parent) {
    // Every change of the run is announced with changed(): the options follow it first.
    connect(this, &KidGameViewModel::changed, this, [this] {
        // Connected in the constructor, so this slot runs ahead of those connected later: Qt calls
        // slots in the order they were connected. The three models therefore already match the run
        // when a screen reacts to the same signal.
        steps_.replace(play_.steps());
        QVariantList pieces;
        for (const QString& piece : sequenceItems()) pieces.append(QVariantMap{{QStringLiteral("text"), piece}});
        sequence_.replace(pieces);
        options_.replace(play_.options());
    });
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidGameViewModel::changed);
}

void KidGameViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) {
        // sync() comes first, so the listeners of changed() find the new rounds, or the run just
        // started, instead of the state before the port's change.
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
    // Empty while there is no port, no content or no id yet; state() tells these apart from an id
    // the content does not know.
    if (!port_ || !port_->bundle() || gameId_.isEmpty()) return std::nullopt;
    return port_->bundle()->game(gameId_);
}

// The run belongs to the game: a new bundle or a new day keeps a run in progress.
void KidGameViewModel::sync() {
    const auto found = game();
    const auto today = port_ ? port_->today() : std::nullopt;
    if (!found || !today) return;
    // The rounds are renewed even while a run goes on, but play_ keeps its own. If the day turns
    // in the middle of a game, the child finishes yesterday's rounds and replay() then takes
    // today's.
    rounds_ = port_->bundle()->dailyRounds(found->id, *today);
    if (runGameId_ == found->id) return;
    play_.start(GameSession(rounds_));
    // Remembered only once a run has started, so a call that came before the day or the content
    // was known leaves the next one free to start it.
    runGameId_ = found->id;
}

KidGameViewModel::State KidGameViewModel::state() const {
    // The order matters: game() is also empty without content, so testing it first would report a
    // game as missing while the content is still loading.
    if (!port_ || !port_->bundle()) return kidContentPendingState<State>(port_);
    if (!game()) return State::Missing;
    if (!port_->today() || !play_.session()) return State::Loading;
    return play_.finished() ? State::Result : State::Round;
}

QString KidGameViewModel::title() const {
    const auto found = game();
    return found ? found->name : texts().text("kidHomeGamesTitle");
}

QString KidGameViewModel::subtitle() const {
    const auto found = game();
    return found ? found->levelLabel : QString();
}

QString KidGameViewModel::counter() const {
    // The index counts from 0 and the text from 1: index 0 of 5 steps reads as 1 and 5.
    return texts().format("kidGameCounter", {QString::number(stepIndex() + 1), QString::number(stepCount())});
}

QString KidGameViewModel::prompt() const {
    const auto found = game();
    return found ? found->prompt : QString();
}

QStringList KidGameViewModel::sequenceItems() const {
    const GameRound* round = play_.current();
    return round ? round->sequence : QStringList();
}

QString KidGameViewModel::sequenceSemantics() const {
    QStringList items;
    for (const QString& item : sequenceItems()) {
        // The question mark stands for the piece to find; it is replaced by words so that the
        // spoken sequence names the gap.
        items.append(item == QLatin1String("?") ? texts().text("kidGameMissing") : item);
    }
    return texts().format("kidGameSequence", {items.join(QStringLiteral(", "))});
}

QString KidGameViewModel::guidance() const {
    const GameRound* round = play_.current();
    if (!round) return QString();
    const auto chosen = play_.chosen();
    if (!chosen) return texts().text("kidGamePick");
    // The explanation goes with both texts, so a wrong choice is explained as well as a right one.
    return texts().format(*chosen == round->answer ? "kidRight" : "kidGameNotThat", {round->explanation});
}

QString KidGameViewModel::nextLabel() const {
    return texts().text(play_.last() ? "kidSeeResult" : "kidGameNext");
}

QString KidGameViewModel::heading() const {
    const GameSession* run = play_.session();
    if (!run) return QString();
    // Tested before isWin(), so a run with no mistakes gets its own heading rather than the one
    // for an ordinary win.
    if (run->correctCount() == run->items().size()) return texts().text("kidGamePerfect");
    return run->isWin() ? texts().text("kidGameEarned") : texts().text("kidGameClose");
}

QString KidGameViewModel::outcomeText() const {
    return play_.saving() ? QString() : kidEarnMessage(texts(), play_.outcome(), KidEarnKind::game);
}

bool KidGameViewModel::alreadyPaid() const {
    const auto& outcome = play_.outcome();
    // Null both when there is no outcome yet and when the outcome is not a refusal, so the test
    // below needs no further cases.
    const auto* refused = outcome ? std::get_if<KidNotEarned>(&*outcome) : nullptr;
    return !play_.saving() && refused && refused->refusal == KidEarnRefusal::alreadyEarned;
}

void KidGameViewModel::answer(int option) {
    if (play_.answer(option)) emit changed();
}

void KidGameViewModel::next() {
    // A round without an answer cannot be skipped.
    if (!play_.answered()) return;
    if (play_.next()) {
        if (const auto found = game()) {
            // Marked before the recording begins, so the changed() at the end already shows the
            // result page as saving and outcomeText() stays empty meanwhile.
            play_.setSaving();
            const GameSession& run = *play_.session();
            detached(KidPlayRun<GameSession>::recordAsync(
                         QPointer<KidGameViewModel>(this), &KidGameViewModel::play_,
                         port_->completeGame(run.correctCount(), *found, static_cast<int>(run.items().size())),
                         "kid game"),
                     "kid game");
        }
    }
    emit changed();
}

void KidGameViewModel::replay() {
    if (!play_.session()) return;
    // Starts from rounds_ as sync() last left them, which may be newer than the rounds of the run
    // just played.
    play_.restart(GameSession(rounds_));
    emit changed();
}

void KidGameViewModel::retry() {
    if (port_) port_->retryContent();
}

}  // namespace murvello
