/*
 * Words account failures for the reader and carries the steps common to the account screens.
 * Google sign-in reports only its failure here; success arrives through the port's
 * signedInChanged, which queues leaveSignedIn(). That step tries the embedding flow first and the
 * router second.
 */
#include "features/auth/auth_flow.h"

#include <QDebug>
#include <QRegularExpression>

#include "core/auth/auth_service.h"
#include "util/detached.h"
#include "l10n/l10n.h"

namespace murvello {

QString shownAuthMessage(const AuthFailure& failure) {
    const QString& raw = failure.message();
    // Portuguese keeps the service's own sentence, which names the action.
    if (failure.code() == QStringLiteral("offline")) {
        return texts().language() == l10n::Language::pt ? raw : texts().text("authOffline");
    }
    // Matched by its beginning, so whatever follows the sentence goes to the log and not to the
    // screen.
    if (raw.startsWith(QStringLiteral("Não foi possível falar com o servidor agora."))) {
        qInfo().noquote() << "Conta:" << raw;
        return texts().text("authUnreachable");
    }
    // The number is carried over as text: "Aguarde 45 segundos antes de pedir outro e-mail." gives
    // authWaitSeconds with 45.
    static const QRegularExpression wait(QStringLiteral("^Aguarde (\\d+) segundos antes de pedir outro e-mail\\.$"));
    if (const auto match = wait.match(raw); match.hasMatch()) return texts().format("authWaitSeconds", {match.captured(1)});
    static const std::pair<const char*, const char*> kKnown[] = {
        {"E-mail ou senha incorretos.", "authBadLogin"},
        {"Código incorreto ou vencido. Confira os dígitos ou peça outro código.", "authBadCode"},
        {"A senha é curta demais. Use pelo menos 6 caracteres.", "authShortPassword"},
        {"Muitos pedidos seguidos. Aguarde um instante e tente de novo.", "authTooManyRequests"},
        {"A confirmação por código não está ligada neste servidor.", "authCodeDisabled"},
        {"Já existe uma conta com este e-mail. Entre, ou confirme o e-mail se ainda não confirmou.", "authExistsConfirm"},
        {"Confirme o e-mail antes de entrar. Use o código que enviamos.", "authConfirmFirstCode"},
        {"Confira o e-mail e o código digitados.", "authCheckEmailCode"},
        {"Já existe uma conta com este e-mail.", "authExists"},
        {"Confirme o e-mail antes de entrar. Verifique sua caixa de entrada.", "authConfirmFirstInbox"},
        {"Muitas tentativas seguidas. Aguarde um minuto e tente de novo.", "authTooManyTries"},
        {"O login com Google ainda não está configurado neste servidor.", "authGoogleOff"},
    };
    // Whole sentences are compared, so order does not matter even though the authExists text is
    // also the start of the authExistsConfirm one. A sentence that differs by one character falls
    // through and is shown as received.
    for (const auto& [text, key] : kKnown) {
        if (raw == QString::fromUtf8(text)) return texts().text(key);
    }
    return raw;
}

AuthFlowScreen::AuthFlowScreen(QObject* parent) : QObject(parent) {}

void AuthFlowScreen::setPort(AuthPort* port) {
    if (port_ == port) return;
    // Without this the former port would go on triggering the leave step.
    if (signedInWatch_) disconnect(signedInWatch_);
    port_ = port;
    // Changes only: a screen opened while someone is signed in stays. The
    // step waits for the event loop so that the router has heard of the new
    // session before it is asked to move.
    if (port_) {
        signedInWatch_ = connect(port_, &AuthPort::signedInChanged, this, [this] {
            // signedIn() is tested because the signal tells of a change, not of its direction;
            // signing out must not leave the page.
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

// True means embedded, not that the control ran: a missing control or a script error still gives
// true, so the caller does not go on to move the router as well.
bool AuthFlowScreen::callFlow(const char* name) {
    if (!embedded()) return false;
    QJSValue control = flowControls_.property(QString::fromLatin1(name));
    if (control.isCallable()) {
        const QJSValue result = control.callWithInstance(flowControls_);
        if (result.isError()) qWarning().noquote() << "O passo da conta falhou:" << result.toString();
    }
    return true;
}

void AuthFlowScreen::continueWithGoogle() { detached(continueWithGoogleAsync(), "account screen"); }

QCoro::Task<void> AuthFlowScreen::continueWithGoogleAsync() {
    // A second tap while a request runs is ignored.
    if (googleBusy() || !port()) co_return;
    auto auth = port()->service();
    errorMessage_.clear();
    auto trying = runAuthAttempt(google_, [auth] { return auth->signInWithGoogle(); });
    const std::optional<AuthAttempt> attempt = co_await std::move(trying);
    // No attempt means the result is no longer to be shown, so no member is touched after the
    // wait.
    if (attempt && attempt->failure) {
        errorMessage_ = shownAuthMessage(*attempt->failure);
        emit changed();
    }
}

void AuthFlowScreen::leaveSignedIn() {
    // A reset link signs in too, and the recovery has already moved to the
    // page that asks for the new password: leaving now would skip it.
    if (router_ && router_->location() == QStringLiteral("/auth/reset-password")) return;
    if (callFlow("done")) return;
    if (!router_) return;
    // Going back returns to the page that asked for the sign-in; with nothing below, the profile
    // takes its place.
    if (router_->canPop()) router_->pop();
    else router_->go(QStringLiteral("/profile"));
}

}  // namespace murvello
