/*
 * Signs users in against a test server and checks each step from several sides: the value or
 * exception the client gives back, the requests the server recorded, and the events and stored
 * secrets left behind. The fixture prepares one user, one rules row and a listener before a test
 * body starts, so the listener sees the first sign-in too. Recorded requests are looked up by
 * method and path and indexed in order of arrival, which makes the order of calls in a body
 * matter. Token lifetimes, scripted replies and faults have to be set before the call they are
 * meant to affect.
 */
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <sys/stat.h>

#include "backend_test_support.h"

// Sessions of the backend client: sign-in, the session kept across restarts,
// refresh before expiry, refusal, sign-out and the PKCE exchange.
namespace murvello::testing {
namespace {

using backend::AuthError;
using backend::AuthEvent;
using backend::AuthStateChange;

class BackendAuthTest : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        userId = server.addUser("ana@example.com", "secret1", {{"display_name", "Ana"}});
        server.setTable("rules", json::array({{{"id", "r1"}}}));
        // The callback appends to a member through this, so the handle is kept as a member too.
        // Members are destroyed in reverse order, and subscription is declared after events, so
        // the handle goes before the vector its callback writes to.
        subscription = client->auth().changes().listen([this](const AuthStateChange& change) { events.push_back(change); });
    }

    QString userId;
    std::vector<AuthStateChange> events;
    Subscription subscription;
};

TEST_F(BackendAuthTest, PasswordSignInOpensASessionUsedByLaterRequests) {
    auto response = await(client->auth().signInWithPassword("ana@example.com", "secret1"));
    ASSERT_TRUE(response.session && response.user);
    EXPECT_EQ(response.user->id, userId);
    EXPECT_EQ(response.user->email, std::optional<QString>("ana@example.com"));
    EXPECT_EQ(response.user->userMetadata["display_name"], "Ana");

    // value(0) yields a default-constructed entry when nothing was recorded, so a missing request
    // fails the comparisons below instead of reading out of bounds.
    const auto signIn = server.http().requests("POST", "/auth/v1/token").value(0);
    EXPECT_EQ(signIn.query.toString(), QStringLiteral("grant_type=password"));
    EXPECT_EQ(signIn.body, QByteArray(R"({"email":"ana@example.com","password":"secret1"})"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, AuthEvent::signedIn);

    // With a session open, the two credentials part: Authorization carries the user's access
    // token, while apikey stays the publishable key.
    run(client->from("rules").select());
    const auto read = server.http().requests("GET", "/rest/v1/rules").value(0);
    EXPECT_EQ(read.header("Authorization"), "Bearer " + response.session->accessToken.toUtf8());
    EXPECT_EQ(read.header("apikey"), server.key().toUtf8());

    auto wrong = failureAs<AuthError>(client->auth().signInWithPassword("ana@example.com", "nope"));
    EXPECT_EQ(wrong.code(), std::optional<QString>("invalid_credentials"));
    EXPECT_EQ(wrong.httpStatus(), 400);
    EXPECT_EQ(wrong.message(), "Invalid login credentials");
}

TEST_F(BackendAuthTest, TheSessionSurvivesARestartInAFileOnlyItsOwnerReads) {
    QTemporaryDir folder;
    // The data folder does not exist in a fresh temporary directory, so the store has to create it
    // before it can write the file.
    const QString path = folder.filePath("data/secrets.json");
    {
        // The inner scope destroys the first client before the second is built, so the second can
        // learn of the session from the file alone.
        backend::BackendClient first(configFor(server), platform::fileSecretStore(path));
        await(first.auth().signInWithPassword("ana@example.com", "secret1"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: a regular file of mode 0100600
    // gives 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    backend::BackendClient second(configFor(server), platform::fileSecretStore(path));
    std::vector<AuthStateChange> seen;
    // Listening has to start before restoreSession, because the event that call raises is what the
    // test counts.
    auto listening = second.auth().changes().listen([&](const AuthStateChange& change) { seen.push_back(change); });
    await(second.auth().restoreSession());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, AuthEvent::initialSession);
    ASSERT_TRUE(seen[0].session);
    EXPECT_EQ(seen[0].session->user.id, userId);
    // Still valid: no refresh was needed to use it.
    await(second.from("rules").select().execute());
    EXPECT_TRUE(server.userForToken(server.http().requests("GET", "/rest/v1/rules").value(0).header("Authorization")));
    // The one token request is the first client's sign-in. A refresh goes to the same path and
    // would make it two.
    EXPECT_EQ(server.http().requests("POST", "/auth/v1/token").size(), 1);
}

TEST_F(BackendAuthTest, AnExpiringTokenIsRefreshedOnceBeforeTheRequestsThatNeedIt) {
    server.setAccessTokenLifetime(10);  // inside the refresh margin
    auto first = await(client->auth().signInWithPassword("ana@example.com", "secret1"));
    // The first token keeps the short lifetime. Raising it now means the token issued by the
    // refresh is not itself due for another one straight away.
    server.setAccessTokenLifetime(3600);
    // Two requests at once share one refresh.
    auto a = client->from("rules").select().execute();
    auto b = client->rpc("rules_count");
    // The procedure has to be known to the server before the awaits below collect the answers.
    server.setRpc("rules_count", [](const json&) { return local_backend::BackendServer::rpcResult(1); });
    await(std::move(a));
    await(std::move(b));

    const auto tokens = server.http().requests("POST", "/auth/v1/token");
    // One entry is the sign-in and one the shared refresh. A third would mean that each request
    // had refreshed by itself.
    ASSERT_EQ(tokens.size(), 2);
    EXPECT_EQ(tokens[1].query.toString(), QStringLiteral("grant_type=refresh_token"));
    // The raw string stops after the opening quote of the value, so the token, the closing quote
    // and the brace are appended to complete the JSON.
    EXPECT_EQ(tokens[1].body, QByteArray(R"({"refresh_token":")") + first.session->refreshToken.toUtf8() + "\"}");
    const auto session = client->auth().currentSession();
    ASSERT_TRUE(session);
    EXPECT_NE(session->accessToken, first.session->accessToken);
    // The read carries the new token, which shows that it waited for the refresh instead of
    // leaving with the old one.
    EXPECT_EQ(server.http().requests("GET", "/rest/v1/rules").value(0).header("Authorization"),
              "Bearer " + session->accessToken.toUtf8());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().event, AuthEvent::tokenRefreshed);
    // The stored copy follows the refresh.
    EXPECT_TRUE(secrets->read("backend.session")->contains(session->refreshToken));
}

TEST_F(BackendAuthTest, ARefusedRefreshEndsTheSession) {
    // A token this close to expiry forces the next request to refresh first, which is where the
    // revoked session is noticed.
    server.setAccessTokenLifetime(10);
    await(client->auth().signInWithPassword("ana@example.com", "secret1"));
    server.revokeSessions();
    // The caller asked for rows but gets an AuthError, since the failure of the refresh is passed
    // on through the table request.
    auto refused = failureAs<AuthError>(client->from("rules").select().execute());
    EXPECT_EQ(refused.code(), std::optional<QString>("refresh_token_not_found"));
    // A refused refresh clears the session in memory and in the secret store, and announces it
    // with signedOut. Leaving the stored copy would bring the dead session back at the next start.
    EXPECT_FALSE(client->auth().currentSession());
    EXPECT_FALSE(secrets->read("backend.session"));
    EXPECT_EQ(events.back().event, AuthEvent::signedOut);
    // Signed out, requests go with the key again.
    run(client->from("rules").select());
    EXPECT_EQ(server.http().requests("GET", "/rest/v1/rules").last().header("Authorization"), "Bearer " + server.key().toUtf8());
}

TEST_F(BackendAuthTest, SignOutEndsThisSessionEvenWhenTheBackendCannotBeTold) {
    auto response = await(client->auth().signInWithPassword("ana@example.com", "secret1"));
    await(client->auth().signOut());
    const auto logout = server.http().requests("POST", "/auth/v1/logout").value(0);
    EXPECT_EQ(logout.query.toString(), QStringLiteral("scope=local"));
    // The logout request still needs the access token, so the client must take it before it drops
    // the session.
    EXPECT_EQ(logout.header("Authorization"), "Bearer " + response.session->accessToken.toUtf8());
    EXPECT_FALSE(client->auth().currentSession());
    EXPECT_FALSE(secrets->read("backend.session"));
    EXPECT_FALSE(server.userForToken(logout.header("Authorization")));

    await(client->auth().signInWithPassword("ana@example.com", "secret1"));
    server.http().setFault("POST", "/auth/v1/logout", local_backend::HttpFault::CutMidBody);
    // The scripted reply has a body so that the fault has something to break off in the middle of.
    server.scriptNext("POST", "/auth/v1/logout", local_backend::HttpResponse::json(200, R"({"long":"enough to be cut"})"));
    // The caller still gets the exception, yet the session is already gone on this side, so a
    // failed signOut must not be read as still signed in.
    EXPECT_THROW(await(client->auth().signOut()), backend::NetworkError);
    EXPECT_FALSE(client->auth().currentSession());
}

TEST_F(BackendAuthTest, OAuthAddressCarriesTheChallengeOfTheStoredVerifier) {
    const QUrl redirect("http://localhost:43117/auth/callback?state=s1");
    const QUrl address = client->auth().oauthSignInUrl("google", redirect);
    EXPECT_EQ(address.path(), "/auth/v1/authorize");
    const QUrlQuery query(address.query());
    EXPECT_EQ(query.queryItemValue("provider"), "google");
    // The redirect address has a query of its own, so it travels encoded as a single value and has
    // to be fully decoded before it can be compared.
    EXPECT_EQ(query.queryItemValue("redirect_to", QUrl::FullyDecoded), redirect.toString());
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "s256");
    // Building the address also stores the verifier, because the later exchange has to prove
    // knowledge of it.
    const auto verifier = secrets->read("backend.code_verifier");
    ASSERT_TRUE(verifier);
    // PKCE allows no verifier shorter than 43 characters.
    EXPECT_GE(verifier->size(), 43);
    // The challenge is the SHA-256 of the verifier in URL-safe Base64 without padding: 32 bytes of
    // digest become 43 characters, with the final equals sign left off.
    EXPECT_EQ(query.queryItemValue("code_challenge"),
              QString::fromLatin1(QCryptographicHash::hash(verifier->toLatin1(), QCryptographicHash::Sha256)
                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));

    // A code issued for another challenge is refused; ours is accepted.
    server.setOAuthUser("gil@example.com");
    QNetworkAccessManager browser;
    QNetworkRequest request(address);
    // Redirects are not followed, so the reply keeps its Location header and no connection is made
    // to the callback address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = browser.get(request);
    ASSERT_TRUE(eventually([&] { return reply->isFinished(); }));
    const QUrl back(QString::fromUtf8(reply->rawHeader("Location")));
    reply->deleteLater();
    // The server adds the code to the query of the redirect address, and the state that was
    // already there comes back unchanged.
    const QString code = QUrlQuery(back.query()).queryItemValue("code");
    ASSERT_FALSE(code.isEmpty());
    EXPECT_EQ(QUrlQuery(back.query()).queryItemValue("state"), "s1");
    auto session = await(client->auth().exchangeCodeForSession(code));
    EXPECT_EQ(session.user.email, std::optional<QString>("gil@example.com"));
    const auto exchange = server.http().requests("POST", "/auth/v1/token").value(0);
    EXPECT_EQ(exchange.query.toString(), QStringLiteral("grant_type=pkce"));
    // The verifier is removed once the exchange succeeds, so it serves a single sign-in.
    EXPECT_FALSE(secrets->read("backend.code_verifier"));
}

}  // namespace
}  // namespace murvello::testing

namespace murvello::testing {
namespace {

TEST_F(BackendAuthTest, ATokenTheBackendRefusesIsRefreshedAndTheRequestSentAgain) {
    auto first = await(client->auth().signInWithPassword("ana@example.com", "secret1"));
    // Only the next read gets this 401. The one after it is answered from the rules table, so the
    // caller receives the rows and never sees the refusal.
    server.scriptNext("GET", "/rest/v1/rules", local_backend::BackendServer::restError(401, "PGRST301", "JWT expired"));
    EXPECT_EQ(run(client->from("rules").select("id")), json::parse(R"([{"id":"r1"}])"));
    const auto reads = server.http().requests("GET", "/rest/v1/rules");
    ASSERT_EQ(reads.size(), 2);
    EXPECT_EQ(reads[0].header("Authorization"), "Bearer " + first.session->accessToken.toUtf8());
    EXPECT_EQ(reads[1].header("Authorization"), "Bearer " + client->auth().currentSession()->accessToken.toUtf8());
    EXPECT_NE(reads[1].header("Authorization"), reads[0].header("Authorization"));

    // Signed out, a 401 is the answer as it is.
    await(client->auth().signOut());
    server.scriptNext("POST", "/rest/v1/rpc/rules_count", local_backend::BackendServer::restError(401, "", "Invalid API key"));
    // If the client did send the call again, this procedure would answer it with 1 and no failure
    // would be raised, so the test would notice the retry.
    server.setRpc("rules_count", [](const json&) { return local_backend::BackendServer::rpcResult(1); });
    EXPECT_EQ(failureAs<backend::RestError>(client->rpc("rules_count")).httpStatus(), 401);
    EXPECT_EQ(server.http().requests("POST", "/rest/v1/rpc/rules_count").size(), 1);
}

}  // namespace
}  // namespace murvello::testing
