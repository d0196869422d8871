#pragma once

// The alerts age question: the years offered, the chosen one, and what an
// answer does. Only the adult yes/no is stored (through the push registrar);
// an adult then goes through the notification step, anyone else sees the
// notice that alerts stay in the app.

#include <QList>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "core/contracts/alert_contracts.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class AgeGateViewModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QList<int> years READ years CONSTANT)
    // 0: none chosen yet.
    Q_PROPERTY(int chosenYear READ chosenYear NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)

public:
    // The notification step of an adult answer; none where notifications
    // need no permission (this desktop).
    using NotificationStep = std::function<QCoro::Task<void>()>;

    AgeGateViewModel(std::shared_ptr<PushRegistrar> registrar, QDateTime now, NotificationStep askNotifications = {},
                     QObject* parent = nullptr);

    QList<int> years() const { return years_; }
    int chosenYear() const { return chosenYear_; }
    bool busy() const { return operation_.busy(); }
    bool noticeShown() const { return noticeShown_; }
    bool canContinue() const { return chosenYear_ != 0 && !busy(); }

    Q_INVOKABLE void choose(int year);
    // The stored answer's failure reaches the awaiting caller.
    QCoro::Task<void> confirm();
    // "Got it" on the notice.
    Q_INVOKABLE void dismissNotice();
    // The back button of the question: nothing stored.
    Q_INVOKABLE void leave();

signals:
    void changed();
    // true: adult, notification step over; false: notice dismissed; null: left.
    void closed(const QVariant& result);

private:
    static QCoro::Task<void> store(QPointer<AgeGateViewModel> self, std::shared_ptr<PushRegistrar> registrar,
                                   bool adult);

    std::shared_ptr<PushRegistrar> registrar_;
    QDateTime now_;
    NotificationStep askNotifications_;
    QList<int> years_;
    int chosenYear_ = 0;
    ui::Operation operation_{this, [this] { emit changed(); }};
    bool noticeShown_ = false;
};

}  // namespace murvello
