/*
 * Joins one table store to the HTTP server, the accounts, the realtime channels and the REST
 * interface. Those parts reach back through a House of callbacks for rows, keys and write scopes.
 * Row changes run between beginWrites() and endWrites(), which nest; publish() queues what
 * changed, and the outermost end commits tables and accounts together before it tells the
 * channels. open() puts another store in place, so the callbacks look store_ up at the moment of
 * the call.
 */
#include "servers/backend_server.h"

#include <utility>

#include "servers/http/request_limits.h"
#include "servers/http/json_fields.h"

namespace murvello::local_backend {

using json = nlohmann::json;

// The server starts on a store made without a path, and its tables are created here, so it can
// answer before open() is called or when it is not called at all.
BackendServer::BackendServer(QObject* parent)
    : QObject(parent), store_(std::make_unique<store::TableStore>()), accounts_(accountsHouse()), channels_(channelsHouse()),
      rest_(restHouse()) {
    connect(&channels_, &realtime::Channels::messageReceived, this, &BackendServer::realtimeMessage);
    http_.setUpgradeHandler([this](QTcpSocket* socket, const HttpRequest& request) { channels_.accept(socket, request); });
    http_.setMaxBodyBytes(limits::kMaxBodyBytes);
    http_.setMaxUnsentBytes(limits::kMaxUnsentBytes);
    accounts_.route(http_);
    createSchemaTables();
    http_.setFallback([this](const HttpRequest& request) { return rest_.answer(request); });
}

BackendServer::~BackendServer() = default;

// What the rooms reach of the house; called while it is being built, so each
// reads the house only when it is called.
auth::Accounts::House BackendServer::accountsHouse() {
    auth::Accounts::House house;
    house.baseUrl = [this] { return url(); };
    house.changed = [this] { emit dataChanged(); };
    house.scripted = [this](const HttpRequest& request) { return scripted(request); };
    house.hasKey = [this](const HttpRequest& request) { return hasKey(request); };
    house.rowsWhere = [this](const QString& name, const QString& column, const json& value) {
        return rowsWhere(name, column, value);
    };
    house.putRow = [this](const QString& name, const json& row) { putRow(name, QStringLiteral("id"), row); };
    house.deleteRows = [this](const QString& name, const QString& column, const json& value) {
        deleteRowsWhere(name, column, value);
    };
    house.beginWrites = [this] { beginWrites(); };
    house.endWrites = [this](bool keep) { endWrites(keep); };
    // A locked database is a passing state and answers 503; any other SQLite error, and any
    // exception that is not SQLite's, answers 500. The cast gives null for the latter.
    house.failureStatus = [](const std::exception& error) {
        const auto* store = dynamic_cast<const SQLite::Exception*>(&error);
        return store && store::TableStore::failureOf(*store) == store::TableStore::Failure::locked ? 503 : 500;
    };
    return house;
}

realtime::Channels::House BackendServer::channelsHouse() {
    realtime::Channels::House house;
    house.key = [this] { return key_; };
    house.accessRules = [this] { return accessRules_; };
    // userIdForToken() takes the value of an Authorization header, so the bare token of a channel
    // gets its "Bearer " prefix here. The REST house hands the header over as it came.
    house.userOf = [this](const QString& accessToken) { return accounts_.userIdForToken("Bearer " + accessToken.toUtf8()); };
    house.reachOf = [this](const QString& userId) { return reachOf(userId); };
    house.schemaOf = [this](const QString& name) { return schemaOf(name); };
    return house;
}

rest::TableInterface::House BackendServer::restHouse() {
    rest::TableInterface::House house;
    // A reference got from this call must not be kept beyond the request: open() destroys the
    // store it points to.
    house.store = [this]() -> store::TableStore& { return *store_; };
    house.schemaOf = [this](const QString& name) { return schemaOf(name); };
    house.scripted = [this](const HttpRequest& request) { return scripted(request); };
    house.hasKey = [this](const HttpRequest& request) { return hasKey(request); };
    house.key = [this] { return key_; };
    house.userOf = [this](const QByteArray& authorization) { return accounts_.userIdForToken(authorization); };
    house.accessRules = [this] { return accessRules_; };
    house.reachOf = [this](const QString& userId) { return reachOf(userId); };
    house.beginWrites = [this] { beginWrites(); };
    house.endWrites = [this](bool keep) { endWrites(keep); };
    house.publish = [this](const QString& name, json before, json after) { publish(name, std::move(before), std::move(after)); };
    house.nextSerial = [this](const QString& name, const QString& column) { return nextSerial(name, column); };
    house.rowsWhere = [this](const QString& name, const QString& column, const json& value) {
        return rowsWhere(name, column, value);
    };
    house.changed = [this] { emit dataChanged(); };
    return house;
}

bool BackendServer::start(quint16 port) { return http_.listen(port); }

QUrl BackendServer::url() const { return http_.baseUrl(); }

bool BackendServer::hasKey(const HttpRequest& request) const {
    return QString::fromUtf8(request.header("apikey")) == key_;
}

// Takes the next scripted answer for a method and path, or nullopt when none is queued. The
// response is copied before removeFirst(), which destroys the script it came from. With times 2
// the first call leaves 1 remaining and the second removes the script; a count of 0 or less still
// answers once.
std::optional<HttpResponse> BackendServer::scripted(const HttpRequest& request) {
    const QString id = QString::fromLatin1(request.method.toUpper()) + QLatin1Char(' ') + request.path;
    auto found = scripts_.find(id);
    if (found == scripts_.end() || found->isEmpty()) return std::nullopt;
    Script& script = found->first();
    HttpResponse response = script.response;
    if (--script.remaining <= 0) found->removeFirst();
    return response;
}

// Scripts for the same method and path queue up and are used in the order given. The method is
// upper-cased here and in scripted(), so "post" and "POST" meet; the path must match exactly.
void BackendServer::scriptNext(const QByteArray& method, const QString& path, HttpResponse response, int times) {
    scripts_[QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path].append(Script{std::move(response), times});
}

// --- tables -----------------------------------------------------------------

void BackendServer::makeTable(const TableSchema& schema) {
    schemas_[schema.name] = schema;
    store_->ensureTable(schema);
}

void BackendServer::createSchemaTables() {
    for (const auto& schema : backendTables()) makeTable(schema);
}

// Null means the table has not been made: the row readers then return nothing without asking the
// store, and putRow() makes it. The pointer leads into schemas_, which open() clears.
const TableSchema* BackendServer::schemaOf(const QString& name) const {
    const auto found = schemas_.find(name);
    return found == schemas_.end() ? nullptr : &found->second;
}

void BackendServer::setTable(const QString& name, json rows, QStringList primaryKey) {
    // Replaces the whole content of a table; anything but an array counts as no rows. A backend
    // table takes its declared schema, while any other starts from the schema it had and gains the
    // columns it lacks. Rows {"id": 1, "a": 2} and {"id": 2, "b": 3} give a new table the columns
    // id, a and b.
    if (!rows.is_array()) rows = json::array();
    TableSchema schema;
    if (const TableSchema* known = backendTable(name)) {
        schema = *known;
    } else {
        // A table of the test's own: its columns are those of the rows given.
        if (const TableSchema* had = schemaOf(name)) schema = *had;
        else schema = TableSchema{name, {}, {QStringLiteral("id")}, {}, {}};
        for (const auto& row : rows) {
            if (!row.is_object()) continue;
            for (const auto& item : row.items()) {
                const QString column = QString::fromStdString(item.key());
                if (!schema.column(column)) schema.columns.append(ColumnSchema{column, ColumnSchema::Kind::plain});
            }
        }
    }
    if (!primaryKey.isEmpty()) schema.primaryKey = primaryKey;
    // Has to be worked out before makeTable() registers the new schema, after which the old
    // primary key could no longer be compared.
    const bool remade = !schemaOf(name) || schemaOf(name)->primaryKey != schema.primaryKey;
    Writes writes(*this);
    // Read before the drop and the clear, since publish() needs the old rows to tell what went.
    const json before = table(name);
    if (remade) {
        store_->drop(name);
    }
    makeTable(schema);
    store_->clear(name);
    serials_.remove(name);
    json kept = json::array();
    for (const auto& row : rows) {
        // A row that fails does not stop the rest, and kept holds just the rows that went in, so
        // the published change agrees with the table. With keys 1, 1 and 2, the second row is left
        // out and kept has two.
        try {
            store_->insert(name, row);
            kept.push_back(row);
        } catch (const SQLite::Exception& error) {
            // Rows as they are, but no key twice.
            qWarning("setTable(%s): a row left out: %s", qPrintable(name), error.what());
        }
    }
    publish(name, before, std::move(kept));
    writes.keep();
}

json BackendServer::table(const QString& name) const {
    json out = json::array();
    if (!schemaOf(name)) return out;
    for (auto& row : store_->all(name)) out.push_back(std::move(row.doc));
    return out;
}

// Takes the store's match on text as it is, whereas rowsWhere() compares the JSON values as well.
json BackendServer::rowsWhereIn(const QString& name, const QString& column, const QStringList& values) const {
    json out = json::array();
    if (!schemaOf(name)) return out;
    for (auto& row : store_->where(name, column, values)) out.push_back(std::move(row.doc));
    return out;
}

json BackendServer::rowsWhere(const QString& name, const QString& column, const json& value) const {
    json out = json::array();
    if (!schemaOf(name)) return out;
    const std::string key = column.toStdString();
    // A value with a text form narrows the rows in the store; one without it means going through
    // the whole table. The JSON comparison below decides in both cases, so the string "5" does not
    // match the number 5. A row that lacks the column does not match, not even for null.
    const auto text = store::TableStore::keyText(value);
    const auto rows = text ? store_->where(name, column, {*text}) : store_->all(name);
    for (const auto& row : rows) {
        const auto found = row.doc.find(key);
        if (found != row.doc.end() && *found == value) out.push_back(row.doc);
    }
    return out;
}

void BackendServer::putRow(const QString& name, const QString& keyColumn, const json& row) {
    if (!schemaOf(name)) setTable(name);
    const std::string key = keyColumn.toStdString();
    // The row must be a JSON object, or value() throws. A missing key column counts as null, here
    // and in the stored rows below.
    const json value = row.value(key, json());
    Writes writes(*this);
    bool replaced = false;
    const auto text = store::TableStore::keyText(value);
    const auto rows = text ? store_->where(name, keyColumn, {*text}) : store_->all(name);
    for (const auto& stored : rows) {
        if (stored.doc.value(key, json()) != value) continue;
        // The row given takes the place of the stored one whole, without merging, and the loop
        // ends at the first match. Other rows with the same value stay as they are.
        store_->update(name, stored.seq, row);
        publish(name, json::array({stored.doc}), json::array({row}));
        replaced = true;
        break;
    }
    if (!replaced) {
        store_->insert(name, row);
        publish(name, json::array(), json::array({row}));
    }
    writes.keep();
}

// Returns how many rows went. A row without the column counts as null, so a null value removes it
// too, unlike the match in rowsWhere(). When nothing matched, publish() gets two empty arrays and
// queues nothing.
int BackendServer::deleteRowsWhere(const QString& name, const QString& column, const json& value) {
    if (!schemaOf(name)) return 0;
    const std::string key = column.toStdString();
    const auto text = store::TableStore::keyText(value);
    Writes writes(*this);
    json gone = json::array();
    for (const auto& row : text ? store_->where(name, column, {*text}) : store_->all(name)) {
        if (row.doc.value(key, json()) != value) continue;
        store_->remove(name, row.seq);
        gone.push_back(row.doc);
    }
    publish(name, gone, json::array());
    writes.keep();
    return int(gone.size());
}

void BackendServer::trimRows(const QString& name, const QString& column, const QString& value, qint64 keep) {
    if (!schemaOf(name)) return;
    // With 120 matching rows and keep 100, the 20 oldest go. At or below the limit no write scope
    // is opened.
    const qint64 extra = store_->countWhere(name, column, value) - keep;
    if (extra <= 0) return;
    Writes writes(*this);
    json gone = json::array();
    for (const auto& row : store_->oldestWhere(name, column, value, extra)) {
        store_->remove(name, row.seq);
        gone.push_back(row.doc);
    }
    publish(name, std::move(gone), json::array());
    writes.keep();
}

// The first call for a column starts from the largest stored value, and later ones count on in
// memory: 7 in the table gives 8, then 9. A rollback does not give numbers back, so gaps can
// appear. open() forgets the counters, as they belong to the old store.
qint64 BackendServer::nextSerial(const QString& name, const QString& column) {
    const QString id = name + QLatin1Char('.') + column;
    auto found = serials_.find(id);
    if (found == serials_.end()) found = serials_.insert(id, store_->largest(name, column));
    return ++found.value();
}

// The function returned holds this server by pointer and must not outlive it. It reads the store
// on each call, so it sees the rows as they are then.
access::RowLookup BackendServer::rowLookup() const {
    return [this](const QString& name, const QString& column, const QStringList& values) {
        std::vector<json> rows;
        if (!schemaOf(name)) return rows;
        for (auto& row : store_->where(name, column, values)) rows.push_back(std::move(row.doc));
        return rows;
    };
}

void BackendServer::beginWrites() {
    // An inner scope joins the transaction already open. The depth goes up after begin(), so if
    // that throws, the depth is still 0 and the next scope tries afresh.
    if (writeDepth_ == 0) store_->begin();
    ++writeDepth_;
}

// The outermost scope writes what the accounts changed within it and
// commits; when that throws, nothing of the scope stays, in the file or in
// the accounts, and the caller answers the request as failed.
void BackendServer::endWrites(bool keep) {
    // An inner end just lowers the depth, from 2 to 1 say, and its keep is not looked at: the
    // outermost scope decides for all. An end without a begin does nothing.
    if (writeDepth_ == 0 || --writeDepth_ > 0) return;
    // Emptied before anything else, so that a rolled-back scope leaves no changes behind and a
    // listener that writes during the signals below starts with an empty queue.
    auto changes = std::exchange(unpublished_, {});
    if (keep) {
        try {
            // Written before the commit, so that account rows and table rows reach the file in the
            // same transaction.
            writeAccountChanges();
            store_->commit();
        } catch (...) {
            store_->rollback();
            reloadAccounts();
            throw;
        }
    } else {
        store_->rollback();
        reloadAccounts();
        return;
    }
    // Told after the commit, so that subscribers do not hear of rows that were then rolled back.
    // dataChanged comes once for the scope, however many tables changed, and not from here when
    // only accounts did.
    for (auto& [name, before, after] : changes) channels_.publishDiff(name, before, after);
    if (!changes.empty()) emit dataChanged();
}

// Changes of the accounts made outside any request (a test's addUser) are
// written at once.
void BackendServer::keepAccounts() {
    // Inside a scope there is nothing to do, as its outermost end writes the accounts. Outside
    // one, an empty scope is enough, since ending it runs writeAccountChanges().
    if (writeDepth_ > 0) return;
    try {
        Writes writes(*this);
        writes.keep();
    } catch (const std::exception& failure) {
        qWarning("cannot keep the accounts: %s", failure.what());
    }
}

void BackendServer::publish(const QString& name, json before, json after) {
    // An empty before is an insert, an empty after a removal, and both filled an update. This only
    // queues, so call it inside a write scope; otherwise the change waits for the end of the next
    // one.
    if (before.empty() && after.empty()) return;
    unpublished_.emplace_back(name, std::move(before), std::move(after));
}

// --- keeping the data -------------------------------------------------------

bool BackendServer::open(const QString& path, QString* error) {
    try {
        // Built in a local first: if the file cannot be opened or the accounts table cannot be
        // made, the present store stays in use.
        auto opened = std::make_unique<store::TableStore>(path);
        opened->database().exec("CREATE TABLE IF NOT EXISTS accounts (kind TEXT NOT NULL, key TEXT NOT NULL, "
                                "value TEXT NOT NULL, PRIMARY KEY (kind, key))");
        store_ = std::move(opened);
        // Depth, queued changes, schemas and counters all describe the store just replaced.
        writeDepth_ = 0;
        unpublished_.clear();
        schemas_.clear();
        serials_.clear();
        createSchemaTables();
        // Has to be set before importSnapshot(), whose scope would otherwise discard the imported
        // accounts instead of writing them.
        keepsAccounts_ = true;
        accounts_.restore(storedAccounts());
        importSnapshot();
        return true;
    } catch (const std::exception& failure) {
        if (error) *error = QString::fromUtf8(failure.what());
        return false;
    }
}

// The accounts as kept: a row per user, token, code and link.
json BackendServer::storedAccounts() const {
    json state{{"format", 2}, {"users", json::array()}};
    SQLite::Statement read(store_->database(), "SELECT kind, key, value FROM accounts");
    while (read.executeStep()) {
        const std::string kind = read.getColumn(0).getString();
        const std::string key = read.getColumn(1).getString();
        // Parsing without exceptions marks bad text as discarded, so one unreadable row is passed
        // over and the others still load.
        const json value = json::parse(read.getColumn(2).getString(), nullptr, false);
        if (value.is_discarded()) continue;
        // Users go into an array without their key; other kinds become objects by key, so kind
        // "k", key "a" and value 1 give state["k"]["a"] = 1.
        if (kind == "users") state["users"].push_back(value);
        else state[kind][key] = value;
    }
    return state;
}

// What the accounts hold again becomes what the file holds: the changes of
// a scope that did not reach it are forgotten.
void BackendServer::reloadAccounts() {
    if (!accounts_.hasChanges()) return;
    // Without an accounts table there is nothing to read back: the change marks are cleared and
    // the accounts keep what they hold.
    if (!keepsAccounts_) {
        accounts_.takeChanges();
        return;
    }
    // Caught here because endWrites() calls this while handling an exception, and a second one
    // would take the place of the first.
    try {
        accounts_.restore(storedAccounts());
    } catch (const std::exception& failure) {
        qWarning("cannot read the accounts back: %s", failure.what());
    }
}

// A file of the earlier layout kept everything as one JSON text: its tables
// and accounts come over once, and the text goes.
void BackendServer::importSnapshot() {
    SQLite::Database& db = store_->database();
    if (!db.tableExists("state")) return;
    SQLite::Statement read(db, "SELECT value FROM state WHERE key = 'backend'");
    if (!read.executeStep()) return;
    const json state = json::parse(read.getColumn(0).getString(), nullptr, false);
    // Ends the read, so that the statement is not still active on the row when it is deleted
    // below.
    read.reset();
    // One scope holds the import and the deletion, with the scopes of setTable() nested in it. If
    // it is rolled back, the text is still there for the next open().
    Writes writes(*this);
    if (state.is_object()) restore(state);
    // Restored entries do not count as changed, so without this mark the end of the scope would
    // write none of them.
    accounts_.markAllChanged();
    // The SQL below goes past the store's own row methods, so writing() is called first, as in
    // writeAccountChanges().
    store_->writing();
    db.exec("DELETE FROM state WHERE key = 'backend'");
    writes.keep();
}

// Each entry of the accounts is a row; a scope writes the entries it changed.
void BackendServer::writeAccountChanges() {
    // Taken even when the accounts are not kept, so that the changes do not pile up.
    const auto changes = accounts_.takeChanges();
    if (!keepsAccounts_ || changes.empty()) return;
    store_->writing();
    SQLite::Database& db = store_->database();
    SQLite::Statement put(db, "INSERT INTO accounts (kind, key, value) VALUES (?, ?, ?) "
                              "ON CONFLICT (kind, key) DO UPDATE SET value = excluded.value");
    SQLite::Statement drop(db, "DELETE FROM accounts WHERE kind = ? AND key = ?");
    for (const auto& change : changes) {
        // A change with a value is put, whether the entry is new or not; one without a value is an
        // entry that went, and its row is deleted.
        SQLite::Statement& write = change.value ? put : drop;
        write.bind(1, change.kind);
        write.bind(2, change.key);
        if (change.value) write.bind(3, change.value->dump());
        write.exec();
        // A statement that has run must be reset before it can be bound again for the next change.
        write.reset();
    }
}

// Gives the shape restore() reads: the accounts' own fields, with the rows of each registered
// table under "tables".
json BackendServer::snapshot() const {
    json tables = json::object();
    for (const auto& [name, schema] : schemas_) tables[name.toStdString()] = table(name);
    json state = accounts_.snapshot();
    state["format"] = 2;
    state["tables"] = tables;
    return state;
}

// Anything of the wrong shape is left out rather than trusted: a session
// that does not read back is signed in again.
void BackendServer::restore(const json& state) {
    if (!state.is_object()) return;
    // A state without "tables" leaves all tables alone, and a table it does not name keeps its
    // rows.
    const json tables = state.value("tables", json::object());
    if (tables.is_object()) {
        for (const auto& item : tables.items())
            setTable(QString::fromStdString(item.key()), item.value().is_array() ? item.value() : json::array());
    }
    accounts_.restore(state);
}

// --- recording ---------------------------------------------------------------

void BackendServer::setRecording(bool on) {
    http_.setRecording(on);
    channels_.setRecording(on);
    rest_.setRecording(on);
    // Turning recording off also drops the HTTP requests kept so far, so read them before that.
    if (!on) http_.clearRequests();
}

// --- access rules -----------------------------------------------------------

access::Reach BackendServer::reachOf(const QString& userId) const { return access::reachOf(userId, rowLookup()); }

QStringList BackendServer::familiesOf(const QString& userId) const {
    const access::Reach reach = reachOf(userId);
    QStringList families(reach.families.begin(), reach.families.end());
    // Sorted, so that the same reach gives the same list whatever order it holds the families in.
    families.sort();
    return families;
}

bool BackendServer::userCanReachFamily(const QString& userId, const QString& familyId) const {
    // An empty id is refused before the reach is worked out, which saves the lookups.
    return !familyId.isEmpty() && reachOf(userId).families.contains(familyId);
}

std::optional<QString> BackendServer::familyOfDevice(const QString& deviceId) const {
    return access::familyOfDevice(deviceId, rowLookup());
}

bool BackendServer::userCanReach(const QString& userId, const QString& table, const json& row) const {
    // Works the reach out anew on each call, so a change of membership counts at once. To test
    // many rows for one user, call reachOf() once and pass the result to access::reaches().
    return access::reaches(reachOf(userId), table, row);
}

}  // namespace murvello::local_backend
