#pragma once

// The small typed layer over SQLite that every table of the local database uses:
// values that reach SQL only as bound parameters, change records whose absent
// columns are neither written nor overwritten, result rows read by column name,
// and a connection that knows which tables each statement read and changed, so
// that watched queries run again exactly when a table they read was written.
//
// Everything in this header runs on the database worker thread (see
// database.h); nothing here is thread-safe on its own.

#include <QDateTime>
#include <QList>
#include <QString>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace murvello {

// ---------------------------------------------------------------------------
// Values

// One value bound to a statement parameter: NULL, a whole number, a real or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, QString>;

// Timestamps are whole seconds since the Unix epoch; the fraction of a second is
// dropped (truncated towards zero), so a value read back is the same instant to the second.
std::int64_t toDbSeconds(const QDateTime& instant);
QDateTime fromDbSeconds(std::int64_t seconds);  // UTC

inline SqlValue toSql(std::monostate) { return std::monostate{}; }
inline SqlValue toSql(std::nullopt_t) { return std::monostate{}; }
inline SqlValue toSql(std::int64_t v) { return v; }
inline SqlValue toSql(int v) { return static_cast<std::int64_t>(v); }
inline SqlValue toSql(bool v) { return static_cast<std::int64_t>(v ? 1 : 0); }
inline SqlValue toSql(double v) { return v; }
inline SqlValue toSql(const QString& v) { return v; }
inline SqlValue toSql(const char* v) { return QString::fromUtf8(v); }
inline SqlValue toSql(const std::string& v) { return QString::fromStdString(v); }
inline SqlValue toSql(const QDateTime& v) { return toDbSeconds(v); }
inline SqlValue toSql(const SqlValue& v) { return v; }
template <class T>
SqlValue toSql(const std::optional<T>& v) {
    if (!v) return std::monostate{};
    return toSql(*v);
}

using SqlArgs = std::vector<SqlValue>;

// Builds an argument list from plain values: sqlArgs(id, name, QDateTime::currentDateTimeUtc()).
template <class... Ts>
SqlArgs sqlArgs(const Ts&... values) {
    return SqlArgs{toSql(values)...};
}

// ---------------------------------------------------------------------------
// Change records

// One column of a change record: either absent, or present with a value. For a
// nullable column T is std::optional<X>, so a present value may be NULL:
//   record.name = QString("x");   // present
//   record.name = std::nullopt;   // present, NULL
//   record.name = absent;         // absent (the default)
struct AbsentTag {};
inline constexpr AbsentTag absent{};

template <class T>
class Value {
public:
    Value() = default;
    Value(AbsentTag) {}
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Value> &&
                 !std::is_same_v<std::decay_t<U>, AbsentTag>)
    Value(U&& value) : value_(std::in_place, std::forward<U>(value)) {}

    bool present() const { return value_.has_value(); }
    const T& get() const { return value_.value(); }
    bool operator==(const Value&) const = default;

private:
    std::optional<T> value_;
};

// A column name with the value to write.
struct ColumnValue {
    std::string column;
    SqlValue value;
};
using ColumnValues = std::vector<ColumnValue>;

// Adds the column to `out` when the record holds a value for it.
template <class T>
void addIfPresent(ColumnValues& out, const char* column, const Value<T>& field) {
    if (field.present()) out.push_back({column, toSql(field.get())});
}

// Refuses a change record, before any statement runs, that lacks a column the
// table requires on insert (NOT NULL, no default, not generated).
void requireColumns(const char* table, const ColumnValues& values,
                    std::span<const char* const> required);
inline void requireColumns(const char* table, const ColumnValues& values,
                           std::initializer_list<const char*> required) {
    requireColumns(table, values, std::span<const char* const>(required.begin(), required.size()));
}

// Raised for a change record that cannot be written (a missing required column).
class InvalidRecordError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ---------------------------------------------------------------------------
// Result rows

// Raised when a row does not have the shape its row type needs (a NOT NULL column
// that holds NULL, a column that is not there).
class RowReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ResultRow {
public:
    explicit ResultRow(SQLite::Statement& statement) : statement_(statement) {}

    bool isNull(const char* column) const;
    QString text(const char* column) const;
    std::optional<QString> optText(const char* column) const;
    std::int64_t integer(const char* column) const;
    std::optional<std::int64_t> optInteger(const char* column) const;
    bool boolean(const char* column) const;
    QDateTime time(const char* column) const;
    std::optional<QDateTime> optTime(const char* column) const;

    // By position, for raw selects whose columns have no useful name.
    std::optional<std::int64_t> optIntegerAt(int index) const;
    std::optional<QString> optTextAt(int index) const;
    int columnCount() const;
    QString columnName(int index) const;

private:
    int indexOf(const char* column) const;
    SQLite::Statement& statement_;
};

// ---------------------------------------------------------------------------
// Connection

enum class InsertMode { Plain, OrIgnore };

// The one SQLite connection of a database, used only on its worker thread.
class Connection {
public:
    explicit Connection(std::unique_ptr<SQLite::Database> database);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement with bound arguments; yields the number of rows it changed.
    int execute(const std::string& sql, const SqlArgs& args = {});

    // Runs a select and maps each row with `mapRow(const ResultRow&)`.
    template <class F>
    auto select(const std::string& sql, const SqlArgs& args, F&& mapRow)
        -> std::vector<std::invoke_result_t<F&, const ResultRow&>> {
        std::vector<std::invoke_result_t<F&, const ResultRow&>> rows;
        forEachRow(sql, args, [&](const ResultRow& row) { rows.push_back(mapRow(row)); });
        return rows;
    }

    // The first row of a select, or none.
    template <class F>
    auto selectOne(const std::string& sql, const SqlArgs& args, F&& mapRow)
        -> std::optional<std::invoke_result_t<F&, const ResultRow&>> {
        std::optional<std::invoke_result_t<F&, const ResultRow&>> result;
        forEachRow(sql, args, [&](const ResultRow& row) {
            if (!result) result.emplace(mapRow(row));
        });
        return result;
    }

    void forEachRow(const std::string& sql, const SqlArgs& args,
                    const std::function<void(const ResultRow&)>& onRow);

    // Runs `body(Connection&)` atomically: all of its writes or none. A transaction
    // opened inside another joins it as a savepoint, so a failing inner block undoes
    // only its own writes when the outer block catches the failure.
    template <class F>
    auto transaction(F&& body) -> std::invoke_result_t<F&, Connection&> {
        begin();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Connection&>>) {
                body(*this);
                commit();
            } else {
                auto result = body(*this);
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    bool inTransaction() const { return !pendingChanges_.empty(); }

    // Write forms over change records; table and column names come from our own
    // code, every value is bound.
    void insert(const char* table, const ColumnValues& values, InsertMode mode = InsertMode::Plain);
    // Insert, or on a clash of the key columns set every present non-key column.
    void upsert(const char* table, std::span<const char* const> keyColumns,
                const ColumnValues& values);
    void upsert(const char* table, std::initializer_list<const char*> keyColumns,
                const ColumnValues& values) {
        upsert(table, std::span<const char* const>(keyColumns.begin(), keyColumns.size()), values);
    }
    // UPDATE table SET <values> WHERE <where>; yields the rows changed.
    int update(const char* table, const ColumnValues& values, const std::string& where,
               const SqlArgs& whereArgs);

    // Runs statements without arguments (schema changes); tracked like the others.
    void executeScript(const std::string& sql);

    int userVersion();
    void setUserVersion(int version);

    // Tables written by committed statements since the last call.
    std::set<std::string> takeCommittedChanges();

    // Tables read by every statement prepared while a read scope is open.
    void beginReadTracking();
    std::set<std::string> endReadTracking();

    SQLite::Database& raw() { return *database_; }

private:
    friend int connectionAuthorizer(void*, int, const char*, const char*, const char*,
                                    const char*);
    std::unique_ptr<SQLite::Statement> prepare(const std::string& sql, const SqlArgs& args,
                                               std::set<std::string>& writes);
    void noteChanges(const std::set<std::string>& tables, std::int64_t before);
    void begin();
    void commit();
    void rollback();

    std::unique_ptr<SQLite::Database> database_;
    std::set<std::string> preparedWrites_;
    std::optional<std::set<std::string>> reads_;
    std::set<std::string> committedChanges_;
    // One entry per open transaction level (outermost first).
    std::vector<std::set<std::string>> pendingChanges_;
};

// ---------------------------------------------------------------------------
// Write forms over change records. A change record type names its table and
// lists its key and required columns:
//
//   struct LocalSettingsCompanion {
//       static constexpr const char* tableName = "local_settings";
//       static constexpr std::array<const char*, 1> keyColumns{"key"};
//       static constexpr std::array<const char*, 2> requiredColumns{"key", "value"};
//       Value<QString> key;
//       Value<QString> value;
//       ColumnValues columns() const;  // the present columns, in table order
//   };

template <class Record>
void insertRecord(Connection& connection, const Record& record,
                  InsertMode mode = InsertMode::Plain) {
    const auto values = record.columns();
    requireColumns(Record::tableName, values, Record::requiredColumns);
    connection.insert(Record::tableName, values, mode);
}

// Insert, or when the key exists set the present columns; absent columns keep
// their stored values.
template <class Record>
void upsertRecord(Connection& connection, const Record& record) {
    const auto values = record.columns();
    requireColumns(Record::tableName, values, Record::requiredColumns);
    connection.upsert(Record::tableName, Record::keyColumns, values);
}

// Sets the present columns of the rows matching `where`.
template <class Record>
int updateRecords(Connection& connection, const Record& record, const std::string& where,
                  const SqlArgs& whereArgs) {
    return connection.update(Record::tableName, record.columns(), where, whereArgs);
}

// "?, ?, ?" for a list of `count` bound values.
std::string placeholders(std::size_t count);

// The rows of a select, as the list the repositories hand out.
template <class Row>
QList<Row> toList(std::vector<Row> rows) {
    QList<Row> out;
    out.reserve(static_cast<qsizetype>(rows.size()));
    for (auto& row : rows) out.push_back(std::move(row));
    return out;
}

}  // namespace murvello
