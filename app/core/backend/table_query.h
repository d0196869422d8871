#pragma once

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace murvello::backend {

class BackendClient;

// One request to a table of the REST interface, built fluently and sent by
// execute(). See backend_client.h for examples.
class TableQuery {
public:
    enum class Method { select, insert, upsert, update, remove };
    enum class Nulls { unspecified, first, last };

    struct Filter {
        QString column;
        QString op;     // "eq", "gt", "is", "in"
        QString value;  // the operand as the interface writes it ("abc", "null", "(a,b)")
    };
    struct Ordering {
        QString column;
        bool ascending = true;
        Nulls nulls = Nulls::unspecified;
    };

    TableQuery(BackendClient* client, QString table);

    // Reads `columns` ("*" or "id, name"). After insert/upsert/update/remove it
    // asks for the affected rows back instead (Prefer: return=representation).
    TableQuery& select(const QString& columns = QStringLiteral("*"));
    // One object or an array of objects.
    TableQuery& insert(nlohmann::json rows);
    // Insert, or on a conflict of `onConflict` ("id" or "user_id,id") merge
    // into the existing row, or leave it alone when ignoreDuplicates.
    TableQuery& upsert(nlohmann::json rows, const QString& onConflict = {}, bool ignoreDuplicates = false);
    TableQuery& update(nlohmann::json values);
    TableQuery& remove();

    // Filters; values are JSON scalars (strings, numbers, booleans).
    TableQuery& eq(const QString& column, const nlohmann::json& value);
    TableQuery& gt(const QString& column, const nlohmann::json& value);
    // `value` is null, true or false.
    TableQuery& is(const QString& column, const nlohmann::json& value);
    TableQuery& in(const QString& column, const std::vector<nlohmann::json>& values);

    TableQuery& order(const QString& column, bool ascending = true, Nulls nulls = Nulls::unspecified);
    TableQuery& limit(int rows);
    // Rows from..to, both included, counted from 0 (sent as a Range header).
    TableQuery& range(int from, int to);

    // Sends it. Completes with the decoded answer: the array of rows for a
    // select or a write with select(), null for a write without. Throws
    // RestError, AuthError (the session could not be refreshed), NetworkError
    // or TimeoutError.
    QCoro::Task<nlohmann::json> execute() const;

    // What execute() sends, for the client and tests.
    Method method() const { return method_; }
    const QString& table() const { return table_; }
    const std::optional<QString>& columns() const { return columns_; }
    const nlohmann::json& body() const { return body_; }
    const std::vector<Filter>& filters() const { return filters_; }
    const std::vector<Ordering>& orderings() const { return orderings_; }
    const std::optional<int>& rowLimit() const { return limit_; }
    const std::optional<std::pair<int, int>>& rowRange() const { return range_; }
    const QString& onConflict() const { return onConflict_; }
    bool ignoreDuplicates() const { return ignoreDuplicates_; }

private:
    BackendClient* client_;
    QString table_;
    Method method_ = Method::select;
    std::optional<QString> columns_;
    nlohmann::json body_;
    std::vector<Filter> filters_;
    std::vector<Ordering> orderings_;
    std::optional<int> limit_;
    std::optional<std::pair<int, int>> range_;
    QString onConflict_;
    bool ignoreDuplicates_ = false;
};

}  // namespace murvello::backend
