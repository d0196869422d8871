/*
 * Runs SQL with bound arguments, reads rows by column name and records which tables were touched.
 * A statement passes through prepare, where the authorizer callback collects its table names; once
 * it has run, noteChanges keeps the written ones if rows really changed. Those names go to the
 * innermost open transaction, move outwards with each commit and reach committedChanges_ at the
 * outermost one, or are dropped by a rollback. insert, upsert and update only build SQL text and
 * argument lists, then hand both to execute.
 */
#include "core/store/sql.h"

#include <sqlite3.h>

#include <SQLiteCpp/Column.h>

#include <cstring>

namespace murvello {

// For example, 1999 ms gives 1 and -1999 ms gives -1, not -2.
std::int64_t toDbSeconds(const QDateTime& instant) {
    // Integer division truncates towards zero, like the stored form expects.
    return instant.toMSecsSinceEpoch() / 1000;
}

QDateTime fromDbSeconds(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

std::string placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
    return text;
}

// Checks presence only: a column that is present with NULL passes here and is left to the table's
// own constraint. The error names the first missing column.
void requireColumns(const char* table, const ColumnValues& values,
                    std::span<const char* const> required) {
    for (const char* column : required) {
        bool found = false;
        for (const auto& value : values) {
            if (value.column == column) {
                found = true;
                break;
            }
        }
        if (!found) {
            throw InvalidRecordError(std::string("registro de ") + table +
                                     " sem a coluna obrigatória " + column);
        }
    }
}

// ---------------------------------------------------------------------------
// ResultRow

int ResultRow::indexOf(const char* column) const {
    // The match is exact, including case, and the first of two equal names wins. A select must
    // therefore name or alias its columns just as the reader asks for them.
    const int count = statement_.getColumnCount();
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(statement_.getColumnName(i), column) == 0) return i;
    }
    throw RowReadError(std::string("coluna ausente no resultado: ") + column);
}

bool ResultRow::isNull(const char* column) const {
    return statement_.isColumnNull(indexOf(column));
}

QString ResultRow::text(const char* column) const {
    auto value = optText(column);
    if (!value) throw RowReadError(std::string("coluna NOT NULL veio nula: ") + column);
    return *value;
}

std::optional<QString> ResultRow::optText(const char* column) const {
    const int index = indexOf(column);
    return optTextAt(index);
}

std::int64_t ResultRow::integer(const char* column) const {
    auto value = optInteger(column);
    if (!value) throw RowReadError(std::string("coluna NOT NULL veio nula: ") + column);
    return *value;
}

std::optional<std::int64_t> ResultRow::optInteger(const char* column) const {
    return optIntegerAt(indexOf(column));
}

// Any non-zero number reads as true, though toSql writes only 1 and 0.
bool ResultRow::boolean(const char* column) const { return integer(column) != 0; }

QDateTime ResultRow::time(const char* column) const { return fromDbSeconds(integer(column)); }

std::optional<QDateTime> ResultRow::optTime(const char* column) const {
    auto value = optInteger(column);
    if (!value) return std::nullopt;
    return fromDbSeconds(*value);
}

std::optional<std::int64_t> ResultRow::optIntegerAt(int index) const {
    SQLite::Column value = statement_.getColumn(index);
    if (value.isNull()) return std::nullopt;
    return value.getInt64();
}

std::optional<QString> ResultRow::optTextAt(int index) const {
    SQLite::Column value = statement_.getColumn(index);
    if (value.isNull()) return std::nullopt;
    // The byte length is passed along, so a NUL character inside the text does not cut it short.
    return QString::fromUtf8(static_cast<const char*>(value.getBlob()), value.getBytes());
}

int ResultRow::columnCount() const { return statement_.getColumnCount(); }

QString ResultRow::columnName(int index) const {
    return QString::fromUtf8(statement_.getColumnName(index));
}

// ---------------------------------------------------------------------------
// Connection

// Called by SQLite while it compiles each statement: it tells which tables the
// statement reads and which it writes, which is how watched queries learn their
// tables and how writes find the watchers to wake.
int connectionAuthorizer(void* context, int action, const char* first, const char*, const char*,
                         const char*) {
    auto* connection = static_cast<Connection*>(context);
    // Some actions carry no table name, and SQLite's own tables, such as sqlite_master, are not
    // tracked. The callback only observes: each path returns SQLITE_OK, so no statement is
    // refused.
    if (first == nullptr || std::strncmp(first, "sqlite_", 7) == 0) return SQLITE_OK;
    switch (action) {
    case SQLITE_READ:
        // Reads are collected only between beginReadTracking and endReadTracking; writes are
        // collected for every statement.
        if (connection->reads_) connection->reads_->insert(first);
        break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        connection->preparedWrites_.insert(first);
        break;
    default:
        break;
    }
    return SQLITE_OK;
}

Connection::Connection(std::unique_ptr<SQLite::Database> database)
    : database_(std::move(database)) {
    // SQLite keeps this raw pointer as the callback's context, so the object must stay at one
    // address; copying is deleted in the class.
    sqlite3_set_authorizer(database_->getHandle(), &connectionAuthorizer, this);
}

Connection::~Connection() {
    if (database_) sqlite3_set_authorizer(database_->getHandle(), nullptr, nullptr);
}

std::unique_ptr<SQLite::Statement> Connection::prepare(const std::string& sql,
                                                       const SqlArgs& args,
                                                       std::set<std::string>& writes) {
    // Compiling the statement fills preparedWrites_ through the authorizer. The set is cleared
    // first because a statement that failed to compile may have left names behind, and again after
    // the move, which leaves its content unspecified.
    preparedWrites_.clear();
    auto statement = std::make_unique<SQLite::Statement>(*database_, sql);
    writes = std::move(preparedWrites_);
    preparedWrites_.clear();
    // SQLite numbers its parameters from 1, not 0.
    int index = 1;
    for (const auto& arg : args) {
        std::visit(
            [&](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, std::monostate>) {
                    statement->bind(index);
                } else if constexpr (std::is_same_v<V, QString>) {
                    // A null QString is bound as empty text, not as NULL; only std::monostate
                    // gives NULL.
                    statement->bind(index, value.toStdString());
                } else {
                    statement->bind(index, value);
                }
            },
            arg);
        ++index;
    }
    return statement;
}

void Connection::noteChanges(const std::set<std::string>& tables, std::int64_t before) {
    if (tables.empty()) return;
    // The authorizer reports what a statement could write, the counter what it did: an UPDATE that
    // matches no row leaves the total as it was, so no table is noted and no watcher wakes.
    if (sqlite3_total_changes64(database_->getHandle()) == before) return;
    auto& target = pendingChanges_.empty() ? committedChanges_ : pendingChanges_.back();
    target.insert(tables.begin(), tables.end());
}

int Connection::execute(const std::string& sql, const SqlArgs& args) {
    std::set<std::string> writes;
    auto statement = prepare(sql, args, writes);
    // This running total also counts rows changed by triggers, while the sqlite3_changes result
    // returned below counts only those changed directly.
    const auto before = sqlite3_total_changes64(database_->getHandle());
    while (statement->executeStep()) {
    }
    noteChanges(writes, before);
    return sqlite3_changes(database_->getHandle());
}

void Connection::forEachRow(const std::string& sql, const SqlArgs& args,
                            const std::function<void(const ResultRow&)>& onRow) {
    std::set<std::string> writes;
    auto statement = prepare(sql, args, writes);
    const auto before = sqlite3_total_changes64(database_->getHandle());
    ResultRow row(*statement);
    try {
        while (statement->executeStep()) onRow(row);
    } catch (...) {
        // A throwing callback does not undo what the statement already wrote, so the change is
        // noted before the error goes on.
        noteChanges(writes, before);
        throw;
    }
    noteChanges(writes, before);
}

void Connection::executeScript(const std::string& sql) {
    // Names gather over the whole script and are judged by one total: if it inserts into one table
    // and deletes nothing from another, both are noted as changed.
    preparedWrites_.clear();
    const auto before = sqlite3_total_changes64(database_->getHandle());
    database_->exec(sql);
    auto writes = std::move(preparedWrites_);
    preparedWrites_.clear();
    noteChanges(writes, before);
}

void Connection::begin() {
    if (pendingChanges_.empty()) {
        database_->exec("BEGIN");
    } else {
        // The savepoint is named after the depth before this level is added: the second level
        // opens murvello_1, the third murvello_2. commit and rollback find the same name as level
        // - 1. The entry is added only after the SQL succeeds, so a failed begin leaves no level
        // behind.
        database_->exec("SAVEPOINT murvello_" + std::to_string(pendingChanges_.size()));
    }
    pendingChanges_.emplace_back();
}

void Connection::commit() {
    const auto level = pendingChanges_.size();
    if (level == 1) {
        // The level is popped only after the SQL succeeds. If COMMIT or RELEASE throws,
        // transaction calls rollback, which still finds this level and its savepoint name.
        database_->exec("COMMIT");
        committedChanges_.insert(pendingChanges_.back().begin(), pendingChanges_.back().end());
    } else {
        database_->exec("RELEASE murvello_" + std::to_string(level - 1));
        // The writes are not final yet, so their tables pass to the enclosing level, which may
        // still roll back.
        pendingChanges_[level - 2].insert(pendingChanges_.back().begin(),
                                          pendingChanges_.back().end());
    }
    pendingChanges_.pop_back();
}

void Connection::rollback() {
    const auto level = pendingChanges_.size();
    // Drops the table names of this level along with it, so undone writes wake no watcher.
    pendingChanges_.pop_back();
    // A failed rollback (the engine already rolled back on its own) must not hide
    // the error that brought us here.
    try {
        if (level == 1) {
            // Autocommit is on again when SQLite has already ended the transaction, and ROLLBACK
            // would then be an error.
            if (!sqlite3_get_autocommit(database_->getHandle())) database_->exec("ROLLBACK");
        } else {
            const auto name = "murvello_" + std::to_string(level - 1);
            // ROLLBACK TO undoes the writes but leaves the savepoint open; RELEASE removes it.
            database_->exec("ROLLBACK TO " + name);
            database_->exec("RELEASE " + name);
        }
    } catch (...) {
    }
}

namespace {

// `("a", "b") VALUES (?, ?)` for the given columns; their values are appended to `args`.
std::string columnsAndMarks(const ColumnValues& values, SqlArgs& args) {
    std::string columns;
    std::string marks;
    for (const auto& value : values) {
        if (!columns.empty()) {
            columns += ", ";
            marks += ", ";
        }
        columns += "\"" + value.column + "\"";
        marks += "?";
        args.push_back(value.value);
    }
    return "(" + columns + ") VALUES (" + marks + ")";
}

}  // namespace

void Connection::insert(const char* table, const ColumnValues& values, InsertMode mode) {
    std::string sql = mode == InsertMode::OrIgnore ? "INSERT OR IGNORE INTO \"" : "INSERT INTO \"";
    sql += table;
    sql += "\"";
    SqlArgs args;
    // SQLite does not accept an empty column list, so a record without columns needs this form.
    if (values.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        sql += " " + columnsAndMarks(values, args);
    }
    execute(sql, args);
}

void Connection::upsert(const char* table, std::span<const char* const> keyColumns,
                        const ColumnValues& values) {
    SqlArgs args;
    // A record with key and value, keyed by key, gives ("key", "value") VALUES (?, ?) ON CONFLICT
    // ("key") DO UPDATE SET "value" = excluded."value". The word excluded stands for the row that
    // failed to insert, so each value is bound only once.
    const std::string inserted = columnsAndMarks(values, args);
    std::string updates;
    for (const auto& value : values) {
        bool isKey = false;
        for (const char* key : keyColumns) isKey = isKey || value.column == key;
        if (!isKey) {
            if (!updates.empty()) updates += ", ";
            updates += "\"" + value.column + "\" = excluded.\"" + value.column + "\"";
        }
    }
    std::string keys;
    for (const char* key : keyColumns) {
        if (!keys.empty()) keys += ", ";
        keys += std::string("\"") + key + "\"";
    }
    std::string sql = std::string("INSERT INTO \"") + table + "\" " + inserted + " ON CONFLICT (" + keys + ") DO ";
    // With key columns alone there is nothing to set, and an existing row stays as it is.
    sql += updates.empty() ? "NOTHING" : "UPDATE SET " + updates;
    execute(sql, args);
}

int Connection::update(const char* table, const ColumnValues& values, const std::string& where,
                       const SqlArgs& whereArgs) {
    // An empty SET list is not valid SQL, so no statement runs.
    if (values.empty()) return 0;
    std::string sets;
    SqlArgs args;
    for (const auto& value : values) {
        if (!sets.empty()) sets += ", ";
        sets += "\"" + value.column + "\" = ?";
        args.push_back(value.value);
    }
    // Arguments follow the order of the marks: with two columns set, the first mark in where is
    // parameter 3. The where text enters the SQL as it stands, so its values belong in whereArgs.
    args.insert(args.end(), whereArgs.begin(), whereArgs.end());
    return execute(std::string("UPDATE \"") + table + "\" SET " + sets + " WHERE " + where, args);
}

int Connection::userVersion() {
    SQLite::Statement statement(*database_, "PRAGMA user_version");
    statement.executeStep();
    return statement.getColumn(0).getInt();
}

void Connection::setUserVersion(int version) {
    // PRAGMA takes no bound parameters; the value is our own integer.
    database_->exec("PRAGMA user_version = " + std::to_string(version));
}

std::set<std::string> Connection::takeCommittedChanges() {
    // Hands over the names and empties the set, so each change is reported once. Writes of a
    // transaction still open are not included.
    return std::exchange(committedChanges_, {});
}

// Starts with an empty set even if a scope is already open, so scopes do not nest.
void Connection::beginReadTracking() { reads_.emplace(); }

std::set<std::string> Connection::endReadTracking() {
    auto reads = std::move(reads_).value_or(std::set<std::string>{});
    // Moving the set out leaves the optional engaged; without the reset the authorizer would go on
    // collecting reads.
    reads_.reset();
    return reads;
}

}  // namespace murvello
