// The realtime WebSocket: Phoenix joins, heartbeats and leaves, changes
// pushed to the channels whose bindings match a write, each judged against
// the receiver's token when the access rules hold.

#include "servers/realtime/channels.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtDebug>

#include "servers/http/request_limits.h"
#include "servers/http/json_fields.h"
#include "servers/schema/row_matching.h"

namespace murvello::local_backend::realtime {

using json = nlohmann::json;

namespace realtime_channels {

// A message as the object form has it, from either form; null for anything
// else. The array form is [join_ref, ref, topic, event, payload].
json asObject(const json& frame) {
    if (frame.is_object()) return frame;
    if (!frame.is_array() || frame.size() != 5) return nullptr;
    json out{{"topic", frame[2]}, {"event", frame[3]}, {"payload", frame[4]}, {"ref", frame[1]}};
    if (!frame[0].is_null()) out["join_ref"] = frame[0];
    return out;
}

json inForm(const json& message, bool arrays) {
    if (!arrays) return message;
    const auto member = [&message](const char* key) { return message.contains(key) ? message[key] : json(nullptr); };
    return json::array({member("join_ref"), member("ref"), member("topic"), member("event"), member("payload")});
}

// The address's vsn: 1.x (or none) the object form, 2.x the array form,
// anything else none.
std::optional<bool> arraysFor(const QString& vsn) {
    if (vsn.isEmpty() || vsn.startsWith(QLatin1String("1."))) return false;
    if (vsn.startsWith(QLatin1String("2."))) return true;
    return std::nullopt;
}

// Answers the upgrade request with a plain HTTP error and closes.
void refuseUpgrade(QTcpSocket* socket, const QByteArray& status, const QByteArray& message) {
    socket->readAll();  // unread bytes would turn the close into a reset
    const QByteArray body = R"({"error":")" + message + R"("})";
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QString utcNowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// The ids of the bindings that a change of the row matches.
template <typename Binding>
json matchingBindingIds(const std::vector<Binding>& bindings, const TableSchema* schema, const QString& schemaName,
                        const QString& table, const QString& type, const json& row);

}  // namespace realtime_channels

using realtime_channels::asObject;
using realtime_channels::inForm;

Channels::Channels(House house, QObject* parent)
    : QObject(parent),
      house_(std::move(house)),
      server_(std::make_unique<QWebSocketServer>(QStringLiteral("local-backend"), QWebSocketServer::NonSecureMode)),
      heartbeatTimeoutMs_(limits::kRealtimeHeartbeatTimeoutMs) {
    connect(server_.get(), &QWebSocketServer::newConnection, this, &Channels::onConnection);
}

Channels::~Channels() {
    // A socket that closes leaves the list: walk a copy.
    const auto peers = peers_;
    for (const auto& peer : peers) {
        if (peer->socket) peer->socket->abort();
    }
}

void Channels::accept(QTcpSocket* socket, const HttpRequest& request) {
    if (!accepting_ || request.path != QLatin1String("/realtime/v1/websocket") ||
        request.query.queryItemValue(QStringLiteral("apikey")) != house_.key()) {
        socket->abort();
        return;
    }
    // Browsers send the page's origin; the app and the client libraries
    // outside a browser send none. A page the user happens to open must not
    // reach the user's data with the key it can read from the run command.
    if (!request.header("Origin").isEmpty()) {
        realtime_channels::refuseUpgrade(socket, "403 Forbidden", "Origin not allowed");
        return;
    }
    const auto arrays = realtime_channels::arraysFor(request.query.queryItemValue(QStringLiteral("vsn")));
    if (!arrays) {
        realtime_channels::refuseUpgrade(socket, "400 Bad Request", "Unsupported vsn: use 1.0.0 or 2.0.0");
        return;
    }
    socket->setProperty("murvello_arrays", *arrays);
    server_->handleConnection(socket);
}

void Channels::setRecording(bool on) {
    recording_ = on;
    if (!on) messages_.clear();
}

void Channels::onConnection() {
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        auto peer = std::make_shared<Peer>();
        peer->socket = socket;
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(quint64(limits::kMaxRealtimeMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(limits::kMaxRealtimeMessageBytes));
        // The form asked for in the address (the handshake's socket carries it).
        const QUrl address = socket->requestUrl();
        peer->arrays = realtime_channels::arraysFor(QUrlQuery(address).queryItemValue(QStringLiteral("vsn"))).value_or(false);
        peer->heartbeat = new QTimer(socket);
        peer->heartbeat->setSingleShot(true);
        connect(peer->heartbeat, &QTimer::timeout, socket, [socket] { socket->abort(); });
        peer->heartbeat->start(heartbeatTimeoutMs_);
        peers_.append(peer);
        Peer* raw = peer.get();
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
            // A message of an unexpected shape is passed over: an exception
            // must not leave a slot, it would end the server.
            try {
                onText(raw, text);
            } catch (const std::exception& error) {
                qWarning().noquote() << "realtime message refused:" << error.what();
            }
        });
        connect(socket, &QWebSocket::disconnected, this, [this, raw] {
            for (qsizetype i = 0; i < peers_.size(); ++i) {
                if (peers_[i].get() == raw) {
                    if (raw->socket) raw->socket->deleteLater();
                    peers_.removeAt(i);
                    break;
                }
            }
        });
    }
}

void Channels::send(Peer* peer, const json& message) {
    QWebSocket* socket = peer->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    // One message of any size goes out; more behind what is still unread do
    // not. Closed once the caller is done: it may be walking the peers.
    if (socket->bytesToWrite() > limits::kMaxUnsentBytes) {
        QMetaObject::invokeMethod(socket, &QWebSocket::abort, Qt::QueuedConnection);
        return;
    }
    socket->sendTextMessage(QString::fromStdString(inForm(message, peer->arrays).dump()));
}

// The phx_reply to a message: its topic, ref and join_ref.
void Channels::reply(Peer* peer, const json& message, const json& payload) {
    json out{{"topic", textField(message, "topic").toStdString()},
             {"event", "phx_reply"},
             {"payload", payload},
             {"ref", message.contains("ref") ? message["ref"] : json(nullptr)}};
    if (message.contains("join_ref")) out["join_ref"] = message["join_ref"];
    send(peer, out);
}

void Channels::onText(Peer* peer, const QString& message) {
    const QByteArray bytes = message.toUtf8();
    const json frame = parseBody(bytes);
    const json in = asObject(frame);
    if (!in.is_object()) return;
    // Answered in the form it speaks.
    peer->arrays = frame.is_array();
    if (recording_) messages_.append(in);
    emit messageReceived(in);
    const QString topic = textField(in, "topic");
    const QString event = textField(in, "event");
    const auto answer = [&](const json& payload) { reply(peer, in, payload); };
    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        if (peer->heartbeat) peer->heartbeat->start(heartbeatTimeoutMs_);
        if (heartbeatReplies_) answer({{"status", "ok"}, {"response", json::object()}});
        return;
    }
    if (event == QLatin1String("phx_join")) {
        joinChannel(peer, in);
        return;
    }
    if (event == QLatin1String("access_token")) {
        // A refreshed session: later changes are judged for its user.
        if (peer->joins.contains(topic)) peer->tokens[topic] = textField(in.value("payload", json::object()), "access_token");
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        peer->joins.remove(topic);
        peer->tokens.remove(topic);
        peer->bindings.remove(topic);
        answer({{"status", "ok"}, {"response", json::object()}});
        return;
    }
}

// A join is answered, as the hosted service does, by the reply with the
// bindings' ids, then the channel's presence state and, once the change
// listeners are in place, a system message.
void Channels::joinChannel(Peer* peer, const json& in) {
    const QString topic = textField(in, "topic");
    const auto answer = [&](const json& payload) { reply(peer, in, payload); };
    const auto refuse = [&](const QString& reason) {
        answer({{"status", "error"}, {"response", {{"reason", reason.toStdString()}}}});
    };
    if (joinErrors_.contains(topic)) {
        refuse(joinErrors_[topic]);
        return;
    }
    if (!peer->joins.contains(topic) && peer->joins.size() >= limits::kMaxJoinsPerSocket) {
        refuse(QStringLiteral("Too many channels: at most %1 on one connection").arg(limits::kMaxJoinsPerSocket));
        return;
    }
    const json config = in.value("payload", json::object()).value("config", json::object());
    const json wanted = config.value("postgres_changes", json::array());
    if (wanted.is_array() && wanted.size() > std::size_t(limits::kMaxBindingsPerJoin)) {
        refuse(QStringLiteral("Too many postgres_changes bindings: at most %1 on one channel").arg(limits::kMaxBindingsPerJoin));
        return;
    }
    if (!joinAllowed(topic, textField(in.value("payload", json::object()), "access_token"))) {
        refuse(QStringLiteral("Unauthorized: You do not have permissions to read from this Channel topic: %1").arg(topic));
        return;
    }
    json changes = json::array();
    std::vector<Binding> compiled;
    qsizetype listItems = 0;
    for (const auto& binding : wanted.is_array() ? wanted : json::array()) {
        json entry = binding;
        entry["id"] = ++nextBindingId_;
        changes.push_back(entry);
        Binding one{entry["id"], textField(binding, "schema"), textField(binding, "table"), textField(binding, "event"), {}, {}, false};
        // "family_id=eq.X": read once here, not at every change.
        const QString filter = textField(binding, "filter");
        if (!filter.isEmpty()) {
            const qsizetype equals = filter.indexOf(QLatin1Char('='));
            const QString expression = equals > 0 ? filter.mid(equals + 1) : QString();
            const qsizetype dot = expression.indexOf(QLatin1Char('.'));
            if (equals <= 0 || dot <= 0) {
                one.badFilter = true;
            } else {
                one.column = filter.left(equals);
                one.filter.emplace(expression.left(dot), expression.mid(dot + 1));
                listItems += one.filter->listSize();
            }
        }
        compiled.push_back(std::move(one));
    }
    if (listItems > limits::kMaxFilterListItems) {
        refuse(QStringLiteral("Too many values in filters: at most %1 on one channel").arg(limits::kMaxFilterListItems));
        return;
    }
    const json joinRef = in.contains("join_ref") ? in["join_ref"] : in.contains("ref") ? in["ref"] : json(nullptr);
    peer->joins[topic] = cellText(joinRef);
    peer->tokens[topic] = textField(in.value("payload", json::object()), "access_token");
    peer->bindings[topic] = std::move(compiled);
    answer({{"status", "ok"}, {"response", {{"postgres_changes", changes}}}});
    const auto push = [&](const char* name, const json& payload) {
        send(peer, {{"topic", topic.toStdString()}, {"event", name}, {"payload", payload}, {"ref", nullptr}, {"join_ref", joinRef}});
    };
    push("presence_state", json::object());
    if (!changes.empty()) {
        QString channel = topic;
        channel.remove(0, topic.indexOf(QLatin1Char(':')) + 1);
        push("system", {{"channel", channel.toStdString()},
                        {"extension", "postgres_changes"},
                        {"message", "Subscribed to PostgreSQL"},
                        {"status", "ok"}});
    }
}

void Channels::closeChannel(const QString& topic) {
    for (const auto& peer : peers_) {
        if (!peer->socket || !peer->joins.contains(topic)) continue;
        const QString joinRef = peer->joins.take(topic);
        peer->tokens.remove(topic);
        peer->bindings.remove(topic);
        send(peer.get(), {{"topic", topic.toStdString()},
                          {"event", "phx_close"},
                          {"payload", json::object()},
                          {"ref", joinRef.toStdString()},
                          {"join_ref", joinRef.toStdString()}});
    }
}

namespace realtime_channels {

const QString kFamilyTopic = QStringLiteral("realtime:murvello:");

}  // namespace realtime_channels

using realtime_channels::kFamilyTopic;

// A family's channel is for those who reach the family; any other topic is
// judged change by change (publishChange).
bool Channels::joinAllowed(const QString& topic, const QString& accessToken) const {
    if (!house_.accessRules() || !topic.startsWith(kFamilyTopic)) return true;
    return receiverReaches(topic, accessToken, QString(), json());
}

bool Channels::receiverReaches(const QString& topic, const QString& accessToken, const QString& table,
                               const json& row) const {
    if (!house_.accessRules()) return true;
    const auto userId = house_.userOf(accessToken);
    if (!userId) return false;
    if (topic.startsWith(kFamilyTopic)) {
        const QString familyId = topic.mid(kFamilyTopic.size());
        return !familyId.isEmpty() && house_.reachOf(*userId).families.contains(familyId);
    }
    return table.isEmpty() || access::reaches(house_.reachOf(*userId), table, row);
}

// As a write's change: to the bindings of the topic's joins that match it
// (their ids say which), stamped with the time it is sent. A join whose
// bindings none match still hears of it (tests use it to poke a listener).
void Channels::pushChange(const QString& topic, const QString& schema, const QString& table, const QString& type,
                          const json& record) {
    const QString at = realtime_channels::utcNowText();
    for (const auto& peer : peers_) {
        if (!peer->socket || !peer->joins.contains(topic)) continue;
        // The session that joined may have ended, or the user left the family.
        if (topic.startsWith(kFamilyTopic) && !receiverReaches(topic, peer->tokens.value(topic), table, record)) continue;
        const json ids = realtime_channels::matchingBindingIds(peer->bindings.value(topic), house_.schemaOf(table), schema,
                                                               table, type, record);
        send(peer.get(), {{"topic", topic.toStdString()},
                          {"event", "postgres_changes"},
                          {"ref", nullptr},
                          {"join_ref", peer->joins.value(topic).toStdString()},
                          {"payload",
                           {{"ids", ids},
                            {"data",
                             {{"schema", schema.toStdString()},
                              {"table", table.toStdString()},
                              {"commit_timestamp", at.toStdString()},
                              {"type", type.toStdString()},
                              {"record", record},
                              {"old_record", json::object()},
                              {"columns", json::array()},
                              {"errors", nullptr}}}}}});
    }
}

namespace realtime_channels {

QString primaryKeyText(const json& row, const QStringList& primaryKey) {
    QString key;
    for (const auto& column : primaryKey) {
        const std::string name = column.toStdString();
        key += QString::fromStdString(row.contains(name) ? row[name].dump() : std::string("null")) + QLatin1Char('\x1f');
    }
    return key;
}

template <typename Binding>
json matchingBindingIds(const std::vector<Binding>& bindings, const TableSchema* schema, const QString& schemaName,
                        const QString& table, const QString& type, const json& row) {
    json ids = json::array();
    for (const auto& binding : bindings) {
        if (binding.schema != schemaName && binding.schema != QLatin1String("*")) continue;
        if (!binding.table.isEmpty() && binding.table != table && binding.table != QLatin1String("*")) continue;
        if (binding.event != QLatin1String("*") && binding.event.compare(type, Qt::CaseInsensitive) != 0) continue;
        if (binding.badFilter) continue;
        if (binding.filter &&
            !binding.filter->matches(schema ? schema->column(binding.column) : nullptr, row, binding.column))
            continue;
        ids.push_back(binding.id);
    }
    return ids;
}

QString realtimeColumnType(ColumnSchema::Kind kind) {
    switch (kind) {
    case ColumnSchema::Kind::uuid: return QStringLiteral("uuid");
    case ColumnSchema::Kind::serial: return QStringLiteral("int8");
    case ColumnSchema::Kind::timestamp:
    case ColumnSchema::Kind::now:
    case ColumnSchema::Kind::nowPlusDay: return QStringLiteral("timestamptz");
    case ColumnSchema::Kind::plain: break;
    }
    return QStringLiteral("text");
}

}  // namespace realtime_channels

using realtime_channels::matchingBindingIds;
using realtime_channels::primaryKeyText;
using realtime_channels::realtimeColumnType;

void Channels::publishDiff(const QString& table, const json& before, const json& after) {
    if (!liveChanges_ || peers_.isEmpty()) return;
    const TableSchema* stored = house_.schemaOf(table);
    const QStringList primaryKey = stored ? stored->primaryKey : QStringList();
    QHash<QString, qsizetype> earlier;
    for (qsizetype i = 0; i < qsizetype(before.size()); ++i) earlier.insert(primaryKeyText(before[std::size_t(i)], primaryKey), i);
    QSet<qsizetype> kept;
    for (const auto& row : after) {
        const auto found = earlier.constFind(primaryKeyText(row, primaryKey));
        if (found == earlier.constEnd()) {
            publishChange(table, QStringLiteral("INSERT"), row, json::object());
            continue;
        }
        kept.insert(found.value());
        const json& old = before[std::size_t(found.value())];
        if (old != row) publishChange(table, QStringLiteral("UPDATE"), row, old);
    }
    for (qsizetype i = 0; i < qsizetype(before.size()); ++i) {
        if (!kept.contains(i)) publishChange(table, QStringLiteral("DELETE"), before[std::size_t(i)], json::object());
    }
}

// `row` is the new row, or the deleted one for a DELETE; the bindings' filters
// and the access rules judge that row. As the hosted service sends them, the
// old record carries only the primary key.
void Channels::publishChange(const QString& table, const QString& type, const json& row, const json& oldRow) {
    const TableSchema* stored = house_.schemaOf(table);
    if (!stored) return;
    const TableSchema& schema = *stored;
    const bool deleted = type == QLatin1String("DELETE");
    const json& keySource = deleted ? row : oldRow;
    json oldRecord = json::object();
    if (!keySource.empty()) {
        for (const auto& column : schema.primaryKey) {
            const std::string name = column.toStdString();
            oldRecord[name] = keySource.contains(name) ? keySource[name] : json(nullptr);
        }
    }
    json columns = json::array();
    for (const auto& column : schema.columns)
        columns.push_back({{"name", column.name.toStdString()}, {"type", realtimeColumnType(column.kind).toStdString()}});
    const bool ruled = house_.accessRules() && backendTable(table);
    const QString at = realtime_channels::utcNowText();
    QHash<QString, bool> allowed;  // by access token
    for (const auto& peer : peers_) {
        if (!peer->socket) continue;
        for (auto it = peer->bindings.constBegin(); it != peer->bindings.constEnd(); ++it) {
            // Who may see the change is asked first: a socket that may not
            // costs nothing, however many bindings it holds.
            if (ruled) {
                const QString token = peer->tokens.value(it.key());
                if (!allowed.contains(token)) {
                    const auto userId = house_.userOf(token);
                    allowed[token] = userId && access::reaches(house_.reachOf(*userId), table, row);
                }
                if (!allowed.value(token)) continue;
            }
            const json ids = matchingBindingIds(it.value(), &schema, QStringLiteral("public"), table, type, row);
            if (ids.empty()) continue;
            send(peer.get(), {{"topic", it.key().toStdString()},
                              {"event", "postgres_changes"},
                              {"ref", nullptr},
                              {"join_ref", peer->joins.value(it.key()).toStdString()},
                              {"payload",
                               {{"ids", ids},
                                {"data",
                                 {{"schema", "public"},
                                  {"table", table.toStdString()},
                                  {"commit_timestamp", at.toStdString()},
                                  {"type", type.toStdString()},
                                  {"record", deleted ? json::object() : row},
                                  {"old_record", oldRecord},
                                  {"columns", columns},
                                  {"errors", nullptr}}}}}});
        }
    }
}

void Channels::dropConnections() {
    const auto peers = peers_;
    for (const auto& peer : peers) {
        if (peer->socket) peer->socket->abort();
    }
}

int Channels::connectionCount() const {
    int count = 0;
    for (const auto& peer : peers_) count += peer->socket && peer->socket->state() == QAbstractSocket::ConnectedState;
    return count;
}

QStringList Channels::joinedTopics() const {
    QStringList topics;
    for (const auto& peer : peers_) topics << peer->joins.keys();
    return topics;
}
}  // namespace murvello::local_backend::realtime
