/*
 * Checks the sign-up form, sends it and sorts the outcome. Two failure codes lead to the e-mail
 * confirmation by filling the confirmation address, together with its cooldown and whether a code
 * has just gone out; other failures become an error message. Opening the screen with an initial
 * address fills the same three fields without a request. Navigation tries callFlow() first and
 * then the router.
 */
#include "features/auth/sign_up_view_model.h"

#include "core/auth/auth_service.h"
#include "util/detached.h"
#include "features/auth/auth_rules.h"
#include "l10n/l10n.h"

namespace murvello {

SignUpViewModel::SignUpViewModel(QObject* parent) : AuthFlowScreen(parent) {}

void SignUpViewModel::setInitialEmail(const QString& email) {
    if (initialEmail_ == email) return;
    initialEmail_ = email;
    // An address already waiting for confirmation is not replaced by a later initial one, and an
    // empty initial address does not clear it.
    if (!email.isEmpty() && confirmationEmail_.isEmpty()) {
        confirmationEmail_ = email;
        confirmationCooldown_ = -1;
        codeJustSent_ = false;
    }
    emit changed();
}

void SignUpViewModel::setTermsAccepted(bool accepted) {
    if (termsAccepted_ == accepted) return;
    termsAccepted_ = accepted;
    // Unticking leaves the message off until the next attempt.
    if (accepted) termsError_.clear();
    emit changed();
}

void SignUpViewModel::passwordEdited(const QString& password) {
    const QString level = auth_screens::strengthOf(password);
    if (level == strength_) return;
    strength_ = level;
    emit changed();
}

void SignUpViewModel::submit(const QString& email, const QString& password) {
    detached(submitAsync(email, password), "account screen");
}

QCoro::Task<void> SignUpViewModel::submitAsync(QString email, QString password) {
    if (busy() || !port()) co_return;
    termsError_ = termsAccepted_ ? QString() : texts().text("authTermsRequired");
    // This signal is needed because a failed check returns right below, and the terms message
    // would otherwise go unannounced.
    emit changed();
    if (!termsAccepted_ || auth_screens::validateEmail(texts(), email) ||
        auth_screens::validateNewPassword(texts(), password)) {
        co_return;
    }
    const QString normalized = AuthService::normalizeEmail(email);
    auto auth = port()->service();
    errorMessage_.clear();
    auto trying = runAuthAttempt(operation_, [auth, normalized, password] { return auth->signUp(normalized, password); });
    const std::optional<AuthAttempt> attempt = co_await std::move(trying);
    // Success ends here too, with nothing recorded and no navigation.
    if (!attempt || !attempt->failure) co_return;
    const AuthFailure& failure = *attempt->failure;
    // A failure without a code becomes "" and so falls through to the plain error message.
    const QString code = failure.code().value_or(QString());
    if (code == QLatin1String("confirmation_required")) {
        confirmationEmail_ = normalized;
        confirmationCooldown_ = -1;
        codeJustSent_ = true;
    } else if (code == QLatin1String("over_email_send_rate_limit")) {
        confirmationEmail_ = normalized;
        const auto wait = failure.retryAfter();
        // A wait of 45 seconds gives 45 and one of zero stays 0; -1 is kept for a failure that
        // names no time.
        confirmationCooldown_ = wait ? static_cast<int>(wait->count()) : -1;
        codeJustSent_ = false;
    } else {
        errorMessage_ = shownAuthMessage(failure);
    }
    emit changed();
}

void SignUpViewModel::openTerms() {
    if (port()) port()->openSitePage(QStringLiteral("/termos"));
}

void SignUpViewModel::openPrivacy() {
    if (port()) port()->openSitePage(QStringLiteral("/privacidade"));
}

void SignUpViewModel::swapToSignIn() {
    if (callFlow("swap")) return;
    if (!router()) return;
    // Popping returns to the page underneath; with none there, the sign-in route is opened
    // directly.
    if (router()->canPop()) router()->pop();
    else router()->go(QStringLiteral("/auth/sign-in"));
}

void SignUpViewModel::back() {
    if (callFlow("back")) return;
    // Unlike swapToSignIn(), this has no fallback route: with nothing to pop, the screen stays.
    if (router() && router()->canPop()) router()->pop();
}

}  // namespace murvello
