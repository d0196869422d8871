// Connections to the local backend, as a local program that wants to starve
// the others would hold them: many quiet ones, half-sent heads, websockets
// that never beat, never read or join without end, a web page's upgrade.
// After each, a newcomer is still answered.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "backend_test_support.h"
#include "servers/backend_server.h"
#include "servers/http/request_limits.h"

namespace backend_connections_test {

using json = nlohmann::json;
using backend_test_support::waitUntil;
using murvello::local_backend::BackendServer;
namespace limits = murvello::local_backend::limits;

class Connections : public ::testing::Test {
protected:
    void SetUp() override {
        server_.setLiveChanges(true);
        ASSERT_TRUE(server_.start());
    }

    QHostAddress loopback() const { return QHostAddress(QStringLiteral("127.0.0.1")); }

    std::unique_ptr<QTcpSocket> rawConnection(const QByteArray& bytes = {}) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(loopback(), server_.url().port());
        QTcpSocket* raw = socket.get();
        waitUntil([raw] { return raw->state() == QAbstractSocket::ConnectedState; }, "a connection");
        if (!bytes.isEmpty()) raw->write(bytes);
        return socket;
    }

    QByteArray keylessGet() const { return "GET /rest/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

    // A newcomer's request on a connection of its own: the status, 0 when
    // the server closed without answering.
    int newcomer(const QByteArray& headers = {}) {
        QTcpSocket socket;
        QByteArray got;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { got += socket.readAll(); });
        socket.connectToHost(loopback(), server_.url().port());
        QObject::connect(&socket, &QTcpSocket::connected, [&] {
            socket.write("GET /rest/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server_.key().toUtf8() + "\r\n" + headers +
                         "Connection: close\r\n\r\n");
        });
        waitUntil([&] { return got.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState; },
                  "the newcomer's answer");
        return got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
    }

    QUrl realtimeUrl(const QString& vsn = {}) const {
        QString address = QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2").arg(server_.url().port()).arg(server_.key());
        if (!vsn.isEmpty()) address += QStringLiteral("&vsn=") + vsn;
        return QUrl(address);
    }

    struct Listener {
        QWebSocket socket;
        QList<json> received;
        bool closed = false;
    };

    std::unique_ptr<Listener> websocket() {
        auto listener = std::make_unique<Listener>();
        Listener* raw = listener.get();
        QObject::connect(&raw->socket, &QWebSocket::textMessageReceived,
                         [raw](const QString& text) { raw->received.append(json::parse(text.toStdString(), nullptr, false)); });
        QObject::connect(&raw->socket, &QWebSocket::disconnected, [raw] { raw->closed = true; });
        raw->socket.open(realtimeUrl());
        waitUntil([raw] { return raw->socket.state() == QAbstractSocket::ConnectedState; }, "the websocket");
        return listener;
    }

    // The reply to the message with this ref.
    json replyTo(Listener& listener, const std::string& ref) {
        json found;
        waitUntil([&] {
            for (const auto& message : listener.received)
                if (message.is_object() && message.value("ref", json()) == ref) found = message;
            return !found.is_null() || listener.closed;
        }, "a reply");
        return found;
    }

    json join(Listener& listener, const std::string& topic, const json& bindings, const std::string& ref) {
        listener.socket.sendTextMessage(QString::fromStdString(
            json{{"topic", topic}, {"event", "phx_join"}, {"payload", {{"config", {{"postgres_changes", bindings}}}}}, {"ref", ref}}
                .dump()));
        return replyTo(listener, ref);
    }

    BackendServer server_;
};

// At the bound, each kind of crowd gives way to a newcomer, and which one
// goes is the one quiet longest.
TEST_F(Connections, ACrowdAtTheBoundLeavesRoomForANewcomer) {
    constexpr int kBound = 6;
    server_.http().setMaxConnections(kBound);
    // Half-sent heads and websockets are in use for a while: short here, so
    // the newcomer's wait for them to lapse stays short.
    server_.http().setInUseWindow(300);
    server_.setRealtimeHeartbeatTimeout(1500);
    struct Crowd {
        const char* what;
        std::function<std::unique_ptr<QObject>()> member;
    };
    const std::vector<Crowd> crowds{
        {"connections that sent one small keyless request",
         [&] {
             auto socket = rawConnection(keylessGet());
             QTcpSocket* raw = socket.get();
             waitUntil([raw] { return raw->bytesAvailable() > 0; }, "the keyless request's answer");
             return std::unique_ptr<QObject>(std::move(socket));
         }},
        {"connections that sent half a head", [&] { return std::unique_ptr<QObject>(rawConnection("GET /rest/v1/ HTTP/1.1\r\nHo")); }},
        {"connections that sent nothing", [&] { return std::unique_ptr<QObject>(rawConnection()); }},
        {"joined websockets that beat no more",
         [&] {
             auto listener = websocket();
             join(*listener, "realtime:room", json::array(), "1");
             auto holder = std::make_unique<QObject>();
             // The listener lives as long as the crowd member.
             QObject::connect(holder.get(), &QObject::destroyed, [raw = listener.release()] { delete raw; });
             return holder;
         }},
    };
    for (const Crowd& crowd : crowds) {
        SCOPED_TRACE(crowd.what);
        std::vector<std::unique_ptr<QObject>> members;
        for (int i = 0; i < kBound; ++i) members.push_back(crowd.member());
        ASSERT_TRUE(waitUntil([&] { return server_.http().connectionCount() == kBound; }, "the crowd to fill the bound"));
        EXPECT_EQ(newcomer(), 200);
        EXPECT_LE(server_.http().connectionCount(), kBound);
        members.clear();
        ASSERT_TRUE(waitUntil([&] { return server_.http().connectionCount() == 0; }, "the crowd to leave"));
    }

    // Who makes room: the one that has sent nothing for longest, not the oldest.
    auto oldest = rawConnection();
    std::vector<std::unique_ptr<QTcpSocket>> others;
    for (int i = 1; i < kBound; ++i) others.push_back(rawConnection());
    waitUntil([&] { return server_.http().connectionCount() == kBound; }, "the bound to fill");
    oldest->write("GET /rest/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    waitUntil([&] { return oldest->bytesAvailable() > 0; }, "the oldest connection's answer");
    EXPECT_EQ(newcomer(), 200);
    waitUntil([&] { return others.front()->state() == QAbstractSocket::UnconnectedState; },
              "the quietest connection to be closed");
    EXPECT_EQ(oldest->state(), QAbstractSocket::ConnectedState);
}

// A client at work: a keep-alive connection that asks again as soon as it is
// answered, with every answer it got.
struct Asker {
    QTcpSocket socket;
    QByteArray request;
    QByteArray pending;
    QList<int> statuses;
    bool closed = false;
    bool running = true;

    Asker(quint16 port, const QByteArray& key) {
        request = "GET /rest/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key + "\r\nAuthorization: Bearer " + key + "\r\n\r\n";
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            pending += socket.readAll();
            // Each answer is small and whole: status line to the empty body's end.
            for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
                const qsizetype length = pending.indexOf("Content-Length: ");
                const int bodyBytes = length >= 0 ? pending.mid(length + 16, pending.indexOf('\r', length) - length - 16).toInt() : 0;
                if (pending.size() < end + 4 + bodyBytes) break;
                statuses.append(pending.mid(9, 3).toInt());
                pending.remove(0, end + 4 + bodyBytes);
                if (running) socket.write(request);
            }
        });
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
        waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, "the asker's connection");
        socket.write(request);
    }
};

// A program that only opens connections, quickly or slowly, never closes
// the places of clients at work: a websocket that beats and a client that
// keeps asking keep theirs, every question of the client is answered, and
// room comes from the silent connections, oldest first.
TEST_F(Connections, NewcomersNeverCloseConnectionsInUse) {
    constexpr int kBound = 8;
    server_.http().setMaxConnections(kBound);
    server_.setTable(QStringLiteral("notes"), json::array({{{"id", "n1"}}}));
    auto beating = websocket();
    ASSERT_EQ(join(*beating, "realtime:room", json::array(), "1")["payload"].value("status", ""), "ok");
    QTimer beat;
    int ref = 1;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        beating->socket.sendTextMessage(QString::fromStdString(
            json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", std::to_string(++ref)}}.dump()));
    });
    beat.start(1000);
    Asker asker(server_.url().port(), server_.key().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return asker.statuses.size() >= 3; }, "the asker's first answers"));

    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 200; ++i) {
        silent.push_back(rawConnection());
        if (i % 20 == 0) {
            EXPECT_EQ(newcomer(), 200);
        }
    }
    // Room came from the silent ones, oldest first: the newest are still there.
    ASSERT_TRUE(waitUntil([&] { return silent.front()->state() == QAbstractSocket::UnconnectedState; },
                          "the oldest silent connection to give way"));
    EXPECT_EQ(silent.back()->state(), QAbstractSocket::ConnectedState);
    const int asked = int(asker.statuses.size());
    waitUntil([&] { return asker.statuses.size() >= asked + 3 || asker.closed; }, "more answers for the asker");
    asker.running = false;
    EXPECT_FALSE(asker.closed);
    EXPECT_FALSE(beating->closed);
    EXPECT_EQ(asker.statuses.count(200), asker.statuses.size());
    EXPECT_EQ(replyTo(*beating, std::to_string(ref)).value("event", ""), "phx_reply");
}

// With every place in use, a newcomer waits rather than taking one; it is
// answered once a place frees.
TEST_F(Connections, ANewcomerWaitsWhileEveryPlaceIsInUse) {
    server_.http().setMaxConnections(2);
    server_.http().setInUseWindow(500);
    server_.setTable(QStringLiteral("notes"), json::array({{{"id", "n1"}}}));
    auto listener = websocket();
    auto asker = std::make_unique<Asker>(server_.url().port(), server_.key().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return asker->statuses.size() >= 3; }, "the asker's first answers"));

    QTcpSocket waiting;
    QByteArray got;
    QObject::connect(&waiting, &QTcpSocket::readyRead, [&] { got += waiting.readAll(); });
    waiting.connectToHost(loopback(), server_.url().port());
    waiting.write("GET /rest/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server_.key().toUtf8() + "\r\n\r\n");
    // While it waits, the asker keeps being answered and the websocket stays.
    const int asked = int(asker->statuses.size());
    ASSERT_TRUE(waitUntil([&] { return asker->statuses.size() >= asked + 20 || asker->closed; }, "twenty more answers"));
    EXPECT_FALSE(asker->closed);
    EXPECT_FALSE(listener->closed);
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(server_.http().connectionCount(), 2);

    // The asker stops: once its window passes, its place goes to the newcomer.
    asker->running = false;
    ASSERT_TRUE(waitUntil([&] { return got.contains("\r\n\r\n"); }, "the waiting newcomer's answer"));
    EXPECT_TRUE(got.startsWith("HTTP/1.1 200")) << got.constData();
    EXPECT_FALSE(listener->closed);
}

TEST_F(Connections, AWebsocketWithoutHeartbeatsIsClosed) {
    // Many beats fit in the bound: a loaded machine that holds this process
    // back for a moment must not make the beating socket look silent.
    constexpr int kBoundMs = 2000;
    server_.setRealtimeHeartbeatTimeout(kBoundMs);
    auto beating = websocket();
    auto silent = websocket();
    QTimer beat;
    int ref = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        beating->socket.sendTextMessage(QString::fromStdString(
            json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", std::to_string(++ref)}}.dump()));
    });
    beat.start(100);
    ASSERT_TRUE(waitUntil([&] { return silent->closed; }, "the socket without heartbeats to close"));
    // Well past the bound for the one that beats.
    const int seen = ref;
    waitUntil([&] { return ref >= seen + kBoundMs / 100 + 5; }, "a whole bound more of heartbeats");
    EXPECT_FALSE(beating->closed);
    EXPECT_EQ(replyTo(*beating, std::to_string(ref)).value("event", ""), "phx_reply");
}

TEST_F(Connections, JoinsAndBindingsOfOneSocketAreBounded) {
    auto listener = websocket();
    const json binding{{"event", "*"}, {"schema", "public"}, {"table", "rules"}};
    json tooMany = json::array();
    for (int i = 0; i <= limits::kMaxBindingsPerJoin; ++i) tooMany.push_back(binding);
    const json refused = join(*listener, "realtime:many", tooMany, "b");
    EXPECT_EQ(refused["payload"].value("status", ""), "error");
    EXPECT_NE(refused["payload"]["response"].value("reason", "").find("Too many"), std::string::npos) << refused.dump();
    json enough = json::array();
    for (int i = 0; i < limits::kMaxBindingsPerJoin; ++i) enough.push_back(binding);
    EXPECT_EQ(join(*listener, "realtime:many", enough, "c")["payload"].value("status", ""), "ok");

    for (int i = 1; i < limits::kMaxJoinsPerSocket; ++i)
        ASSERT_EQ(join(*listener, "realtime:t" + std::to_string(i), json::array(), "j" + std::to_string(i))["payload"].value("status", ""),
                  "ok");
    const json beyond = join(*listener, "realtime:one-more", json::array(), "beyond");
    EXPECT_EQ(beyond["payload"].value("status", ""), "error") << beyond.dump();
    // Joining a channel again is no new join.
    EXPECT_EQ(join(*listener, "realtime:t1", json::array(), "again")["payload"].value("status", ""), "ok");
    EXPECT_EQ(newcomer(), 200);
}

// A client that asks and never reads: its answers pile up to the bound, then
// its connection goes; the server keeps answering others.
TEST_F(Connections, AnswersLeftUnreadCloseTheirConnection) {
    json rows = json::array();
    for (int i = 0; i < 8; ++i) rows.push_back({{"id", "r" + std::to_string(i)}, {"note", std::string(8000, 'x')}});
    server_.setTable(QStringLiteral("notes"), rows);
    {
        QTcpSocket pipeliner;
        pipeliner.setReadBufferSize(1);
        pipeliner.connectToHost(loopback(), server_.url().port());
        ASSERT_TRUE(waitUntil([&] { return pipeliner.state() == QAbstractSocket::ConnectedState; }, "the connection"));
        const QByteArray one = "GET /rest/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server_.key().toUtf8() +
                               "\r\nAuthorization: Bearer " + server_.key().toUtf8() + "\r\n\r\n";
        // About 130 MB of answers asked for, none read.
        for (int i = 0; i < 2000; ++i) pipeliner.write(one);
        ASSERT_TRUE(waitUntil([&] { return server_.http().connectionCount() == 0; },
                              "the connection that reads nothing to be closed"));
    }
    EXPECT_EQ(newcomer(), 200);

    auto deaf = std::make_unique<Listener>();
    deaf->socket.open(realtimeUrl());
    ASSERT_TRUE(waitUntil([&] { return deaf->socket.state() == QAbstractSocket::ConnectedState; }, "the websocket"));
    deaf->socket.setReadBufferSize(1);
    ASSERT_TRUE(waitUntil([&] { return server_.realtimeConnectionCount() == 1; }, "the server's side of the websocket"));
    // Heartbeats whose ref is half a megabyte each come back with it.
    const std::string bigRef(512 * 1024, 'r');
    const QString heartbeat = QString::fromStdString(
        json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", bigRef}}.dump());
    for (int i = 0; i < 200 && server_.realtimeConnectionCount() == 1; ++i) {
        deaf->socket.sendTextMessage(heartbeat);
        deaf->socket.flush();
        QEventLoop settle;
        QTimer::singleShot(0, &settle, &QEventLoop::quit);
        settle.exec();
    }
    EXPECT_TRUE(waitUntil([&] { return server_.realtimeConnectionCount() == 0; },
                          "the websocket that reads nothing to be closed"));
    EXPECT_EQ(newcomer(), 200);
}

// A web page's script sends its origin; a program's socket sends none.
TEST_F(Connections, AnUpgradeFromAWebPageIsRefused) {
    const auto upgrade = [&](const QByteArray& more) {
        auto socket = rawConnection("GET /realtime/v1/websocket?apikey=" + server_.key().toUtf8() +
                                    "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                    more + "\r\n");
        QByteArray got;
        QTcpSocket* raw = socket.get();
        waitUntil([&] {
            got += raw->readAll();
            return got.contains("\r\n\r\n") || raw->state() == QAbstractSocket::UnconnectedState;
        }, "the upgrade's answer");
        return got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
    };
    EXPECT_EQ(upgrade("Origin: http://127.0.0.1:8000\r\n"), 403);
    EXPECT_EQ(upgrade("Origin: https://example.com\r\n"), 403);
    EXPECT_EQ(upgrade("Origin: null\r\n"), 403);
    EXPECT_EQ(upgrade({}), 101);
    EXPECT_EQ(newcomer(), 200);
}

}  // namespace backend_connections_test
