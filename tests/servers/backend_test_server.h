#pragma once

// A loopback stand-in of the hosted backend for app tests: the REST subset of
// the table interface over one in-memory table store, remote procedures,
// the authentication endpoints (password, sign-up with e-mail code or link,
// recover, user, logout, authorize + PKCE token) and the realtime WebSocket
// (Phoenix join, heartbeat, postgres changes). Built on HttpTestServer, so every
// request is recorded and faults (500, stall, cut) can be set on any path.
//
//   murvello::test::BackendTestServer backend;
//   ASSERT_TRUE(backend.start());                       // 127.0.0.1, port 0
//   backend.setTable("rules", json::array({{{"id", "r1"}, {"priority", 10}}}));
//   backend.setRpc("create_family", [](const json&) { return BackendTestServer::rpcResult("fam-1"); });
//   backend.addUser("ana@example.com", "secret1");
//   BackendConfig config{backend.url(), backend.key()};
//   ... backend.http().requests() ...
//   backend.scriptNext("POST", "/rest/v1/rules", HttpResponse::json(409, ...));  // one answer, then normal
//
// Table rules: filters eq, gt, is, in (neq too); order with nullsfirst/last;
// limit, offset and the Range header; select of plain columns; Prefer
// return=representation|minimal and resolution=merge-duplicates|
// ignore-duplicates with on_conflict; a duplicate primary key without a
// resolution answers 409 with code 23505. Requests without the key get 401.

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "servers/http_test_server.h"

class QWebSocket;
class QWebSocketServer;

namespace murvello::test {

class BackendTestServer : public QObject {
    Q_OBJECT

public:
    using json = nlohmann::json;
    using RpcHandler = std::function<HttpResponse(const json& params)>;

    explicit BackendTestServer(QObject* parent = nullptr);
    ~BackendTestServer() override;

    bool start();
    QUrl url() const;
    QString key() const { return key_; }
    HttpTestServer& http() { return http_; }

    // --- tables ---
    void setTable(const QString& name, json rows = json::array(), QStringList primaryKey = {QStringLiteral("id")});
    json table(const QString& name) const;

    // --- procedures ---
    void setRpc(const QString& name, RpcHandler handler);
    static HttpResponse rpcResult(const json& value);
    // An error answer of the table interface: {code, message, details, hint}.
    static HttpResponse restError(int status, const QString& code, const QString& message,
                                  const json& details = nullptr, const json& hint = nullptr);
    // The parameters of every call of the procedure, in order.
    QList<json> rpcCalls(const QString& name) const;

    // --- one-off answers ---
    // The next `times` requests to method + path get this answer instead.
    void scriptNext(const QByteArray& method, const QString& path, HttpResponse response, int times = 1);

    // --- authentication ---
    QString addUser(const QString& email, const QString& password, json userMetadata = json::object(),
                    json appMetadata = {{"provider", "email"}, {"providers", {"email"}}}, bool confirmed = true);
    void setConfirmationRequired(bool required) { confirmationRequired_ = required; }
    void setAccessTokenLifetime(int seconds) { tokenLifetime_ = seconds; }
    // The e-mail code last sent for a sign-up or recovery.
    QString lastOtp(const QString& email) const { return otps_.value(email.toLower()); }
    // The link of the last confirmation or recovery e-mail.
    QUrl lastEmailLink(const QString& email) const { return links_.value(email.toLower()); }
    void setSiteUrl(const QUrl& url) { siteUrl_ = url; }
    // Who signs in at the provider's page; none: the provider is not enabled.
    void setOAuthUser(const std::optional<QString>& email) { oauthUser_ = email; }
    // The user a bearer token belongs to, none when it is not a live access token.
    std::optional<QString> userForToken(const QByteArray& authorization) const;
    QString userId(const QString& email) const;
    json user(const QString& email) const;
    // Ends every session: access and refresh tokens stop working.
    void revokeSessions();

    // --- realtime ---
    // Joins of this topic are refused with the reason.
    void setJoinError(const QString& topic, const QString& reason) { joinErrors_[topic] = reason; }
    void setHeartbeatReplies(bool reply) { heartbeatReplies_ = reply; }
    void setRealtimeAccepting(bool accepting) { realtimeAccepting_ = accepting; }
    // Sends a change to every socket joined to the topic ("realtime:<name>").
    void pushChange(const QString& topic, const QString& schema, const QString& table, const QString& type,
                    const json& record);
    // The server ends the channel (phx_close) on every socket joined to the
    // topic; the sockets stay up.
    void closeChannel(const QString& topic);
    void dropRealtimeConnections();
    int realtimeConnectionCount() const;
    QStringList joinedTopics() const;
    // Every message the client sent over the socket, in order.
    QList<json> realtimeMessages() const { return realtimeMessages_; }

signals:
    void realtimeMessage(const nlohmann::json& message);

private:
    struct Table {
        QStringList primaryKey;
        json rows = json::array();
    };
    struct User {
        QString id;
        QString email;
        QString password;
        json userMetadata;
        json appMetadata;
        bool confirmed = true;
    };
    struct Script {
        HttpResponse response;
        int remaining = 1;
    };
    struct RealtimePeer {
        QPointer<QWebSocket> socket;
        QHash<QString, QString> joins;  // topic -> join ref
    };

    void routeTable(const QString& name);
    HttpResponse tableRequest(const QString& name, const HttpRequest& request);
    std::optional<HttpResponse> scripted(const HttpRequest& request);
    bool hasKey(const HttpRequest& request) const;
    json sessionFor(const QString& email);
    HttpResponse authError(int status, const QString& code, const QString& message) const;
    void routeAuth();
    void onRealtimeConnection();
    void onRealtimeText(RealtimePeer* peer, const QString& text);

    HttpTestServer http_;
    std::unique_ptr<QWebSocketServer> realtime_;
    QString key_ = QStringLiteral("test-publishable-key");
    QMap<QString, Table> tables_;
    QHash<QString, RpcHandler> rpcs_;
    QHash<QString, QList<json>> rpcCalls_;
    QHash<QString, QList<Script>> scripts_;
    QMap<QString, User> users_;                  // by lower-case e-mail
    QHash<QString, QString> accessTokens_;       // token -> e-mail
    QHash<QString, qint64> accessExpiry_;        // token -> epoch seconds
    QHash<QString, QString> refreshTokens_;      // token -> e-mail
    QHash<QString, QString> otps_;               // e-mail -> code
    QHash<QString, QUrl> links_;                 // e-mail -> link
    QHash<QString, QString> linkTokens_;         // link token -> e-mail
    QHash<QString, QString> challenges_;         // e-mail -> pending code challenge
    QHash<QString, QPair<QString, QString>> authCodes_;  // code -> (e-mail, challenge)
    QUrl siteUrl_{QStringLiteral("murvello://auth-callback")};
    std::optional<QString> oauthUser_;
    bool confirmationRequired_ = false;
    int tokenLifetime_ = 3600;
    int counter_ = 0;
    QHash<QString, QString> joinErrors_;
    bool heartbeatReplies_ = true;
    bool realtimeAccepting_ = true;
    QList<std::shared_ptr<RealtimePeer>> peers_;
    QList<json> realtimeMessages_;
};

}  // namespace murvello::test
