// The in-process server as the local backend program runs it (access rules
// and live changes on), tried as someone on the same machine with the
// publishable key would try it: forged or guessed secrets, requests meant to
// crash or stall it, reach into another family. Each answer is what the
// hosted backend gives, and the server answers the next request.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

#include "backend_test_support.h"
#include "servers/auth/backend_secrets.h"
#include "servers/procedures/backend_procedures.h"
#include "servers/backend_server.h"

namespace backend_hardening_test {

using json = nlohmann::json;
using backend_test_support::Answer;
using backend_test_support::waitUntil;
using murvello::local_backend::BackendServer;
using murvello::local_backend::HttpResponse;

// Gives balanced empty arrays nested `depth` levels deep: deepJson(2) is "[[]]". The text is twice
// as many bytes as the depth, which request bodies with a fixed Content-Length rely on.
std::string deepJson(int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); }

// Fixture giving each test a server and data of its own. `send` goes through Qt's HTTP client and
// is used for well-formed requests. `raw` writes bytes as given on a fresh socket, for malformed
// requests and for calls from a chosen address. The remaining helpers build on these two and hand
// back plain ids and tokens, empty when a call was refused.
class Hardened : public ::testing::Test {
protected:
    // A server that fails to start ends the setup with a fatal failure, and gtest then skips the
    // test's body.
    void SetUp() override {
        server_.setAccessRules(true);
        server_.setLiveChanges(true);
        murvello::local_backend::installBackendProcedures(server_);
        ASSERT_TRUE(server_.start());
    }

    // Sends one request and waits for it to finish. A null `body` sends no bytes, and an empty
    // `session` puts the publishable key in the bearer header, which is how a caller who is not
    // signed in appears. An HTTP error status is returned like a success, so tests can check
    // refusals too.
    Answer send(const QByteArray& method, const QString& path, const json& body = nullptr, const QString& session = {},
                const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        QNetworkRequest request{QUrl(server_.url().toString() + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("apikey", server_.key().toUtf8());
        request.setRawHeader("Prefer", "return=representation");
        // Redirects are not followed, because the Location of an e-mail link's answer is what the
        // tests want to read.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer " + (session.isEmpty() ? server_.key() : session).toUtf8());
        // Set last, so a header given by the caller replaces a default of the same name, such as
        // Prefer.
        for (const auto& [name, value] : headers) request.setRawHeader(name, value);
        QNetworkReply* reply = network_.sendCustomRequest(request, method,
                                                          body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        waitUntil([reply] { return reply->isFinished(); }, "an answer");
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.raw = reply->readAll();
        // The parser is told not to throw: text that is not JSON gives a discarded value and an
        // empty answer gives null, so a bad body shows up as a failed expectation.
        answer.body = answer.raw.isEmpty() ? json() : json::parse(answer.raw.toStdString(), nullptr, false);
        // A redirect's target takes the place of the body, so tests read it as body["location"]
        // with the same calls they use for JSON fields.
        if (reply->hasRawHeader("Location")) answer.body = json{{"location", reply->rawHeader("Location").toStdString()}};
        reply->deleteLater();
        return answer;
    }

    Answer rpc(const char* name, const json& params, const QString& session = {}) {
        return send("POST", QStringLiteral("/rest/v1/rpc/") + QLatin1String(name), params, session);
    }

    // Raw bytes on a connection of its own, from `from`: the status line's
    // code, 0 when the server closed without answering.
    int raw(const QByteArray& bytes, const QHostAddress& from = QHostAddress(QStringLiteral("127.0.0.1")),
            QByteArray* answer = nullptr) {
        // The socket lives only for this call, so nothing carries over from one raw request to the
        // next.
        QTcpSocket socket;
        // Binding before connecting makes the server see `from` as the caller's address. Only the
        // address is given, so the system picks a free port.
        socket.bind(from);
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server_.url().port());
        QByteArray got;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { got += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
        // Tells when the whole answer is in, so the wait need not depend on the server closing the
        // connection. If the head ends at index 100 and names 20 bytes of body, the answer is
        // complete at 100 + 4 + 20 = 124 bytes. Without a Content-Length the head alone counts as
        // complete.
        const auto complete = [&] {
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (end < 0) return false;
            const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)"), QRegularExpression::CaseInsensitiveOption);
            // Only the head is searched, so a body that happens to contain the header's name
            // cannot change the expected size.
            const auto match = length.match(QString::fromLatin1(got.left(end)));
            return !match.hasMatch() || got.size() >= end + 4 + match.captured(1).toLongLong();
        };
        // A closed connection also ends the wait: a server may refuse by hanging up without
        // sending a byte, and `got` then stays empty.
        waitUntil([&] { return complete() || socket.state() == QAbstractSocket::UnconnectedState; }, "a raw answer");
        if (answer) *answer = got;
        // "HTTP/1.1 " is nine characters, so the three from index 9 are the status: "HTTP/1.1 429
        // ..." gives 429.
        return got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
    }

    // Builds the bytes of a well-formed keyed request for `raw`. The length is taken from the
    // body, so the two agree; cases that need a wrong length write their head by hand. Unlike
    // `send`, it leaves the Authorization header out when no session is given.
    QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                       const QByteArray& session = {}) {
        QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server_.key().toUtf8() +
                         "\r\nContent-Type: application/json\r\n";
        if (!session.isEmpty()) out += "Authorization: Bearer " + session + "\r\n";
        return out + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    // A cheap request that must succeed, used after a refused one to show that the server still
    // serves.
    bool answering() { return send("GET", QStringLiteral("/rest/v1/")).status == 200; }

    // What a password sign-in hands out. The strings are empty when it was refused.
    struct Session {
        QString access;
        QString refresh;
        QString userId;
    };

    // Does not assert success: an error body has none of these fields, so a refused sign-in gives
    // empty strings. Tests that expect a refusal check that `access` is empty.
    Session signIn(const QString& email, const QString& password = QStringLiteral("secret1")) {
        const Answer answer = send("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                   {{"email", email.toStdString()}, {"password", password.toStdString()}});
        return {QString::fromStdString(answer.body.value("access_token", std::string())),
                QString::fromStdString(answer.body.value("refresh_token", std::string())),
                QString::fromStdString(answer.body.is_object() && answer.body.contains("user")
                                           ? answer.body["user"].value("id", std::string())
                                           : std::string())};
    }

    // The account is put straight into the server instead of going through the sign-up route, so
    // it can sign in at once even in tests that require e-mail confirmation.
    Session newUser(const QString& email) {
        server_.addUser(email, QStringLiteral("secret1"));
        return signIn(email);
    }

    // Returns the new family's id, which the procedure answers as a bare JSON string. EXPECT is
    // used because gtest's ASSERT macros need a function that returns void; after a failure the
    // caller gets an empty id.
    std::string createFamily(const Session& guardian) {
        const Answer created = rpc("create_family", {{"p_name", "Casa"}}, guardian.access);
        EXPECT_EQ(created.status, 200) << created.raw.toStdString();
        return created.body.is_string() ? created.body.get<std::string>() : std::string();
    }

    // Returns the code a device types to pair as a new child of the family. The guardian's session
    // must be live, since the procedure is called with it.
    std::string invite(const std::string& familyId, const Session& guardian) {
        const Answer code = rpc("create_invite", {{"p_family_id", familyId}, {"p_display_name", "Bia"}}, guardian.access);
        EXPECT_EQ(code.status, 200) << code.raw.toStdString();
        return code.body.is_string() ? code.body.get<std::string>() : std::string();
    }

    // The token is one character repeated 44 times, so each character stands for a different
    // computer: 'g' and 'a' are two devices.
    QByteArray pairBody(const std::string& code, char token) {
        return QByteArray::fromStdString(json{{"p_code", code}, {"p_device_token", std::string(44, token)}}.dump());
    }

    // Declared before `network_`, so it is destroyed after it: the client's connections go while
    // the server still exists.
    BackendServer server_;
    QNetworkAccessManager network_;
};

// --- secrets ------------------------------------------------------------------

TEST_F(Hardened, SecretsAreRandomAndTheDataKeepsOnlyTheirDigests) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const Session rui = newUser(QStringLiteral("rui@example.com"));
    ASSERT_FALSE(ana.access.isEmpty());
    // Unpadded base64url carries six bits a character, so 32 random bytes (256 bits) need 43
    // characters: 42 would hold only 252 bits.
    const QRegularExpression secret(QStringLiteral("^[A-Za-z0-9_-]{43,}$"));
    for (const QString& token : {ana.refresh, rui.refresh}) EXPECT_TRUE(secret.match(token).hasMatch()) << token.toStdString();
    // Access tokens are signed tokens whose signature is 256 bits.
    const QRegularExpression signedToken(QStringLiteral("^[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]{43}$"));
    for (const QString& token : {ana.access, rui.access}) EXPECT_TRUE(signedToken.match(token).hasMatch()) << token.toStdString();
    // Version 4 puts a 4 at the start of the third group and one of 8, 9, a or b at the start of
    // the fourth.
    const QRegularExpression uuid4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid4.match(ana.userId).hasMatch()) << ana.userId.toStdString();
    // An id counted up behind this fixed prefix would also fit the version 4 pattern above, so the
    // prefix is ruled out separately.
    EXPECT_FALSE(ana.userId.startsWith(QStringLiteral("00000000-0000-4000-8000-")));

    // What a counter and its SHA-1 once made: neither reads an account nor
    // mints a session.
    const auto forged = [](const char* prefix, int n) {
        // For "access-" and 1 this gives "access-1-" followed by the first 12 hex digits of the
        // SHA-1 of "1access-".
        return QString::fromLatin1(prefix) + QString::number(n) + QLatin1Char('-') +
               QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(n) + prefix, QCryptographicHash::Sha1).toHex().left(12));
    };
    // Two accounts have signed in by now, so numbers 1 to 8 would cover their tokens if these came
    // from a small counter.
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(send("GET", QStringLiteral("/auth/v1/user"), nullptr, forged("access-", n)).status, 401);
        EXPECT_EQ(send("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                       {{"refresh_token", forged("refresh-", n).toStdString()}})
                      .status,
                  400);
    }

    // Turned on only now, so the next sign-up stays pending and leaves a live code and link whose
    // stored form can be checked too.
    server_.setConfirmationRequired(true);
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/signup"), {{"email", "bia@example.com"}, {"password", "secret2"}}).status, 200);
    const std::string stored = server_.snapshot().dump();
    for (const QString& secret : {ana.access, ana.refresh, server_.lastOtp(QStringLiteral("bia@example.com")),
                                  QUrlQuery(server_.lastEmailLink(QStringLiteral("bia@example.com")).query())
                                      .queryItemValue(QStringLiteral("token"))}) {
        // Searching for an empty string matches at position 0, so a missing secret would look like
        // a leaked one in the next check.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_EQ(stored.find(secret.toStdString()), std::string::npos) << secret.toStdString();
    }
    // The earlier checks would also pass on data that held no password hash at all; this one shows
    // that a hash is there.
    EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
    EXPECT_EQ(stored.find("secret1"), std::string::npos);
}

// The cost a stored password hash was made with, as its PHC string says.
std::string hashCostOf(const json& snapshot, const std::string& email) {
    // Takes the parameter field out of a hash such as "$argon2id$v=19$m=8,t=1,p=1$salt$hash":
    // `from` is the dollar sign before "m=", and the text up to the next dollar sign is
    // "m=8,t=1,p=1". A hash without that field is returned whole, so a failed comparison prints
    // what was stored.
    for (const json& user : snapshot["users"]) {
        if (user.value("email", std::string()) != email) continue;
        const std::string hash = user.value("password_hash", std::string());
        const auto from = hash.find("$m=");
        return from == std::string::npos ? hash : hash.substr(from + 1, hash.find('$', from + 1) - from - 1);
    }
    return "no such user";
}

// A test program may lower the hashing cost; the backend keeps its full cost
// otherwise, and a password hashed at either cost signs in.
TEST_F(Hardened, PasswordsAreHashedAtFullCostUnlessLoweredAndSignInAtEither) {
    namespace secrets = murvello::local_backend::secrets;
    server_.addUser(QStringLiteral("ana@example.com"), QStringLiteral("secret1"));
    // The cost is a setting of the whole program, not of one server, so it is lowered for a single
    // account and put back to the default just below. Left lowered, it would also apply to the
    // tests that run after this one in the same process.
    secrets::setPasswordHashCost({.memoryKiB = 8, .passes = 1});
    server_.addUser(QStringLiteral("bia@example.com"), QStringLiteral("secret2"));
    secrets::setPasswordHashCost({});

    const json stored = server_.snapshot();
    // 19456 KiB is 19 MiB of memory, gone over in two passes.
    EXPECT_EQ(hashCostOf(stored, "ana@example.com"), "m=19456,t=2,p=1");
    EXPECT_EQ(hashCostOf(stored, "bia@example.com"), "m=8,t=1,p=1");
    EXPECT_FALSE(signIn(QStringLiteral("ana@example.com")).access.isEmpty());
    // The cost is back at its default here while this hash was made with 8 KiB, so checking a
    // password has to use the parameters stored in the hash, not the current setting.
    EXPECT_FALSE(signIn(QStringLiteral("bia@example.com"), QStringLiteral("secret2")).access.isEmpty());
    // The other account's password: a cheaper hash must still tell right from wrong.
    EXPECT_TRUE(signIn(QStringLiteral("bia@example.com"), QStringLiteral("secret1")).access.isEmpty());
}

// --- requests that must neither crash nor stall the server ---------------------

TEST_F(Hardened, HostileRequestsAreRefusedAndTheServerGoesOn) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const QByteArray session = ana.access.toUtf8();
    // Stands for any procedure that fails unexpectedly. The exception must end as a 500 answer and
    // not leave the server's event handling, since the server runs inside this test program.
    server_.setRpc(QStringLiteral("explodes"), [](const json&) -> HttpResponse { throw std::runtime_error("boom"); });
    QByteArray deepSelect;
    // Builds "a(a(...id...))", 6000 levels of embedded tables, which a recursive reader without a
    // depth limit would follow one call per level.
    for (int i = 0; i < 6000; ++i) deepSelect += "a(";
    deepSelect += "id" + QByteArray(6000, ')');
    // Written by hand because `request` always adds the key. The 30000 levels make 60000 bytes,
    // matching the announced length.
    const QByteArray unkeyed = "POST /rest/v1/rpc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 60000\r\n\r\n" +
                               QByteArray::fromStdString(deepJson(30000));
    // One request and its expected refusal. An empty `code` means that only the status is checked.
    struct Case {
        const char* name;
        QByteArray bytes;
        int status;
        std::string code;
    };
    // Numbers sit just past a limit where one is being tested: 65 levels of JSON, 2147483648 (one
    // more than a signed 32-bit integer holds) and 1048577 bytes (a mebibyte plus one). The two
    // requests with an oversized body send almost none of it, so the 413 has to come from the
    // announced length; a server that waited for the bytes first would not answer in time.
    const std::vector<Case> cases{
        {"deep JSON without a key", unkeyed, 400, "PGRST102"},
        {"deep JSON to a table", request("POST", "/rest/v1/feedback", QByteArray::fromStdString(deepJson(100)), session), 400, "PGRST102"},
        {"deep JSON at the limit's edge", request("POST", "/rest/v1/rpc/x", QByteArray::fromStdString(deepJson(65)), session), 400, "PGRST102"},
        {"negative offset", request("GET", "/rest/v1/families?offset=-1", {}, session), 400, "PGRST103"},
        {"negative limit", request("GET", "/rest/v1/families?limit=-5", {}, session), 400, "PGRST103"},
        {"overflowing limit", request("GET", "/rest/v1/families?limit=99999999999", {}, session), 400, "PGRST103"},
        {"overflowing offset", request("GET", "/rest/v1/families?offset=2147483648", {}, session), 400, "PGRST103"},
        {"deep select", request("GET", "/rest/v1/families?select=" + deepSelect, {}, session), 400, "PGRST100"},
        {"text column given a number", request("POST", "/rest/v1/feedback", R"({"title":7,"body":"x"})", session), 400, "22P02"},
        {"boolean column given text", request("POST", "/rest/v1/guardian_alert_settings",
                                              "{\"user_id\":\"" + ana.userId.toUtf8() + "\",\"tamper\":\"yes\"}", session), 400, "22P02"},
        {"a handler that throws", request("POST", "/rest/v1/rpc/explodes", "{}", session), 500, "XX000"},
        {"body announced as 100 GB", "POST /rest/v1/rpc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 107374182400\r\n\r\n{", 413, ""},
        {"body over a mebibyte", "POST /rest/v1/feedback HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n", 413, ""},
        {"no request line", "\r\n\r\n", 400, ""},
        {"negative length", "GET / HTTP/1.1\r\nContent-Length: -4\r\n\r\n", 400, ""},
    };
    for (const Case& item : cases) {
        // Adds the case's name to failures reported in this round, including those raised inside
        // helpers.
        SCOPED_TRACE(item.name);
        QByteArray got;
        EXPECT_EQ(raw(item.bytes, QHostAddress(QStringLiteral("127.0.0.1")), &got), item.status) << got.left(300).toStdString();
        if (!item.code.empty()) {
            const json body = json::parse(got.mid(got.indexOf("\r\n\r\n") + 4).toStdString(), nullptr, false);
            EXPECT_EQ(body.is_object() ? body.value("code", std::string()) : std::string(), item.code);
        }
        // Asked after each case and fatal, so a server that has stopped answering is reported with
        // the request that caused it, not with a later one.
        ASSERT_TRUE(answering());
    }
    // What was refused before the key was looked at is not kept.
    EXPECT_TRUE(server_.rpcCalls(QStringLiteral("x")).empty());

    // Ranges: a bad one is refused, a good one still pages.
    EXPECT_EQ(send("GET", QStringLiteral("/rest/v1/families"), nullptr, ana.access, {{"Range", "5-2"}}).status, 400);
    // The start is below zero here, where the range before it ends ahead of its start.
    EXPECT_EQ(send("GET", QStringLiteral("/rest/v1/families"), nullptr, ana.access, {{"Range", "-1-3"}}).status, 400);
    EXPECT_EQ(send("GET", QStringLiteral("/rest/v1/families"), nullptr, ana.access, {{"Range", "0-9"}}).status, 200);
}

// First two connections that never finish a request must be closed by the timeouts, then a
// websocket must survive malformed messages and be closed only by one that is too big. An ordinary
// request after each half shows that the other callers are still served.
TEST_F(Hardened, ConnectionsThatSendTooLittleOrTooMuchAreClosed) {
    // Short limits let the stalled connections run out while the test waits.
    server_.http().setTimeouts(300, 600);
    QTcpSocket idle;
    idle.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server_.url().port());
    QTcpSocket halfHead;
    halfHead.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server_.url().port());
    // The head stops in the middle of a header name and never gets its blank line, so the server
    // cannot start on the request. Unlike `idle`, this connection has sent something.
    QObject::connect(&halfHead, &QTcpSocket::connected, [&] { halfHead.write("GET /rest/v1/ HTTP/1.1\r\nHost"); });
    waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, "the idle connection to close");
    waitUntil([&] { return halfHead.state() == QAbstractSocket::UnconnectedState; }, "the unfinished head to be cut");
    EXPECT_TRUE(answering());

    const Session ana = newUser(QStringLiteral("ana@example.com"));
    QWebSocket socket;
    bool closed = false;
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { closed = true; });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2").arg(server_.url().port()).arg(server_.key())));
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, "the websocket"));
    // Frames nested too deep or of the wrong shape are passed over; the socket still answers.
    bool replied = false;
    // Once true the flag stays true, so other messages that arrive later cannot undo it.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        replied = replied || text.contains(QStringLiteral("\"ref\":\"after\""));
    });
    // 60000 characters, far below the size that closes the socket further down, so only the
    // nesting is out of the ordinary.
    socket.sendTextMessage(QString::fromStdString(deepJson(30000)));
    socket.sendTextMessage(QStringLiteral(R"({"topic":"realtime:x","event":"phx_join","payload":5,"ref":"1"})"));
    socket.sendTextMessage(QStringLiteral(R"({"topic":"realtime:x","event":"phx_join","payload":{"config":{"postgres_changes":[7]}},"ref":"2"})"));
    // A join with no payload at all joins with no bindings.
    socket.sendTextMessage(QStringLiteral(R"({"topic":"realtime:y","event":"phx_join","ref":"3"})"));
    // Sent last under a ref of its own. Messages on one websocket stay in order, so the reply to
    // "after" shows that the server got past the malformed ones before it.
    socket.sendTextMessage(QStringLiteral(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"after"})"));
    waitUntil([&] { return replied; }, "the heartbeat's reply after a deep frame");
    // Two mebibytes in one message. Here the expected outcome is a closed socket, not a skipped
    // message.
    socket.sendTextMessage(QString(2 * 1024 * 1024, QLatin1Char('x')));
    waitUntil([&] { return closed; }, "an oversized realtime message to close its socket");
    EXPECT_TRUE(answering());
}

// No procedure "x" is installed, so the call ends in 404, and with recording off neither the list
// of calls nor the list of HTTP requests may hold its 50000 characters.
TEST_F(Hardened, NothingIsKeptForInspectionWhenRecordingIsOff) {
    server_.setRecording(false);
    EXPECT_EQ(rpc("x", {{"a", std::string(50000, 'a')}}).status, 404);
    EXPECT_TRUE(server_.rpcCalls(QStringLiteral("x")).empty());
    EXPECT_TRUE(server_.http().requests().empty());
}

// --- guessing -------------------------------------------------------------------

TEST_F(Hardened, WrongCodesAndPasswordsWaitAfterFiveTries) {
    qint64 now = QDateTime::currentSecsSinceEpoch();
    // The server reads `now` through the reference, so adding to the variable moves its time
    // forward and no test has to sleep.
    server_.setClock([&now] { return now; });
    server_.setConfirmationRequired(true);
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/signup"), {{"email", "ana@example.com"}, {"password", "secret1"}}).status, 200);
    const std::string code = server_.lastOtp(QStringLiteral("ana@example.com")).toStdString();
    // Differs from the real code whatever that is: if the code happens to be 111111, the guess
    // becomes 222222.
    const std::string wrong = code == "111111" ? "222222" : "111111";
    const auto verify = [&](const std::string& token) {
        return send("POST", QStringLiteral("/auth/v1/verify"), {{"type", "signup"}, {"email", "ana@example.com"}, {"token", token}});
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(wrong).status, 403);
    // The sixth try carries the right code and is refused all the same. During a wait the answer
    // must not depend on the code, or guessing could go on.
    Answer limited = verify(code);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.errorCode(), "over_request_rate_limit");
    EXPECT_TRUE(QString::fromStdString(limited.body.value("msg", "")).contains(QRegularExpression(QStringLiteral("after \\d+ seconds"))));
    // The first wait is over after 31 seconds. The same code then works, so wrong tries delay it
    // without using it up.
    now += 31;
    ASSERT_EQ(verify(code).status, 200);

    // Hides the fixture's `signIn`, because the status of each try is needed here and not the
    // tokens.
    const auto signIn = [&](const char* password) {
        return send("POST", QStringLiteral("/auth/v1/token?grant_type=password"), {{"email", "ana@example.com"}, {"password", password}});
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn("wrong-pass").status, 400);
    EXPECT_EQ(signIn("secret1").status, 429);
    // From the fifth wrong password at T, the wait is over at T+31. The wrong try made then is
    // looked at (400) and starts a longer wait, so the right password fails at T+31 and works at
    // T+92.
    now += 31;
    EXPECT_EQ(signIn("wrong-pass").status, 400);
    EXPECT_EQ(signIn("secret1").status, 429) << "the wait grows after each further wrong try";
    now += 61;
    const Answer signedIn = signIn("secret1");
    ASSERT_EQ(signedIn.status, 200);
    const QString access = QString::fromStdString(signedIn.body.value("access_token", ""));

    // The password proof of an account's deletion is counted with the same.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rpc("delete_account", {{"p_prova", "nope"}}, access).code(), "22023");
    // The password is right this time, but five wrong proofs came before it. Procedures report the
    // limit as code 53400, where the sign-in routes use over_request_rate_limit.
    const Answer proofLimited = rpc("delete_account", {{"p_prova", "secret1"}}, access);
    EXPECT_EQ(proofLimited.status, 429);
    EXPECT_EQ(proofLimited.code(), "53400");
}

TEST_F(Hardened, CodesAndLinksEndWithANewerOneOrAfterTenMinutes) {
    qint64 now = QDateTime::currentSecsSinceEpoch();
    server_.setClock([&now] { return now; });
    server_.setConfirmationRequired(true);
    const json signUp{{"email", "ana@example.com"}, {"password", "secret1"}};
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/signup"), signUp).status, 200);
    // Read before the resend, because the server hands out only the latest code and link of an
    // address.
    const QString firstCode = server_.lastOtp(QStringLiteral("ana@example.com"));
    const QUrl firstLink = server_.lastEmailLink(QStringLiteral("ana@example.com"));
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/resend"), {{"type", "signup"}, {"email", "ana@example.com"}}).status, 200);
    const QUrl secondLink = server_.lastEmailLink(QStringLiteral("ana@example.com"));
    // Were both links the same, the check that the older one has ended would say nothing about the
    // newer one.
    ASSERT_NE(firstLink, secondLink);
    // Opens a link as a browser would, keeping the query's escapes, and returns the redirect's
    // target. An expired link also answers with a redirect, so the outcome is read from that
    // address.
    const auto open = [&](const QUrl& link) {
        return send("GET", link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded)).body.value("location", "");
    };
    EXPECT_NE(open(firstLink).find("error_code=otp_expired"), std::string::npos) << "a newer e-mail ends the older link";
    // Two random codes can turn out equal. The first would then be valid as the newer one, so the
    // check is made only when they differ.
    if (firstCode != server_.lastOtp(QStringLiteral("ana@example.com"))) {
        EXPECT_EQ(send("POST", QStringLiteral("/auth/v1/verify"),
                       {{"type", "signup"}, {"email", "ana@example.com"}, {"token", firstCode.toStdString()}})
                      .status,
                  403);
    }

    // Ten minutes, as the sign-up page says: not an hour.
    now += 601;
    EXPECT_NE(open(secondLink).find("error_code=otp_expired"), std::string::npos) << "a link lasts ten minutes";
    EXPECT_EQ(send("POST", QStringLiteral("/auth/v1/verify"),
                   {{"type", "signup"}, {"email", "ana@example.com"},
                    {"token", server_.lastOtp(QStringLiteral("ana@example.com")).toStdString()}})
                  .status,
              403)
        << "a code lasts ten minutes";
}

// Whoever signs up an address again before its owner confirms (a stranger,
// or the owner who lost the e-mail) gets a new code sent to the address and
// changes nothing of the first sign-up.
TEST_F(Hardened, ASecondSignUpOfAPendingAddressChangesNothingOfTheFirst) {
    server_.setConfirmationRequired(true);
    const json owner{{"email", "ana@example.com"}, {"password", "owners-own"}, {"data", {{"display_name", "Ana"}}}};
    // Differs from the first sign-up in password and name, so either of them being taken over
    // would show in the checks below.
    const json stranger{{"email", "ana@example.com"}, {"password", "mallory1"}, {"data", {{"display_name", "Mallory"}}}};
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/signup"), owner).status, 200);
    const Answer second = send("POST", QStringLiteral("/auth/v1/signup"), stranger);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.body.value("email", ""), "ana@example.com") << "the answer keeps its shape";
    // The quotes are part of the search, so it looks for the name as a whole JSON string and not
    // for the letters inside another word.
    EXPECT_EQ(second.raw.indexOf("\"Ana\""), -1) << "the first sign-up's details are not shown: " << second.raw.toStdString();
    // Confirms with the latest code sent to the address. Even after the second sign-up, this must
    // complete the account as the first one described it.
    const Answer confirmed = send("POST", QStringLiteral("/auth/v1/verify"),
                                  {{"type", "signup"}, {"email", "ana@example.com"},
                                   {"token", server_.lastOtp(QStringLiteral("ana@example.com")).toStdString()}});
    ASSERT_EQ(confirmed.status, 200);
    EXPECT_EQ(confirmed.body["user"]["user_metadata"].value("display_name", ""), "Ana");
    EXPECT_TRUE(signIn(QStringLiteral("ana@example.com"), QStringLiteral("mallory1")).access.isEmpty());
    const Session signedIn = signIn(QStringLiteral("ana@example.com"), QStringLiteral("owners-own"));
    ASSERT_FALSE(signedIn.access.isEmpty());
    EXPECT_EQ(send("GET", QStringLiteral("/auth/v1/user"), nullptr, signedIn.access).body["user_metadata"].value("display_name", ""),
              "Ana");
    // The name is kept in the account's metadata and in a profile row, so both are compared. The
    // size is checked first because the next line reads element 0.
    const json profile = server_.rowsWhere(QStringLiteral("profiles"), QStringLiteral("id"), signedIn.userId.toStdString());
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].value("display_name", ""), "Ana");
}

// Twenty wrong codes under one token are looked at and answered 200, with the refusal in the body;
// the twenty-first gets 429. The last call comes from the same address with another token and must
// pair, which shows that the address alone does not hold a computer back.
TEST_F(Hardened, PairingGuessesAreCountedPerComputer) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const std::string family = createFamily(ana);
    const QHostAddress guesser(QStringLiteral("127.0.0.2"));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(raw(request("POST", "/rest/v1/rpc/device_pair", pairBody("ZZZZZZ", 'g')), guesser), 200);
    QByteArray got;
    EXPECT_EQ(raw(request("POST", "/rest/v1/rpc/device_pair", pairBody("ZZZZZZ", 'g')), guesser, &got), 429);
    EXPECT_NE(got.indexOf("53400"), -1);
    // Another computer still pairs, from the same address too.
    EXPECT_EQ(raw(request("POST", "/rest/v1/rpc/device_pair", pairBody(invite(family, ana), 'a')), guesser), 200);
}

// The change log grows with the family's rows, not with its history.
TEST_F(Hardened, TheChangeLogKeepsTheNewestEntryOfEachRow) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const std::string family = createFamily(ana);
    const Answer paired = rpc("device_pair", {{"p_code", invite(family, ana)}, {"p_device_token", std::string(44, 'd')}});
    ASSERT_EQ(paired.status, 200);
    const json device = paired.body.value("device_id", json());
    // Reads the log afresh on each call and keeps the rows about this device, so the same question
    // can be asked before and after the heartbeats.
    const auto entries = [&] {
        json found = json::array();
        for (const auto& row : server_.table(QStringLiteral("sync_log")))
            if (row.value("entity_id", json()) == device) found.push_back(row);
        return found;
    };
    // Pairing may already have logged the device. Its id is the mark to beat, and 0 stands for no
    // entry.
    const qint64 before = entries().empty() ? 0 : entries().back().value("id", qint64(0));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(rpc("device_report_heartbeat", {{"p_device_token", std::string(44, 'd')}}).status, 200);
    const json after = entries();
    // Five heartbeats have come in, yet one row is left. The id check below shows it is a new
    // entry and not the one from pairing.
    ASSERT_EQ(after.size(), 1u) << after.dump();
    EXPECT_GT(after[0].value("id", qint64(0)), before) << "the newest entry is the one kept";
}

// --- sessions -------------------------------------------------------------------

TEST_F(Hardened, ANewPasswordOrAGlobalLogoutEndsTheOtherSessions) {
    server_.addUser(QStringLiteral("ana@example.com"), QStringLiteral("secret1"));
    const Session mine = signIn(QStringLiteral("ana@example.com"));
    // A second sign-in to the same account, standing for a session in someone else's hands.
    const Session stolen = signIn(QStringLiteral("ana@example.com"));
    // A third sign-in, made only to read the announced lifetime of an access token: 3600 seconds,
    // one hour.
    const Answer first = send("POST", QStringLiteral("/auth/v1/token?grant_type=password"), {{"email", "ana@example.com"}, {"password", "secret1"}});
    EXPECT_EQ(first.body.value("expires_in", 0), 3600);

    ASSERT_EQ(send("PUT", QStringLiteral("/auth/v1/user"), {{"password", "secret2"}}, mine.access).status, 200);
    // The access token is still within its hour and properly signed, so the refusal shows that the
    // server also checks that the token's session exists.
    const Answer ended = send("GET", QStringLiteral("/auth/v1/user"), nullptr, stolen.access);
    EXPECT_EQ(ended.status, 403);
    EXPECT_EQ(ended.errorCode(), "session_not_found");
    EXPECT_EQ(send("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {{"refresh_token", stolen.refresh.toStdString()}}).status, 400);
    EXPECT_EQ(send("GET", QStringLiteral("/auth/v1/user"), nullptr, mine.access).status, 200);
    // The session that changed the password goes on and can still be renewed. The renewed refresh
    // token is the one tried after the logout below.
    const Answer refreshed = send("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {{"refresh_token", mine.refresh.toStdString()}});
    ASSERT_EQ(refreshed.status, 200);

    const Session other = signIn(QStringLiteral("ana@example.com"), QStringLiteral("secret2"));
    // Without a scope, a logout ends every session of the account, so signing out `other` must
    // also end the one renewed above.
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/logout"), nullptr, other.access).status, 204);
    EXPECT_EQ(send("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                   {{"refresh_token", refreshed.body.value("refresh_token", "")}})
                  .status,
              400);
}

// The recovery link is made while the account exists and opened after it is gone. It must end like
// an expired link, with a redirect naming the error, and must neither sign anyone in nor upset the
// server.
TEST_F(Hardened, ADeletedAccountsLinksOpenNothing) {
    server_.setConfirmationRequired(true);
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/recover"), {{"email", "ana@example.com"}}).status, 200);
    const QUrl link = server_.lastEmailLink(QStringLiteral("ana@example.com"));
    ASSERT_EQ(rpc("delete_account", {{"p_prova", "secret1"}}, ana.access).status, 200);
    const Answer opened = send("GET", link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded));
    EXPECT_NE(opened.body.value("location", "").find("error_code=otp_expired"), std::string::npos);
    EXPECT_TRUE(answering());
}

// --- reach across families --------------------------------------------------------

TEST_F(Hardened, KeysAndMembersOfAnotherFamilyCannotBeTaken) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const Session rui = newUser(QStringLiteral("rui@example.com"));
    const std::string anas = createFamily(ana);
    const std::string ruis = createFamily(rui);
    // Creating a family also adds a member row for its guardian; this finds the id of the one in
    // Rui's family.
    std::string ruisMember;
    for (const auto& row : server_.table(QStringLiteral("family_members")))
        if (row.value("family_id", json()) == ruis) ruisMember = row.value("id", "");

    const QString patchFamily = QStringLiteral("/rest/v1/families?id=eq.") + QString::fromStdString(ruis);
    // Rui may edit his own family, so the row filter lets this through. What must stop it is the
    // new id, which would turn his row into Ana's family.
    const Answer moved = send("PATCH", patchFamily, {{"id", anas}}, rui.access);
    EXPECT_EQ(moved.status, 403);
    EXPECT_EQ(moved.code(), "42501");
    EXPECT_EQ(send("PATCH", QStringLiteral("/rest/v1/family_members?id=eq.") + QString::fromStdString(ruisMember),
                   {{"id", "5e7c0000-0000-4000-8000-000000000001"}}, rui.access)
                  .status,
              403);
    EXPECT_EQ(send("PATCH", patchFamily, {{"id", ruis}, {"name", "Nova"}}, rui.access).status, 200)
        << "the key given unchanged is no change";
    // An insert that names an existing family's id is a conflict, 409, and must not replace that
    // family or make Rui its owner.
    EXPECT_EQ(send("POST", QStringLiteral("/rest/v1/families"), {{"id", anas}, {"name", "x"}, {"owner_user_id", rui.userId.toStdString()}}, rui.access).status, 409);
    // Asks the server's own access check, so the result does not rest on the status codes alone.
    EXPECT_FALSE(server_.userCanReachFamily(rui.userId, QString::fromStdString(anas)));

    // A member row is made by an accepted invite only.
    const Answer adopted = send("POST", QStringLiteral("/rest/v1/family_members"),
                                {{"family_id", ruis}, {"user_id", ana.userId.toStdString()}, {"role", "guardian"}, {"status", "active"}},
                                rui.access);
    EXPECT_EQ(adopted.status, 403);
    // The same aim by another road: an existing member row is pointed at Ana where the insert
    // above tried to add a new one.
    EXPECT_EQ(send("PATCH", QStringLiteral("/rest/v1/family_members?id=eq.") + QString::fromStdString(ruisMember),
                   {{"user_id", ana.userId.toStdString()}}, rui.access)
                  .status,
              403);
    EXPECT_FALSE(server_.userCanReachFamily(ana.userId, QString::fromStdString(ruis)));
}

// Three sockets ask for the same family's changes: a guardian of another family, a caller without
// a session and the family's own guardian. Only the last may join. Her session is then ended from
// elsewhere, and the open socket must stop getting changes.
TEST_F(Hardened, RealtimeJoinsAndChangesAreForThoseWhoReachTheFamily) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const Session rui = newUser(QStringLiteral("rui@example.com"));
    const std::string family = createFamily(ana);
    const QString topic = QStringLiteral("realtime:murvello:") + QString::fromStdString(family);

    struct Listener {
        QWebSocket socket;
        QList<json> received;
    };
    // The message handler is attached before the socket opens, so no early message is missed. It
    // keeps a reference to `listener`, which therefore has to outlive its socket's signals.
    const auto connectListener = [&](Listener& listener) {
        QObject::connect(&listener.socket, &QWebSocket::textMessageReceived,
                         [&listener](const QString& text) { listener.received.append(json::parse(text.toStdString(), nullptr, false)); });
        listener.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2").arg(server_.url().port()).arg(server_.key())));
        waitUntil([&] { return listener.socket.state() == QAbstractSocket::ConnectedState; }, "the websocket");
    };
    // Joins the family's topic asking for all changes to its member rows and returns the reply's
    // status, or an empty string if none came. An empty `token` leaves access_token out of the
    // payload. The reply is matched by `ref`, so a ref should not be reused on one socket.
    const auto join = [&](Listener& listener, const QString& token, int ref) {
        json payload{{"config", {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "family_members"}}})}}}};
        if (!token.isEmpty()) payload["access_token"] = token.toStdString();
        listener.socket.sendTextMessage(QString::fromStdString(
            json{{"topic", topic.toStdString()}, {"event", "phx_join"}, {"payload", payload}, {"ref", std::to_string(ref)}}.dump()));
        json replied;
        waitUntil([&] {
            for (const auto& message : listener.received)
                if (message.value("ref", json()) == std::to_string(ref)) replied = message;
            return !replied.is_null();
        }, "the join's reply");
        return replied.is_object() ? replied["payload"].value("status", "") : std::string();
    };
    Listener stranger, anonymous, member;
    connectListener(stranger);
    connectListener(anonymous);
    connectListener(member);
    EXPECT_EQ(join(stranger, rui.access, 1), "error");
    EXPECT_EQ(join(anonymous, QString(), 1), "error");
    EXPECT_EQ(join(member, ana.access, 1), "ok");

    // A change reaches the member; once the member's session has ended, none does.
    invite(family, ana);
    waitUntil([&] {
        for (const auto& message : member.received)
            if (message.value("event", "") == "postgres_changes") return true;
        return false;
    }, "the invite's change");
    // Counted after the member has received the change, when a copy sent to the stranger would
    // have been on its way too.
    EXPECT_EQ(std::count_if(stranger.received.begin(), stranger.received.end(),
                            [](const json& m) { return m.value("event", "") == "postgres_changes"; }),
              0);
    // Signing out the others from a second session ends the one the socket joined with, while this
    // one stays live to make the next invite.
    const Session second = signIn(QStringLiteral("ana@example.com"));
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/logout?scope=others"), nullptr, second.access).status, 204);
    // Drops the first invite's change, which the final loop would otherwise take for a new one.
    member.received.clear();
    invite(family, second);
    // Silence cannot be waited for directly, so a heartbeat marks the end: it is sent after the
    // invite has been answered, and once its reply is in, a change sent earlier on this socket
    // would be in `received` too.
    member.socket.sendTextMessage(QStringLiteral(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"hb"})"));
    waitUntil([&] {
        for (const auto& message : member.received)
            if (message.value("ref", json()) == "hb") return true;
        return false;
    }, "the heartbeat's reply");
    for (const auto& message : member.received) EXPECT_NE(message.value("event", ""), "postgres_changes") << message.dump();
}

// Reads the expiry from the stored member row, since the answer to an invite holds only the code.
TEST_F(Hardened, AnInviteLastsTenMinutes) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const std::string code = invite(createFamily(ana), ana);
    QDateTime expires;
    for (const auto& row : server_.table(QStringLiteral("family_members")))
        if (row.value("invite_code", json()) == code)
            expires = QDateTime::fromString(QString::fromStdString(row["invite_expires_at"].get<std::string>()), Qt::ISODateWithMs);
    // Also fails when no row carries the code, because `expires` then stays invalid.
    ASSERT_TRUE(expires.isValid());
    const qint64 seconds = QDateTime::currentDateTimeUtc().secsTo(expires);
    // This test leaves the server on its own clock, so some time passes between making the invite
    // and reading it: two seconds later 598 are left. The lower bound allows up to a minute for
    // that.
    EXPECT_GT(seconds, 9 * 60);
    EXPECT_LE(seconds, 10 * 60);
}

}  // namespace backend_hardening_test
