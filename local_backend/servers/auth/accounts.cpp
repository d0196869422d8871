// Accounts and what proves them: users, sessions (access and refresh
// tokens), e-mail codes and links, provider sign-in codes, the wait after
// wrong tries, and where e-mail links may lead back to.

#include "servers/auth/accounts.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

#include "servers/auth/access_tokens.h"
#include "servers/auth/backend_secrets.h"
#include "servers/http/json_fields.h"

namespace murvello::local_backend::auth {

using json = nlohmann::json;

// The lower-cased address is the account's key, so adding an address that is already stored
// replaces that account under a new id. An empty password leaves the hash empty. The profile row
// is not made here but by addProfile.
QString Accounts::addUser(const QString& email, const QString& password, json userMetadata, json appMetadata,
                                   bool confirmed) {
    User user;
    user.id = secrets::randomUuid();
    user.email = email.toLower();
    user.passwordHash = password.isEmpty() ? QString() : secrets::hashPassword(password);
    user.userMetadata = std::move(userMetadata);
    user.appMetadata = std::move(appMetadata);
    user.confirmed = confirmed;
    users_[user.email] = user;
    return user.id;
}

// The hosted backend makes the account's profile row as the account is
// made, from what the sign-up carried.
void Accounts::addProfile(const QString& email) {
    // The account must have been added first, since its id and metadata are read from the stored
    // entry.
    const User account = users_.value(email.toLower());
    // An existing profile is left as it is, so a second call changes nothing.
    if (!house_.rowsWhere(QStringLiteral("profiles"), QStringLiteral("id"), account.id.toStdString()).empty()) return;
    const std::string at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    const json& data = account.userMetadata;
    // The metadata comes from the client and may be of another shape. The object and key tests
    // come first because reading a missing key of a const json is undefined; a value that is not
    // text becomes null in the row.
    const auto text = [&data](const char* key) {
        return data.is_object() && data.contains(key) && data[key].is_string() ? data[key] : json();
    };
    house_.putRow(QStringLiteral("profiles"), json{{"id", account.id.toStdString()},
                                                   {"email", account.email.toStdString()},
                                                   {"display_name", text("display_name")},
                                                   {"locale", text("locale")},
                                                   {"created_at", at},
                                                   {"updated_at", at}});
}

QString Accounts::userId(const QString& email) const { return users_.value(email.toLower()).id; }

json Accounts::user(const QString& email) const {
    const User user = users_.value(email.toLower());
    json identities = json::array();
    const json providers = user.appMetadata.value("providers", json::array());
    for (const auto& provider : providers.is_array() ? providers : json::array()) {
        // The identity id is derived from the user id and the provider name, so it comes out the
        // same on each call without being stored.
        identities.push_back({{"identity_id", QUuid::createUuidV5(QUuid(), user.id + cellText(provider)).toString(QUuid::WithoutBraces).toStdString()},
                              {"id", user.id.toStdString()},
                              {"user_id", user.id.toStdString()},
                              {"provider", provider},
                              {"identity_data", {{"email", user.email.toStdString()}, {"sub", user.id.toStdString()}}},
                              {"email", user.email.toStdString()}});
    }
    json out{{"id", user.id.toStdString()},
             {"aud", "authenticated"},
             {"role", "authenticated"},
             {"email", user.email.toStdString()},
             {"phone", ""},
             {"user_metadata", user.userMetadata},
             {"app_metadata", user.appMetadata},
             {"identities", identities},
             {"is_anonymous", false}};
    // No confirmation time is stored, so both fields get one constant; on an unconfirmed account
    // they are absent.
    if (user.confirmed) out["email_confirmed_at"] = out["confirmed_at"] = "2026-01-01T00:00:00Z";
    return out;
}

// The signature first: what this backend did not sign is not looked up at
// all. A signed token is live while its session is (a sign-out, a new
// password or a removed account end it before its expiry).
Accounts::TokenCheck Accounts::checkAccessToken(const QByteArray& authorization) const {
    // The scheme is matched with its case and its one space, seven characters in all, which mid(7)
    // then skips.
    if (!authorization.startsWith("Bearer ")) return {};
    const QString token = QString::fromUtf8(authorization.mid(7));
    const auto claims = jwt::verify(token, signingKey_);
    if (!claims) return {};
    // Expiry is judged before the lookup because dropExpiredTokens removes old entries: in the
    // other order a swept token would be reported as an ended session instead of an expired one.
    if (integerField(*claims, "exp") <= nowSeconds()) return {TokenState::expired, {}};
    // Tokens are stored under their digest, so the presented one is hashed to find it. A missing
    // entry, a stored expiry that has passed and a removed account all count as an ended session.
    const auto found = accessTokens_.constFind(secrets::digest(token));
    if (found == accessTokens_.constEnd() || found->expiresAt <= nowSeconds() || !users_.contains(found->email))
        return {TokenState::sessionEnded, {}};
    return {TokenState::live, found->email};
}

std::optional<QString> Accounts::userForToken(const QByteArray& authorization) const {
    const TokenCheck check = checkAccessToken(authorization);
    if (check.state != TokenState::live) return std::nullopt;
    return check.email;
}

std::optional<QString> Accounts::userIdForToken(const QByteArray& authorization) const {
    const auto email = userForToken(authorization);
    if (!email) return std::nullopt;
    return users_.value(*email).id;
}

// Ends the sessions of all accounts at once. Pending e-mail codes, links and provider codes are
// left alone.
void Accounts::revokeSessions() {
    accessTokens_.clear();
    refreshTokens_.clear();
}

// Ends the sessions of one address, except the one that keepAccessToken belongs to. With sign-ins
// A and B and a token of A given, both tokens of B go and those of A stay. A token that is empty
// or not stored yields an empty session, and then nothing is kept. The address is compared as
// given, so it must already be in lower case.
void Accounts::endSessions(const QString& email, const QString& keepAccessToken) {
    const QString kept = keepAccessToken.isEmpty() ? QString()
                                                   : accessTokens_.value(secrets::digest(keepAccessToken)).session;
    const auto sweep = [&](Tokens& tokens) {
        tokens.removeIf([&](const Token& token) { return token.email == email && (kept.isEmpty() || token.session != kept); });
    };
    // Both maps are swept: a refresh token left behind would outlive the access token it was
    // issued with.
    sweep(accessTokens_);
    sweep(refreshTokens_);
    house_.changed();
}

// Only compares: it neither counts the try nor looks at a running wait, which noteAttempt and
// throttled do. An unknown address is simply false.
bool Accounts::checkPassword(const QString& email, const QString& typed) const {
    const auto found = users_.constFind(email.toLower());
    return found != users_.constEnd() && secrets::passwordMatches(found->passwordHash, typed);
}

std::optional<qint64> Accounts::attemptWait(const QString& email) const {
    const qint64 until = attempts_.value(email.toLower()).waitUntil;
    const qint64 now = nowSeconds();
    // A wait that ends in this very second is over, so a returned value is at least 1.
    if (until <= now) return std::nullopt;
    return until - now;
}

namespace accounts_waits {

// The wait after the `wrong`-th wrong try: none for the free ones, then
// doubling, never longer than the cap.
qint64 waitAfter(int wrong) {
    // The try that brings the count up to kFreeAttempts is the first to cost a wait. That one
    // gives kFirstWaitSeconds, the next twice that, and the third after it eight times, until
    // kLongestWaitSeconds cuts it off.
    if (wrong < Accounts::kFreeAttempts) return 0;
    // The count can grow without end, so the shift is held to 16 (a factor of 65536); a shift as
    // wide as the type would be undefined.
    const int doublings = std::min(wrong - Accounts::kFreeAttempts, 16);
    return std::min<qint64>(qint64(Accounts::kFirstWaitSeconds) << doublings, Accounts::kLongestWaitSeconds);
}

HttpResponse tooSoon(const char* code, qint64 seconds) {
    const json body{{"code", 429},
                    {"error_code", code},
                    {"msg", QStringLiteral("For security purposes, you can only request this after %1 seconds.")
                                .arg(seconds)
                                .toStdString()}};
    return HttpResponse::json(429, QByteArray::fromStdString(body.dump()));
}

}  // namespace accounts_waits

// Counts password tries by address, whether or not an account exists under it. A right one forgets
// the count and any wait.
void Accounts::noteAttempt(const QString& email, bool right) {
    const QString key = email.toLower();
    if (right) {
        attempts_.remove(key);
        return;
    }
    // The count stays when a wait runs out, so the next wrong try after it waits longer rather
    // than starting over.
    Attempts& attempts = attempts_[key];
    ++attempts.wrong;
    if (const qint64 wait = accounts_waits::waitAfter(attempts.wrong)) attempts.waitUntil = nowSeconds() + wait;
}

std::optional<HttpResponse> Accounts::throttled(const QString& email) const {
    const auto wait = attemptWait(email);
    if (!wait) return std::nullopt;
    return accounts_waits::tooSoon("over_request_rate_limit", *wait);
}

// The pending code keeps its own count, apart from the password's: wrong
// passwords never hold the code back, and a newer code starts afresh.
std::optional<HttpResponse> Accounts::codeThrottled(const QString& email) const {
    // The address is looked up as given here and in the two methods below, so callers pass it in
    // the form sendEmail stored it under.
    const auto found = otps_.constFind(email);
    if (found == otps_.constEnd() || found->waitUntil <= nowSeconds()) return std::nullopt;
    return accounts_waits::tooSoon("over_request_rate_limit", found->waitUntil - nowSeconds());
}

void Accounts::noteCodeAttempt(const QString& email) {
    // With no code pending there is nothing to count against.
    EmailCode* found = otps_.find(email);
    if (!found) return;
    ++found->wrong;
    if (const qint64 wait = accounts_waits::waitAfter(found->wrong)) found->waitUntil = nowSeconds() + wait;
    // The count and the wait are stored with the code, so a restart does not reset them.
    house_.changed();
}

// While the pending code is being guessed at, new codes come no faster than
// the guesses it allows.
std::optional<HttpResponse> Accounts::emailTooSoon(const QString& email) const {
    // Below the free tries, or once the code has expired, a new e-mail may go out at once.
    const auto found = otps_.constFind(email);
    if (found == otps_.constEnd() || found->wrong < kFreeAttempts || found->expiresAt <= nowSeconds())
        return std::nullopt;
    // Measured from when the last e-mail was sent. sendEmail sets the wrong count back to 0, so
    // without this gap asking for a new code would lift the wait on the old one.
    const qint64 next = found->sentAt + kGuessedEmailSeconds;
    if (next <= nowSeconds()) return std::nullopt;
    return accounts_waits::tooSoon("over_email_send_rate_limit", next - nowSeconds());
}

std::optional<HttpResponse> Accounts::metadataTooLarge(const json& body) const {
    if (!body.is_object() || !body.contains("data")) return std::nullopt;
    // The size is that of the data written out as compact JSON, in bytes; exactly
    // kUserMetadataBytes still passes.
    if (body["data"].dump().size() <= std::size_t(kUserMetadataBytes)) return std::nullopt;
    return authError(413, QStringLiteral("request_too_large"),
                     QStringLiteral("User metadata may be at most %1 bytes.").arg(kUserMetadataBytes));
}

// A sign-up nobody confirmed goes with its last code and link: the address
// is free again and nothing of it is kept.
void Accounts::dropExpiredSignUps() {
    const qint64 now = nowSeconds();
    QStringList expired;
    QStringList ids;
    // Addresses and ids are collected first because removeUser changes the map being walked, and
    // takes away the entry that holds the id needed for the profile row. A pendingUntil of 0 means
    // no deadline was set, so such an account stays, confirmed or not.
    for (const auto& user : users_) {
        if (user.confirmed || user.pendingUntil == 0 || user.pendingUntil > now) continue;
        expired.push_back(user.email);
        ids.push_back(user.id);
    }
    if (expired.isEmpty()) return;
    for (const QString& email : expired) removeUser(email);
    for (const QString& id : ids) house_.deleteRows(QStringLiteral("profiles"), QStringLiteral("id"), id.toStdString());
}

void Accounts::dropExpiredTokens() {
    const qint64 now = nowSeconds();
    // Sweeps at most once in 60 seconds. After a sweep at 1000, a call at 1059 returns and one at
    // 1060 sweeps. A clock set back to 990 sweeps as well; otherwise nothing would be removed
    // until it caught up.
    if (now >= tokensSweptAt_ && now < tokensSweptAt_ + 60) return;
    tokensSweptAt_ = now;
    // An expiry of 0 means the entry does not run out. Refresh tokens carry it, which is why their
    // map is not swept here.
    const auto ended = [now](qint64 expiresAt) { return expiresAt != 0 && expiresAt <= now; };
    accessTokens_.removeIf([&](const Token& token) { return ended(token.expiresAt); });
    linkTokens_.removeIf([&](const Token& token) { return ended(token.expiresAt); });
    authCodes_.removeIf([&](const AuthCode& code) { return ended(code.expiresAt); });
}

// Whatever was sent to the address goes with the account: nothing it held
// opens anything afterwards.
void Accounts::removeUser(const QString& email) {
    // Clears what this class holds for the address; rows in the tables, the profile among them,
    // are the caller's to delete, as dropExpiredSignUps does. Link tokens and provider codes are
    // not keyed by address, so they are found by the address they carry.
    const QString key = email.toLower();
    users_.remove(key);
    endSessions(key);
    otps_.remove(key);
    sentCodes_.remove(key);
    links_.remove(key);
    challenges_.remove(key);
    attempts_.remove(key);
    dropLinks(key);
    authCodes_.removeIf([&key](const AuthCode& code) { return code.email == key; });
    house_.changed();
}

// The access token carries, as the hosted service's does, who it is for and
// which sign-in; only its digest is kept, as the refresh token's.
json Accounts::sessionFor(const QString& email, QString sessionId) {
    // An empty id starts a new sign-in, and a given one continues it: the new tokens then share
    // the session of the earlier ones, so endSessions keeps or ends them together. The earlier
    // tokens are not removed here.
    if (sessionId.isEmpty()) sessionId = secrets::randomUuid();
    const qint64 issuedAt = nowSeconds();
    const qint64 expiresAt = issuedAt + tokenLifetime_;
    // The address must be the lower-case key of a stored account, as the claims are filled from
    // that entry.
    const User& account = users_[email];
    QString issuer = house_.baseUrl().toString();
    issuer += QStringLiteral("/auth/v1");
    const json claims{{"iss", issuer.toStdString()},
                      {"sub", account.id.toStdString()},
                      {"aud", "authenticated"},
                      {"exp", expiresAt},
                      {"iat", issuedAt},
                      {"email", account.email.toStdString()},
                      {"phone", ""},
                      {"role", "authenticated"},
                      {"aal", "aal1"},
                      {"session_id", sessionId.toStdString()},
                      {"is_anonymous", false},
                      // Each token its own, even two of one sign-in within a second.
                      {"jti", secrets::randomUuid().toStdString()}};
    const QString access = jwt::sign(claims, signingKey_);
    const QString refresh = secrets::randomToken();
    // The tokens in clear exist only in the answer returned below; what stays is their digests.
    // The access entry repeats the expiry in the claims, so it can be swept without the token.
    accessTokens_[secrets::digest(access)] = Token{email, sessionId, expiresAt};
    // The refresh token is stored with expiry 0, so it lasts until its session is ended.
    refreshTokens_[secrets::digest(refresh)] = Token{email, sessionId, 0};
    return {{"access_token", access.toStdString()},
            {"token_type", "bearer"},
            {"expires_in", tokenLifetime_},
            {"expires_at", expiresAt},
            {"refresh_token", refresh.toStdString()},
            {"user", user(email)}};
}

HttpResponse Accounts::refusedToken(const TokenCheck& check) const {
    switch (check.state) {
    case TokenState::sessionEnded:
        return authError(403, QStringLiteral("session_not_found"),
                         QStringLiteral("Session from session_id claim in JWT does not exist"));
    case TokenState::expired:
        return authError(401, QStringLiteral("bad_jwt"),
                         QStringLiteral("invalid JWT: unable to parse or verify signature, token has invalid claims: "
                                        "token is expired"));
    // Both get the general answer below. A live token is not meant to be refused, and is listed so
    // that the switch covers it.
    case TokenState::invalid:
    case TokenState::live: break;
    }
    return authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: unable to parse or verify signature"));
}

HttpResponse Accounts::authError(int status, const QString& code, const QString& message) const {
    json body{{"code", status}, {"error_code", code.toStdString()}, {"msg", message.toStdString()}};
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

// Replaces whatever was pending for the address with a new code and a new link that expire
// together. redirectTo goes into the link as given; redirectTarget is what limits it to allowed
// addresses.
void Accounts::sendEmail(const QString& email, const QString& type, const QString& challenge,
                                  const QUrl& redirectTo) {
    // A newer e-mail ends the code and the link of the one before.
    const QString code = secrets::randomCode();
    const qint64 sentAt = nowSeconds();
    const qint64 expiresAt = sentAt + kEmailCodeSeconds;
    // The two zeros are the count of wrong tries and the wait, so a new code starts with all its
    // free tries.
    otps_[email] = EmailCode{secrets::digest(code), type, expiresAt, sentAt, 0, 0};
    // Each new e-mail moves the deadline of an unconfirmed sign-up, so dropExpiredSignUps does not
    // remove the account while its latest code is still good.
    if (User* user = users_.find(email); user && !user->confirmed) user->pendingUntil = expiresAt;
    // The code in clear is held in memory only; the stored entry has just its digest.
    sentCodes_[email] = code;
    // A request without a challenge must also clear the one before, or the new code would be tied
    // to an older request.
    if (challenge.isEmpty()) challenges_.remove(email);
    else challenges_[email] = challenge;
    // This has to come before the new token is added, since dropLinks removes all link tokens of
    // the address.
    dropLinks(email);
    const QString linkToken = secrets::randomToken();
    linkTokens_[secrets::digest(linkToken)] = Token{email, QString(), expiresAt};
    QUrl link = house_.baseUrl();
    link.setPath(QStringLiteral("/auth/v1/verify"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), linkToken);
    query.addQueryItem(QStringLiteral("type"), type);
    // The address is percent-encoded before it is added, so that separators of its own stay inside
    // this one value: "a&b" goes in as "a%26b" and does not start another parameter.
    query.addQueryItem(QStringLiteral("redirect_to"),
                       QString::fromUtf8(QUrl::toPercentEncoding(redirectTo.toString(QUrl::FullyEncoded))));
    link.setQuery(query);
    links_[email] = link;
    // Called last, when the code and link are in place, so they already work if the observer uses
    // them straight away.
    if (mailObserver_) mailObserver_(email, type, code, link);
}

bool Accounts::redirectAllowed(const QString& address) const {
    const QUrl target(address);
    // A request without redirect_to arrives here as an empty address and is turned down, which
    // leads redirectTarget to the site URL.
    if (address.isEmpty() || !target.isValid()) return false;
    // A redirect back to the site's own host is always allowed.
    if (!target.host().isEmpty() && target.host() == siteUrl_.host()) return true;
    for (const QString& pattern : redirectAllowList_) {
        // Patterns for other schemes, such as an app's own, are compared whole and know no
        // wildcards.
        if (!pattern.startsWith(QLatin1String("http"))) {
            if (address == pattern) return true;
            continue;
        }
        // Globs: "*" stays within one host label or path segment, "**" does not.
        QString regex;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern.mid(i, 2) == QLatin1String("**")) {
                regex += QStringLiteral(".*");
                ++i;
            } else if (pattern[i] == QLatin1Char('*')) {
                regex += QStringLiteral("[^./]*");
            } else if (pattern[i] == QLatin1Char('?')) {
                regex += QStringLiteral("[^./]");
            } else {
                // Escaped so that a dot in the pattern matches only a dot.
                regex += QRegularExpression::escape(QString(pattern[i]));
            }
        }
        // Anchored at both ends: the pattern must cover the whole address, not just occur
        // somewhere in it.
        if (QRegularExpression(QRegularExpression::anchoredPattern(regex)).match(address).hasMatch()) return true;
    }
    return false;
}

QUrl Accounts::redirectTarget(const HttpRequest& request) const {
    const QString wanted = request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    // An address that is not allowed is no error; the user is sent to the site URL instead.
    return redirectAllowed(wanted) ? QUrl(wanted) : siteUrl_;
}

void Accounts::dropLinks(const QString& email) {
    // The map is keyed by digest, so the tokens of an address are found by going through the
    // values. The link kept in links_ is not touched.
    linkTokens_.removeIf([&email](const Token& token) { return token.email == email; });
}

// --- keeping the data -------------------------------------------------------

json Accounts::userEntry(const User& user) {
    // restore reads these same names, so a field renamed here alone is lost at the next load. A
    // lost "confirmed" would even read as true.
    return {{"id", user.id.toStdString()},
            {"email", user.email.toStdString()},
            {"password_hash", user.passwordHash.toStdString()},
            {"user_metadata", user.userMetadata},
            {"app_metadata", user.appMetadata},
            {"confirmed", user.confirmed},
            {"pending_until", user.pendingUntil}};
}

json Accounts::tokenEntry(const Token& token) {
    return {{"email", token.email.toStdString()}, {"session", token.session.toStdString()}, {"expires_at", token.expiresAt}};
}

json Accounts::codeEntry(const EmailCode& code) {
    return {{"digest", code.digest.toStdString()}, {"type", code.type.toStdString()}, {"expires_at", code.expiresAt},
            {"sent_at", code.sentAt},          {"wrong", code.wrong},               {"wait_until", code.waitUntil}};
}

json Accounts::authCodeEntry(const AuthCode& code) {
    return {{"email", code.email.toStdString()}, {"challenge", code.challenge.toStdString()}, {"expires_at", code.expiresAt}};
}

// The whole stored state at once. Password tries and the codes and links in clear are left out, so
// they do not outlast the process. The "format" number that restore looks for is not set here
// either; stored without it, the snapshot gives back the users but none of the tokens or codes.
json Accounts::snapshot() const {
    json users = json::array();
    for (const auto& user : users_) users.push_back(userEntry(user));
    const auto all = [](const auto& map, const auto& entry) {
        json out = json::object();
        for (auto it = map.begin(); it != map.end(); ++it) out[it.key().toStdString()] = entry(it.value());
        return out;
    };
    return {{"users", users},
            {"access_tokens", all(accessTokens_, tokenEntry)},
            {"refresh_tokens", all(refreshTokens_, tokenEntry)},
            {"otps", all(otps_, codeEntry)},
            {"link_tokens", all(linkTokens_, tokenEntry)},
            {"challenges", all(challenges_, [](const QString& challenge) { return json(challenge.toStdString()); })},
            {"auth_codes", all(authCodes_, authCodeEntry)}};
}

std::vector<Accounts::Change> Accounts::takeChanges() {
    std::vector<Change> changes;
    const auto collect = [&changes](const char* kind, auto& map, const auto& entry) {
        for (const QString& key : map.takeChanged()) {
            // A changed key that is no longer in its map was removed, and is reported with no
            // value so that the stored copy can be deleted.
            const auto found = map.constFind(key);
            changes.push_back(Change{kind, key.toStdString(),
                                     found == map.constEnd() ? std::nullopt : std::optional<json>(entry(*found))});
        }
    };
    // The kinds are the names snapshot uses, and the same entry functions build the values, so
    // both ways of storing give the same data.
    collect("users", users_, userEntry);
    collect("access_tokens", accessTokens_, tokenEntry);
    collect("refresh_tokens", refreshTokens_, tokenEntry);
    collect("otps", otps_, codeEntry);
    collect("link_tokens", linkTokens_, tokenEntry);
    collect("challenges", challenges_, [](const QString& challenge) { return json(challenge.toStdString()); });
    collect("auth_codes", authCodes_, authCodeEntry);
    return changes;
}

void Accounts::markAllChanged() {
    // The same seven maps as in takeChanges; one missing here would be left out when everything is
    // to be written again.
    users_.markAll();
    accessTokens_.markAll();
    refreshTokens_.markAll();
    otps_.markAll();
    linkTokens_.markAll();
    challenges_.markAll();
    authCodes_.markAll();
}

QHash<QString, Accounts::Token> Accounts::tokensFrom(const json& object) {
    QHash<QString, Token> out;
    if (!object.is_object()) return out;
    for (const auto& item : object.items())
        out.insert(QString::fromStdString(item.key()),
                   Token{textField(item.value(), "email"), textField(item.value(), "session"), integerField(item.value(), "expires_at")});
    return out;
}

// Data written before tokens were kept as digests holds them in clear: those
// sessions and codes end.
void Accounts::restore(const json& state) {
    // The users are gathered in a map of their own and swapped in as a whole, so accounts held
    // before the call do not mix with the restored ones. If two entries share an address, the
    // later one wins.
    QMap<QString, User> users;
    const json stored = state.value("users", json::array());
    for (const auto& entry : stored.is_array() ? stored : json::array()) {
        if (!entry.is_object()) continue;
        User user;
        user.id = textField(entry, "id");
        user.email = textField(entry, "email");
        user.passwordHash = textField(entry, "password_hash");
        user.userMetadata = entry.value("user_metadata", json::object());
        user.appMetadata = entry.value("app_metadata", json::object());
        // Only an explicit false makes an account unconfirmed. An entry without the field, or with
        // something other than a boolean, counts as confirmed, so its owner is not locked out.
        const json confirmed = entry.value("confirmed", json(true));
        user.confirmed = !confirmed.is_boolean() || confirmed.get<bool>();
        user.pendingUntil = integerField(entry, "pending_until");
        // The address is the map's key and the id ties the account to its rows, so an entry
        // lacking either is skipped.
        if (user.id.isEmpty() || user.email.isEmpty()) continue;
        users[user.email] = user;
    }
    users_.reset(std::move(users));
    sentCodes_.clear();
    links_.clear();
    // A missing format reads as 1. Then the six token and code maps below start empty, while the
    // users above are kept.
    const bool digests = state.value("format", json(1)) == json(2);
    accessTokens_.reset(digests ? tokensFrom(state.value("access_tokens", json::object())) : QHash<QString, Token>());
    refreshTokens_.reset(digests ? tokensFrom(state.value("refresh_tokens", json::object())) : QHash<QString, Token>());
    linkTokens_.reset(digests ? tokensFrom(state.value("link_tokens", json::object())) : QHash<QString, Token>());
    QHash<QString, EmailCode> otps;
    QHash<QString, QString> challenges;
    QHash<QString, AuthCode> codes;
    if (digests) {
        const json storedOtps = state.value("otps", json::object());
        if (storedOtps.is_object()) {
            // The wrong count is held to 0 to 1000 before it is narrowed to int, so a damaged
            // value can neither overflow nor turn negative: -5 becomes 0 and 5000 becomes 1000.
            for (const auto& item : storedOtps.items())
                otps.insert(QString::fromStdString(item.key()),
                            EmailCode{textField(item.value(), "digest"), textField(item.value(), "type"),
                                      integerField(item.value(), "expires_at"), integerField(item.value(), "sent_at"),
                                      static_cast<int>(std::clamp<qint64>(integerField(item.value(), "wrong"), 0, 1000)),
                                      integerField(item.value(), "wait_until")});
        }
        const json storedChallenges = state.value("challenges", json::object());
        if (storedChallenges.is_object()) {
            for (const auto& item : storedChallenges.items())
                if (item.value().is_string())
                    challenges.insert(QString::fromStdString(item.key()), QString::fromStdString(item.value().get<std::string>()));
        }
        const json storedCodes = state.value("auth_codes", json::object());
        if (storedCodes.is_object()) {
            for (const auto& item : storedCodes.items())
                codes.insert(QString::fromStdString(item.key()),
                             AuthCode{textField(item.value(), "email"), textField(item.value(), "challenge"),
                                      integerField(item.value(), "expires_at")});
        }
    }
    // Done for either format, so codes held before the call do not survive it.
    otps_.reset(std::move(otps));
    challenges_.reset(std::move(challenges));
    authCodes_.reset(std::move(codes));
}

}  // namespace murvello::local_backend::auth
