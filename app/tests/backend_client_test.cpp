/*
 * Checks how table and procedure calls become HTTP requests, how replies become rows, JSON values
 * or typed exceptions, and how the runtime chooses between cloud and local mode. Most tests load a
 * table or procedure into the test server, make a call, compare its result and then read back the
 * recorded request. A bare TCP server stands in where the exact bytes of the request line count.
 * The configuration tests need no server, and the runtime tests share one client kept for the
 * whole process, which has to be reset around each of them.
 */
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>

#include "backend_test_support.h"
#include "core/backend/backend_runtime.h"
#include "core/state/errors.h"

// The table, procedure and error side of the backend client, against the
// stand-in backend.
namespace murvello::testing {
namespace {

using backend::NetworkError;
using backend::RestError;
using backend::TableQuery;
using backend::TimeoutError;
using local_backend::HttpFault;
using local_backend::HttpResponse;

// Five rows, of which three each fail one filter of the query below: c3 has expired, c4 is
// acknowledged and c5 belongs to another device. The two that pass, c1 and c2, stand in the
// opposite order of their creation times, so a missing sort would show.
json commands() {
    return json::array({
        {{"id", "c1"}, {"device_id", "d1"}, {"cmd", "refresh"}, {"acked_at", nullptr}, {"expires_at", "2026-03-02T00:00:00Z"}, {"created_at", "2026-03-01T10:00:02Z"}},
        {{"id", "c2"}, {"device_id", "d1"}, {"cmd", "grant_time"}, {"acked_at", nullptr}, {"expires_at", "2026-03-02T00:00:00Z"}, {"created_at", "2026-03-01T10:00:01Z"}},
        {{"id", "c3"}, {"device_id", "d1"}, {"cmd", "old"}, {"acked_at", nullptr}, {"expires_at", "2026-02-01T00:00:00Z"}, {"created_at", "2026-03-01T09:00:00Z"}},
        {{"id", "c4"}, {"device_id", "d1"}, {"cmd", "done"}, {"acked_at", "2026-03-01T10:00:00Z"}, {"expires_at", "2026-03-02T00:00:00Z"}, {"created_at", "2026-03-01T08:00:00Z"}},
        {{"id", "c5"}, {"device_id", "d2"}, {"cmd", "other"}, {"acked_at", nullptr}, {"expires_at", "2026-03-02T00:00:00Z"}, {"created_at", "2026-03-01T07:00:00Z"}},
    });
}

TEST_F(BackendFixture, SelectSendsFiltersOrderAndLimitAndReadsTheRows) {
    server.setTable("device_commands", commands());
    auto rows = run(client->from("device_commands")
                        .select("id, cmd")
                        .eq("device_id", "d1")
                        .is("acked_at", nullptr)
                        .gt("expires_at", "2026-03-01T10:00:00Z")
                        .order("created_at")
                        .limit(50));
    // c2 was created at 10:00:01 and c1 at 10:00:02, so the ascending order swaps them. Only the
    // two selected columns come back.
    EXPECT_EQ(rows, json::parse(R"([{"id":"c2","cmd":"grant_time"},{"id":"c1","cmd":"refresh"}])"));

    const auto requests = server.http().requests("GET", "/rest/v1/device_commands");
    ASSERT_EQ(requests.size(), 1);
    const auto& request = requests[0];
    // The parameters follow the order of the builder calls, a null test is written as is.null, and
    // the limit travels in the query.
    EXPECT_EQ(request.query.toString(QUrl::FullyDecoded),
              QStringLiteral("select=id,cmd&device_id=eq.d1&acked_at=is.null&expires_at=gt.2026-03-01T10:00:00Z"
                             "&order=created_at.asc&limit=50"));
    EXPECT_EQ(request.header("apikey"), server.key().toUtf8());
    // Without a session the publishable key fills both headers.
    EXPECT_EQ(request.header("Authorization"), "Bearer " + server.key().toUtf8());
    EXPECT_EQ(request.body, QByteArray());
}

TEST_F(BackendFixture, InListsOrderWithNullsAndRangesPages) {
    server.setTable("game_events", json::array({
        {{"id", "e1"}, {"kind", "task_done"}, {"updated_at", "2026-03-01T10:00:00Z"}},
        {{"id", "e2"}, {"kind", "focus, done"}, {"updated_at", nullptr}},
        {{"id", "e3"}, {"kind", "spend"}, {"updated_at", "2026-03-01T09:00:00Z"}},
        {{"id", "e4"}, {"kind", "task_done"}, {"updated_at", "2026-03-01T11:00:00Z"}},
    }));
    // The filter drops e3. Sorting the rest in ascending order with nulls last gives e1, e4, e2,
    // and the range counts from zero and includes both ends, so 1 to 2 returns e4 and e2.
    auto rows = run(client->from("game_events")
                        .select()
                        .in("kind", {"task_done", "focus, done"})
                        .order("updated_at", true, TableQuery::Nulls::last)
                        .range(1, 2));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "e4");
    EXPECT_EQ(rows[1]["id"], "e2");

    const auto request = server.http().requests("GET", "/rest/v1/game_events").value(0);
    // A value that contains a comma is quoted, otherwise the list would be read as three kinds
    // instead of two. Plain values stay unquoted.
    EXPECT_EQ(request.query.queryItemValue("kind", QUrl::FullyDecoded), QStringLiteral("in.(task_done,\"focus, done\")"));
    EXPECT_EQ(request.query.queryItemValue("order"), QStringLiteral("updated_at.asc.nullslast"));
    // Unlike a limit, a range is sent in headers, with the same inclusive bounds the caller gave.
    EXPECT_EQ(request.header("Range"), "1-2");
    EXPECT_EQ(request.header("Range-Unit"), "items");
}

// A "+" left bare in a query is read as a space by the backend: the raw
// request line must carry it encoded, as must "&" and "=" inside a value.
TEST(BackendClientEncoding, ValuesAreSentPercentEncoded) {
    QTcpServer raw;
    // Port 0 lets the system pick a free port, which is read back when the address is built.
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
    QByteArray head;
    QObject::connect(&raw, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = raw.nextPendingConnection();
        // The socket pointer is captured by value because it is a local of the outer callback and
        // is gone by the time data arrives.
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
            head += socket->readAll();
            // The request may arrive in several pieces, so they are collected and the answer waits
            // for the blank line that ends the headers. The announced length of 2 matches the
            // empty array.
            if (head.contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]");
        });
    });
    backend::BackendConfig config;
    config.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(raw.serverPort()));
    config.publishableKey = "k";
    backend::BackendClient client(config);
    auto rows = await(client.from("rules").select("id").gt("updated_at", "2026-03-01T10:00:00+00:00").eq("name", "a&b=c d").execute());
    EXPECT_EQ(rows, json::array());
    const QByteArray line = head.left(head.indexOf("\r\n"));
    // Inside values the colon becomes %3A, the plus %2B, the ampersand %26, the equals sign %3D
    // and the space %20, while the separators between parameters stay bare. So a&b=c d is sent as
    // a%26b%3Dc%20d and remains one value.
    EXPECT_EQ(line, QByteArray("GET /rest/v1/rules?select=id&updated_at=gt.2026-03-01T10%3A00%3A00%2B00%3A00"
                               "&name=eq.a%26b%3Dc%20d HTTP/1.1"));
}

TEST_F(BackendFixture, WritesSendPreferAndConflictAndReturnRowsWhenAsked) {
    server.setTable("tamper_events", json::array({{{"id", "t1"}, {"kind", "old"}}}));
    // insert returning the new row
    auto inserted = run(client->from("tamper_events").insert({{"id", "t2"}, {"kind", "stop"}}).select("id"));
    EXPECT_EQ(inserted, json::parse(R"([{"id":"t2"}])"));
    // upsert ignoring duplicates, answer not asked for
    auto upserted = run(client->from("tamper_events")
                            .upsert(json::array({{{"id", "t1"}, {"kind", "new"}}, {{"id", "t3"}, {"kind", "x"}}}), "id", true));
    // No select was chained, so no rows are requested and the result is a null JSON value, not an
    // empty array.
    EXPECT_TRUE(upserted.is_null());
    // upsert merging
    run(client->from("tamper_events").upsert({{"id", "t3"}, {"kind", "merged"}}, "id"));
    // update and delete with filters
    auto updated = run(client->from("tamper_events").update({{"kind", "seen"}}).eq("id", "t2").select());
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0]["id"], "t2");
    EXPECT_EQ(updated[0]["kind"], "seen");
    run(client->from("tamper_events").remove().eq("id", "t1"));

    json kept = json::array();
    // Each row is reduced to two columns so that the comparison does not depend on other fields.
    // By now t2 was inserted and updated to seen, t3 was added as x and merged, and t1 was
    // removed.
    for (const auto& row : server.table("tamper_events")) kept.push_back({{"id", row["id"]}, {"kind", row["kind"]}});
    EXPECT_EQ(kept, json::parse(R"([{"id":"t2","kind":"seen"},{"id":"t3","kind":"merged"}])"));

    const auto posts = server.http().requests("POST", "/rest/v1/tamper_events");
    ASSERT_EQ(posts.size(), 3);
    // Chaining select is what turns a write from return=minimal into return=representation.
    EXPECT_EQ(posts[0].header("Prefer"), "return=representation");
    EXPECT_EQ(posts[0].query.toString(), QStringLiteral("select=id"));
    EXPECT_EQ(posts[0].body, QByteArray(R"({"id":"t2","kind":"stop"})"));
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    // The last argument of upsert picks the resolution: true asks the server to ignore duplicates,
    // and leaving it out asks it to merge them.
    EXPECT_EQ(posts[1].header("Prefer"), "return=minimal,resolution=ignore-duplicates");
    EXPECT_EQ(posts[1].query.toString(), QStringLiteral("on_conflict=id"));
    EXPECT_EQ(posts[2].header("Prefer"), "return=minimal,resolution=merge-duplicates");
    const auto patch = server.http().requests("PATCH", "/rest/v1/tamper_events").value(0);
    // A select without columns becomes an asterisk, and it precedes the filter in the query even
    // though it was chained after it.
    EXPECT_EQ(patch.query.toString(QUrl::FullyDecoded), QStringLiteral("select=*&id=eq.t2"));
    EXPECT_EQ(patch.body, QByteArray(R"({"kind":"seen"})"));
    const auto removal = server.http().requests("DELETE", "/rest/v1/tamper_events").value(0);
    EXPECT_EQ(removal.query.toString(), QStringLiteral("id=eq.t1"));
    EXPECT_EQ(removal.header("Prefer"), "return=minimal");
    EXPECT_TRUE(removal.body.isEmpty());
}

TEST_F(BackendFixture, ErrorAnswersBecomeRestErrorsWithEveryField) {
    server.setTable("rules", json::array({{{"id", "r1"}}}));
    // The table already holds r1, so the server answers with a unique violation, which the client
    // must raise as an exception and not return as a value.
    auto duplicate = failureAs<RestError>(client->from("rules").insert({{"id", "r1"}}).execute());
    EXPECT_EQ(duplicate.code(), "23505");
    EXPECT_EQ(duplicate.httpStatus(), 409);
    EXPECT_EQ(duplicate.details(), std::optional<QString>("Key (id)=(r1) already exists."));
    // A field the answer lacks stays an empty optional, so callers can tell it from an empty text.
    EXPECT_EQ(duplicate.hint(), std::nullopt);

    // The scripted refusal has no details but does have a hint, the reverse of the duplicate
    // above, so a mix-up of the two fields would show.
    server.scriptNext("PATCH", "/rest/v1/rules",
                      local_backend::BackendServer::restError(403, "42501", "new row violates row-level security policy",
                                                         nullptr, "check the policy"));
    auto refused = failureAs<RestError>(client->from("rules").update({{"x", 1}}).eq("id", "r1").execute());
    EXPECT_EQ(refused.code(), "42501");
    EXPECT_EQ(refused.message(), "new row violates row-level security policy");
    EXPECT_EQ(refused.hint(), std::optional<QString>("check the policy"));
    EXPECT_EQ(refused.httpStatus(), 403);

    // Details that are not text keep their JSON form.
    server.setRpc("delete_account", [](const json&) {
        // The details here are the number 2, which the client hands over as the text 2 because
        // details are exposed as a string.
        return local_backend::BackendServer::restError(400, "55000", "dispositivos supervisionados", 2);
    });
    auto object = failureAs<RestError>(client->rpc("delete_account", {{"p_prova", "x"}}));
    EXPECT_EQ(object.details(), std::optional<QString>("2"));

    server.http().setFault("GET", "/rest/v1/rules", HttpFault::ServerError, 1);
    auto serverError = failureAs<RestError>(client->from("rules").select().execute());
    EXPECT_EQ(serverError.httpStatus(), 500);
    // A server error may come without a code of its own. The code is then empty, so callers have
    // to look at the HTTP status as well.
    EXPECT_TRUE(serverError.code().isEmpty());
}

TEST_F(BackendFixture, ProceduresPostNamedParametersAndReturnTheAnswer) {
    server.setRpc("create_family", [](const json& params) {
        return local_backend::BackendServer::rpcResult("fam-" + params["p_name"].get<std::string>());
    });
    // A 204 has no body to parse, and the client reports it as a null JSON value instead of a
    // format failure.
    server.setRpc("device_heartbeat", [](const json&) { return HttpResponse::text(204, {}); });
    EXPECT_EQ(await(client->rpc("create_family", {{"p_name", "Silva"}})), json("fam-Silva"));
    EXPECT_TRUE(await(client->rpc("device_heartbeat", {{"p_device_id", "d1"}})).is_null());
    const auto request = server.http().requests("POST", "/rest/v1/rpc/create_family").value(0);
    EXPECT_EQ(request.body, QByteArray(R"({"p_name":"Silva"})"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The name becomes part of the request path, so one that climbs out of the procedure folder is
    // rejected as a bad argument.
    EXPECT_THROW(await(client->rpc("../auth/v1/user")), std::invalid_argument);
}

TEST_F(BackendFixture, TransportFailuresAreNetworkErrorsOrTimeOuts) {
    server.setTable("rules");
    server.http().setFault("GET", "/rest/v1/rules", HttpFault::CutMidBody, 1);
    // The reply would be valid JSON if it arrived whole. Cutting it tests that a broken transfer
    // is reported as such and not as a parsing problem.
    server.scriptNext("GET", "/rest/v1/rules", HttpResponse::json(200, R"([{"id":"r1"},{"id":"r2"}])"));
    auto cut = failureAs<NetworkError>(client->from("rules").select().execute());
    EXPECT_EQ(cut.typeName(), "NetworkError");

    auto config = configFor(server);
    // The short limit applies to this client alone, so the stalled reply ends quickly without
    // changing the fixture's own client.
    config.requestTimeout = std::chrono::milliseconds(300);
    backend::BackendClient impatient(config);
    server.http().setFault("GET", "/rest/v1/rules", HttpFault::Stall);
    auto stalled = failureAs<TimeoutError>(impatient.from("rules").select().execute());
    EXPECT_EQ(stalled.typeName(), "TimeoutError");

    // Nobody listening on the port.
    QTcpServer closed;
    // Listening for a moment obtains a port that was free. The number must be read before close,
    // because a QTcpServer that no longer listens reports port 0.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    auto nowhere = configFor(server);
    nowhere.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    backend::BackendClient lost(nowhere);
    auto refused = failureAs<NetworkError>(lost.rpc("anything"));
    // The kind separates a connection that could not be opened from other network failures, such
    // as a failed TLS handshake.
    EXPECT_EQ(refused.kind(), NetworkError::Kind::socket);
}

// A body that is not JSON arrived over a sound connection: a format failure of
// the server, which every repository tells apart from being offline.
TEST_F(BackendFixture, AnAnswerThatIsNotJsonIsAFormatFailureNotATransportOne) {
    server.setTable("rules");
    // The status is 200, so only the body can reveal that the answer is unusable.
    server.scriptNext("GET", "/rest/v1/rules", HttpResponse::bytes(200, "<html>gateway</html>", "text/html"));
    std::exception_ptr failure;
    try {
        await(client->from("rules").select().execute());
    } catch (...) {
        // The exception is kept as a pointer because classifyFailure takes one, and its concrete
        // type does not matter here.
        failure = std::current_exception();
    }
    // If nothing was thrown the pointer is null, and the test stops here instead of classifying
    // it.
    ASSERT_TRUE(failure);
    EXPECT_EQ(backend::classifyFailure(failure), backend::FailureClass::server);

    using backend::FailureClass;
    // Each kind of exception is paired with its class. Time-outs count as transport, a 400 from
    // the table side as server, a logic_error as a programming mistake, and a runtime_error that
    // fits nowhere else as other.
    const std::pair<std::exception_ptr, FailureClass> cases[] = {
        {std::make_exception_ptr(NetworkError("refused", NetworkError::Kind::socket)), FailureClass::transport},
        {std::make_exception_ptr(NetworkError("handshake", NetworkError::Kind::tls)), FailureClass::transport},
        {std::make_exception_ptr(TimeoutError("slow")), FailureClass::transport},
        {std::make_exception_ptr(backend::RestError("42703", "column", {}, {}, 400)), FailureClass::server},
        {std::make_exception_ptr(backend::ReplyFormatError("shape")), FailureClass::server},
        {std::make_exception_ptr(backend::AuthError("gone", std::nullopt, 401)), FailureClass::auth},
        {std::make_exception_ptr(std::logic_error("bug")), FailureClass::programming},
        {std::make_exception_ptr(std::runtime_error("disk")), FailureClass::other},
    };
    for (const auto& [raised, expected] : cases) EXPECT_EQ(backend::classifyFailure(raised), expected);
}

TEST(BackendConfig, OnlyLoopbackMayUsePlainHttp) {
    struct Case {
        const char* url;
        const char* key;
        bool usable;
    };
    const Case cases[] = {
        {"https://project.example.com", "k", true},
        {"http://127.0.0.1:5000", "k", true},
        {"http://127.8.9.1:5000", "k", true},
        {"http://[::1]:5000", "k", true},
        {"http://localhost:5000", "k", true},
        {"http://project.example.com", "k", false},
        {"http://10.0.0.2:5000", "k", false},
        {"ftp://project.example.com", "k", false},
        {"https://project.example.com", "", false},
        {"", "k", false},
    };
    for (const auto& c : cases) {
        backend::BackendConfig config;
        // The empty case leaves the address at its default instead of parsing an empty text.
        if (*c.url) config.url = QUrl(QString::fromLatin1(c.url));
        config.publishableKey = QString::fromLatin1(c.key);
        // problem() holds a value when something is wrong, so a usable configuration is one where
        // it is empty. The address is printed to tell which row failed.
        EXPECT_EQ(!config.problem().has_value(), c.usable) << c.url;
    }
}

TEST(BackendConfig, EnvironmentOverridesTheBuild) {
    // The blanks around the address are deliberate: they must be trimmed before it is parsed.
    qputenv("MURVELLO_BACKEND_URL", " http://127.0.0.1:9 ");
    qputenv("MURVELLO_BACKEND_KEY", "env-key");
    auto config = backend::BackendConfig::fromBuild();
    EXPECT_EQ(config.url, QUrl("http://127.0.0.1:9"));
    EXPECT_EQ(config.publishableKey, "env-key");
    // A variable that is set but empty still overrides the build. It empties the configuration
    // even though the key is still set, which gives a way to switch the backend off.
    qputenv("MURVELLO_BACKEND_URL", "");
    EXPECT_TRUE(backend::BackendConfig::fromBuild().isEmpty());
    // Environment variables belong to the process, so they would leak into later tests. The checks
    // above are EXPECTs, which do not stop the test, so a failed one still reaches this cleanup.
    qunsetenv("MURVELLO_BACKEND_URL");
    qunsetenv("MURVELLO_BACKEND_KEY");
}

// The reset runs on both sides of a test: before it, because an earlier test may have left a
// client behind, and after it, so that this one leaves none.
class BackendRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { backend::resetSupabaseForTesting(); }
    void TearDown() override { backend::resetSupabaseForTesting(); }
};

TEST_F(BackendRuntimeTest, AnUnusableConfigurationGivesLocalModeWithTwoNotices) {
    backend::BackendConfig config;
    // Plain HTTP to a host that is not loopback is what makes this configuration unusable. The key
    // is present.
    config.url = QUrl("http://backend.example.com");
    config.publishableKey = "k";
    // A bad configuration does not make the bootstrap throw. It returns a runtime in local mode
    // that carries the reasons as notices.
    auto runtime = await(backend::bootstrapSupabase(config, std::make_shared<platform::MemorySecretStore>()));
    EXPECT_EQ(runtime.mode(), backend::BackendMode::local);
    EXPECT_FALSE(runtime.isCloud());
    ASSERT_EQ(runtime.notices().size(), 2);
    EXPECT_EQ(runtime.notices()[0],
              QStringLiteral("Não foi possível falar com o servidor agora. Suas regras continuam valendo neste aparelho e "
                             "a sincronização será retomada sozinha."));
    // Only the prefix is compared, since the rest of the technical notice depends on the problem
    // found.
    EXPECT_TRUE(runtime.notices()[1].startsWith(QStringLiteral("Detalhe técnico: ")));
    try {
        runtime.requireClient();
        // Reached only when requireClient returns, which would mean that local mode had handed out
        // a client.
        ADD_FAILURE() << "no failure";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Supabase não está disponível: o app está em modo local. Verifique "
                                              "BackendRuntime.isCloud antes de usar o cliente."));
    }
}

TEST_F(BackendRuntimeTest, CloudModeKeepsOneClientForTheProcess) {
    local_backend::BackendServer server;
    ASSERT_TRUE(server.start());
    auto first = await(backend::bootstrapSupabase(configFor(server), std::make_shared<platform::MemorySecretStore>()));
    ASSERT_TRUE(first.isCloud());
    EXPECT_TRUE(first.notices().isEmpty());
    // Asking twice gives the same client, so callers share one session and one set of listeners.
    EXPECT_EQ(first.requireClient(), first.requireClient());
    // A second bootstrap, even with another configuration, reuses it.
    auto second = await(backend::bootstrapSupabase(backend::BackendConfig{}, nullptr));
    // An empty configuration with no store would give local mode by itself, so cloud mode here
    // shows that the arguments were passed over in favour of the client already kept.
    EXPECT_EQ(second.mode(), backend::BackendMode::cloud);
    EXPECT_EQ(second.requireClient(), first.requireClient());
}

// A restart is a new process: a new client over the same secret file finds the
// session there, in the background of the bootstrap.
TEST_F(BackendRuntimeTest, ASignedInUserIsStillSignedInAfterARestart) {
    local_backend::BackendServer server;
    ASSERT_TRUE(server.start());
    // The identifier is kept to confirm later that the restored user is this one and not merely
    // some user.
    const QString id = server.addUser("ana@example.com", "secret1");
    QTemporaryDir folder;
    const QString path = folder.filePath("secrets.json");
    {
        auto runtime = await(backend::bootstrapSupabase(configFor(server), platform::fileSecretStore(path)));
        await(runtime.requireClient()->auth().signInWithPassword("ana@example.com", "secret1"));
    }
    // Leaving the scope above drops only the local runtime, while the process still keeps the
    // client. Without this reset the next bootstrap would return that client, and the secret file
    // would not be tested.
    backend::resetSupabaseForTesting();
    auto runtime = await(backend::bootstrapSupabase(configFor(server), platform::fileSecretStore(path)));
    ASSERT_TRUE(runtime.isCloud());
    // The bootstrap does not wait for the stored session to be read, so the user is polled for
    // instead of being expected at once.
    ASSERT_TRUE(eventually([&] { return runtime.requireClient()->auth().currentUser().has_value(); }));
    EXPECT_EQ(runtime.requireClient()->auth().currentUser()->id, id);
}

}  // namespace
}  // namespace murvello::testing
