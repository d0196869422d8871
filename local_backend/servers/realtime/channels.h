#pragma once

// The realtime WebSocket of the local backend: the sockets upgraded from its
// HTTP server, their Phoenix joins, heartbeats and leaves, and the changes of
// writes pushed to the channels whose bindings match them, each judged
// against the receiver's token when the access rules hold. BackendServer owns
// one and hands it, through House, only what it needs of the rest.
//
// Both of the client library's message forms are spoken: objects
// ({"topic", "event", "payload", "ref", "join_ref"}, vsn=1.0.0) and arrays
// ([join_ref, ref, topic, event, payload], vsn=2.0.0); a socket is answered in
// the form it asked for in its address, or last sent. An upgrade that carries
// an Origin (a web page's) is refused: no page the user opens may join. A
// socket without a heartbeat for a minute is closed, as is one that leaves
// its messages unread past limits::kMaxUnsentBytes; joins and bindings per
// socket are bounded (request_limits.h).

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "servers/access/access_rules.h"
#include "servers/http/http_request_head.h"
#include "servers/schema/backend_schema.h"
#include "servers/schema/row_matching.h"

class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace murvello::local_backend::realtime {

class Channels : public QObject {
    Q_OBJECT

public:
    using json = nlohmann::json;

    // What the channels reach of the backend around them.
    struct House {
        // The publishable key a socket's address must carry.
        std::function<QString()> key;
        // Whether the row-level rules hold (see BackendServer::setAccessRules).
        std::function<bool()> accessRules;
        // The id of the user a live access token belongs to; none when it is
        // not one.
        std::function<std::optional<QString>(const QString& accessToken)> userOf;
        // What a user reaches under the rules.
        std::function<access::Reach(const QString& userId)> reachOf;
        // The schema of a stored table; null for one that does not exist.
        std::function<const TableSchema*(const QString& table)> schemaOf;
    };

    explicit Channels(House house, QObject* parent = nullptr);
    ~Channels() override;

    // The socket of an upgrade request, handed over untouched: only the
    // realtime address with the key becomes a websocket.
    void accept(QTcpSocket* socket, const HttpRequest& request);

    void setJoinError(const QString& topic, const QString& reason) { joinErrors_[topic] = reason; }
    void setHeartbeatReplies(bool reply) { heartbeatReplies_ = reply; }
    void setAccepting(bool accepting) { accepting_ = accepting; }
    void setLiveChanges(bool on) { liveChanges_ = on; }
    bool liveChanges() const { return liveChanges_; }
    // A socket that sends no heartbeat for this long is closed.
    void setHeartbeatTimeout(int ms) { heartbeatTimeoutMs_ = ms; }
    // Off: the messages received are no longer kept (and those kept go).
    void setRecording(bool on);

    void pushChange(const QString& topic, const QString& schema, const QString& table, const QString& type,
                    const json& record);
    // A table's rows were replaced: each row inserted, updated or deleted
    // reaches the bindings that match it (with live changes on).
    void publishDiff(const QString& table, const json& before, const json& after);
    void closeChannel(const QString& topic);
    void dropConnections();
    int connectionCount() const;
    QStringList joinedTopics() const;
    QList<json> messages() const { return messages_; }

signals:
    void messageReceived(const nlohmann::json& message);

private:
    // A postgres_changes binding as it is matched, read once at the join.
    struct Binding {
        json id;
        QString schema;
        QString table;
        QString event;
        QString column;  // of the row filter; empty for none
        std::optional<row_matching::CellFilter> filter;
        bool badFilter = false;  // a filter that can match nothing
    };
    struct Peer {
        QPointer<QWebSocket> socket;
        QHash<QString, QString> joins;  // topic -> join ref
        QHash<QString, QString> tokens;  // topic -> the access token it joined with
        QHash<QString, std::vector<Binding>> bindings;  // topic -> its postgres_changes
        bool arrays = false;             // answered in the array form
        QTimer* heartbeat = nullptr;     // closes the socket when it runs out
    };
    void onConnection();
    void onText(Peer* peer, const QString& text);
    // Sends one message in the peer's form; a peer that has left too much
    // unread is closed instead.
    void send(Peer* peer, const json& message);
    void reply(Peer* peer, const json& message, const json& payload);
    void joinChannel(Peer* peer, const json& message);
    bool joinAllowed(const QString& topic, const QString& accessToken) const;
    bool receiverReaches(const QString& topic, const QString& accessToken, const QString& table, const json& row) const;
    void publishChange(const QString& table, const QString& type, const json& record, const json& oldRecord);

    House house_;
    std::unique_ptr<QWebSocketServer> server_;
    QList<std::shared_ptr<Peer>> peers_;
    QList<json> messages_;
    QHash<QString, QString> joinErrors_;
    // Binding ids are handed out once per server, so no two bindings share one.
    qint64 nextBindingId_ = 1000;
    int heartbeatTimeoutMs_;
    bool heartbeatReplies_ = true;
    bool accepting_ = true;
    bool liveChanges_ = false;
    bool recording_ = true;
};

}  // namespace murvello::local_backend::realtime
