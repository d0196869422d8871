#pragma once

// The sign-up screen's form: e-mail, password with its strength, the terms,
// Google, and the answers that open the e-mail confirmation instead.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "features/auth/auth_flow.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class SignUpViewModel : public AuthFlowScreen {
    Q_OBJECT
    QML_ELEMENT
    // The address waiting for confirmation the screen was opened with: it
    // then starts on the confirmation.
    Q_PROPERTY(QString initialEmail READ initialEmail WRITE setInitialEmail NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool termsAccepted READ termsAccepted WRITE setTermsAccepted NOTIFY changed)
    Q_PROPERTY(QString termsError READ termsError NOTIFY changed)
    // "" while the password is empty, else "weak", "fair", "good" or "strong".
    Q_PROPERTY(QString strength READ strength NOTIFY changed)
    Q_PROPERTY(QString confirmationEmail READ confirmationEmail NOTIFY changed)
    // Seconds before the first resend; -1: none given.
    Q_PROPERTY(int confirmationCooldown READ confirmationCooldown NOTIFY changed)
    Q_PROPERTY(bool codeJustSent READ codeJustSent NOTIFY changed)

public:
    explicit SignUpViewModel(QObject* parent = nullptr);

    QString initialEmail() const { return initialEmail_; }
    void setInitialEmail(const QString& email);
    bool busy() const { return operation_.busy(); }
    bool termsAccepted() const { return termsAccepted_; }
    void setTermsAccepted(bool accepted);
    QString termsError() const { return termsError_; }
    QString strength() const { return strength_; }
    QString confirmationEmail() const { return confirmationEmail_; }
    int confirmationCooldown() const { return confirmationCooldown_; }
    bool codeJustSent() const { return codeJustSent_; }

    Q_INVOKABLE void passwordEdited(const QString& password);
    // The terms are checked on every attempt, also when a field failed.
    Q_INVOKABLE void submit(const QString& email, const QString& password);
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openPrivacy();
    // The footer link and the confirmation's outlined button.
    Q_INVOKABLE void swapToSignIn();
    Q_INVOKABLE void back();

    QCoro::Task<void> submitAsync(QString email, QString password);

private:
    QString initialEmail_;
    ui::Operation operation_{this, [this] { emit changed(); }};
    bool termsAccepted_ = false;
    QString termsError_;
    QString strength_;
    QString confirmationEmail_;
    int confirmationCooldown_ = -1;
    bool codeJustSent_ = false;
};

}  // namespace murvello
