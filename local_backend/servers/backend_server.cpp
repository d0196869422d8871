#include "servers/backend_test_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <utility>

#include "servers/backend_secrets.h"
#include "servers/request_limits.h"

namespace murvello::test {

using json = nlohmann::json;

namespace {

QString text(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("null");
    return QString::fromStdString(value.dump());
}

// A body too deep to be JSON the backend reads parses as discarded.
json parse(const QByteArray& bytes) {
    if (!limits::jsonDepthWithin(bytes)) return json(json::value_t::discarded);
    return json::parse(bytes.begin(), bytes.end(), nullptr, false);
}


QString field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
    return QString::fromStdString(object[key].get<std::string>());
}

bool numeric(const QString& value, double* out) {
    bool ok = false;
    *out = value.toDouble(&ok);
    return ok;
}

int compareValues(const json& cell, const QString& operand) {
    const QString mine = text(cell);
    double a = 0, b = 0;
    if (cell.is_number() && numeric(operand, &b) && numeric(mine, &a)) return a < b ? -1 : (a > b ? 1 : 0);
    return QString::compare(mine, operand);
}

QStringList listItems(QString list) {
    QStringList items;
    if (!list.startsWith(QLatin1Char('(')) || !list.endsWith(QLatin1Char(')'))) return items;
    list = list.mid(1, list.size() - 2);
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list[i];
        if (quoted && c == QLatin1Char('\\') && i + 1 < list.size()) {
            current += list[++i];
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(',') && !quoted) {
            items << current;
            current.clear();
        } else {
            current += c;
        }
    }
    items << current;
    return items;
}

bool matches(const ColumnSchema* column, const json& row, const QString& name, const QString& op, const QString& operand);

QString challengeOf(const QString& verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

HttpResponse redirect(const QUrl& location) {
    HttpResponse response = HttpResponse::text(303, {});
    response.headers.append({"Location", location.toString(QUrl::FullyEncoded).toUtf8()});
    return response;
}

}  // namespace

BackendTestServer::BackendTestServer(QObject* parent) : QObject(parent) {
    realtime_ = std::make_unique<QWebSocketServer>(QStringLiteral("backend-test"), QWebSocketServer::NonSecureMode);
    connect(realtime_.get(), &QWebSocketServer::newConnection, this, &BackendTestServer::onRealtimeConnection);
    http_.setUpgradeHandler([this](QTcpSocket* socket, const HttpRequest& request) {
        if (!realtimeAccepting_ || request.path != QLatin1String("/realtime/v1/websocket") ||
            request.query.queryItemValue(QStringLiteral("apikey")) != key_) {
            socket->abort();
            return;
        }
        realtime_->handleConnection(socket);
    });
    http_.setMaxBodyBytes(limits::kMaxBodyBytes);
    routeAuth();
    createSchemaTables();
    http_.setFallback([this](const HttpRequest& request) { return restRequest(request); });
}

BackendTestServer::~BackendTestServer() {
    for (const auto& peer : peers_) {
        if (peer->socket) peer->socket->abort();
    }
}

bool BackendTestServer::start(quint16 port) { return http_.listen(port); }

json BackendTestServer::snapshot() const {
    json tables = json::object();
    for (auto it = tables_.begin(); it != tables_.end(); ++it) tables[it.key().toStdString()] = it->rows;
    json users = json::array();
    for (const auto& user : users_) {
        users.push_back({{"id", user.id.toStdString()},
                         {"email", user.email.toStdString()},
                         {"password_hash", user.passwordHash.toStdString()},
                         {"user_metadata", user.userMetadata},
                         {"app_metadata", user.appMetadata},
                         {"confirmed", user.confirmed}});
    }
    const auto tokens = [](const QHash<QString, Token>& map) {
        json out = json::object();
        for (auto it = map.begin(); it != map.end(); ++it)
            out[it.key().toStdString()] = {{"email", it->email.toStdString()},
                                           {"session", it->session.toStdString()},
                                           {"expires_at", it->expiresAt}};
        return out;
    };
    json otps = json::object();
    for (auto it = otps_.begin(); it != otps_.end(); ++it)
        otps[it.key().toStdString()] = {{"digest", it->digest.toStdString()},
                                        {"type", it->type.toStdString()},
                                        {"expires_at", it->expiresAt}};
    json challenges = json::object();
    for (auto it = challenges_.begin(); it != challenges_.end(); ++it)
        challenges[it.key().toStdString()] = it->toStdString();
    json codes = json::object();
    for (auto it = authCodes_.begin(); it != authCodes_.end(); ++it)
        codes[it.key().toStdString()] = {{"email", it->email.toStdString()},
                                         {"challenge", it->challenge.toStdString()},
                                         {"expires_at", it->expiresAt}};
    return {{"format", 2},
            {"tables", tables},
            {"users", users},
            {"access_tokens", tokens(accessTokens_)},
            {"refresh_tokens", tokens(refreshTokens_)},
            {"otps", otps},
            {"link_tokens", tokens(linkTokens_)},
            {"challenges", challenges},
            {"auth_codes", codes}};
}

namespace {

QString textAt(const json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string()
               ? QString::fromStdString(object[key].get<std::string>())
               : QString();
}

qint64 integerAt(const json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_number_integer() ? object[key].get<qint64>() : 0;
}

}  // namespace

// Anything of the wrong shape is left out rather than trusted: a session
// that does not read back is signed in again. Data written before tokens
// were kept as digests holds them in clear; those sessions and codes end.
void BackendTestServer::restore(const json& state) {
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
    users_.clear();
    const json users = state.value("users", json::array());
    for (const auto& stored : users.is_array() ? users : json::array()) {
        if (!stored.is_object()) continue;
        User user;
        user.id = textAt(stored, "id");
        user.email = textAt(stored, "email");
        user.passwordHash = textAt(stored, "password_hash");
        user.userMetadata = stored.value("user_metadata", json::object());
        user.appMetadata = stored.value("app_metadata", json::object());
        const json confirmed = stored.value("confirmed", json(true));
        user.confirmed = !confirmed.is_boolean() || confirmed.get<bool>();
        if (user.id.isEmpty() || user.email.isEmpty()) continue;
        users_[user.email] = user;
    }
    accessTokens_.clear();
    refreshTokens_.clear();
    otps_.clear();
    linkTokens_.clear();
    challenges_.clear();
    authCodes_.clear();
    sentCodes_.clear();
    links_.clear();
    if (state.value("format", json(1)) != json(2)) return;
    const auto tokens = [](const json& object) {
        QHash<QString, Token> out;
        if (!object.is_object()) return out;
        for (const auto& item : object.items())
            out.insert(QString::fromStdString(item.key()),
                       Token{textAt(item.value(), "email"), textAt(item.value(), "session"),
                             integerAt(item.value(), "expires_at")});
        return out;
    };
    accessTokens_ = tokens(state.value("access_tokens", json::object()));
    refreshTokens_ = tokens(state.value("refresh_tokens", json::object()));
    linkTokens_ = tokens(state.value("link_tokens", json::object()));
    const json otps = state.value("otps", json::object());
    if (otps.is_object()) {
        for (const auto& item : otps.items())
            otps_.insert(QString::fromStdString(item.key()),
                         EmailCode{textAt(item.value(), "digest"), textAt(item.value(), "type"),
                                   integerAt(item.value(), "expires_at")});
    }
    const json challenges = state.value("challenges", json::object());
    if (challenges.is_object()) {
        for (const auto& item : challenges.items())
            if (item.value().is_string())
                challenges_.insert(QString::fromStdString(item.key()), QString::fromStdString(item.value().get<std::string>()));
    }
    const json codes = state.value("auth_codes", json::object());
    if (codes.is_object()) {
        for (const auto& item : codes.items())
            authCodes_.insert(QString::fromStdString(item.key()),
                              AuthCode{textAt(item.value(), "email"), textAt(item.value(), "challenge"),
                                       integerAt(item.value(), "expires_at")});
    }
}

QUrl BackendTestServer::url() const { return http_.baseUrl(); }

bool BackendTestServer::hasKey(const HttpRequest& request) const {
    return QString::fromUtf8(request.header("apikey")) == key_;
}

std::optional<HttpResponse> BackendTestServer::scripted(const HttpRequest& request) {
    const QString id = QString::fromLatin1(request.method.toUpper()) + QLatin1Char(' ') + request.path;
    auto found = scripts_.find(id);
    if (found == scripts_.end() || found->isEmpty()) return std::nullopt;
    Script& script = found->first();
    HttpResponse response = script.response;
    if (--script.remaining <= 0) found->removeFirst();
    return response;
}

void BackendTestServer::scriptNext(const QByteArray& method, const QString& path, HttpResponse response, int times) {
    scripts_[QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path].append(Script{std::move(response), times});
}

// --- tables -----------------------------------------------------------------

void BackendTestServer::setTable(const QString& name, json rows, QStringList primaryKey) {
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
    publishDiff(name, before, table.rows);
}

json BackendTestServer::table(const QString& name) const {
    auto found = tables_.find(name);
    return found == tables_.end() ? json::array() : found->rows;
}

void BackendTestServer::createSchemaTables() {
    for (const auto& schema : backendTables()) tables_[schema.name] = Table{schema, json::array()};
}

HttpResponse BackendTestServer::restRequest(const HttpRequest& request) {
    static const QString prefix = QStringLiteral("/rest/v1/");
    if (!request.path.startsWith(prefix)) {
        if (request.path == QLatin1String("/rest/v1") && request.method == "GET") return HttpResponse::json(200, "{}");
        return HttpResponse::text(404, "not found");
    }
    const QString rest = request.path.mid(prefix.size());
    if (rest.isEmpty() && request.method == "GET") {
        if (auto script = scripted(request)) return *script;
        if (!hasKey(request)) return restError(401, QString(), QStringLiteral("Invalid API key"));
        return HttpResponse::json(200, "{}");
    }
    if (rest.startsWith(QLatin1String("rpc/"))) {
        if (request.method != "POST" && request.method != "GET") return HttpResponse::text(405, {});
        return procedureRequest(rest.mid(4), request);
    }
    if (rest.contains(QLatin1Char('/'))) return HttpResponse::text(404, "not found");
    return tableRequest(rest, request);
}

namespace {

using detail::SelectItem;

std::optional<QDateTime> instant(const QString& text) {
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(QString(text).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs);
    if (!when.isValid()) return std::nullopt;
    return when.toUTC();
}

// Compares a stored value with a filter operand as the column's type does.
int compareCell(const ColumnSchema* column, const json& cell, const QString& operand) {
    if (column && column->isTimestamp()) {
        const auto a = instant(text(cell));
        const auto b = instant(operand);
        if (a && b) return *a < *b ? -1 : (*a > *b ? 1 : 0);
    }
    return compareValues(cell, operand);
}

// A cell as ordering compares it (compareCell of one cell with the other's
// text), parsed once.
struct SortCell {
    bool null = true;
    bool number = false;
    QString text;
    std::optional<double> numeric;
    std::optional<QDateTime> when;
};

SortCell sortCell(const ColumnSchema* column, const json& cell) {
    SortCell key;
    key.null = cell.is_null();
    if (key.null) return key;
    key.number = cell.is_number();
    key.text = text(cell);
    double value = 0;
    if (numeric(key.text, &value)) key.numeric = value;
    if (column && column->isTimestamp()) key.when = instant(key.text);
    return key;
}

int compareSortCells(const SortCell& a, const SortCell& b) {
    if (a.when && b.when) return *a.when < *b.when ? -1 : (*a.when > *b.when ? 1 : 0);
    if (a.number && a.numeric && b.numeric) return *a.numeric < *b.numeric ? -1 : (*a.numeric > *b.numeric ? 1 : 0);
    return QString::compare(a.text, b.text);
}

bool matches(const ColumnSchema* column, const json& row, const QString& name, const QString& op, const QString& operand) {
    const std::string key = name.toStdString();
    const json cell = row.contains(key) ? row[key] : json(nullptr);
    if (op == QLatin1String("is")) {
        if (operand == QLatin1String("null")) return cell.is_null();
        if (operand == QLatin1String("true")) return cell.is_boolean() && cell.get<bool>();
        if (operand == QLatin1String("false")) return cell.is_boolean() && !cell.get<bool>();
        return false;
    }
    // Any comparison with null is unknown, so the row is left out.
    if (cell.is_null()) return false;
    if (op == QLatin1String("in")) {
        const QStringList items = listItems(operand);
        return std::any_of(items.begin(), items.end(), [&](const QString& item) { return compareCell(column, cell, item) == 0; });
    }
    const int c = compareCell(column, cell, operand);
    if (op == QLatin1String("eq")) return c == 0;
    if (op == QLatin1String("neq")) return c != 0;
    if (op == QLatin1String("gt")) return c > 0;
    if (op == QLatin1String("gte")) return c >= 0;
    if (op == QLatin1String("lt")) return c < 0;
    if (op == QLatin1String("lte")) return c <= 0;
    return false;
}

QString errorMessageColumn(const QString& table, const QString& column) {
    return QStringLiteral("column %1.%2 does not exist").arg(table, column);
}

}  // namespace

std::optional<HttpResponse> BackendTestServer::checkSelect(const TableSchema& schema, const std::vector<SelectItem>& items) const {
    for (const auto& item : items) {
        if (!item.embed) {
            if (item.name == QLatin1String("*") || schema.column(item.name)) continue;
            return restError(400, QStringLiteral("42703"), errorMessageColumn(schema.name, item.name));
        }
        const auto related = tables_.find(item.name);
        if (related == tables_.end() || !relationBetween(schema, related->schema))
            return restError(400, QStringLiteral("PGRST200"),
                             QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                                 .arg(schema.name, item.name),
                             json(QStringLiteral("Searched for a foreign key relationship between '%1' and '%2' in the "
                                                 "schema 'public', but no matches were found.")
                                      .arg(schema.name, item.name)
                                      .toStdString()));
        if (auto error = checkSelect(related->schema, item.children)) return error;
    }
    return std::nullopt;
}

std::optional<BackendTestServer::Relation> BackendTestServer::relationBetween(const TableSchema& from,
                                                                             const TableSchema& to) const {
    for (const auto& relation : from.relations) {
        if (relation.target == to.name) return Relation{relation.column, relation.targetColumn, false};
    }
    for (const auto& relation : to.relations) {
        if (relation.target == from.name) return Relation{relation.targetColumn, relation.column, true};
    }
    return std::nullopt;
}

json BackendTestServer::project(const TableSchema& schema, const json& row, const std::vector<SelectItem>& items,
                                const std::optional<Reach>& reach) const {
    json out = json::object();
    for (const auto& item : items) {
        if (item.name == QLatin1String("*") && !item.embed) {
            for (const auto& column : schema.columns) {
                const std::string name = column.name.toStdString();
                out[name] = row.contains(name) ? row[name] : json(nullptr);
            }
            continue;
        }
        if (!item.embed) {
            const std::string name = item.name.toStdString();
            out[item.alias.toStdString()] = row.contains(name) ? row[name] : json(nullptr);
            continue;
        }
        const Table& related = tables_.find(item.name).value();
        const Relation relation = *relationBetween(schema, related.schema);
        const std::string mine = relation.column.toStdString();
        const std::string theirs = relation.targetColumn.toStdString();
        const json key = row.contains(mine) ? row[mine] : json(nullptr);
        json embedded = relation.toMany ? json::array() : json(nullptr);
        for (const auto& other : related.rows) {
            if (key.is_null() || !other.contains(theirs) || other[theirs] != key) continue;
            // Embedded rows pass the same rules as rows read directly.
            if (reach && !reaches(*reach, item.name, other)) continue;
            const json projected = project(related.schema, other, item.children, reach);
            if (!relation.toMany) {
                embedded = projected;
                break;
            }
            embedded.push_back(projected);
        }
        out[item.alias.toStdString()] = embedded;
    }
    return out;
}

HttpResponse BackendTestServer::tableRequest(const QString& name, const HttpRequest& request) {
    if (auto script = scripted(request)) return *script;
    if (!hasKey(request)) return restError(401, QString(), QStringLiteral("Invalid API key"));
    const QByteArray authorization = request.header("Authorization");
    if (authorization != "Bearer " + key_.toUtf8() && !userForToken(authorization))
        return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    if (!tables_.contains(name))
        return restError(404, QStringLiteral("PGRST205"),
                         QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name));
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST" && request.method != "PATCH" &&
        request.method != "DELETE")
        return HttpResponse::text(405, {});

    Table& table = tables_[name];
    const TableSchema& schema = table.schema;
    // The rules apply to the hosted tables; a table of the test's own has none.
    std::optional<Reach> reach;
    if (accessRules_ && backendTable(name)) {
        const auto email = userForToken(authorization);
        reach = reachOf(email ? users_.value(*email).id : QString());
    }
    const auto visible = [&](const json& row) { return !reach || reaches(*reach, name, row); };
    const auto refused = [&] {
        // As the hosted interface answers a write the policies refuse: 401
        // for the key alone, 403 for a signed-in user.
        return restError(reach->userId.isEmpty() ? 401 : 403, QStringLiteral("42501"),
                         QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(name));
    };
    const auto badRange = [](const QString& given) {
        return restError(400, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                         json(QStringLiteral("Invalid range: %1").arg(given).toStdString()));
    };
    const auto unknownColumn = [&](const QString& column) {
        return restError(400, QStringLiteral("42703"), errorMessageColumn(name, column));
    };

    struct FilterTerm {
        QString column;
        QString op;
        QString operand;
        bool negated = false;
    };
    QList<FilterTerm> filters;
    QString select;
    QString order;
    std::optional<int> limit;
    int offset = 0;
    QString onConflict;
    static const QStringList kOperators{QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("gt"),
                                        QStringLiteral("gte"), QStringLiteral("lt"), QStringLiteral("lte"),
                                        QStringLiteral("is"), QStringLiteral("in")};
    for (const auto& [key, value] : request.query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("select")) select = value;
        else if (key == QLatin1String("order")) order = value;
        else if (key == QLatin1String("limit") || key == QLatin1String("offset")) {
            const auto number = limits::pageNumber(value);
            if (!number) return badRange(QStringLiteral("%1=%2").arg(key, value));
            if (key == QLatin1String("limit")) limit = *number;
            else offset = *number;
        }
        else if (key == QLatin1String("on_conflict")) onConflict = value;
        else if (key == QLatin1String("columns")) continue;
        else {
            FilterTerm term{key, {}, {}, false};
            QString expression = value;
            if (expression.startsWith(QLatin1String("not."))) {
                term.negated = true;
                expression = expression.mid(4);
            }
            const qsizetype dot = expression.indexOf(QLatin1Char('.'));
            term.op = expression.left(dot);
            term.operand = dot < 0 ? QString() : expression.mid(dot + 1);
            if (dot < 0 || !kOperators.contains(term.op))
                return restError(400, QStringLiteral("PGRST100"),
                                 QStringLiteral("\"failed to parse filter (%1)\" (line 1, column %2)")
                                     .arg(value)
                                     .arg(value.size()),
                                 json(QStringLiteral("unexpected \"%1\" expecting operator").arg(value).toStdString()));
            if (!schema.column(key)) return unknownColumn(key);
            filters.append(term);
        }
    }
    const auto items = parseSelect(select, limits::kMaxSelectDepth);
    if (!items)
        return restError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse select parameter (%1)\"").arg(select));
    if (auto error = checkSelect(schema, *items)) return *error;
    struct OrderTerm {
        std::string column;
        const ColumnSchema* schema = nullptr;
        bool descending = false;
        bool nullsFirst = false;
    };
    std::vector<OrderTerm> orderTerms;
    for (const QString& term : order.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = term.trimmed().split(QLatin1Char('.'));
        const QString column = parts.value(0);
        if (!schema.column(column)) return unknownColumn(column);
        const bool descending = parts.contains(QStringLiteral("desc"));
        // Postgres puts nulls last ascending and first descending unless told.
        const bool nullsFirst = parts.contains(QStringLiteral("nullsfirst")) ||
                                (descending && !parts.contains(QStringLiteral("nullslast")));
        orderTerms.push_back(OrderTerm{column.toStdString(), schema.column(column), descending, nullsFirst});
    }

    const QByteArray range = request.header("Range");
    if (!range.isEmpty()) {
        const QList<QByteArray> bounds = range.split('-');
        const auto first = limits::pageNumber(QString::fromLatin1(bounds.value(0)));
        const auto last = bounds.size() == 2 && !bounds[1].isEmpty() ? limits::pageNumber(QString::fromLatin1(bounds[1]))
                                                                      : std::optional<int>(INT_MAX);
        if (bounds.size() != 2 || !first || !last || *last < *first) return badRange(QString::fromLatin1(range));
        offset = *first;
        if (!bounds[1].isEmpty()) limit = std::min(limit.value_or(INT_MAX), *last - offset + 1);
    }
    const QByteArray prefer = request.header("Prefer");
    const bool representation = prefer.contains("return=representation");
    const auto filtered = [&](const json& row) {
        return visible(row) && std::all_of(filters.begin(), filters.end(), [&](const FilterTerm& term) {
                   return matches(schema.column(term.column), row, term.column, term.op, term.operand) != term.negated;
               });
    };
    const auto answerRows = [&](int status, const json& rows) {
        if (!representation) return HttpResponse::text(204, {});
        json out = json::array();
        for (const auto& row : rows) out.push_back(project(schema, row, *items, reach));
        HttpResponse response = HttpResponse::json(status, QByteArray::fromStdString(out.dump()));
        response.headers.append({"Content-Range", out.empty() ? QByteArray("*/*") : "0-" + QByteArray::number(qsizetype(out.size()) - 1) + "/*"});
        return response;
    };

    if (request.method == "GET" || request.method == "HEAD") {
        std::vector<const json*> rows;
        for (const auto& row : table.rows) {
            if (filtered(row)) rows.push_back(&row);
        }
        if (!orderTerms.empty()) {
            // Each row's cells are read once, not at every comparison: a table
            // of thousands of rows is paged through a request at a time.
            std::vector<std::vector<SortCell>> keys;
            keys.reserve(rows.size());
            for (const json* row : rows) {
                std::vector<SortCell> cells;
                for (const auto& term : orderTerms)
                    cells.push_back(sortCell(term.schema, row->contains(term.column) ? (*row)[term.column] : json(nullptr)));
                keys.push_back(std::move(cells));
            }
            std::vector<std::size_t> order(rows.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                for (std::size_t t = 0; t < orderTerms.size(); ++t) {
                    const auto& term = orderTerms[t];
                    const SortCell& x = keys[a][t];
                    const SortCell& y = keys[b][t];
                    if (x.null != y.null) return x.null ? term.nullsFirst : !term.nullsFirst;
                    if (x.null) continue;
                    const int c = compareSortCells(x, y);
                    if (c != 0) return term.descending ? c > 0 : c < 0;
                }
                return false;
            });
            std::vector<const json*> sorted;
            sorted.reserve(rows.size());
            for (const std::size_t i : order) sorted.push_back(rows[i]);
            rows = std::move(sorted);
        }
        const int total = static_cast<int>(rows.size());
        json page = json::array();
        const qint64 end = limit ? std::min<qint64>(total, qint64(offset) + *limit) : total;
        for (qint64 i = offset; i < end; ++i)
            page.push_back(project(schema, *rows[static_cast<std::size_t>(i)], *items, reach));
        // The total is known only when asked for; without it a range answers 200.
        const bool counted = prefer.contains("count=exact");
        const QByteArray totalText = counted ? QByteArray::number(total) : QByteArray("*");
        if (counted && offset > 0 && offset >= total) {
            HttpResponse response = restError(416, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                                              json(QStringLiteral("An offset of %1 was requested, but there are only %2 rows.")
                                                       .arg(offset)
                                                       .arg(total)
                                                       .toStdString()));
            response.headers.append({"Content-Range", "*/" + totalText});
            return response;
        }
        const bool partial = counted && static_cast<int>(page.size()) < total;
        HttpResponse response = HttpResponse::json(partial ? 206 : 200, QByteArray::fromStdString(page.dump()));
        const QByteArray pageRange = page.empty() ? QByteArray("*")
                                                  : QByteArray::number(offset) + '-' +
                                                        QByteArray::number(offset + qsizetype(page.size()) - 1);
        response.headers.append({"Content-Range", pageRange + '/' + totalText});
        if (request.method == "HEAD") response.body.clear();
        return response;
    }

    const json body = parse(request.body);
    const auto checkPayload = [&](const json& row) -> std::optional<HttpResponse> {
        for (const auto& item : row.items()) {
            const QString column = QString::fromStdString(item.key());
            const ColumnSchema* known = schema.column(column);
            if (!known)
                return restError(400, QStringLiteral("PGRST204"),
                                 QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(column, name));
            const json& value = item.value();
            if (known->isTimestamp() && !value.is_null() && !(value.is_string() && instant(text(value))))
                return restError(400, QStringLiteral("22007"),
                                 QStringLiteral("invalid input syntax for type timestamp with time zone: \"%1\"")
                                     .arg(text(value)));
            const auto wrongType = [&](const char* type) {
                return restError(400, QStringLiteral("22P02"),
                                 QStringLiteral("invalid input syntax for type %1: \"%2\"")
                                     .arg(QLatin1String(type), text(value).left(200)));
            };
            if (value.is_null()) continue;
            switch (known->type) {
            case ColumnSchema::Type::any: break;
            case ColumnSchema::Type::text:
                if (!value.is_string()) return wrongType("text");
                break;
            case ColumnSchema::Type::integer:
                if (!value.is_number_integer()) return wrongType("integer");
                break;
            case ColumnSchema::Type::boolean:
                if (!value.is_boolean()) return wrongType("boolean");
                break;
            }
            if ((known->kind == ColumnSchema::Kind::uuid) && !value.is_string()) return wrongType("uuid");
        }
        return std::nullopt;
    };
    QList<QStringList> uniqueKeys{schema.primaryKey};
    uniqueKeys += schema.uniqueKeys;
    const auto sameKey = [](const json& a, const json& b, const QStringList& key) {
        return std::all_of(key.begin(), key.end(), [&](const QString& column) {
            const std::string c = column.toStdString();
            return a.contains(c) && b.contains(c) && !a[c].is_null() && a[c] == b[c];
        });
    };
    const auto duplicate = [&](const json& row, const QStringList& key) {
        QStringList values;
        for (const auto& c : key) values << text(row.value(c.toStdString(), json()));
        return restError(409, QStringLiteral("23505"),
                         QStringLiteral("duplicate key value violates unique constraint \"%1_%2\"")
                             .arg(name, key == schema.primaryKey ? QStringLiteral("pkey")
                                                                 : key.join(QLatin1Char('_')) + QStringLiteral("_key")),
                         json(QStringLiteral("Key (%1)=(%2) already exists.")
                                  .arg(key.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")))
                                  .toStdString()));
    };
    // As the hosted grants: a row's key is never updated, and who a member
    // row stands for is set by the procedures alone.
    const auto columnDenied = [&] {
        return restError(reach && reach->userId.isEmpty() ? 401 : 403, QStringLiteral("42501"),
                         QStringLiteral("permission denied for table %1").arg(name));
    };
    if (request.method == "POST") {
        if (body.is_discarded() || !(body.is_object() || body.is_array()))
            return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        const json incoming = body.is_array() ? body : json::array({body});
        for (const auto& row : incoming) {
            if (!row.is_object()) return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
            if (auto error = checkPayload(row)) return *error;
        }
        const bool merge = prefer.contains("resolution=merge-duplicates");
        const bool ignore = prefer.contains("resolution=ignore-duplicates");
        QStringList conflict = schema.primaryKey;
        if (!onConflict.isEmpty()) {
            conflict = onConflict.split(QLatin1Char(','));
            for (auto& column : conflict) {
                column = column.trimmed();
                if (!schema.column(column)) return unknownColumn(column);
            }
            if (!schema.hasUniqueKey(conflict))
                return restError(400, QStringLiteral("42P10"),
                                 QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT target"));
        }
        // A member row makes its user a member: only an accepted invite
        // (device_pair, the procedures) does that.
        if (reach && name == QLatin1String("family_members")) {
            for (const auto& row : incoming) {
                if (!row.value("user_id", json()).is_null() || row.value("status", json()) == "active") return refused();
            }
        }
        json affected = json::array();
        json rows = table.rows;
        for (const auto& given : incoming) {
            const json row = withDefaults(schema, rows, given);
            // The row proposed is checked even when it meets a duplicate.
            if (!visible(row)) return refused();
            auto existing = std::find_if(rows.begin(), rows.end(), [&](const json& stored) { return sameKey(row, stored, conflict); });
            if (existing != rows.end() && (merge || ignore)) {
                if (merge) {
                    // The stored row must be the caller's to update, and so
                    // must the row it becomes.
                    if (!visible(*existing)) return refused();
                    existing->update(given);
                    if (!visible(*existing)) return refused();
                    affected.push_back(*existing);
                }
                continue;
            }
            for (const auto& key : uniqueKeys) {
                const bool clash = std::any_of(rows.begin(), rows.end(), [&](const json& stored) { return sameKey(row, stored, key); });
                if (clash) return duplicate(row, key);
            }
            rows.push_back(row);
            affected.push_back(row);
        }
        const json before = std::exchange(table.rows, std::move(rows));
        publishDiff(name, before, table.rows);
        emit dataChanged();
        return answerRows(201, affected);
    }
    if (request.method == "PATCH") {
        if (!body.is_object()) return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        if (auto error = checkPayload(body)) return *error;
        if (reach && name == QLatin1String("family_members") &&
            (body.contains("user_id") || body.contains("role") || body.contains("status")))
            return columnDenied();
        json affected = json::array();
        json rows = table.rows;
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            json& row = rows[i];
            if (!filtered(row)) continue;
            for (const auto& column : schema.primaryKey) {
                const std::string c = column.toStdString();
                if (body.contains(c) && body[c] != row.value(c, json())) return columnDenied();
            }
            row.update(body);
            // An update may not move a row out of the caller's reach.
            if (!visible(row)) return refused();
            affected.push_back(row);
            changed.push_back(i);
        }
        for (const std::size_t i : changed) {
            for (const auto& key : schema.uniqueKeys) {
                for (std::size_t j = 0; j < rows.size(); ++j) {
                    if (j != i && sameKey(rows[i], rows[j], key)) return duplicate(rows[i], key);
                }
            }
        }
        if (!affected.empty()) {
            const json before = std::exchange(table.rows, std::move(rows));
            publishDiff(name, before, table.rows);
            emit dataChanged();
        }
        return answerRows(200, affected);
    }
    // DELETE
    json affected = json::array();
    json kept = json::array();
    for (const auto& row : table.rows) (filtered(row) ? affected : kept).push_back(row);
    if (!affected.empty()) {
        const json before = std::exchange(table.rows, std::move(kept));
        publishDiff(name, before, table.rows);
        emit dataChanged();
    }
    return answerRows(200, affected);
}

json BackendTestServer::withDefaults(const TableSchema& schema, const json& rows, const json& given) {
    json row = given;
    for (const auto& column : schema.columns) {
        const std::string name = column.name.toStdString();
        if (row.contains(name)) continue;
        switch (column.kind) {
        case ColumnSchema::Kind::plain:
        case ColumnSchema::Kind::timestamp: row[name] = nullptr; break;
        case ColumnSchema::Kind::now: row[name] = nowText().toStdString(); break;
        // A guardian's command that names no expiry (a grant of extra time)
        // must still reach the child's computer, which asks only for unexpired ones.
        case ColumnSchema::Kind::nowPlusDay:
            row[name] = (QDateTime::currentDateTimeUtc().addDays(1).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000")) +
                         QStringLiteral("+00:00")).toStdString();
            break;
        case ColumnSchema::Kind::uuid: row[name] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); break;
        case ColumnSchema::Kind::serial: {
            qint64 last = 0;
            for (const auto& stored : rows) {
                if (stored.contains(name) && stored[name].is_number_integer()) last = std::max<qint64>(last, stored[name].get<qint64>());
            }
            row[name] = last + 1;
            break;
        }
        }
    }
    return row;
}

QString BackendTestServer::nowText() const {
    // timestamptz as the interface writes it: microseconds and a "+00:00" offset.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000")) + QStringLiteral("+00:00");
}

// --- access rules -----------------------------------------------------------

BackendTestServer::Reach BackendTestServer::reachOf(const QString& userId) const {
    Reach reach;
    reach.userId = userId;
    if (userId.isEmpty()) return reach;
    for (const auto& family : table(QStringLiteral("families"))) {
        if (field(family, "owner_user_id") == userId) reach.families.insert(field(family, "id"));
    }
    const json members = table(QStringLiteral("family_members"));
    for (const auto& member : members) {
        if (field(member, "user_id") == userId && !field(member, "family_id").isEmpty())
            reach.families.insert(field(member, "family_id"));
    }
    for (const auto& member : members) {
        if (reach.families.contains(field(member, "family_id"))) reach.members.insert(field(member, "id"));
    }
    for (const auto& device : table(QStringLiteral("devices"))) {
        if (reach.members.contains(field(device, "family_member_id"))) reach.devices.insert(field(device, "id"));
    }
    for (const auto& set : table(QStringLiteral("rule_sets"))) {
        if (reach.families.contains(field(set, "family_id"))) reach.ruleSets.insert(field(set, "id"));
    }
    reach.families.remove(QString());
    reach.members.remove(QString());
    reach.devices.remove(QString());
    reach.ruleSets.remove(QString());
    return reach;
}

// The hosted policies, table by table: family rows through the row's family
// (directly, or through its member, device or rule set), account rows
// through the user's own id.
bool BackendTestServer::reaches(const Reach& reach, const QString& table, const json& row) {
    const auto in = [&row](const QSet<QString>& ids, const char* column) { return ids.contains(field(row, column)); };
    const auto own = [&](const char* column) { return !reach.userId.isEmpty() && field(row, column) == reach.userId; };
    if (table == QLatin1String("families")) return in(reach.families, "id") || own("owner_user_id");
    if (table == QLatin1String("family_members") || table == QLatin1String("rule_sets") ||
        table == QLatin1String("sync_log"))
        return in(reach.families, "family_id");
    if (table == QLatin1String("devices")) return in(reach.members, "family_member_id");
    if (table == QLatin1String("rule_set_pins") || table == QLatin1String("rules") ||
        table == QLatin1String("rule_set_modes") || table == QLatin1String("rule_set_quotas"))
        return in(reach.ruleSets, "rule_set_id");
    if (table == QLatin1String("device_rule_assignments"))
        return in(reach.devices, "device_id") && in(reach.ruleSets, "rule_set_id");
    if (table == QLatin1String("device_commands") || table == QLatin1String("tamper_events") ||
        table == QLatin1String("time_requests"))
        return in(reach.devices, "device_id");
    if (table == QLatin1String("profiles")) return own("id");
    if (table == QLatin1String("feedback") || table == QLatin1String("guardian_alert_settings") ||
        table.startsWith(QLatin1String("game_")))
        return own("user_id");
    // A table of the test's own has no rules.
    return !backendTable(table);
}

QStringList BackendTestServer::familiesOf(const QString& userId) const {
    const Reach reach = reachOf(userId);
    QStringList families(reach.families.begin(), reach.families.end());
    families.sort();
    return families;
}

bool BackendTestServer::userCanReachFamily(const QString& userId, const QString& familyId) const {
    return !familyId.isEmpty() && reachOf(userId).families.contains(familyId);
}

std::optional<QString> BackendTestServer::familyOfDevice(const QString& deviceId) const {
    if (deviceId.isEmpty()) return std::nullopt;
    QString memberId;
    for (const auto& device : table(QStringLiteral("devices"))) {
        if (field(device, "id") == deviceId) memberId = field(device, "family_member_id");
    }
    if (memberId.isEmpty()) return std::nullopt;
    for (const auto& member : table(QStringLiteral("family_members"))) {
        if (field(member, "id") == memberId && !field(member, "family_id").isEmpty()) return field(member, "family_id");
    }
    return std::nullopt;
}

bool BackendTestServer::userCanReach(const QString& userId, const QString& table, const json& row) const {
    return reaches(reachOf(userId), table, row);
}

// --- procedures -------------------------------------------------------------

void BackendTestServer::setRpc(const QString& name, RpcHandler handler) { rpcs_[name] = std::move(handler); }

HttpResponse BackendTestServer::procedureRequest(const QString& name, const HttpRequest& request) {
    json params = request.body.isEmpty() ? json::object() : parse(request.body);
    if (request.method == "GET") {
        params = json::object();
        for (const auto& [key, value] : request.query.queryItems(QUrl::FullyDecoded)) params[key.toStdString()] = value.toStdString();
    }
    // Nothing of a body that cannot be read is kept.
    if (params.is_discarded()) return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    if (recording_) rpcCalls_[name].append(params);
    if (auto script = scripted(request)) return *script;
    if (!hasKey(request)) return restError(401, QString(), QStringLiteral("Invalid API key"));
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.isEmpty() && authorization != "Bearer " + key_.toUtf8() && !userForToken(authorization))
        return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    if (!params.is_object()) return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));

    QStringList arguments;
    for (const auto& item : params.items()) arguments << QString::fromStdString(item.key());
    arguments.sort();
    const ProcedureSchema* schema = backendProcedure(name);
    const auto handler = rpcs_.find(name);
    // A procedure of the test's own accepts whatever it is sent.
    const bool known = schema ? schema->accepts(arguments) : handler != rpcs_.end();
    if (!known) {
        json hint = nullptr;
        if (schema) {
            QStringList all = schema->required + schema->optional;
            all.sort();
            hint = QStringLiteral("Perhaps you meant to call the function public.%1(%2)").arg(name, all.join(QStringLiteral(", "))).toStdString();
        }
        return restError(404, QStringLiteral("PGRST202"),
                         QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                             .arg(name, arguments.join(QStringLiteral(", "))),
                         json(QStringLiteral("Searched for the function public.%1 with parameters %2 or with a single "
                                             "unnamed json/jsonb parameter, but no matches were found in the schema cache.")
                                  .arg(name, arguments.isEmpty() ? QStringLiteral("()") : arguments.join(QStringLiteral(", ")))
                                  .toStdString()),
                         hint);
    }
    if (handler != rpcs_.end()) {
        callerId_.reset();
        if (const auto email = userForToken(authorization)) callerId_ = users_.value(*email).id;
        callerAddress_ = request.peerAddress;
        struct Reset {
            BackendTestServer* server;
            ~Reset() {
                server->callerId_.reset();
                server->callerAddress_.clear();
            }
        } reset{this};
        HttpResponse response = (*handler)(params);
        emit dataChanged();
        return response;
    }
    // The procedure exists; without a body of the test's own it returns nothing.
    return HttpResponse::text(204, {});
}

HttpResponse BackendTestServer::rpcResult(const json& value) {
    return HttpResponse::json(200, QByteArray::fromStdString(value.dump()));
}

HttpResponse BackendTestServer::restError(int status, const QString& code, const QString& message, const json& details,
                                          const json& hint) {
    json body{{"code", code.isEmpty() ? json(nullptr) : json(code.toStdString())},
              {"message", message.toStdString()},
              {"details", details},
              {"hint", hint}};
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

QList<json> BackendTestServer::rpcCalls(const QString& name) const { return rpcCalls_.value(name); }

void BackendTestServer::setRecording(bool on) {
    recording_ = on;
    http_.setRecording(on);
    if (!on) {
        rpcCalls_.clear();
        realtimeMessages_.clear();
        http_.clearRequests();
    }
}

// --- authentication ---------------------------------------------------------

QString BackendTestServer::addUser(const QString& email, const QString& password, json userMetadata, json appMetadata,
                                   bool confirmed) {
    User user;
    user.id = secrets::randomUuid();
    user.email = email.toLower();
    user.passwordHash = password.isEmpty() ? QString() : secrets::hashPassword(password);
    user.userMetadata = std::move(userMetadata);
    user.appMetadata = std::move(appMetadata);
    user.confirmed = confirmed;
    users_[user.email] = user;
    return user.id;
}

// The hosted backend makes the account's profile row as the account is
// made, from what the sign-up carried.
void BackendTestServer::addProfile(const QString& email) {
    const User& account = users_[email.toLower()];
    json rows = table(QStringLiteral("profiles"));
    for (const auto& row : rows)
        if (field(row, "id") == account.id) return;
    const std::string at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    const json& data = account.userMetadata;
    const auto text = [&data](const char* key) {
        return data.is_object() && data.contains(key) && data[key].is_string() ? data[key] : json();
    };
    rows.push_back({{"id", account.id.toStdString()},
                    {"email", account.email.toStdString()},
                    {"display_name", text("display_name")},
                    {"locale", text("locale")},
                    {"created_at", at},
                    {"updated_at", at}});
    setTable(QStringLiteral("profiles"), rows);
}

QString BackendTestServer::userId(const QString& email) const { return users_.value(email.toLower()).id; }

json BackendTestServer::user(const QString& email) const {
    const User user = users_.value(email.toLower());
    json identities = json::array();
    const json providers = user.appMetadata.value("providers", json::array());
    for (const auto& provider : providers.is_array() ? providers : json::array()) {
        identities.push_back({{"identity_id", QUuid::createUuidV5(QUuid(), user.id + text(provider)).toString(QUuid::WithoutBraces).toStdString()},
                              {"id", user.id.toStdString()},
                              {"user_id", user.id.toStdString()},
                              {"provider", provider},
                              {"identity_data", {{"email", user.email.toStdString()}, {"sub", user.id.toStdString()}}},
                              {"email", user.email.toStdString()}});
    }
    json out{{"id", user.id.toStdString()},
             {"aud", "authenticated"},
             {"role", "authenticated"},
             {"email", user.email.toStdString()},
             {"phone", ""},
             {"user_metadata", user.userMetadata},
             {"app_metadata", user.appMetadata},
             {"identities", identities},
             {"is_anonymous", false}};
    if (user.confirmed) out["email_confirmed_at"] = out["confirmed_at"] = "2026-01-01T00:00:00Z";
    return out;
}

std::optional<QString> BackendTestServer::userForToken(const QByteArray& authorization) const {
    if (!authorization.startsWith("Bearer ")) return std::nullopt;
    const auto found = accessTokens_.constFind(secrets::digest(QString::fromUtf8(authorization.mid(7))));
    if (found == accessTokens_.constEnd() || found->expiresAt <= nowSeconds()) return std::nullopt;
    return found->email;
}

void BackendTestServer::revokeSessions() {
    accessTokens_.clear();
    refreshTokens_.clear();
}

void BackendTestServer::endSessions(const QString& email, const QString& keepAccessToken) {
    const QString kept = keepAccessToken.isEmpty() ? QString()
                                                   : accessTokens_.value(secrets::digest(keepAccessToken)).session;
    const auto sweep = [&](QHash<QString, Token>& tokens) {
        for (auto it = tokens.begin(); it != tokens.end();) {
            const bool gone = it->email == email && (kept.isEmpty() || it->session != kept);
            it = gone ? tokens.erase(it) : std::next(it);
        }
    };
    sweep(accessTokens_);
    sweep(refreshTokens_);
    emit dataChanged();
}

bool BackendTestServer::checkPassword(const QString& email, const QString& typed) const {
    const auto found = users_.find(email.toLower());
    return found != users_.end() && secrets::passwordMatches(found->passwordHash, typed);
}

std::optional<qint64> BackendTestServer::attemptWait(const QString& email) const {
    const qint64 until = attempts_.value(email.toLower()).waitUntil;
    const qint64 now = nowSeconds();
    if (until <= now) return std::nullopt;
    return until - now;
}

void BackendTestServer::noteAttempt(const QString& email, bool right) {
    const QString key = email.toLower();
    if (right) {
        attempts_.remove(key);
        return;
    }
    Attempts& attempts = attempts_[key];
    ++attempts.wrong;
    if (attempts.wrong >= kFreeAttempts)
        attempts.waitUntil = nowSeconds() + (qint64(kFirstWaitSeconds) << std::min(attempts.wrong - kFreeAttempts, 7));
}

std::optional<HttpResponse> BackendTestServer::throttled(const QString& email) const {
    const auto wait = attemptWait(email);
    if (!wait) return std::nullopt;
    return authError(429, QStringLiteral("over_request_rate_limit"),
                     QStringLiteral("For security purposes, you can only request this after %1 seconds.").arg(*wait));
}

// Whatever was sent to the address goes with the account: nothing it held
// opens anything afterwards.
void BackendTestServer::removeUser(const QString& email) {
    const QString key = email.toLower();
    users_.remove(key);
    endSessions(key);
    otps_.remove(key);
    sentCodes_.remove(key);
    links_.remove(key);
    challenges_.remove(key);
    attempts_.remove(key);
    for (auto it = linkTokens_.begin(); it != linkTokens_.end();) it = it->email == key ? linkTokens_.erase(it) : std::next(it);
    for (auto it = authCodes_.begin(); it != authCodes_.end();) it = it->email == key ? authCodes_.erase(it) : std::next(it);
    emit dataChanged();
}

json BackendTestServer::sessionFor(const QString& email, QString sessionId) {
    if (sessionId.isEmpty()) sessionId = secrets::randomToken(16);
    const QString access = secrets::randomToken();
    const QString refresh = secrets::randomToken();
    const qint64 expiresAt = nowSeconds() + tokenLifetime_;
    accessTokens_[secrets::digest(access)] = Token{email, sessionId, expiresAt};
    refreshTokens_[secrets::digest(refresh)] = Token{email, sessionId, 0};
    return {{"access_token", access.toStdString()},
            {"token_type", "bearer"},
            {"expires_in", tokenLifetime_},
            {"expires_at", expiresAt},
            {"refresh_token", refresh.toStdString()},
            {"user", user(email)}};
}

HttpResponse BackendTestServer::authError(int status, const QString& code, const QString& message) const {
    json body{{"code", status}, {"error_code", code.toStdString()}, {"msg", message.toStdString()}};
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

void BackendTestServer::sendEmail(const QString& email, const QString& type, const QString& challenge,
                                  const QUrl& redirectTo) {
    // A newer e-mail ends the code and the link of the one before.
    const QString code = secrets::randomCode();
    const qint64 expiresAt = nowSeconds() + kEmailCodeSeconds;
    otps_[email] = EmailCode{secrets::digest(code), type, expiresAt};
    sentCodes_[email] = code;
    if (challenge.isEmpty()) challenges_.remove(email);
    else challenges_[email] = challenge;
    for (auto it = linkTokens_.begin(); it != linkTokens_.end();) it = it->email == email ? linkTokens_.erase(it) : std::next(it);
    const QString linkToken = secrets::randomToken();
    linkTokens_[secrets::digest(linkToken)] = Token{email, QString(), expiresAt};
    QUrl link = url();
    link.setPath(QStringLiteral("/auth/v1/verify"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), linkToken);
    query.addQueryItem(QStringLiteral("type"), type);
    query.addQueryItem(QStringLiteral("redirect_to"),
                       QString::fromUtf8(QUrl::toPercentEncoding(redirectTo.toString(QUrl::FullyEncoded))));
    link.setQuery(query);
    links_[email] = link;
    if (mailObserver_) mailObserver_(email, type, code, link);
}

bool BackendTestServer::redirectAllowed(const QString& address) const {
    const QUrl target(address);
    if (address.isEmpty() || !target.isValid()) return false;
    // A redirect back to the site's own host is always allowed.
    if (!target.host().isEmpty() && target.host() == siteUrl_.host()) return true;
    for (const QString& pattern : redirectAllowList_) {
        if (!pattern.startsWith(QLatin1String("http"))) {
            if (address == pattern) return true;
            continue;
        }
        // Globs: "*" stays within one host label or path segment, "**" does not.
        QString regex;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern.mid(i, 2) == QLatin1String("**")) {
                regex += QStringLiteral(".*");
                ++i;
            } else if (pattern[i] == QLatin1Char('*')) {
                regex += QStringLiteral("[^./]*");
            } else if (pattern[i] == QLatin1Char('?')) {
                regex += QStringLiteral("[^./]");
            } else {
                regex += QRegularExpression::escape(QString(pattern[i]));
            }
        }
        if (QRegularExpression(QRegularExpression::anchoredPattern(regex)).match(address).hasMatch()) return true;
    }
    return false;
}

QUrl BackendTestServer::redirectTarget(const HttpRequest& request) const {
    const QString wanted = request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    return redirectAllowed(wanted) ? QUrl(wanted) : siteUrl_;
}

void BackendTestServer::routeAuth() {
    const auto guard = [this](const HttpRequest& request) -> std::optional<HttpResponse> {
        if (auto script = scripted(request)) return script;
        if (!hasKey(request)) return authError(401, QStringLiteral("no_api_key"), QStringLiteral("No API key found in request"));
        return std::nullopt;
    };

    http_.route("POST", QStringLiteral("/auth/v1/token"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const json body = parse(request.body);
        const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("password")) {
            const QString email = field(body, "email").toLower();
            if (auto wait = throttled(email)) return *wait;
            auto found = users_.find(email);
            const QString typed = field(body, "password");
            if (found == users_.end() || !secrets::passwordMatches(found->passwordHash, typed)) {
                noteAttempt(email, false);
                return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
            }
            noteAttempt(email, true);
            if (!found->confirmed)
                return authError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
            if (secrets::isLegacyHash(found->passwordHash)) found->passwordHash = secrets::hashPassword(typed);
            return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
        }
        if (grant == QLatin1String("refresh_token")) {
            auto found = refreshTokens_.find(secrets::digest(field(body, "refresh_token")));
            if (found == refreshTokens_.end() || !users_.contains(found->email))
                return authError(400, QStringLiteral("refresh_token_not_found"),
                                 QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
            const Token token = found.value();
            refreshTokens_.erase(found);  // rotated, in the same session
            return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(token.email, token.session).dump()));
        }
        if (grant == QLatin1String("pkce")) {
            auto found = authCodes_.find(secrets::digest(field(body, "auth_code")));
            if (found == authCodes_.end() || found->expiresAt <= nowSeconds() || !users_.contains(found->email))
                return authError(404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state, no valid flow state found"));
            const QString email = found->email;
            const QString challenge = found->challenge;
            if (challengeOf(field(body, "code_verifier")) != challenge)
                return authError(400, QStringLiteral("bad_code_verifier"),
                                 QStringLiteral("code challenge does not match previously saved code verifier"));
            authCodes_.erase(found);
            return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
        }
        return authError(400, QStringLiteral("validation_failed"), QStringLiteral("unsupported_grant_type"));
    });

    http_.route("POST", QStringLiteral("/auth/v1/signup"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const json body = parse(request.body);
        const QString email = field(body, "email").toLower();
        const QString password = field(body, "password");
        const bool exists = users_.contains(email);
        if (exists && !confirmationRequired_)
            return authError(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        if (exists && users_[email].confirmed) {
            // With confirmation on, an address that has an account answers like a
            // new one, so the answer does not tell who has an account: a user
            // that is not the stored one and has no identities, and no e-mail.
            json fake = user(email);
            fake["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            fake["identities"] = json::array();
            fake["user_metadata"] = json::object();
            fake.erase("email_confirmed_at");
            fake.erase("confirmed_at");
            return HttpResponse::json(200, QByteArray::fromStdString(fake.dump()));
        }
        if (password.size() < 6)
            return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
        // An address that signed up and never confirmed gets a new e-mail,
        // and the account takes this sign-up's password and details: a sign-up
        // nobody confirmed gives whoever made it no standing.
        const json metadata = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
        if (!exists) {
            addUser(email, password, metadata, {{"provider", "email"}, {"providers", {"email"}}}, !confirmationRequired_);
            addProfile(email);
        } else {
            users_[email].passwordHash = secrets::hashPassword(password);
            users_[email].userMetadata = metadata;
        }
        if (!confirmationRequired_) return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
        sendEmail(email, QStringLiteral("signup"), field(body, "code_challenge"), redirectTarget(request));
        emit dataChanged();
        return HttpResponse::json(200, QByteArray::fromStdString(user(email).dump()));
    });

    http_.route("POST", QStringLiteral("/auth/v1/verify"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const json body = parse(request.body);
        const QString email = field(body, "email").toLower();
        if (auto wait = throttled(email)) return *wait;
        const EmailCode pending = otps_.value(email);
        if (!users_.contains(email) || pending.digest.isEmpty() || pending.expiresAt <= nowSeconds() ||
            pending.digest != secrets::digest(field(body, "token"))) {
            noteAttempt(email, false);
            return authError(403, QStringLiteral("otp_expired"), QStringLiteral("Token has expired or is invalid"));
        }
        noteAttempt(email, true);
        otps_.remove(email);
        sentCodes_.remove(email);
        for (auto it = linkTokens_.begin(); it != linkTokens_.end();) it = it->email == email ? linkTokens_.erase(it) : std::next(it);
        users_[email].confirmed = true;
        return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
    });

    // The link of the e-mail, opened in a browser: back to the allowed
    // redirect (else the site) with only a code when the request carried a
    // code challenge, else with the session and the link's type in the fragment.
    http_.route("GET", QStringLiteral("/auth/v1/verify"), [this](const HttpRequest& request) {
        if (auto script = scripted(request)) return *script;
        const QString token = request.query.queryItemValue(QStringLiteral("token"));
        const QString type = request.query.queryItemValue(QStringLiteral("type"));
        const Token link = linkTokens_.take(secrets::digest(token));
        const QString email = link.expiresAt > nowSeconds() && users_.contains(link.email) ? link.email : QString();
        const QUrl target = redirectTarget(request);
        if (email.isEmpty()) {
            QUrl failed = target;
            failed.setFragment(QStringLiteral("error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired"));
            return redirect(failed);
        }
        users_[email].confirmed = true;
        otps_.remove(email);
        sentCodes_.remove(email);
        emit dataChanged();
        const QString challenge = challenges_.take(email);
        if (!challenge.isEmpty()) {
            const QString code = secrets::randomUuid();
            authCodes_[secrets::digest(code)] = AuthCode{email, challenge, nowSeconds() + kEmailCodeSeconds};
            QUrl withCode = target;
            QUrlQuery query(withCode.query());
            query.addQueryItem(QStringLiteral("code"), code);
            withCode.setQuery(query);
            return redirect(withCode);
        }
        const json session = sessionFor(email);
        QUrl withSession = target;
        withSession.setFragment(QStringLiteral("access_token=%1&expires_at=%2&expires_in=%3&refresh_token=%4&token_type=bearer&type=%5")
                                    .arg(QString::fromStdString(session["access_token"].get<std::string>()))
                                    .arg(session["expires_at"].get<qint64>())
                                    .arg(tokenLifetime_)
                                    .arg(QString::fromStdString(session["refresh_token"].get<std::string>()), type));
        return redirect(withSession);
    });

    http_.route("POST", QStringLiteral("/auth/v1/resend"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const QString email = field(parse(request.body), "email").toLower();
        if (users_.contains(email) && !users_[email].confirmed)
            sendEmail(email, QStringLiteral("signup"), challenges_.value(email), redirectTarget(request));
        return HttpResponse::json(200, "{}");
    });

    http_.route("POST", QStringLiteral("/auth/v1/recover"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const json body = parse(request.body);
        const QString email = field(body, "email").toLower();
        if (users_.contains(email)) sendEmail(email, QStringLiteral("recovery"), field(body, "code_challenge"), redirectTarget(request));
        return HttpResponse::json(200, "{}");
    });

    http_.route("GET", QStringLiteral("/auth/v1/user"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const auto email = userForToken(request.header("Authorization"));
        if (!email) return authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
        return HttpResponse::json(200, QByteArray::fromStdString(user(*email).dump()));
    });

    http_.route("PUT", QStringLiteral("/auth/v1/user"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const auto email = userForToken(request.header("Authorization"));
        if (!email) return authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
        const json body = parse(request.body);
        const QString password = field(body, "password");
        if (!password.isEmpty()) {
            if (password.size() < 6)
                return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
            users_[*email].passwordHash = secrets::hashPassword(password);
            // A new password ends every other sign-in of the account.
            endSessions(*email, QString::fromUtf8(request.header("Authorization").mid(7)));
        }
        return HttpResponse::json(200, QByteArray::fromStdString(user(*email).dump()));
    });

    http_.route("POST", QStringLiteral("/auth/v1/logout"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const QString token = QString::fromUtf8(request.header("Authorization").mid(7));
        const auto email = userForToken(request.header("Authorization"));
        if (!email) return authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
        // Scope global (the default) ends every session of the user, local
        // this one, others every one but this.
        const QString scope = request.query.queryItemValue(QStringLiteral("scope"));
        if (scope == QLatin1String("others")) {
            endSessions(*email, token);
        } else if (scope == QLatin1String("local")) {
            const QString session = accessTokens_.value(secrets::digest(token)).session;
            for (auto* tokens : {&accessTokens_, &refreshTokens_}) {
                for (auto it = tokens->begin(); it != tokens->end();)
                    it = it->session == session ? tokens->erase(it) : std::next(it);
            }
        } else {
            endSessions(*email);
        }
        return HttpResponse::text(204, {});
    });

    http_.route("GET", QStringLiteral("/auth/v1/authorize"), [this](const HttpRequest& request) {
        if (auto script = scripted(request)) return *script;
        if (!oauthUser_ || request.query.queryItemValue(QStringLiteral("provider")) != QLatin1String("google"))
            return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported provider: provider is not enabled"));
        const QString email = oauthUser_->toLower();
        if (!users_.contains(email))
            addUser(email, QString(), {{"display_name", "Google User"}}, {{"provider", "google"}, {"providers", {"google"}}});
        const QString code = secrets::randomUuid();
        authCodes_[secrets::digest(code)] =
            AuthCode{email, request.query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded),
                     nowSeconds() + kEmailCodeSeconds};
        QUrl target = redirectTarget(request);
        QUrlQuery query(target.query());
        query.addQueryItem(QStringLiteral("code"), code);
        target.setQuery(query);
        return redirect(target);
    });
}

// --- realtime ---------------------------------------------------------------

void BackendTestServer::onRealtimeConnection() {
    while (QWebSocket* socket = realtime_->nextPendingConnection()) {
        auto peer = std::make_shared<RealtimePeer>();
        peer->socket = socket;
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(quint64(limits::kMaxRealtimeMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(limits::kMaxRealtimeMessageBytes));
        peers_.append(peer);
        RealtimePeer* raw = peer.get();
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
            // A message of an unexpected shape is passed over: an exception
            // must not leave a slot, it would end the server.
            try {
                onRealtimeText(raw, text);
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

void BackendTestServer::onRealtimeText(RealtimePeer* peer, const QString& message) {
    const QByteArray bytes = message.toUtf8();
    const json in = parse(bytes);
    if (!in.is_object()) return;
    if (recording_) realtimeMessages_.append(in);
    emit realtimeMessage(in);
    const QString topic = field(in, "topic");
    const QString event = field(in, "event");
    const json ref = in.contains("ref") ? in["ref"] : json(nullptr);
    const auto reply = [&](const json& payload) {
        json out{{"topic", topic.toStdString()}, {"event", "phx_reply"}, {"payload", payload}, {"ref", ref}};
        if (in.contains("join_ref")) out["join_ref"] = in["join_ref"];
        if (peer->socket) peer->socket->sendTextMessage(QString::fromStdString(out.dump()));
    };
    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        if (heartbeatReplies_) reply({{"status", "ok"}, {"response", json::object()}});
        return;
    }
    if (event == QLatin1String("phx_join")) {
        if (joinErrors_.contains(topic)) {
            reply({{"status", "error"}, {"response", {{"reason", joinErrors_[topic].toStdString()}}}});
            return;
        }
        if (!joinAllowed(topic, field(in.value("payload", json::object()), "access_token"))) {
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
        const json config = in["payload"].value("config", json::object());
        for (const auto& binding : config.value("postgres_changes", json::array())) {
            json entry = binding;
            entry["id"] = ++id;
            changes.push_back(entry);
        }
        peer->joins[topic] = text(ref);
        peer->tokens[topic] = field(in.value("payload", json::object()), "access_token");
        peer->bindings[topic] = changes;
        reply({{"status", "ok"}, {"response", {{"postgres_changes", changes}}}});
        // Then, as the hosted service does, the channel's presence state and,
        // once the change listeners are in place, a system message.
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
        return;
    }
    if (event == QLatin1String("access_token")) {
        // A refreshed session: later changes are judged for its user.
        if (peer->joins.contains(topic)) peer->tokens[topic] = field(in.value("payload", json::object()), "access_token");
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

void BackendTestServer::closeChannel(const QString& topic) {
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

namespace {

const QString kFamilyTopic = QStringLiteral("realtime:murvello:");

}  // namespace

// A family's channel is for those who reach the family; any other topic is
// judged change by change (publishChange).
bool BackendTestServer::joinAllowed(const QString& topic, const QString& accessToken) const {
    if (!accessRules_ || !topic.startsWith(kFamilyTopic)) return true;
    return receiverReaches(topic, accessToken, QString(), json());
}

bool BackendTestServer::receiverReaches(const QString& topic, const QString& accessToken, const QString& table,
                                        const json& row) const {
    if (!accessRules_) return true;
    const auto email = userForToken("Bearer " + accessToken.toUtf8());
    if (!email) return false;
    const QString userId = users_.value(*email).id;
    if (topic.startsWith(kFamilyTopic)) return userCanReachFamily(userId, topic.mid(kFamilyTopic.size()));
    return table.isEmpty() || reaches(reachOf(userId), table, row);
}

void BackendTestServer::pushChange(const QString& topic, const QString& schema, const QString& table,
                                   const QString& type, const json& record) {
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

namespace {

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
    return matches(schema ? schema->column(column) : nullptr, row, column, expression.left(dot), expression.mid(dot + 1));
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

}  // namespace

void BackendTestServer::publishDiff(const QString& table, const json& before, const json& after) {
    if (!liveChanges_ || peers_.isEmpty()) return;
    const QStringList primaryKey = tables_.value(table).schema.primaryKey;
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
void BackendTestServer::publishChange(const QString& table, const QString& type, const json& row, const json& oldRow) {
    const auto found = tables_.constFind(table);
    if (found == tables_.constEnd()) return;
    const TableSchema& schema = found->schema;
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
    const bool ruled = accessRules_ && backendTable(table);
    QHash<QString, bool> allowed;  // by access token
    for (const auto& peer : peers_) {
        if (!peer->socket) continue;
        for (auto it = peer->bindings.constBegin(); it != peer->bindings.constEnd(); ++it) {
            json ids = json::array();
            for (const auto& binding : it.value()) {
                const QString schemaName = field(binding, "schema");
                const QString tableName = field(binding, "table");
                const QString event = field(binding, "event");
                if (schemaName != QLatin1String("public") && schemaName != QLatin1String("*")) continue;
                if (!tableName.isEmpty() && tableName != table && tableName != QLatin1String("*")) continue;
                if (event != QLatin1String("*") && event.compare(type, Qt::CaseInsensitive) != 0) continue;
                if (!bindingFilterMatches(&schema, row, field(binding, "filter"))) continue;
                ids.push_back(binding.value("id", json(nullptr)));
            }
            if (ids.empty()) continue;
            if (ruled) {
                const QString token = peer->tokens.value(it.key());
                if (!allowed.contains(token)) {
                    const auto email = userForToken("Bearer " + token.toUtf8());
                    allowed[token] = email && reaches(reachOf(users_.value(*email).id), table, row);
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

void BackendTestServer::dropRealtimeConnections() {
    const auto peers = peers_;
    for (const auto& peer : peers) {
        if (peer->socket) peer->socket->abort();
    }
}

int BackendTestServer::realtimeConnectionCount() const {
    int count = 0;
    for (const auto& peer : peers_) count += peer->socket && peer->socket->state() == QAbstractSocket::ConnectedState;
    return count;
}

QStringList BackendTestServer::joinedTopics() const {
    QStringList topics;
    for (const auto& peer : peers_) topics << peer->joins.keys();
    return topics;
}

}  // namespace murvello::test
