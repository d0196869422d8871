#pragma once

// The focus card: the selected length, the clock of the running session, the
// caption, the reward of a finished session, the four length choices and the
// start and abandon actions. The session itself is the app-wide
// FocusSessionController; the card only keeps the selected length.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "features/gamification/focus_session_controller.h"
#include "ui/value_rows_model.h"

namespace murvello {

class FocusCardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A FocusSessionController; none leaves the card idle and its start inert.
    Q_PROPERTY(QObject* session READ session WRITE setSession NOTIFY changed)
    Q_PROPERTY(int selectedMinutes READ selectedMinutes NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool finished READ finished NOTIFY changed)
    Q_PROPERTY(QString clockText READ clockText NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString rewardText READ rewardText NOTIFY changed)
    // {minutes, label, semantics, selected} for 15, 25, 45 and 90.
    Q_PROPERTY(murvello::ValueRowsModel* choices READ choices CONSTANT)
    Q_PROPERTY(QString startLabel READ startLabel NOTIFY changed)

public:
    explicit FocusCardViewModel(QObject* parent = nullptr);

    QObject* session() const { return session_; }
    void setSession(QObject* session);

    int selectedMinutes() const { return selected_; }
    bool running() const;
    bool finished() const;
    // The remaining time of a running session, else the selected length ("25:00").
    QString clockText() const;
    QString caption() const;
    // "+5 min of Breath added." after a finished session, else empty.
    QString rewardText() const;
    ValueRowsModel* choices() const { return choices_; }
    QString startLabel() const;

    // Makes one of the offered lengths the selected one.
    Q_INVOKABLE void select(int minutes);
    // Starts a session of the selected length; a refused start leaves the card idle.
    Q_INVOKABLE void start();
    // Closes the running session as abandoned (the card has asked first).
    Q_INVOKABLE void abandon();

signals:
    void changed();

private:
    std::vector<ValueRow> choiceRows() const;

    QPointer<FocusSessionController> session_;
    ValueRowsModel* choices_;
    int selected_ = 25;
};

}  // namespace murvello
