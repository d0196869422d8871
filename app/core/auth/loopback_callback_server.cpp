/*
 * Runs one short HTTP exchange per connection on the loopback address. onConnection() takes in
 * sockets, onReadable() gathers bytes until the headers are complete, checks the request line and
 * passes the target to the handler, and answer() writes the reply and starts the disconnect.
 * Progress lives on the socket itself as the dynamic properties "buffer" and "answered"; close()
 * reads the latter to choose between a gentle disconnect and an abort.
 */
#include "core/auth/loopback_callback_server.h"

#include <QTcpSocket>

namespace murvello {

namespace {

// A browser's GET fits easily; anything larger is not ours.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;

QByteArray reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "Error";
    }
}

void answer(QTcpSocket* socket, const LoopbackCallbackServer::Answer& answer) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty()) head += "Content-Type: " + answer.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    // write() just queues the bytes; disconnectFromHost() waits until they are sent, whereas
    // abort() would discard them.
    socket->write(head + answer.body);
    socket->disconnectFromHost();
}

}  // namespace

LoopbackCallbackServer::LoopbackCallbackServer(Handler handler) : handler_(std::move(handler)) {
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackCallbackServer::onConnection);
}

LoopbackCallbackServer::~LoopbackCallbackServer() { close(); }

// Port 0 lets the system pick a free port, which port() then reports.
bool LoopbackCallbackServer::listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }

void LoopbackCallbackServer::close() {
    server_.close();
    // Emptying the member first means a second close(), such as the destructor's, finds nothing
    // left to do.
    auto sockets = std::exchange(sockets_, {});
    for (const auto& socket : sockets) {
        if (!socket) continue;
        // Cuts both lambdas tied to this object, so that closing the socket cannot call back into
        // a server being destroyed. Deletion must therefore be arranged again below.
        socket->disconnect(this);
        if (socket->property("answered").toBool() && socket->state() != QAbstractSocket::UnconnectedState) {
            // Its page is written: let it reach the browser, then go.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
}

void LoopbackCallbackServer::onConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The socket is born a child of the QTcpServer. Without a parent it can outlive the server
        // and finish sending its page.
        socket->setParent(nullptr);
        sockets_.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            sockets_.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackCallbackServer::onReadable(QTcpSocket* socket) {
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // TCP may split a request anywhere, so what came earlier is joined with the new bytes before
    // looking for the end of the headers.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    // Set before the handler runs, so bytes that arrive later are discarded instead of starting a
    // second request.
    socket->setProperty("answered", true);
    // "GET /path?code=x HTTP/1.1" gives three parts. A target that does not start with a slash,
    // such as a full address, gets 400.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || !requestLine[1].startsWith('/')) {
        answer(socket, Answer{400, {}, {}});
        return;
    }
    if (requestLine[0] != "GET") {
        answer(socket, Answer{405, {}, {}});
        return;
    }
    // The request line holds just path and query; a fixed scheme and host make it a complete QUrl
    // for the handler.
    const QUrl target(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(requestLine[1]), QUrl::StrictMode);
    if (!target.isValid()) {
        answer(socket, Answer{400, {}, {}});
        return;
    }
    // The handler may close this server: answer on a socket kept alive here.
    QPointer<QTcpSocket> alive(socket);
    const Answer reply = handler_(target);
    // The socket may have been deleted or disconnected while the handler ran, and then the reply
    // is dropped.
    if (alive && alive->state() == QAbstractSocket::ConnectedState) answer(alive, reply);
}

}  // namespace murvello
