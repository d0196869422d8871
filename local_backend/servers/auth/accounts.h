#pragma once

// The local backend's accounts and what proves them: users, sessions (access
// and refresh tokens), e-mail codes and links, provider sign-in codes, the
// wait after wrong tries, where e-mail links may lead back to, and the routes
// of /auth/v1 that use them. BackendServer owns one and hands it, through
// House, only what it needs of the rest of the backend.

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "servers/auth/backend_secrets.h"
#include "servers/auth/tracked_map.h"
#include "servers/http/http_server.h"

namespace murvello::local_backend::auth {

class Accounts {
public:
    using json = nlohmann::json;

    // What the accounts reach of the backend around them.
    struct House {
        // The backend's address: e-mail links point at it.
        std::function<QUrl()> baseUrl;
        // The stored data changed (accounts, sessions, codes).
        std::function<void()> changed;
        // A one-off answer a test set for this request, if any.
        std::function<std::optional<HttpResponse>(const HttpRequest&)> scripted;
        // Whether the request carries the publishable key.
        std::function<bool(const HttpRequest&)> hasKey;
        // An account's profile row is made as the account is, and goes
        // with an unconfirmed sign-up: the rows of a table by one column's
        // value, adding or replacing one by its id, removing them.
        std::function<json(const QString& table, const QString& column, const json& value)> rowsWhere;
        std::function<void(const QString& table, const json& row)> putRow;
        std::function<void(const QString& table, const QString& column, const json& value)> deleteRows;
        // Each route's changes (accounts and rows) land in one transaction,
        // before it is answered. A write within it throws when the store
        // refuses it, endWrites(true) when the writes did not reach the file
        // (and then nothing of them did); failureStatus tells the answer's
        // status for such a failure (503 for a lock held past the wait).
        std::function<void()> beginWrites;
        std::function<void(bool keep)> endWrites;
        std::function<int(const std::exception&)> failureStatus;
    };

    // E-mail codes, links and provider sign-in codes stop working this long
    // after they are sent, and a newer one ends the older ones. The sign-up
    // page tells the person the code is valid for ten minutes.
    static constexpr int kEmailCodeSeconds = 600;
    // Wrong passwords tolerated per address, and wrong tries tolerated per
    // e-mail code, before each further try waits, the wait doubling from
    // kFirstWaitSeconds up to kLongestWaitSeconds. The cap keeps a stranger's
    // tries from shutting the owner out for long; the e-mail link is never
    // counted, and a newer code starts its own count.
    static constexpr int kFreeAttempts = 5;
    static constexpr int kFirstWaitSeconds = 30;
    static constexpr int kLongestWaitSeconds = 300;
    // Once the pending code of an address waits after wrong tries, the next
    // e-mail to it goes no sooner than this after the last one: a newer code
    // starts its own count, so new codes must not come as fast as guesses.
    static constexpr int kGuessedEmailSeconds = 300;
    // The largest user metadata (as JSON text) a sign-up or an update keeps.
    static constexpr int kUserMetadataBytes = 16 * 1024;

    using MailObserver = std::function<void(const QString& email, const QString& type, const QString& code, const QUrl& link)>;

    explicit Accounts(House house) : house_(std::move(house)), signingKey_(secrets::randomKey()) {}

    // The routes of /auth/v1 (auth_routes.cpp).
    void route(HttpServer& http);

    QString addUser(const QString& email, const QString& password, json userMetadata, json appMetadata, bool confirmed);
    QString userId(const QString& email) const;
    json user(const QString& email) const;
    // What a bearer token is: an access token of a live session (its user's
    // e-mail), or why it is not one.
    enum class TokenState { live, invalid, expired, sessionEnded };
    struct TokenCheck {
        TokenState state = TokenState::invalid;
        QString email;
    };
    TokenCheck checkAccessToken(const QByteArray& authorization) const;
    // The user (e-mail) a bearer token belongs to, none when it is not a live
    // access token.
    std::optional<QString> userForToken(const QByteArray& authorization) const;
    // The id of that user (empty when the account is gone since).
    std::optional<QString> userIdForToken(const QByteArray& authorization) const;
    void revokeSessions();
    void endSessions(const QString& email, const QString& keepAccessToken = {});
    bool checkPassword(const QString& email, const QString& typed) const;
    void removeUser(const QString& email);
    std::optional<qint64> attemptWait(const QString& email) const;
    void noteAttempt(const QString& email, bool right);

    void setConfirmationRequired(bool required) { confirmationRequired_ = required; }
    void setAccessTokenLifetime(int seconds) { tokenLifetime_ = seconds; }
    // The key access tokens are signed with: random for each run unless the
    // program keeps one (a token signed under another key is no token).
    void setSigningKey(const QByteArray& key) { signingKey_ = key; }
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    QString lastOtp(const QString& email) const { return sentCodes_.value(email.toLower()); }
    QUrl lastEmailLink(const QString& email) const { return links_.value(email.toLower()); }
    void setSiteUrl(const QUrl& url) { siteUrl_ = url; }
    void setRedirectAllowList(const QStringList& patterns) { redirectAllowList_ = patterns; }
    void setMailObserver(MailObserver observer) { mailObserver_ = std::move(observer); }
    void setOAuthUser(const std::optional<QString>& email) { oauthUser_ = email; }

    // Users, sessions and pending codes and links, as JSON, and back (tokens
    // and codes as digests only).
    json snapshot() const;
    void restore(const json& state);

    // An entry of the kept state that changed since the last call: its kind
    // (a key of snapshot(): "users", "access_tokens", ...), its key (the
    // e-mail, a digest) and what it holds now, none when it went. Each is
    // kept as one row, so a request writes the entries it changed only.
    struct Change {
        std::string kind;
        std::string key;
        std::optional<json> value;
    };
    std::vector<Change> takeChanges();
    bool hasChanges() const {
        return users_.changed() || accessTokens_.changed() || refreshTokens_.changed() || otps_.changed() ||
               linkTokens_.changed() || challenges_.changed() || authCodes_.changed();
    }
    // Every entry counts as changed (the state is written afresh).
    void markAllChanged();

private:
    struct User {
        QString id;
        QString email;
        QString passwordHash;  // empty: no password (a provider's account)
        json userMetadata;
        json appMetadata;
        bool confirmed = true;
        // An unconfirmed sign-up goes once this passes with no newer e-mail
        // (epoch seconds; 0: kept, as for accounts made without an e-mail).
        qint64 pendingUntil = 0;
    };
    // Tokens and codes are kept by their digest (secrets::digest).
    struct Token {
        QString email;
        QString session;                         // the sign-in it belongs to
        qint64 expiresAt = 0;                    // epoch seconds; 0: none
    };
    struct EmailCode {
        QString digest;
        QString type;                            // "signup", "recovery"
        qint64 expiresAt = 0;
        qint64 sentAt = 0;
        int wrong = 0;                           // wrong tries at this code
        qint64 waitUntil = 0;
    };
    struct AuthCode {
        QString email;
        QString challenge;
        qint64 expiresAt = 0;
    };
    struct Attempts {
        int wrong = 0;
        qint64 waitUntil = 0;
    };

    qint64 nowSeconds() const { return clock_ ? clock_() : QDateTime::currentSecsSinceEpoch(); }
    void addProfile(const QString& email);
    json sessionFor(const QString& email, QString sessionId = {});
    std::optional<HttpResponse> throttled(const QString& email) const;
    std::optional<HttpResponse> codeThrottled(const QString& email) const;
    void noteCodeAttempt(const QString& email);
    std::optional<HttpResponse> emailTooSoon(const QString& email) const;
    std::optional<HttpResponse> metadataTooLarge(const json& body) const;
    void dropExpiredSignUps();
    // Access tokens, e-mail links and provider codes past their end go, at
    // most once a minute: they prove nothing any more.
    void dropExpiredTokens();
    HttpResponse authError(int status, const QString& code, const QString& message) const;
    // The answer to a bearer token that is not a live access token.
    HttpResponse refusedToken(const TokenCheck& check) const;
    void sendEmail(const QString& email, const QString& type, const QString& challenge, const QUrl& redirectTo);
    void dropLinks(const QString& email);
    bool redirectAllowed(const QString& address) const;
    QUrl redirectTarget(const HttpRequest& request) const;

    // The routes' steps (auth_routes.cpp).
    HttpResponse kept(const std::function<HttpResponse()>& step);
    HttpResponse tokenRequest(const HttpRequest& request);
    HttpResponse passwordGrant(const json& body);
    HttpResponse refreshGrant(const json& body);
    HttpResponse pkceGrant(const json& body);
    HttpResponse signUp(const HttpRequest& request);
    HttpResponse verifyCode(const HttpRequest& request);
    HttpResponse openEmailLink(const HttpRequest& request);
    HttpResponse resendConfirmation(const HttpRequest& request);
    HttpResponse recoverPassword(const HttpRequest& request);
    HttpResponse currentUser(const HttpRequest& request);
    HttpResponse updateUser(const HttpRequest& request);
    HttpResponse logout(const HttpRequest& request);
    HttpResponse authorizeProvider(const HttpRequest& request);

    static json userEntry(const User& user);
    static json tokenEntry(const Token& token);
    static json codeEntry(const EmailCode& code);
    static json authCodeEntry(const AuthCode& code);
    using Tokens = TrackedMap<QHash<QString, Token>>;
    static QHash<QString, Token> tokensFrom(const json& object);

    House house_;
    TrackedMap<QMap<QString, User>> users_;      // by lower-case e-mail
    Tokens accessTokens_;                        // digest -> token
    Tokens refreshTokens_;                       // digest -> token
    TrackedMap<QHash<QString, EmailCode>> otps_; // e-mail -> pending code
    QHash<QString, QString> sentCodes_;          // e-mail -> the code, this run only
    QHash<QString, QUrl> links_;                 // e-mail -> link, this run only
    Tokens linkTokens_;                          // digest -> e-mail link
    TrackedMap<QHash<QString, QString>> challenges_;  // e-mail -> pending code challenge
    TrackedMap<QHash<QString, AuthCode>> authCodes_;  // digest -> code
    qint64 tokensSweptAt_ = 0;
    QHash<QString, Attempts> attempts_;          // e-mail -> wrong tries
    QUrl siteUrl_{QStringLiteral("murvello://auth-callback")};
    // The loopback pages of the desktop Google sign-in.
    QStringList redirectAllowList_{QStringLiteral("http://localhost:43117/**"),
                                   QStringLiteral("http://localhost:43118/**")};
    MailObserver mailObserver_;
    std::function<qint64()> clock_;
    std::optional<QString> oauthUser_;
    QByteArray signingKey_;
    bool confirmationRequired_ = false;
    int tokenLifetime_ = 3600;
};

}  // namespace murvello::local_backend::auth
