/*
 * Accepts connections on the loopback address, answers the HTTP requests arriving on them and can
 * spoil answers on purpose. onNewConnection() admits a socket under the connection bound,
 * onReadable() gathers its bytes or hands an upgrade over, and handleOne() takes out one whole
 * request, which answer() turns into a response for send() to write. State per connection is
 * split: connections_ holds what the bound needs, while the unanswered bytes and the stalled mark
 * are dynamic properties of the socket. Once that mark is set, no later request on the connection
 * is answered. Only the list of recorded requests is guarded by a lock.
 */
#include "servers/http/http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include <exception>

#include <zlib.h>

namespace murvello::local_backend {
namespace {

// Routes and faults share this key. The method is upper-cased and the path kept as given, so "get"
// with "/v1/items" becomes "GET /v1/items".
QString key(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Compresses in one call, and gives an empty array if zlib cannot start or does not reach the end
// of the stream.
QByteArray gzipCompress(const QByteArray& data) {
    z_stream zs{};
    // 16 + window bits asks zlib for the gzip wrapper instead of the zlib one.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // Room for the worst case, because the single deflate() call below has no second buffer to go
    // on with.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size()))) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

}  // namespace

HttpResponse HttpResponse::bytes(int status, const QByteArray& body, const QByteArray& contentType) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return r;
}

HttpResponse HttpResponse::text(int status, const QByteArray& body) {
    return bytes(status, body, "text/plain; charset=utf-8");
}

HttpResponse HttpResponse::json(int status, const QByteArray& body) {
    return bytes(status, body, "application/json");
}

HttpServer::HttpServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this)), retry_(new QTimer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    clock_.start();
    // A place held by a request in use frees once its window passes.
    retry_->setSingleShot(true);
    retry_->setInterval(200);
    connect(retry_, &QTimer::timeout, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(quint16 port) {
    // A burst of connections from one program must not fill the system's queue
    // of connections not yet accepted, where a newcomer's would be dropped and
    // sent again only a second later.
    server_->setListenBacklogSize(1024);
    return server_->listen(QHostAddress(QHostAddress::LocalHost), port);
}

// 0 until listen() has succeeded; after listen(0) it is the port the system picked, so URLs can be
// built only from then on.
quint16 HttpServer::port() const {
    return server_->serverPort();
}

QUrl HttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

// The two parts are joined as text, so the argument must begin with a slash; otherwise its first
// characters would run into the port number.
QUrl HttpServer::url(const QString& pathAndQuery) const {
    return QUrl(baseUrl().toString() + pathAndQuery);
}

void HttpServer::route(const QByteArray& method, const QString& path, Handler handler) {
    routes_.insert(key(method, path), std::move(handler));
}

void HttpServer::setFallback(Handler handler) { fallback_ = std::move(handler); }

// A fault set for the same pair stays in place and then acts on the fallback's answer or the 404.
void HttpServer::removeRoute(const QByteArray& method, const QString& path) {
    routes_.remove(key(method, path));
}

void HttpServer::serveFile(const QString& path, const QString& filePath, const QByteArray& contentType) {
    route("GET", path, [filePath, contentType](const HttpRequest&) {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly)) return HttpResponse::text(404, "not found");
        return HttpResponse::bytes(200, file.readAll(), contentType);
    });
}

void HttpServer::setFault(const QByteArray& method, const QString& path, HttpFault fault, int times) {
    // Both cases mean "no fault", so an entry is never stored with a count of 0. Setting a new
    // fault replaces the old one together with its remaining count.
    if (fault == HttpFault::None || times == 0) {
        faults_.remove(key(method, path));
        return;
    }
    faults_.insert(key(method, path), FaultEntry{fault, times});
}

void HttpServer::clearFaults() {
    faults_.clear();
}

// An empty handler turns the upgrade check off, and requests with an "Upgrade" header then go
// through the routes like others.
void HttpServer::setUpgradeHandler(UpgradeHandler handler) {
    upgrade_ = std::move(handler);
}

// Returns a copy taken under the lock, so the caller can go through it while the server's thread
// records further requests.
QList<HttpRequest> HttpServer::requests() const {
    QMutexLocker lock(&recordLock_);
    return requests_;
}

QList<HttpRequest> HttpServer::requests(const QByteArray& method, const QString& path) const {
    QMutexLocker lock(&recordLock_);
    QList<HttpRequest> out;
    for (const HttpRequest& r : requests_)
        if (r.method.compare(method, Qt::CaseInsensitive) == 0 && r.path == path) out.append(r);
    return out;
}

void HttpServer::clearRequests() {
    QMutexLocker lock(&recordLock_);
    requests_.clear();
}

void HttpServer::record(const HttpRequest& request) {
    if (!recording_) return;
    QMutexLocker lock(&recordLock_);
    requests_.append(request);
}

// As the bound is reached, a connection no one uses gives way: first one that
// has sent nothing yet (the oldest), then the quietest of those not in use. A
// program that only opens connections churns through its own, while a client
// that works keeps its connection; a crowd that sends a little now and then,
// or never finishes a head, cannot keep a newcomer out for longer than the
// window.
bool HttpServer::makeRoom() {
    const qint64 now = clock_.elapsed();
    QTcpSocket* silent = nullptr;
    qint64 silentSince = 0;
    QTcpSocket* idle = nullptr;
    qint64 idleSince = 0;
    for (auto it = connections_.constBegin(); it != connections_.constEnd(); ++it) {
        const Connection& c = it.value();
        // Bytes may have arrived whose readyRead has not been delivered yet; such a connection is
        // not silent although sentAny is still false.
        if (!c.sentAny && it.key()->bytesAvailable() == 0) {
            if (!silent || c.arrived < silentSince) {
                silent = it.key();
                silentSince = c.arrived;
            }
            continue;
        }
        if (c.upgraded) continue;
        const bool partial = !it.key()->property("murvello_buffer").toByteArray().isEmpty();
        if (partial && now - c.lastByteMs < inUseWindowMs_) continue;
        // -1 means no answer below 400 so far. With the default window of 5000 ms, an answer at
        // 12000 protects the connection up to 16999, and from 17000 on it can be chosen.
        if (c.answeredMs >= 0 && now - c.answeredMs < inUseWindowMs_) continue;
        if (!idle || c.lastActive < idleSince) {
            idle = it.key();
            idleSince = c.lastActive;
        }
    }
    // A silent connection goes first, even when an idle one has been quiet for longer.
    QTcpSocket* leaving = silent ? silent : idle;
    if (!leaving) return false;
    // Removed before the abort, which emits disconnected at once: forget() then finds no entry and
    // does not queue another onNewConnection() while that method is still in its loop.
    connections_.remove(leaving);
    leaving->abort();
    return true;
}

void HttpServer::track(QTcpSocket* socket) {
    Connection c;
    // Arrival and reads draw on one counter, so no two connections compare equal in makeRoom().
    c.arrived = c.lastActive = ++activity_;
    c.lastByteMs = clock_.elapsed();
    connections_.insert(socket, c);
}

void HttpServer::noteActivity(QTcpSocket* socket) {
    const auto found = connections_.find(socket);
    // The socket may already have been taken out by makeRoom() or forget().
    if (found == connections_.end()) return;
    found->lastActive = ++activity_;
    found->lastByteMs = clock_.elapsed();
    found->sentAny = true;
}

void HttpServer::forget(QTcpSocket* socket) {
    // Reached from both disconnected and destroyed, so the second call must do nothing. In the
    // destroyed case the pointer serves only as a key, because the socket part of the object is
    // already gone.
    if (!connections_.remove(socket)) return;
    // A newcomer may be waiting for this place.
    if (maxConnections_ > 0 && server_->hasPendingConnections())
        QMetaObject::invokeMethod(this, &HttpServer::onNewConnection, Qt::QueuedConnection);
}

// The idle timer restarts at every byte read; the head timer runs from the
// first byte of a head until the head is whole.
void HttpServer::armTimers(QTcpSocket* socket, bool headPending) {
    // The timers are created on acceptance, and only if their timeout was set by then. A
    // connection accepted earlier has none, so findChild() gives null and a later setTimeouts()
    // does not reach it.
    if (idleTimeoutMs_ > 0) {
        if (auto* idle = socket->findChild<QTimer*>(QStringLiteral("murvello_idle"))) idle->start(idleTimeoutMs_);
    }
    if (headerTimeoutMs_ > 0) {
        if (auto* head = socket->findChild<QTimer*>(QStringLiteral("murvello_head"))) {
            // A running head timer is left alone, so a client sending one byte at a time cannot
            // keep pushing its deadline back.
            if (!headPending) head->stop();
            else if (!head->isActive()) head->start(headerTimeoutMs_);
        }
    }
}

void HttpServer::onNewConnection() {
    // One newConnection signal or retry may stand for several waiting sockets, so the queue is
    // drained. The inner loop repeats because a bound lowered at run time can require more than
    // one connection to leave.
    while (server_->hasPendingConnections()) {
        bool room = true;
        while (room && maxConnections_ > 0 && connections_.size() >= maxConnections_) room = makeRoom();
        if (!room) {
            // Every place is in use: the newcomer waits to be accepted.
            retry_->start();
            return;
        }
        QTcpSocket* socket = server_->nextPendingConnection();
        if (!socket) return;
        // The socket comes as a child of the QTcpServer; from here on it belongs to this object,
        // which deletes it at the latest when it is itself destroyed.
        socket->setParent(this);
        socket->setProperty("murvello_buffer", QByteArray());
        // Counted until it closes, upgraded or not.
        track(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // Slots run in the order they were connected, so the activity is noted before onReadable()
        // handles the bytes. Keep these two in this order.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { noteActivity(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // The socket itself is the receiver here, so this connection survives the disconnect from
        // the server during an upgrade, and an upgraded socket is still deleted after it closes.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const auto expire = [socket] {
            socket->abort();
        };
        if (idleTimeoutMs_ > 0) {
            auto* idle = new QTimer(socket);
            idle->setObjectName(QStringLiteral("murvello_idle"));
            idle->setSingleShot(true);
            connect(idle, &QTimer::timeout, socket, expire);
            idle->start(idleTimeoutMs_);
        }
        // Created but not started: armTimers() starts it when the first bytes arrive. Until then
        // only the idle timer limits a silent connection.
        if (headerTimeoutMs_ > 0) {
            auto* head = new QTimer(socket);
            head->setObjectName(QStringLiteral("murvello_head"));
            head->setSingleShot(true);
            connect(head, &QTimer::timeout, socket, expire);
        }
        // Bytes that came in before readyRead was connected may bring no further signal, so they
        // are handled now.
        if (socket->bytesAvailable() > 0) {
            noteActivity(socket);
            onReadable(socket);
        }
    }
}

void HttpServer::onReadable(QTcpSocket* socket) {
    if (socket->property("murvello_stalled").toBool()) {
        socket->readAll();   // a stalled exchange answers nothing more
        return;
    }
    QByteArray buffer = socket->property("murvello_buffer").toByteArray();
    // Only an empty buffer means the next byte begins a request; peeking in the middle of a body
    // would read its content as a head.
    if (buffer.isEmpty() && upgrade_) {
        // An upgrade is looked at before any byte is taken, so whoever the socket
        // goes to reads the handshake itself.
        const ParsedHead head = parseHead(socket->peek(socket->bytesAvailable()));
        // The bytes stay in the socket and are peeked at again, with whatever has been added, on
        // the next readyRead. A bad head falls through to handleOne(), which answers it with 400.
        if (!head.complete && !head.bad) {
            armTimers(socket, true);
            return;
        }
        if (head.complete && !head.bad && !head.request.header("Upgrade").isEmpty()) {
            // The server stops reading it, but keeps counting it and noting
            // when it last sent something.
            disconnect(socket, nullptr, this, nullptr);
            // Left alive, these timers would abort a socket that now belongs to the handler.
            for (auto* timer : socket->findChildren<QTimer*>()) delete timer;
            connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { noteActivity(socket); });
            if (const auto found = connections_.find(socket); found != connections_.end()) found->upgraded = true;
            record(head.request);
            emit requestReceived(head.request);
            // Comes last because the handler may do what it likes with the socket, which is not
            // touched here afterwards.
            upgrade_(socket, head.request);
            return;
        }
    }
    buffer.append(socket->readAll());
    socket->setProperty("murvello_buffer", buffer);
    // Becomes null if the socket is destroyed, which ends the loop. The loop itself is needed
    // because one read can bring several requests, answered here in the order they were sent.
    QPointer<QTcpSocket> guard(socket);
    while (guard && handleOne(socket)) {
    }
    // A stalled exchange must stay open, so its timeouts are stopped. The name pattern leaves out
    // the unnamed timer that paces a Trickle answer in send(), which has to keep running.
    if (!guard || socket->property("murvello_stalled").toBool()) {
        if (guard) {
            for (auto* timer : socket->findChildren<QTimer*>(QRegularExpression(QStringLiteral("^murvello_"))))
                timer->stop();
        }
        return;
    }
    // Bytes left over mean that another request has begun, so the head timer starts or keeps
    // running; an empty buffer stops it.
    armTimers(socket, !socket->property("murvello_buffer").toByteArray().isEmpty());
}

// Answers the first complete request in the connection's buffer; false when
// there is none yet (or the connection is done with).
bool HttpServer::handleOne(QTcpSocket* socket) {
    // Read afresh on each call, because the previous one cut its request off the front.
    QByteArray buffer = socket->property("murvello_buffer").toByteArray();
    const ParsedHead head = parseHead(buffer);
    // Tested before completeness, since a head that never ends is bad without ever being complete.
    if (head.bad) {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return false;
    }
    if (head.complete && maxBodyBytes_ > 0 && head.contentLength > maxBodyBytes_) {
        // Refused before a byte of it is kept.
        socket->setProperty("murvello_buffer", QByteArray());
        // The client may still be sending the refused body; with this mark onReadable() throws
        // those bytes away instead of parsing them as a new request.
        socket->setProperty("murvello_stalled", true);
        socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                      "Connection: close\r\n\r\n{}");
        socket->disconnectFromHost();
        return false;
    }
    // With a head of 60 bytes and a length of 10, 69 bytes are left in the buffer to wait and 70
    // are enough to go on.
    if (!head.complete || buffer.size() < head.headerBytes + head.contentLength) return false;
    if (maxUnsentBytes_ > 0 && socket->bytesToWrite() > 0) {
        // A client that asks again and again and reads nothing would have its
        // answers kept here without end.
        socket->flush();
        // Only what the system would not take after the flush counts. With a limit of 1000, 1000
        // unsent bytes still allow another answer and 1001 end the connection.
        if (socket->bytesToWrite() > maxUnsentBytes_) {
            socket->setProperty("murvello_stalled", true);
            socket->abort();
            return false;
        }
    }
    HttpRequest request = head.request;
    request.body = buffer.mid(head.headerBytes, head.contentLength);
    request.peerAddress = socket->peerAddress().toString();
    // Taken off the buffer before any slot or handler runs, so that a read happening meanwhile
    // does not meet the same request again. What follows it is kept for the next round.
    socket->setProperty("murvello_buffer", buffer.mid(head.headerBytes + head.contentLength));
    record(request);
    emit requestReceived(request);
    send(socket, request, answer(request));
    // After "Connection: close" the socket is no longer in the connected state, so requests
    // already buffered behind that one stay unanswered.
    return !socket->property("murvello_stalled").toBool() && socket->state() == QAbstractSocket::ConnectedState;
}

HttpResponse HttpServer::answer(const HttpRequest& request) {
    const QString k = key(request.method, request.path);
    HttpResponse response;
    // An exception must not travel on into Qt's event loop. The log gets the cause, the client
    // only a general error.
    try {
        if (const auto it = routes_.constFind(k); it != routes_.constEnd())
            response = (*it)(request);
        else if (fallback_)
            response = fallback_(request);
        else
            response = HttpResponse::text(404, "not found");
    } catch (const std::exception& error) {
        qWarning().noquote() << "HTTP handler of" << k << "failed:" << error.what();
        response = HttpResponse::json(500, R"({"code":"XX000","message":"internal error","details":null,"hint":null})");
    } catch (...) {
        qWarning().noquote() << "HTTP handler of" << k << "failed";
        response = HttpResponse::json(500, R"({"code":"XX000","message":"internal error","details":null,"hint":null})");
    }

    // Looked up after the handler has run, so the handler's side effects happen even when a fault
    // replaces its answer. Unrouted paths can have faults too.
    const auto f = faults_.find(k);
    if (f == faults_.end()) return response;
    const HttpFault fault = f->fault;
    // The fault was copied above because erasing invalidates the iterator. A count of 2 goes to 1
    // and then to 0, which removes the entry while this second request still gets the fault; -1 is
    // never counted down.
    if (f->remaining > 0 && --f->remaining == 0) faults_.erase(f);
    switch (fault) {
    case HttpFault::None: break;
    case HttpFault::NotFound: return HttpResponse::text(404, "not found");
    case HttpFault::ServerError: return HttpResponse::text(500, "internal error");
    case HttpFault::Stall: response.delivery = HttpResponse::Delivery::Stall; break;
    case HttpFault::CutMidBody: response.delivery = HttpResponse::Delivery::CutMidBody; break;
    case HttpFault::Gzip: response.gzip = true; break;
    }
    return response;
}

void HttpServer::send(QTcpSocket* socket, const HttpRequest& request, HttpResponse response) {
    // An error answer does not protect the connection, so a client that earns nothing but errors
    // can be made to give up its place.
    if (response.status < 400) {
        if (const auto found = connections_.find(socket); found != connections_.end()) found->answeredMs = clock_.elapsed();
    }
    QByteArray body = response.body;
    if (response.gzip) {
        body = gzipCompress(body);
        response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    }
    const bool head = request.method.compare("HEAD", Qt::CaseInsensitive) == 0;
    const bool close = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        // A length given by the handler is dropped, since the server writes its own and the two
        // could differ.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) continue;
        out += name + ": " + value + "\r\n";
    }
    // Measured after compression and on the whole body, whatever the delivery sends of it. A HEAD
    // answer that is delivered complete thus announces the length of the body it leaves out.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";

    switch (response.delivery) {
    case HttpResponse::Delivery::Complete:
        if (!head) out += body;
        socket->write(out);
        if (close) socket->disconnectFromHost();
        return;
    case HttpResponse::Delivery::Stall:
        socket->setProperty("murvello_stalled", true);
        // Of 101 bytes 50 are sent, so the client goes on waiting for the other 51 that the length
        // promised.
        socket->write(out + body.left(body.size() / 2));
        return;
    case HttpResponse::Delivery::Trickle: {
        socket->setProperty("murvello_stalled", true);
        socket->write(out);
        // Shared with the timer's lambda, because the rest must outlive this call and shrink from
        // tick to tick.
        auto rest = std::make_shared<QByteArray>(head ? QByteArray() : body);
        // As a child of the socket the timer ends with it, so no tick can write to a deleted
        // socket.
        auto* pace = new QTimer(socket);
        connect(pace, &QTimer::timeout, socket, [socket, pace, rest] {
            if (rest->isEmpty()) {
                pace->stop();
                return;
            }
            socket->write(rest->left(64));
            rest->remove(0, 64);
        });
        // 64 bytes every 50 ms make 1280 bytes a second, so a body of 6400 bytes takes 100 ticks,
        // or five seconds. The connection stays open afterwards.
        pace->start(50);
        return;
    }
    case HttpResponse::Delivery::CutMidBody:
        socket->setProperty("murvello_stalled", true);
        socket->write(out + body.left(body.size() / 2));
        // abort() drops what is still queued: cut only once the half is out.
        socket->flush();
        if (socket->bytesToWrite() == 0) {
            socket->abort();
        } else {
            // The system did not take everything at once, so the abort waits until the queue is
            // empty.
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                if (socket->bytesToWrite() == 0) socket->abort();
            });
        }
        return;
    }
}

}  // namespace murvello::local_backend
