/*
 * Delivers row changes from the backend to listeners over one WebSocket shared by named channels.
 * subscribe() marks a channel as wanted and either joins at once or opens the socket, whose
 * onConnected() joins the wanted channels. Incoming text goes through onMessage(), which picks
 * channels by topic and hands them replies, changes and closures. A channel's wanted_, joined_ and
 * joinRef_ together tell whether it is idle, waiting for a reply or joined, and the reconnect and
 * retry paths rely on them. Callbacks may remove channels or subscribe again, so loops that reach
 * them walk copies.
 */
#include "core/backend/realtime.h"

#include <QWebSocket>

#include <algorithm>

#include "core/backend/backend_client.h"

namespace murvello::backend {

namespace {

// A missing key, a value that is not a string and a parent that is not an object all give an empty
// string, so odd messages cause no exception.
QString jsonText(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

nlohmann::json member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nlohmann::json(nullptr) : *found;
}

}  // namespace

QString toString(RealtimeStatus status) {
    switch (status) {
        case RealtimeStatus::subscribed: return QStringLiteral("SUBSCRIBED");
        case RealtimeStatus::channelError: return QStringLiteral("CHANNEL_ERROR");
        case RealtimeStatus::timedOut: return QStringLiteral("TIMED_OUT");
        case RealtimeStatus::closed: return QStringLiteral("CLOSED");
    }
    return {};
}

// --- channel ---------------------------------------------------------------

RealtimeChannel::RealtimeChannel(RealtimeClient* owner, QString name) : owner_(owner), name_(std::move(name)) {
    joinTimer_.setSingleShot(true);
    connect(&joinTimer_, &QTimer::timeout, this, [this] {
        if (!wanted_ || joined_) return;
        // Forgetting the ref makes a late reply to this join go unmatched in onMessage().
        joinRef_.clear();
        report(RealtimeStatus::timedOut, std::nullopt);
        // Ask again while the socket stays up; a drop rejoins anyway.
        if (owner_ && owner_->isConnected()) {
            QTimer::singleShot(owner_->client_->config().realtimeReconnectFirst, this, [this] {
                // Everything is checked again because the channel may have been left or the socket
                // lost during the delay; a non-empty joinRef_ means another join is already
                // waiting.
                if (wanted_ && !joined_ && joinRef_.isEmpty() && owner_ && owner_->isConnected()) sendJoin();
            });
        }
    });
}

RealtimeChannel& RealtimeChannel::onPostgresChanges(const QString& event, const QString& schema, const QString& table,
                                                    ChangeListener listener) {
    bindings_.push_back({event, schema, table, std::move(listener)});
    return *this;
}

void RealtimeChannel::subscribe(StatusListener listener) {
    statusListener_ = std::move(listener);
    wanted_ = true;
    if (!owner_) return;
    // Without a connection the join is not queued: wanted_ is enough for onConnected() to send it.
    if (owner_->isConnected()) sendJoin();
    else owner_->ensureConnected();
}

void RealtimeChannel::unsubscribe() {
    const bool wasWanted = wanted_;
    // The leave goes out before the state is cleared, because it needs joinRef_. It also covers a
    // join still waiting for its reply.
    if (owner_ && owner_->isConnected() && (joined_ || !joinRef_.isEmpty()))
        owner_->send(topic(), QStringLiteral("phx_leave"), nlohmann::json::object(), owner_->nextRef(), joinRef_);
    wanted_ = false;
    joined_ = false;
    joinRef_.clear();
    joinTimer_.stop();
    // A channel already left or closed by the server reports nothing more, so unsubscribe()
    // followed by removal gives one closed status.
    if (wasWanted) report(RealtimeStatus::closed, std::nullopt);
}

void RealtimeChannel::sendJoin() {
    if (!owner_) return;
    nlohmann::json changes = nlohmann::json::array();
    for (const auto& binding : bindings_) {
        changes.push_back({{"event", binding.event.toStdString()},
                           {"schema", binding.schema.toStdString()},
                           {"table", binding.table.toStdString()}});
    }
    nlohmann::json payload{{"config",
                            {{"broadcast", {{"ack", false}, {"self", false}}},
                             {"presence", {{"key", ""}}},
                             {"postgres_changes", changes},
                             {"private", false}}}};
    payload["access_token"] = owner_->accessToken_.value_or(owner_->client_->config().publishableKey).toStdString();
    // The join uses one value as both ref and join_ref. onMessage() matches the reply against it,
    // and later messages of this channel carry it as join_ref.
    joinRef_ = owner_->nextRef();
    owner_->send(topic(), QStringLiteral("phx_join"), payload, joinRef_, joinRef_);
    joinTimer_.start(owner_->client_->config().realtimeJoinTimeout);
}

void RealtimeChannel::onReply(const nlohmann::json& payload) {
    joinTimer_.stop();
    if (jsonText(payload, "status") == QLatin1String("ok")) {
        joined_ = true;
        report(RealtimeStatus::subscribed, std::nullopt);
        return;
    }
    // After a refusal wanted_ stays true, so the channel is joined again when the socket next
    // reconnects.
    joined_ = false;
    joinRef_.clear();
    const nlohmann::json response = member(payload, "response");
    QString reason = jsonText(response, "reason");
    if (reason.isEmpty()) reason = jsonText(response, "message");
    if (reason.isEmpty()) reason = QStringLiteral("entrada no canal recusada");
    report(RealtimeStatus::channelError, reason);
}

void RealtimeChannel::onChange(const nlohmann::json& payload) {
    const nlohmann::json data = member(payload, "data");
    if (!data.is_object()) return;
    RealtimeChange change;
    change.schema = jsonText(data, "schema");
    change.table = jsonText(data, "table");
    change.eventType = jsonText(data, "eventType");
    if (change.eventType.isEmpty()) change.eventType = jsonText(data, "type");
    change.commitTimestamp = jsonText(data, "commit_timestamp");
    // Two spellings of the row are accepted, and "record" wins if both are objects. Anything else,
    // such as null, leaves the default empty object.
    for (const char* key : {"new", "record"}) {
        const auto value = member(data, key);
        if (value.is_object()) change.newRecord = value;
    }
    for (const char* key : {"old", "old_record"}) {
        const auto value = member(data, key);
        if (value.is_object()) change.oldRecord = value;
    }
    // A listener may remove the channel: walk a copy.
    const auto bindings = bindings_;
    // The copy keeps the listeners valid if one of them causes this channel to be destroyed; the
    // pointer then turns null and ends the loop.
    QPointer<RealtimeChannel> self(this);
    for (const auto& binding : bindings) {
        if (!self) return;
        if (binding.schema != change.schema || binding.table != change.table) continue;
        // Schema and table must match exactly, but the event ignores case: a binding for "insert"
        // receives "INSERT".
        if (binding.event != QLatin1String("*") && binding.event.compare(change.eventType, Qt::CaseInsensitive) != 0)
            continue;
        if (binding.listener) binding.listener(change);
    }
}

// wanted_ is left alone, which is what lets onConnected() or the retry after phx_error join the
// channel again.
void RealtimeChannel::onSocketLost(const QString& reason) {
    joinTimer_.stop();
    joined_ = false;
    joinRef_.clear();
    // Each failed reconnect lands here again: say it once per outage.
    if (wanted_ && lastStatus_ != RealtimeStatus::channelError) report(RealtimeStatus::channelError, reason);
}

void RealtimeChannel::onServerClosed() {
    // The server ended the channel while the socket stays up: it is gone for
    // good, as after a leave, and the owner must know it no longer gets changes.
    joinTimer_.stop();
    // The state is cleared before the report, so a listener that subscribes again from its
    // callback is not undone here.
    wanted_ = false;
    joined_ = false;
    joinRef_.clear();
    report(RealtimeStatus::closed, QStringLiteral("o servidor fechou o canal"));
}

void RealtimeChannel::report(RealtimeStatus status, const std::optional<QString>& error) {
    lastStatus_ = status;
    if (statusListener_) {
        // The callback may call subscribe() and replace statusListener_ while it runs; the copy
        // keeps the running function alive.
        auto listener = statusListener_;
        listener(status, error);
    }
}

// --- socket ----------------------------------------------------------------

RealtimeClient::RealtimeClient(BackendClient* client) : client_(client) {
    heartbeatTimer_.setInterval(client_->config().realtimeHeartbeat);
    connect(&heartbeatTimer_, &QTimer::timeout, this, &RealtimeClient::heartbeat);
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, &RealtimeClient::ensureConnected);
}

RealtimeClient::~RealtimeClient() {
    if (socket_) {
        // Disconnected first, because abort() changes the socket's state and would otherwise run
        // onDisconnected() on an object being destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

// Each call makes a new channel, even for a name already in use, and channels_ keeps it alive
// until removeChannel().
std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const QString& name) {
    std::shared_ptr<RealtimeChannel> channel(new RealtimeChannel(this, name));
    channels_.push_back(channel);
    return channel;
}

void RealtimeClient::removeChannel(const std::shared_ptr<RealtimeChannel>& channel) {
    if (!channel) return;
    // Leaving comes first, while the socket is still there to carry phx_leave.
    channel->unsubscribe();
    std::erase(channels_, channel);
    const bool anyWanted = std::any_of(channels_.begin(), channels_.end(), [](const auto& c) { return c->wanted_; });
    if (!anyWanted) {
        reconnectTimer_.stop();
        heartbeatTimer_.stop();
        if (socket_) {
            socket_->disconnect(this);
            socket_->close();
            // This may run inside one of the socket's own signals, when a listener removes its
            // channel, so deletion waits for the event loop. Releasing it at once lets
            // ensureConnected() open a new socket.
            socket_.release()->deleteLater();
        }
        connected_ = false;
    }
}

void RealtimeClient::removeAllChannels() {
    // The copy also keeps the reference passed to removeChannel() from pointing into the vector it
    // erases from.
    auto all = channels_;
    for (const auto& channel : all) removeChannel(channel);
}

bool RealtimeClient::isConnected() const { return connected_; }

void RealtimeClient::setAuth(const std::optional<QString>& accessToken) {
    // Kept even while offline: channels that are not joined pick it up in their next sendJoin().
    // Without a token the publishable key takes its place.
    accessToken_ = accessToken;
    if (!connected_) return;
    const std::string token = accessToken.value_or(client_->config().publishableKey).toStdString();
    for (const auto& channel : channels_) {
        if (channel->joined_)
            send(channel->topic(), QStringLiteral("access_token"), {{"access_token", token}}, nextRef(), channel->joinRef_);
    }
}

QUrl RealtimeClient::socketUrl() const {
    QUrl url = client_->config().url;
    url.setScheme(url.scheme().toLower() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    url.setPath(base + QStringLiteral("/realtime/v1/websocket"));
    // The key is percent-encoded so that a character such as "&" cannot split the query.
    url.setQuery(QStringLiteral("apikey=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(client_->config().publishableKey)) +
                     QStringLiteral("&vsn=1.0.0"),
                 QUrl::StrictMode);
    return url;
}

void RealtimeClient::ensureConnected() {
    // A socket exists while connecting as well as once connected, so repeated calls during either
    // do nothing.
    if (socket_) return;
    socket_ = std::make_unique<QWebSocket>();
    QWebSocket* socket = socket_.get();
    connect(socket, &QWebSocket::connected, this, &RealtimeClient::onConnected);
    connect(socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onMessage);
    connect(socket, &QWebSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState state) {
        // A failed attempt and a dropped connection both end in this state, so one handler serves
        // both. The comparison ignores a socket that has since been replaced.
        if (state == QAbstractSocket::UnconnectedState && socket_.get() == socket) onDisconnected();
    });
    socket->open(socketUrl());
}

void RealtimeClient::onConnected() {
    connected_ = true;
    // Starts the next outage at the shortest delay again.
    reconnectAttempts_ = 0;
    pendingHeartbeat_.clear();
    heartbeatTimer_.start();
    auto all = channels_;
    for (const auto& channel : all) {
        if (channel->wanted_ && !channel->joined_) channel->sendJoin();
    }
}

void RealtimeClient::onDisconnected() {
    // Read before the socket is released below.
    QString reason = socket_ ? socket_->errorString() : QString();
    if (reason.isEmpty() || reason == QLatin1String("Unknown error")) reason = QStringLiteral("conexão em tempo real perdida");
    if (socket_) {
        socket_->disconnect(this);
        socket_.release()->deleteLater();
    }
    // Cleared before the channels are told, so a listener that subscribes from its callback opens
    // a new socket instead of sending on the lost one.
    connected_ = false;
    heartbeatTimer_.stop();
    pendingHeartbeat_.clear();
    auto all = channels_;
    for (const auto& channel : all) channel->onSocketLost(reason);
    scheduleReconnect();
}

void RealtimeClient::scheduleReconnect() {
    const bool anyWanted = std::any_of(channels_.begin(), channels_.end(), [](const auto& c) { return c->wanted_; });
    if (!anyWanted) return;
    const auto& config = client_->config();
    auto delay = config.realtimeReconnectFirst;
    // With the default 1000 and 10000 ms, successive attempts wait 1000, 2000, 4000 and 8000 ms;
    // the fifth reaches 16000 and is cut to 10000. Stopping at the maximum also keeps a long
    // outage from overflowing the value.
    for (int i = 0; i < reconnectAttempts_ && delay < config.realtimeReconnectMax; ++i) delay *= 2;
    delay = std::min(delay, config.realtimeReconnectMax);
    ++reconnectAttempts_;
    reconnectTimer_.start(delay);
}

void RealtimeClient::heartbeat() {
    if (!socket_ || !connected_) return;
    if (!pendingHeartbeat_.isEmpty()) {
        // The last heartbeat went unanswered: the link is dead even if the
        // socket has not noticed.
        socket_->abort();
        // The abort leads to onDisconnected(), which cleans up and schedules the reconnect.
        // socket_ may already be null here. With the default period, a link that dies just after a
        // reply is dropped about 50 s later, on the second beat.
        return;
    }
    pendingHeartbeat_ = nextRef();
    send(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), nlohmann::json::object(), pendingHeartbeat_);
}

// One counter serves all channels and heartbeats and is not reset on reconnect, so a ref from an
// earlier connection does not match a newer request.
QString RealtimeClient::nextRef() { return QString::number(++ref_); }

void RealtimeClient::send(const QString& topic, const QString& event, const nlohmann::json& payload, const QString& ref,
                          const QString& joinRef) {
    // Messages without a connection are dropped, not queued; joins are sent afresh by
    // onConnected().
    if (!socket_ || !connected_) return;
    nlohmann::json message{{"topic", topic.toStdString()},
                           {"event", event.toStdString()},
                           {"payload", payload},
                           {"ref", ref.toStdString()}};
    if (!joinRef.isEmpty()) message["join_ref"] = joinRef.toStdString();
    socket_->sendTextMessage(QString::fromStdString(message.dump()));
}

void RealtimeClient::onMessage(const QString& textMessage) {
    const QByteArray bytes = textMessage.toUtf8();
    // With exceptions turned off, malformed text yields a discarded value, which the object check
    // below rejects.
    auto message = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!message.is_object()) return;
    const QString topic = jsonText(message, "topic");
    const QString event = jsonText(message, "event");
    const QString ref = jsonText(message, "ref");
    const nlohmann::json payload = member(message, "payload");
    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("phx_reply") && ref == pendingHeartbeat_) pendingHeartbeat_.clear();
        return;
    }
    auto all = channels_;
    // wanted_ is read anew for each channel, so one that an earlier callback removed is skipped;
    // the copy keeps it alive until the loop ends.
    for (const auto& channel : all) {
        if (channel->topic() != topic || !channel->wanted_) continue;
        if (event == QLatin1String("phx_reply")) {
            // Replies to phx_leave and access_token carry other refs and are ignored here.
            if (!ref.isEmpty() && ref == channel->joinRef_ && !channel->joined_) channel->onReply(payload);
        } else if (event == QLatin1String("postgres_changes")) {
            channel->onChange(payload);
        } else if (event == QLatin1String("phx_error")) {
            channel->onSocketLost(QStringLiteral("o canal falhou no servidor"));
            // Only the channel failed and the socket stays up, so no reconnect will rejoin it and
            // this timer does. With the channel as context, the timer is cancelled if the channel
            // is destroyed, which is why a raw pointer is enough.
            QTimer::singleShot(client_->config().realtimeReconnectFirst, channel.get(), [channel = channel.get()] {
                if (channel->wanted_ && !channel->joined_ && channel->joinRef_.isEmpty() && channel->owner_ &&
                    channel->owner_->isConnected())
                    channel->sendJoin();
            });
        } else if (event == QLatin1String("phx_close")) {
            channel->onServerClosed();
        }
    }
}

}  // namespace murvello::backend
