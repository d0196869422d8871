// The routes of /auth/v1, each a named step: the token grants (password,
// refresh, PKCE), sign-up, the e-mail code and link, resend and recover, the
// user, logout and the provider sign-in.

#include "servers/auth/accounts.h"

#include <QCryptographicHash>
#include <QUrlQuery>
#include <QUuid>

#include "servers/auth/backend_secrets.h"
#include "servers/http/json_fields.h"

namespace murvello::local_backend::auth {

using json = nlohmann::json;

namespace auth_routes {

QString challengeOf(const QString& verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

HttpResponse redirect(const QUrl& location) {
    HttpResponse response = HttpResponse::text(303, {});
    response.headers.append({"Location", location.toString(QUrl::FullyEncoded).toUtf8()});
    return response;
}

}  // namespace auth_routes

using auth_routes::challengeOf;
using auth_routes::redirect;

// Each route: a scripted answer, else the key (but for the pages a browser
// opens, which carry none); a request without it touches nothing of the
// accounts. Then sign-ups and tokens that ran out go, and the step's changes
// are written in one transaction before it is answered: a change that did
// not reach the file is answered as failed and forgotten.
void Accounts::route(HttpServer& http) {
    const auto on = [this, &http](const QByteArray& method, const char* path, HttpResponse (Accounts::*step)(const HttpRequest&),
                                  bool keyed = true) {
        http.route(method, QString::fromLatin1(path), [this, step, keyed](const HttpRequest& request) {
            if (auto script = house_.scripted(request)) return *script;
            if (keyed && !house_.hasKey(request))
                return authError(401, QStringLiteral("no_api_key"), QStringLiteral("No API key found in request"));
            return kept([&] {
                if (keyed) {
                    dropExpiredSignUps();
                    dropExpiredTokens();
                }
                return (this->*step)(request);
            });
        });
    };
    on("POST", "/auth/v1/token", &Accounts::tokenRequest);
    on("POST", "/auth/v1/signup", &Accounts::signUp);
    on("POST", "/auth/v1/verify", &Accounts::verifyCode);
    on("GET", "/auth/v1/verify", &Accounts::openEmailLink, false);
    on("POST", "/auth/v1/resend", &Accounts::resendConfirmation);
    on("POST", "/auth/v1/recover", &Accounts::recoverPassword);
    on("GET", "/auth/v1/user", &Accounts::currentUser);
    on("PUT", "/auth/v1/user", &Accounts::updateUser);
    on("POST", "/auth/v1/logout", &Accounts::logout);
    on("GET", "/auth/v1/authorize", &Accounts::authorizeProvider, false);
}

HttpResponse Accounts::kept(const std::function<HttpResponse()>& step) {
    const auto failed = [this](const std::exception& error) {
        return authError(house_.failureStatus(error), QStringLiteral("unexpected_failure"),
                         QStringLiteral("The change could not be kept: %1").arg(QString::fromUtf8(error.what())));
    };
    house_.beginWrites();
    HttpResponse response;
    try {
        response = step();
    } catch (const std::exception& error) {
        house_.endWrites(false);
        return failed(error);
    }
    try {
        house_.endWrites(true);
    } catch (const std::exception& error) {
        return failed(error);
    }
    return response;
}

HttpResponse Accounts::tokenRequest(const HttpRequest& request) {
    const json body = parseBody(request.body);
    const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
    if (grant == QLatin1String("password")) return passwordGrant(body);
    if (grant == QLatin1String("refresh_token")) return refreshGrant(body);
    if (grant == QLatin1String("pkce")) return pkceGrant(body);
    return authError(400, QStringLiteral("validation_failed"), QStringLiteral("unsupported_grant_type"));
}

HttpResponse Accounts::passwordGrant(const json& body) {
    const QString email = textField(body, "email").toLower();
    if (auto wait = throttled(email)) return *wait;
    const auto found = users_.constFind(email);
    const QString typed = textField(body, "password");
    if (found == users_.constEnd() || !secrets::passwordMatches(found->passwordHash, typed)) {
        noteAttempt(email, false);
        return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    }
    noteAttempt(email, true);
    if (!found->confirmed)
        return authError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    if (secrets::isLegacyHash(found->passwordHash)) users_[email].passwordHash = secrets::hashPassword(typed);
    return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
}

HttpResponse Accounts::refreshGrant(const json& body) {
    const QString digest = secrets::digest(textField(body, "refresh_token"));
    const auto found = refreshTokens_.constFind(digest);
    if (found == refreshTokens_.constEnd() || !users_.contains(found->email))
        return authError(400, QStringLiteral("refresh_token_not_found"),
                         QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    const Token token = found.value();
    refreshTokens_.remove(digest);  // rotated, in the same session
    return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(token.email, token.session).dump()));
}

HttpResponse Accounts::pkceGrant(const json& body) {
    const QString digest = secrets::digest(textField(body, "auth_code"));
    const auto found = authCodes_.constFind(digest);
    if (found == authCodes_.constEnd() || found->expiresAt <= nowSeconds() || !users_.contains(found->email))
        return authError(404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state, no valid flow state found"));
    const QString email = found->email;
    const QString challenge = found->challenge;
    if (challengeOf(textField(body, "code_verifier")) != challenge)
        return authError(400, QStringLiteral("bad_code_verifier"),
                         QStringLiteral("code challenge does not match previously saved code verifier"));
    authCodes_.remove(digest);
    return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
}

HttpResponse Accounts::signUp(const HttpRequest& request) {
    const json body = parseBody(request.body);
    const QString email = textField(body, "email").toLower();
    const QString password = textField(body, "password");
    if (auto large = metadataTooLarge(body)) return *large;
    const bool exists = users_.contains(email);
    if (exists && !confirmationRequired_)
        return authError(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
    if (exists && users_.value(email).confirmed) {
        // With confirmation on, an address that has an account answers like a
        // new one, so the answer does not tell who has an account: a user
        // that is not the stored one and has no identities, and no e-mail.
        json fake = user(email);
        fake["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        fake["identities"] = json::array();
        fake["user_metadata"] = json::object();
        fake.erase("email_confirmed_at");
        fake.erase("confirmed_at");
        return HttpResponse::json(200, QByteArray::fromStdString(fake.dump()));
    }
    if (password.size() < 6)
        return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
    const json metadata = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
    if (exists) {
        // An address that signed up and has not confirmed yet gets a new
        // e-mail, as a resend would, and nothing else: whoever signs it up
        // again (the owner who lost the e-mail, or a stranger) changes
        // neither the password, the details nor the code challenge of the
        // first sign-up, and the answer shows only what this one sent.
        if (auto wait = emailTooSoon(email)) return *wait;
        sendEmail(email, QStringLiteral("signup"), challenges_.value(email), redirectTarget(request));
        house_.changed();
        json answer = user(email);
        answer["user_metadata"] = metadata;
        return HttpResponse::json(200, QByteArray::fromStdString(answer.dump()));
    }
    addUser(email, password, metadata, {{"provider", "email"}, {"providers", {"email"}}}, !confirmationRequired_);
    addProfile(email);
    if (!confirmationRequired_) return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
    sendEmail(email, QStringLiteral("signup"), textField(body, "code_challenge"), redirectTarget(request));
    house_.changed();
    return HttpResponse::json(200, QByteArray::fromStdString(user(email).dump()));
}

HttpResponse Accounts::verifyCode(const HttpRequest& request) {
    const json body = parseBody(request.body);
    const QString email = textField(body, "email").toLower();
    // An address with no code pending counts its tries all the same, so the
    // answers do not tell which addresses have one.
    const bool pendingCode = users_.contains(email) && otps_.contains(email);
    const QString noCodeKey = QStringLiteral("#code ") + email;
    if (auto wait = pendingCode ? codeThrottled(email) : throttled(noCodeKey)) return *wait;
    const EmailCode pending = otps_.value(email);
    if (!pendingCode || pending.digest.isEmpty() || pending.expiresAt <= nowSeconds() ||
        pending.digest != secrets::digest(textField(body, "token"))) {
        if (pendingCode) noteCodeAttempt(email);
        else noteAttempt(noCodeKey, false);
        return authError(403, QStringLiteral("otp_expired"), QStringLiteral("Token has expired or is invalid"));
    }
    // The mailbox is proven: the password's wait ends too.
    noteAttempt(email, true);
    otps_.remove(email);
    sentCodes_.remove(email);
    dropLinks(email);
    users_[email].confirmed = true;
    return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
}

// The link of the e-mail, opened in a browser: back to the allowed redirect
// (else the site) with only a code when the request carried a code
// challenge, else with the session and the link's type in the fragment.
HttpResponse Accounts::openEmailLink(const HttpRequest& request) {
    const QString token = request.query.queryItemValue(QStringLiteral("token"));
    const QString type = request.query.queryItemValue(QStringLiteral("type"));
    const Token link = linkTokens_.take(secrets::digest(token));
    const QString email = link.expiresAt > nowSeconds() && users_.contains(link.email) ? link.email : QString();
    const QUrl target = redirectTarget(request);
    if (email.isEmpty()) {
        QUrl failed = target;
        failed.setFragment(QStringLiteral("error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired"));
        return redirect(failed);
    }
    users_[email].confirmed = true;
    otps_.remove(email);
    sentCodes_.remove(email);
    noteAttempt(email, true);
    house_.changed();
    const QString challenge = challenges_.take(email);
    if (!challenge.isEmpty()) {
        const QString code = secrets::randomUuid();
        authCodes_[secrets::digest(code)] = AuthCode{email, challenge, nowSeconds() + kEmailCodeSeconds};
        QUrl withCode = target;
        QUrlQuery query(withCode.query());
        query.addQueryItem(QStringLiteral("code"), code);
        withCode.setQuery(query);
        return redirect(withCode);
    }
    const json session = sessionFor(email);
    QUrl withSession = target;
    withSession.setFragment(QStringLiteral("access_token=%1&expires_at=%2&expires_in=%3&refresh_token=%4&token_type=bearer&type=%5")
                                .arg(QString::fromStdString(session["access_token"].get<std::string>()))
                                .arg(session["expires_at"].get<qint64>())
                                .arg(tokenLifetime_)
                                .arg(QString::fromStdString(session["refresh_token"].get<std::string>()), type));
    return redirect(withSession);
}

HttpResponse Accounts::resendConfirmation(const HttpRequest& request) {
    const QString email = textField(parseBody(request.body), "email").toLower();
    if (auto wait = emailTooSoon(email)) return *wait;
    if (users_.contains(email) && !users_[email].confirmed)
        sendEmail(email, QStringLiteral("signup"), challenges_.value(email), redirectTarget(request));
    return HttpResponse::json(200, "{}");
}

HttpResponse Accounts::recoverPassword(const HttpRequest& request) {
    const json body = parseBody(request.body);
    const QString email = textField(body, "email").toLower();
    if (auto wait = emailTooSoon(email)) return *wait;
    if (users_.contains(email)) sendEmail(email, QStringLiteral("recovery"), textField(body, "code_challenge"), redirectTarget(request));
    return HttpResponse::json(200, "{}");
}

HttpResponse Accounts::currentUser(const HttpRequest& request) {
    const TokenCheck check = checkAccessToken(request.header("Authorization"));
    if (check.state != TokenState::live) return refusedToken(check);
    return HttpResponse::json(200, QByteArray::fromStdString(user(check.email).dump()));
}

HttpResponse Accounts::updateUser(const HttpRequest& request) {
    const TokenCheck check = checkAccessToken(request.header("Authorization"));
    if (check.state != TokenState::live) return refusedToken(check);
    const std::optional<QString> email = check.email;
    const json body = parseBody(request.body);
    if (auto large = metadataTooLarge(body)) return *large;
    const QString password = textField(body, "password");
    if (!password.isEmpty()) {
        if (password.size() < 6)
            return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
        users_[*email].passwordHash = secrets::hashPassword(password);
        // A new password ends every other sign-in of the account.
        endSessions(*email, QString::fromUtf8(request.header("Authorization").mid(7)));
    }
    return HttpResponse::json(200, QByteArray::fromStdString(user(*email).dump()));
}

HttpResponse Accounts::logout(const HttpRequest& request) {
    const QString token = QString::fromUtf8(request.header("Authorization").mid(7));
    const TokenCheck check = checkAccessToken(request.header("Authorization"));
    if (check.state != TokenState::live) return refusedToken(check);
    const std::optional<QString> email = check.email;
    // Scope global (the default) ends every session of the user, local
    // this one, others every one but this.
    const QString scope = request.query.queryItemValue(QStringLiteral("scope"));
    if (scope == QLatin1String("others")) {
        endSessions(*email, token);
    } else if (scope == QLatin1String("local")) {
        const QString session = accessTokens_.value(secrets::digest(token)).session;
        for (auto* tokens : {&accessTokens_, &refreshTokens_})
            tokens->removeIf([&session](const Token& entry) { return entry.session == session; });
    } else {
        endSessions(*email);
    }
    return HttpResponse::text(204, {});
}

HttpResponse Accounts::authorizeProvider(const HttpRequest& request) {
    if (!oauthUser_ || request.query.queryItemValue(QStringLiteral("provider")) != QLatin1String("google"))
        return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported provider: provider is not enabled"));
    const QString email = oauthUser_->toLower();
    if (!users_.contains(email))
        addUser(email, QString(), {{"display_name", "Google User"}}, {{"provider", "google"}, {"providers", {"google"}}}, true);
    const QString code = secrets::randomUuid();
    authCodes_[secrets::digest(code)] =
        AuthCode{email, request.query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded),
                 nowSeconds() + kEmailCodeSeconds};
    QUrl target = redirectTarget(request);
    QUrlQuery query(target.query());
    query.addQueryItem(QStringLiteral("code"), code);
    target.setQuery(query);
    return redirect(target);
}

}  // namespace murvello::local_backend::auth
