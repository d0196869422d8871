#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

#include "core/state/stream.h"
#include "util/completer.h"

namespace murvello::platform {
class SecretStore;
}

namespace murvello::backend {

class BackendClient;

struct AuthUser {
    QString id;
    std::optional<QString> email;
    nlohmann::json userMetadata = nlohmann::json::object();
    nlohmann::json appMetadata = nlohmann::json::object();

    static AuthUser fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

// A signed-in session. The tokens are secrets: never log or show them.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    QDateTime expiresAt;  // UTC
    AuthUser user;

    static AuthSession fromJson(const nlohmann::json& json, const QDateTime& now);
    nlohmann::json toJson() const;
};

enum class AuthEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, passwordRecovery };

struct AuthStateChange {
    AuthEvent event;
    std::optional<AuthSession> session;  // none when signed out
};

// The answer of a sign-in, sign-up or verification: the session when one was
// opened, and the user the answer named (a sign-up that waits for the e-mail's
// confirmation has a user and no session).
struct AuthResponse {
    std::optional<AuthSession> session;
    std::optional<AuthUser> user;
};

// The authentication half of the client (the /auth/v1 endpoints). Owned by
// BackendClient (client.auth()). Keeps the current session, persists it in the
// secret store so that a signed-in user stays signed in across restarts,
// refreshes the access token before it expires (and at once when a request
// finds it expired), and announces every change on changes(). Failures are
// AuthError (an error answer), NetworkError or TimeoutError.
class AuthClient : public QObject {
    Q_OBJECT

public:
    AuthClient(BackendClient* client, std::shared_ptr<platform::SecretStore> secrets);
    ~AuthClient() override;

    std::optional<AuthSession> currentSession() const { return session_; }
    std::optional<AuthUser> currentUser() const;
    Stream<AuthStateChange> changes() const { return changes_.stream(); }

    // Reads the persisted session, refreshing it when it has expired, and
    // announces initialSession (with or without a session). Never throws: a
    // session the backend refuses is dropped; one that cannot be refreshed for
    // lack of network is kept and refreshed later.
    QCoro::Task<> restoreSession();

    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    QCoro::Task<AuthResponse> signUp(QString email, QString password, nlohmann::json data = nlohmann::json::object());
    // type "signup", "recovery", "email", "magiclink".
    QCoro::Task<AuthResponse> verifyOtp(QString email, QString token, QString type);
    QCoro::Task<> resend(QString email, QString type);
    QCoro::Task<> resetPasswordForEmail(QString email);
    // PUT /user with these attributes ({"password": ...}); needs a session.
    QCoro::Task<AuthUser> updateUser(nlohmann::json attributes);
    // Ends this device's session (scope local). The local session is dropped
    // even when the backend cannot be told.
    QCoro::Task<> signOut();
    QCoro::Task<AuthSession> refreshSession();

    // The provider's authorisation address for the PKCE code flow; keeps the
    // code verifier in the secret store until exchangeCodeForSession.
    QUrl oauthSignInUrl(const QString& provider, const QUrl& redirectTo);
    QCoro::Task<AuthSession> exchangeCodeForSession(QString authCode);
    // A link the backend redirected to (e-mail confirmation, password reset):
    // "?code=" is exchanged with the stored verifier; "#access_token=..." is
    // taken as the session; "type=recovery", or a code answering the verifier
    // of resetPasswordForEmail, announces passwordRecovery;
    // "error_description" throws AuthError.
    QCoro::Task<AuthSession> sessionFromUrl(QUrl url);

    // The access token to send now: refreshed first when it has expired or is
    // about to. None without a session.
    QCoro::Task<std::optional<QString>> freshAccessToken();

private:
    void setSession(std::optional<AuthSession> session, AuthEvent event);
    void armRefresh();
    QCoro::Task<AuthResponse> sessionRequest(QString path, QString encodedQuery, nlohmann::json body, AuthEvent event);

    BackendClient* client_;
    std::shared_ptr<platform::SecretStore> secrets_;
    std::optional<AuthSession> session_;
    StreamSource<AuthStateChange> changes_;
    QCoro::Task<nlohmann::json> authRequest(QByteArray method, QString path, QString encodedQuery,
                                            nlohmann::json body, std::optional<QString> bearer);
    QCoro::Task<> runRefresh(std::shared_ptr<platform::Completer<AuthSession>> done);
    // Draws and keeps a new code verifier, noting whether a password reset drew it.
    QString newCodeChallenge(bool forRecovery = false);

    QTimer refreshTimer_;
    std::shared_ptr<platform::Completer<AuthSession>> refreshing_;  // the refresh in flight
};

}  // namespace murvello::backend
