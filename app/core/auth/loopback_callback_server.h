#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace murvello {

// The small HTTP server that receives the browser's redirect after Google
// sign-in. It listens on 127.0.0.1 only, reads one GET per connection and
// answers what the handler returns; close() drops every connection at once.
class LoopbackCallbackServer : public QObject {
    Q_OBJECT

public:
    struct Answer {
        int status = 404;
        QByteArray contentType;
        QByteArray body;
    };
    using Handler = std::function<Answer(const QUrl& target)>;

    explicit LoopbackCallbackServer(Handler handler);
    ~LoopbackCallbackServer() override;

    // False when the port cannot be bound.
    bool listen(quint16 port);
    quint16 port() const { return server_.serverPort(); }
    bool isListening() const { return server_.isListening(); }
    void close();

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);

    Handler handler_;
    QTcpServer server_;
    QList<QPointer<QTcpSocket>> sockets_;
};

}  // namespace murvello
