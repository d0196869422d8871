// Guessing against the in-process server, as a stranger on the same machine
// would try it: wrong passwords and e-mail codes must never keep the owner out
// for long, wrong pairing codes from one computer must never stop another
// computer's right code, and guessing as a whole stays bounded. Also what an
// account sign-up may leave behind: nothing once its e-mail runs out, and no
// more metadata than a profile needs.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <functional>

#include "backend_test_support.h"
#include "servers/backend_server.h"
#include "servers/procedures/backend_procedures.h"

namespace backend_guessing_test {

using json = nlohmann::json;
using backend_test_support::waitUntil;
using murvello::local_backend::BackendServer;

// An answer, and the wait a 429 names ("... after N seconds"), -1 without one.
struct Answer : backend_test_support::Answer {
    qint64 wait() const {
        const auto match = QRegularExpression(QStringLiteral("after (\\d+) seconds"))
                               .match(QString::fromStdString(body.is_object() ? body.value("msg", std::string()) : std::string()));
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }
};

class Guessing : public ::testing::Test {
protected:
    void SetUp() override {
        server_.setAccessRules(true);
        murvello::local_backend::installBackendProcedures(server_);
        server_.setClock([this] { return now_; });
        ASSERT_TRUE(server_.start());
    }

    Answer send(const QByteArray& method, const QString& path, const json& body = nullptr, const QString& session = {}) {
        QNetworkRequest request{QUrl(server_.url().toString() + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("apikey", server_.key().toUtf8());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer " + (session.isEmpty() ? server_.key() : session).toUtf8());
        QNetworkReply* reply =
            network_.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        waitUntil([reply] { return reply->isFinished(); }, "an answer");
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.raw = reply->readAll();
        answer.body = answer.raw.isEmpty() ? json() : json::parse(answer.raw.toStdString(), nullptr, false);
        if (reply->hasRawHeader("Location")) answer.body = json{{"location", reply->rawHeader("Location").toStdString()}};
        reply->deleteLater();
        return answer;
    }

    Answer signIn(const std::string& password) {
        return send("POST", QStringLiteral("/auth/v1/token?grant_type=password"), {{"email", kEmail}, {"password", password}});
    }
    Answer verify(const std::string& code) {
        return send("POST", QStringLiteral("/auth/v1/verify"), {{"type", "signup"}, {"email", kEmail}, {"token", code}});
    }
    std::string lastCode() { return server_.lastOtp(QString::fromLatin1(kEmail)).toStdString(); }
    static std::string wrongFor(const std::string& code) { return code == "111111" ? "222222" : "111111"; }
    std::string openLink(const QUrl& link) {
        return send("GET", link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded)).body.value("location", "");
    }

    // A pairing try over a connection of its own from `from`: the status and
    // the answer's body.
    Answer pair(const std::string& code, const std::string& token, const QHostAddress& from = QHostAddress::LocalHost) {
        const QByteArray body = QByteArray::fromStdString(json{{"p_code", code}, {"p_device_token", token}}.dump());
        const QByteArray head = "POST /rest/v1/rpc/device_pair HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server_.key().toUtf8() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                                "\r\nConnection: close\r\n\r\n";
        QTcpSocket socket;
        socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, server_.url().port());
        QByteArray got;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { got += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(head + body); });
        waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, "a pairing answer");
        Answer answer;
        answer.status = got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
        const qsizetype end = got.indexOf("\r\n\r\n");
        answer.body = end < 0 ? json() : json::parse(got.mid(end + 4).toStdString(), nullptr, false);
        return answer;
    }

    QString guardian(const char* email) {
        server_.addUser(QString::fromLatin1(email), QStringLiteral("secret1"));
        const Answer session = send("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                    {{"email", email}, {"password", "secret1"}});
        return QString::fromStdString(session.body.value("access_token", ""));
    }
    std::string familyOf(const QString& session) {
        const Answer created = send("POST", QStringLiteral("/rest/v1/rpc/create_family"), {{"p_name", "Casa"}}, session);
        return created.body.is_string() ? created.body.get<std::string>() : std::string();
    }
    std::string inviteIn(const std::string& family, const QString& session) {
        const Answer code = send("POST", QStringLiteral("/rest/v1/rpc/create_invite"),
                                 {{"p_family_id", family}, {"p_display_name", "Bia"}}, session);
        return code.body.is_string() ? code.body.get<std::string>() : std::string();
    }

    static std::string token(const std::string& name) { return (name + std::string(44, 't')).substr(0, 44); }

    static constexpr const char* kEmail = "ana@example.com";
    qint64 now_ = QDateTime::currentSecsSinceEpoch();
    BackendServer server_;
    QNetworkAccessManager network_;
};

// --- passwords and e-mail codes --------------------------------------------------

// A stranger who tries once more each time the wait ends never makes the wait
// longer than a few minutes, and the right password right after it works.
TEST_F(Guessing, TheWaitAfterWrongPasswordsStaysShortAndTheRightOneWorksAfterIt) {
    server_.addUser(QString::fromLatin1(kEmail), QStringLiteral("secret1"));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(signIn("wrong-pass").status, 400);
    qint64 longest = 0;
    for (int i = 0; i < 20; ++i) {
        const Answer owner = signIn("secret1");
        ASSERT_EQ(owner.status, 429) << "round " << i;
        EXPECT_EQ(owner.errorCode(), "over_request_rate_limit");
        ASSERT_GT(owner.wait(), 0);
        longest = std::max(longest, owner.wait());
        now_ += owner.wait();
        // The stranger is first again as the wait ends.
        ASSERT_EQ(signIn("wrong-pass").status, 400) << "round " << i;
    }
    EXPECT_LE(longest, 300) << "the wait is capped at five minutes";
    now_ += longest;
    EXPECT_EQ(signIn("secret1").status, 200) << "the right password after the wait";
}

// The owner's ways in while a stranger guesses: wrong passwords never hold the
// e-mail code back, a code held back by wrong codes is replaced by a newer
// one that starts its own count, and the e-mail link always opens.
TEST_F(Guessing, TheOwnersCodeNewerCodeAndLinkStillLetThemIn) {
    server_.setConfirmationRequired(true);
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/signup"), {{"email", kEmail}, {"password", "secret1"}}).status, 200);
    for (int i = 0; i < 12; ++i) ASSERT_NE(signIn("wrong-pass").status, 200);
    const std::string first = lastCode();
    ASSERT_EQ(verify(first).status, 200) << "wrong passwords do not hold the code back";

    // A password reset: the stranger guesses its code until it waits.
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/recover"), {{"email", kEmail}}).status, 200);
    const std::string recovery = lastCode();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(verify(wrongFor(recovery)).status, 403);
    const Answer held = verify(recovery);
    ASSERT_EQ(held.status, 429);
    EXPECT_LE(held.wait(), 300);
    const QUrl link = server_.lastEmailLink(QString::fromLatin1(kEmail));

    // A newer code, once the e-mail may go again, is free of the old count.
    Answer again = send("POST", QStringLiteral("/auth/v1/recover"), {{"email", kEmail}});
    if (again.status == 429) {
        EXPECT_EQ(again.errorCode(), "over_email_send_rate_limit");
        EXPECT_LE(again.wait(), 300) << "the next e-mail waits at most five minutes";
        now_ += again.wait();
        again = send("POST", QStringLiteral("/auth/v1/recover"), {{"email", kEmail}});
    }
    ASSERT_EQ(again.status, 200);
    const std::string newer = lastCode();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(verify(wrongFor(newer)).status, 403);
    EXPECT_EQ(verify(newer).status, 200) << "a newer code starts its own count";

    // The link of an e-mail opens whatever the counts say.
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/resend"), {{"type", "signup"}, {"email", kEmail}}).status, 200);
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/recover"), {{"email", kEmail}}).status, 200);
    const QUrl fresh = server_.lastEmailLink(QString::fromLatin1(kEmail));
    for (int i = 0; i < 8; ++i) verify(wrongFor(lastCode()));
    for (int i = 0; i < 8; ++i) signIn("wrong-pass");
    EXPECT_NE(openLink(link).find("error_code=otp_expired"), std::string::npos) << "an older e-mail's link is ended";
    const std::string opened = openLink(fresh);
    EXPECT_NE(opened.find("access_token="), std::string::npos) << opened;
    EXPECT_EQ(signIn("secret1").status, 200) << "the link proved the mailbox: the password's wait ends with it";
}

// An address with no pending code answers wrong codes as one with a code
// does, so the answers do not tell which addresses have one.
TEST_F(Guessing, WrongCodesForAnAddressWithoutACodeWaitAlike) {
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(send("POST", QStringLiteral("/auth/v1/verify"), {{"type", "signup"}, {"email", "nobody@example.com"}, {"token", "123456"}}).status, 403);
    EXPECT_EQ(send("POST", QStringLiteral("/auth/v1/verify"), {{"type", "signup"}, {"email", "nobody@example.com"}, {"token", "123456"}}).status, 429);
}

// --- pairing ------------------------------------------------------------------------

// One computer (one device token) that types wrong codes waits alone; a
// spent code typed over and over stops no fresh code of the family.
TEST_F(Guessing, OneComputersWrongCodesStopNoOtherComputersRightCode) {
    const QString ana = guardian("ana@example.com");
    const std::string anas = familyOf(ana);
    const QString rui = guardian("rui@example.com");
    const std::string ruis = familyOf(rui);
    const std::string spent = inviteIn(anas, ana);
    json members = server_.table(QStringLiteral("family_members"));
    for (auto& member : members)
        if (member.value("invite_code", json()) == spent) member["invite_expires_at"] = "2020-01-01T00:00:00Z";
    server_.setTable(QStringLiteral("family_members"), members);

    struct Case {
        const char* what;
        std::function<std::string()> guess;  // the code the first computer types
        std::function<std::string()> right;  // the other computer's right code
    };
    const std::vector<Case> cases{
        {"made-up codes, then another family's child", [] { return std::string("ZZZZZZ"); }, [&] { return inviteIn(ruis, rui); }},
        {"a spent code of the family, then its fresh one", [&] { return spent; }, [&] { return inviteIn(anas, ana); }},
    };
    int n = 0;
    for (const Case& test : cases) {
        const std::string guesser = token("guesser" + std::to_string(n));
        int refused = 0;
        for (int i = 0; i < 25; ++i) refused += pair(test.guess(), guesser).status == 429;
        EXPECT_EQ(refused, 5) << test.what << ": the guessing computer waits after 20 wrong codes";
        const Answer paired = pair(test.right(), token("child" + std::to_string(n++)));
        EXPECT_EQ(paired.status, 200) << test.what << ": " << paired.body.dump();
        EXPECT_TRUE(paired.body.value("device_id", json()).is_string()) << test.what;
    }
}

// A program that takes a new address and token for every guess gets no more
// codes checked than the bound on all callers; over it even a live code is
// not looked at, so it cannot be found by guessing.
TEST_F(Guessing, GuessesFromEverChangingAddressesStayWithinTheOverallBound) {
    const QString ana = guardian("ana@example.com");
    const std::string live = inviteIn(familyOf(ana), ana);
    QElapsedTimer elapsed;
    elapsed.start();
    int checked = 0;
    for (int i = 0; i < 200; ++i) {
        const QHostAddress from(QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(2 + i % 250));
        const Answer answer = pair("ZZZZZZ", token("cycler" + std::to_string(i)), from);
        ASSERT_TRUE(answer.status == 200 || answer.status == 429) << answer.body.dump();
        if (answer.status == 200) ++checked;
        else EXPECT_EQ(answer.code(), "53400");
    }
    // 60 wrong codes a minute, over all callers.
    const qint64 minutes = elapsed.elapsed() / 60000 + 1;
    EXPECT_GE(checked, 60);
    EXPECT_LE(checked, 60 * minutes) << "in " << elapsed.elapsed() << " ms";
    if (elapsed.elapsed() < 50000) {
        const Answer lucky = pair(live, token("lucky"), QHostAddress(QStringLiteral("127.0.9.9")));
        EXPECT_EQ(lucky.status, 429) << "over the bound a live code is not looked at: " << lucky.body.dump();
    }
}

// --- what a sign-up leaves --------------------------------------------------------------

TEST_F(Guessing, AnUnconfirmedSignUpGoesWhenItsEmailRunsOut) {
    server_.setConfirmationRequired(true);
    const json signUp{{"email", kEmail}, {"password", "secret1"}, {"data", {{"display_name", "Ana"}}}};
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/signup"), signUp).status, 200);
    const QString id = server_.userId(QString::fromLatin1(kEmail));
    ASSERT_FALSE(id.isEmpty());
    const auto stored = [&] {
        const std::string dump = server_.snapshot().dump();
        bool profile = false;
        for (const auto& row : server_.table(QStringLiteral("profiles"))) profile = profile || row.value("id", "") == id.toStdString();
        return dump.find(kEmail) != std::string::npos || profile;
    };
    const int life = BackendServer::kEmailCodeSeconds;
    now_ += life / 2;
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/resend"), {{"type", "signup"}, {"email", kEmail}}).status, 200);
    now_ += life - 100;  // past the first e-mail's end, within the second's
    EXPECT_EQ(send("GET", QStringLiteral("/auth/v1/user")).status, 401);
    EXPECT_TRUE(stored()) << "a newer e-mail keeps the sign-up for its own lifetime";

    const std::string stale = lastCode();
    now_ += 101;
    EXPECT_EQ(send("GET", QStringLiteral("/auth/v1/user")).status, 401);
    EXPECT_FALSE(stored()) << server_.snapshot().dump();
    EXPECT_EQ(verify(stale).status, 403);

    // The address signs up again, afresh.
    ASSERT_EQ(send("POST", QStringLiteral("/auth/v1/signup"), {{"email", kEmail}, {"password", "secret2"}}).status, 200);
    EXPECT_NE(server_.userId(QString::fromLatin1(kEmail)), id);
    ASSERT_EQ(verify(lastCode()).status, 200);
    now_ += 7200;
    EXPECT_EQ(signIn("secret2").status, 200) << "a confirmed account stays";
}

TEST_F(Guessing, UserMetadataHasASizeLimit) {
    const std::string big(17 * 1024, 'x');
    const Answer refused = send("POST", QStringLiteral("/auth/v1/signup"),
                                {{"email", kEmail}, {"password", "secret1"}, {"data", {{"display_name", big}}}});
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.errorCode(), "request_too_large");
    EXPECT_NE(refused.body.value("msg", "").find("16384"), std::string::npos) << refused.raw.toStdString();
    EXPECT_TRUE(server_.userId(QString::fromLatin1(kEmail)).isEmpty()) << "nothing is kept of a refused sign-up";

    const Answer fits = send("POST", QStringLiteral("/auth/v1/signup"),
                             {{"email", kEmail}, {"password", "secret1"}, {"data", {{"display_name", std::string(15 * 1024, 'x')}}}});
    ASSERT_EQ(fits.status, 200);
    const QString access = QString::fromStdString(fits.body.value("access_token", ""));
    const Answer update = send("PUT", QStringLiteral("/auth/v1/user"), {{"data", {{"locale", big}}}}, access);
    EXPECT_EQ(update.status, 413);
    EXPECT_EQ(update.errorCode(), "request_too_large");
    EXPECT_EQ(send("PUT", QStringLiteral("/auth/v1/user"), {{"data", {{"locale", "pt-BR"}}}}, access).status, 200);
}

}  // namespace backend_guessing_test
