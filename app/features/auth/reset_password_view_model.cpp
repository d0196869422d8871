#include "features/auth/reset_password_view_model.h"

#include "core/auth/auth_service.h"
#include "core/util/detached.h"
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
    if (level == strength_) return;
    strength_ = level;
    emit changed();
}

void ResetPasswordViewModel::save(const QString& password) { detached(saveAsync(password), "account screen"); }

QCoro::Task<void> ResetPasswordViewModel::saveAsync(QString password) {
    if (busy_ || !port_) co_return;
    if (auth_screens::validateNewPassword(l10n::L10n::instance()->catalogue(), password)) co_return;
    QPointer<ResetPasswordViewModel> self(this);
    auto auth = port_->service();
    busy_ = true;
    errorMessage_.clear();
    emit changed();
    auto request = auth->updatePassword(password);
    auto trying = attemptAuth(std::move(request));
    const AuthAttempt outcome = co_await trying;
    if (self) {
        if (outcome.succeeded() && router_) router_->go(QStringLiteral("/"));
        if (outcome.failure) errorMessage_ = shownAuthMessage(*outcome.failure);
        busy_ = false;
        emit changed();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
}

void ResetPasswordViewModel::back() {
    if (router_) router_->go(QStringLiteral("/auth/sign-in"));
}

}  // namespace murvello
