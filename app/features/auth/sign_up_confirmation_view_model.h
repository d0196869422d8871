#pragma once

// The e-mail confirmation inside the sign-up screen: the six-digit code, the
// resend with its countdown, and the notes of each outcome.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "features/auth/auth_port.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class SignUpConfirmationViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::AuthPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    // Seconds before the first resend; -1: a minute.
    Q_PROPERTY(int cooldown READ cooldown WRITE setCooldown NOTIFY changed)
    Q_PROPERTY(bool codeJustSent READ codeJustSent WRITE setCodeJustSent NOTIFY changed)
    Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
    Q_PROPERTY(bool resending READ resending NOTIFY changed)
    Q_PROPERTY(bool resent READ resent NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY changed)
    Q_PROPERTY(QString sentNote READ sentNote NOTIFY changed)
    Q_PROPERTY(QString resentNote READ resentNote NOTIFY changed)
    // "Resend in 01:00" while the wait runs, "" once the link may show.
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY changed)

public:
    explicit SignUpConfirmationViewModel(QObject* parent = nullptr);

    AuthPort* port() const { return port_; }
    void setPort(AuthPort* port);
    QString email() const { return email_; }
    void setEmail(const QString& email);
    int cooldown() const { return cooldown_; }
    void setCooldown(int seconds);
    bool codeJustSent() const { return codeJustSent_; }
    void setCodeJustSent(bool sent);
    bool confirming() const { return confirmation_.busy(); }
    bool resending() const { return resending_.busy(); }
    bool resent() const { return resent_; }
    QString errorMessage() const { return errorMessage_; }
    int secondsLeft() const { return secondsLeft_; }
    QString sentNote() const;
    QString resentNote() const;
    QString countdownText() const;

    // The view is shown: the wait before the first resend starts.
    Q_INVOKABLE void start();
    Q_INVOKABLE void confirm(const QString& code);
    Q_INVOKABLE void resend();

    QCoro::Task<void> confirmAsync(QString code);
    QCoro::Task<void> resendAsync();
    // One second of the wait has passed.
    void tick();

signals:
    void changed();

private:
    void wait(int seconds);

    QPointer<AuthPort> port_;
    QString email_;
    int cooldown_ = -1;
    bool codeJustSent_ = false;
    ui::Operation confirmation_{this, [this] { emit changed(); }};
    ui::Operation resending_{this, [this] { emit changed(); }};
    bool resent_ = false;
    QString errorMessage_;
    int secondsLeft_ = 0;
    QTimer timer_;
};

}  // namespace murvello
