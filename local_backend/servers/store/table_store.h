#pragma once

// Where the backend's tables live: one SQLite table per table of the schema,
// a row each, its JSON as the row's text, with indexes on the columns that
// keys, relations and the access rules look rows up by. A row holding a long
// cell also keeps its other cells apart (stored ahead of the text), for the
// reads that pick a few cells of many rows. A request touches the
// rows it reads and writes, in one transaction. The program keeps it in its
// data file; the test stand-in in memory.

#include <QString>
#include <QStringList>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "servers/schema/backend_schema.h"

namespace murvello::local_backend::store {

struct StoredRow {
    qint64 seq = 0;  // the order rows were written in
    nlohmann::json doc;
    // From scan() with `only` columns: the row's long cells, each name with
    // the length of its text (null when it has none).
    nlohmann::json longCells = nullptr;
};

class TableStore {
public:
    using json = nlohmann::json;

    // ":memory:" or a file's path; throws SQLite::Exception when it cannot be opened.
    explicit TableStore(const QString& path = QStringLiteral(":memory:"));

    SQLite::Database& database() { return db_; }

    // Makes the table (and its indexes) unless it exists.
    void ensureTable(const TableSchema& schema);
    // Whether lookups by this column use an index.
    bool indexed(const QString& table, const QString& column) const;

    std::vector<StoredRow> all(const QString& table) const;
    // Rows whose column holds one of the values (compared as text); the
    // caller checks each row against its own rules. An index is used when the
    // column has one, else the whole table is read.
    std::vector<StoredRow> where(const QString& table, const QString& column, const QStringList& values) const;
    // The rows where() (or, with no column, all()) would give, one at a time
    // in the order written, until `each` answers false: a read that needs a
    // few rows of many parses only those.
    // With `only` columns named (plain names), each row comes with those
    // alone (a missing one as null), and with the lengths of its long cells:
    // a row of large cells costs little when none of them is needed.
    void scan(const QString& table, const QString& column, const QStringList& values,
              const std::function<bool(StoredRow&&)>& each, const QStringList& only = {}) const;
    // The rows written at these places, in the order asked for (those gone
    // left out).
    std::vector<StoredRow> rowsAt(const QString& table, const std::vector<qint64>& seqs) const;
    qint64 count(const QString& table) const;
    // For an indexed column: how many rows hold the value, and the oldest `n` of them.
    qint64 countWhere(const QString& table, const QString& column, const QString& value) const;
    std::vector<StoredRow> oldestWhere(const QString& table, const QString& column, const QString& value, qint64 n) const;

    qint64 insert(const QString& table, const json& row);
    void update(const QString& table, qint64 seq, const json& row);
    void remove(const QString& table, qint64 seq);
    void clear(const QString& table);
    void drop(const QString& table);
    // The largest whole number the column holds, 0 for none.
    qint64 largest(const QString& table, const QString& column) const;

    // Transactions nest: only the outermost commits or rolls back. The
    // transaction itself begins at the scope's first write (or writing()),
    // taking the file's write lock, waiting out another writer for at most
    // kLockWaitMs (then the write throws, and no transaction is open). A
    // commit that fails throws after rolling back: either the writes are in
    // the file or nothing of them is, and the next scope starts afresh
    // whatever threw.
    void begin();
    void commit();
    void rollback();
    // Begins the scope's transaction now, for writes made on database().
    void writing();
    bool inTransaction() const { return depth_ > 0; }

    // How long a write waits for a lock another program holds on the file.
    static constexpr int kLockWaitMs = 3000;

    // What a failed store call met: a key held twice, the file's lock held
    // by another writer past the wait, or anything else (a full disk, a
    // damaged file...).
    enum class Failure { keyConflict, locked, other };
    static Failure failureOf(const SQLite::Exception& error);

    // The text a key lookup and a unique index compare; none for a value
    // that no lookup by text finds (null, booleans, floats).
    static std::optional<QString> keyText(const json& value);

private:
    // A prepared statement of this text, kept for the next use: a request
    // runs the same few statements for each of its rows.
    SQLite::Statement& statement(const QString& sql) const;
    // Ends every kept statement's read, before a commit or a change of tables.
    void finishStatements() const;
    static QString quoted(const QString& name);
    static QString keyExpression(const QString& column);
    // A row's columns: its place, its short cells and its long ones' names
    // and lengths (both null when it has no long cell), and its text.
    static constexpr const char* kRowColumns = "seq INTEGER PRIMARY KEY, cells TEXT, cut TEXT, doc TEXT NOT NULL";
    bool hasShortCells(const QString& table) const;
    void addShortCells(const QString& table);
    // Rolls back whatever transaction the connection still has open.
    void abandon() noexcept;
    // SQLite's busy handler: waits for the lock with growing naps, up to kLockWaitMs.
    static int waitForLock(void* store, int attempt);

    mutable SQLite::Database db_;
    mutable std::map<QString, std::unique_ptr<SQLite::Statement>> statements_;
    std::map<QString, QStringList> indexed_;
    int depth_ = 0;
    bool open_ = false;  // the scope's transaction has begun
    QString path_;
    qint64 lockWaitStarted_ = 0;  // ms, of the current wait for another writer's lock
};

}  // namespace murvello::local_backend::store
