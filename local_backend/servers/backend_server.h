#pragma once

// The local backend: the hosted backend's interfaces on 127.0.0.1, as
// murvello-local-backend serves them and as the app's test suites start them
// in-process. The REST subset of the table interface over a SQLite table
// store (in memory, or the program's data file: store/table_store.h), remote
// procedures, the authentication endpoints (password,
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
// Its rooms, one folder and library each, none seeing a room above it:
// rest/ (tables: filters, select, ranges, writes; procedure calls), auth/
// (accounts, sessions, codes, links, attempt limits, the /auth/v1 routes),
// realtime/ (channels, joins, pushes), access/ (the row-level rules),
// procedures/ (the hosted procedures, one table, over ProcedureHost, which
// the server is), store/, schema/ and http/ below them all.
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
// Accept: application/vnd.pgrst.object+json answers the one row as an
// object, 406 PGRST116 for none or several. A read produces at most
// kMaxReadRows rows, and no path of embeds comes back to a table it passed.
// Inserts fill the schema's defaults (uuid ids, now() stamps); Prefer
// return=representation|minimal and resolution=merge-duplicates|
// ignore-duplicates with on_conflict; a duplicate key without a resolution
// answers 409 with code 23505, and no write (a merge included) changes a
// row's primary key or leaves a unique key twice. Requests without the key
// get 401. A procedure of the schema without a handler answers 204 (it
// returns nothing).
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

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <optional>
#include <vector>

#include "servers/access/access_rules.h"
#include "servers/auth/accounts.h"
#include "servers/http/http_server.h"
#include "servers/http/json_answers.h"
#include "servers/procedures/procedure_host.h"
#include "servers/realtime/channels.h"
#include "servers/rest/table_interface.h"
#include "servers/schema/backend_schema.h"
#include "servers/store/table_store.h"

namespace murvello::local_backend {

class BackendServer : public QObject, public ProcedureHost {
    Q_OBJECT

public:
    using json = nlohmann::json;
    using RpcHandler = ProcedureHost::RpcHandler;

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

    // Rows of a table by one column's value, found through its index when it
    // has one (keys, relations, ids), in the order they were written.
    json rowsWhere(const QString& name, const QString& column, const json& value) const override;
    json rowsWhereIn(const QString& name, const QString& column, const QStringList& values) const override;
    // Replaces the first row whose `keyColumn` matches the row's (or adds it).
    void putRow(const QString& name, const QString& keyColumn, const json& row) override;
    // Removes the rows whose column holds the value; how many went.
    int deleteRowsWhere(const QString& name, const QString& column, const json& value) override;
    // Removes the oldest rows whose column holds the value so that at most
    // `keep` of them stay.
    void trimRows(const QString& name, const QString& column, const QString& value, qint64 keep) override;
    // The next number of an identity column (1, 2, ...).
    qint64 nextSerial(const QString& name, const QString& column) override;

    // At most this many rows (embedded ones included) are produced by one
    // read; a read that would produce more is refused before it is answered.
    static constexpr int kMaxReadRows = rest::TableInterface::kMaxReadRows;
    // A read whose answer would pass this many bytes is refused
    // (limits::kMaxAnswerBytes unless set).
    void setMaxAnswerBytes(qint64 bytes) { rest_.setMaxAnswerBytes(bytes); }

    // --- procedures ---
    void setRpc(const QString& name, RpcHandler handler) override { rest_.setRpc(name, std::move(handler)); }
    static HttpResponse rpcResult(const json& value) { return local_backend::rpcResult(value); }
    // An error answer of the table interface: {code, message, details, hint}.
    static HttpResponse restError(int status, const QString& code, const QString& message,
                                  const json& details = nullptr, const json& hint = nullptr) {
        return local_backend::restError(status, code, message, details, hint);
    }
    // The parameters of every call of the procedure, in order (while
    // recording, the default; see setRecording).
    QList<json> rpcCalls(const QString& name) const { return rest_.rpcCalls(name); }
    // Whether requests, procedure calls and realtime messages are kept for a
    // test to read. A program that is not a test turns it off: they would
    // grow without end.
    void setRecording(bool on);

    // The signed-in user (id) whose procedure call is being answered; none
    // for a call with the key only. For handlers set with setRpc.
    std::optional<QString> callerId() const override { return rest_.callerId(); }
    // The address the call being answered came from.
    QString callerAddress() const { return rest_.callerAddress(); }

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
    void setLiveChanges(bool on) { channels_.setLiveChanges(on); }
    bool liveChanges() const override { return channels_.liveChanges(); }

    // --- keeping the data ---
    // Keeps the tables, users, sessions and pending codes in this SQLite
    // file from now on (in memory until then), with what it already holds: a
    // row per table row, each request's writes in one transaction. A file of
    // the earlier layout (one JSON text of everything) is read once into it.
    bool open(const QString& path, QString* error = nullptr);
    // Tables, users, sessions and pending e-mail codes and links, as JSON, and
    // back. Procedure handlers, scripts and settings are not part of it.
    // Tokens, codes and links are in it only as digests: what the data file
    // holds cannot be replayed.
    json snapshot() const;
    void restore(const json& state);
    // The accounts part alone (users, sessions, codes; digests only).
    json accountsSnapshot() const override { return accounts_.snapshot(); }

    // --- one-off answers ---
    // The next `times` requests to method + path get this answer instead.
    void scriptNext(const QByteArray& method, const QString& path, HttpResponse response, int times = 1);

    // --- authentication ---
    QString addUser(const QString& email, const QString& password, json userMetadata = json::object(),
                    json appMetadata = {{"provider", "email"}, {"providers", {"email"}}}, bool confirmed = true) {
        const QString id = accounts_.addUser(email, password, std::move(userMetadata), std::move(appMetadata), confirmed);
        keepAccounts();
        return id;
    }
    void setConfirmationRequired(bool required) { accounts_.setConfirmationRequired(required); }
    void setAccessTokenLifetime(int seconds) { accounts_.setAccessTokenLifetime(seconds); }
    // The key access tokens are signed with (random for each server unless
    // set: a program that keeps its sessions keeps its key too).
    void setSigningKey(const QByteArray& key) { accounts_.setSigningKey(key); }
    // The clock that token, code and link expiry and attempt waits read
    // (epoch seconds); none: the system's.
    void setClock(std::function<qint64()> clock) { accounts_.setClock(std::move(clock)); }
    // The e-mail code last sent for a sign-up or recovery (while it is
    // pending, in this run only: the data keeps its digest).
    QString lastOtp(const QString& email) const { return accounts_.lastOtp(email); }
    // The link of the last confirmation or recovery e-mail (in this run).
    QUrl lastEmailLink(const QString& email) const { return accounts_.lastEmailLink(email); }
    // E-mail codes, links and provider sign-in codes stop working this long
    // after they are sent, and a newer one ends the older ones.
    static constexpr int kEmailCodeSeconds = auth::Accounts::kEmailCodeSeconds;
    // Wrong e-mail codes and passwords tolerated per address before each
    // further try waits, the wait doubling from kFirstWaitSeconds.
    static constexpr int kFreeAttempts = auth::Accounts::kFreeAttempts;
    static constexpr int kFirstWaitSeconds = auth::Accounts::kFirstWaitSeconds;
    // How long the address must still wait before its next try; none: it may try.
    std::optional<qint64> attemptWait(const QString& email) const override { return accounts_.attemptWait(email); }
    // Counts a wrong try of the address, or clears the count after a right one.
    void noteAttempt(const QString& email, bool right) override { accounts_.noteAttempt(email, right); }
    // Where e-mail links and provider sign-ins return to when the request's
    // redirect_to is not allowed: not on the site's host and matching no
    // entry of the allow list (globs for http(s) entries, else exact).
    void setSiteUrl(const QUrl& url) { accounts_.setSiteUrl(url); }
    void setRedirectAllowList(const QStringList& patterns) { accounts_.setRedirectAllowList(patterns); }
    // Sees every confirmation or recovery e-mail: address, type ("signup",
    // "recovery"), the code and the link.
    using MailObserver = auth::Accounts::MailObserver;
    void setMailObserver(MailObserver observer) { accounts_.setMailObserver(std::move(observer)); }
    // Who signs in at the provider's page; none: the provider is not enabled.
    void setOAuthUser(const std::optional<QString>& email) { accounts_.setOAuthUser(email); }
    // The user a bearer token belongs to, none when it is not a live access token.
    std::optional<QString> userForToken(const QByteArray& authorization) const {
        return accounts_.userForToken(authorization);
    }
    QString userId(const QString& email) const { return accounts_.userId(email); }
    json user(const QString& email) const { return accounts_.user(email); }
    // Ends every session: access and refresh tokens stop working.
    void revokeSessions() {
        accounts_.revokeSessions();
        keepAccounts();
    }
    // Ends the user's sessions but the one this access token belongs to
    // (every one when it is empty).
    void endSessions(const QString& email, const QString& keepAccessToken = {}) {
        accounts_.endSessions(email, keepAccessToken);
        keepAccounts();
    }
    // Whether the account has a password and it is this one.
    bool checkPassword(const QString& email, const QString& typed) const override {
        return accounts_.checkPassword(email, typed);
    }
    // Removes the account; its sessions stop working.
    void removeUser(const QString& email) override {
        accounts_.removeUser(email);
        keepAccounts();
    }

    // --- realtime ---
    // Joins of this topic are refused with the reason.
    void setJoinError(const QString& topic, const QString& reason) { channels_.setJoinError(topic, reason); }
    void setHeartbeatReplies(bool reply) { channels_.setHeartbeatReplies(reply); }
    // A realtime socket that sends no heartbeat for this long is closed (a
    // minute unless set).
    void setRealtimeHeartbeatTimeout(int ms) { channels_.setHeartbeatTimeout(ms); }
    void setRealtimeAccepting(bool accepting) { channels_.setAccepting(accepting); }
    // Sends a change to every socket joined to the topic ("realtime:<name>").
    void pushChange(const QString& topic, const QString& schema, const QString& table, const QString& type,
                    const json& record) override {
        channels_.pushChange(topic, schema, table, type, record);
    }
    // Closes the topic's channel from the server side (phx_close); the
    // socket stays up.
    void closeChannel(const QString& topic) { channels_.closeChannel(topic); }
    void dropRealtimeConnections() { channels_.dropConnections(); }
    int realtimeConnectionCount() const { return channels_.connectionCount(); }
    QStringList joinedTopics() const { return channels_.joinedTopics(); }
    // Every message the client sent over the socket, in order.
    QList<json> realtimeMessages() const { return channels_.messages(); }

signals:
    void realtimeMessage(const nlohmann::json& message);
    // A write request or a procedure call may have changed the stored data.
    void dataChanged();

private:
    // --- the house (backend_server.cpp) ---
    struct Script {
        HttpResponse response;
        int remaining = 1;
    };
    std::optional<HttpResponse> scripted(const HttpRequest& request);
    bool hasKey(const HttpRequest& request) const;
    access::RowLookup rowLookup() const;
    void createSchemaTables();
    const TableSchema* schemaOf(const QString& name) const;
    void makeTable(const TableSchema& schema);
    // Writes run inside one transaction per request, begun at its first
    // write; what they tell the realtime channels goes out once it is
    // committed. A write that cannot begin it throws, and endWrites(true)
    // throws when the writes did not reach the file, leaving no scope open.
    void beginWrites();
    void endWrites(bool keep);
    // A scope of the server's own helpers: ended without keep() (an
    // exception on the way), it is rolled back.
    class Writes {
    public:
        explicit Writes(BackendServer& server) : server_(server) { server_.beginWrites(); }
        ~Writes() {
            if (!ended_) server_.endWrites(false);
        }
        Writes(const Writes&) = delete;
        Writes& operator=(const Writes&) = delete;
        void keep() {
            ended_ = true;
            server_.endWrites(true);
        }

    private:
        BackendServer& server_;
        bool ended_ = false;
    };
    void publish(const QString& name, json before, json after);
    // The accounts part of the data: a row per entry, the changed ones
    // written as a scope ends.
    json storedAccounts() const;
    void writeAccountChanges();
    void reloadAccounts();
    void keepAccounts();
    void importSnapshot();

    // --- access rules (access/) ---
    access::Reach reachOf(const QString& userId) const;

    auth::Accounts::House accountsHouse();
    realtime::Channels::House channelsHouse();
    rest::TableInterface::House restHouse();

    HttpServer http_;
    QString key_ = QStringLiteral("test-publishable-key");
    std::unique_ptr<store::TableStore> store_;
    std::map<QString, TableSchema> schemas_;
    QHash<QString, qint64> serials_;  // "table.column" -> the last number given
    int writeDepth_ = 0;
    std::vector<std::tuple<QString, json, json>> unpublished_;
    bool keepsAccounts_ = false;
    QHash<QString, QList<Script>> scripts_;
    bool accessRules_ = false;
    // Its rooms: each reaches the rest through the house it is given.
    auth::Accounts accounts_;
    realtime::Channels channels_;
    rest::TableInterface rest_;
};

}  // namespace murvello::local_backend
