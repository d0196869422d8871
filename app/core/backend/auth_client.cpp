/*
 * Holds the account session and keeps its token fresh. Answers that open a session pass through
 * setSession(), which stores it, arms the refresh timer, informs the realtime connection and
 * announces the change. The timer and callers that need a token share one running refresh through
 * refreshing_. Browser and link flows first draw a verifier with newCodeChallenge(), which stays
 * in the secret store until exchangeCodeForSession() spends it. Since the object may die during a
 * network wait, several coroutines hold a QPointer and check it before touching members again.
 */
#include "core/backend/auth_client.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <limits>

#include "core/backend/backend_client.h"
#include "util/detached.h"
#include "platform/secret_store.h"

namespace murvello::backend {

namespace {

const QString kSessionKey = QStringLiteral("backend.session");
const QString kVerifierKey = QStringLiteral("backend.code_verifier");
// What the stored verifier was drawn for: a code-exchange link does not say
// whether it answers a password reset, only the request that drew it knows.
const QString kVerifierFlowKey = QStringLiteral("backend.code_verifier_flow");
const QString kRecoveryFlow = QStringLiteral("recovery");
// A token this close to its expiry is refreshed before it is sent.
constexpr qint64 kRefreshMarginSeconds = 30;
// The timer refreshes a little earlier, so that requests rarely wait.
constexpr qint64 kTimerMarginSeconds = 60;

// A missing key, a null or a value of another type reads as an empty string: {"code": 422} gives
// no text, so the caller moves on to its next key.
QString text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

nlohmann::json objectOr(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return nlohmann::json::object();
    return *found;
}

// Also encodes '&', '=' and '/', so a whole address fits inside one query value.
QString encode(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

AuthError authErrorFrom(int status, const QByteArray& body) {
    // The last argument turns off exceptions: a body that is not JSON, such as a proxy's HTML
    // page, gives a discarded value and ends as "Erro HTTP 502".
    auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    QString message;
    std::optional<QString> code;
    if (parsed.is_object()) {
        // The first key with text wins. {"error": "invalid_grant", "error_description": "Expired"}
        // yields the message "Expired" and, in the loop below, the code "invalid_grant".
        for (const char* key : {"msg", "message", "error_description"}) {
            message = text(parsed, key);
            if (!message.isEmpty()) break;
        }
        for (const char* key : {"error_code", "code", "error"}) {
            const QString value = text(parsed, key);
            if (!value.isEmpty()) {
                code = value;
                break;
            }
        }
        if (message.isEmpty() && code) message = *code;
    }
    if (message.isEmpty()) message = QStringLiteral("Erro HTTP %1").arg(status);
    return AuthError(message, code, status);
}

}  // namespace

AuthUser AuthUser::fromJson(const nlohmann::json& json) {
    AuthUser user;
    user.id = text(json, "id");
    // No address leaves email unset instead of holding an empty string.
    const QString email = text(json, "email");
    if (!email.isEmpty()) user.email = email;
    user.userMetadata = objectOr(json, "user_metadata");
    user.appMetadata = objectOr(json, "app_metadata");
    return user;
}

// Uses the keys that fromJson() reads, so a stored user comes back the same; a missing e-mail is
// written as null and reads back as none.
nlohmann::json AuthUser::toJson() const {
    nlohmann::json json{{"id", id.toStdString()}, {"user_metadata", userMetadata}, {"app_metadata", appMetadata}};
    json["email"] = email ? nlohmann::json(email->toStdString()) : nlohmann::json(nullptr);
    return json;
}

AuthSession AuthSession::fromJson(const nlohmann::json& json, const QDateTime& now) {
    AuthSession session;
    session.accessToken = text(json, "access_token");
    session.refreshToken = text(json, "refresh_token");
    const QString type = text(json, "token_type");
    if (!type.isEmpty()) session.tokenType = type;
    auto expiresAt = json.find("expires_at");
    auto expiresIn = json.find("expires_in");
    // The absolute time comes first because it stays right however late the JSON is read, and it
    // is the form toJson() stores. expires_in counts from now: 3600 read at 12:00 means 13:00.
    // With neither, one hour is assumed.
    if (expiresAt != json.end() && expiresAt->is_number()) {
        session.expiresAt = QDateTime::fromSecsSinceEpoch(expiresAt->get<qint64>(), Qt::UTC);
    } else if (expiresIn != json.end() && expiresIn->is_number()) {
        session.expiresAt = now.toUTC().addSecs(expiresIn->get<qint64>());
    } else {
        session.expiresAt = now.toUTC().addSecs(3600);
    }
    session.user = AuthUser::fromJson(objectOr(json, "user"));
    return session;
}

nlohmann::json AuthSession::toJson() const {
    return {{"access_token", accessToken.toStdString()},
            {"refresh_token", refreshToken.toStdString()},
            {"token_type", tokenType.toStdString()},
            {"expires_at", expiresAt.toSecsSinceEpoch()},
            {"user", user.toJson()}};
}

AuthClient::AuthClient(BackendClient* client, std::shared_ptr<platform::SecretStore> secrets)
    : client_(client), secrets_(std::move(secrets)) {
    // One shot per arming: armRefresh() sets the next delay from the expiry of whatever session is
    // current.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        // The coroutine lambda captures nothing and takes the client as a parameter: parameters
        // are copied into the coroutine frame, while captures would be gone with the temporary
        // lambda at the first suspension.
        detached(
            [](AuthClient* self) -> QCoro::Task<> {
                QPointer<AuthClient> guard(self);
                try {
                    auto refresh = self->refreshSession();
                    co_await std::move(refresh);
                } catch (const AuthError&) {
                    // Refused: the session is gone and the change announced.
                } catch (const std::exception&) {
                    // Unreachable for now: try again a little later.
                    if (guard && guard->session_) guard->refreshTimer_.start(30000);
                }
            }(this),
            "a sessão não pôde ser renovada");
    });
}

AuthClient::~AuthClient() = default;

std::optional<AuthUser> AuthClient::currentUser() const {
    if (!session_) return std::nullopt;
    return session_->user;
}

void AuthClient::setSession(std::optional<AuthSession> session, AuthEvent event) {
    session_ = std::move(session);
    // A failing secret store is logged and no more: the session still works in memory, but what
    // the store holds may no longer match it.
    try {
        if (session_) secrets_->write(kSessionKey, QString::fromStdString(session_->toJson().dump()));
        else secrets_->remove(kSessionKey);
    } catch (const std::exception& e) {
        qWarning() << "a sessão não pôde ser guardada:" << e.what();
    }
    armRefresh();
    client_->realtime().setAuth(session_ ? std::optional<QString>(session_->accessToken) : std::nullopt);
    // Announced last, so that a listener finds the session, the timer and the realtime token
    // already up to date.
    changes_.add(AuthStateChange{event, session_});
}

void AuthClient::armRefresh() {
    refreshTimer_.stop();
    // Without a refresh token there is nothing to renew with, and the session simply runs to its
    // expiry.
    if (!session_ || session_->refreshToken.isEmpty()) return;
    const qint64 seconds = QDateTime::currentDateTimeUtc().secsTo(session_->expiresAt) - kTimerMarginSeconds;
    // A token with 3600 seconds left fires after 3540. One already past the margin gives a
    // negative delay, raised to 0, so the timer fires at once; the upper bound keeps the value
    // within the int that QTimer takes.
    const qint64 ms = std::clamp<qint64>(seconds * 1000, 0, std::numeric_limits<int>::max());
    refreshTimer_.start(static_cast<int>(ms));
}

// Any status outside 200 to 299 becomes an AuthError, an empty body gives a null JSON value, and a
// body that is not JSON raises ReplyFormatError. Callers must therefore check the shape of the
// answer before reading fields.
QCoro::Task<nlohmann::json> AuthClient::authRequest(QByteArray method, QString path, QString encodedQuery,
                                                    nlohmann::json body, std::optional<QString> bearer) {
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append(QPair<QByteArray, QByteArray>{"Accept", "application/json"});
    QByteArray payload;
    // A null body means no payload and no Content-Type; the GET and the sign-out pass nullptr for
    // this.
    if (!body.is_null()) {
        headers.append(QPair<QByteArray, QByteArray>{"Content-Type", "application/json"});
        payload = QByteArray::fromStdString(body.dump());
    }
    if (bearer) headers.append(QPair<QByteArray, QByteArray>{"Authorization", "Bearer " + bearer->toUtf8()});
    auto sending = client_->send(method, QStringLiteral("auth/v1/") + path, encodedQuery, std::move(headers),
                                 std::move(payload), false);
    BackendClient::HttpAnswer answer = co_await std::move(sending);
    if (answer.status < 200 || answer.status >= 300) throw authErrorFrom(answer.status, answer.body);
    if (answer.body.trimmed().isEmpty()) co_return nlohmann::json(nullptr);
    auto parsed = nlohmann::json::parse(answer.body.begin(), answer.body.end(), nullptr, false);
    if (parsed.is_discarded())
        throw ReplyFormatError(QStringLiteral("resposta ilegível do servidor"));
    co_return parsed;
}

QCoro::Task<AuthResponse> AuthClient::sessionRequest(QString path, QString encodedQuery, nlohmann::json body,
                                                     AuthEvent event) {
    auto request = authRequest("POST", path, encodedQuery, std::move(body), std::nullopt);
    nlohmann::json answer = co_await std::move(request);
    AuthResponse response;
    // Neither user nor session is set here, so callers have to test both.
    if (!answer.is_object()) co_return response;
    // Three shapes are told apart: with an access token a session opens; with a nested "user", or
    // with the user's fields at the top level, just the user is reported and the current session
    // stays untouched.
    if (answer.contains("access_token")) {
        AuthSession session = AuthSession::fromJson(answer, QDateTime::currentDateTimeUtc());
        response.user = session.user;
        response.session = session;
        setSession(session, event);
    } else if (answer.contains("user") && answer["user"].is_object()) {
        response.user = AuthUser::fromJson(answer["user"]);
    } else if (answer.contains("id")) {
        // With e-mail confirmation on, signing up an address that has an account
        // answers like a new sign-up, with a user that has no identities.
        if (path == QLatin1String("signup") && answer.contains("identities") && answer["identities"].is_array() &&
            answer["identities"].empty())
            throw AuthError(QStringLiteral("User already registered"), QStringLiteral("user_already_exists"), 422);
        response.user = AuthUser::fromJson(answer);
    }
    co_return response;
}

QString AuthClient::newCodeChallenge(bool forRecovery) {
    // The generator fills whole quint32 values, so the size must be a multiple of four: 48 bytes
    // are twelve of them, and become 64 characters of base64url.
    QByteArray random(48, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + random.size()));
    const QByteArray verifier = base64Url(random);
    // There is one slot: a new challenge overwrites the earlier verifier, and a link from the
    // earlier request can no longer be exchanged.
    secrets_->write(kVerifierKey, QString::fromLatin1(verifier));
    if (forRecovery) {
        secrets_->write(kVerifierFlowKey, kRecoveryFlow);
    } else {
        // A mark left by an earlier reset would make sessionFromUrl() take this flow's link for a
        // password recovery.
        secrets_->remove(kVerifierFlowKey);
    }
    // The hash covers the encoded text, not the raw random bytes, because that text is what the
    // backend later receives and hashes to compare.
    return QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
}

QCoro::Task<> AuthClient::restoreSession() {
    QPointer<AuthClient> guard(this);
    std::optional<QString> stored;
    try {
        // An unreadable store counts as having no session, so start-up goes on signed out.
        stored = secrets_->read(kSessionKey);
    } catch (const std::exception& e) {
        qWarning() << "a sessão guardada não pôde ser lida:" << e.what();
    }
    if (stored) {
        const QByteArray bytes = stored->toUtf8();
        auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (parsed.is_object() && parsed.contains("refresh_token")) {
            // Assigned directly instead of through setSession(): the store already holds this
            // value, and the announcement waits until a stale token has had its refresh.
            session_ = AuthSession::fromJson(parsed, QDateTime::currentDateTimeUtc());
            client_->realtime().setAuth(session_->accessToken);
        } else {
            secrets_->remove(kSessionKey);
        }
    }
    // Tokens that have expired or have at most 30 seconds left are renewed before the first
    // announcement. With 45 left this step is skipped, and armRefresh() then computes 45 - 60,
    // which fires the timer at once.
    if (session_ && QDateTime::currentDateTimeUtc().secsTo(session_->expiresAt) <= kRefreshMarginSeconds) {
        try {
            auto refresh = refreshSession();
            co_await std::move(refresh);
        } catch (const std::exception&) {
            // Refused: already dropped. Unreachable: kept, the timer retries.
        }
        // The client may have been destroyed during the wait; its members must not be touched
        // then.
        if (!guard) co_return;
    }
    armRefresh();
    // Sent with or without a session, so listeners learn that restoring is over.
    changes_.add(AuthStateChange{AuthEvent::initialSession, session_});
}

QCoro::Task<AuthResponse> AuthClient::signInWithPassword(QString email, QString password) {
    nlohmann::json body{{"email", email.toStdString()}, {"password", password.toStdString()}};
    return sessionRequest(QStringLiteral("token"), QStringLiteral("grant_type=password"), std::move(body),
                          AuthEvent::signedIn);
}

QCoro::Task<AuthResponse> AuthClient::signUp(QString email, QString password, nlohmann::json data) {
    // The verifier is stored before the request goes out, so it is in place when a confirmation
    // link with a code comes back.
    const QString challenge = newCodeChallenge();
    nlohmann::json body{{"email", email.toStdString()},
                        {"password", password.toStdString()},
                        {"data", std::move(data)},
                        {"code_challenge", challenge.toStdString()},
                        {"code_challenge_method", "s256"}};
    return sessionRequest(QStringLiteral("signup"), QString(), std::move(body), AuthEvent::signedIn);
}

QCoro::Task<AuthResponse> AuthClient::verifyOtp(QString email, QString token, QString type) {
    nlohmann::json body{{"type", type.toStdString()}, {"email", email.toStdString()}, {"token", token.toStdString()}};
    // Verifying shares the sign-in path: an answer with an access token opens the session, without
    // another request for the password.
    return sessionRequest(QStringLiteral("verify"), QString(), std::move(body), AuthEvent::signedIn);
}

QCoro::Task<> AuthClient::resend(QString email, QString type) {
    nlohmann::json body{{"type", type.toStdString()}, {"email", email.toStdString()}};
    // Needs no session, as no bearer is sent. The answer's content is ignored; a refusal reaches
    // the caller as an exception.
    auto request = authRequest("POST", QStringLiteral("resend"), QString(), std::move(body), std::nullopt);
    co_await std::move(request);
}

QCoro::Task<> AuthClient::resetPasswordForEmail(QString email) {
    // true marks the verifier as drawn for a recovery, which sessionFromUrl() reads when the link
    // comes back.
    const QString challenge = newCodeChallenge(true);
    nlohmann::json body{{"email", email.toStdString()},
                        {"code_challenge", challenge.toStdString()},
                        {"code_challenge_method", "s256"}};
    auto request = authRequest("POST", QStringLiteral("recover"), QString(), std::move(body), std::nullopt);
    co_await std::move(request);
}

QCoro::Task<AuthUser> AuthClient::updateUser(nlohmann::json attributes) {
    // Renews the token first if it is about to expire; a failed refresh ends the update before the
    // request is sent.
    auto tokenTask = freshAccessToken();
    const std::optional<QString> token = co_await std::move(tokenTask);
    // Status 0 tells an error raised here from one the backend answered.
    if (!token) throw AuthError(QStringLiteral("Nenhuma sessão aberta."), QStringLiteral("session_missing"), 0);
    auto request = authRequest("PUT", QStringLiteral("user"), QString(), std::move(attributes), token);
    nlohmann::json answer = co_await std::move(request);
    AuthUser user = AuthUser::fromJson(answer.is_object() ? answer : nlohmann::json::object());
    // The session may have ended or been refreshed during the request. Copying the current one and
    // replacing just its user keeps the newest tokens, and a session that is gone is not brought
    // back.
    if (session_) {
        AuthSession updated = *session_;
        updated.user = user;
        setSession(updated, AuthEvent::userUpdated);
    }
    co_return user;
}

QCoro::Task<> AuthClient::signOut() {
    QPointer<AuthClient> guard(this);
    // Without a session this does nothing and announces nothing.
    if (session_) {
        // Copied before the wait, since session_ can change while the request is under way.
        const QString token = session_->accessToken;
        std::exception_ptr failure;
        try {
            auto request = authRequest("POST", QStringLiteral("logout"), QStringLiteral("scope=local"), nullptr, token);
            co_await std::move(request);
        } catch (const AuthError&) {
            // A token the backend no longer knows is signed out already.
        } catch (...) {
            // Held back so that the local sign-out below still happens when the backend cannot be
            // reached; it is rethrown at the end for the caller.
            failure = std::current_exception();
        }
        if (!guard) co_return;
        try {
            // A pending verifier goes too, so a link requested before the sign-out can no longer
            // be exchanged for a session.
            secrets_->remove(kVerifierKey);
            secrets_->remove(kVerifierFlowKey);
        } catch (const std::exception&) {
        }
        setSession(std::nullopt, AuthEvent::signedOut);
        if (failure) std::rethrow_exception(failure);
    }
}

QCoro::Task<AuthSession> AuthClient::refreshSession() {
    // A second caller waits for the refresh already running instead of sending the same refresh
    // token twice. The local copy keeps the completer alive after runRefresh() resets the member.
    if (refreshing_) {
        auto current = refreshing_;
        co_return co_await *current;
    }
    if (!session_) throw AuthError(QStringLiteral("Nenhuma sessão aberta."), QStringLiteral("session_missing"), 0);
    auto done = platform::Completer<AuthSession>::create();
    // Set before the run starts, so callers arriving while it waits on the network find it.
    refreshing_ = done;
    auto run = runRefresh(done);
    co_await std::move(run);
    // runRefresh() reports through the completer, not by throwing: this returns the new session or
    // rethrows the failure, the same as for those who joined.
    co_return co_await *done;
}

QCoro::Task<> AuthClient::runRefresh(std::shared_ptr<platform::Completer<AuthSession>> done) {
    QPointer<AuthClient> guard(this);
    // Reads session_ without a test, relying on the check in refreshSession(), and does so before
    // the first suspension.
    nlohmann::json body{{"refresh_token", session_->refreshToken.toStdString()}};
    try {
        auto request = authRequest("POST", QStringLiteral("token"), QStringLiteral("grant_type=refresh_token"),
                                   std::move(body), std::nullopt);
        nlohmann::json answer = co_await std::move(request);
        if (!guard) co_return;
        // Thrown inside the try so that the handlers below pass it on to the waiting callers.
        if (!answer.is_object() || !answer.contains("access_token"))
            throw ReplyFormatError(QStringLiteral("resposta ilegível do servidor"));
        AuthSession session = AuthSession::fromJson(answer, QDateTime::currentDateTimeUtc());
        // Cleared before setSession(), so that a listener asking for another refresh starts a new
        // one instead of waiting on this one. The completer follows last, when the new session is
        // in place.
        refreshing_.reset();
        setSession(session, AuthEvent::tokenRefreshed);
        done->complete(session);
    } catch (const AuthError& error) {
        if (!guard) co_return;
        refreshing_.reset();
        // The backend refused the refresh token: the session is over. A
        // server error keeps it for another try.
        if (error.httpStatus() >= 400 && error.httpStatus() < 500) setSession(std::nullopt, AuthEvent::signedOut);
        done->fail(std::current_exception());
    } catch (...) {
        // A failure that is not an AuthError, such as a lost connection, leaves the session as it
        // was; the waiting callers receive the exception.
        if (!guard) co_return;
        refreshing_.reset();
        done->fail(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> AuthClient::freshAccessToken() {
    if (!session_) co_return std::nullopt;
    // With 31 seconds left the current token is returned without a request; with exactly 30 it is
    // refreshed first.
    if (QDateTime::currentDateTimeUtc().secsTo(session_->expiresAt) > kRefreshMarginSeconds) {
        QString token = session_->accessToken;
        co_return token;
    }
    auto refresh = refreshSession();
    // A failed refresh reaches the caller as an exception, while having no session gives none.
    AuthSession session = co_await std::move(refresh);
    co_return session.accessToken;
}

QUrl AuthClient::oauthSignInUrl(const QString& provider, const QUrl& redirectTo) {
    // Building the address has a side effect: it replaces the stored verifier, so of several
    // addresses just the latest can complete.
    const QString challenge = newCodeChallenge();
    QUrl url = client_->config().url;
    // The configured path is kept as a prefix: "/base/" leads to "/base/auth/v1/authorize", and a
    // bare "/" to "/auth/v1/authorize" without a double slash.
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    url.setPath(base + QStringLiteral("/auth/v1/authorize"));
    QStringList parts;
    // The values are encoded one by one because the redirect address may hold '?' and '&' of its
    // own, which would otherwise split the query.
    parts << QStringLiteral("provider=") + encode(provider)
          << QStringLiteral("redirect_to=") + encode(redirectTo.toString(QUrl::FullyEncoded))
          << QStringLiteral("code_challenge=") + encode(challenge)
          << QStringLiteral("code_challenge_method=s256");
    url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QCoro::Task<AuthSession> AuthClient::exchangeCodeForSession(QString authCode) {
    // The verifier exists just where the flow began: a link opened on another device fails here,
    // before a request is made.
    const std::optional<QString> verifier = secrets_->read(kVerifierKey);
    if (!verifier)
        throw AuthError(QStringLiteral("O pedido de entrada não foi iniciado neste aparelho."),
                        QStringLiteral("pkce_verifier_missing"), 0);
    nlohmann::json body{{"auth_code", authCode.toStdString()}, {"code_verifier", verifier->toStdString()}};
    auto request = sessionRequest(QStringLiteral("token"), QStringLiteral("grant_type=pkce"), std::move(body),
                                  AuthEvent::signedIn);
    AuthResponse response = co_await std::move(request);
    // Removed after the backend has accepted the code. A failed exchange throws above and leaves
    // the verifier in place for another try.
    secrets_->remove(kVerifierKey);
    secrets_->remove(kVerifierFlowKey);
    if (!response.session) throw AuthError(QStringLiteral("O servidor não abriu a sessão."), std::nullopt, 0);
    co_return *response.session;
}

QCoro::Task<AuthSession> AuthClient::sessionFromUrl(QUrl url) {
    QUrlQuery parameters(url.query());
    const QUrlQuery fragment(url.fragment());
    // Answers can come in the query or after the '#'. Merging both lets one lookup serve; when a
    // key appears in both, the query's value is found first.
    for (const auto& item : fragment.queryItems(QUrl::FullyDecoded)) parameters.addQueryItem(item.first, item.second);
    const auto value = [&](const char* key) { return parameters.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };

    if (parameters.hasQueryItem(QStringLiteral("error_description")) || parameters.hasQueryItem(QStringLiteral("error"))) {
        // The finer code is preferred: error=access_denied with error_code=otp_expired gives
        // "otp_expired", which authMessage() turns into the text about a wrong or expired code.
        const QString code = value("error_code").isEmpty() ? value("error") : value("error_code");
        const QString message = value("error_description").isEmpty() ? code : value("error_description");
        throw AuthError(message, code.isEmpty() ? std::nullopt : std::optional<QString>(code), 0);
    }
    bool recovery = value("type") == QLatin1String("recovery");
    AuthSession session;
    if (parameters.hasQueryItem(QStringLiteral("code"))) {
        // A reset link with a code says nothing of its kind: the verifier it
        // answers was drawn by resetPasswordForEmail, or by a sign-in.
        recovery = recovery || secrets_->read(kVerifierFlowKey) == kRecoveryFlow;
        // The flow mark has to be read before this call, because a successful exchange deletes it.
        auto exchange = exchangeCodeForSession(value("code"));
        session = co_await std::move(exchange);
        secrets_->remove(kVerifierFlowKey);
    } else if (parameters.hasQueryItem(QStringLiteral("access_token"))) {
        // Such a link carries tokens but no user. Fetching the user with the token fills that gap,
        // and a token the backend refuses throws before a session is set.
        const QString token = value("access_token");
        auto request = authRequest("GET", QStringLiteral("user"), QString(), nullptr, token);
        nlohmann::json user = co_await std::move(request);
        nlohmann::json json{{"access_token", token.toStdString()},
                            {"refresh_token", value("refresh_token").toStdString()},
                            {"token_type", value("token_type").isEmpty() ? "bearer" : value("token_type").toStdString()},
                            {"user", user.is_object() ? user : nlohmann::json::object()}};
        bool ok = false;
        const qint64 expiresAt = value("expires_at").toLongLong(&ok);
        // A time that is missing or not a number is left out, and AuthSession::fromJson() then
        // falls back on the other one or on one hour.
        if (ok) json["expires_at"] = expiresAt;
        const qint64 expiresIn = value("expires_in").toLongLong(&ok);
        if (ok) json["expires_in"] = expiresIn;
        session = AuthSession::fromJson(json, QDateTime::currentDateTimeUtc());
        setSession(session, AuthEvent::signedIn);
    } else {
        throw AuthError(QStringLiteral("O endereço não traz uma sessão."), std::nullopt, 0);
    }
    // Sent after the signedIn change, once the session is set, so a listener that asks for the new
    // password can already call updateUser().
    if (recovery) changes_.add(AuthStateChange{AuthEvent::passwordRecovery, session_});
    co_return session;
}

}  // namespace murvello::backend
