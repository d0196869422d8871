/*
 * Collects the parts of one table request as plain data and hands the whole to the client. Each
 * builder call stores its part and returns the same object so that calls chain; nothing is sent
 * before execute(). Filters and orderings pile up in call order, while the method, body, columns,
 * limit and range keep the last value given. Filter operands are put into their written form at
 * once, so later steps see only text.
 */
#include "core/backend/table_query.h"

#include "core/backend/backend_client.h"

namespace murvello::backend {

namespace {

// A string is taken without the quotes that dump() would add: "abc" gives abc, 5 gives 5 and true
// gives true.
QString scalarText(const nlohmann::json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("null");
    return QString::fromStdString(value.dump());
}

// A list item is quoted when it holds a character the list syntax reserves.
QString listItem(const nlohmann::json& value) {
    const QString text = scalarText(value);
    static const QString reserved = QStringLiteral(",.:()\" \\");
    // Empty text counts as not plain and goes out as "", since an unquoted empty item would leave
    // nothing between the commas.
    bool plain = !text.isEmpty();
    for (QChar c : text) {
        if (reserved.contains(c)) {
            plain = false;
            break;
        }
    }
    if (plain) return text;
    QString quoted = text;
    // Backslashes are doubled before the quotes are escaped; the other way round would double the
    // backslashes just added. The text a"b ends as "a\"b".
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

TableQuery::TableQuery(BackendClient* client, QString table) : client_(client), table_(std::move(table)) {}

TableQuery& TableQuery::select(const QString& columns) {
    // Spaces outside quotes mean nothing to the interface; drop them as its
    // own clients do so that "id, name" and "id,name" send the same request.
    QString compact;
    bool quoted = false;
    for (QChar c : columns) {
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (!quoted && c.isSpace()) continue;
        compact += c;
    }
    // method_ stays as it was, so select() after a write keeps the write and only adds the columns
    // to return.
    columns_ = compact;
    return *this;
}

TableQuery& TableQuery::insert(nlohmann::json rows) {
    method_ = Method::insert;
    body_ = std::move(rows);
    return *this;
}

TableQuery& TableQuery::upsert(nlohmann::json rows, const QString& onConflict, bool ignoreDuplicates) {
    method_ = Method::upsert;
    body_ = std::move(rows);
    onConflict_ = onConflict;
    ignoreDuplicates_ = ignoreDuplicates;
    return *this;
}

TableQuery& TableQuery::update(nlohmann::json values) {
    method_ = Method::update;
    body_ = std::move(values);
    return *this;
}

TableQuery& TableQuery::remove() {
    method_ = Method::remove;
    return *this;
}

TableQuery& TableQuery::eq(const QString& column, const nlohmann::json& value) {
    filters_.push_back({column, QStringLiteral("eq"), scalarText(value)});
    return *this;
}

TableQuery& TableQuery::gt(const QString& column, const nlohmann::json& value) {
    filters_.push_back({column, QStringLiteral("gt"), scalarText(value)});
    return *this;
}

TableQuery& TableQuery::is(const QString& column, const nlohmann::json& value) {
    filters_.push_back({column, QStringLiteral("is"), scalarText(value)});
    return *this;
}

TableQuery& TableQuery::in(const QString& column, const std::vector<nlohmann::json>& values) {
    QStringList items;
    for (const auto& value : values) items << listItem(value);
    // The values 1 and "a,b" give (1,"a,b"); an empty vector gives ().
    filters_.push_back({column, QStringLiteral("in"), QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')')});
    return *this;
}

TableQuery& TableQuery::order(const QString& column, bool ascending, Nulls nulls) {
    orderings_.push_back({column, ascending, nulls});
    return *this;
}

TableQuery& TableQuery::limit(int rows) {
    limit_ = rows;
    return *this;
}

TableQuery& TableQuery::range(int from, int to) {
    range_ = std::make_pair(from, to);
    return *this;
}

QCoro::Task<nlohmann::json> TableQuery::execute() const {
    // The query is copied into the request's own frame: the builder is
    // usually a temporary that is gone before the answer comes.
    return client_->executeQuery(*this);
}

}  // namespace murvello::backend
