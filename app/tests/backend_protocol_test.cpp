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

// One wrong request and the answer it must draw. The request is kept as a function of the client,
// so the table of cases can be built without sending anything; the loop supplies the fixture's
// client later.
struct NameCase {
    const char* what;
    std::function<QCoro::Task<json>(backend::BackendClient&)> call;
    int status;
    // Either a PostgreSQL error code or one of PostgREST's own, which start with PGRST. The same
    // kind of slip can give both: an unknown column in a filter answers 42703, in a written body
    // PGRST204.
    const char* code;
};

// Runs each misspelling through the client and compares both HTTP status and code, since the
// status alone does not tell them apart: an unknown table and an unknown procedure both answer
// 404, with PGRST205 and PGRST202. A few correct calls at the end show that the checks do not
// refuse valid names.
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
        // Adds the case's label to a failure message; the expectations below are shared by all the
        // cases and would not say which one failed.
        SCOPED_TRACE(test.what);
        const auto error = failureAs<RestError>(test.call(*client));
        EXPECT_EQ(error.httpStatus(), test.status);
        EXPECT_EQ(error.code(), QString::fromLatin1(test.code));
    }
    // The names the app uses pass; a procedure without a body returns nothing.
    EXPECT_TRUE(await(client->rpc("device_rulesets", {{"p_device_id", "d1"}})).is_null());
    // A read that matches no rows answers an empty array, not null and not an error.
    EXPECT_EQ(await(client->from("devices").select("*").execute()), json::array());
}

// Sends just two columns and reads back the whole row, so id, created_at and revoked_at can only
// have been filled in by the server.
TEST_F(BackendFixture, InsertsGetTheDatabaseDefaults) {
    const json rows = run(client->from("devices").insert({{"family_member_id", "m1"}, {"name", "Sala"}}).select("*"));
    // Must stop the test when it fails: the lines below index the first row, which does not exist
    // in an empty answer.
    ASSERT_EQ(rows.size(), 1u);
    // QUuid::fromString gives a null UUID for text it cannot parse, so a non-null result shows
    // that the generated id is well formed.
    EXPECT_EQ(QUuid::fromString(QString::fromStdString(rows[0]["id"].get<std::string>())).isNull(), false);
    EXPECT_TRUE(rows[0]["created_at"].is_string());
    // The column has to be present with the value null, not left out: rows is const, and the const
    // operator[] of the JSON library requires the key to exist.
    EXPECT_TRUE(rows[0]["revoked_at"].is_null());
    EXPECT_EQ(rows[0]["name"], "Sala");
    // sync_log ids count up.
    run(client->from("sync_log").insert(json::array({{{"family_id", "f1"}}, {{"family_id", "f1"}}})));
    // Both rows went in as one array and still got separate ids, 1 and 2, in the order they were
    // sent.
    EXPECT_EQ(run(client->from("sync_log").select("id").order("id")), json::parse(R"([{"id":1},{"id":2}])"));
}

// Calls the client's send directly because the query builder used elsewhere returns only the rows,
// while this test needs the status and the Content-Range header as well.
TEST_F(BackendFixture, ReadsAnswer200WithAContentRangeAnd206OnlyForACountedPartialPage) {
    server.setTable("sync_log", json::array({{{"id", 1}}, {{"id", 2}}, {{"id", 3}}}));
    // Takes the headers by value, so that Accept can be added to the caller's list and the whole
    // list moved into the call.
    const auto get = [&](QList<QPair<QByteArray, QByteArray>> headers) {
        headers.append(QPair<QByteArray, QByteArray>{"Accept", "application/json"});
        return await(client->send("GET", QStringLiteral("rest/v1/sync_log"), QStringLiteral("select=id&order=id"),
                                  std::move(headers), {}, true));
    };
    // Finds the first header of that name, ignoring case as HTTP requires. An absent header gives
    // an empty array, which matches none of the expected ranges.
    const auto header = [](const backend::BackendClient::HttpAnswer& answer, const QByteArray& name) {
        for (const auto& [key, value] : answer.headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return QByteArray();
    };
    // Positions count from zero and include both ends, so three rows are 0-2. The star stands for
    // a total that was not asked for.
    auto answer = get({});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Range"), "0-2/*");
    // A range that runs past the end is cut to the rows there are: 1-5 over three rows becomes
    // 1-2, which holds ids 2 and 3.
    answer = get({{"Range", "1-5"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Range"), "1-2/*");
    EXPECT_EQ(json::parse(answer.body.toStdString()), json::parse(R"([{"id":2},{"id":3}])"));
    // With an exact count the server knows the page is partial: two rows of three give 0-1/3 and
    // status 206. The partial read above had no count and stayed at 200.
    answer = get({{"Range", "0-1"}, {"Prefer", "count=exact"}});
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(header(answer, "Content-Range"), "0-1/3");
    // A range that starts beyond the last row is still a success with 200; only the star in place
    // of the positions shows that nothing was returned.
    answer = get({{"Range", "5-9"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Range"), "*/*");
}

// Stores three instants in three spellings (Z, an offset, and milliseconds), so that comparing
// them as text would give wrong matches and a wrong order.
TEST_F(BackendFixture, TimestampFiltersAndOrderCompareInstantsNotText) {
    server.setTable("device_commands",
                    json::array({{{"id", "z"}, {"device_id", "d1"}, {"expires_at", "2026-03-01T10:00:00Z"}},
                                 {{"id", "offset"}, {"device_id", "d1"}, {"expires_at", "2026-03-01T12:30:00+03:00"}},
                                 {{"id", "millis"}, {"device_id", "d1"}, {"expires_at", "2026-03-01T09:00:00.500+00:00"}}}));
    // 10:00 in Lisbon's winter is 10:00Z; "offset" is 09:30Z.
    EXPECT_EQ(run(client->from("device_commands").select("id").gt("expires_at", "2026-03-01T09:15:00+00:00").order("expires_at")),
              json::parse(R"([{"id":"offset"},{"id":"z"}])"));
    // 11:00 at +01:00 is 10:00Z, so the filter finds "z" although the two strings differ.
    EXPECT_EQ(run(client->from("device_commands").select("id").eq("expires_at", "2026-03-01T11:00:00+01:00")),
              json::parse(R"([{"id":"z"}])"));
}

// Request r1 points at command c1 through command_id and r2 points at nothing. The row without a
// relation must stay in the answer with a null in its place, not be dropped.
TEST_F(BackendFixture, AnEmbeddedRelationBringsTheRelatedRowOrNull) {
    server.setTable("device_commands", json::array({{{"id", "c1"}, {"acked_at", "2026-03-01T10:00:00Z"}, {"ack_error", nullptr}}}));
    server.setTable("time_requests", json::array({{{"id", "r1"}, {"command_id", "c1"}}, {{"id", "r2"}, {"command_id", nullptr}}}));
    // The word before the colon becomes the key in the result, and the embedded object holds just
    // the columns named in the brackets, so the command's id does not appear.
    EXPECT_EQ(run(client->from("time_requests").select("id, command:device_commands(acked_at, ack_error)").order("id")),
              json::parse(R"([{"id":"r1","command":{"acked_at":"2026-03-01T10:00:00Z","ack_error":null}},
                              {"id":"r2","command":null}])"));
}

// --- authentication -----------------------------------------------------------

class BackendAuthProtocol : public BackendFixture {
protected:
    // The parts of a raw HTTP answer that the authentication tests compare, taken out of the reply
    // before it is deleted.
    struct Answer {
        // Stays 0 when no HTTP answer came, because Qt then has no status attribute and the
        // conversion to int yields 0.
        int status = 0;
        json body;
        QUrl location;
    };
    // Sends one request without going through the client, which lets the tests see exact statuses,
    // error bodies and redirect targets. A null body is sent as no bytes at all, not as the JSON
    // word null.
    Answer request(const QByteArray& method, const QUrl& url, const json& body = nullptr) {
        QNetworkRequest request(url);
        // Redirects must not be followed: the link tests read the 303 and its Location, and some
        // of those targets use the murvello scheme, which a network manager cannot fetch.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("apikey", server.key().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply* reply = network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        // The reply can finish only while the event loop runs, so the wait has to keep processing
        // events; a plain blocking wait here would never end well.
        EXPECT_TRUE(eventually([&] { return reply->isFinished(); }));
        // Parsing runs with exceptions turned off, so an empty or non-JSON body gives a discarded
        // value and does not abort the test. readAll empties the reply, which is why the body is
        // taken once and kept.
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      json::parse(reply->readAll().toStdString(), nullptr, false),
                      QUrl(QString::fromUtf8(reply->rawHeader("Location")))};
        // The caller owns a finished reply. It is released through the event loop, after
        // everything needed has been copied out.
        reply->deleteLater();
        return answer;
    }
    // Joins plain text and parses the result, so a path may carry its own query, as in the token
    // address with grant_type. Setting it as a path would escape the question mark.
    QUrl at(const QString& path) const { return QUrl(server.url().toString() + path); }

    QNetworkAccessManager network;
};

// While confirmation is required, signing up with a known address must look like a success. The
// empty identities array is the sign by which a client can tell it from a new account.
TEST_F(BackendAuthProtocol, SigningUpAConfirmedAddressAgainAnswersAUserWithoutIdentities) {
    // Kept to show below that the answer to the second sign-up does not give away the real
    // account's id.
    const QString id = server.addUser("ana@example.com", "secret1");
    server.setConfirmationRequired(true);
    const Answer again = request("POST", at("/auth/v1/signup"), {{"email", "ana@example.com"}, {"password", "other1"}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body["identities"], json::array());
    EXPECT_NE(again.body["id"], id.toStdString());
    EXPECT_FALSE(again.body.contains("access_token"));
    // Nothing changed: the old password still signs in.
    EXPECT_EQ(request("POST", at("/auth/v1/token?grant_type=password"), {{"email", "ana@example.com"}, {"password", "secret1"}}).status, 200);

    // The counterpart: an unknown address gets the same 200, but with one identity in the array.
    const Answer fresh = request("POST", at("/auth/v1/signup"), {{"email", "bia@example.com"}, {"password", "secret2"}});
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.body["identities"].size(), 1u);

    // With confirmation off the pretence ends, and the same request for the same address now fails
    // with an explicit error code.
    server.setConfirmationRequired(false);
    EXPECT_EQ(request("POST", at("/auth/v1/signup"), {{"email", "ana@example.com"}, {"password", "other1"}}).body["error_code"],
              "user_already_exists");
}

// Asks for a recovery mail, opens the link in it and looks at where the redirect leads. Two things
// are checked per case: the target address, and whether a code or tokens are attached to it.
TEST_F(BackendAuthProtocol, EmailLinksReturnWithACodeOnlyAndOnlyToAllowedAddresses) {
    server.addUser("ana@example.com", "secret1");
    // The star covers a single path segment, so /reset matches and /a/b does not.
    server.setRedirectAllowList({"https://app.example.com/*"});
    // One recovery request. An empty redirectTo or challenge means that the parameter is left out
    // of the request, not sent empty.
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
        // Encoded in full so that the colon and slashes of the inner address stay part of one
        // query value.
        if (!test.redirectTo.isEmpty()) recover.setQuery("redirect_to=" + QUrl::toPercentEncoding(test.redirectTo));
        json body{{"email", "ana@example.com"}};
        // The comma makes both assignments depend on the one condition, so the challenge and its
        // method are sent together or not at all.
        if (!test.challenge.isEmpty()) body["code_challenge"] = test.challenge.toStdString(), body["code_challenge_method"] = "s256";
        // Must hold before the link is read, since lastEmailLink is meant to be the mail this
        // request caused.
        ASSERT_EQ(request("POST", recover, body).status, 200);
        const Answer opened = request("GET", server.lastEmailLink("ana@example.com"));
        EXPECT_EQ(opened.status, 303);
        // Query and fragment are cut off a copy, because the original is still needed below to see
        // what was attached to the address.
        QUrl base = opened.location;
        base.setQuery(QString());
        base.setFragment(QString());
        EXPECT_EQ(base.toString(), test.expectedBase);
        const QUrlQuery query(opened.location.query());
        const QUrlQuery fragment(opened.location.fragment());
        // Without a challenge the session itself comes back, and it travels in the fragment,
        // together with the link's type.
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
    // The loop already opened this link once for its last case. The second opening still
    // redirects, but the fragment now carries an error in place of the tokens.
    EXPECT_TRUE(QUrlQuery(reused.location.fragment()).queryItemValue("error_code") == "otp_expired");
}

// --- realtime -------------------------------------------------------------------

TEST_F(BackendFixture, AJoinIsFollowedByPresenceAndSystemFramesAndTheServerCanCloseTheChannel) {
    // Speaks the protocol by hand, so the order and number of frames are seen as the server sends
    // them, without a client that might hide or reorder some.
    QWebSocket socket;
    QList<json> frames;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { frames.append(json::parse(text.toStdString())); });
    QUrl address = server.url();
    // Same host and port as the HTTP interface; only scheme, path and query change for the socket.
    address.setScheme("ws");
    address.setPath("/realtime/v1/websocket");
    address.setQuery("apikey=" + server.key() + "&vsn=1.0.0");
    socket.open(address);
    // A text frame can go out only after the handshake, so the join has to wait for the connected
    // state.
    ASSERT_TRUE(eventually([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // The reply is matched to the request by ref, while join_ref marks which join a frame belongs
    // to; for the join itself both are the same. The payload lists the tables whose changes the
    // channel wants.
    const json join{{"topic", "realtime:murvello:f1"},
                    {"event", "phx_join"},
                    {"ref", "1"},
                    {"join_ref", "1"},
                    {"payload",
                     {{"config", {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "rules"}}})}}}}}};
    socket.sendTextMessage(QString::fromStdString(join.dump()));
    ASSERT_TRUE(eventually([&] { return frames.size() >= 3; }));
    // The order is part of the check: first the answer to the join, then the presence state, and
    // last the system frame reporting on the table changes. A client must not take the second or
    // third for a failure.
    EXPECT_EQ(frames[0]["event"], "phx_reply");
    EXPECT_EQ(frames[0]["payload"]["status"], "ok");
    EXPECT_EQ(frames[1]["event"], "presence_state");
    EXPECT_EQ(frames[2]["event"], "system");
    EXPECT_EQ(frames[2]["payload"]["status"], "ok");
    EXPECT_EQ(frames[2]["payload"]["extension"], "postgres_changes");
    EXPECT_EQ(frames[2]["topic"], "realtime:murvello:f1");

    // Closes one channel from the server's side. The topic disappears from the joined list while
    // the socket stays connected, so a client cannot learn of this by watching the socket.
    server.closeChannel("realtime:murvello:f1");
    ASSERT_TRUE(eventually([&] { return frames.size() >= 4; }));
    EXPECT_EQ(frames[3]["event"], "phx_close");
    EXPECT_EQ(frames[3]["topic"], "realtime:murvello:f1");
    EXPECT_TRUE(server.joinedTopics().isEmpty());
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.realtimeConnectionCount(), 1);
    socket.close();
}

// --- access rules and live changes ------------------------------------------------

// Two families as the hosted policies see them: Ana's (with Caio, a second
// guardian, and Ana's child's device) and Bea's. Each user has a client of
// their own, signed in; `client` sends the key alone.
class BackendAccessRules : public BackendFixture {
protected:
    // Builds the two families. The base fixture has to go first because it provides the server
    // that everything here is stored on.
    void SetUp() override {
        BackendFixture::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so without this check the
        // set-up would go on with an incomplete fixture.
        if (HasFatalFailure()) return;
        // From here on requests are judged by who sends them. The tables below are still filled
        // for both families, because setTable writes on the server directly and not as a user.
        server.setAccessRules(true);
        server.setLiveChanges(true);
        ana = server.addUser("ana@example.com", "secret1");
        caio = server.addUser("caio@example.com", "secret1");
        bea = server.addUser("bea@example.com", "secret1");
        server.setTable("families", json::array({{{"id", "fa"}, {"owner_user_id", ana.toStdString()}},
                                                 {{"id", "fb"}, {"owner_user_id", bea.toStdString()}}}));
        // Membership decides access: ana and caio are guardians in fa and bea in fb, while mk is a
        // dependent with no user account of its own.
        server.setTable("family_members",
                        json::array({{{"id", "ma"}, {"family_id", "fa"}, {"user_id", ana.toStdString()}, {"role", "guardian"}},
                                     {{"id", "mc"}, {"family_id", "fa"}, {"user_id", caio.toStdString()}, {"role", "guardian"}},
                                     {{"id", "mk"}, {"family_id", "fa"}, {"user_id", nullptr}, {"role", "dependent"}},
                                     {{"id", "mb"}, {"family_id", "fb"}, {"user_id", bea.toStdString()}, {"role", "guardian"}}}));
        // Devices name a member, not a family. da leads through mk to fa, and db through mb to fb.
        server.setTable("devices", json::array({{{"id", "da"}, {"family_member_id", "mk"}, {"name", "Sala"}},
                                                {{"id", "db"}, {"family_member_id", "mb"}, {"name", "Quarto"}}}));
        // Ana's family has two rule sets, so the cases below can attach a pin and an assignment to
        // sa2 and the other rows to sa.
        server.setTable("rule_sets", json::array({{{"id", "sa"}, {"family_id", "fa"}}, {{"id", "sa2"}, {"family_id", "fa"}},
                                                  {{"id", "sb"}, {"family_id", "fb"}}}));
        anaClient = signedIn("ana@example.com");
        caioClient = signedIn("caio@example.com");
        beaClient = signedIn("bea@example.com");
    }
    // Gives each user a separate secret store, so that one sign-in does not overwrite another's
    // session. The password is fixed and matches the one SetUp gave all three users.
    std::shared_ptr<backend::BackendClient> signedIn(const QString& email) {
        auto signed_ = std::make_shared<backend::BackendClient>(configFor(server), std::make_shared<platform::MemorySecretStore>());
        await(signed_->auth().signInWithPassword(email, "secret1"));
        return signed_;
    }

    QString ana, caio, bea;
    std::shared_ptr<backend::BackendClient> anaClient, caioClient, beaClient;
};

// For each table Ana writes a row, then Bea and the bare key try to read, update, delete and
// insert it. After the loop come moving a row to another family and reading one through an
// embedded relation.
TEST_F(BackendAccessRules, AnotherFamilysGuardianAndTheKeyAloneNeitherSeeNorChangeAFamilysRows) {
    // A table with a row Ana may write and a change she may make to it. The same row and change
    // are then tried by the outsiders.
    struct TableCase {
        const char* table;
        json row;             // of Ana's family or account, as Ana writes it
        // The column that finds the row again. It is not id everywhere: rule_set_pins is found by
        // rule_set_id and sync_log by family_id. No update touches this column, so the filter
        // still matches afterwards.
        const char* keyColumn;
        json update;
    };
    const std::string anaId = ana.toStdString();
    // Some rows name the family directly, others reach it through a member, device or rule set,
    // and the rest belong to Ana's account by user id. Device dz and command cz stay stored after
    // the loop and are used again below.
    const std::vector<TableCase> cases{
        {"families", {{"id", "fz"}, {"owner_user_id", anaId}, {"name", "Casa"}}, "id", {{"name", "Outra"}}},
        {"family_members", {{"id", "mz"}, {"family_id", "fa"}, {"role", "dependent"}}, "id", {{"display_name", "Zé"}}},
        {"devices", {{"id", "dz"}, {"family_member_id", "mk"}, {"name", "Sala 2"}}, "id", {{"name", "Outro"}}},
        {"rule_sets", {{"id", "sz"}, {"family_id", "fa"}, {"name", "Escola"}}, "id", {{"name", "Outro"}}},
        {"rule_set_pins", {{"rule_set_id", "sa2"}, {"argon2_hash", "h"}}, "rule_set_id", {{"argon2_hash", "x"}}},
        {"rules", {{"id", "rz"}, {"rule_set_id", "sa"}, {"external_id", "e1"}, {"priority", 1}}, "id", {{"priority", 9}}},
        {"rule_set_modes", {{"id", "oz"}, {"rule_set_id", "sa"}, {"external_id", "e1"}}, "id", {{"name", "x"}}},
        {"rule_set_quotas", {{"id", "qz"}, {"rule_set_id", "sa"}, {"external_id", "e1"}}, "id", {{"minutes_per_day", 5}}},
        {"device_rule_assignments", {{"device_id", "da"}, {"rule_set_id", "sa2"}}, "device_id", {{"assigned_by", "x"}}},
        {"device_commands", {{"id", "cz"}, {"device_id", "da"}, {"cmd", "refresh_rules"}}, "id", {{"ack_error", "x"}}},
        {"tamper_events", {{"id", "tz"}, {"device_id", "da"}, {"kind", "service_stopped"}}, "id", {{"kind", "x"}}},
        {"time_requests", {{"id", "wz"}, {"device_id", "da"}, {"status", "pending"}}, "id", {{"status", "approved"}}},
        {"sync_log", {{"family_id", "fa"}, {"entity_type", "rule"}}, "family_id", {{"op", "x"}}},
        {"profiles", {{"id", anaId}, {"email", "ana@example.com"}}, "id", {{"display_name", "x"}}},
        {"guardian_alert_settings", {{"user_id", anaId}, {"tamper", true}}, "user_id", {{"tamper", false}}},
        {"feedback", {{"id", "fbz"}, {"user_id", anaId}, {"title", "Oi"}}, "id", {{"title", "x"}}},
        {"game_tasks", {{"id", "gz"}, {"user_id", anaId}, {"name", "Ler"}}, "id", {{"name", "x"}}},
        {"game_events", {{"id", "gz"}, {"user_id", anaId}, {"kind", "k"}}, "id", {{"kind", "x"}}},
        {"game_folego_lots", {{"id", "gz"}, {"user_id", anaId}, {"source", "s"}}, "id", {{"source", "x"}}},
        {"game_focus_sessions", {{"id", "gz"}, {"user_id", anaId}, {"outcome", "o"}}, "id", {{"outcome", "x"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.table);
        const QString table = QString::fromLatin1(test.table);
        const QString key = QString::fromLatin1(test.keyColumn);
        const json keyValue = test.row[test.keyColumn];
        // Has to succeed first: without a stored row, the empty answers to the outsiders would
        // prove nothing.
        ASSERT_EQ(await(anaClient->from(table).insert(test.row).select("*").execute()).size(), 1u);
        // Taken after Ana's insert and compared after each outsider, so a write that was answered
        // with an empty array but still took effect would be noticed.
        const json stored = server.table(table);

        for (auto* outsider : {beaClient.get(), client.get()}) {
            const bool anonymous = outsider == client.get();
            SCOPED_TRACE(anonymous ? "the key alone" : "Bea");
            // Hidden rows are no error. Reading, updating and deleting them succeed with an empty
            // array, so a caller learns that nothing was changed only by looking at the returned
            // rows.
            EXPECT_EQ(await(outsider->from(table).select("*").eq(key, keyValue).execute()), json::array());
            EXPECT_EQ(await(outsider->from(table).update(test.update).eq(key, keyValue).select("*").execute()), json::array());
            EXPECT_EQ(await(outsider->from(table).remove().eq(key, keyValue).select("*").execute()), json::array());
            // Inserting is different and fails openly. The row already exists, yet the answer is
            // the policy error and not one about a duplicate key.
            const auto refused = failureAs<RestError>(outsider->from(table).insert(test.row).execute());
            // The database code is the same for both outsiders; the status separates a missing
            // sign-in (401) from a user without the right (403).
            EXPECT_EQ(refused.httpStatus(), anonymous ? 401 : 403);
            EXPECT_EQ(refused.code(), "42501");
            EXPECT_EQ(refused.message(), QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(table));
            EXPECT_EQ(server.table(table), stored);
        }
        // Ana still reads her row, and can change it.
        EXPECT_EQ(await(anaClient->from(table).update(test.update).eq(key, keyValue).select("*").execute()).size(), 1u);
    }
    // A family row is Caio's too; a row may not be moved into Bea's family.
    EXPECT_EQ(await(caioClient->from("devices").select("id").eq("id", "dz").execute()), json::parse(R"([{"id":"dz"}])"));
    // Ana may change da as it stands, but the new member mb belongs to fb. The rule is therefore
    // applied to the row as it would be after the update too.
    const auto moved = failureAs<RestError>(anaClient->from("devices").update({{"family_member_id", "mb"}}).eq("id", "da").execute());
    EXPECT_EQ(moved.code(), "42501");
    EXPECT_EQ(await(beaClient->from("devices").select("id").execute()), json::parse(R"([{"id":"db"}])"));
    // Embedded rows pass the same rules: Bea's request of her own, embedding Ana's command, sees none of it.
    server.setTable("time_requests", json::array({{{"id", "wb"}, {"device_id", "db"}, {"command_id", "cz"}}}));
    // Request wb is Bea's through device db, but its command cz belongs to Ana's device da. The
    // outer row is returned and the relation is null, just as if there were no command.
    EXPECT_EQ(await(beaClient->from("time_requests").select("id, command:device_commands(id)").execute()),
              json::parse(R"([{"id":"wb","command":null}])"));
}

// Ana listens on three tables while both families write to them. Changes made by users and
// directly on the server must arrive alike, as long as they concern her family.
TEST_F(BackendAccessRules, AChannelGetsTheWritesOfItsFamilyAndNoOther) {
    std::vector<backend::RealtimeChange> seen;
    auto channel = anaClient->channel("murvello:fa");
    // The listeners are added before subscribing, because the join request carries the list of
    // tables.
    for (const char* table : {"time_requests", "tamper_events", "devices"})
        channel->onPostgresChanges("*", "public", table, [&](const backend::RealtimeChange& change) { seen.push_back(change); });
    bool joined = false;
    channel->subscribe([&](backend::RealtimeStatus status, const std::optional<QString>&) {
        joined = status == backend::RealtimeStatus::subscribed;
    });
    // The writes must wait for this, since a change made before the channel is joined has no
    // listener to go to.
    ASSERT_TRUE(eventually([&] { return joined; }));

    // Bea's write of her own family's row, then Caio's and a procedure's of Ana's family.
    await(beaClient->from("time_requests").insert({{"id", "wb"}, {"device_id", "db"}, {"status", "pending"}}).execute());
    await(caioClient->from("time_requests").insert({{"id", "wa"}, {"device_id", "da"}, {"status", "pending"}}).execute());
    // setTable replaces the whole table, so the present rows are read first and written back with
    // two more. Of those, ta is on Ana's device and should arrive; tb is on Bea's and should not.
    json tamper = server.table("tamper_events");
    tamper.push_back({{"id", "ta"}, {"device_id", "da"}, {"kind", "service_stopped"}});
    tamper.push_back({{"id", "tb"}, {"device_id", "db"}, {"kind", "service_stopped"}});
    server.setTable("tamper_events", tamper);
    await(caioClient->from("devices").update({{"last_heartbeat_at", "2026-03-01T10:00:00Z"}}).eq("id", "da").execute());
    await(caioClient->from("time_requests").remove().eq("id", "wa").execute());
    // Changes reach the socket in the order of the writes, so a change of
    // Bea's family, had it leaked, would be among the first four.
    ASSERT_TRUE(eventually([&] { return seen.size() >= 4; }));
    // Exactly four: the insert of wa, the tamper event ta, the update of da and the removal of wa.
    // The writes of wb and tb belong to the other family.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].table, "time_requests");
    EXPECT_EQ(seen[0].eventType, "INSERT");
    EXPECT_EQ(seen[0].newRecord["id"], "wa");
    EXPECT_EQ(seen[0].newRecord["status"], "pending");
    EXPECT_EQ(seen[1].table, "tamper_events");
    EXPECT_EQ(seen[1].newRecord["id"], "ta");
    EXPECT_EQ(seen[2].eventType, "UPDATE");
    EXPECT_EQ(seen[2].newRecord["last_heartbeat_at"], "2026-03-01T10:00:00Z");
    // The old record holds nothing but the id, even for an update. Code that needs the earlier
    // values of other columns must have kept them itself.
    EXPECT_EQ(seen[2].oldRecord, json({{"id", "da"}}));
    EXPECT_EQ(seen[3].eventType, "DELETE");
    EXPECT_EQ(seen[3].oldRecord, json({{"id", "wa"}}));
}

}  // namespace
}  // namespace murvello::testing
