#include "features/auth/sign_in_view_model.h"

#include "core/auth/auth_service.h"
#include "core/util/detached.h"
#include "features/auth/auth_rules.h"
#include "l10n/l10n.h"

namespace murvello {

SignInViewModel::SignInViewModel(QObject* parent) : AuthFlowScreen(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &SignInViewModel::changed);
}

QString SignInViewModel::resetNote() const {
    return resetSentTo_.isEmpty() ? QString() : texts().format("authResetSent", {resetSentTo_});
}

void SignInViewModel::submit(const QString& email, const QString& password) {
    detached(submitAsync(email, password), "account screen");
}

void SignInViewModel::forgotPassword(const QString& email) { detached(forgotPasswordAsync(email), "account screen"); }

QCoro::Task<void> SignInViewModel::submitAsync(QString email, QString password) {
    if (busy_ || !port()) co_return;
    if (auth_screens::validateEmail(texts(), email) || auth_screens::validateSignInPassword(texts(), password)) co_return;
    const QString normalized = AuthService::normalizeEmail(email);
    QPointer<SignInViewModel> self(this);
    auto auth = port()->service();
    busy_ = true;
    errorMessage_.clear();
    unconfirmedEmail_.clear();
    resetSentTo_.clear();
    emit changed();
    auto request = auth->signIn(normalized, password);
    auto trying = attemptAuth(std::move(request));
    const AuthAttempt outcome = co_await trying;
    if (self) {
        if (outcome.failure) {
            errorMessage_ = shownAuthMessage(*outcome.failure);
            unconfirmedEmail_ = outcome.failure->code() == QStringLiteral("email_not_confirmed") ? normalized : QString();
        }
        busy_ = false;
        emit changed();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
}

QCoro::Task<void> SignInViewModel::forgotPasswordAsync(QString email) {
    if (busy_ || !port()) co_return;
    if (auth_screens::validateEmail(texts(), email)) co_return;
    const QString normalized = AuthService::normalizeEmail(email);
    QPointer<SignInViewModel> self(this);
    auto auth = port()->service();
    busy_ = true;
    errorMessage_.clear();
    unconfirmedEmail_.clear();
    resetSentTo_.clear();
    emit changed();
    auto request = auth->sendPasswordReset(normalized);
    auto trying = attemptAuth(std::move(request));
    const AuthAttempt outcome = co_await trying;
    if (self) {
        if (outcome.succeeded()) resetSentTo_ = normalized;
        if (outcome.failure) errorMessage_ = shownAuthMessage(*outcome.failure);
        busy_ = false;
        emit changed();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
}

void SignInViewModel::back() {
    if (callFlow("back")) return;
    if (!router()) return;
    if (router()->canPop()) router()->pop();
    else router()->reopenOnboardingAtRole();
}

bool SignInViewModel::escape() {
    if (!embedded() && !(router() && router()->canPop())) return false;
    back();
    return true;
}

void SignInViewModel::confirmWithCode() {
    if (callFlow("swap")) return;
    if (router()) router()->push(QStringLiteral("/auth/sign-up"), unconfirmedEmail_);
}

void SignInViewModel::goToSignUp() {
    if (callFlow("swap")) return;
    if (router()) router()->push(QStringLiteral("/auth/sign-up"));
}

}  // namespace murvello
