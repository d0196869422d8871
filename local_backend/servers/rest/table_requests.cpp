// The table interface: /rest/v1/<table> read with filters, select, order and
// ranges, and written with inserts, upserts, updates and deletes, each a
// named step of one request.

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <utility>

#include "servers/backend_server.h"
#include "servers/http/request_limits.h"
#include "servers/json_fields.h"
#include "servers/rest/row_matching.h"
#include "servers/rest/table_call.h"

namespace murvello::local_backend {

using json = nlohmann::json;
using detail::SelectItem;

namespace table_requests {

QString unknownColumnMessage(const QString& table, const QString& column) {
    return QStringLiteral("column %1.%2 does not exist").arg(table, column);
}

HttpResponse unknownColumn(const QString& table, const QString& column) {
    return BackendServer::restError(400, QStringLiteral("42703"), unknownColumnMessage(table, column));
}

HttpResponse badRange(const QString& given) {
    return BackendServer::restError(400, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                                    json(QStringLiteral("Invalid range: %1").arg(given).toStdString()));
}

HttpResponse invalidJson() {
    return BackendServer::restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
}

// As the hosted interface answers a write the policies refuse: 401 for the
// key alone, 403 for a signed-in user.
HttpResponse refused(const rest::TableCall& call) {
    return BackendServer::restError(call.reach->userId.isEmpty() ? 401 : 403, QStringLiteral("42501"),
                                    QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(call.name));
}

// As the hosted grants: a row's key is never updated, and who a member row
// stands for is set by the procedures alone.
HttpResponse columnDenied(const rest::TableCall& call) {
    return BackendServer::restError(call.reach && call.reach->userId.isEmpty() ? 401 : 403, QStringLiteral("42501"),
                                    QStringLiteral("permission denied for table %1").arg(call.name));
}

const QStringList kOperators{QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("gt"), QStringLiteral("gte"),
                             QStringLiteral("lt"), QStringLiteral("lte"), QStringLiteral("is"), QStringLiteral("in")};

// A filter's "op.operand" (or "not.op.operand"); none when the operator is unknown.
std::optional<rest::FilterTerm> filterTerm(const QString& column, const QString& value) {
    rest::FilterTerm term{column, {}, {}, false};
    QString expression = value;
    if (expression.startsWith(QLatin1String("not."))) {
        term.negated = true;
        expression = expression.mid(4);
    }
    const qsizetype dot = expression.indexOf(QLatin1Char('.'));
    term.op = expression.left(dot);
    term.operand = dot < 0 ? QString() : expression.mid(dot + 1);
    if (dot < 0 || !kOperators.contains(term.op)) return std::nullopt;
    return term;
}

HttpResponse badFilter(const QString& value) {
    return BackendServer::restError(400, QStringLiteral("PGRST100"),
                                    QStringLiteral("\"failed to parse filter (%1)\" (line 1, column %2)").arg(value).arg(value.size()),
                                    json(QStringLiteral("unexpected \"%1\" expecting operator").arg(value).toStdString()));
}

// "column.desc.nullslast,other"; an error for a column the table lacks.
std::optional<HttpResponse> readOrder(const TableSchema& schema, const QString& order, std::vector<rest::OrderTerm>* terms) {
    for (const QString& term : order.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = term.trimmed().split(QLatin1Char('.'));
        const QString column = parts.value(0);
        if (!schema.column(column)) return unknownColumn(schema.name, column);
        const bool descending = parts.contains(QStringLiteral("desc"));
        // Postgres puts nulls last ascending and first descending unless told.
        const bool nullsFirst = parts.contains(QStringLiteral("nullsfirst")) ||
                                (descending && !parts.contains(QStringLiteral("nullslast")));
        terms->push_back(rest::OrderTerm{column.toStdString(), schema.column(column), descending, nullsFirst});
    }
    return std::nullopt;
}

// The Range header ("first-last" or "first-") narrows the page.
std::optional<HttpResponse> readRange(const QByteArray& range, rest::TableQuery* query) {
    if (range.isEmpty()) return std::nullopt;
    const QList<QByteArray> bounds = range.split('-');
    const auto first = limits::pageNumber(QString::fromLatin1(bounds.value(0)));
    const auto last = bounds.size() == 2 && !bounds[1].isEmpty() ? limits::pageNumber(QString::fromLatin1(bounds[1]))
                                                                  : std::optional<int>(INT_MAX);
    if (bounds.size() != 2 || !first || !last || *last < *first) return badRange(QString::fromLatin1(range));
    query->offset = *first;
    if (!bounds[1].isEmpty()) query->limit = std::min(query->limit.value_or(INT_MAX), *last - query->offset + 1);
    return std::nullopt;
}

// Orders the rows by the query's terms; each row's cells are read once, not
// at every comparison: a table of thousands of rows is paged through a
// request at a time.
void sortRows(std::vector<const json*>& rows, const std::vector<rest::OrderTerm>& terms) {
    if (terms.empty()) return;
    std::vector<std::vector<row_matching::SortCell>> keys;
    keys.reserve(rows.size());
    for (const json* row : rows) {
        std::vector<row_matching::SortCell> cells;
        for (const auto& term : terms)
            cells.push_back(row_matching::sortCell(term.schema, row->contains(term.column) ? (*row)[term.column] : json(nullptr)));
        keys.push_back(std::move(cells));
    }
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t t = 0; t < terms.size(); ++t) {
            const auto& term = terms[t];
            const row_matching::SortCell& x = keys[a][t];
            const row_matching::SortCell& y = keys[b][t];
            if (x.null != y.null) return x.null ? term.nullsFirst : !term.nullsFirst;
            if (x.null) continue;
            const int c = row_matching::compareSortCells(x, y);
            if (c != 0) return term.descending ? c > 0 : c < 0;
        }
        return false;
    });
    std::vector<const json*> sorted;
    sorted.reserve(rows.size());
    for (const std::size_t i : order) sorted.push_back(rows[i]);
    rows = std::move(sorted);
}

// Each written value against its column: known, and of the column's type.
std::optional<HttpResponse> checkPayload(const QString& name, const TableSchema& schema, const json& row) {
    for (const auto& item : row.items()) {
        const QString column = QString::fromStdString(item.key());
        const ColumnSchema* known = schema.column(column);
        if (!known)
            return BackendServer::restError(400, QStringLiteral("PGRST204"),
                                            QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(column, name));
        const json& value = item.value();
        if (known->isTimestamp() && !value.is_null() && !(value.is_string() && row_matching::instant(cellText(value))))
            return BackendServer::restError(400, QStringLiteral("22007"),
                                            QStringLiteral("invalid input syntax for type timestamp with time zone: \"%1\"")
                                                .arg(cellText(value)));
        const auto wrongType = [&](const char* type) {
            return BackendServer::restError(400, QStringLiteral("22P02"),
                                            QStringLiteral("invalid input syntax for type %1: \"%2\"")
                                                .arg(QLatin1String(type), cellText(value).left(200)));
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
}

bool sameKey(const json& a, const json& b, const QStringList& key) {
    return std::all_of(key.begin(), key.end(), [&](const QString& column) {
        const std::string c = column.toStdString();
        return a.contains(c) && b.contains(c) && !a[c].is_null() && a[c] == b[c];
    });
}

HttpResponse duplicate(const QString& name, const TableSchema& schema, const json& row, const QStringList& key) {
    QStringList values;
    for (const auto& c : key) values << cellText(row.value(c.toStdString(), json()));
    return BackendServer::restError(409, QStringLiteral("23505"),
                                    QStringLiteral("duplicate key value violates unique constraint \"%1_%2\"")
                                        .arg(name, key == schema.primaryKey ? QStringLiteral("pkey")
                                                                            : key.join(QLatin1Char('_')) + QStringLiteral("_key")),
                                    json(QStringLiteral("Key (%1)=(%2) already exists.")
                                             .arg(key.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")))
                                             .toStdString()));
}

// The columns an upsert meets stored rows on: on_conflict, else the primary key.
std::optional<HttpResponse> conflictTarget(const rest::TableCall& call, QStringList* conflict) {
    *conflict = call.schema.primaryKey;
    if (call.query.onConflict.isEmpty()) return std::nullopt;
    *conflict = call.query.onConflict.split(QLatin1Char(','));
    for (auto& column : *conflict) {
        column = column.trimmed();
        if (!call.schema.column(column)) return unknownColumn(call.name, column);
    }
    if (!call.schema.hasUniqueKey(*conflict))
        return BackendServer::restError(400, QStringLiteral("42P10"),
                                        QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT target"));
    return std::nullopt;
}

}  // namespace table_requests

using namespace table_requests;

bool rest::TableCall::visible(const json& row) const { return !reach || access::reaches(*reach, name, row); }

bool rest::TableCall::selected(const json& row) const {
    return visible(row) && std::all_of(query.filters.begin(), query.filters.end(), [&](const FilterTerm& term) {
               return row_matching::matches(schema.column(term.column), row, term.column, term.op, term.operand) != term.negated;
           });
}

HttpResponse BackendServer::restRequest(const HttpRequest& request) {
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

HttpResponse BackendServer::tableRequest(const QString& name, const HttpRequest& request) {
    if (auto script = scripted(request)) return *script;
    if (auto refusal = refusedCaller(request)) return *refusal;
    const auto found = tables_.constFind(name);
    if (found == tables_.constEnd())
        return restError(404, QStringLiteral("PGRST205"),
                         QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name));
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST" && request.method != "PATCH" &&
        request.method != "DELETE")
        return HttpResponse::text(405, {});

    rest::TableCall call{name, found->schema, {}, reachFor(name, request)};
    if (auto error = readTableQuery(call.schema, request, &call.query)) return *error;
    if (request.method == "GET" || request.method == "HEAD") return readRows(call, request.method == "HEAD");
    const json body = parseBody(request.body);
    if (request.method == "POST") return insertRows(call, body);
    if (request.method == "PATCH") return updateRows(call, body);
    return deleteRows(call);
}

// The key, and a bearer that is the key or a live access token.
std::optional<HttpResponse> BackendServer::refusedCaller(const HttpRequest& request) const {
    if (!hasKey(request)) return restError(401, QString(), QStringLiteral("Invalid API key"));
    const QByteArray authorization = request.header("Authorization");
    if (authorization != "Bearer " + key_.toUtf8() && !userForToken(authorization))
        return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    return std::nullopt;
}

// The rules apply to the hosted tables; a table of the test's own has none.
std::optional<access::Reach> BackendServer::reachFor(const QString& table, const HttpRequest& request) const {
    if (!accessRules_ || !backendTable(table)) return std::nullopt;
    return reachOf(accounts_.userIdForToken(request.header("Authorization")).value_or(QString()));
}

std::optional<HttpResponse> BackendServer::readTableQuery(const TableSchema& schema, const HttpRequest& request,
                                                          rest::TableQuery* query) const {
    QString select;
    QString order;
    for (const auto& [key, value] : request.query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("select")) {
            select = value;
        } else if (key == QLatin1String("order")) {
            order = value;
        } else if (key == QLatin1String("limit") || key == QLatin1String("offset")) {
            const auto number = limits::pageNumber(value);
            if (!number) return badRange(QStringLiteral("%1=%2").arg(key, value));
            if (key == QLatin1String("limit")) query->limit = *number;
            else query->offset = *number;
        } else if (key == QLatin1String("on_conflict")) {
            query->onConflict = value;
        } else if (key != QLatin1String("columns")) {
            const auto term = filterTerm(key, value);
            if (!term) return badFilter(value);
            if (!schema.column(key)) return unknownColumn(schema.name, key);
            query->filters.append(*term);
        }
    }
    auto items = parseSelect(select, limits::kMaxSelectDepth);
    if (!items)
        return restError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse select parameter (%1)\"").arg(select));
    if (auto error = checkSelect(schema, *items)) return error;
    query->select = std::move(*items);
    if (auto error = readOrder(schema, order, &query->order)) return error;
    if (auto error = readRange(request.header("Range"), query)) return error;
    const QByteArray prefer = request.header("Prefer");
    query->representation = prefer.contains("return=representation");
    query->counted = prefer.contains("count=exact");
    query->merge = prefer.contains("resolution=merge-duplicates");
    query->ignore = prefer.contains("resolution=ignore-duplicates");
    return std::nullopt;
}

HttpResponse BackendServer::readRows(const rest::TableCall& call, bool headOnly) const {
    const rest::TableQuery& query = call.query;
    std::vector<const json*> rows;
    for (const auto& row : storedRows(call.name)) {
        if (call.selected(row)) rows.push_back(&row);
    }
    sortRows(rows, query.order);
    const int total = static_cast<int>(rows.size());
    const int offset = query.offset;
    json page = json::array();
    const qint64 end = query.limit ? std::min<qint64>(total, qint64(offset) + *query.limit) : total;
    for (qint64 i = offset; i < end; ++i)
        page.push_back(project(call.schema, *rows[static_cast<std::size_t>(i)], query.select, call.reach));
    // The total is known only when asked for; without it a range answers 200.
    const QByteArray totalText = query.counted ? QByteArray::number(total) : QByteArray("*");
    if (query.counted && offset > 0 && offset >= total) {
        HttpResponse response = restError(416, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                                          json(QStringLiteral("An offset of %1 was requested, but there are only %2 rows.")
                                                   .arg(offset)
                                                   .arg(total)
                                                   .toStdString()));
        response.headers.append({"Content-Range", "*/" + totalText});
        return response;
    }
    const bool partial = query.counted && static_cast<int>(page.size()) < total;
    HttpResponse response = HttpResponse::json(partial ? 206 : 200, QByteArray::fromStdString(page.dump()));
    const QByteArray pageRange = page.empty() ? QByteArray("*")
                                              : QByteArray::number(offset) + '-' +
                                                    QByteArray::number(offset + qsizetype(page.size()) - 1);
    response.headers.append({"Content-Range", pageRange + '/' + totalText});
    if (headOnly) response.body.clear();
    return response;
}

HttpResponse BackendServer::insertRows(const rest::TableCall& call, const json& body) {
    if (body.is_discarded() || !(body.is_object() || body.is_array())) return invalidJson();
    const json incoming = body.is_array() ? body : json::array({body});
    for (const auto& row : incoming) {
        if (!row.is_object()) return invalidJson();
        if (auto error = checkPayload(call.name, call.schema, row)) return *error;
    }
    QStringList conflict;
    if (auto error = conflictTarget(call, &conflict)) return *error;
    // A member row makes its user a member: only an accepted invite
    // (device_pair, the procedures) does that.
    if (call.reach && call.name == QLatin1String("family_members")) {
        for (const auto& row : incoming) {
            if (!row.value("user_id", json()).is_null() || row.value("status", json()) == "active") return refused(call);
        }
    }
    QList<QStringList> uniqueKeys{call.schema.primaryKey};
    uniqueKeys += call.schema.uniqueKeys;
    json affected = json::array();
    json rows = storedRows(call.name);
    for (const auto& given : incoming) {
        const json row = withDefaults(call.schema, rows, given);
        // The row proposed is checked even when it meets a duplicate.
        if (!call.visible(row)) return refused(call);
        auto existing = std::find_if(rows.begin(), rows.end(), [&](const json& stored) { return sameKey(row, stored, conflict); });
        if (existing != rows.end() && (call.query.merge || call.query.ignore)) {
            if (call.query.merge) {
                // The stored row must be the caller's to update, and so must
                // the row it becomes.
                if (!call.visible(*existing)) return refused(call);
                existing->update(given);
                if (!call.visible(*existing)) return refused(call);
                affected.push_back(*existing);
            }
            continue;
        }
        for (const auto& key : uniqueKeys) {
            const bool clash = std::any_of(rows.begin(), rows.end(), [&](const json& stored) { return sameKey(row, stored, key); });
            if (clash) return duplicate(call.name, call.schema, row, key);
        }
        rows.push_back(row);
        affected.push_back(row);
    }
    replaceRows(call.name, std::move(rows));
    return answerRows(call, 201, affected);
}

HttpResponse BackendServer::updateRows(const rest::TableCall& call, const json& body) {
    if (!body.is_object()) return invalidJson();
    if (auto error = checkPayload(call.name, call.schema, body)) return *error;
    if (call.reach && call.name == QLatin1String("family_members") &&
        (body.contains("user_id") || body.contains("role") || body.contains("status")))
        return columnDenied(call);
    json affected = json::array();
    json rows = storedRows(call.name);
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        json& row = rows[i];
        if (!call.selected(row)) continue;
        for (const auto& column : call.schema.primaryKey) {
            const std::string c = column.toStdString();
            if (body.contains(c) && body[c] != row.value(c, json())) return columnDenied(call);
        }
        row.update(body);
        // An update may not move a row out of the caller's reach.
        if (!call.visible(row)) return refused(call);
        affected.push_back(row);
        changed.push_back(i);
    }
    for (const std::size_t i : changed) {
        for (const auto& key : call.schema.uniqueKeys) {
            for (std::size_t j = 0; j < rows.size(); ++j) {
                if (j != i && sameKey(rows[i], rows[j], key)) return duplicate(call.name, call.schema, rows[i], key);
            }
        }
    }
    if (!affected.empty()) replaceRows(call.name, std::move(rows));
    return answerRows(call, 200, affected);
}

HttpResponse BackendServer::deleteRows(const rest::TableCall& call) {
    json affected = json::array();
    json kept = json::array();
    for (const auto& row : storedRows(call.name)) (call.selected(row) ? affected : kept).push_back(row);
    if (!affected.empty()) replaceRows(call.name, std::move(kept));
    return answerRows(call, 200, affected);
}

// A write's rows in place of the stored ones, told to the realtime channels
// and to whoever keeps the data.
void BackendServer::replaceRows(const QString& name, json rows) {
    Table& table = tables_[name];
    const json before = std::exchange(table.rows, std::move(rows));
    channels_.publishDiff(name, before, table.rows);
    emit dataChanged();
}

HttpResponse BackendServer::answerRows(const rest::TableCall& call, int status, const json& rows) const {
    if (!call.query.representation) return HttpResponse::text(204, {});
    json out = json::array();
    for (const auto& row : rows) out.push_back(project(call.schema, row, call.query.select, call.reach));
    HttpResponse response = HttpResponse::json(status, QByteArray::fromStdString(out.dump()));
    response.headers.append({"Content-Range", out.empty() ? QByteArray("*/*") : "0-" + QByteArray::number(qsizetype(out.size()) - 1) + "/*"});
    return response;
}


std::optional<HttpResponse> BackendServer::checkSelect(const TableSchema& schema, const std::vector<SelectItem>& items) const {
    for (const auto& item : items) {
        if (!item.embed) {
            if (item.name == QLatin1String("*") || schema.column(item.name)) continue;
            return restError(400, QStringLiteral("42703"), unknownColumnMessage(schema.name, item.name));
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

std::optional<BackendServer::Relation> BackendServer::relationBetween(const TableSchema& from,
                                                                             const TableSchema& to) const {
    for (const auto& relation : from.relations) {
        if (relation.target == to.name) return Relation{relation.column, relation.targetColumn, false};
    }
    for (const auto& relation : to.relations) {
        if (relation.target == from.name) return Relation{relation.targetColumn, relation.column, true};
    }
    return std::nullopt;
}

json BackendServer::project(const TableSchema& schema, const json& row, const std::vector<SelectItem>& items,
                                const std::optional<access::Reach>& reach) const {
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
            if (reach && !access::reaches(*reach, item.name, other)) continue;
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

json BackendServer::withDefaults(const TableSchema& schema, const json& rows, const json& given) {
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

QString BackendServer::nowText() const {
    // timestamptz as the interface writes it: microseconds and a "+00:00" offset.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000")) + QStringLiteral("+00:00");
}

}  // namespace murvello::local_backend
