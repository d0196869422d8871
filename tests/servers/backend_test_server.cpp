/*
 * Serves an in-memory backend to tests over HTTP and websocket: table queries, remote procedures,
 * sign-in flows and realtime channels. Requests reach handlers registered on http_, and upgrades
 * that pass the checks are handed to a QWebSocketServer that shares the same port. Table and
 * procedure handlers work on what setTable and setRpc stored, while the authentication handlers
 * pass state along through maps of users, codes, link tokens and sessions. Responses queued with
 * scriptNext are consumed before a handler's normal logic, so a test can force a failure on a
 * chosen request. One counter_ feeds ids, tokens and one-time codes, which makes their values
 * depend on the order of calls.
 */
#include "servers/backend_test_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

namespace murvello::test {

using json = nlohmann::json;

namespace {

// Strings come back without JSON quotes, so a cell holding "abc" can be compared with the bare abc
// of a filter. Other values use their JSON spelling, such as 5 or true.
QString text(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("null");
    return QString::fromStdString(value.dump());
}

// With exceptions turned off, malformed input yields a discarded value. That value is neither
// object nor array, so callers detect bad input through their type checks and need no try block.
json parse(const QByteArray& bytes) {
    return json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// A missing key, a value that is not a string and a body that failed to parse all give an empty
// string, so callers cannot tell these apart from an empty value. The contains test must come
// first, because operator[] on a const json needs the key to exist.
QString field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
    return QString::fromStdString(object[key].get<std::string>());
}

bool numeric(const QString& value, double* out) {
    bool ok = false;
    *out = value.toDouble(&ok);
    return ok;
}

// Returns a negative, zero or positive result, like QString::compare. Callers deal with null cells
// first, since null would otherwise compare as the text "null".
int compareValues(const json& cell, const QString& operand) {
    const QString mine = text(cell);
    double a = 0, b = 0;
    // Numeric order applies when the cell is a JSON number and the operand parses as one: 10
    // against "9" gives 1, where text order would put "10" before "9". A string cell holding
    // digits is still compared as text.
    if (cell.is_number() && numeric(operand, &b) && numeric(mine, &a)) return a < b ? -1 : (a > b ? 1 : 0);
    return QString::compare(mine, operand);
}

// Splits the operand of an "in" filter. For example, ("a,b",c) gives the two items a,b and c,
// because a comma inside quotes does not separate. Input without the surrounding parentheses gives
// an empty list, which matches nothing, whereas () gives one empty item.
QStringList listItems(QString list) {
    QStringList items;
    if (!list.startsWith(QLatin1Char('(')) || !list.endsWith(QLatin1Char(')'))) return items;
    list = list.mid(1, list.size() - 2);
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list[i];
        // A backslash counts as an escape only inside quotes. It adds the next character
        // literally, so an escaped quote does not end the quoted part.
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
    // The last item has no comma after it, so it is added once the loop ends.
    items << current;
    return items;
}

// Evaluates one filter of the form operator.operand against one row. A filter without a dot, or
// with an operator not handled below, matches nothing instead of raising an error.
bool matches(const json& row, const QString& column, const QString& filter) {
    // The split is at the first dot, so later dots stay in the operand: "eq.1.5" becomes eq and
    // 1.5.
    const qsizetype dot = filter.indexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString op = filter.left(dot);
    const QString operand = filter.mid(dot + 1);
    // A column absent from the row is treated as null, so rows in a table need not carry the same
    // keys.
    const json cell = row.contains(column.toStdString()) ? row[column.toStdString()] : json(nullptr);
    if (op == QLatin1String("eq")) return !cell.is_null() && compareValues(cell, operand) == 0;
    // As in SQL, a null cell satisfies neither eq nor neq. Finding nulls takes "is.null".
    if (op == QLatin1String("neq")) return !cell.is_null() && compareValues(cell, operand) != 0;
    if (op == QLatin1String("gt")) return !cell.is_null() && compareValues(cell, operand) > 0;
    if (op == QLatin1String("is")) {
        if (operand == QLatin1String("null")) return cell.is_null();
        if (operand == QLatin1String("true")) return cell.is_boolean() && cell.get<bool>();
        if (operand == QLatin1String("false")) return cell.is_boolean() && !cell.get<bool>();
        return false;
    }
    if (op == QLatin1String("in")) {
        if (cell.is_null()) return false;
        const QStringList items = listItems(operand);
        return std::any_of(items.begin(), items.end(), [&](const QString& item) { return compareValues(cell, item) == 0; });
    }
    return false;
}

// Query keys that must not be read as column filters. tableRequest handles the others itself
// before consulting this list, so its effect there is that "columns" is dropped quietly.
const QStringList kReserved{QStringLiteral("select"), QStringLiteral("order"), QStringLiteral("limit"),
                            QStringLiteral("offset"), QStringLiteral("on_conflict"), QStringLiteral("columns")};

// Reduces a row to the selected columns. A requested column that the row lacks appears as null, so
// the client still receives the key.
json project(const json& row, const QString& select) {
    if (select.isEmpty() || select == QLatin1String("*")) return row;
    json out = json::object();
    for (const QString& column : select.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const std::string name = column.trimmed().toStdString();
        out[name] = row.contains(name) ? row[name] : json(nullptr);
    }
    return out;
}

// Advances the shared counter and builds prefix, number and twelve hex digits of a hash. The
// number keeps tokens with the same prefix distinct, and nothing is random: the same sequence of
// calls produces the same tokens.
QString randomToken(int* counter, const char* prefix) {
    ++*counter;
    return QString::fromLatin1(prefix) + QString::number(*counter) + QLatin1Char('-') +
           QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(*counter) + prefix, QCryptographicHash::Sha1)
                                   .toHex()
                                   .left(12));
}

// Derives the PKCE S256 challenge from a verifier: SHA-256 in base64url without padding. The
// encoding has to match exactly, since the token route compares the result as a string with the
// challenge stored earlier.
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
    // This server is never told to listen. It receives sockets through handleConnection in the
    // upgrade handler, performs the websocket handshake and then reports them through
    // newConnection.
    realtime_ = std::make_unique<QWebSocketServer>(QStringLiteral("backend-test"), QWebSocketServer::NonSecureMode);
    connect(realtime_.get(), &QWebSocketServer::newConnection, this, &BackendTestServer::onRealtimeConnection);
    http_.setUpgradeHandler([this](QTcpSocket* socket, const HttpRequest& request) {
        // The key is read from the query here, unlike the HTTP routes, which read it from a
        // header. A refused upgrade is aborted without an HTTP answer, so the client sees a
        // dropped connection and no status code.
        if (!realtimeAccepting_ || request.path != QLatin1String("/realtime/v1/websocket") ||
            request.query.queryItemValue(QStringLiteral("apikey")) != key_) {
            socket->abort();
            return;
        }
        realtime_->handleConnection(socket);
    });
    routeAuth();
}

BackendTestServer::~BackendTestServer() {
    for (const auto& peer : peers_) {
        if (peer->socket) peer->socket->abort();
    }
}

bool BackendTestServer::start() { return http_.listen(); }

QUrl BackendTestServer::url() const { return http_.baseUrl(); }

bool BackendTestServer::hasKey(const HttpRequest& request) const {
    return QString::fromUtf8(request.header("apikey")) == key_;
}

// Takes the next queued response for this method and path, if there is one. Handlers call it
// before their key and token checks, so a scripted answer is returned whatever credentials the
// request carries.
std::optional<HttpResponse> BackendTestServer::scripted(const HttpRequest& request) {
    // The lookup key is the upper-case method, a space and the path, as in "GET /rest/v1/items".
    // It must be built the same way as in scriptNext. The query is not part of it, so a script
    // applies whatever the filters are.
    const QString id = QString::fromLatin1(request.method.toUpper()) + QLatin1Char(' ') + request.path;
    auto found = scripts_.find(id);
    if (found == scripts_.end() || found->isEmpty()) return std::nullopt;
    Script& script = found->first();
    // The response is copied before the script can be removed, because removeFirst destroys the
    // entry that the reference points to.
    HttpResponse response = script.response;
    // With times set to 2, the first request leaves 1 remaining and the second reaches 0 and drops
    // the script. The following request then meets the next queued script or the normal logic.
    if (--script.remaining <= 0) found->removeFirst();
    return response;
}

void BackendTestServer::scriptNext(const QByteArray& method, const QString& path, HttpResponse response, int times) {
    // Scripts for the same method and path queue up and are used in the order they were added,
    // each until its count runs out.
    scripts_[QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path].append(Script{std::move(response), times});
}

// --- tables -----------------------------------------------------------------

void BackendTestServer::setTable(const QString& name, json rows, QStringList primaryKey) {
    // Replaces any rows and key columns stored under this name. Rows that are not a JSON array
    // become an empty table, so later code can iterate over them as an array.
    tables_[name] = Table{std::move(primaryKey), rows.is_array() ? std::move(rows) : json::array()};
    routeTable(name);
}

json BackendTestServer::table(const QString& name) const {
    // An unknown table reads as an empty array and is not created by asking for it.
    auto found = tables_.find(name);
    return found == tables_.end() ? json::array() : found->rows;
}

void BackendTestServer::routeTable(const QString& name) {
    const QString path = QStringLiteral("/rest/v1/") + name;
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST"), QByteArray("PATCH"), QByteArray("DELETE")}) {
        // The handler captures the name and not the table, so it looks the table up per request
        // and sees the rows of a later setTable.
        http_.route(method, path, [this, name](const HttpRequest& request) { return tableRequest(name, request); });
    }
}

HttpResponse BackendTestServer::tableRequest(const QString& name, const HttpRequest& request) {
    if (auto script = scripted(request)) return *script;
    if (!hasKey(request)) return restError(401, QString(), QStringLiteral("Invalid API key"));
    const QByteArray authorization = request.header("Authorization");
    // The bearer may be the api key itself, which stands for a client that is not signed in, or an
    // access token that has not expired. After revokeSessions, requests with an old token end here
    // with a 401.
    if (authorization != "Bearer " + key_.toUtf8() && !userForToken(authorization))
        return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));

    Table& table = tables_[name];
    QList<QPair<QString, QString>> filters;
    QString select;
    QString order;
    std::optional<int> limit;
    int offset = 0;
    QString onConflict;
    for (const auto& [key, value] : request.query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("select")) select = value;
        else if (key == QLatin1String("order")) order = value;
        else if (key == QLatin1String("limit")) limit = value.toInt();
        else if (key == QLatin1String("offset")) offset = value.toInt();
        else if (key == QLatin1String("on_conflict")) onConflict = value;
        else if (!kReserved.contains(key)) filters.append({key, value});
    }
    // A Range header overrides limit and offset from the query. Both ends are inclusive: "20-29"
    // gives offset 20 and limit 29 - 20 + 1 = 10.
    const QByteArray range = request.header("Range");
    if (!range.isEmpty()) {
        const QList<QByteArray> bounds = range.split('-');
        if (bounds.size() == 2) {
            offset = bounds[0].toInt();
            limit = bounds[1].toInt() - offset + 1;
        }
    }
    const QByteArray prefer = request.header("Prefer");
    const bool representation = prefer.contains("return=representation");
    // All filters must match. With no filters, all_of is true for every row, so a PATCH or DELETE
    // without them affects the whole table.
    const auto filtered = [&](const json& row) {
        return std::all_of(filters.begin(), filters.end(),
                           [&](const auto& filter) { return matches(row, filter.first, filter.second); });
    };
    // Shared answer for writes. Unless the client asked for the representation, the body is empty
    // and 200 turns into 204, while the 201 of an insert is kept.
    const auto answerRows = [&](int status, const json& rows) {
        if (!representation) return HttpResponse::text(status == 200 ? 204 : status, {});
        json out = json::array();
        for (const auto& row : rows) out.push_back(project(row, select));
        return HttpResponse::json(status, QByteArray::fromStdString(out.dump()));
    };

    if (request.method == "GET") {
        json rows = json::array();
        for (const auto& row : table.rows) {
            if (filtered(row)) rows.push_back(row);
        }
        if (!order.isEmpty()) {
            const QStringList terms = order.split(QLatin1Char(','), Qt::SkipEmptyParts);
            // Sorting works on a copy in a vector. The sort is stable, so rows that tie on all
            // terms stay in their stored order.
            std::vector<json> sorted(rows.begin(), rows.end());
            std::stable_sort(sorted.begin(), sorted.end(), [&](const json& a, const json& b) {
                for (const QString& term : terms) {
                    const QStringList parts = term.split(QLatin1Char('.'));
                    const std::string column = parts.value(0).toStdString();
                    const bool descending = parts.contains(QStringLiteral("desc"));
                    // Defaults follow PostgreSQL: nulls come last when ascending and first when
                    // descending, unless the term says otherwise.
                    const bool nullsFirst = parts.contains(QStringLiteral("nullsfirst")) ||
                                            (descending && !parts.contains(QStringLiteral("nullslast")));
                    const json x = a.contains(column) ? a[column] : json(nullptr);
                    const json y = b.contains(column) ? b[column] : json(nullptr);
                    // When exactly one side is null, the placement of nulls decides and the
                    // direction plays no further part. Two nulls count as equal and move on to the
                    // next term.
                    if (x.is_null() != y.is_null()) return x.is_null() ? nullsFirst : !nullsFirst;
                    if (x.is_null()) continue;
                    const int c = compareValues(x, text(y));
                    if (c != 0) return descending ? c > 0 : c < 0;
                }
                // Equal rows must compare as false in both directions, because the standard sort
                // requires a strict ordering.
                return false;
            });
            rows = json(sorted);
        }
        json page = json::array();
        // Paging comes after filtering and sorting. Offset 20 with limit 10 visits indexes 20 to
        // 29 and stops earlier if the rows run out. Projection waits until this point so that
        // filters and ordering can use columns the client did not select.
        for (int i = offset; i < static_cast<int>(rows.size()) && (!limit || i < offset + *limit); ++i)
            page.push_back(project(rows[static_cast<std::size_t>(i)], select));
        HttpResponse response = HttpResponse::json(range.isEmpty() ? 200 : 206, QByteArray::fromStdString(page.dump()));
        if (!range.isEmpty()) {
            const int last = offset + static_cast<int>(page.size()) - 1;
            response.headers.append({"Content-Range", QByteArray::number(offset) + '-' + QByteArray::number(last) + "/*"});
        }
        return response;
    }

    const json body = parse(request.body);
    if (request.method == "POST") {
        if (body.is_discarded() || !(body.is_object() || body.is_array()))
            return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        // A single object is wrapped in an array, so one loop serves both single and bulk inserts.
        const json incoming = body.is_array() ? body : json::array({body});
        const bool merge = prefer.contains("resolution=merge-duplicates");
        const bool ignore = prefer.contains("resolution=ignore-duplicates");
        // Rows collide on the columns named by on_conflict, or on the table's primary key if the
        // request names none.
        const QStringList conflict = onConflict.isEmpty() ? table.primaryKey : onConflict.split(QLatin1Char(','));
        json affected = json::array();
        // Changes go into a copy that replaces the table after the loop. A conflict on the third
        // row therefore returns 409 with the first two not stored either, which makes a bulk
        // insert all or nothing.
        json rows = table.rows;
        for (const auto& row : incoming) {
            // The search covers the working copy, so two incoming rows with the same key collide
            // with each other as well as with stored ones. A row that lacks a conflict column does
            // not collide.
            auto existing = std::find_if(rows.begin(), rows.end(), [&](const json& stored) {
                return std::all_of(conflict.begin(), conflict.end(), [&](const QString& column) {
                    const std::string c = column.trimmed().toStdString();
                    return row.contains(c) && stored.contains(c) && row[c] == stored[c];
                });
            });
            if (existing == rows.end()) {
                rows.push_back(row);
                affected.push_back(row);
            } else if (merge) {
                // The merge overwrites the keys present in the incoming row and keeps the others.
                // The merged row, not the incoming one, is reported as affected.
                existing->update(row);
                affected.push_back(*existing);
            } else if (!ignore) {
                // This is reached when neither merging nor ignoring was requested. With
                // ignore-duplicates, the row is skipped and left out of the affected rows.
                return restError(409, QStringLiteral("23505"),
                                 QStringLiteral("duplicate key value violates unique constraint \"%1_pkey\"").arg(name),
                                 json("Key already exists."));
            }
        }
        table.rows = rows;
        return answerRows(201, affected);
    }
    if (request.method == "PATCH") {
        if (!body.is_object()) return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        json affected = json::array();
        for (auto& row : table.rows) {
            // The filter sees the row before the update, so a PATCH may change the very column it
            // filters on and still report that row.
            if (!filtered(row)) continue;
            row.update(body);
            affected.push_back(row);
        }
        return answerRows(200, affected);
    }
    // DELETE
    json affected = json::array();
    json kept = json::array();
    // Each row goes to exactly one of the two arrays. The removed rows are needed for the answer
    // when the client asks for the representation.
    for (const auto& row : table.rows) (filtered(row) ? affected : kept).push_back(row);
    table.rows = kept;
    return answerRows(200, affected);
}

// --- procedures -------------------------------------------------------------

void BackendTestServer::setRpc(const QString& name, RpcHandler handler) {
    // The handler is stored by name and looked up when a call arrives, so a second setRpc with the
    // same name changes the behaviour of later calls.
    rpcs_[name] = std::move(handler);
    http_.route("POST", QStringLiteral("/rest/v1/rpc/") + name, [this, name](const HttpRequest& request) {
        const json params = request.body.isEmpty() ? json::object() : parse(request.body);
        // Calls are recorded before scripts and the key check, so rpcCalls also counts requests
        // that were answered with an error. An empty body is recorded as an empty object.
        rpcCalls_[name].append(params);
        if (auto script = scripted(request)) return *script;
        if (!hasKey(request)) return restError(401, QString(), QStringLiteral("Invalid API key"));
        return rpcs_[name](params);
    });
}

HttpResponse BackendTestServer::rpcResult(const json& value) {
    return HttpResponse::json(200, QByteArray::fromStdString(value.dump()));
}

HttpResponse BackendTestServer::restError(int status, const QString& code, const QString& message, const json& details,
                                          const json& hint) {
    // An empty code is sent as JSON null and not as an empty string, which is how the answer for
    // an invalid key reports that it has no code.
    json body{{"code", code.isEmpty() ? json(nullptr) : json(code.toStdString())},
              {"message", message.toStdString()},
              {"details", details},
              {"hint", hint}};
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

QList<json> BackendTestServer::rpcCalls(const QString& name) const { return rpcCalls_.value(name); }

// --- authentication ---------------------------------------------------------

QString BackendTestServer::addUser(const QString& email, const QString& password, json userMetadata, json appMetadata,
                                   bool confirmed) {
    User user;
    // Ids have the shape of a UUID, with the counter as twelve padded decimal digits. A counter of
    // 7 ends the id in 000000000007.
    user.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++counter_, 12, 10, QLatin1Char('0'));
    user.email = email.toLower();
    user.password = password;
    user.userMetadata = std::move(userMetadata);
    user.appMetadata = std::move(appMetadata);
    user.confirmed = confirmed;
    // Users are keyed by lower-case email. Adding an existing email replaces the whole user,
    // including its id and password.
    users_[user.email] = user;
    return user.id;
}

QString BackendTestServer::userId(const QString& email) const { return users_.value(email.toLower()).id; }

json BackendTestServer::user(const QString& email) const {
    // An unknown email yields a default-constructed User, so the object is still built and nothing
    // is inserted into users_. The password is left out of the result.
    const User user = users_.value(email.toLower());
    return {{"id", user.id.toStdString()},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", user.email.toStdString()},
            {"user_metadata", user.userMetadata},
            {"app_metadata", user.appMetadata}};
}

// Maps an Authorization header to the email of the signed-in user. A missing prefix, an unknown
// token and an expired one all give nullopt, so callers cannot tell which case it was.
std::optional<QString> BackendTestServer::userForToken(const QByteArray& authorization) const {
    if (!authorization.startsWith("Bearer ")) return std::nullopt;
    const QString token = QString::fromUtf8(authorization.mid(7));
    auto found = accessTokens_.find(token);
    if (found == accessTokens_.end()) return std::nullopt;
    // A token is already expired in the second its expiry names. With a lifetime of 0 seconds, a
    // session is therefore unusable as soon as it is issued.
    if (accessExpiry_.value(token) <= QDateTime::currentSecsSinceEpoch()) return std::nullopt;
    return found.value();
}

// Ends sessions without touching users, pending authorization codes or link tokens, so signing in
// again still works.
void BackendTestServer::revokeSessions() {
    accessTokens_.clear();
    accessExpiry_.clear();
    refreshTokens_.clear();
}

// Issues a new access and refresh token pair and registers both for the email. Earlier tokens of
// the same user stay valid, so callers that rotate must remove the old one themselves.
json BackendTestServer::sessionFor(const QString& email) {
    const QString access = randomToken(&counter_, "access-");
    const QString refresh = randomToken(&counter_, "refresh-");
    accessTokens_[access] = email;
    accessExpiry_[access] = QDateTime::currentSecsSinceEpoch() + tokenLifetime_;
    refreshTokens_[refresh] = email;
    return {{"access_token", access.toStdString()},
            {"token_type", "bearer"},
            {"expires_in", tokenLifetime_},
            {"expires_at", QDateTime::currentSecsSinceEpoch() + tokenLifetime_},
            {"refresh_token", refresh.toStdString()},
            {"user", user(email)}};
}

// Authentication errors use other keys than restError: code holds the numeric status, and the text
// code goes into error_code.
HttpResponse BackendTestServer::authError(int status, const QString& code, const QString& message) const {
    json body{{"code", status}, {"error_code", code.toStdString()}, {"msg", message.toStdString()}};
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

void BackendTestServer::routeAuth() {
    // Common start of most authentication routes: a scripted answer wins, then the api key is
    // checked. It returns nullopt when the route should go on. The lambda is copied into each
    // handler, as it would otherwise be gone once routeAuth returns.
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
            const QString email = field(body, "email");
            auto found = users_.find(email);
            // An unknown email and a wrong password get the same answer. The confirmation check
            // comes afterwards, so an unconfirmed account is revealed only to a request with the
            // right password.
            if (found == users_.end() || found->password != field(body, "password"))
                return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
            if (!found->confirmed)
                return authError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
            return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString token = field(body, "refresh_token");
            auto found = refreshTokens_.find(token);
            if (found == refreshTokens_.end())
                return authError(400, QStringLiteral("refresh_token_not_found"),
                                 QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
            // The email is copied out before the erase, which invalidates the iterator. A refresh
            // token works once, and using it again gives refresh_token_not_found.
            const QString email = found.value();
            refreshTokens_.erase(found);  // rotated
            return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
        }
        if (grant == QLatin1String("pkce")) {
            auto found = authCodes_.find(field(body, "auth_code"));
            if (found == authCodes_.end())
                return authError(404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state, no valid flow state found"));
            // The pair is bound by value, so both parts outlive the erase below. A wrong verifier
            // returns before that erase and leaves the code usable for another attempt, while a
            // successful exchange consumes it.
            const auto [email, challenge] = found.value();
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
        const QString email = field(body, "email");
        const QString password = field(body, "password");
        // Only a confirmed account blocks the sign-up. Signing up again with an unconfirmed one
        // goes on to addUser, which replaces the earlier user.
        if (users_.contains(email) && users_[email].confirmed)
            return authError(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        if (password.size() < 6)
            return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
        addUser(email, password, body.contains("data") ? body["data"] : json::object(),
                {{"provider", "email"}, {"providers", {"email"}}}, !confirmationRequired_);
        if (!confirmationRequired_) return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
        // The result has six digits, from 100000 to 999999. With counter_ at 3, it is 100000 + 21
        // = 100021.
        const QString code = QStringLiteral("%1").arg(100000 + counter_ * 7 % 900000);
        otps_[email] = code;
        // Remembered for the moment the link is opened. An empty value means the client did not
        // use PKCE, and the verify link then returns a session instead of a code.
        challenges_[email] = field(body, "code_challenge");
        const QString linkToken = randomToken(&counter_, "link-");
        linkTokens_[linkToken] = email;
        QUrl link = url();
        link.setPath(QStringLiteral("/auth/v1/verify"));
        link.setQuery(QStringLiteral("token=%1&type=signup").arg(linkToken));
        // Kept by email, so a later link for the same address replaces this entry. The answer
        // below carries the user alone, with no session until the address is confirmed.
        links_[email] = link;
        return HttpResponse::json(200, QByteArray::fromStdString(user(email).dump()));
    });

    http_.route("POST", QStringLiteral("/auth/v1/verify"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const json body = parse(request.body);
        const QString email = field(body, "email");
        // The test for an empty stored code matters: without it, a user with no pending code would
        // be let in by a request that has no token, since both sides would be empty strings.
        if (!users_.contains(email) || otps_.value(email).isEmpty() || otps_.value(email) != field(body, "token"))
            return authError(403, QStringLiteral("otp_expired"), QStringLiteral("Token has expired or is invalid"));
        // A code can be used once. Confirming the user and opening a session happen in the same
        // request.
        otps_.remove(email);
        users_[email].confirmed = true;
        return HttpResponse::json(200, QByteArray::fromStdString(sessionFor(email).dump()));
    });

    // The link of the e-mail, opened in a browser: back to the site with a code
    // (PKCE sign-up) or with the session in the fragment.
    http_.route("GET", QStringLiteral("/auth/v1/verify"), [this](const HttpRequest& request) {
        if (auto script = scripted(request)) return *script;
        const QString token = request.query.queryItemValue(QStringLiteral("token"));
        const QString type = request.query.queryItemValue(QStringLiteral("type"));
        // take removes the token as it reads it, so a link works once. A used or unknown token
        // gives an empty email and leads to the error redirect.
        const QString email = linkTokens_.take(token);
        QUrl target = siteUrl_;
        if (email.isEmpty()) {
            target.setFragment(QStringLiteral("error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired"));
            return redirect(target);
        }
        users_[email].confirmed = true;
        const QString challenge = challenges_.take(email);
        // A stored challenge means PKCE: the redirect carries a short code that is exchanged at
        // the token route with the matching verifier. Without one, the tokens travel in the
        // fragment, which browsers do not send to the site's server.
        if (!challenge.isEmpty()) {
            const QString code = randomToken(&counter_, "code-");
            authCodes_[code] = {email, challenge};
            target.setQuery(QStringLiteral("code=%1&type=%2").arg(code, type));
            return redirect(target);
        }
        const json session = sessionFor(email);
        target.setFragment(QStringLiteral("access_token=%1&expires_in=%2&refresh_token=%3&token_type=bearer&type=%4")
                               .arg(QString::fromStdString(session["access_token"].get<std::string>()))
                               .arg(tokenLifetime_)
                               .arg(QString::fromStdString(session["refresh_token"].get<std::string>()), type));
        return redirect(target);
    });

    http_.route("POST", QStringLiteral("/auth/v1/resend"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const QString email = field(parse(request.body), "email");
        // Replaces the pending code, so the previous one stops working. The counter is advanced
        // first to make the new code differ: 100021 at 3 is followed by 100028 at 4. Unknown
        // addresses get the same 200.
        if (users_.contains(email)) otps_[email] = QStringLiteral("%1").arg(100000 + ++counter_ * 7 % 900000);
        return HttpResponse::json(200, "{}");
    });

    http_.route("POST", QStringLiteral("/auth/v1/recover"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const json body = parse(request.body);
        const QString email = field(body, "email");
        if (users_.contains(email)) {
            // Overwrites a challenge left by an earlier sign-up or recovery, so opening a link
            // uses the latest one for that email. An unknown address changes nothing and receives
            // the same answer.
            challenges_[email] = field(body, "code_challenge");
            const QString linkToken = randomToken(&counter_, "link-");
            linkTokens_[linkToken] = email;
            QUrl link = url();
            link.setPath(QStringLiteral("/auth/v1/verify"));
            link.setQuery(QStringLiteral("token=%1&type=recovery").arg(linkToken));
            links_[email] = link;
        }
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
        // A missing or empty password leaves the account unchanged and the request still returns
        // the user. Other fields of the body are not applied.
        if (!password.isEmpty()) {
            if (password.size() < 6)
                return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
            users_[*email].password = password;
        }
        return HttpResponse::json(200, QByteArray::fromStdString(user(*email).dump()));
    });

    http_.route("POST", QStringLiteral("/auth/v1/logout"), [this, guard](const HttpRequest& request) {
        if (auto early = guard(request)) return *early;
        const QString token = QString::fromUtf8(request.header("Authorization").mid(7));
        // The token must still be valid, so logging out twice with the same token gives 401 the
        // second time.
        const auto email = userForToken(request.header("Authorization"));
        if (!email) return authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
        accessTokens_.remove(token);
        // Local scope: this session's refresh tokens go too; in this stand-in
        // a user has one session at a time.
        for (auto it = refreshTokens_.begin(); it != refreshTokens_.end();) {
            // erase returns the iterator to the next entry. Advancing the erased iterator instead
            // would be invalid.
            it = it.value() == *email ? refreshTokens_.erase(it) : std::next(it);
        }
        return HttpResponse::text(204, {});
    });

    http_.route("GET", QStringLiteral("/auth/v1/authorize"), [this](const HttpRequest& request) {
        if (auto script = scripted(request)) return *script;
        // Succeeds only when a test has set oauthUser_; otherwise the provider is reported as not
        // enabled. The api key is not checked on this route.
        if (!oauthUser_ || request.query.queryItemValue(QStringLiteral("provider")) != QLatin1String("google"))
            return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported provider: provider is not enabled"));
        const QString email = oauthUser_->toLower();
        // The first sign-in creates the account, and later ones reuse it together with its id and
        // metadata.
        if (!users_.contains(email))
            addUser(email, QString(), {{"display_name", "Google User"}}, {{"provider", "google"}, {"providers", {"google"}}});
        const QString code = randomToken(&counter_, "code-");
        authCodes_[code] = {email, request.query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded)};
        QUrl target(request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
        // The code is added to whatever query redirect_to already has, so the client's own
        // parameters survive the round trip.
        QUrlQuery query(target.query());
        query.addQueryItem(QStringLiteral("code"), code);
        target.setQuery(query);
        return redirect(target);
    });
}

// --- realtime ---------------------------------------------------------------

void BackendTestServer::onRealtimeConnection() {
    // One newConnection signal may stand for several waiting sockets, so the loop runs until
    // nextPendingConnection returns null.
    while (QWebSocket* socket = realtime_->nextPendingConnection()) {
        auto peer = std::make_shared<RealtimePeer>();
        peer->socket = socket;
        // Takes ownership away from the QWebSocketServer, which is otherwise the parent of the
        // sockets it returns.
        socket->setParent(this);
        peers_.append(peer);
        // The handlers capture a raw pointer because peers_ holds the shared one. Capturing the
        // shared pointer would keep the peer alive for as long as the connection exists.
        RealtimePeer* raw = peer.get();
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) { onRealtimeText(raw, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, raw] {
            for (qsizetype i = 0; i < peers_.size(); ++i) {
                if (peers_[i].get() == raw) {
                    // The socket is still emitting its signal here, so it must not be deleted
                    // directly; deleteLater waits for the event loop.
                    if (raw->socket) raw->socket->deleteLater();
                    peers_.removeAt(i);
                    break;
                }
            }
        });
    }
}

// Handles one channel message. Text that is not a JSON object is dropped. Objects are recorded and
// signalled before any reply, including events that get no answer below.
void BackendTestServer::onRealtimeText(RealtimePeer* peer, const QString& message) {
    const QByteArray bytes = message.toUtf8();
    const json in = parse(bytes);
    if (!in.is_object()) return;
    realtimeMessages_.append(in);
    emit realtimeMessage(in);
    const QString topic = field(in, "topic");
    const QString event = field(in, "event");
    const json ref = in.contains("ref") ? in["ref"] : json(nullptr);
    // Replies echo topic and ref, and join_ref when it was sent, which lets the client pair an
    // answer with its request.
    const auto reply = [&](const json& payload) {
        json out{{"topic", topic.toStdString()}, {"event", "phx_reply"}, {"payload", payload}, {"ref", ref}};
        if (in.contains("join_ref")) out["join_ref"] = in["join_ref"];
        if (peer->socket) peer->socket->sendTextMessage(QString::fromStdString(out.dump()));
    };
    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        // When heartbeatReplies_ is off, the heartbeat is still recorded but stays unanswered,
        // while the connection remains open.
        if (heartbeatReplies_) reply({{"status", "ok"}, {"response", json::object()}});
        return;
    }
    if (event == QLatin1String("phx_join")) {
        // A refused topic is not entered in joins, so pushChange and closeChannel pass this peer
        // over.
        if (joinErrors_.contains(topic)) {
            reply({{"status", "error"}, {"response", {{"reason", joinErrors_[topic].toStdString()}}}});
            return;
        }
        json changes = json::array();
        int id = 1000;
        const json config = in["payload"].value("config", json::object());
        for (const auto& binding : config.value("postgres_changes", json::array())) {
            json entry = binding;
            // Bindings are numbered in the order requested: the first gets 1001, the second 1002.
            // The client needs these ids to route changes, and pushChange relies on the first
            // being 1001.
            entry["id"] = ++id;
            changes.push_back(entry);
        }
        // Stores the ref of the join message, which closeChannel later sends back as both ref and
        // join_ref.
        peer->joins[topic] = text(ref);
        reply({{"status", "ok"}, {"response", {{"postgres_changes", changes}}}});
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        peer->joins.remove(topic);
        reply({{"status", "ok"}, {"response", json::object()}});
        return;
    }
}

void BackendTestServer::closeChannel(const QString& topic) {
    for (const auto& peer : peers_) {
        if (!peer->socket || !peer->joins.contains(topic)) continue;
        // take also forgets the topic, so no further changes are pushed to this peer until it
        // joins again. The socket itself stays open.
        const QString joinRef = peer->joins.take(topic);
        json message{{"topic", topic.toStdString()},
                     {"event", "phx_close"},
                     {"payload", json::object()},
                     {"ref", joinRef.toStdString()},
                     {"join_ref", joinRef.toStdString()}};
        peer->socket->sendTextMessage(QString::fromStdString(message.dump()));
    }
}

// Sends a change to each connected peer that has joined the topic. Schema and table are copied
// into the message and not checked against the bindings, and tables_ is left untouched, so a test
// that wants the stored rows to agree must set them as well.
void BackendTestServer::pushChange(const QString& topic, const QString& schema, const QString& table,
                                   const QString& type, const json& record) {
    for (const auto& peer : peers_) {
        if (!peer->socket || !peer->joins.contains(topic)) continue;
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

void BackendTestServer::dropRealtimeConnections() {
    // Iterates over a copy because aborting a socket can trigger the disconnected handler, which
    // removes the peer from peers_. The copied shared pointers also keep the peers alive during
    // the loop.
    const auto peers = peers_;
    for (const auto& peer : peers) {
        if (peer->socket) peer->socket->abort();
    }
}

int BackendTestServer::realtimeConnectionCount() const {
    int count = 0;
    // The condition adds 1 or 0. Peers whose socket is closing but not yet removed from the list
    // are not counted.
    for (const auto& peer : peers_) count += peer->socket && peer->socket->state() == QAbstractSocket::ConnectedState;
    return count;
}

QStringList BackendTestServer::joinedTopics() const {
    QStringList topics;
    // A topic joined by two peers appears twice, so the length of the list is the number of joins
    // and not of distinct topics.
    for (const auto& peer : peers_) topics << peer->joins.keys();
    return topics;
}

}  // namespace murvello::test
