// Access tokens as the hosted client library reads them: signed tokens whose
// claims say who and which sign-in, that nobody without the backend's key
// can make or alter, and that say "session_not_found" once their sign-in has
// ended. The program keeps its key beside its data, its owner's alone.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>

#include "backend_test_support.h"
#include "local_backend_path.h"
#include "servers/auth/backend_secrets.h"
#include "servers/backend_server.h"

namespace backend_session_tokens_test {

using json = nlohmann::json;
using backend_test_support::Answer;
using backend_test_support::waitUntil;
using murvello::local_backend::BackendServer;
namespace secrets = murvello::local_backend::secrets;

// The limit for each wait on the started program: to listen, to print its code and to end. It is
// spent in full only when something fails. The failure messages speak of a minute, so they change
// with it.
constexpr int kPatienceMs = 60000;

// Takes the address and key as arguments, so the same helper reaches the fixture's server, a
// second server and the separate program. A null body sends no bytes. If no HTTP answer came the
// status is 0, and an empty body, as with a 204, parses to a discarded value instead of throwing.
Answer request(QNetworkAccessManager& network, const QString& url, const QByteArray& method, const QString& key,
               const json& body = nullptr, const QByteArray& bearer = {}) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("apikey", key.toUtf8());
    if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer);
    QNetworkReply* reply =
        network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    waitUntil([reply] { return reply->isFinished(); }, "an answer");
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    answer.body = json::parse(answer.raw.toStdString(), nullptr, false);
    reply->deleteLater();
    return answer;
}

// Tokens use the URL alphabet without padding; with "=" signs or "+" and "/" the comparisons with
// the server's tokens would fail.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Decodes one dot-separated part, 0 for the header and 1 for the claims, without checking the
// signature. An index past the end gives empty bytes, and so a discarded value.
json part(const QString& token, int index) {
    const QByteArray bytes = QByteArray::fromBase64(token.toLatin1().split('.').value(index), QByteArray::Base64UrlEncoding);
    return json::parse(bytes.toStdString(), nullptr, false);
}

// Builds a token independently of the server: header and claims are encoded and joined by a dot,
// and the HMAC-SHA256 of that text becomes the third part. The library's dump() writes keys in
// sorted order without spaces, so the bytes match a server token only if the server writes its
// JSON the same way.
QByteArray signedWith(const json& header, const json& claims, const QByteArray& key) {
    const QByteArray signedPart = base64Url(QByteArray::fromStdString(header.dump())) + '.' +
                                  base64Url(QByteArray::fromStdString(claims.dump()));
    return signedPart + '.' + base64Url(QMessageAuthenticationCode::hash(signedPart, key, QCryptographicHash::Sha256));
}

class SessionTokens : public ::testing::Test {
protected:
    void SetUp() override {
        // The key is set before any token is issued, so the tests can sign with the same one. The
        // clock reads now_ at each call, so a test moves the server's time by changing that field
        // instead of waiting.
        server_.setSigningKey(key_);
        server_.setClock([this] { return now_; });
        ASSERT_TRUE(server_.start());
        userId_ = server_.addUser(QStringLiteral("ana@example.com"), QStringLiteral("secret1"));
    }

    Answer call(const QString& path, const QByteArray& method, const json& body = nullptr, const QByteArray& bearer = {}) {
        return request(network_, server_.url().toString() + path, method, server_.key(), body, bearer);
    }
    Answer signIn() {
        return call(QStringLiteral("/auth/v1/token?grant_type=password"), "POST",
                    {{"email", "ana@example.com"}, {"password", "secret1"}});
    }
    // The usual probe for a token: 200 when it is accepted, otherwise the status and error code
    // that say why not.
    Answer user(const QByteArray& bearer) { return call(QStringLiteral("/auth/v1/user"), "GET", nullptr, bearer); }

    const QByteArray key_ = QByteArray(32, 'k');
    // Declared before server_, so it is destroyed after the server whose clock reads it.
    qint64 now_ = QDateTime::currentSecsSinceEpoch();
    BackendServer server_;
    QNetworkAccessManager network_;
    QString userId_;
};

TEST_F(SessionTokens, AnAccessTokenIsSignedAndCarriesItsUserAndSignIn) {
    const Answer session = signIn();
    ASSERT_EQ(session.status, 200);
    const QString access = QString::fromStdString(session.body.value("access_token", ""));
    // Two dots make three parts; part() relies on that split for the header and claims below.
    ASSERT_EQ(access.count(QLatin1Char('.')), 2) << access.toStdString();
    const json header = part(access, 0);
    const json claims = part(access, 1);
    EXPECT_EQ(header.value("alg", ""), "HS256");
    EXPECT_EQ(header.value("typ", ""), "JWT");
    EXPECT_EQ(claims.value("sub", ""), userId_.toStdString());
    EXPECT_EQ(claims.value("role", ""), "authenticated");
    EXPECT_EQ(claims.value("aud", ""), "authenticated");
    EXPECT_EQ(claims.value("email", ""), "ana@example.com");
    EXPECT_EQ(claims.value("iat", 0), now_);
    // The clock stands still during the test, so the lifetime can be checked exactly: 3600
    // seconds, one hour, after issue.
    EXPECT_EQ(claims.value("exp", 0), now_ + 3600);
    EXPECT_EQ(claims.value("exp", 0), session.body.value("expires_at", 0));
    EXPECT_FALSE(claims.value("session_id", "").empty());
    // Signing the decoded header and claims again has to give the very same token, which checks
    // the key, the algorithm and the encoding together.
    EXPECT_EQ(signedWith(header, claims, key_), access.toLatin1()) << "signed with the backend's key";

    // A refreshed token is of the same sign-in.
    const Answer refreshed = call(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), "POST",
                                  {{"refresh_token", session.body.value("refresh_token", "")}});
    ASSERT_EQ(refreshed.status, 200);
    // The session_id is what ties tokens to one sign-in, so it has to survive a refresh.
    EXPECT_EQ(part(QString::fromStdString(refreshed.body.value("access_token", "")), 1).value("session_id", ""),
              claims.value("session_id", ""));
    // Refreshing doesn't end the earlier access token, which still has its hour to run.
    EXPECT_EQ(user(access.toLatin1()).status, 200);
}

// Made without the key, or changed after signing: no token, for the
// authentication routes and the tables alike.
TEST_F(SessionTokens, ATokenMadeOrChangedWithoutTheKeyIsRefused) {
    const QString access = QString::fromStdString(signIn().body.value("access_token", ""));
    const json header = part(access, 0);
    json claims = part(access, 1);
    // Differs from the real claims in the user id alone, so the old signature no longer fits the
    // text it is put under.
    json otherUser = claims;
    otherUser["sub"] = "00000000-0000-4000-8000-000000000001";
    const QList<QByteArray> tail = access.toLatin1().split('.');
    // Each case fails for a reason of its own: the wrong key, claims changed after signing, a
    // header that asks for no signature and so ends in an empty third part, and text without any
    // dots.
    const struct {
        const char* what;
        QByteArray token;
    } forgeries[] = {
        {"signed with another key", signedWith(header, claims, QByteArray(32, 'x'))},
        {"another user's claims under the real signature",
         base64Url(QByteArray::fromStdString(header.dump())) + '.' + base64Url(QByteArray::fromStdString(otherUser.dump())) + '.' +
             tail.value(2)},
        {"no signature (alg none)",
         base64Url(R"({"alg":"none","typ":"JWT"})") + '.' + base64Url(QByteArray::fromStdString(claims.dump())) + '.'},
        {"not a token at all", "access-1-3f2a9c"},
    };
    // The trace names the case when a check fails, since the checks are the same for all four.
    for (const auto& forgery : forgeries) {
        SCOPED_TRACE(forgery.what);
        const Answer refused = user(forgery.token);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.errorCode(), "bad_jwt");
        // The tables are asked with the same token, so a route that read the claims without
        // checking the signature would show up here.
        EXPECT_EQ(call(QStringLiteral("/rest/v1/profiles"), "GET", nullptr, forgery.token).status, 401);
    }

    // Another server (another key) does not take this one's tokens.
    BackendServer other;
    ASSERT_TRUE(other.start());
    // The same e-mail and password exist on this server too, and the request carries its own
    // apikey, which leaves the token as the thing refused.
    other.addUser(QStringLiteral("ana@example.com"), QStringLiteral("secret1"));
    EXPECT_EQ(request(network_, other.url().toString() + QStringLiteral("/auth/v1/user"), "GET", other.key(), nullptr,
                      access.toLatin1())
                  .status,
              401);
}

TEST_F(SessionTokens, AnEndedSignInSaysSessionNotFoundAndAnExpiredTokenIsRefused) {
    // Two sign-ins of one user give two sessions, so the test can end one and watch the other.
    const QByteArray first = QByteArray::fromStdString(signIn().body.value("access_token", ""));
    const QByteArray second = QByteArray::fromStdString(signIn().body.value("access_token", ""));
    ASSERT_EQ(call(QStringLiteral("/auth/v1/logout?scope=local"), "POST", nullptr, first).status, 204);
    // The ended token is still properly signed and within its hour, as the clock hasn't moved.
    // That is why the answer is 403 with session_not_found and not the 401 with bad_jwt of a
    // forged or expired token. Logging out a second time meets the same answer.
    for (const auto& path : {QStringLiteral("/auth/v1/user"), QStringLiteral("/auth/v1/logout?scope=local")}) {
        const Answer ended = call(path, path.contains(QLatin1String("logout")) ? "POST" : "GET", nullptr, first);
        EXPECT_EQ(ended.status, 403) << path.toStdString();
        EXPECT_EQ(ended.errorCode(), "session_not_found") << path.toStdString();
    }
    // A logout of local scope ends only the sign-in whose token asked for it.
    EXPECT_EQ(user(second).status, 200);

    // One second past the 3600 the token was given, so it has expired although its sign-in was not
    // ended.
    now_ += 3601;
    const Answer expired = user(second);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.errorCode(), "bad_jwt");
}

TEST(SigningKeyFile, IsMadeOnceOwnerOnlyAndRefusedWhenShort) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("backend.sqlite.signing-key"));
    const auto made = secrets::loadOrCreateKeyFile(path);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 32);
    // Masks out reading and writing by the owner, which Qt reports under both Owner and User; any
    // bit left over would be access for someone else or a right to execute.
    EXPECT_EQ(QFile::permissions(path) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), 0);
    // The second call must read the stored key. A new one each time would make every token issued
    // before unusable.
    EXPECT_EQ(secrets::loadOrCreateKeyFile(path), made);

    // Opens the file to others on purpose: loading has to keep the key and take those rights away
    // again.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_EQ(secrets::loadOrCreateKeyFile(path), made);
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), 0) << "narrowed again";

    QFile shortKey(folder.filePath(QStringLiteral("short")));
    ASSERT_TRUE(shortKey.open(QIODevice::WriteOnly));
    // Stored in base64 like a real key, so the length, 8 bytes instead of 32, is what is wrong
    // with it.
    shortKey.write(QByteArray(8, 'a').toBase64());
    // Closing writes the buffered bytes out, so the loader finds the whole text and not an empty
    // file.
    shortKey.close();
    QString error;
    EXPECT_FALSE(secrets::loadOrCreateKeyFile(shortKey.fileName(), &error));
    EXPECT_FALSE(error.isEmpty());
}

// The program: its key lives beside the data, and a session outlives a restart.
TEST(SigningKeyFile, TheProgramKeepsItsKeyBesideItsDataAcrossARestart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Shared by both runs below, which is what makes the second a restart and not a fresh start.
    const QString data = folder.filePath(QStringLiteral("backend.sqlite"));
    const QString key = QStringLiteral("local-test-key");
    QNetworkAccessManager network;
    // Runs the program once around the given steps and ends it afterwards. A failed ASSERT in here
    // leaves only this lambda and the test goes on, so what a run should have produced is checked
    // again outside it. On such an early exit the QProcess destructor kills the program.
    const auto run = [&](const std::function<void(const QString& url, QProcess& program)>& body) {
        QProcess program;
        // Port 0 lets the system pick a free port, so the real one has to be read from the
        // program's output.
        program.start(QString::fromUtf8(kLocalBackendProgram),
                      {QStringLiteral("--data"), data, QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--key"), key});
        QString output;
        QString url;
        const QDeadlineTimer deadline(kPatienceMs);
        const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        // Also stops if the program ends by itself, so a failed start is reported without the full
        // wait. Output is gathered across reads because the line may come in pieces, and
        // captured(1) stays empty until it matches.
        while (url.isEmpty() && !deadline.hasExpired() && program.state() != QProcess::NotRunning) {
            program.waitForReadyRead(100);
            output += QString::fromUtf8(program.readAllStandardOutput());
            url = listening.match(output).captured(1);
        }
        ASSERT_FALSE(url.isEmpty()) << "waited a minute for the program to listen; errors: "
                                    << program.readAllStandardError().toStdString();
        body(url, program);
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(kPatienceMs)) << "the program to end within a minute";
    };

    QByteArray access;
    run([&](const QString& url, QProcess& program) {
        const json credentials{{"email", "ana@example.com"}, {"password", "secret1"}};
        ASSERT_EQ(request(network, url + QStringLiteral("/auth/v1/signup"), "POST", key, credentials).status, 200);
        QString printed;
        const QDeadlineTimer deadline(kPatienceMs);
        // The program prints its e-mails to standard output, so the six-digit code can be read
        // there without a mailbox.
        const QRegularExpression code(QStringLiteral("e-mail for ana@example\\.com: code (\\d{6})"));
        while (printed.isEmpty() && !deadline.hasExpired()) {
            program.waitForReadyRead(100);
            printed += QString::fromUtf8(program.readAllStandardOutput());
            if (!code.match(printed).hasMatch()) continue;
            printed = code.match(printed).captured(1);
            break;
        }
        const Answer verified = request(network, url + QStringLiteral("/auth/v1/verify"), "POST", key,
                                        {{"type", "signup"}, {"email", "ana@example.com"}, {"token", printed.toStdString()}});
        ASSERT_EQ(verified.status, 200);
        // Kept outside the lambda so that the second run can present a token the first one issued.
        access = QByteArray::fromStdString(verified.body.value("access_token", ""));
    });
    const QString keyFile = data + QStringLiteral(".signing-key");
    ASSERT_TRUE(QFile::exists(keyFile));
    EXPECT_EQ(QFile::permissions(keyFile) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), 0);
    QFile stored(keyFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The file holds the key as base64 text; trimming removes whitespace around it before
    // decoding.
    const QByteArray signingKey = QByteArray::fromBase64(stored.readAll().trimmed());
    const QList<QByteArray> parts = access.split('.');
    // Guards the indexing below: a first run that failed leaves access empty, which splits into a
    // single part.
    ASSERT_EQ(parts.size(), 3);
    // Recomputing the signature with the key from the file shows that this is the key the program
    // really signs with, not merely a file beside the data.
    EXPECT_EQ(base64Url(QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], signingKey, QCryptographicHash::Sha256)),
              parts[2]);

    // A new process on a new port accepts the old token only if both the signing key and the
    // sign-in were read back from disk.
    run([&](const QString& url, QProcess&) {
        const Answer again = request(network, url + QStringLiteral("/auth/v1/user"), "GET", key, nullptr, access);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body.value("email", ""), "ana@example.com");
    });
}

}  // namespace backend_session_tokens_test
