#pragma once

// The games tab and the game player. The tab lists the content's logic games
// with whether each still pays today; the player runs the day's rounds of one
// game and records the finished run with the coin economy.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/content/play_sessions.h"
#include "features/kid/kid_home_port.h"

namespace murvello {

class KidGamesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidHomePort* port READ port WRITE setPort NOTIFY changed)
    // "failed", "loading" or "games".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    // {id, name, icon, level, subtitle, semantics}.
    Q_PROPERTY(QVariantList games READ games NOTIFY changed)

public:
    explicit KidGamesViewModel(QObject* parent = nullptr);
    KidHomePort* port() const { return port_; }
    void setPort(KidHomePort* port);
    QString state() const;
    QVariantList games() const;

signals:
    void changed();

private:
    QPointer<KidHomePort> port_;
};

class KidGameViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidHomePort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString gameId READ gameId WRITE setGameId NOTIFY changed)
    // "failed", "loading", "missing", "round" or "result".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(int stepCount READ stepCount NOTIFY changed)
    Q_PROPERTY(int stepIndex READ stepIndex NOTIFY changed)
    Q_PROPERTY(QVariantList stepResults READ stepResults NOTIFY changed)
    Q_PROPERTY(QString counter READ counter NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    Q_PROPERTY(QStringList sequence READ sequence NOTIFY changed)
    Q_PROPERTY(QString sequenceSemantics READ sequenceSemantics NOTIFY changed)
    // {text, right, chosen}.
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)
    Q_PROPERTY(bool answered READ answered NOTIFY changed)
    Q_PROPERTY(QString guidance READ guidance NOTIFY changed)
    Q_PROPERTY(QString guidanceTone READ guidanceTone NOTIFY changed)
    Q_PROPERTY(QString nextLabel READ nextLabel NOTIFY changed)
    Q_PROPERTY(QString score READ score NOTIFY changed)
    Q_PROPERTY(bool win READ win NOTIFY changed)
    Q_PROPERTY(bool earned READ earned NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY changed)
    Q_PROPERTY(bool alreadyPaid READ alreadyPaid NOTIFY changed)

public:
    explicit KidGameViewModel(QObject* parent = nullptr);

    KidHomePort* port() const { return port_; }
    void setPort(KidHomePort* port);
    QString gameId() const { return gameId_; }
    void setGameId(const QString& id);

    QString state() const;
    QString title() const;
    QString subtitle() const;
    int stepCount() const { return run_ ? static_cast<int>(run_->items().size()) : 0; }
    int stepIndex() const { return run_ ? static_cast<int>(run_->currentIndex()) : 0; }
    QVariantList stepResults() const;
    QString counter() const;
    QString prompt() const;
    QStringList sequence() const;
    QString sequenceSemantics() const;
    QVariantList options() const;
    bool answered() const { return run_ && run_->answeredCurrent(); }
    QString guidance() const;
    QString guidanceTone() const;
    QString nextLabel() const;
    QString score() const;
    bool win() const { return run_ && run_->isWin(); }
    bool earned() const { return outcome_ && std::holds_alternative<KidEarned>(*outcome_); }
    QString heading() const;
    bool saving() const { return saving_; }
    QString outcomeText() const;
    bool alreadyPaid() const;

    Q_INVOKABLE void answer(int option);
    Q_INVOKABLE void next();
    Q_INVOKABLE void replay();
    QCoro::Task<void> recordAsync(Game game, int correct, int rounds);

signals:
    void changed();

private:
    std::optional<Game> game() const;
    void sync();
    const GameRound* current() const;

    QPointer<KidHomePort> port_;
    QString gameId_;
    QList<GameRound> rounds_;
    std::unique_ptr<GameSession> run_;
    std::optional<QString> runGameId_;
    std::optional<KidEarnOutcome> outcome_;
    bool saving_ = false;
    int generation_ = 0;
};

}  // namespace murvello
