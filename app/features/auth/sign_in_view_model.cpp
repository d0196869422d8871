/*
 * Runs the sign-in and password-reset requests and decides where the screen's links lead. Both
 * requests share one Operation, so neither starts while the other is running. Each first clears
 * the error, the unconfirmed address and the reset address, so that notes from an earlier outcome
 * do not linger beside the new one. A successful sign-in triggers no navigation here. The links
 * try callFlow() first and turn to the router only when it returns false.
 */
#include "features/auth/sign_in_view_model.h"

#include "core/auth/auth_service.h"
#include "util/detached.h"
#include "features/auth/auth_rules.h"
#include "l10n/l10n.h"

namespace murvello {

SignInViewModel::SignInViewModel(QObject* parent) : AuthFlowScreen(parent) {
    // resetNote() is put together from the catalogue when read, so a language change has to
    // announce itself for QML to read it again.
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
    if (busy() || !port()) co_return;
    if (auth_screens::validateEmail(texts(), email) || auth_screens::validateSignInPassword(texts(), password)) co_return;
    // Validation ran on the text as typed; the normalized address is what gets sent and what is
    // kept for the later notes.
    const QString normalized = AuthService::normalizeEmail(email);
    auto auth = port()->service();
    errorMessage_.clear();
    unconfirmedEmail_.clear();
    resetSentTo_.clear();
    auto trying = runAuthAttempt(operation_, [auth, normalized, password] { return auth->signIn(normalized, password); });
    const std::optional<AuthAttempt> attempt = co_await std::move(trying);
    if (attempt && attempt->failure) {
        errorMessage_ = shownAuthMessage(*attempt->failure);
        // The address is kept only for this one failure code, since confirmWithCode() passes it on
        // to the sign-up route. A failure with another code, or with none, leaves it empty.
        unconfirmedEmail_ = attempt->failure->code() == QStringLiteral("email_not_confirmed") ? normalized : QString();
        emit changed();
    }
}

QCoro::Task<void> SignInViewModel::forgotPasswordAsync(QString email) {
    if (busy() || !port()) co_return;
    if (auth_screens::validateEmail(texts(), email)) co_return;
    const QString normalized = AuthService::normalizeEmail(email);
    auto auth = port()->service();
    errorMessage_.clear();
    unconfirmedEmail_.clear();
    resetSentTo_.clear();
    auto trying = runAuthAttempt(operation_, [auth, normalized] { return auth->sendPasswordReset(normalized); });
    const std::optional<AuthAttempt> attempt = co_await std::move(trying);
    if (!attempt) co_return;
    if (attempt->succeeded()) resetSentTo_ = normalized;
    if (attempt->failure) errorMessage_ = shownAuthMessage(*attempt->failure);
    emit changed();
}

void SignInViewModel::back() {
    if (callFlow("back")) return;
    if (!router()) return;
    if (router()->canPop()) router()->pop();
    else router()->reopenOnboardingAtRole();
}

bool SignInViewModel::escape() {
    // The test comes before back() because back() at the root would reopen onboarding. Embedded
    // screens skip the router check.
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
