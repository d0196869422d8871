#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace murvello::backend {

class BackendClient;
class RealtimeClient;

// The status a channel reports to its subscribe() callback: joined; the join
// was refused or the socket failed (with the reason); no answer to the join in
// time; left (unsubscribe or removal).
enum class RealtimeStatus { subscribed, channelError, timedOut, closed };

QString toString(RealtimeStatus status);

// One change of a row, as the backend reports it.
struct RealtimeChange {
    QString schema;
    QString table;
    QString eventType;  // "INSERT", "UPDATE", "DELETE"
    QString commitTimestamp;
    nlohmann::json newRecord = nlohmann::json::object();
    nlohmann::json oldRecord = nlohmann::json::object();
};

// A named channel with row-change listeners. Made by BackendClient::channel;
// add every listener before subscribe(). After the socket drops, the client
// reconnects by itself and joins the channel again: the callback then gets
// channelError, and subscribed once it is back. A channel the server closes
// (phx_close) reports closed with a reason and is not joined again.
class RealtimeChannel : public QObject {
    Q_OBJECT

public:
    using ChangeListener = std::function<void(const RealtimeChange&)>;
    using StatusListener = std::function<void(RealtimeStatus, const std::optional<QString>& error)>;

    const QString& name() const { return name_; }
    QString topic() const { return QStringLiteral("realtime:") + name_; }

    // Changes of `event` ("*", "INSERT", "UPDATE", "DELETE") on schema.table.
    RealtimeChannel& onPostgresChanges(const QString& event, const QString& schema, const QString& table,
                                       ChangeListener listener);
    void subscribe(StatusListener listener);
    void unsubscribe();
    bool isJoined() const { return joined_; }

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient* owner, QString name);

    struct Binding {
        QString event;
        QString schema;
        QString table;
        ChangeListener listener;
    };

    void sendJoin();
    void onReply(const nlohmann::json& payload);
    void onChange(const nlohmann::json& payload);
    void onSocketLost(const QString& reason);
    void onServerClosed();
    void report(RealtimeStatus status, const std::optional<QString>& error);

    QPointer<RealtimeClient> owner_;
    QString name_;
    std::vector<Binding> bindings_;
    StatusListener statusListener_;
    bool wanted_ = false;  // subscribe() called and not left
    bool joined_ = false;
    std::optional<RealtimeStatus> lastStatus_;
    QString joinRef_;
    QTimer joinTimer_;
};

// The realtime socket (Phoenix protocol over one WebSocket) shared by all
// channels of one BackendClient. Connects on the first subscribe, sends
// heartbeats, reconnects after a drop with growing delays.
class RealtimeClient : public QObject {
    Q_OBJECT

public:
    explicit RealtimeClient(BackendClient* client);
    ~RealtimeClient() override;

    std::shared_ptr<RealtimeChannel> channel(const QString& name);
    void removeChannel(const std::shared_ptr<RealtimeChannel>& channel);
    void removeAllChannels();
    bool isConnected() const;
    // Sends a new access token to the joined channels.
    void setAuth(const std::optional<QString>& accessToken);
    // One beat of the heartbeat timer: a heartbeat, or, when the last one is
    // still unanswered, the socket dropped as dead. Callable by hand, so a
    // test can beat at moments of its choosing instead of the clock's.
    void heartbeat();
    bool awaitingHeartbeatReply() const { return !pendingHeartbeat_.isEmpty(); }

private:
    friend class RealtimeChannel;
    void ensureConnected();
    void send(const QString& topic, const QString& event, const nlohmann::json& payload,
              const QString& ref, const QString& joinRef = {});
    QString nextRef();
    void onConnected();
    void onDisconnected();
    void onMessage(const QString& text);
    void scheduleReconnect();
    QUrl socketUrl() const;

    BackendClient* client_;
    std::unique_ptr<QWebSocket> socket_;
    std::vector<std::shared_ptr<RealtimeChannel>> channels_;
    std::optional<QString> accessToken_;
    QTimer heartbeatTimer_;
    QTimer reconnectTimer_;
    QString pendingHeartbeat_;
    int reconnectAttempts_ = 0;
    int ref_ = 0;
    bool connected_ = false;
};

}  // namespace murvello::backend
