/*
 * Checks a new password, hands it to the account service and goes to "/" once it is accepted. The
 * port supplies the service and the router the navigation; both are weak pointers, so each is
 * tested before use. The strength level follows passwordEdited() and has no say in whether save()
 * goes ahead.
 */
#include "features/auth/reset_password_view_model.h"

#include "core/auth/auth_service.h"
#include "util/detached.h"
#include "features/auth/auth_flow.h"
#include "features/auth/auth_rules.h"
#include "l10n/l10n.h"

namespace murvello {

ResetPasswordViewModel::ResetPasswordViewModel(QObject* parent) : QObject(parent) {}

void ResetPasswordViewModel::setPort(AuthPort* port) {
    if (port_ == port) return;
    port_ = port;
    emit changed();
}

void ResetPasswordViewModel::setRouter(AppRouter* router) {
    if (router_ == router) return;
    router_ = router;
    emit changed();
}

void ResetPasswordViewModel::passwordEdited(const QString& password) {
    const QString level = auth_screens::strengthOf(password);
    // Most keystrokes leave the level as it was, so the signal is held back until it changes.
    if (level == strength_) return;
    strength_ = level;
    emit changed();
}

void ResetPasswordViewModel::save(const QString& password) { detached(saveAsync(password), "account screen"); }

// The password is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<void> ResetPasswordViewModel::saveAsync(QString password) {
    if (busy() || !port_) co_return;
    if (auth_screens::validateNewPassword(l10n::L10n::instance()->catalogue(), password)) co_return;
    // This shared pointer keeps the service alive during the request, even if the port goes away.
    auto auth = port_->service();
    errorMessage_.clear();
    auto trying = runAuthAttempt(operation_, [auth, password] { return auth->updatePassword(password); });
    const std::optional<AuthAttempt> attempt = co_await std::move(trying);
    if (!attempt) co_return;
    if (attempt->succeeded() && router_) router_->go(QStringLiteral("/"));
    if (attempt->failure) {
        errorMessage_ = shownAuthMessage(*attempt->failure);
        emit changed();
    }
}

void ResetPasswordViewModel::back() {
    if (router_) router_->go(QStringLiteral("/auth/sign-in"));
}

}  // namespace murvello
