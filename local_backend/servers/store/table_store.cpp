#include "servers/store/table_store.h"

#include <QDateTime>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>

namespace murvello::local_backend::store {

using json = nlohmann::json;

namespace {

// Names go into the SQL text (table and index names, JSON paths): only
// plain identifiers are taken.
bool plainName(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    return plain.match(name).hasMatch();
}

// The columns lookups go by: keys, relations, and what the access rules and
// the procedures find rows by.
QStringList lookupColumns(const TableSchema& schema) {
    QStringList out;
    const auto add = [&](const QString& column) {
        if (!out.contains(column) && plainName(column)) out << column;
    };
    for (const auto& column : schema.primaryKey) add(column);
    for (const auto& key : schema.uniqueKeys)
        for (const auto& column : key) add(column);
    for (const auto& relation : schema.relations) add(relation.column);
    for (const auto& column : schema.columns) {
        const QString& name = column.name;
        if (name == QLatin1String("id") || name.endsWith(QLatin1String("_id")) ||
            name == QLatin1String("device_token_hash") || name == QLatin1String("invite_code") ||
            name == QLatin1String("code"))
            add(name);
    }
    return out;
}

constexpr int kValuesPerStatement = 500;

// A cell whose text is longer than this is a long one: a row holding one
// keeps its other cells a second time, before the document, so a read that
// needs only those never loads the long ones.
constexpr std::size_t kLongCell = 256;

struct ShortCells {
    std::optional<std::string> cells;  // the row's cells but its long ones
    std::optional<std::string> cut;    // each long one's name and the length of its text
};

ShortCells shortCells(const json& row) {
    if (!row.is_object()) return {};
    json cells = json::object();
    json cut = json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
        const json& value = it.value();
        const std::size_t length = value.is_string() ? value.get_ref<const std::string&>().size()
                                   : value.is_structured() ? kLongCell + 1
                                                           : 0;
        std::size_t text = 0;
        if (length > kLongCell) text = value.dump().size();
        if (text > kLongCell) cut[it.key()] = text;
        else cells[it.key()] = value;
    }
    if (cut.empty()) return {};
    return {cells.dump(), cut.dump()};
}

void bindShortCells(SQLite::Statement& write, const json& row) {
    const ShortCells picked = shortCells(row);
    if (picked.cells) write.bind(1, *picked.cells);
    else write.bind(1);
    if (picked.cut) write.bind(2, *picked.cut);
    else write.bind(2);
}

}  // namespace

TableStore::TableStore(const QString& path)
    : db_(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE), path_(path) {
    sqlite3_busy_handler(db_.getHandle(), &TableStore::waitForLock, this);
    if (path != QLatin1String(":memory:")) {
        // One commit per request: a write-ahead log without a flush to disk
        // at each commit keeps that cheap; a crash of the machine loses at
        // most the last few writes, never the file.
        db_.exec("PRAGMA journal_mode=WAL");
        db_.exec("PRAGMA synchronous=NORMAL");
    }
}

SQLite::Statement& TableStore::statement(const QString& sql) const {
    auto found = statements_.find(sql);
    // Lists of every length make statements of their own: the kept ones stay few.
    if (found == statements_.end() && statements_.size() >= 1000) statements_.clear();
    if (found == statements_.end())
        found = statements_.emplace(sql, std::make_unique<SQLite::Statement>(db_, sql.toStdString())).first;
    SQLite::Statement& prepared = *found->second;
    prepared.reset();
    prepared.clearBindings();
    return prepared;
}

QString TableStore::quoted(const QString& name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

QString TableStore::keyExpression(const QString& column) {
    return QStringLiteral("CAST(json_extract(doc, '$.%1') AS TEXT)").arg(column);
}

std::optional<QString> TableStore::keyText(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::fromStdString(value.dump());
    return std::nullopt;
}

void TableStore::ensureTable(const TableSchema& schema) {
    const QString table = quoted(schema.name);
    // No statement may be left in the middle of a read while tables change.
    finishStatements();
    writing();
    if (db_.tableExists(schema.name.toStdString()) && !hasShortCells(schema.name)) addShortCells(schema.name);
    db_.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, QLatin1String(kRowColumns)).toStdString());
    QStringList& indexed = indexed_[schema.name];
    indexed.clear();
    if (!plainName(schema.name)) return;
    // Each key once, as the hosted constraints hold them.
    QList<QStringList> keys{schema.primaryKey};
    keys += schema.uniqueKeys;
    for (const auto& key : keys) {
        if (key.isEmpty() || !std::all_of(key.begin(), key.end(), plainName)) continue;
        QStringList expressions;
        for (const auto& column : key) expressions << keyExpression(column);
        db_.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                     .arg(quoted(schema.name + QStringLiteral("__key__") + key.join(QStringLiteral("__"))), table,
                          expressions.join(QStringLiteral(", ")))
                     .toStdString());
    }
    for (const auto& column : lookupColumns(schema)) {
        db_.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                     .arg(quoted(schema.name + QStringLiteral("__by__") + column), table, keyExpression(column))
                     .toStdString());
        indexed << column;
    }
}

bool TableStore::hasShortCells(const QString& table) const {
    SQLite::Statement read(db_, "SELECT count(*) FROM pragma_table_info(?) WHERE name = 'cells'");
    read.bind(1, table.toStdString());
    return read.executeStep() && read.getColumn(0).getInt() > 0;
}

// A table of a file written before rows kept their short cells is made again
// in the layout of today, its rows (and their places) kept: once, and whole
// or not at all. Its indexes go with it; ensureTable() makes them again.
void TableStore::addShortCells(const QString& table) {
    const QString old = table + QStringLiteral("__before_cells");
    qWarning("the data file %s: table %s is remade in the current layout (once; every row kept)", qPrintable(path_),
             qPrintable(table));
    db_.exec("SAVEPOINT short_cells");
    try {
        db_.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(old)).toStdString());
        db_.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoted(table), quoted(old)).toStdString());
        db_.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(table), QLatin1String(kRowColumns)).toStdString());
        SQLite::Statement read(db_, QStringLiteral("SELECT seq, doc FROM %1 ORDER BY seq").arg(quoted(old)).toStdString());
        SQLite::Statement write(
            db_, QStringLiteral("INSERT INTO %1 (cells, cut, doc, seq) VALUES (?, ?, ?, ?)").arg(quoted(table)).toStdString());
        while (read.executeStep()) {
            const std::string doc = read.getColumn(1).getString();
            bindShortCells(write, json::parse(doc, nullptr, false));
            write.bind(3, doc);
            write.bind(4, read.getColumn(0).getInt64());
            write.exec();
            write.reset();
        }
        read.reset();
        db_.exec(QStringLiteral("DROP TABLE %1").arg(quoted(old)).toStdString());
        db_.exec("RELEASE short_cells");
    } catch (...) {
        try {
            db_.exec("ROLLBACK TO short_cells");
            db_.exec("RELEASE short_cells");
        } catch (const std::exception& error) {
            qWarning("cannot undo remaking the table %s: %s", qPrintable(table), error.what());
        }
        throw;
    }
}

bool TableStore::indexed(const QString& table, const QString& column) const {
    const auto found = indexed_.find(table);
    return found != indexed_.end() && found->second.contains(column);
}

std::vector<StoredRow> TableStore::all(const QString& table) const {
    std::vector<StoredRow> rows;
    SQLite::Statement& read = statement(QStringLiteral("SELECT seq, doc FROM %1 ORDER BY seq").arg(quoted(table)));
    while (read.executeStep())
        rows.push_back(StoredRow{read.getColumn(0).getInt64(), json::parse(read.getColumn(1).getString(), nullptr, false)});
    return rows;
}

std::vector<StoredRow> TableStore::where(const QString& table, const QString& column, const QStringList& values) const {
    std::vector<StoredRow> rows;
    if (values.isEmpty()) return rows;
    if (!indexed(table, column)) {
        const std::string name = column.toStdString();
        for (auto& row : all(table)) {
            const auto found = row.doc.find(name);
            if (found == row.doc.end()) continue;
            const auto text = keyText(*found);
            if (text && values.contains(*text)) rows.push_back(std::move(row));
        }
        return rows;
    }
    for (qsizetype first = 0; first < values.size(); first += kValuesPerStatement) {
        const qsizetype n = std::min<qsizetype>(kValuesPerStatement, values.size() - first);
        QStringList marks;
        for (qsizetype i = 0; i < n; ++i) marks << QStringLiteral("?");
        SQLite::Statement& read = statement(QStringLiteral("SELECT seq, doc FROM %1 WHERE %2 IN (%3)")
                                        .arg(quoted(table), keyExpression(column), marks.join(QLatin1Char(',')))
                                        );
        for (qsizetype i = 0; i < n; ++i) read.bind(int(i) + 1, values[first + i].toStdString());
        while (read.executeStep())
            rows.push_back(StoredRow{read.getColumn(0).getInt64(), json::parse(read.getColumn(1).getString(), nullptr, false)});
    }
    std::sort(rows.begin(), rows.end(), [](const StoredRow& a, const StoredRow& b) { return a.seq < b.seq; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const StoredRow& a, const StoredRow& b) { return a.seq == b.seq; }),
               rows.end());
    return rows;
}

void TableStore::scan(const QString& table, const QString& column, const QStringList& values,
                      const std::function<bool(StoredRow&&)>& each, const QStringList& only) const {
    // A statement of its own, not a kept one: `each` may look rows up while
    // this one is still being read.
    constexpr qsizetype kMostValues = 30000;
    if (!column.isEmpty() && (!indexed(table, column) || values.size() > kMostValues)) {
        for (auto& row : where(table, column, values))
            if (!each(std::move(row))) return;
        return;
    }
    if (!column.isEmpty() && values.isEmpty()) return;
    QString picked = QStringLiteral("doc");
    if (!only.isEmpty() && std::all_of(only.begin(), only.end(), plainName)) {
        // From the short cells when the row has them and none of those named
        // is a long one, else from the document: a row of large cells costs
        // little when none of them is needed. (A plain name among the long
        // ones is always written "name":, so instr() finds it.)
        QStringList fromCells;
        QStringList fromDoc;
        QStringList notCut;
        for (const auto& name : only) {
            fromCells << QStringLiteral("'%1', cells -> '$.%1'").arg(name);
            fromDoc << QStringLiteral("'%1', doc -> '$.%1'").arg(name);
            notCut << QStringLiteral("instr(cut, '\"%1\":') = 0").arg(name);
        }
        picked = QStringLiteral("CASE WHEN cells IS NOT NULL AND %1 THEN json_object(%2) ELSE json_object(%3) END")
                     .arg(notCut.join(QStringLiteral(" AND ")), fromCells.join(QStringLiteral(", ")),
                          fromDoc.join(QStringLiteral(", ")));
    }
    const bool withCut = picked != QLatin1String("doc");
    QString sql = QStringLiteral("SELECT seq, %1%2 FROM %3").arg(picked, withCut ? QStringLiteral(", cut") : QString(), quoted(table));
    if (!column.isEmpty()) {
        QStringList marks;
        for (qsizetype i = 0; i < values.size(); ++i) marks << QStringLiteral("?");
        sql += QStringLiteral(" WHERE %1 IN (%2)").arg(keyExpression(column), marks.join(QLatin1Char(',')));
    }
    sql += QStringLiteral(" ORDER BY seq");
    SQLite::Statement read(db_, sql.toStdString());
    for (qsizetype i = 0; i < values.size() && !column.isEmpty(); ++i) read.bind(int(i) + 1, values[i].toStdString());
    while (read.executeStep()) {
        StoredRow stored{read.getColumn(0).getInt64(), json::parse(read.getColumn(1).getString(), nullptr, false)};
        if (withCut && !read.getColumn(2).isNull()) stored.longCells = json::parse(read.getColumn(2).getString(), nullptr, false);
        if (!each(std::move(stored))) return;
    }
}

std::vector<StoredRow> TableStore::rowsAt(const QString& table, const std::vector<qint64>& seqs) const {
    std::map<qint64, json> found;
    for (std::size_t first = 0; first < seqs.size(); first += kValuesPerStatement) {
        const std::size_t n = std::min<std::size_t>(kValuesPerStatement, seqs.size() - first);
        QStringList marks;
        for (std::size_t i = 0; i < n; ++i) marks << QStringLiteral("?");
        SQLite::Statement& read =
            statement(QStringLiteral("SELECT seq, doc FROM %1 WHERE seq IN (%2)").arg(quoted(table), marks.join(QLatin1Char(','))));
        for (std::size_t i = 0; i < n; ++i) read.bind(int(i) + 1, static_cast<int64_t>(seqs[first + i]));
        while (read.executeStep())
            found.emplace(read.getColumn(0).getInt64(), json::parse(read.getColumn(1).getString(), nullptr, false));
        read.reset();
    }
    std::vector<StoredRow> rows;
    rows.reserve(found.size());
    for (const qint64 seq : seqs) {
        const auto it = found.find(seq);
        if (it != found.end()) rows.push_back(StoredRow{seq, std::move(it->second)});
    }
    return rows;
}

qint64 TableStore::count(const QString& table) const {
    SQLite::Statement& read = statement(QStringLiteral("SELECT count(*) FROM %1").arg(quoted(table)));
    return read.executeStep() ? read.getColumn(0).getInt64() : 0;
}

qint64 TableStore::countWhere(const QString& table, const QString& column, const QString& value) const {
    if (!indexed(table, column)) return qint64(where(table, column, {value}).size());
    SQLite::Statement& read = statement(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(quoted(table), keyExpression(column)));
    read.bind(1, value.toStdString());
    return read.executeStep() ? read.getColumn(0).getInt64() : 0;
}

std::vector<StoredRow> TableStore::oldestWhere(const QString& table, const QString& column, const QString& value,
                                               qint64 n) const {
    std::vector<StoredRow> rows;
    if (n <= 0) return rows;
    if (!indexed(table, column)) {
        rows = where(table, column, {value});
        if (qint64(rows.size()) > n) rows.resize(std::size_t(n));
        return rows;
    }
    SQLite::Statement& read = statement(QStringLiteral("SELECT seq, doc FROM %1 WHERE %2 = ? ORDER BY seq LIMIT ?")
                                    .arg(quoted(table), keyExpression(column))
                                    );
    read.bind(1, value.toStdString());
    read.bind(2, static_cast<int64_t>(n));
    while (read.executeStep())
        rows.push_back(StoredRow{read.getColumn(0).getInt64(), json::parse(read.getColumn(1).getString(), nullptr, false)});
    return rows;
}

qint64 TableStore::insert(const QString& table, const json& row) {
    writing();
    SQLite::Statement& write = statement(QStringLiteral("INSERT INTO %1 (cells, cut, doc) VALUES (?, ?, ?)").arg(quoted(table)));
    bindShortCells(write, row);
    write.bind(3, row.dump());
    write.exec();
    return db_.getLastInsertRowid();
}

void TableStore::update(const QString& table, qint64 seq, const json& row) {
    writing();
    SQLite::Statement& write = statement(QStringLiteral("UPDATE %1 SET cells = ?, cut = ?, doc = ? WHERE seq = ?").arg(quoted(table)));
    bindShortCells(write, row);
    write.bind(3, row.dump());
    write.bind(4, static_cast<int64_t>(seq));
    write.exec();
}

void TableStore::remove(const QString& table, qint64 seq) {
    writing();
    SQLite::Statement& write = statement(QStringLiteral("DELETE FROM %1 WHERE seq = ?").arg(quoted(table)));
    write.bind(1, static_cast<int64_t>(seq));
    write.exec();
}

void TableStore::clear(const QString& table) {
    writing();
    db_.exec(QStringLiteral("DELETE FROM %1").arg(quoted(table)).toStdString());
}

qint64 TableStore::largest(const QString& table, const QString& column) const {
    if (!plainName(column)) return 0;
    SQLite::Statement& read = statement(QStringLiteral("SELECT max(json_extract(doc, '$.%1')) FROM %2 WHERE json_type(doc, '$.%1') = 'integer'")
                                    .arg(column, quoted(table))
                                    );
    return read.executeStep() && !read.getColumn(0).isNull() ? read.getColumn(0).getInt64() : 0;
}

void TableStore::drop(const QString& table) {
    finishStatements();
    indexed_.erase(table);
    writing();
    db_.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(table)).toStdString());
}

void TableStore::finishStatements() const {
    for (auto& [sql, prepared] : statements_) prepared->reset();
}

// Another program holding the file's write lock (a sqlite3 shell, a backup)
// is waited out for a while, and said so once: the server answers nobody
// meanwhile.
int TableStore::waitForLock(void* opaque, int attempt) {
    auto* store = static_cast<TableStore*>(opaque);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (attempt == 0) {
        store->lockWaitStarted_ = now;
        qWarning("the data file %s is locked by another program: waiting up to %d s for it",
                 qPrintable(store->path_), kLockWaitMs / 1000);
    }
    const qint64 left = store->lockWaitStarted_ + kLockWaitMs - now;
    if (left <= 0) return 0;
    sqlite3_sleep(int(std::min<qint64>(left, std::min(1 << std::min(attempt, 5), 25))));
    return 1;
}

TableStore::Failure TableStore::failureOf(const SQLite::Exception& error) {
    switch (error.getErrorCode() & 0xff) {
    case SQLITE_CONSTRAINT: return Failure::keyConflict;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Failure::locked;
    default: return Failure::other;
    }
}

void TableStore::abandon() noexcept {
    finishStatements();
    if (sqlite3_get_autocommit(db_.getHandle())) return;
    try {
        db_.exec("ROLLBACK");
    } catch (const std::exception& error) {
        qWarning("cannot roll back a write: %s", error.what());
    }
}

// A scope begins no transaction until it writes: a request that only reads
// never waits for another program's lock. The first write begins it
// IMMEDIATE, taking the write lock at once; the depth counts scopes, and the
// transaction is marked open only once its BEGIN ran, so a BEGIN that met a
// lock leaves nothing behind to swallow the next requests' writes.
void TableStore::begin() { ++depth_; }

void TableStore::writing() {
    if (depth_ == 0 || open_) return;
    if (!sqlite3_get_autocommit(db_.getHandle())) abandon();
    db_.exec("BEGIN IMMEDIATE");
    open_ = true;
}

void TableStore::commit() {
    if (depth_ == 0 || --depth_ > 0 || !open_) return;
    open_ = false;
    finishStatements();
    try {
        db_.exec("COMMIT");
    } catch (...) {
        abandon();
        throw;
    }
}

void TableStore::rollback() {
    if (depth_ == 0 || --depth_ > 0 || !open_) return;
    open_ = false;
    abandon();
}

}  // namespace murvello::local_backend::store
