/*
 * Confirms a sign-up code and spaces out requests for a new one. start() opens a wait, the timer
 * counts it down through tick(), and resendAsync() is refused until it has run out; a resend that
 * succeeds or fails opens the next wait. Confirming and resending have separate Operations, so one
 * can run during the other, yet they share the error message and the resent flag, which both clear
 * before their request.
 */
#include "features/auth/sign_up_confirmation_view_model.h"

#include <chrono>

#include "core/auth/auth_service.h"
#include "util/detached.h"
#include "features/auth/auth_flow.h"
#include "features/auth/auth_rules.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {
// How long a sent code is valid, in minutes.
constexpr int codeValidMinutes = 10;
}  // namespace

SignUpConfirmationViewModel::SignUpConfirmationViewModel(QObject* parent) : QObject(parent) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &SignUpConfirmationViewModel::tick);
    // The notes and the countdown are worded when read, so a new language needs this signal to
    // reach the view.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &SignUpConfirmationViewModel::changed);
}

void SignUpConfirmationViewModel::setPort(AuthPort* port) {
    if (port_ == port) return;
    port_ = port;
    emit changed();
}

void SignUpConfirmationViewModel::setEmail(const QString& email) {
    if (email_ == email) return;
    email_ = email;
    emit changed();
}

void SignUpConfirmationViewModel::setCooldown(int seconds) {
    if (cooldown_ == seconds) return;
    cooldown_ = seconds;
    emit changed();
}

void SignUpConfirmationViewModel::setCodeJustSent(bool sent) {
    if (codeJustSent_ == sent) return;
    codeJustSent_ = sent;
    emit changed();
}

QString SignUpConfirmationViewModel::sentNote() const {
    return texts().format(codeJustSent_ ? "authConfirmJustSent" : "authConfirmAlreadySent",
                          {email_, QString::number(codeValidMinutes)});
}

QString SignUpConfirmationViewModel::resentNote() const {
    // The error takes precedence: if a resend succeeds while a confirmation is still running and
    // that confirmation then fails, both are set and only the error shows.
    return resent_ && errorMessage_.isEmpty() ? texts().format("authCodeResent", {email_}) : QString();
}

QString SignUpConfirmationViewModel::countdownText() const {
    if (secondsLeft_ < 1) return QString();
    return texts().format("authResendIn", {ui::formatCountdown(std::chrono::seconds(secondsLeft_))});
}

void SignUpConfirmationViewModel::start() {
    // Zero is a real setting and means no wait; only a negative value falls back to the 60 seconds
    // of cooldownSeconds().
    wait(cooldown_ >= 0 ? cooldown_ : auth_screens::cooldownSeconds(std::nullopt));
}

void SignUpConfirmationViewModel::wait(int seconds) {
    // Stopping first covers a wait of zero or less, where a timer left from an earlier wait would
    // otherwise tick once more.
    timer_.stop();
    secondsLeft_ = seconds;
    if (seconds > 0) timer_.start();
    emit changed();
}

void SignUpConfirmationViewModel::tick() {
    if (secondsLeft_ > 0) --secondsLeft_;
    // The timer ends on the tick that reaches zero: after wait(60) that is the sixtieth, and from
    // then on resendAsync() gets past its countdown check.
    if (secondsLeft_ < 1) timer_.stop();
    emit changed();
}

void SignUpConfirmationViewModel::confirm(const QString& code) { detached(confirmAsync(code), "account screen"); }

void SignUpConfirmationViewModel::resend() { detached(resendAsync(), "account screen"); }

QCoro::Task<void> SignUpConfirmationViewModel::confirmAsync(QString code) {
    if (confirming() || !port_) co_return;
    if (auth_screens::validateConfirmationCode(texts(), code)) co_return;
    auto auth = port_->service();
    errorMessage_.clear();
    resent_ = false;
    // The address is copied into the request, so a setEmail() call in the meantime does not alter
    // what is being confirmed.
    auto trying =
        runAuthAttempt(confirmation_, [auth, email = email_, code] { return auth->confirmSignUpCode(email, code); });
    const std::optional<AuthAttempt> attempt = co_await std::move(trying);
    if (attempt && attempt->failure) {
        errorMessage_ = shownAuthMessage(*attempt->failure);
        emit changed();
    }
}

QCoro::Task<void> SignUpConfirmationViewModel::resendAsync() {
    if (resending() || secondsLeft_ > 0 || !port_) co_return;
    auto auth = port_->service();
    errorMessage_.clear();
    resent_ = false;
    auto trying = runAuthAttempt(resending_, [auth, email = email_] { return auth->resendSignUpCode(email); });
    const std::optional<AuthAttempt> attempt = co_await std::move(trying);
    if (!attempt) co_return;
    if (attempt->succeeded()) {
        resent_ = true;
        // The wait after an accepted resend is fixed at 60 seconds; cooldown_ applies only to the
        // one opened by start().
        wait(60);
    } else if (attempt->failure) {
        // A refused resend still waits: the backend's time when it names one.
        errorMessage_ = shownAuthMessage(*attempt->failure);
        // A named time of 30 seconds gives a wait of 30, none gives 60.
        wait(auth_screens::cooldownSeconds(attempt->failure->retryAfter()));
    }
    emit changed();
}

}  // namespace murvello
