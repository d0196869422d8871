#include "entry/link_relay.h"

#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace murvello {

namespace {

// A link is one line; anything longer is not one of ours.
constexpr qint64 kMaxLink = 8192;

bool isAppLink(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QLatin1String(LinkRelay::scheme), Qt::CaseInsensitive) == 0;
}

}  // namespace

LinkRelay::LinkRelay(QObject* parent) : QObject(parent) {}

LinkRelay::~LinkRelay() = default;

QString LinkRelay::defaultServerName() {
    return QStringLiteral("murvello-links-%1").arg(static_cast<qulonglong>(::getuid()));
}

std::optional<QUrl> LinkRelay::linkIn(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (isAppLink(url)) return url;
    }
    return std::nullopt;
}

bool LinkRelay::handOver(const QString& serverName, const QUrl& link, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(link.toString(QUrl::FullyEncoded).toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool LinkRelay::listen(const QString& serverName) {
    // A live app answers; a socket left by one that ended does not and is
    // replaced. (Listening with access options replaces whatever is there, a
    // live app's socket too: ask first.)
    QLocalSocket probe;
    probe.connectToServer(serverName);
    if (probe.waitForConnected(1000)) return false;
    QLocalServer::removeServer(serverName);
    server_ = std::make_unique<QLocalServer>();
    // Only this user may hand links to the app.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &LinkRelay::onConnection);
    if (server_->listen(serverName)) return true;
    server_.reset();
    return false;
}

void LinkRelay::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLink) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxLink).trimmed();
            socket->disconnectFromServer();
            const QUrl url(QString::fromUtf8(line), QUrl::StrictMode);
            if (isAppLink(url)) emit linkReceived(url);
        });
    }
}

}  // namespace murvello
