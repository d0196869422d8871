#include "features/auth/auth_flow.h"

#include <QDebug>

#include "core/auth/auth_service.h"

namespace murvello {

QCoro::Task<void> runDetached(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Falha inesperada na tela da conta:" << error.what();
    } catch (...) {
        qWarning().noquote() << "Falha inesperada na tela da conta.";
    }
}

AuthFlowScreen::AuthFlowScreen(QObject* parent) : QObject(parent) {}

void AuthFlowScreen::setPort(AuthPort* port) {
    if (port_ == port) return;
    if (signedInWatch_) disconnect(signedInWatch_);
    port_ = port;
    // Changes only: a screen opened while someone is signed in stays. The
    // step waits for the event loop so that the router has heard of the new
    // session before it is asked to move.
    if (port_) {
        signedInWatch_ = connect(port_, &AuthPort::signedInChanged, this, [this] {
            if (port_ && port_->signedIn()) QMetaObject::invokeMethod(this, &AuthFlowScreen::leaveSignedIn, Qt::QueuedConnection);
        });
    }
    emit portChanged();
}

void AuthFlowScreen::setRouter(AppRouter* router) {
    if (router_ == router) return;
    router_ = router;
    emit routerChanged();
}

void AuthFlowScreen::setFlowControls(const QJSValue& controls) {
    flowControls_ = controls;
    emit flowControlsChanged();
}

bool AuthFlowScreen::callFlow(const char* name) {
    if (!embedded()) return false;
    QJSValue control = flowControls_.property(QString::fromLatin1(name));
    if (control.isCallable()) {
        const QJSValue result = control.callWithInstance(flowControls_);
        if (result.isError()) qWarning().noquote() << "O passo da conta falhou:" << result.toString();
    }
    return true;
}

void AuthFlowScreen::continueWithGoogle() { runDetached(continueWithGoogleAsync()); }

QCoro::Task<void> AuthFlowScreen::continueWithGoogleAsync() {
    if (googleBusy_ || !port()) co_return;
    QPointer<AuthFlowScreen> self(this);
    auto auth = port()->service();
    googleBusy_ = true;
    errorMessage_.clear();
    emit changed();
    auto request = auth->signInWithGoogle();
    auto trying = attemptAuth(std::move(request));
    const AuthAttempt outcome = co_await trying;
    if (self) {
        if (outcome.failure) errorMessage_ = outcome.failure->message();
        googleBusy_ = false;
        emit changed();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
}

void AuthFlowScreen::leaveSignedIn() {
    // A reset link signs in too, and the recovery has already moved to the
    // page that asks for the new password: leaving now would skip it.
    if (router_ && router_->location() == QStringLiteral("/auth/reset-password")) return;
    if (callFlow("done")) return;
    if (!router_) return;
    if (router_->canPop()) router_->pop();
    else router_->go(QStringLiteral("/profile"));
}

}  // namespace murvello
