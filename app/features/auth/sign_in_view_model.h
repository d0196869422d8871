#pragma once

// The sign-in screen: e-mail and password, the reset e-mail, Google, the
// notes each outcome leaves, and where its links and back lead.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "features/auth/auth_flow.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class SignInViewModel : public AuthFlowScreen {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString unconfirmedEmail READ unconfirmedEmail NOTIFY changed)
    Q_PROPERTY(QString resetSentTo READ resetSentTo NOTIFY changed)
    Q_PROPERTY(QString resetNote READ resetNote NOTIFY changed)

public:
    explicit SignInViewModel(QObject* parent = nullptr);

    bool busy() const { return operation_.busy(); }
    QString unconfirmedEmail() const { return unconfirmedEmail_; }
    QString resetSentTo() const { return resetSentTo_; }
    QString resetNote() const;

    // The fields have been validated by the form; invalid input is refused
    // here again and never reaches the backend.
    Q_INVOKABLE void submit(const QString& email, const QString& password);
    Q_INVOKABLE void forgotPassword(const QString& email);
    Q_INVOKABLE void back();
    // Escape: back where back leads to a page or the flow; at the root (where
    // back reopens onboarding) nothing, and false so the key goes on.
    Q_INVOKABLE bool escape();
    Q_INVOKABLE void confirmWithCode();
    Q_INVOKABLE void goToSignUp();

    QCoro::Task<void> submitAsync(QString email, QString password);
    QCoro::Task<void> forgotPasswordAsync(QString email);

private:
    ui::Operation operation_{this, [this] { emit changed(); }};
    QString unconfirmedEmail_;
    QString resetSentTo_;
};

}  // namespace murvello
