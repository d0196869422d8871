// The realtime WebSocket: Phoenix joins, heartbeats and leaves, changes
// pushed to the channels whose bindings match a write, each judged against
// the receiver's token when the access rules hold.

#include "servers/realtime/channels.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtDebug>

#include "servers/http/request_limits.h"
#include "servers/json_fields.h"
#include "servers/rest/row_matching.h"

namespace murvello::local_backend::realtime {

using json = nlohmann::json;

namespace realtime_channels {

// The phx_reply to a message: its topic, ref and join_ref.
void reply(QWebSocket* socket, const json& message, const json& payload) {
    json out{{"topic", textField(message, "topic").toStdString()},
             {"event", "phx_reply"},
             {"payload", payload},
             {"ref", message.contains("ref") ? message["ref"] : json(nullptr)}};
    if (message.contains("join_ref")) out["join_ref"] = message["join_ref"];
    if (socket) socket->sendTextMessage(QString::fromStdString(out.dump()));
}

}  // namespace realtime_channels

Channels::Channels(House house, QObject* parent)
    : QObject(parent),
      house_(std::move(house)),
      server_(std::make_unique<QWebSocketServer>(QStringLiteral("local-backend"), QWebSocketServer::NonSecureMode)) {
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

void Channels::onText(Peer* peer, const QString& message) {
    const QByteArray bytes = message.toUtf8();
    const json in = parseBody(bytes);
    if (!in.is_object()) return;
    if (recording_) messages_.append(in);
    emit messageReceived(in);
    const QString topic = textField(in, "topic");
    const QString event = textField(in, "event");
    const auto reply = [&](const json& payload) { realtime_channels::reply(peer->socket, in, payload); };
    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        if (heartbeatReplies_) reply({{"status", "ok"}, {"response", json::object()}});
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
        reply({{"status", "ok"}, {"response", json::object()}});
        return;
    }
}

// A join is answered, as the hosted service does, by the reply with the
// bindings' ids, then the channel's presence state and, once the change
// listeners are in place, a system message.
void Channels::joinChannel(Peer* peer, const json& in) {
    const QString topic = textField(in, "topic");
    const auto reply = [&](const json& payload) { realtime_channels::reply(peer->socket, in, payload); };
    if (joinErrors_.contains(topic)) {
        reply({{"status", "error"}, {"response", {{"reason", joinErrors_[topic].toStdString()}}}});
        return;
    }
    if (!joinAllowed(topic, textField(in.value("payload", json::object()), "access_token"))) {
        reply({{"status", "error"},
               {"response",
                {{"reason", QStringLiteral("Unauthorized: You do not have permissions to read from this Channel "
                                           "topic: %1")
                                .arg(topic)
                                .toStdString()}}}});
        return;
    }
    json changes = json::array();
    int id = 1000;
    const json config = in.value("payload", json::object()).value("config", json::object());
    for (const auto& binding : config.value("postgres_changes", json::array())) {
        json entry = binding;
        entry["id"] = ++id;
        changes.push_back(entry);
    }
    peer->joins[topic] = cellText(in.contains("ref") ? in["ref"] : json(nullptr));
    peer->tokens[topic] = textField(in.value("payload", json::object()), "access_token");
    peer->bindings[topic] = changes;
    reply({{"status", "ok"}, {"response", {{"postgres_changes", changes}}}});
    const auto push = [&](const char* name, const json& payload) {
        json out{{"topic", topic.toStdString()}, {"event", name}, {"payload", payload}, {"ref", nullptr}};
        if (peer->socket) peer->socket->sendTextMessage(QString::fromStdString(out.dump()));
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
        json message{{"topic", topic.toStdString()},
                     {"event", "phx_close"},
                     {"payload", json::object()},
                     {"ref", joinRef.toStdString()},
                     {"join_ref", joinRef.toStdString()}};
        peer->socket->sendTextMessage(QString::fromStdString(message.dump()));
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

void Channels::pushChange(const QString& topic, const QString& schema, const QString& table, const QString& type,
                          const json& record) {
    for (const auto& peer : peers_) {
        if (!peer->socket || !peer->joins.contains(topic)) continue;
        // The session that joined may have ended, or the user left the family.
        if (topic.startsWith(kFamilyTopic) && !receiverReaches(topic, peer->tokens.value(topic), table, record)) continue;
        json message{{"topic", topic.toStdString()},
                     {"event", "postgres_changes"},
                     {"ref", nullptr},
                     {"payload",
                      {{"ids", {1001}},
                       {"data",
                        {{"schema", schema.toStdString()},
                         {"table", table.toStdString()},
                         {"commit_timestamp", "2026-03-01T10:00:00Z"},
                         {"type", type.toStdString()},
                         {"record", record},
                         {"old_record", json::object()},
                         {"columns", json::array()},
                         {"errors", nullptr}}}}}};
        peer->socket->sendTextMessage(QString::fromStdString(message.dump()));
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

// A binding's row filter ("family_id=eq.X") against the row.
bool bindingFilterMatches(const TableSchema* schema, const json& row, const QString& filter) {
    if (filter.isEmpty()) return true;
    const qsizetype equals = filter.indexOf(QLatin1Char('='));
    if (equals <= 0) return false;
    const QString column = filter.left(equals);
    const QString expression = filter.mid(equals + 1);
    const qsizetype dot = expression.indexOf(QLatin1Char('.'));
    if (dot <= 0) return false;
    return row_matching::matches(schema ? schema->column(column) : nullptr, row, column, expression.left(dot), expression.mid(dot + 1));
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

using realtime_channels::bindingFilterMatches;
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
    QHash<QString, bool> allowed;  // by access token
    for (const auto& peer : peers_) {
        if (!peer->socket) continue;
        for (auto it = peer->bindings.constBegin(); it != peer->bindings.constEnd(); ++it) {
            json ids = json::array();
            for (const auto& binding : it.value()) {
                const QString schemaName = textField(binding, "schema");
                const QString tableName = textField(binding, "table");
                const QString event = textField(binding, "event");
                if (schemaName != QLatin1String("public") && schemaName != QLatin1String("*")) continue;
                if (!tableName.isEmpty() && tableName != table && tableName != QLatin1String("*")) continue;
                if (event != QLatin1String("*") && event.compare(type, Qt::CaseInsensitive) != 0) continue;
                if (!bindingFilterMatches(&schema, row, textField(binding, "filter"))) continue;
                ids.push_back(binding.value("id", json(nullptr)));
            }
            if (ids.empty()) continue;
            if (ruled) {
                const QString token = peer->tokens.value(it.key());
                if (!allowed.contains(token)) {
                    const auto userId = house_.userOf(token);
                    allowed[token] = userId && access::reaches(house_.reachOf(*userId), table, row);
                }
                if (!allowed.value(token)) continue;
            }
            json message{{"topic", it.key().toStdString()},
                         {"event", "postgres_changes"},
                         {"ref", nullptr},
                         {"payload",
                          {{"ids", ids},
                           {"data",
                            {{"schema", "public"},
                             {"table", table.toStdString()},
                             {"commit_timestamp",
                              QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
                             {"type", type.toStdString()},
                             {"record", deleted ? json::object() : row},
                             {"old_record", oldRecord},
                             {"columns", columns},
                             {"errors", nullptr}}}}}};
            peer->socket->sendTextMessage(QString::fromStdString(message.dump()));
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
