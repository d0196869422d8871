#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

#include "backend_test_support.h"

// The stand-in backend answers as the hosted interfaces do, so that a client
// tuned to a kinder peer fails here: the schema's names, read status and
// ranges, instants, embedding, sign-up and link answers, realtime frames.
namespace murvello::testing {
namespace {

using backend::RestError;

struct NameCase {
    const char* what;
    std::function<QCoro::Task<json>(backend::BackendClient&)> call;
    int status;
    const char* code;
};

TEST_F(BackendFixture, MisspeltNamesFailAsTheInterfaceAnswersThem) {
    const std::vector<NameCase> cases{
        {"selected column", [](auto& c) { return c.from("devices").select("id, nmae").execute(); }, 400, "42703"},
        {"filtered column", [](auto& c) { return c.from("devices").select("id").eq("nmae", "x").execute(); }, 400, "42703"},
        {"ordered column", [](auto& c) { return c.from("sync_log").select("id").order("idd").execute(); }, 400, "42703"},
        {"written column", [](auto& c) { return c.from("feedback").insert({{"titel", "x"}}).execute(); }, 400, "PGRST204"},
        {"updated column", [](auto& c) { return c.from("device_commands").update({{"ackd_at", "x"}}).eq("id", "c1").execute(); }, 400, "PGRST204"},
        {"table", [](auto& c) { return c.from("device_command").select("id").execute(); }, 404, "PGRST205"},
        {"conflict target", [](auto& c) { return c.from("tamper_events").upsert({{"id", "t1"}}, "kind").execute(); }, 400, "42P10"},
        {"embedded table", [](auto& c) { return c.from("time_requests").select("id, command:device_command(acked_at)").execute(); }, 400, "PGRST200"},
        {"embedded column", [](auto& c) { return c.from("time_requests").select("id, command:device_commands(ackd_at)").execute(); }, 400, "42703"},
        {"procedure argument", [](auto& c) { return c.rpc("device_rulesets", {{"p_devic_id", "d1"}}); }, 404, "PGRST202"},
        {"missing argument", [](auto& c) { return c.rpc("device_heartbeat", {{"p_app_version", "1"}}); }, 404, "PGRST202"},
        {"procedure", [](auto& c) { return c.rpc("device_rulesetz", {{"p_device_id", "d1"}}); }, 404, "PGRST202"},
        {"timestamp value", [](auto& c) { return c.from("tamper_events").insert({{"id", "t1"}, {"occurred_at", "ontem"}}).execute(); }, 400, "22007"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const auto error = failureAs<RestError>(test.call(*client));
        EXPECT_EQ(error.httpStatus(), test.status);
        EXPECT_EQ(error.code(), QString::fromLatin1(test.code));
    }
    // The names the app uses pass; a procedure without a body returns nothing.
    EXPECT_TRUE(await(client->rpc("device_rulesets", {{"p_device_id", "d1"}})).is_null());
    EXPECT_EQ(await(client->from("devices").select("*").execute()), json::array());
}

TEST_F(BackendFixture, InsertsGetTheDatabaseDefaults) {
    const json rows = run(client->from("devices").insert({{"family_member_id", "m1"}, {"name", "Sala"}}).select("*"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(QUuid::fromString(QString::fromStdString(rows[0]["id"].get<std::string>())).isNull(), false);
    EXPECT_TRUE(rows[0]["created_at"].is_string());
    EXPECT_TRUE(rows[0]["revoked_at"].is_null());
    EXPECT_EQ(rows[0]["name"], "Sala");
    // sync_log ids count up.
    run(client->from("sync_log").insert(json::array({{{"family_id", "f1"}}, {{"family_id", "f1"}}})));
    EXPECT_EQ(run(client->from("sync_log").select("id").order("id")), json::parse(R"([{"id":1},{"id":2}])"));
}

TEST_F(BackendFixture, ReadsAnswer200WithAContentRangeAnd206OnlyForACountedPartialPage) {
    server.setTable("sync_log", json::array({{{"id", 1}}, {{"id", 2}}, {{"id", 3}}}));
    const auto get = [&](QList<QPair<QByteArray, QByteArray>> headers) {
        headers.append(QPair<QByteArray, QByteArray>{"Accept", "application/json"});
        return await(client->send("GET", QStringLiteral("rest/v1/sync_log"), QStringLiteral("select=id&order=id"),
                                  std::move(headers), {}, true));
    };
    const auto header = [](const backend::BackendClient::HttpAnswer& answer, const QByteArray& name) {
        for (const auto& [key, value] : answer.headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return QByteArray();
    };
    auto answer = get({});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Range"), "0-2/*");
    answer = get({{"Range", "1-5"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Range"), "1-2/*");
    EXPECT_EQ(json::parse(answer.body.toStdString()), json::parse(R"([{"id":2},{"id":3}])"));
    answer = get({{"Range", "0-1"}, {"Prefer", "count=exact"}});
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(header(answer, "Content-Range"), "0-1/3");
    answer = get({{"Range", "5-9"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Range"), "*/*");
}

TEST_F(BackendFixture, TimestampFiltersAndOrderCompareInstantsNotText) {
    server.setTable("device_commands",
                    json::array({{{"id", "z"}, {"device_id", "d1"}, {"expires_at", "2026-03-01T10:00:00Z"}},
                                 {{"id", "offset"}, {"device_id", "d1"}, {"expires_at", "2026-03-01T12:30:00+03:00"}},
                                 {{"id", "millis"}, {"device_id", "d1"}, {"expires_at", "2026-03-01T09:00:00.500+00:00"}}}));
    // 10:00 in Lisbon's winter is 10:00Z; "offset" is 09:30Z.
    EXPECT_EQ(run(client->from("device_commands").select("id").gt("expires_at", "2026-03-01T09:15:00+00:00").order("expires_at")),
              json::parse(R"([{"id":"offset"},{"id":"z"}])"));
    EXPECT_EQ(run(client->from("device_commands").select("id").eq("expires_at", "2026-03-01T11:00:00+01:00")),
              json::parse(R"([{"id":"z"}])"));
}

TEST_F(BackendFixture, AnEmbeddedRelationBringsTheRelatedRowOrNull) {
    server.setTable("device_commands", json::array({{{"id", "c1"}, {"acked_at", "2026-03-01T10:00:00Z"}, {"ack_error", nullptr}}}));
    server.setTable("time_requests", json::array({{{"id", "r1"}, {"command_id", "c1"}}, {{"id", "r2"}, {"command_id", nullptr}}}));
    EXPECT_EQ(run(client->from("time_requests").select("id, command:device_commands(acked_at, ack_error)").order("id")),
              json::parse(R"([{"id":"r1","command":{"acked_at":"2026-03-01T10:00:00Z","ack_error":null}},
                              {"id":"r2","command":null}])"));
}

// --- authentication -----------------------------------------------------------

class BackendAuthProtocol : public BackendFixture {
protected:
    struct Answer {
        int status = 0;
        json body;
        QUrl location;
    };
    Answer request(const QByteArray& method, const QUrl& url, const json& body = nullptr) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("apikey", server.key().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply* reply = network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        EXPECT_TRUE(eventually([&] { return reply->isFinished(); }));
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      json::parse(reply->readAll().toStdString(), nullptr, false),
                      QUrl(QString::fromUtf8(reply->rawHeader("Location")))};
        reply->deleteLater();
        return answer;
    }
    QUrl at(const QString& path) const { return QUrl(server.url().toString() + path); }

    QNetworkAccessManager network;
};

TEST_F(BackendAuthProtocol, SigningUpAConfirmedAddressAgainAnswersAUserWithoutIdentities) {
    const QString id = server.addUser("ana@example.com", "secret1");
    server.setConfirmationRequired(true);
    const Answer again = request("POST", at("/auth/v1/signup"), {{"email", "ana@example.com"}, {"password", "other1"}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body["identities"], json::array());
    EXPECT_NE(again.body["id"], id.toStdString());
    EXPECT_FALSE(again.body.contains("access_token"));
    // Nothing changed: the old password still signs in.
    EXPECT_EQ(request("POST", at("/auth/v1/token?grant_type=password"), {{"email", "ana@example.com"}, {"password", "secret1"}}).status, 200);

    const Answer fresh = request("POST", at("/auth/v1/signup"), {{"email", "bia@example.com"}, {"password", "secret2"}});
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.body["identities"].size(), 1u);

    server.setConfirmationRequired(false);
    EXPECT_EQ(request("POST", at("/auth/v1/signup"), {{"email", "ana@example.com"}, {"password", "other1"}}).body["error_code"],
              "user_already_exists");
}

TEST_F(BackendAuthProtocol, EmailLinksReturnWithACodeOnlyAndOnlyToAllowedAddresses) {
    server.addUser("ana@example.com", "secret1");
    server.setRedirectAllowList({"https://app.example.com/*"});
    struct LinkCase {
        const char* what;
        QString redirectTo;
        QString challenge;
        QString expectedBase;
    };
    const std::vector<LinkCase> cases{
        {"allowed, with a challenge", "https://app.example.com/reset", "abc", "https://app.example.com/reset"},
        {"not allowed", "https://evil.example.net/reset", "abc", "murvello://auth-callback"},
        {"glob does not cross a path segment", "https://app.example.com/a/b", "abc", "murvello://auth-callback"},
        {"the site's own host", "murvello://auth-callback/other", "abc", "murvello://auth-callback/other"},
        {"no challenge", QString(), QString(), "murvello://auth-callback"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        QUrl recover = at("/auth/v1/recover");
        if (!test.redirectTo.isEmpty()) recover.setQuery("redirect_to=" + QUrl::toPercentEncoding(test.redirectTo));
        json body{{"email", "ana@example.com"}};
        if (!test.challenge.isEmpty()) body["code_challenge"] = test.challenge.toStdString(), body["code_challenge_method"] = "s256";
        ASSERT_EQ(request("POST", recover, body).status, 200);
        const Answer opened = request("GET", server.lastEmailLink("ana@example.com"));
        EXPECT_EQ(opened.status, 303);
        QUrl base = opened.location;
        base.setQuery(QString());
        base.setFragment(QString());
        EXPECT_EQ(base.toString(), test.expectedBase);
        const QUrlQuery query(opened.location.query());
        const QUrlQuery fragment(opened.location.fragment());
        if (test.challenge.isEmpty()) {
            EXPECT_EQ(fragment.queryItemValue("type"), "recovery");
            EXPECT_FALSE(fragment.queryItemValue("access_token").isEmpty());
        } else {
            // PKCE: the code and nothing else, not even what kind of link it was.
            ASSERT_EQ(query.queryItems().size(), 1);
            EXPECT_TRUE(query.hasQueryItem("code"));
            EXPECT_TRUE(opened.location.fragment().isEmpty());
        }
    }
    // A used link is spent.
    const Answer reused = request("GET", server.lastEmailLink("ana@example.com"));
    EXPECT_TRUE(QUrlQuery(reused.location.fragment()).queryItemValue("error_code") == "otp_expired");
}

// --- realtime -------------------------------------------------------------------

TEST_F(BackendFixture, AJoinIsFollowedByPresenceAndSystemFramesAndTheServerCanCloseTheChannel) {
    QWebSocket socket;
    QList<json> frames;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { frames.append(json::parse(text.toStdString())); });
    QUrl address = server.url();
    address.setScheme("ws");
    address.setPath("/realtime/v1/websocket");
    address.setQuery("apikey=" + server.key() + "&vsn=1.0.0");
    socket.open(address);
    ASSERT_TRUE(eventually([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    const json join{{"topic", "realtime:murvello:f1"},
                    {"event", "phx_join"},
                    {"ref", "1"},
                    {"join_ref", "1"},
                    {"payload",
                     {{"config", {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "rules"}}})}}}}}};
    socket.sendTextMessage(QString::fromStdString(join.dump()));
    ASSERT_TRUE(eventually([&] { return frames.size() >= 3; }));
    EXPECT_EQ(frames[0]["event"], "phx_reply");
    EXPECT_EQ(frames[0]["payload"]["status"], "ok");
    EXPECT_EQ(frames[1]["event"], "presence_state");
    EXPECT_EQ(frames[2]["event"], "system");
    EXPECT_EQ(frames[2]["payload"]["status"], "ok");
    EXPECT_EQ(frames[2]["payload"]["extension"], "postgres_changes");
    EXPECT_EQ(frames[2]["topic"], "realtime:murvello:f1");

    server.closeChannel("realtime:murvello:f1");
    ASSERT_TRUE(eventually([&] { return frames.size() >= 4; }));
    EXPECT_EQ(frames[3]["event"], "phx_close");
    EXPECT_EQ(frames[3]["topic"], "realtime:murvello:f1");
    EXPECT_TRUE(server.joinedTopics().isEmpty());
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.realtimeConnectionCount(), 1);
    socket.close();
}

}  // namespace
}  // namespace murvello::testing
