// The table interface: /rest/v1/<table> read with filters, select, order and
// ranges, and written with inserts, upserts, updates and deletes, each a
// named step of one request.

#include "servers/rest/table_interface.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "servers/http/json_answers.h"
#include "servers/http/json_fields.h"
#include "servers/http/request_limits.h"
#include "servers/rest/table_call.h"
#include "servers/schema/row_matching.h"

namespace murvello::local_backend::rest {

using json = nlohmann::json;
using detail::SelectItem;

namespace table_requests {

QString unknownColumnMessage(const QString& table, const QString& column) {
    return QStringLiteral("column %1.%2 does not exist").arg(table, column);
}

HttpResponse unknownColumn(const QString& table, const QString& column) {
    return restError(400, QStringLiteral("42703"), unknownColumnMessage(table, column));
}

HttpResponse badRange(const QString& given, int status = 400) {
    return restError(status, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                     json(QStringLiteral("Invalid range: %1").arg(given).toStdString()));
}

// The single object a caller asked for with Accept: application/vnd.pgrst.object+json.
HttpResponse notOneRow(std::size_t rows) {
    return restError(406, QStringLiteral("PGRST116"),
                     QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                     json(QStringLiteral("The result contains %1 rows").arg(rows).toStdString()));
}

HttpResponse tooManyRows() {
    return restError(
        400, QStringLiteral("54000"),
        QStringLiteral("The read would produce more than %1 rows; narrow it with filters, limit or a Range")
            .arg(TableInterface::kMaxReadRows));
}

HttpResponse tooManyBytes(qint64 bound) {
    return restError(400, QStringLiteral("54000"),
                     QStringLiteral("The read would answer more than %1 bytes; narrow it with select, filters, limit or a Range")
                         .arg(bound));
}

HttpResponse writeAnswerTooLarge(qint64 bound) {
    return restError(400, QStringLiteral("54000"),
                     QStringLiteral("The write's answer would be more than %1 bytes; nothing was written. Ask for "
                                    "return=minimal, narrow the select or write fewer rows at once")
                         .arg(bound));
}

// Thrown while rows are produced, as soon as a read passes kMaxReadRows.
struct ReadTooLarge {};
// Thrown while rows are produced, as soon as a read's answer passes kMaxAnswerBytes.
struct AnswerTooLarge {};

int embedsIn(const std::vector<SelectItem>& items) {
    int count = 0;
    for (const auto& item : items)
        if (item.embed) count += 1 + embedsIn(item.children);
    return count;
}

HttpResponse invalidJson() {
    return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
}

// As the hosted interface answers a write the policies refuse: 401 for the
// key alone, 403 for a signed-in user.
HttpResponse refused(const TableCall& call) {
    return restError(call.reach->userId.isEmpty() ? 401 : 403, QStringLiteral("42501"),
                     QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(call.name));
}

// As the hosted grants: a row's key is never updated, and who a member row
// stands for and an invite's code are set by the procedures alone.
HttpResponse columnDenied(const TableCall& call) {
    return restError(call.reach && call.reach->userId.isEmpty() ? 401 : 403, QStringLiteral("42501"),
                     QStringLiteral("permission denied for table %1").arg(call.name));
}

const QStringList kOperators{QStringLiteral("eq"), QStringLiteral("neq"), QStringLiteral("gt"), QStringLiteral("gte"),
                             QStringLiteral("lt"), QStringLiteral("lte"), QStringLiteral("is"), QStringLiteral("in")};

// A filter's "op.operand" (or "not.op.operand"); none when the operator is unknown.
std::optional<FilterTerm> filterTerm(const QString& column, const QString& value) {
    FilterTerm term{column, {}, {}, false};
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
    return restError(400, QStringLiteral("PGRST100"),
                     QStringLiteral("\"failed to parse filter (%1)\" (line 1, column %2)").arg(value).arg(value.size()),
                     json(QStringLiteral("unexpected \"%1\" expecting operator").arg(value).toStdString()));
}

// "column.desc.nullslast,other"; an error for a column the table lacks.
std::optional<HttpResponse> readOrder(const TableSchema& schema, const QString& order, std::vector<OrderTerm>* terms) {
    for (const QString& term : order.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = term.trimmed().split(QLatin1Char('.'));
        const QString column = parts.value(0);
        if (!schema.column(column)) return unknownColumn(schema.name, column);
        const bool descending = parts.contains(QStringLiteral("desc"));
        // Postgres puts nulls last ascending and first descending unless told.
        const bool nullsFirst = parts.contains(QStringLiteral("nullsfirst")) ||
                                (descending && !parts.contains(QStringLiteral("nullslast")));
        terms->push_back(OrderTerm{column.toStdString(), schema.column(column), descending, nullsFirst});
    }
    return std::nullopt;
}

// The Range header ("first-last" or "first-") narrows the page; bounds that
// do not fit a page number cannot be satisfied (416).
std::optional<HttpResponse> readRange(const QByteArray& range, TableQuery* query) {
    if (range.isEmpty()) return std::nullopt;
    const QList<QByteArray> bounds = range.split('-');
    const auto first = limits::pageNumber(QString::fromLatin1(bounds.value(0)));
    const auto last = bounds.size() == 2 && !bounds[1].isEmpty() ? limits::pageNumber(QString::fromLatin1(bounds[1]))
                                                                  : std::optional<int>(INT_MAX);
    if (bounds.size() == 2 && (!first || !last)) {
        // Whole numbers past what a page can reach: not satisfiable.
        static const QRegularExpression digits(QStringLiteral("^\\d+$"));
        const bool numbers = digits.match(QString::fromLatin1(bounds[0])).hasMatch() &&
                             (bounds[1].isEmpty() || digits.match(QString::fromLatin1(bounds[1])).hasMatch());
        if (numbers) return badRange(QString::fromLatin1(range), 416);
    }
    if (bounds.size() != 2 || !first || !last || *last < *first) return badRange(QString::fromLatin1(range));
    query->offset = *first;
    if (!bounds[1].isEmpty()) {
        const qint64 size = qint64(*last) - *first + 1;
        query->limit = int(std::min<qint64>(query->limit.value_or(INT_MAX), std::min<qint64>(size, INT_MAX)));
    }
    return std::nullopt;
}

// Each written value against its column: known, and of the column's type.
std::optional<HttpResponse> checkPayload(const QString& name, const TableSchema& schema, const json& row) {
    for (const auto& item : row.items()) {
        const QString column = QString::fromStdString(item.key());
        const ColumnSchema* known = schema.column(column);
        if (!known)
            return restError(400, QStringLiteral("PGRST204"),
                             QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(column, name));
        const json& value = item.value();
        if (known->isTimestamp() && !value.is_null() && !(value.is_string() && row_matching::instant(cellText(value))))
            return restError(400, QStringLiteral("22007"),
                             QStringLiteral("invalid input syntax for type timestamp with time zone: \"%1\"")
                                 .arg(cellText(value)));
        const auto wrongType = [&](const char* type) {
            return restError(400, QStringLiteral("22P02"),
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
            // A whole number past bigint, or a version that could not grow
            // any more (each change of a set raises it by one).
            if ((value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(LLONG_MAX)) ||
                (column == QLatin1String("version") && value.get<qint64>() == LLONG_MAX))
                return restError(400, QStringLiteral("22003"),
                                 QStringLiteral("value \"%1\" is out of range for column \"%2\"")
                                     .arg(cellText(value), column));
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
    return restError(409, QStringLiteral("23505"),
                     QStringLiteral("duplicate key value violates unique constraint \"%1_%2\"")
                         .arg(name, key == schema.primaryKey ? QStringLiteral("pkey")
                                                             : key.join(QLatin1Char('_')) + QStringLiteral("_key")),
                     json(QStringLiteral("Key (%1)=(%2) already exists.")
                              .arg(key.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")))
                              .toStdString()));
}

// Whether the payload names a column the procedures alone write: refused
// before any stored row is looked at, so the answer is the same whatever
// other families hold.
bool namesProcedureColumn(const TableSchema& schema, const json& row) {
    for (const auto& item : row.items()) {
        const ColumnSchema* column = schema.column(QString::fromStdString(item.key()));
        if (column && column->procedureOnly) return true;
    }
    return false;
}

// The columns an upsert meets stored rows on: on_conflict, else the primary key.
std::optional<HttpResponse> conflictTarget(const TableCall& call, QStringList* conflict) {
    *conflict = call.schema.primaryKey;
    if (call.query.onConflict.isEmpty()) return std::nullopt;
    *conflict = call.query.onConflict.split(QLatin1Char(','));
    for (auto& column : *conflict) {
        column = column.trimmed();
        if (!call.schema.column(column)) return unknownColumn(call.name, column);
    }
    if (!call.schema.hasUniqueKey(*conflict))
        return restError(400, QStringLiteral("42P10"),
                         QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT target"));
    return std::nullopt;
}

}  // namespace table_requests

using namespace table_requests;

bool TableCall::visible(const json& row) const { return !reach || access::reaches(*reach, name, row); }

bool TableCall::selected(const json& row) const {
    if (!visible(row)) return false;
    for (qsizetype i = 0; i < query.filters.size(); ++i) {
        const FilterTerm& term = query.filters[i];
        if (query.matchers[std::size_t(i)].matches(schema.column(term.column), row, term.column) == term.negated) return false;
    }
    return true;
}

HttpResponse TableInterface::answer(const HttpRequest& request) {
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

HttpResponse TableInterface::tableRequest(const QString& name, const HttpRequest& request) {
    if (auto script = scripted(request)) return *script;
    if (auto refusal = refusedCaller(request)) return *refusal;
    const TableSchema* schema = schemaOf(name);
    if (!schema)
        return restError(404, QStringLiteral("PGRST205"),
                         QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name));
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST" && request.method != "PATCH" &&
        request.method != "DELETE")
        return HttpResponse::text(405, {});

    TableCall call{name, *schema, {}, reachFor(name, request)};
    if (auto error = readTableQuery(call.schema, request, &call.query)) return *error;
    if (request.method == "GET" || request.method == "HEAD") return readRows(call, request.method == "HEAD");
    const json body = parseBody(request.body);
    // A write is whole or not at all: refused at any row, none of it stays,
    // and it is answered only once it is in the store.
    HttpResponse response;
    try {
        beginWrites();
        try {
            if (request.method == "POST") response = insertRows(call, body);
            else if (request.method == "PATCH") response = updateRows(call, body);
            else response = deleteRows(call);
        } catch (...) {
            endWrites(false);
            throw;
        }
        endWrites(response.status < 400);
    } catch (const SQLite::Exception& error) {
        response = storeFailure(name, error);
    }
    return response;
}

// A key the checks above missed is a conflict (the stored keys stay
// unique); anything else the store met is answered as what it is.
HttpResponse TableInterface::storeFailure(const QString& name, const SQLite::Exception& error) {
    switch (store::TableStore::failureOf(error)) {
    case store::TableStore::Failure::keyConflict:
        return restError(409, QStringLiteral("23505"),
                         name.isEmpty() ? QString::fromUtf8(error.what())
                                        : QStringLiteral("duplicate key value violates unique constraint on \"%1\"").arg(name),
                         json(error.what()));
    case store::TableStore::Failure::locked:
        return restError(503, QStringLiteral("55P03"), QString::fromUtf8(error.what()),
                         json("the data file is locked by another program"));
    case store::TableStore::Failure::other: break;
    }
    return restError(500, QStringLiteral("XX000"), QString::fromUtf8(error.what()));
}

// The key, and a bearer that is the key or a live access token.
std::optional<HttpResponse> TableInterface::refusedCaller(const HttpRequest& request) const {
    if (!hasKey(request)) return restError(401, QString(), QStringLiteral("Invalid API key"));
    const QByteArray authorization = request.header("Authorization");
    if (authorization != "Bearer " + house_.key().toUtf8() && !house_.userOf(authorization))
        return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    return std::nullopt;
}

// The rules apply to the hosted tables; a table of the test's own has none.
std::optional<access::Reach> TableInterface::reachFor(const QString& table, const HttpRequest& request) const {
    if (!house_.accessRules() || !backendTable(table)) return std::nullopt;
    return reachOf(house_.userOf(request.header("Authorization")).value_or(QString()));
}

std::optional<HttpResponse> TableInterface::readTableQuery(const TableSchema& schema, const HttpRequest& request,
                                                           TableQuery* query) const {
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
    // Each row meets every item of every list: a request's lists are bounded.
    qsizetype listItems = 0;
    for (const auto& term : query->filters) {
        query->matchers.emplace_back(term.op, term.operand);
        listItems += query->matchers.back().listSize();
    }
    if (listItems > limits::kMaxFilterListItems)
        return restError(400, QStringLiteral("54000"),
                         QStringLiteral("The filters' in lists hold more than %1 values; ask in several requests")
                             .arg(limits::kMaxFilterListItems));
    auto items = parseSelect(select, limits::kMaxSelectDepth);
    if (!items)
        return restError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse select parameter (%1)\"").arg(select));
    // Each embed is a lookup for every row read.
    if (embedsIn(*items) > limits::kMaxSelectEmbeds)
        return restError(400, QStringLiteral("54001"),
                         QStringLiteral("The select embeds more than %1 tables").arg(limits::kMaxSelectEmbeds));
    if (auto error = checkSelect(schema, *items)) return error;
    query->select = std::move(*items);
    if (auto error = readOrder(schema, order, &query->order)) return error;
    if (auto error = readRange(request.header("Range"), query)) return error;
    const QByteArray prefer = request.header("Prefer");
    query->representation = prefer.contains("return=representation");
    query->counted = prefer.contains("count=exact");
    query->merge = prefer.contains("resolution=merge-duplicates");
    query->ignore = prefer.contains("resolution=ignore-duplicates");
    query->object = request.header("Accept").contains("application/vnd.pgrst.object+json");
    return std::nullopt;
}

// The stored rows a call may touch, before its filters are applied: those an
// equality filter on an indexed column finds, else those within the caller's
// reach, else the whole table.
std::vector<store::StoredRow> TableInterface::candidates(const TableCall& call) const {
    for (const auto& term : call.query.filters) {
        if (term.negated || term.op != QLatin1String("eq") || !store().indexed(call.name, term.column)) continue;
        const ColumnSchema* column = call.schema.column(term.column);
        if (column && (column->isTimestamp() || column->type == ColumnSchema::Type::boolean)) continue;
        return store().where(call.name, term.column, {term.operand});
    }
    if (call.reach) {
        if (const auto bound = access::boundOf(*call.reach, call.name)) return store().where(call.name, bound->column, bound->values);
    }
    return store().all(call.name);
}

void TableInterface::scanCandidates(const TableCall& call, const std::function<bool(store::StoredRow&&)>& each,
                                    const QStringList& only) const {
    for (const auto& term : call.query.filters) {
        if (term.negated || term.op != QLatin1String("eq") || !store().indexed(call.name, term.column)) continue;
        const ColumnSchema* column = call.schema.column(term.column);
        if (column && (column->isTimestamp() || column->type == ColumnSchema::Type::boolean)) continue;
        store().scan(call.name, term.column, {term.operand}, each, only);
        return;
    }
    if (call.reach) {
        if (const auto bound = access::boundOf(*call.reach, call.name)) {
            store().scan(call.name, bound->column, bound->values, each, only);
            return;
        }
    }
    store().scan(call.name, QString(), {}, each, only);
}

// Two passes: the first finds which rows make the page (keeping their place
// and sort keys, not the rows), stopping as soon as the page is full and no
// total is asked for, or as soon as the page passes kMaxReadRows; the second
// produces the page's rows, refusing the read once its answer passes
// kMaxAnswerBytes. So a read costs about the rows it answers, and one that
// would be refused is refused before its rows are produced.
HttpResponse TableInterface::readRows(const TableCall& call, bool headOnly) const {
    const TableQuery& query = call.query;
    const qint64 offset = query.offset;
    // Rows past offset + kMaxReadRows make the read too large whatever comes after.
    const qint64 wanted = std::min<qint64>(query.limit.value_or(INT_MAX), qint64(kMaxReadRows) + 1);
    const qint64 keep = offset + wanted;
    struct Place {
        qint64 seq;
        std::vector<row_matching::SortCell> keys;
        qint64 longBytes = 0;  // what the row's long cells add to the answer, at least
    };
    std::vector<Place> places;
    qint64 total = 0;
    const auto before = [&](const Place& a, const Place& b) {
        for (std::size_t t = 0; t < query.order.size(); ++t) {
            const auto& term = query.order[t];
            const row_matching::SortCell& x = a.keys[t];
            const row_matching::SortCell& y = b.keys[t];
            if (x.null != y.null) return x.null ? term.nullsFirst : !term.nullsFirst;
            if (x.null) continue;
            const int c = row_matching::compareSortCells(x, y);
            if (c != 0) return term.descending ? c > 0 : c < 0;
        }
        return a.seq < b.seq;
    };
    // The first pass reads only the cells that decide which rows make the
    // page: those the filters and the order name, and the keys the access
    // rules go by (a row's id and its *_id columns).
    QStringList only;
    for (const auto& column : call.schema.columns)
        if (column.name == QLatin1String("id") || column.name.endsWith(QLatin1String("_id"))) only << column.name;
    for (const auto& term : query.filters)
        if (!only.contains(term.column)) only << term.column;
    for (const auto& term : query.order) {
        const QString column = QString::fromStdString(term.column);
        if (!only.contains(column)) only << column;
    }
    // The columns the answer shows of each row, by the key they are shown
    // as: the long cells among them make a lower bound of the answer's bytes.
    std::map<std::string, std::string> shown;
    for (const auto& item : query.select) {
        if (item.embed) continue;
        if (item.name == QLatin1String("*")) {
            for (const auto& column : call.schema.columns) shown[column.name.toStdString()] = column.name.toStdString();
        } else {
            shown[item.alias.toStdString()] = item.name.toStdString();
        }
    }
    const auto longBytes = [&](const json& longCells) {
        qint64 bytes = 0;
        if (!longCells.is_object()) return bytes;
        for (const auto& [key, column] : shown) {
            const auto found = longCells.find(column);
            if (found != longCells.end() && found->is_number_unsigned()) bytes += qint64(found->get<quint64>());
        }
        return bytes;
    };
    bool tooMany = false;
    scanCandidates(call, [&](store::StoredRow&& row) {
        if (!call.selected(row.doc)) return true;
        ++total;
        // The page would hold more rows than a read may produce: refused now.
        if (wanted > kMaxReadRows && total - offset > kMaxReadRows) {
            tooMany = true;
            return false;
        }
        if (query.order.empty()) {
            // Rows come in the order written: those before the page are only counted.
            if (total > offset && total <= keep) places.push_back(Place{row.seq, {}, longBytes(row.longCells)});
            return query.counted || total < keep;
        }
        Place place{row.seq, {}, longBytes(row.longCells)};
        place.keys.reserve(query.order.size());
        for (const auto& term : query.order)
            place.keys.push_back(row_matching::sortCell(term.schema, row.doc.contains(term.column) ? row.doc[term.column] : json(nullptr)));
        places.push_back(std::move(place));
        // Only the first `keep` in order can make the page.
        if (qint64(places.size()) >= 2 * keep + 1024) {
            std::nth_element(places.begin(), places.begin() + keep, places.end(), before);
            places.resize(std::size_t(keep));
        }
        return true;
    }, only);
    if (tooMany) return tooManyRows();
    if (!query.order.empty()) {
        if (qint64(places.size()) > keep) {
            std::nth_element(places.begin(), places.begin() + keep, places.end(), before);
            places.resize(std::size_t(keep));
        }
        std::sort(places.begin(), places.end(), before);
        places.erase(places.begin(), places.begin() + std::min<qint64>(offset, qint64(places.size())));
    }
    if (qint64(places.size()) > wanted) places.resize(std::size_t(wanted));
    if (qint64(places.size()) > kMaxReadRows) return tooManyRows();
    // Refused before the rows are produced when their long cells alone pass the bound.
    qint64 leastBytes = 0;
    for (const auto& place : places) leastBytes += place.longBytes;
    if (leastBytes > maxAnswerBytes_) return tooManyBytes(maxAnswerBytes_);

    std::string body = "[";
    ReadBudget budget;
    std::size_t pageSize = 0;
    try {
        // A batch at a time: its rows and their embeds each in a few lookups.
        constexpr std::size_t kBatch = 100;
        for (std::size_t first = 0; first < places.size(); first += kBatch) {
            std::vector<qint64> seqs;
            for (std::size_t i = first; i < std::min(places.size(), first + kBatch); ++i) seqs.push_back(places[i].seq);
            const std::vector<store::StoredRow> rows = store().rowsAt(call.name, seqs);
            const EmbedRows embeds = embeddedRows(call.schema, rows, query.select);
            for (const auto& row : rows) {
                ++budget.rows;
                budget.embeddedBytes = 0;
                const std::string text = project(call.schema, row.doc, query.select, call.reach, &budget, &embeds).dump();
                budget.bytes += qint64(text.size()) + 1;
                if (budget.bytes > maxAnswerBytes_) throw AnswerTooLarge{};
                if (body.size() > 1) body += ',';
                body += text;
                ++pageSize;
            }
        }
    } catch (const ReadTooLarge&) {
        return tooManyRows();
    } catch (const AnswerTooLarge&) {
        return tooManyBytes(maxAnswerBytes_);
    }
    body += ']';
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
    if (query.object && pageSize != 1) return notOneRow(pageSize);
    const bool partial = query.counted && qint64(pageSize) < total;
    HttpResponse response = HttpResponse::json(
        partial ? 206 : 200, QByteArray::fromStdString(query.object ? body.substr(1, body.size() - 2) : body));
    const QByteArray pageRange = pageSize == 0 ? QByteArray("*")
                                               : QByteArray::number(offset) + '-' +
                                                     QByteArray::number(offset + qsizetype(pageSize) - 1);
    response.headers.append({"Content-Range", pageRange + '/' + totalText});
    if (headOnly) response.body.clear();
    return response;
}

namespace table_requests {

// The stored rows holding the row's values of the key (none when the row
// leaves one of them null), through the key's index.
std::vector<store::StoredRow> sameKeyRows(const store::TableStore& store, const QString& table, const json& row,
                                          const QStringList& key) {
    std::vector<store::StoredRow> found;
    if (key.isEmpty()) return found;
    const std::string first = key.first().toStdString();
    const auto it = row.find(first);
    if (it == row.end() || it->is_null()) return found;
    const auto text = store::TableStore::keyText(*it);
    for (auto& stored : text ? store.where(table, key.first(), {*text}) : store.all(table)) {
        if (sameKey(row, stored.doc, key)) found.push_back(std::move(stored));
    }
    return found;
}

// A key of the row that another stored row (not the one at `self`) holds too.
std::optional<QStringList> clashingKey(const store::TableStore& store, const QString& table, const TableSchema& schema,
                                       const json& row, qint64 self, const QStringList& known = {}) {
    QList<QStringList> keys{schema.primaryKey};
    keys += schema.uniqueKeys;
    for (const auto& key : keys) {
        // A key just looked up and found free.
        if (!known.isEmpty() && key == known) continue;
        for (const auto& other : sameKeyRows(store, table, row, key))
            if (other.seq != self) return key;
    }
    return std::nullopt;
}

bool keyChanged(const TableSchema& schema, const json& before, const json& after) {
    return std::any_of(schema.primaryKey.begin(), schema.primaryKey.end(), [&](const QString& column) {
        const std::string c = column.toStdString();
        return before.value(c, json()) != after.value(c, json());
    });
}

}  // namespace table_requests

HttpResponse TableInterface::insertRows(const TableCall& call, const json& body) {
    if (body.is_discarded() || !(body.is_object() || body.is_array())) return invalidJson();
    const json incoming = body.is_array() ? body : json::array({body});
    for (const auto& row : incoming) {
        if (!row.is_object()) return invalidJson();
        if (auto error = checkPayload(call.name, call.schema, row)) return *error;
        if (call.reach && namesProcedureColumn(call.schema, row)) return columnDenied(call);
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
    json affected = json::array();
    json inserted = json::array();
    json before = json::array();
    json after = json::array();
    for (const auto& given : incoming) {
        const json row = withDefaults(call.schema, given);
        // The row proposed is checked even when it meets a duplicate.
        if (!call.visible(row)) return refused(call);
        const auto existing = sameKeyRows(store(), call.name, row, conflict);
        if (!existing.empty() && (call.query.merge || call.query.ignore)) {
            if (call.query.merge) {
                const store::StoredRow& stored = existing.front();
                // The stored row must be the caller's to update, and so must
                // the row it becomes; as an update, it keeps its key.
                if (!call.visible(stored.doc)) return refused(call);
                json merged = stored.doc;
                merged.update(given);
                if (keyChanged(call.schema, stored.doc, merged)) return columnDenied(call);
                if (!call.visible(merged)) return refused(call);
                if (const auto key = clashingKey(store(), call.name, call.schema, merged, stored.seq))
                    return duplicate(call.name, call.schema, merged, *key);
                store().update(call.name, stored.seq, merged);
                before.push_back(stored.doc);
                after.push_back(merged);
                affected.push_back(merged);
            }
            continue;
        }
        if (const auto key = clashingKey(store(), call.name, call.schema, row, -1, existing.empty() ? conflict : QStringList()))
            return duplicate(call.name, call.schema, row, *key);
        store().insert(call.name, row);
        inserted.push_back(row);
        affected.push_back(row);
    }
    publish(call.name, json::array(), std::move(inserted));
    publish(call.name, std::move(before), std::move(after));
    return answerRows(call, 201, affected);
}

HttpResponse TableInterface::updateRows(const TableCall& call, const json& body) {
    if (!body.is_object()) return invalidJson();
    if (auto error = checkPayload(call.name, call.schema, body)) return *error;
    if (call.reach && call.name == QLatin1String("family_members") &&
        (body.contains("user_id") || body.contains("role") || body.contains("status")))
        return columnDenied(call);
    if (call.reach && namesProcedureColumn(call.schema, body)) return columnDenied(call);
    json affected = json::array();
    json before = json::array();
    for (const auto& stored : candidates(call)) {
        if (!call.selected(stored.doc)) continue;
        json row = stored.doc;
        row.update(body);
        if (keyChanged(call.schema, stored.doc, row)) return columnDenied(call);
        // An update may not move a row out of the caller's reach.
        if (!call.visible(row)) return refused(call);
        store().update(call.name, stored.seq, row);
        before.push_back(stored.doc);
        affected.push_back(row);
    }
    // Checked once every row is written: rows of one update may trade keys.
    for (const auto& row : affected) {
        QList<QStringList> keys{call.schema.primaryKey};
        keys += call.schema.uniqueKeys;
        for (const auto& key : keys) {
            if (sameKeyRows(store(), call.name, row, key).size() > 1) return duplicate(call.name, call.schema, row, key);
        }
    }
    publish(call.name, std::move(before), affected);
    return answerRows(call, 200, affected);
}

HttpResponse TableInterface::deleteRows(const TableCall& call) {
    json affected = json::array();
    for (const auto& stored : candidates(call)) {
        if (!call.selected(stored.doc)) continue;
        store().remove(call.name, stored.seq);
        affected.push_back(stored.doc);
    }
    publish(call.name, affected, json::array());
    return answerRows(call, 200, affected);
}

HttpResponse TableInterface::answerRows(const TableCall& call, int status, const json& rows) const {
    if (!call.query.representation) return HttpResponse::text(204, {});
    if (call.query.object && rows.size() != 1) return notOneRow(rows.size());
    // Bounded as a read's answer is: refused, the write is then undone with
    // it (an error answer keeps nothing of its request), so a caller never
    // sees a failure for a write that was made.
    std::string body = "[";
    for (const auto& row : rows) {
        if (body.size() > 1) body += ',';
        body += project(call.schema, row, call.query.select, call.reach).dump();
        if (qint64(body.size()) + 1 > maxAnswerBytes_) return writeAnswerTooLarge(maxAnswerBytes_);
    }
    body += ']';
    HttpResponse response =
        HttpResponse::json(status, QByteArray::fromStdString(call.query.object ? body.substr(1, body.size() - 2) : body));
    response.headers.append({"Content-Range", rows.empty() ? QByteArray("*/*") : "0-" + QByteArray::number(qsizetype(rows.size()) - 1) + "/*"});
    return response;
}

// Embeds must name related tables, and no path of embeds may come back to a
// table it has passed: each level would multiply the rows of the one before.
std::optional<HttpResponse> TableInterface::checkSelect(const TableSchema& schema, const std::vector<SelectItem>& items) const {
    struct Step {
        static std::optional<HttpResponse> check(const TableInterface& tables, const TableSchema& schema,
                                                 const std::vector<SelectItem>& items, QStringList path) {
            path << schema.name;
            for (const auto& item : items) {
                if (!item.embed) {
                    if (item.name == QLatin1String("*") || schema.column(item.name)) continue;
                    return restError(400, QStringLiteral("42703"), unknownColumnMessage(schema.name, item.name));
                }
                const TableSchema* related = tables.schemaOf(item.name);
                if (!related || !tables.relationBetween(schema, *related))
                    return restError(400, QStringLiteral("PGRST200"),
                                     QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache")
                                         .arg(schema.name, item.name),
                                     json(QStringLiteral("Searched for a foreign key relationship between '%1' and '%2' in the "
                                                         "schema 'public', but no matches were found.")
                                              .arg(schema.name, item.name)
                                              .toStdString()));
                if (path.contains(item.name))
                    return restError(400, QStringLiteral("54001"),
                                     QStringLiteral("'%1' is embedded again inside itself (%2); a table may appear once "
                                                    "on each path of embeds")
                                         .arg(item.name, (path + QStringList{item.name}).join(QStringLiteral(" > "))));
                if (auto error = check(tables, *related, item.children, path)) return error;
            }
            return std::nullopt;
        }
    };
    return Step::check(*this, schema, items, {});
}

std::optional<TableInterface::Relation> TableInterface::relationBetween(const TableSchema& from,
                                                                       const TableSchema& to) const {
    for (const auto& relation : from.relations) {
        if (relation.target == to.name) return Relation{relation.column, relation.targetColumn, false};
    }
    for (const auto& relation : to.relations) {
        if (relation.target == from.name) return Relation{relation.targetColumn, relation.column, true};
    }
    return std::nullopt;
}

TableInterface::EmbedRows TableInterface::embeddedRows(const TableSchema& schema, const std::vector<store::StoredRow>& rows,
                                                      const std::vector<SelectItem>& items) const {
    EmbedRows out;
    for (const auto& item : items) {
        if (!item.embed) continue;
        const Relation relation = *relationBetween(schema, *schemaOf(item.name));
        const std::string mine = relation.column.toStdString();
        QStringList keys;
        QSet<QString> seen;
        for (const auto& row : rows) {
            const auto found = row.doc.find(mine);
            if (found == row.doc.end()) continue;
            const auto text = store::TableStore::keyText(*found);
            if (text && !seen.contains(*text)) {
                seen.insert(*text);
                keys << *text;
            }
        }
        auto& byKey = out[&item];
        const std::string theirs = relation.targetColumn.toStdString();
        std::size_t fetched = 0;
        for (auto& other : store().where(item.name, relation.targetColumn, keys)) {
            const auto found = other.doc.find(theirs);
            if (found == other.doc.end()) continue;
            const auto text = store::TableStore::keyText(*found);
            if (!text) continue;
            // More than a read may produce, whatever the rules leave out of it.
            if (++fetched > std::size_t(kMaxReadRows)) throw ReadTooLarge{};
            byKey[*text].push_back(std::move(other.doc));
        }
    }
    return out;
}

json TableInterface::project(const TableSchema& schema, const json& row, const std::vector<SelectItem>& items,
                             const std::optional<access::Reach>& reach, ReadBudget* budget, const EmbedRows* embeds) const {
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
        const TableSchema& related = *schemaOf(item.name);
        const Relation relation = *relationBetween(schema, related);
        const std::string mine = relation.column.toStdString();
        const json key = row.contains(mine) ? row[mine] : json(nullptr);
        json embedded = relation.toMany ? json::array() : json(nullptr);
        if (!key.is_null()) {
            int found = 0;
            // Found for the whole batch already, when the key is one a lookup finds.
            const auto prefetched = embeds ? embeds->find(&item) : EmbedRows::const_iterator();
            const auto keyText = store::TableStore::keyText(key);
            json owned;
            std::vector<const json*> looked;
            if (!embeds || prefetched == embeds->end() || !keyText) {
                owned = rowsWhere(item.name, relation.targetColumn, key);
                for (const auto& other : owned) looked.push_back(&other);
            } else if (const auto hit = prefetched->second.constFind(*keyText); hit != prefetched->second.constEnd()) {
                const std::string theirs = relation.targetColumn.toStdString();
                for (const auto& other : *hit) {
                    const auto cell = other.find(theirs);
                    if (cell != other.end() && *cell == key) looked.push_back(&other);
                }
            }
            for (const json* candidate : looked) {
                const json& other = *candidate;
                // Embedded rows pass the same rules as rows read directly.
                if (reach && !access::reaches(*reach, item.name, other)) continue;
                ++found;
                if (budget && ++budget->rows > kMaxReadRows) throw ReadTooLarge{};
                const json projected = project(related, other, item.children, reach, budget);
                if (budget) {
                    // Counted before the row that holds it is whole: one row's
                    // embeds alone could otherwise grow past any bound.
                    budget->embeddedBytes += qint64(projected.dump().size());
                    if (budget->bytes + budget->embeddedBytes > maxAnswerBytes_) throw AnswerTooLarge{};
                }
                if (!relation.toMany) {
                    embedded = projected;
                    break;
                }
                embedded.push_back(projected);
            }
            // A lookup that finds nothing is work all the same.
            if (found == 0 && budget && ++budget->rows > kMaxReadRows) throw ReadTooLarge{};
        } else if (budget && ++budget->rows > kMaxReadRows) {
            throw ReadTooLarge{};
        }
        out[item.alias.toStdString()] = embedded;
    }
    return out;
}

json TableInterface::withDefaults(const TableSchema& schema, const json& given) {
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
        case ColumnSchema::Kind::serial: row[name] = nextSerial(schema.name, column.name); break;
        }
    }
    return row;
}

QString TableInterface::nowText() const {
    // timestamptz as the interface writes it: microseconds and a "+00:00" offset.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000")) + QStringLiteral("+00:00");
}

}  // namespace murvello::local_backend::rest
