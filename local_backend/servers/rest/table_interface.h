#pragma once

// The table interface under /rest/v1: tables read with filters, select,
// order and ranges and written with inserts, upserts, updates and deletes
// (table_requests.cpp), and remote procedures at /rest/v1/rpc/<name>, their
// arguments checked against the procedure table before a handler runs with
// the caller known (procedure_calls.cpp). The server composes it: the rows,
// the write transactions and what they tell the realtime channels, the
// sessions and the one-off answers are the server's, reached through the
// house it is given.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "servers/access/access_rules.h"
#include "servers/http/http_server.h"
#include "servers/http/request_limits.h"
#include "servers/rest/select_parser.h"
#include "servers/schema/backend_schema.h"
#include "servers/store/table_store.h"

namespace murvello::local_backend::rest {

struct TableQuery;
struct TableCall;

class TableInterface {
public:
    using json = nlohmann::json;
    using RpcHandler = std::function<HttpResponse(const json& params)>;

    // What the interface reaches of the server; read only when a request is
    // answered, so the server may build it while it is being built itself.
    struct House {
        // The store may be replaced (a data file opened): asked for each time.
        std::function<store::TableStore&()> store;
        std::function<const TableSchema*(const QString& table)> schemaOf;
        std::function<std::optional<HttpResponse>(const HttpRequest&)> scripted;
        std::function<bool(const HttpRequest&)> hasKey;
        std::function<QString()> key;
        // The user of a live access token ("Bearer ..."); none for anything else.
        std::function<std::optional<QString>(const QByteArray& authorization)> userOf;
        std::function<bool()> accessRules;
        std::function<access::Reach(const QString& userId)> reachOf;
        // Writes run inside one transaction per request; what they tell the
        // realtime channels goes out once it is committed.
        std::function<void()> beginWrites;
        std::function<void(bool keep)> endWrites;
        std::function<void(const QString& table, json before, json after)> publish;
        std::function<qint64(const QString& table, const QString& column)> nextSerial;
        std::function<json(const QString& table, const QString& column, const json& value)> rowsWhere;
        // A procedure call may have changed the stored data.
        std::function<void()> changed;
    };

    // At most this many rows (embedded ones included) are produced by one
    // read; a read that would produce more is refused before it is answered.
    static constexpr int kMaxReadRows = 50000;

    explicit TableInterface(House house) : house_(std::move(house)) {}

    // Any request under /rest/v1 (and what else the server routes nowhere).
    HttpResponse answer(const HttpRequest& request);

    void setRpc(const QString& name, RpcHandler handler);
    QList<json> rpcCalls(const QString& name) const;
    void setRecording(bool on);
    // A read whose answer would pass this many bytes is refused.
    void setMaxAnswerBytes(qint64 bytes) { maxAnswerBytes_ = bytes; }
    std::optional<QString> callerId() const { return callerId_; }
    QString callerAddress() const { return callerAddress_; }

private:
    struct Relation {
        QString column;        // of the table selected from
        QString targetColumn;  // of the embedded one
        bool toMany = false;   // the embedded table points back: an array
    };

    // --- tables (table_requests.cpp) ---
    HttpResponse tableRequest(const QString& name, const HttpRequest& request);
    std::optional<HttpResponse> refusedCaller(const HttpRequest& request) const;
    std::optional<HttpResponse> readTableQuery(const TableSchema& schema, const HttpRequest& request,
                                               TableQuery* query) const;
    std::optional<access::Reach> reachFor(const QString& table, const HttpRequest& request) const;
    HttpResponse readRows(const TableCall& call, bool headOnly) const;
    HttpResponse insertRows(const TableCall& call, const json& body);
    HttpResponse updateRows(const TableCall& call, const json& body);
    HttpResponse deleteRows(const TableCall& call);
    HttpResponse answerRows(const TableCall& call, int status, const json& rows) const;
    std::optional<HttpResponse> checkSelect(const TableSchema& schema, const std::vector<detail::SelectItem>& items) const;
    std::optional<Relation> relationBetween(const TableSchema& from, const TableSchema& to) const;
    // What a read has produced so far, against its bounds.
    struct ReadBudget {
        int rows = 0;
        qint64 bytes = 0;          // of the answer's rows so far
        qint64 embeddedBytes = 0;  // of the row being produced, its embeds
    };
    // The rows of each embed of a select for a batch of rows, by the text of
    // the key they were found under: one lookup per embed for the batch, not
    // one per row.
    using EmbedRows = std::map<const detail::SelectItem*, QHash<QString, std::vector<json>>>;
    EmbedRows embeddedRows(const TableSchema& schema, const std::vector<store::StoredRow>& rows,
                           const std::vector<detail::SelectItem>& items) const;
    json project(const TableSchema& schema, const json& row, const std::vector<detail::SelectItem>& items,
                 const std::optional<access::Reach>& reach = std::nullopt, ReadBudget* budget = nullptr,
                 const EmbedRows* embeds = nullptr) const;
    std::vector<store::StoredRow> candidates(const TableCall& call) const;
    // The same rows as candidates(), one at a time until `each` answers false.
    void scanCandidates(const TableCall& call, const std::function<bool(store::StoredRow&&)>& each,
                        const QStringList& only = {}) const;
    json withDefaults(const TableSchema& schema, const json& given);
    QString nowText() const;

    // --- procedure calls (procedure_calls.cpp) ---
    HttpResponse procedureRequest(const QString& name, const HttpRequest& request);
    HttpResponse unknownProcedure(const QString& name, const QStringList& arguments) const;
    // The answer to a write the store refused (name: the table, if any).
    static HttpResponse storeFailure(const QString& name, const SQLite::Exception& error);
    HttpResponse callHandler(const RpcHandler& handler, const json& params, const HttpRequest& request);

    // --- the house ---
    store::TableStore& store() const { return house_.store(); }
    const TableSchema* schemaOf(const QString& name) const { return house_.schemaOf(name); }
    std::optional<HttpResponse> scripted(const HttpRequest& request) const { return house_.scripted(request); }
    bool hasKey(const HttpRequest& request) const { return house_.hasKey(request); }
    access::Reach reachOf(const QString& userId) const { return house_.reachOf(userId); }
    void beginWrites() { house_.beginWrites(); }
    void endWrites(bool keep) { house_.endWrites(keep); }
    void publish(const QString& name, json before, json after) { house_.publish(name, std::move(before), std::move(after)); }
    qint64 nextSerial(const QString& name, const QString& column) { return house_.nextSerial(name, column); }
    json rowsWhere(const QString& name, const QString& column, const json& value) const {
        return house_.rowsWhere(name, column, value);
    }

    House house_;
    QHash<QString, RpcHandler> rpcs_;
    QHash<QString, QList<json>> rpcCalls_;
    std::optional<QString> callerId_;
    QString callerAddress_;
    bool recording_ = true;
    qint64 maxAnswerBytes_ = limits::kMaxAnswerBytes;
};

}  // namespace murvello::local_backend::rest
