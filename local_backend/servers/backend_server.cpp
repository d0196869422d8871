#include "servers/backend_server.h"

#include <utility>

#include "servers/http/request_limits.h"
#include "servers/json_fields.h"

namespace murvello::local_backend {

using json = nlohmann::json;

BackendServer::BackendServer(QObject* parent)
    : QObject(parent), accounts_(accountsHouse()), channels_(channelsHouse()) {
    connect(&channels_, &realtime::Channels::messageReceived, this, &BackendServer::realtimeMessage);
    http_.setUpgradeHandler([this](QTcpSocket* socket, const HttpRequest& request) { channels_.accept(socket, request); });
    http_.setMaxBodyBytes(limits::kMaxBodyBytes);
    http_.setMaxUnsentBytes(limits::kMaxUnsentBytes);
    accounts_.route(http_);
    createSchemaTables();
    http_.setFallback([this](const HttpRequest& request) { return restRequest(request); });
}

BackendServer::~BackendServer() = default;

// What the rooms reach of the house; called while it is being built, so each
// reads the house only when it is called.
auth::Accounts::House BackendServer::accountsHouse() {
    auth::Accounts::House house;
    house.baseUrl = [this] { return url(); };
    house.changed = [this] { emit dataChanged(); };
    house.scripted = [this](const HttpRequest& request) { return scripted(request); };
    house.hasKey = [this](const HttpRequest& request) { return hasKey(request); };
    house.rows = [this](const QString& name) { return table(name); };
    house.setRows = [this](const QString& name, json rows) { setTable(name, std::move(rows)); };
    return house;
}

realtime::Channels::House BackendServer::channelsHouse() {
    realtime::Channels::House house;
    house.key = [this] { return key_; };
    house.accessRules = [this] { return accessRules_; };
    house.userOf = [this](const QString& accessToken) { return accounts_.userIdForToken("Bearer " + accessToken.toUtf8()); };
    house.reachOf = [this](const QString& userId) { return reachOf(userId); };
    house.schemaOf = [this](const QString& name) -> const TableSchema* {
        const auto found = tables_.constFind(name);
        return found == tables_.constEnd() ? nullptr : &found->schema;
    };
    return house;
}

bool BackendServer::start(quint16 port) { return http_.listen(port); }

QUrl BackendServer::url() const { return http_.baseUrl(); }

bool BackendServer::hasKey(const HttpRequest& request) const {
    return QString::fromUtf8(request.header("apikey")) == key_;
}

std::optional<HttpResponse> BackendServer::scripted(const HttpRequest& request) {
    const QString id = QString::fromLatin1(request.method.toUpper()) + QLatin1Char(' ') + request.path;
    auto found = scripts_.find(id);
    if (found == scripts_.end() || found->isEmpty()) return std::nullopt;
    Script& script = found->first();
    HttpResponse response = script.response;
    if (--script.remaining <= 0) found->removeFirst();
    return response;
}

void BackendServer::scriptNext(const QByteArray& method, const QString& path, HttpResponse response, int times) {
    scripts_[QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path].append(Script{std::move(response), times});
}

// --- tables -----------------------------------------------------------------

void BackendServer::setTable(const QString& name, json rows, QStringList primaryKey) {
    Table& table = tables_[name];
    if (const TableSchema* known = backendTable(name)) {
        table.schema = *known;
    } else {
        // A table of the test's own: its columns are those of the rows given.
        table.schema = TableSchema{name, {}, primaryKey.isEmpty() ? QStringList{QStringLiteral("id")} : primaryKey, {}, {}};
        for (const auto& row : rows) {
            if (!row.is_object()) continue;
            for (const auto& item : row.items()) {
                const QString column = QString::fromStdString(item.key());
                if (!table.schema.column(column)) table.schema.columns.append(ColumnSchema{column, ColumnSchema::Kind::plain});
            }
        }
    }
    if (!primaryKey.isEmpty()) table.schema.primaryKey = primaryKey;
    const json before = std::exchange(table.rows, rows.is_array() ? std::move(rows) : json::array());
    channels_.publishDiff(name, before, table.rows);
}

json BackendServer::table(const QString& name) const {
    auto found = tables_.find(name);
    return found == tables_.end() ? json::array() : found->rows;
}

void BackendServer::createSchemaTables() {
    for (const auto& schema : backendTables()) tables_[schema.name] = Table{schema, json::array()};
}

const json& BackendServer::storedRows(const QString& name) const {
    static const json none = json::array();
    const auto found = tables_.find(name);
    return found == tables_.end() ? none : found->rows;
}

access::StoredRows BackendServer::rowReader() const {
    return [this](const QString& name) -> const json& { return storedRows(name); };
}

// --- keeping the data -------------------------------------------------------

json BackendServer::snapshot() const {
    json tables = json::object();
    for (auto it = tables_.begin(); it != tables_.end(); ++it) tables[it.key().toStdString()] = it->rows;
    json state = accounts_.snapshot();
    state["format"] = 2;
    state["tables"] = tables;
    return state;
}

// Anything of the wrong shape is left out rather than trusted: a session
// that does not read back is signed in again.
void BackendServer::restore(const json& state) {
    if (!state.is_object()) return;
    const json tables = state.value("tables", json::object());
    if (tables.is_object()) {
        for (const auto& item : tables.items()) {
            const QString name = QString::fromStdString(item.key());
            auto found = tables_.find(name);
            if (found != tables_.end()) found->rows = item.value().is_array() ? item.value() : json::array();
            else setTable(name, item.value());
        }
    }
    accounts_.restore(state);
}

// --- answers and recording --------------------------------------------------

HttpResponse BackendServer::rpcResult(const json& value) {
    return HttpResponse::json(200, QByteArray::fromStdString(value.dump()));
}

HttpResponse BackendServer::restError(int status, const QString& code, const QString& message, const json& details,
                                      const json& hint) {
    json body{{"code", code.isEmpty() ? json(nullptr) : json(code.toStdString())},
              {"message", message.toStdString()},
              {"details", details},
              {"hint", hint}};
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

void BackendServer::setRecording(bool on) {
    recording_ = on;
    http_.setRecording(on);
    channels_.setRecording(on);
    if (!on) {
        rpcCalls_.clear();
        http_.clearRequests();
    }
}

// --- access rules -----------------------------------------------------------

access::Reach BackendServer::reachOf(const QString& userId) const { return access::reachOf(userId, rowReader()); }

QStringList BackendServer::familiesOf(const QString& userId) const {
    const access::Reach reach = reachOf(userId);
    QStringList families(reach.families.begin(), reach.families.end());
    families.sort();
    return families;
}

bool BackendServer::userCanReachFamily(const QString& userId, const QString& familyId) const {
    return !familyId.isEmpty() && reachOf(userId).families.contains(familyId);
}

std::optional<QString> BackendServer::familyOfDevice(const QString& deviceId) const {
    return access::familyOfDevice(deviceId, rowReader());
}

bool BackendServer::userCanReach(const QString& userId, const QString& table, const json& row) const {
    return access::reaches(reachOf(userId), table, row);
}

}  // namespace murvello::local_backend
