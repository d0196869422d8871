#pragma once

// The local backend: the hosted backend's interfaces on 127.0.0.1, as
// murvello-local-backend serves them and as the app's test suites start them
// in-process. The REST subset of the table interface over one in-memory
// table store, remote procedures, the authentication endpoints (password,
// sign-up with e-mail code or link, recover, user, logout, authorize + PKCE
// token) and the realtime WebSocket (Phoenix join, heartbeat, postgres
// changes). Built on HttpServer, so a test can read every request and set
// faults (500, stall, cut) on any path.
//
//   murvello::local_backend::BackendServer backend;
//   ASSERT_TRUE(backend.start());                       // 127.0.0.1, port 0
//   backend.setTable("rules", json::array({{{"id", "r1"}, {"priority", 10}}}));
//   backend.setRpc("create_family", [](const json&) { return BackendServer::rpcResult("fam-1"); });
//   backend.addUser("ana@example.com", "secret1");
//   BackendConfig config{backend.url(), backend.key()};
//   ... backend.http().requests() ...
//   backend.scriptNext("POST", "/rest/v1/rules", HttpResponse::json(409, ...));  // one answer, then normal
//
// Its rooms, one folder each: rest/ (tables: filters, select, ranges,
// writes; procedure calls), auth/ (accounts, sessions, codes, links, attempt
// limits, the /auth/v1 routes), realtime/ (channels, joins, pushes), access/
// (the row-level rules), procedures/ (the hosted procedures, one table).
//
// Tables and procedures follow the hosted project's schema (backend_schema.h,
// procedure_table.h): every table exists from the start, empty; a request
// naming an unknown table, column, embedded relation, conflict target or
// procedure argument gets the interface's error (PGRST205, 42703, PGRST204,
// PGRST200, 42P10, PGRST202).
// Filters eq, neq, gt, gte, lt, lte, is, in (and not.); timestamp columns
// compare as instants. order with nullsfirst/last; limit, offset and the
// Range header; reads answer 200 with Content-Range ("0-9/*"; the total and
// 206 for a partial page only with Prefer count=exact). select of columns,
// "*" and embedded related rows ("command:device_commands(acked_at)").
// Inserts fill the schema's defaults (uuid ids, now() stamps); Prefer
// return=representation|minimal and resolution=merge-duplicates|
// ignore-duplicates with on_conflict; a duplicate key without a resolution
// answers 409 with code 23505. Requests without the key get 401. A procedure
// of the schema without a handler answers 204 (it returns nothing).
//
// Authentication answers as the hosted service does with e-mail confirmation
// on: signing up again with a confirmed address answers 200 with a user that
// has no identities; a link of a request with a code challenge returns with
// "?code=" only; redirect_to must be on the site's host or in the allow list,
// else the site address is used. Realtime: a join reply is followed by the
// channel's presence_state and a "system" message; closeChannel() sends
// phx_close while the socket stays up.
//
// Two settings make it behave as the hosted project does for a program that
// is not a test (murvello-local-backend turns both on); tests that seed
// tables and call with the key alone leave them off:
//   setAccessRules(true)   row-level security: a signed-in user reads and
//                          writes only the rows of the families they belong
//                          to and their own account rows; the key alone sees
//                          no row. Reads filter silently, a write of a row out
//                          of reach answers 42501 (403 signed in, 401 with the
//                          key alone), updates and deletes of such rows touch
//                          nothing.
//   setLiveChanges(true)   every write (table requests and setTable, so
//                          procedures too) reaches the realtime channels whose
//                          postgres_changes bindings match it, as the access
//                          rules let the joined user see it.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "servers/access/access_rules.h"
#include "servers/http/http_server.h"
#include "servers/rest/select_parser.h"
#include "servers/schema/backend_schema.h"

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace murvello::local_backend {

namespace rest {
struct TableQuery;
struct TableCall;
}  // namespace rest

class BackendServer : public QObject {
    Q_OBJECT

public:
    using json = nlohmann::json;
    using RpcHandler = std::function<HttpResponse(const json& params)>;

    explicit BackendServer(QObject* parent = nullptr);
    ~BackendServer() override;

    // On 127.0.0.1; port 0 picks a free one.
    bool start(quint16 port = 0);
    QUrl url() const;
    QString key() const { return key_; }
    void setKey(const QString& key) { key_ = key; }
    HttpServer& http() { return http_; }

    // --- tables ---
    // Replaces a table's rows as they are (no defaults filled, nothing
    // checked). Every table of the schema exists from the start, empty; a
    // name outside it makes a table of the test's own whose columns are the
    // keys of `rows`. An empty `primaryKey` keeps the schema's.
    void setTable(const QString& name, json rows = json::array(), QStringList primaryKey = {});
    json table(const QString& name) const;

    // --- procedures ---
    void setRpc(const QString& name, RpcHandler handler);
    static HttpResponse rpcResult(const json& value);
    // An error answer of the table interface: {code, message, details, hint}.
    static HttpResponse restError(int status, const QString& code, const QString& message,
                                  const json& details = nullptr, const json& hint = nullptr);
    // The parameters of every call of the procedure, in order (while
    // recording, the default; see setRecording).
    QList<json> rpcCalls(const QString& name) const;
    // Whether requests, procedure calls and realtime messages are kept for a
    // test to read. A program that is not a test turns it off: they would
    // grow without end.
    void setRecording(bool on);

    // The signed-in user (id) whose procedure call is being answered; none
    // for a call with the key only. For handlers set with setRpc.
    std::optional<QString> callerId() const { return callerId_; }
    // The address the call being answered came from.
    QString callerAddress() const { return callerAddress_; }

    // --- access rules ---
    void setAccessRules(bool on) { accessRules_ = on; }
    bool accessRules() const { return accessRules_; }
    // The families a user belongs to: a member row of theirs, or ownership.
    QStringList familiesOf(const QString& userId) const;
    bool userCanReachFamily(const QString& userId, const QString& familyId) const;
    // The family a device belongs to (through its member row); none for an
    // unknown device.
    std::optional<QString> familyOfDevice(const QString& deviceId) const;
    // Whether the user may read or write this row of the table, as the rules
    // judge it on the stored data (the row itself need not be stored).
    bool userCanReach(const QString& userId, const QString& table, const json& row) const;

    // --- realtime changes of writes ---
    void setLiveChanges(bool on) { liveChanges_ = on; }

    // --- keeping the data ---
    // Tables, users, sessions and pending e-mail codes and links, as JSON, and
    // back. Procedure handlers, scripts and settings are not part of it.
    // Tokens, codes and links are in it only as digests: what the data file
    // holds cannot be replayed.
    json snapshot() const;
    void restore(const json& state);

    // --- one-off answers ---
    // The next `times` requests to method + path get this answer instead.
    void scriptNext(const QByteArray& method, const QString& path, HttpResponse response, int times = 1);

    // --- authentication ---
    QString addUser(const QString& email, const QString& password, json userMetadata = json::object(),
                    json appMetadata = {{"provider", "email"}, {"providers", {"email"}}}, bool confirmed = true);
    void setConfirmationRequired(bool required) { confirmationRequired_ = required; }
    void setAccessTokenLifetime(int seconds) { tokenLifetime_ = seconds; }
    // The clock that token, code and link expiry and attempt waits read
    // (epoch seconds); none: the system's.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    // The e-mail code last sent for a sign-up or recovery (while it is
    // pending, in this run only: the data keeps its digest).
    QString lastOtp(const QString& email) const { return sentCodes_.value(email.toLower()); }
    // The link of the last confirmation or recovery e-mail (in this run).
    QUrl lastEmailLink(const QString& email) const { return links_.value(email.toLower()); }
    // E-mail codes, links and provider sign-in codes stop working this long
    // after they are sent, and a newer one ends the older ones.
    static constexpr int kEmailCodeSeconds = 3600;
    // Wrong e-mail codes and passwords tolerated per address before each
    // further try waits, the wait doubling from kFirstWaitSeconds.
    static constexpr int kFreeAttempts = 5;
    static constexpr int kFirstWaitSeconds = 30;
    // How long the address must still wait before its next try; none: it may try.
    std::optional<qint64> attemptWait(const QString& email) const;
    // Counts a wrong try of the address, or clears the count after a right one.
    void noteAttempt(const QString& email, bool right);
    // Where e-mail links and provider sign-ins return to when the request's
    // redirect_to is not allowed: not on the site's host and matching no
    // entry of the allow list (globs for http(s) entries, else exact).
    void setSiteUrl(const QUrl& url) { siteUrl_ = url; }
    void setRedirectAllowList(const QStringList& patterns) { redirectAllowList_ = patterns; }
    // Sees every confirmation or recovery e-mail: address, type ("signup",
    // "recovery"), the code and the link.
    using MailObserver = std::function<void(const QString& email, const QString& type, const QString& code, const QUrl& link)>;
    void setMailObserver(MailObserver observer) { mailObserver_ = std::move(observer); }
    // Who signs in at the provider's page; none: the provider is not enabled.
    void setOAuthUser(const std::optional<QString>& email) { oauthUser_ = email; }
    // The user a bearer token belongs to, none when it is not a live access token.
    std::optional<QString> userForToken(const QByteArray& authorization) const;
    QString userId(const QString& email) const;
    json user(const QString& email) const;
    // Ends every session: access and refresh tokens stop working.
    void revokeSessions();
    // Ends the user's sessions but the one this access token belongs to
    // (every one when it is empty).
    void endSessions(const QString& email, const QString& keepAccessToken = {});
    // Whether the account has a password and it is this one.
    bool checkPassword(const QString& email, const QString& typed) const;
    // Removes the account; its sessions stop working.
    void removeUser(const QString& email);

    // --- realtime ---
    // Joins of this topic are refused with the reason.
    void setJoinError(const QString& topic, const QString& reason) { joinErrors_[topic] = reason; }
    void setHeartbeatReplies(bool reply) { heartbeatReplies_ = reply; }
    void setRealtimeAccepting(bool accepting) { realtimeAccepting_ = accepting; }
    // Sends a change to every socket joined to the topic ("realtime:<name>").
    void pushChange(const QString& topic, const QString& schema, const QString& table, const QString& type,
                    const json& record);
    // Closes the topic's channel from the server side (phx_close); the
    // socket stays up.
    void closeChannel(const QString& topic);
    void dropRealtimeConnections();
    int realtimeConnectionCount() const;
    QStringList joinedTopics() const;
    // Every message the client sent over the socket, in order.
    QList<json> realtimeMessages() const { return realtimeMessages_; }

signals:
    void realtimeMessage(const nlohmann::json& message);
    // A write request or a procedure call may have changed the stored data.
    void dataChanged();

private:
    // --- the house (backend_server.cpp) ---
    struct Table {
        TableSchema schema;
        json rows = json::array();
    };
    struct Script {
        HttpResponse response;
        int remaining = 1;
    };
    std::optional<HttpResponse> scripted(const HttpRequest& request);
    bool hasKey(const HttpRequest& request) const;
    // The stored rows of a table; an empty array for one that does not exist.
    const json& storedRows(const QString& name) const;
    access::StoredRows rowReader() const;
    void createSchemaTables();

    // --- tables (rest/) ---
    struct Relation {
        QString column;        // of the table selected from
        QString targetColumn;  // of the embedded one
        bool toMany = false;   // the embedded table points back: an array
    };
    HttpResponse restRequest(const HttpRequest& request);
    HttpResponse tableRequest(const QString& name, const HttpRequest& request);
    std::optional<HttpResponse> refusedCaller(const HttpRequest& request) const;
    std::optional<HttpResponse> readTableQuery(const TableSchema& schema, const HttpRequest& request,
                                               rest::TableQuery* query) const;
    std::optional<access::Reach> reachFor(const QString& table, const HttpRequest& request) const;
    HttpResponse readRows(const rest::TableCall& call, bool headOnly) const;
    HttpResponse insertRows(const rest::TableCall& call, const json& body);
    HttpResponse updateRows(const rest::TableCall& call, const json& body);
    HttpResponse deleteRows(const rest::TableCall& call);
    void replaceRows(const QString& name, json rows);
    HttpResponse answerRows(const rest::TableCall& call, int status, const json& rows) const;
    std::optional<HttpResponse> checkSelect(const TableSchema& schema, const std::vector<detail::SelectItem>& items) const;
    std::optional<Relation> relationBetween(const TableSchema& from, const TableSchema& to) const;
    json project(const TableSchema& schema, const json& row, const std::vector<detail::SelectItem>& items,
                 const std::optional<access::Reach>& reach = std::nullopt) const;
    json withDefaults(const TableSchema& schema, const json& rows, const json& given);
    QString nowText() const;

    // --- procedure calls (rest/procedure_calls.cpp) ---
    HttpResponse procedureRequest(const QString& name, const HttpRequest& request);
    HttpResponse unknownProcedure(const QString& name, const QStringList& arguments) const;
    HttpResponse callHandler(const RpcHandler& handler, const json& params, const HttpRequest& request);

    // --- authentication (auth/) ---
    struct User {
        QString id;
        QString email;
        QString passwordHash;  // empty: no password (a provider's account)
        json userMetadata;
        json appMetadata;
        bool confirmed = true;
    };
    // Tokens and codes are kept by their digest (secrets::digest).
    struct Token {
        QString email;
        QString session;                         // the sign-in it belongs to
        qint64 expiresAt = 0;                    // epoch seconds; 0: none
    };
    struct EmailCode {
        QString digest;
        QString type;                            // "signup", "recovery"
        qint64 expiresAt = 0;
    };
    struct AuthCode {
        QString email;
        QString challenge;
        qint64 expiresAt = 0;
    };
    struct Attempts {
        int wrong = 0;
        qint64 waitUntil = 0;
    };
    void addProfile(const QString& email);
    json sessionFor(const QString& email, QString sessionId = {});
    std::optional<HttpResponse> throttled(const QString& email) const;
    HttpResponse authError(int status, const QString& code, const QString& message) const;
    void sendEmail(const QString& email, const QString& type, const QString& challenge, const QUrl& redirectTo);
    void dropLinks(const QString& email);
    bool redirectAllowed(const QString& address) const;
    QUrl redirectTarget(const HttpRequest& request) const;
    json authSnapshot() const;
    void restoreAuth(const json& state);
    // The routes of /auth/v1 (auth/auth_routes.cpp).
    void routeAuth();
    std::optional<HttpResponse> authGuard(const HttpRequest& request);
    HttpResponse tokenRequest(const HttpRequest& request);
    HttpResponse passwordGrant(const json& body);
    HttpResponse refreshGrant(const json& body);
    HttpResponse pkceGrant(const json& body);
    HttpResponse signUp(const HttpRequest& request);
    HttpResponse verifyCode(const HttpRequest& request);
    HttpResponse openEmailLink(const HttpRequest& request);
    HttpResponse resendConfirmation(const HttpRequest& request);
    HttpResponse recoverPassword(const HttpRequest& request);
    HttpResponse currentUser(const HttpRequest& request);
    HttpResponse updateUser(const HttpRequest& request);
    HttpResponse logout(const HttpRequest& request);
    HttpResponse authorizeProvider(const HttpRequest& request);

    // --- realtime (realtime/realtime_channels.cpp) ---
    struct RealtimePeer {
        QPointer<QWebSocket> socket;
        QHash<QString, QString> joins;  // topic -> join ref
        QHash<QString, QString> tokens;  // topic -> the access token it joined with
        QHash<QString, json> bindings;   // topic -> postgres_changes, with their ids
    };
    void acceptRealtime(QTcpSocket* socket, const HttpRequest& request);
    void onRealtimeConnection();
    void onRealtimeText(RealtimePeer* peer, const QString& text);
    void joinChannel(RealtimePeer* peer, const json& message);
    bool joinAllowed(const QString& topic, const QString& accessToken) const;
    bool receiverReaches(const QString& topic, const QString& accessToken, const QString& table, const json& row) const;
    void publishDiff(const QString& table, const json& before, const json& after);
    void publishChange(const QString& table, const QString& type, const json& record, const json& oldRecord);

    // --- access rules (access/) ---
    access::Reach reachOf(const QString& userId) const;

    HttpServer http_;
    std::unique_ptr<QWebSocketServer> realtime_;
    QString key_ = QStringLiteral("test-publishable-key");
    QMap<QString, Table> tables_;
    QHash<QString, RpcHandler> rpcs_;
    QHash<QString, QList<json>> rpcCalls_;
    QHash<QString, QList<Script>> scripts_;
    QMap<QString, User> users_;                  // by lower-case e-mail
    QHash<QString, Token> accessTokens_;         // digest -> token
    QHash<QString, Token> refreshTokens_;        // digest -> token
    QHash<QString, EmailCode> otps_;             // e-mail -> pending code
    QHash<QString, QString> sentCodes_;          // e-mail -> the code, this run only
    QHash<QString, QUrl> links_;                 // e-mail -> link, this run only
    QHash<QString, Token> linkTokens_;           // digest -> e-mail link
    QHash<QString, QString> challenges_;         // e-mail -> pending code challenge
    QHash<QString, AuthCode> authCodes_;         // digest -> code
    QHash<QString, Attempts> attempts_;          // e-mail -> wrong tries
    QUrl siteUrl_{QStringLiteral("murvello://auth-callback")};
    // The loopback pages of the desktop Google sign-in.
    QStringList redirectAllowList_{QStringLiteral("http://localhost:43117/**"),
                                   QStringLiteral("http://localhost:43118/**")};
    MailObserver mailObserver_;
    std::optional<QString> callerId_;
    QString callerAddress_;
    std::function<qint64()> clock_;
    qint64 nowSeconds() const { return clock_ ? clock_() : QDateTime::currentSecsSinceEpoch(); }
    std::optional<QString> oauthUser_;
    bool confirmationRequired_ = false;
    int tokenLifetime_ = 3600;
    bool recording_ = true;
    QHash<QString, QString> joinErrors_;
    bool heartbeatReplies_ = true;
    bool realtimeAccepting_ = true;
    bool accessRules_ = false;
    bool liveChanges_ = false;
    QList<std::shared_ptr<RealtimePeer>> peers_;
    QList<json> realtimeMessages_;
};

}  // namespace murvello::local_backend
