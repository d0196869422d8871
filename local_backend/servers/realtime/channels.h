#pragma once

// The realtime WebSocket of the local backend: the sockets upgraded from its
// HTTP server, their Phoenix joins, heartbeats and leaves, and the changes of
// writes pushed to the channels whose bindings match them, each judged
// against the receiver's token when the access rules hold. BackendServer owns
// one and hands it, through House, only what it needs of the rest.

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

#include "servers/access/access_rules.h"
#include "servers/http/http_request_head.h"
#include "servers/schema/backend_schema.h"

class QTcpSocket;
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
    struct Peer {
        QPointer<QWebSocket> socket;
        QHash<QString, QString> joins;  // topic -> join ref
        QHash<QString, QString> tokens;  // topic -> the access token it joined with
        QHash<QString, json> bindings;   // topic -> postgres_changes, with their ids
    };
    void onConnection();
    void onText(Peer* peer, const QString& text);
    void joinChannel(Peer* peer, const json& message);
    bool joinAllowed(const QString& topic, const QString& accessToken) const;
    bool receiverReaches(const QString& topic, const QString& accessToken, const QString& table, const json& row) const;
    void publishChange(const QString& table, const QString& type, const json& record, const json& oldRecord);

    House house_;
    std::unique_ptr<QWebSocketServer> server_;
    QList<std::shared_ptr<Peer>> peers_;
    QList<json> messages_;
    QHash<QString, QString> joinErrors_;
    bool heartbeatReplies_ = true;
    bool accepting_ = true;
    bool liveChanges_ = false;
    bool recording_ = true;
};

}  // namespace murvello::local_backend::realtime
