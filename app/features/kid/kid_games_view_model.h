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
#include "ui/value_rows_model.h"
#include "features/kid/kid_play_run.h"

namespace murvello {

class KidGamesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidHomePort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(State state READ state NOTIFY changed)
    // {id, name, icon, level, subtitle, semantics}.
    Q_PROPERTY(murvello::ValueRowsModel* games READ games CONSTANT)

public:
    enum class State { Failed, Loading, Games };
    Q_ENUM(State)

    explicit KidGamesViewModel(QObject* parent = nullptr);
    KidHomePort* port() const { return port_; }
    void setPort(KidHomePort* port);
    State state() const;
    ValueRowsModel* games() { return &games_; }

    // After the content failed: reads it again.
    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    void refresh();
    std::vector<ValueRow> gameRows() const;

    QPointer<KidHomePort> port_;
    ValueRowsModel games_{{"id", "name", "icon", "level", "subtitle", "semantics"}};
};

class KidGameViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidHomePort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString gameId READ gameId WRITE setGameId NOTIFY changed)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(int stepCount READ stepCount NOTIFY changed)
    Q_PROPERTY(int stepIndex READ stepIndex NOTIFY changed)
    // {state} per step: right, wrong, current or ahead.
    Q_PROPERTY(murvello::ValueRowsModel* steps READ steps CONSTANT)
    Q_PROPERTY(QString counter READ counter NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    // {text} per piece of the round's sequence, keyed by place.
    Q_PROPERTY(murvello::ValueRowsModel* sequence READ sequence CONSTANT)
    Q_PROPERTY(QString sequenceSemantics READ sequenceSemantics NOTIFY changed)
    // {text, right, chosen}.
    Q_PROPERTY(murvello::ValueRowsModel* options READ options CONSTANT)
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
    // Missing: the content has no game of that id. Loading also covers the
    // day's rounds, which wait for the day to be known.
    enum class State { Failed, Loading, Missing, Round, Result };
    Q_ENUM(State)

    explicit KidGameViewModel(QObject* parent = nullptr);

    KidHomePort* port() const { return port_; }
    void setPort(KidHomePort* port);
    QString gameId() const { return gameId_; }
    void setGameId(const QString& id);

    State state() const;
    QString title() const;
    QString subtitle() const;
    int stepCount() const { return play_.stepCount(); }
    int stepIndex() const { return play_.stepIndex(); }
    ValueRowsModel* steps() { return &steps_; }
    QString counter() const;
    QString prompt() const;
    ValueRowsModel* sequence() { return &sequence_; }
    QString sequenceSemantics() const;
    ValueRowsModel* options() { return &options_; }
    bool answered() const { return play_.answered(); }
    QString guidance() const;
    QString guidanceTone() const { return play_.guidanceTone(); }
    QString nextLabel() const;
    QString score() const { return play_.score(); }
    bool win() const { return play_.session() && play_.session()->isWin(); }
    bool earned() const { return play_.earned(); }
    QString heading() const;
    bool saving() const { return play_.saving(); }
    QString outcomeText() const;
    bool alreadyPaid() const;

    Q_INVOKABLE void answer(int option);
    Q_INVOKABLE void next();
    Q_INVOKABLE void replay();

    // After the content failed: reads it again.
    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    std::optional<Game> game() const;
    void sync();

    QPointer<KidHomePort> port_;
    QString gameId_;
    QList<GameRound> rounds_;
    KidPlayRun<GameSession> play_;
    std::optional<QString> runGameId_;
    QStringList sequenceItems() const;
    ValueRowsModel steps_{{"state"}};
    ValueRowsModel sequence_{{"text"}};
    ValueRowsModel options_{{"text", "right", "chosen"}};
};

}  // namespace murvello
