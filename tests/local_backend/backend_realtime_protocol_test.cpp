// The realtime socket as the hosted client library reads it: each change
// once, tagged with the ids of the bindings it matches and the time it was
// made, in whichever of the library's two message forms the socket speaks.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <set>

#include "backend_test_support.h"
#include "servers/backend_server.h"
#include "servers/http/request_limits.h"
#include "servers/procedures/backend_procedures.h"

namespace backend_realtime_protocol_test {

using json = nlohmann::json;
using backend_test_support::waitUntil;
using murvello::local_backend::BackendServer;

// Frames are kept in received in arrival order, already parsed. Text that isn't JSON becomes a
// discarded value, neither object nor array, so the lookups below pass over it. The handlers
// open() connects hold this Listener's address, so it has to stay where it was made.
struct Listener {
    QWebSocket socket;
    QList<json> received;
    bool closed = false;

    // The received message (either form) whose ref, or event, is this one.
    json withRef(const std::string& ref) const {
        // An object carries its ref under "ref", an array in the second of its five places. An
        // object without a ref compares as null, which equals no string, so pushed changes are
        // passed over.
        for (const auto& message : received) {
            if (message.is_object() && message.value("ref", json()) == ref) return message;
            if (message.is_array() && message.size() == 5 && message[1] == ref) return message;
        }
        // Becomes a JSON null, which the waits test with is_null() to tell "not yet" from an
        // answer.
        return nullptr;
    }
    // Reads the object form alone; the array-form test has to search received itself. The messages
    // are copied out, so a result outlives a later received.clear().
    QList<json> changes() const {
        QList<json> out;
        for (const auto& message : received)
            if (message.is_object() && message.value("event", "") == "postgres_changes") out.append(message);
        return out;
    }
};

class RealtimeProtocol : public ::testing::Test {
protected:
    // The switches and procedures are in place before start(), so the first request already meets
    // them. A failed start is fatal here, and gtest then skips the test's body.
    void SetUp() override {
        server_.setAccessRules(true);
        server_.setLiveChanges(true);
        murvello::local_backend::installBackendProcedures(server_);
        ASSERT_TRUE(server_.start());
    }

    // Gives back the body alone, without the HTTP status: a caller learns of a failure from the
    // shape of the JSON, as with the is_string() checks on a new family's id. A body that isn't
    // JSON comes back as a discarded value instead of throwing.
    json call(const QString& path, const json& body, const QString& session) {
        QNetworkRequest request{QUrl(server_.url().toString() + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("apikey", server_.key().toUtf8());
        // Without a session the header is left out altogether and the request goes with the apikey
        // alone, as the password sign-in does.
        if (!session.isEmpty()) request.setRawHeader("Authorization", "Bearer " + session.toUtf8());
        QNetworkReply* reply = network_.post(request, QByteArray::fromStdString(body.dump()));
        waitUntil([reply] { return reply->isFinished(); }, "an answer");
        const QByteArray raw = reply->readAll();
        reply->deleteLater();
        return json::parse(raw.toStdString(), nullptr, false);
    }

    // Creates the account directly on the server, then signs in over HTTP, so the token is one the
    // server really issued. An answer object without a token gives an empty string, and call()
    // then sends no Authorization header.
    QString signedIn(const QString& email) {
        server_.addUser(email, QStringLiteral("secret1"));
        const json session = call(QStringLiteral("/auth/v1/token?grant_type=password"),
                                  {{"email", email.toStdString()}, {"password", "secret1"}}, {});
        return QString::fromStdString(session.value("access_token", ""));
    }

    // Returns once the socket is connected or has closed, so a refused upgrade doesn't hold the
    // test up; a caller that cares has to look at closed. Both handlers are connected before the
    // socket opens, so no early frame or refusal is missed.
    std::unique_ptr<Listener> open(const QString& vsn) {
        auto listener = std::make_unique<Listener>();
        Listener* raw = listener.get();
        QObject::connect(&raw->socket, &QWebSocket::textMessageReceived,
                         [raw](const QString& text) { raw->received.append(json::parse(text.toStdString(), nullptr, false)); });
        QObject::connect(&raw->socket, &QWebSocket::disconnected, [raw] { raw->closed = true; });
        // The first arg() fills %1 with the port; the second fills %2 and %3 in one pass, so a
        // percent sign inside the key isn't taken for a placeholder.
        raw->socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=%3")
                                  .arg(server_.url().port())
                                  .arg(server_.key(), vsn)));
        waitUntil([raw] { return raw->socket.state() == QAbstractSocket::ConnectedState || raw->closed; }, "the websocket");
        return listener;
    }

    // Everything sent before a heartbeat's reply has arrived by then.
    void settle(Listener& listener, const std::string& ref) {
        // The ref has to be new to this listener: an earlier reply with the same ref would end the
        // wait at once. The heartbeat is written as an object, so this serves sockets opened with
        // 1.0.0. Waiting on its reply lets a test count changes exactly, duplicates included,
        // without a fixed pause.
        listener.socket.sendTextMessage(
            QString::fromStdString(json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", ref}}.dump()));
        waitUntil([&] { return !listener.withRef(ref).is_null(); }, "the heartbeat's reply");
    }

    BackendServer server_;
    QNetworkAccessManager network_;
};

TEST_F(RealtimeProtocol, AChangeArrivesOnceWithTheIdsOfTheBindingsItMatchesAndItsTime) {
    const QString ana = signedIn(QStringLiteral("ana@example.com"));
    const json family = call(QStringLiteral("/rest/v1/rpc/create_family"), {{"p_name", "Casa"}}, ana);
    ASSERT_TRUE(family.is_string()) << family.dump();
    const std::string topic = "realtime:murvello:" + family.get<std::string>();

    auto listener = open(QStringLiteral("1.0.0"));
    // Only the second and third bindings fit an insert into family_members. The first names
    // another table and the last another event, so a tag from either would show that the table or
    // the event was ignored.
    const json bindings = json::array({{{"event", "*"}, {"schema", "public"}, {"table", "devices"}},
                                       {{"event", "INSERT"}, {"schema", "public"}, {"table", "family_members"}},
                                       {{"event", "*"}, {"schema", "public"}, {"table", "family_members"}},
                                       {{"event", "DELETE"}, {"schema", "public"}, {"table", "family_members"}}});
    // The socket's address carries only the apikey; the user's token travels in the join's
    // payload.
    listener->socket.sendTextMessage(QString::fromStdString(
        json{{"topic", topic},
             {"event", "phx_join"},
             {"payload", {{"config", {{"postgres_changes", bindings}}}, {"access_token", ana.toStdString()}}},
             {"ref", "1"},
             {"join_ref", "1"}}
            .dump()));
    ASSERT_TRUE(waitUntil([&] { return !listener->withRef("1").is_null(); }, "the join's reply"));
    // The reply is read as listing the bindings in the order they were sent: handed[0] is the
    // devices binding, handed[1] and handed[2] the two that fit the insert.
    const json handed = listener->withRef("1")["payload"]["response"]["postgres_changes"];
    ASSERT_EQ(handed.size(), 4u) << handed.dump();
    // A set drops repeats, so two bindings sharing an id would leave fewer than four.
    std::set<json> ids;
    for (const auto& binding : handed) ids.insert(binding["id"]);
    EXPECT_EQ(ids.size(), 4u) << "each binding has an id of its own";

    // A procedure's insert: to the bindings of that table and event alone, once.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const json code = call(QStringLiteral("/rest/v1/rpc/create_invite"),
                           {{"p_family_id", family}, {"p_display_name", "Bia"}, {"p_role", "dependent"}}, ana);
    ASSERT_TRUE(code.is_string()) << code.dump();
    settle(*listener, "after-invite");
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QList<json> changes = listener->changes();
    ASSERT_EQ(changes.size(), 1) << "the invite's insert, once";
    const json& payload = changes[0]["payload"];
    // JSON arrays compare in order, so the ids must also follow the order of the bindings.
    EXPECT_EQ(payload["ids"], json::array({handed[1]["id"], handed[2]["id"]})) << payload.dump();
    EXPECT_EQ(payload["data"].value("table", ""), "family_members");
    EXPECT_EQ(payload["data"].value("type", ""), "INSERT");
    // A missing or unreadable time gives an invalid QDateTime, which the assertion stops before
    // the comparisons.
    const QDateTime at = QDateTime::fromString(QString::fromStdString(payload["data"].value("commit_timestamp", "")), Qt::ISODateWithMs);
    ASSERT_TRUE(at.isValid()) << payload.dump();
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);

    // A change a test sends by hand is tagged the same way.
    listener->received.clear();
    server_.pushChange(QString::fromStdString(topic), QStringLiteral("public"), QStringLiteral("devices"), QStringLiteral("UPDATE"),
                       {{"id", "d1"}});
    settle(*listener, "after-push");
    ASSERT_EQ(listener->changes().size(), 1);
    EXPECT_EQ(listener->changes()[0]["payload"]["ids"], json::array({handed[0]["id"]}));
    EXPECT_NE(listener->changes()[0]["payload"]["data"].value("commit_timestamp", ""), "2026-03-01T10:00:00Z");
}

// A binding's row filter picks the changes it is tagged on, an in list as the
// table interface reads it; a join whose filters list too many values is
// refused, so no change is matched against them.
TEST_F(RealtimeProtocol, ABindingsFilterPicksItsChangesAndItsListsAreBounded) {
    const QString ana = signedIn(QStringLiteral("ana@example.com"));
    const json family = call(QStringLiteral("/rest/v1/rpc/create_family"), {{"p_name", "Casa"}}, ana);
    ASSERT_TRUE(family.is_string()) << family.dump();
    const std::string topic = "realtime:murvello:" + family.get<std::string>();
    // The bindings differ in nothing but the filter, so the filter alone decides which ids a
    // change carries.
    const auto binding = [](const std::string& filter) {
        return json{{"event", "INSERT"}, {"schema", "public"}, {"table", "family_members"}, {"filter", filter}};
    };
    // Returns the reply's payload whether the join was accepted or refused, so it serves both
    // halves of the test. Each call needs a ref not yet used on this listener.
    const auto join = [&](Listener& listener, const json& bindings, const std::string& ref) {
        listener.socket.sendTextMessage(QString::fromStdString(
            json{{"topic", topic},
                 {"event", "phx_join"},
                 {"payload", {{"config", {{"postgres_changes", bindings}}}, {"access_token", ana.toStdString()}}},
                 {"ref", ref}}
                .dump()));
        waitUntil([&] { return !listener.withRef(ref).is_null(); }, "the join's reply");
        return listener.withRef(ref)["payload"];
    };

    auto listener = open(QStringLiteral("1.0.0"));
    // The first filter fits both invites by family. The second lists both names, its quotes
    // keeping the comma inside "Rui, Jr" from splitting it. The third must fit neither: "Bi" is
    // only the start of "Bia". The last has no operator; the join is still accepted, but that
    // binding is tagged on nothing.
    const json joined = join(*listener,
                             json::array({binding("family_id=eq." + family.get<std::string>()),
                                          binding("display_name=in.(Bia,\"Rui, Jr\")"), binding("display_name=in.(Zé,Bi)"),
                                          binding("display_name=not-a-filter")}),
                             "1");
    ASSERT_EQ(joined.value("status", ""), "ok") << joined.dump();
    const json handed = joined["response"]["postgres_changes"];
    for (const char* name : {"Bia", "Rui, Jr"}) {
        // Clearing on each pass keeps the first name's change out of the second's count.
        listener->received.clear();
        const json code = call(QStringLiteral("/rest/v1/rpc/create_invite"),
                               {{"p_family_id", family}, {"p_display_name", name}, {"p_role", "dependent"}}, ana);
        ASSERT_TRUE(code.is_string()) << code.dump();
        settle(*listener, std::string("after-") + name);
        ASSERT_EQ(listener->changes().size(), 1) << name;
        EXPECT_EQ(listener->changes()[0]["payload"]["ids"], json::array({handed[0]["id"], handed[1]["id"]})) << name;
    }

    std::string items;
    // The <= makes one value more than the limit: a limit of 3 would give "0,1,2,3", four values.
    for (int i = 0; i <= murvello::local_backend::limits::kMaxFilterListItems; ++i) items += (i ? "," : "") + std::to_string(i);
    const json refused = join(*listener, json::array({binding("display_name=in.(" + items + ")")}), "2");
    EXPECT_EQ(refused.value("status", ""), "error");
    EXPECT_NE(refused["response"].value("reason", "").find("Too many values"), std::string::npos) << refused.dump().substr(0, 300);
}

// The library's default form: [join_ref, ref, topic, event, payload].
TEST_F(RealtimeProtocol, TheArrayFormIsAnsweredInKind) {
    auto listener = open(QStringLiteral("2.0.0"));
    // open() also returns for a refused socket, so this tells the two apart before anything is
    // sent.
    ASSERT_FALSE(listener->closed);
    const json bindings = json::array({{{"event", "*"}, {"schema", "public"}, {"table", "notes"}}});
    listener->socket.sendTextMessage(QString::fromStdString(
        json::array({"7", "7", "realtime:room", "phx_join", {{"config", {{"postgres_changes", bindings}}}}}).dump()));
    ASSERT_TRUE(waitUntil([&] { return !listener->withRef("7").is_null(); }, "the join's reply, as an array"));
    // withRef() finds a reply in either form, so the check for an array is what proves the server
    // answered in the form it was asked in.
    const json joined = listener->withRef("7");
    ASSERT_TRUE(joined.is_array()) << joined.dump();
    EXPECT_EQ(joined[0], "7");
    EXPECT_EQ(joined[2], "realtime:room");
    EXPECT_EQ(joined[3], "phx_reply");
    EXPECT_EQ(joined[4].value("status", ""), "ok");
    const json id = joined[4]["response"]["postgres_changes"][0]["id"];

    // A heartbeat belongs to no join, hence the null join_ref. It is written out here because
    // settle() speaks the object form.
    listener->socket.sendTextMessage(QString::fromStdString(json::array({nullptr, "8", "phoenix", "heartbeat", json::object()}).dump()));
    ASSERT_TRUE(waitUntil([&] { return !listener->withRef("8").is_null(); }, "the heartbeat's reply"));
    EXPECT_EQ(listener->withRef("8")[3], "phx_reply");

    // Filling the table is the change itself: its one row, n1, is expected back as the pushed
    // record.
    server_.setTable(QStringLiteral("notes"), json::array({{{"id", "n1"}, {"text", "oi"}}}));
    json change;
    waitUntil([&] {
        for (const auto& message : listener->received)
            if (message.is_array() && message.size() == 5 && message[3] == "postgres_changes") change = message;
        return !change.is_null();
    }, "the insert, as an array");
    ASSERT_TRUE(change.is_array());
    // The push carries the join_ref of the join it belongs to, while the binding's id sits in the
    // payload.
    EXPECT_EQ(change[0], "7");
    EXPECT_EQ(change[2], "realtime:room");
    EXPECT_EQ(change[4]["ids"], json::array({id}));
    EXPECT_EQ(change[4]["data"]["record"].value("id", ""), "n1");

    // A version the server does not speak is refused at the upgrade, not left unanswered.
    auto unknown = open(QStringLiteral("3.0.0"));
    // closed may already be set when open() returns; the wait then ends at once.
    EXPECT_TRUE(waitUntil([&] { return unknown->closed; }, "the refused upgrade"));
}

}  // namespace backend_realtime_protocol_test
