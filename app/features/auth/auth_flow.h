#pragma once

// What the sign-in and sign-up screens share: the account port, the router
// (standalone) or the embedding flow's controls (`back`, `swap`, `done`), the
// leave step once someone is signed in, Google, the error note, and the
// outcome of an account request.

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

#include "core/auth/auth_failure.h"
#include "features/auth/auth_port.h"
#include "navigation/app_router.h"
#include "ui/sheet_view_model.h"

namespace murvello {

// How an account request ended: done, an AuthFailure, or another error that
// the caller raises again once its busy flag is cleared.
struct AuthAttempt {
    std::optional<AuthFailure> failure;
    std::exception_ptr error;
    bool succeeded() const { return !failure && !error; }
};

template <class T>
QCoro::Task<AuthAttempt> attemptAuth(QCoro::Task<T> request) {
    AuthAttempt outcome;
    try {
        co_await std::move(request);
    } catch (const AuthFailure& failure) {
        outcome.failure = failure;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs the account request `request()` makes as `operation`: busy on, error
// cleared, busy off on every path. Gives the attempt when the view model (and
// the opening that asked) is still there to show it, none otherwise. A failure
// that is not an AuthFailure is raised again, once the busy flag is off.
template <class Request>
QCoro::Task<std::optional<AuthAttempt>> runAuthAttempt(ui::Operation& operation, Request request) {
    auto trying = operation.run([&request] {
        auto started = request();
        return attemptAuth(std::move(started));
    });
    const auto outcome = co_await std::move(trying);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    const AuthAttempt attempt = *outcome.value;
    if (attempt.error) std::rethrow_exception(attempt.error);
    if (!outcome.shown) co_return std::nullopt;
    co_return attempt;
}

// An account failure as the person reads it, in the interface's language: the
// backend's conditions the account service words in Portuguese are known by
// their text (or code); a transport failure's detail goes to the log.
QString shownAuthMessage(const AuthFailure& failure);

class AuthFlowScreen : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(murvello::AuthPort* port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(murvello::AppRouter* router READ router WRITE setRouter NOTIFY routerChanged)
    // Null, or an object with the functions back(), swap() and done().
    Q_PROPERTY(QJSValue flowControls READ flowControls WRITE setFlowControls NOTIFY flowControlsChanged)
    Q_PROPERTY(bool embedded READ embedded NOTIFY flowControlsChanged)
    Q_PROPERTY(bool googleAvailable READ googleAvailable NOTIFY portChanged)
    Q_PROPERTY(bool googleBusy READ googleBusy NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    explicit AuthFlowScreen(QObject* parent = nullptr);

    AuthPort* port() const { return port_; }
    void setPort(AuthPort* port);
    AppRouter* router() const { return router_; }
    void setRouter(AppRouter* router);
    QJSValue flowControls() const { return flowControls_; }
    void setFlowControls(const QJSValue& controls);
    bool embedded() const { return flowControls_.isObject(); }
    bool googleAvailable() const { return port_ && port_->googleAvailable(); }
    bool googleBusy() const { return google_.busy(); }
    QString errorMessage() const { return errorMessage_; }

    Q_INVOKABLE void continueWithGoogle();
    QCoro::Task<void> continueWithGoogleAsync();

    // Signed in: embedded, the flow moves on; standalone, back to the page
    // below, or the profile at the root.
    void leaveSignedIn();

signals:
    void changed();
    void portChanged();
    void routerChanged();
    void flowControlsChanged();

protected:
    // Calls the embedding flow's control; false when standalone.
    bool callFlow(const char* name);

    QString errorMessage_;

private:
    QPointer<AuthPort> port_;
    QPointer<AppRouter> router_;
    QJSValue flowControls_;
    QMetaObject::Connection signedInWatch_;
    ui::Operation google_{this, [this] { emit changed(); }};
};

}  // namespace murvello
