/*
 * Exercises the HTTP server in-process over loopback sockets, checking what a client receives and
 * what the server recorded. The fixture starts listening before each test body, then the test
 * registers routes, files, faults or an upgrade handler and sends requests. Client and server
 * share one thread, so replies advance only while an event loop runs, and the waits provide that.
 * Server state such as recorded requests and faults builds up within a test, so the order of calls
 * matters.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

#include "servers/http/http_server.h"
#include "wait_until.h"

// The shared loopback HTTP server, driven by Qt's own HTTP client.
namespace murvello {
namespace {

using local_backend::HttpFault;
using local_backend::HttpRequest;
using local_backend::HttpResponse;
using local_backend::HttpServer;
using murvello::testing::waitUntil;

// Takes ownership of the raw reply and hands it back once finished. The result of the wait is
// dropped, so a reply that never finishes shows up in the caller's own expectations on status or
// body.
std::unique_ptr<QNetworkReply> finish(QNetworkReply* raw) {
    std::unique_ptr<QNetworkReply> reply(raw);
    if (!reply->isFinished()) {
        (void)waitUntil([&] { return reply->isFinished(); }, "the reply to finish");
    }
    return reply;
}

// GoogleTest builds a new fixture object for each test, so recorded requests and faults don't
// carry over. The client is declared after the server and is therefore destroyed first.
class HttpServerTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test asks for the URL of a
    // server that isn't listening.
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    HttpServer server;
    QNetworkAccessManager nam;
};

TEST_F(HttpServerTest, RoutesRecordsAndKeepsConnectionsAlive) {
    server.route("POST", "/rest/v1/items", [](const HttpRequest& r) {
        HttpResponse out = HttpResponse::json(201, "{\"got\":\"" + r.body + "\"}");
        out.headers.append(qMakePair(QByteArray("X-Seen-Query"), r.query.queryItemValue(QStringLiteral("a b")).toUtf8()));
        return out;
    });
    // The escapes check that splitting comes before decoding: a%20b=c%26d must be found under the
    // key "a b" with the value "c&d". If decoding came first, the ampersand would cut the value
    // down to "c".
    QNetworkRequest req(server.url(QStringLiteral("/rest/v1/items?a%20b=c%26d&x=1")));
    req.setRawHeader("Authorization", "Bearer t");
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    auto first = finish(nam.post(req, QByteArray("one")));
    EXPECT_EQ(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(first->readAll(), QByteArray("{\"got\":\"one\"}"));
    EXPECT_EQ(first->rawHeader("X-Seen-Query"), QByteArray("c&d"));
    auto second = finish(nam.post(req, QByteArray("two")));
    // No route matches this path, yet the request must still be recorded: it is the third entry
    // counted below.
    auto missing = finish(nam.get(QNetworkRequest(server.url(QStringLiteral("/nothing")))));
    EXPECT_EQ(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    const QList<HttpRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].method, QByteArray("POST"));
    EXPECT_EQ(seen[0].path, QStringLiteral("/rest/v1/items"));
    EXPECT_EQ(seen[0].query.queryItemValue(QStringLiteral("x")), QStringLiteral("1"));
    // The header was sent as "Authorization" and is looked up in lower case, so the lookup has to
    // ignore case.
    EXPECT_EQ(seen[0].header("authorization"), QByteArray("Bearer t"));
    EXPECT_EQ(seen[0].body, QByteArray("one"));
    EXPECT_EQ(seen[1].body, QByteArray("two"));
    EXPECT_EQ(seen[2].path, QStringLiteral("/nothing"));
    // The filter must ignore the method's case too. Of the three recorded requests, two are POSTs
    // to this path and the GET is left out.
    EXPECT_EQ(server.requests("post", QStringLiteral("/rest/v1/items")).size(), 2);
    server.clearRequests();
    EXPECT_TRUE(server.requests().isEmpty());
}

// The route is registered before the file exists. A 404 first and the contents later, with no
// second registration, show that the file is looked up for each request.
TEST_F(HttpServerTest, ServesFilesReadAtRequestTime) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    server.serveFile(QStringLiteral("/lists/a.txt"), path, "text/plain");
    auto absent = finish(nam.get(QNetworkRequest(server.url(QStringLiteral("/lists/a.txt")))));
    EXPECT_EQ(absent->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a.example\nb.example\n");
    // Closing flushes the buffered write, so the server can read the full contents for the next
    // request.
    f.close();
    auto present = finish(nam.get(QNetworkRequest(server.url(QStringLiteral("/lists/a.txt")))));
    EXPECT_EQ(present->readAll(), QByteArray("a.example\nb.example\n"));
    EXPECT_EQ(present->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("text/plain"));
}

// All the faults act on one route. Each setFault has to take over from the one before, since
// nothing is cleared until the end.
TEST_F(HttpServerTest, FaultsShapeTheAnswer) {
    const QByteArray body(4096, 'x');
    server.route("GET", "/f", [body](const HttpRequest&) { return HttpResponse::text(200, body); });
    const QNetworkRequest req(server.url(QStringLiteral("/f")));

    server.setFault("GET", QStringLiteral("/f"), HttpFault::ServerError, 1);
    auto err = finish(nam.get(req));
    EXPECT_EQ(err->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    auto after = finish(nam.get(req));   // the fault was for one request only
    EXPECT_EQ(after->readAll(), body);

    // Without a count the fault stays in force, so two requests in a row must both get 404.
    server.setFault("GET", QStringLiteral("/f"), HttpFault::NotFound);
    EXPECT_EQ(finish(nam.get(req))->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    EXPECT_EQ(finish(nam.get(req))->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    server.setFault("GET", QStringLiteral("/f"), HttpFault::Gzip);
    auto zipped = finish(nam.get(req));
    EXPECT_EQ(zipped->error(), QNetworkReply::NoError);
    EXPECT_EQ(zipped->readAll(), body);   // Qt inflates what it asked to be compressed

    // A body that ends early must reach the client as an error, not as a short but successful
    // reply.
    server.setFault("GET", QStringLiteral("/f"), HttpFault::CutMidBody);
    auto cut = finish(nam.get(req));
    EXPECT_NE(cut->error(), QNetworkReply::NoError);

    server.setFault("GET", QStringLiteral("/f"), HttpFault::Stall);
    // This reply doesn't go through finish(), which would wait for an end that never comes.
    std::unique_ptr<QNetworkReply> stalled(nam.get(req));
    QSignalSpy progress(stalled.get(), &QNetworkReply::downloadProgress);
    ASSERT_TRUE(waitUntil([&] { return stalled->bytesAvailable() > 0; }));
    // The event loop keeps running during this pause, so any further data or a finish would be
    // noticed before the checks below.
    QTest::qWait(200);
    EXPECT_FALSE(stalled->isFinished());   // half the body came, the rest never does
    EXPECT_LT(stalled->bytesAvailable(), body.size());
    stalled->abort();

    // The stall was set without a count, so it would also hold up this last request if it weren't
    // cleared.
    server.clearFaults();
    EXPECT_EQ(finish(nam.get(req))->readAll(), body);
}

// The WebSocket server never listens on a port of its own. The client connects to the HTTP server,
// whose upgrade handler passes the TCP socket on, and an echo proves the connection works in both
// directions.
TEST_F(HttpServerTest, HandsUpgradeSocketsToAWebSocketServer) {
    QWebSocketServer ws(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    server.setUpgradeHandler([&ws](QTcpSocket* socket, const HttpRequest&) { ws.handleConnection(socket); });
    QObject::connect(&ws, &QWebSocketServer::newConnection, &ws, [&ws] {
        QWebSocket* peer = ws.nextPendingConnection();
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer,
                         [peer](const QString& m) { peer->sendTextMessage(QStringLiteral("echo:") + m); });
    });

    QWebSocket client;
    QUrl url = server.baseUrl();
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/realtime/v1/websocket"));
    url.setQuery(QStringLiteral("vsn=1.0.0"));
    // Both spies are attached before open(), so neither signal can be missed.
    QSignalSpy connected(&client, &QWebSocket::connected);
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    client.open(url);
    ASSERT_TRUE(waitUntil([&] { return connected.count() >= 1; }, "the socket to connect"));
    client.sendTextMessage(QStringLiteral("hi"));
    ASSERT_TRUE(waitUntil([&] { return received.count() >= 1; }, "the echo"));
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("echo:hi"));

    // Only the upgrade request is recorded, with its path and query intact. The text messages that
    // follow on the same socket add no entries.
    const QList<HttpRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].path, QStringLiteral("/realtime/v1/websocket"));
    EXPECT_EQ(seen[0].query.queryItemValue(QStringLiteral("vsn")), QStringLiteral("1.0.0"));
    EXPECT_EQ(seen[0].header("Upgrade").toLower(), QByteArray("websocket"));
    client.close();
}

}  // namespace
}  // namespace murvello
