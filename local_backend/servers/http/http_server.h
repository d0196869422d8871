#pragma once

// The HTTP/1.1 server on 127.0.0.1 that the local backend answers on (its
// routes, bounds and upgrades), and on its own a scripted peer for tests that
// need real HTTP: the catalog bucket, content hosts.
//
//   murvello::local_backend::HttpServer server;
//   ASSERT_TRUE(server.listen());                       // 127.0.0.1, port 0
//   server.route("GET", "/v1/items", [](const HttpRequest& r) {
//       return HttpResponse::json(200, R"({"ok":true})");
//   });
//   server.serveFile("/lists/a.txt", "/tmp/x/a.txt");   // read at request time
//   server.setFault("GET", "/lists/a.txt", HttpFault::Stall);   // until cleared
//   QUrl u = server.url("/v1/items?x=1");
//   ... server.requests()  // every request, in arrival order
//
// Routing: exact method + path (no query); the last route set for a pair wins;
// anything unrouted goes to the fallback, else gets 404. Handlers run on the thread the server lives on,
// so a client under test must not block that thread's event loop.
//
// Faults apply to whatever the route would answer:
//   NotFound / ServerError  the status (404 / 500) with a short text body;
//   Stall                   status line, headers and half the body, then nothing
//                           more until the server is destroyed;
//   CutMidBody              headers announcing the full length, half the body,
//                           then the connection is aborted;
//   Gzip                    the body gzip-compressed, "Content-Encoding: gzip".
// A handler can ask for the same by setting HttpResponse::delivery / gzip.
//
// Upgrades: when a request carries an "Upgrade" header and an upgrade handler
// is set, the request is recorded and its socket handed over untouched (the
// request bytes are still unread), so the caller can pass it on, e.g. to
// QWebSocketServer::handleConnection. The server no longer reads from or owns
// that socket; it stays parented to the server unless the caller reparents it.
// It still counts toward the connection bound, and what arrives on it still
// counts as the connection's activity, until it closes.
//
// Requests are recorded with their decoded query and body (unless recording
// is turned off); requestReceived() fires after each one arrives (before it
// is answered).
//
// Bounds, off unless set: a body larger than setMaxBodyBytes() is answered
// 413 and the connection closed before the body is read; with setTimeouts(),
// a connection that has not sent a whole head within `headerMs` of its
// previous answer, or sends nothing for `idleMs`, is closed. With
// setMaxConnections(), a connection in use is never closed to make room for a
// newcomer: room comes first from connections that have sent nothing yet
// (oldest first), then from those not in use (quietest first). In use: an
// upgraded connection (the realtime channels close one whose heartbeats stop),
// a request partly received whose last bytes came within setInUseWindow(), or
// a request answered below 400 within it. When every place is in use the
// newcomer waits, unaccepted, until one frees. With setMaxUnsentBytes(), a connection whose answers pile up
// unread past that many bytes is closed before it is answered again (one
// answer of any size still goes out). A handler that throws answers 500; the
// exception is logged and the server goes on.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

#include "servers/http/http_request_head.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace murvello::local_backend {

enum class HttpFault { None, NotFound, ServerError, Stall, CutMidBody, Gzip };

struct HttpResponse {
    // Trickle: the body in small pieces at a steady pace, each well inside any
    // per-read time-out, the whole taking seconds.
    enum class Delivery { Complete, Stall, CutMidBody, Trickle };

    int status = 200;
    HttpHeaders headers;         // Content-Length is added by the server
    QByteArray body;
    Delivery delivery = Delivery::Complete;
    bool gzip = false;

    static HttpResponse text(int status, const QByteArray& body);
    static HttpResponse json(int status, const QByteArray& body);
    static HttpResponse bytes(int status, const QByteArray& body, const QByteArray& contentType);
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    using UpgradeHandler = std::function<void(QTcpSocket*, const HttpRequest&)>;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    bool listen(quint16 port = 0);       // 127.0.0.1, port 0: any free one
    quint16 port() const;
    QUrl baseUrl() const;                // http://127.0.0.1:<port>
    QUrl url(const QString& pathAndQuery) const;

    void route(const QByteArray& method, const QString& path, Handler handler);
    void removeRoute(const QByteArray& method, const QString& path);
    // Answers whatever no route matches (by default 404).
    void setFallback(Handler handler);
    void serveFile(const QString& path, const QString& filePath,
                   const QByteArray& contentType = "application/octet-stream");

    // times < 0: until cleared; otherwise for that many requests.
    void setFault(const QByteArray& method, const QString& path, HttpFault fault, int times = -1);
    void clearFaults();

    void setUpgradeHandler(UpgradeHandler handler);

    void setMaxBodyBytes(qint64 bytes) { maxBodyBytes_ = bytes; }
    void setTimeouts(int headerMs, int idleMs) {
        headerTimeoutMs_ = headerMs;
        idleTimeoutMs_ = idleMs;
    }
    // At most this many connections at once (upgraded ones included); a
    // newcomer beyond takes the place of one not in use, or waits. 0: no bound.
    void setMaxConnections(int count) { maxConnections_ = count; }
    // How long a request's bytes or its answer keep a connection in use.
    void setInUseWindow(int ms) { inUseWindowMs_ = ms; }
    // 0: no bound.
    void setMaxUnsentBytes(qint64 bytes) { maxUnsentBytes_ = bytes; }
    void setRecording(bool on) { recording_ = on; }
    int connectionCount() const { return int(connections_.size()); }

    QList<HttpRequest> requests() const;
    QList<HttpRequest> requests(const QByteArray& method, const QString& path) const;
    void clearRequests();

signals:
    void requestReceived(const murvello::local_backend::HttpRequest& request);

private:
    struct FaultEntry {
        HttpFault fault = HttpFault::None;
        int remaining = -1;
    };

    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    bool handleOne(QTcpSocket* socket);
    HttpResponse answer(const HttpRequest& request);
    void send(QTcpSocket* socket, const HttpRequest& request, HttpResponse response);
    void record(const HttpRequest& request);
    void armTimers(QTcpSocket* socket, bool headPending);
    // Closes the connection that best gives way to a newcomer; false when
    // every one is in use.
    bool makeRoom();
    void track(QTcpSocket* socket);
    void noteActivity(QTcpSocket* socket);
    void forget(QTcpSocket* socket);

    QTcpServer* server_ = nullptr;
    QHash<QString, Handler> routes_;
    QHash<QString, FaultEntry> faults_;
    UpgradeHandler upgrade_;
    Handler fallback_;
    mutable QMutex recordLock_;
    QList<HttpRequest> requests_;
    qint64 maxBodyBytes_ = 0;
    int headerTimeoutMs_ = 0;
    int idleTimeoutMs_ = 0;
    int maxConnections_ = 0;
    qint64 maxUnsentBytes_ = 0;
    // Each open connection: when it came and last sent something, as counts
    // of arrivals and reads (milliseconds would tie for connections opened
    // together, and the quietest among them would be chosen at random), and
    // what keeps it in use.
    struct Connection {
        qint64 arrived = 0;
        qint64 lastActive = 0;
        bool sentAny = false;
        bool upgraded = false;
        qint64 lastByteMs = 0;
        qint64 answeredMs = -1;  // the last answer below 400
    };
    QHash<QTcpSocket*, Connection> connections_;
    qint64 activity_ = 0;
    int inUseWindowMs_ = 5000;
    QElapsedTimer clock_;
    QTimer* retry_ = nullptr;  // looks again for room while newcomers wait
    bool recording_ = true;
};

}  // namespace murvello::local_backend
