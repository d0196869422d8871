/*
 * Exchanges tasks, ledger events, credit lots and focus sessions between the local database and
 * the hosted backend. syncNow admits one run at a time through running_, and run passes gateOpen,
 * then performs four pushes followed by one pull. A push selects pending rows, turns them into
 * JSON payloads, upserts them and only then marks them synced, so a failed upsert leaves them
 * pending. The pull reads each backend table from its cursor, converts rows through RowReader into
 * local columns, stores them and finally saves the cursors. The order matters: marks and cursors
 * record work already done.
 */
#include "core/gamification/sync/gamification_sync.h"

#include <QStringList>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/auth/auth_service.h"
#include "core/gamification/gamification_values.h"
#include "core/gamification/sync/gamification_sync_store.h"
#include "core/store/database.h"

namespace murvello {

using nlohmann::json;
namespace db = gamification_sync_db;

namespace {

// Backend table names; some local tables are named otherwise, for instance game_tasks is stored in
// personal_tasks. These names are also the keys of the saved cursors, so a renamed table finds no
// entry and is read again from the epoch.
const QString kTasks = QStringLiteral("game_tasks");
const QString kEvents = QStringLiteral("game_events");
const QString kLots = QStringLiteral("game_folego_lots");
const QString kSessions = QStringLiteral("game_focus_sessions");

QDateTime epoch() { return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC); }

bool isSyncedKind(const QString& kind) { return tryParseGameEventKind(kind).has_value(); }

json timeOrNull(const std::optional<QDateTime>& instant) {
    return instant ? json(syncTimeText(*instant).toStdString()) : json(nullptr);
}

json textOrNull(const std::optional<QString>& text) {
    return text ? json(text->toStdString()) : json(nullptr);
}

// A backend value of the wrong JSON type: the whole pull fails on it, so that
// the cursors stay where they were.
class WrongType : public std::runtime_error {
public:
    explicit WrongType(const std::string& column) : std::runtime_error("unexpected value type in " + column) {}
};

// Reads the columns of one backend row; null and absent are both "missing".
class RowReader {
public:
    // Only a reference is kept, so the JSON row must outlive the reader; pullTable builds one per
    // row inside its loop.
    explicit RowReader(const json& row) : row_(row) {
        if (!row.is_object()) throw WrongType("row");
    }

    bool missing(const char* column) const { return !row_.contains(column) || row_.at(column).is_null(); }

    std::optional<QString> text(const char* column) const {
        if (missing(column)) return std::nullopt;
        const json& value = row_.at(column);
        if (!value.is_string()) throw WrongType(column);
        return QString::fromStdString(value.get<std::string>());
    }

    // Numbers are truncated towards zero.
    std::optional<std::int64_t> integer(const char* column) const {
        if (missing(column)) return std::nullopt;
        const json& value = row_.at(column);
        if (value.is_number_integer()) return value.get<std::int64_t>();
        if (value.is_number_float()) {
            const double number = std::trunc(value.get<double>());
            // The bound lies just below 2^63 (about 9.223e18), so the cast to a 64-bit integer
            // cannot overflow. NaN and infinity pass through trunc and are refused by isfinite,
            // because casting them is undefined.
            constexpr double limit = 9.2e18;
            if (!std::isfinite(number) || number > limit || number < -limit) throw WrongType(column);
            return static_cast<std::int64_t>(number);
        }
        throw WrongType(column);
    }

    // A text that does not parse counts as missing.
    std::optional<QDateTime> time(const char* column) const {
        // text() throws for a value that is not a string, so a number in a time column fails the
        // pull, while unreadable text merely counts as missing.
        const auto value = text(column);
        if (!value) return std::nullopt;
        const QDateTime parsed = parseSyncTime(*value);
        if (!parsed.isValid()) return std::nullopt;
        return parsed;
    }

    const json& raw(const char* column) const { return row_.at(column); }

private:
    const json& row_;
};

// The row's updated_at, or none when it is not a text that parses.
std::optional<QDateTime> updatedAtOf(const json& row) {
    // Unlike RowReader::time, this does not throw over a wrong type: a numeric updated_at just
    // makes pullTable skip the row, since without a time it can neither be compared with the local
    // row nor move the cursor.
    if (!row.is_object() || !row.contains("updated_at") || !row.at("updated_at").is_string()) return std::nullopt;
    const QDateTime parsed = parseSyncTime(QString::fromStdString(row.at("updated_at").get<std::string>()));
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

template <class T>
void put(ColumnValues& out, const char* column, const T& value) {
    out.push_back({column, toSql(value)});
}

// --- payloads ---------------------------------------------------------------

json taskPayload(const PersonalTaskRow& row, const QString& userId) {
    // The owner is the signed-in user passed in, not a field of the row. updated_at goes out as
    // the row's own change time, not the time of sending, because takeIn compares it to decide
    // which copy is newer.
    return {{"id", row.id.toStdString()},
            {"user_id", userId.toStdString()},
            {"name", row.name.toStdString()},
            {"icon", row.icon.toStdString()},
            {"repeat", row.repeat.toStdString()},
            {"reward_minutes", row.rewardMinutes},
            {"created_at", syncTimeText(row.createdAt).toStdString()},
            {"updated_at", syncTimeText(row.updatedAt).toStdString()},
            {"deleted_at", timeOrNull(row.deletedAt)}};
}

// detail is kept locally as text but sent as a JSON object; decodeDetail turns text that is not an
// object into an empty one, so malformed text does not hold up the push.
json eventPayload(const GameEvent& row, const QString& userId) {
    return {{"id", row.id.toStdString()},
            {"user_id", userId.toStdString()},
            {"kind", row.kind.toStdString()},
            {"day", row.day.toStdString()},
            {"folego_minutes", row.folegoMinutes},
            {"source_id", textOrNull(row.sourceId)},
            {"detail", GamificationSync::decodeDetail(row.detailJson)},
            {"occurred_at", syncTimeText(row.occurredAt).toStdString()},
            {"updated_at", syncTimeText(row.updatedAt).toStdString()}};
}

// Granted and consumed minutes are sent as totals, not differences, so sending the same lot again
// after an interrupted push leaves the same balance.
json lotPayload(const FolegoLot& row, const QString& userId) {
    return {{"id", row.id.toStdString()},
            {"user_id", userId.toStdString()},
            {"minutes_granted", row.minutesGranted},
            {"minutes_consumed", row.minutesConsumed},
            {"source", row.source.toStdString()},
            {"source_id", textOrNull(row.sourceId)},
            {"earned_at", syncTimeText(row.earnedAt).toStdString()},
            {"expires_at", syncTimeText(row.expiresAt).toStdString()},
            {"updated_at", syncTimeText(row.updatedAt).toStdString()}};
}

json sessionPayload(const FocusSessionRow& row, const QString& userId) {
    return {{"id", row.id.toStdString()},
            {"user_id", userId.toStdString()},
            {"started_at", syncTimeText(row.startedAt).toStdString()},
            {"planned_minutes", row.plannedMinutes},
            {"ended_at", timeOrNull(row.endedAt)},
            {"outcome", row.outcome.toStdString()},
            {"reward_minutes", row.rewardMinutes},
            {"updated_at", syncTimeText(row.updatedAt).toStdString()}};
}

// --- incoming rows ----------------------------------------------------------
// Each yields the local columns of a backend row, or none when a required
// value is missing; a value of the wrong type throws.

std::optional<db::IncomingRow> taskRow(const RowReader& r, const QDateTime& updatedAt) {
    const auto id = r.text("id");
    const auto name = r.text("name");
    const auto icon = r.text("icon");
    const auto repeat = r.text("repeat");
    const auto reward = r.integer("reward_minutes");
    if (!id || !name || !icon || !repeat || !reward) return std::nullopt;
    db::IncomingRow out{*id, updatedAt, {}};
    put(out.columns, "id", *id);
    put(out.columns, "name", *name);
    put(out.columns, "icon", *icon);
    put(out.columns, "repeat", *repeat);
    put(out.columns, "reward_minutes", *reward);
    put(out.columns, "created_at", r.time("created_at").value_or(updatedAt));
    put(out.columns, "updated_at", updatedAt);
    put(out.columns, "deleted_at", r.time("deleted_at"));
    // Setting synced_at equal to updated_at keeps the row from counting as pending, which requires
    // updated_at to be later; otherwise the next push would send the pulled row straight back.
    put(out.columns, "synced_at", updatedAt);
    return out;
}

std::optional<db::IncomingRow> eventRow(const RowReader& r, const QDateTime& updatedAt) {
    const QString kind = r.text("kind").value_or(QString());
    // The kind is tested before the other columns are read, so a row of an unknown kind is skipped
    // even if those have wrong types, and they cannot fail the pull.
    if (!isSyncedKind(kind)) return std::nullopt;
    const auto id = r.text("id");
    if (!id) return std::nullopt;
    db::IncomingRow out{*id, updatedAt, {}};
    put(out.columns, "id", *id);
    put(out.columns, "kind", kind);
    put(out.columns, "day", r.text("day").value_or(QString()));
    put(out.columns, "folego_minutes", r.integer("folego_minutes").value_or(0));
    put(out.columns, "source_id", r.text("source_id"));
    put(out.columns, "detail_json",
        r.missing("detail") ? QStringLiteral("{}") : QString::fromStdString(r.raw("detail").dump()));
    put(out.columns, "occurred_at", r.time("occurred_at").value_or(updatedAt));
    put(out.columns, "updated_at", updatedAt);
    put(out.columns, "synced_at", updatedAt);
    return out;
}

// Only the id is required. Missing minutes count as 0, a missing source as "quest", and a missing
// time, expiry included, takes updated_at.
std::optional<db::IncomingRow> lotRow(const RowReader& r, const QDateTime& updatedAt) {
    const auto id = r.text("id");
    if (!id) return std::nullopt;
    db::IncomingRow out{*id, updatedAt, {}};
    put(out.columns, "id", *id);
    put(out.columns, "minutes_granted", r.integer("minutes_granted").value_or(0));
    put(out.columns, "minutes_consumed", r.integer("minutes_consumed").value_or(0));
    put(out.columns, "source", r.text("source").value_or(QStringLiteral("quest")));
    put(out.columns, "source_id", r.text("source_id"));
    put(out.columns, "earned_at", r.time("earned_at").value_or(updatedAt));
    put(out.columns, "expires_at", r.time("expires_at").value_or(updatedAt));
    put(out.columns, "updated_at", updatedAt);
    put(out.columns, "synced_at", updatedAt);
    return out;
}

std::optional<db::IncomingRow> sessionRow(const RowReader& r, const QDateTime& updatedAt) {
    // A session without an outcome is treated as running and skipped, matching the push side,
    // which holds running sessions back. A backend copy still marked running thus never replaces a
    // local row.
    const QString outcome = r.text("outcome").value_or(QStringLiteral("running"));
    if (outcome == QLatin1String("running")) return std::nullopt;
    const auto id = r.text("id");
    if (!id) return std::nullopt;
    db::IncomingRow out{*id, updatedAt, {}};
    put(out.columns, "id", *id);
    put(out.columns, "started_at", r.time("started_at").value_or(updatedAt));
    put(out.columns, "planned_minutes", r.integer("planned_minutes").value_or(0));
    put(out.columns, "ended_at", r.time("ended_at"));
    put(out.columns, "outcome", outcome);
    put(out.columns, "reward_minutes", r.integer("reward_minutes").value_or(0));
    put(out.columns, "updated_at", updatedAt);
    put(out.columns, "synced_at", updatedAt);
    return out;
}

// Ties a backend table to its local table and row converter. localTable is spliced into SQL and
// handed to the database worker, so it must be fixed text that outlives the call, as a string
// literal does.
struct PullMember {
    const char* localTable;
    std::optional<db::IncomingRow> (*read)(const RowReader&, const QDateTime&);
};

PullMember pullMember(const QString& table) {
    if (table == kTasks) return {"personal_tasks", &taskRow};
    if (table == kEvents) return {"game_events", &eventRow};
    if (table == kLots) return {"folego_lots", &lotRow};
    // Any other name ends up here, so a table added to tableNames() needs its own branch or its
    // rows would be read as focus sessions.
    return {"focus_sessions", &sessionRow};
}

// Keeps updated_at beside the id as it was at selection; markSynced compares both, which is how it
// recognises a row edited during the push.
template <class Row>
std::vector<db::SentRow> sentRows(const QList<Row>& rows) {
    std::vector<db::SentRow> out;
    out.reserve(static_cast<std::size_t>(rows.size()));
    for (const auto& row : rows) out.emplace_back(row.id, row.updatedAt);
    return out;
}

// Runs one step; its failure is dropped so that the next step still runs.
QCoro::Task<void> safely(QCoro::Task<void> step) {
    // A QCoro task starts when it is called and holds its exception until awaited, so a failure
    // surfaces inside this try even if it happened before safely was entered.
    try {
        co_await std::move(step);
    } catch (...) {
    }
}

// Pulls one table from `since`; yields the newest updated_at seen.
QCoro::Task<std::optional<QDateTime>> pullTable(AppDatabase* database, GamificationSyncGateway* gateway,
                                                QString table, QDateTime since) {
    auto select = gateway->selectUpdatedSince(since, table);
    const json rows = co_await std::move(select);
    const PullMember member = pullMember(table);
    std::optional<QDateTime> newest;
    std::vector<db::IncomingRow> incoming;
    if (rows.is_array()) {
        for (const auto& row : rows) {
            const auto updatedAt = updatedAtOf(row);
            if (!updatedAt) continue;
            // A row skipped below still moves the cursor past it.
            if (!newest || *updatedAt > *newest) newest = *updatedAt;
            const RowReader reader(row);
            if (auto local = member.read(reader, *updatedAt)) incoming.push_back(std::move(*local));
        }
    }
    if (!incoming.empty()) {
        // The write is awaited before newest is returned, so the cursor cannot run ahead of stored
        // rows. The closure owns the rows, as the work runs on the database worker.
        auto write = database->run([localTable = member.localTable, incoming = std::move(incoming)](
                                               Connection& c) { return db::takeIn(c, localTable, incoming); });
        co_await std::move(write);
    }
    co_return newest;
}

}  // namespace

// An empty clock or factory selects the system's UTC time or the Supabase gateway. auth may be
// null, in which case gateOpen keeps every run shut.
GamificationSync::GamificationSync(AppDatabase& database, backend::BackendRuntime runtime,
                                   std::shared_ptr<AuthService> auth, Clock clock, GatewayFactory gateways)
    : database_(&database),
      runtime_(std::move(runtime)),
      auth_(std::move(auth)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      gateways_(gateways ? std::move(gateways) : GatewayFactory([](std::shared_ptr<backend::BackendClient> client) {
          return std::make_unique<SupabaseGamificationSyncGateway>(std::move(client));
      })) {}

// Besides the pull order, this list decides which cursors exist: both setting functions walk it,
// so a key it does not contain is lost at the next save.
const QStringList& GamificationSync::tableNames() {
    static const QStringList names{kTasks, kEvents, kLots, kSessions};
    return names;
}

// Every table begins at the epoch and is overwritten only by a time that parses, so callers get a
// cursor for each table whatever the setting holds. Falling back to the epoch means a longer read,
// in which takeIn skips rows no newer than the local ones.
GamificationSyncCursors GamificationSync::cursorsFromSetting(const std::optional<QString>& value) {
    GamificationSyncCursors cursors;
    for (const auto& table : tableNames()) cursors[table] = epoch();
    if (!value) return cursors;

    // A bare time (an older form of the setting) stands for every table.
    if (const QDateTime bare = parseSyncTime(*value); bare.isValid()) {
        for (const auto& table : tableNames()) cursors[table] = bare;
        return cursors;
    }
    const json decoded = json::parse(value->toStdString(), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_object()) return cursors;
    for (const auto& table : tableNames()) {
        const std::string key = table.toStdString();
        if (!decoded.contains(key)) continue;
        const json& entry = decoded.at(key);
        // get<std::string>() would throw on a value that is not a string, so such an entry is
        // dumped to text; a number 5 becomes "5", does not parse, and leaves this table at the
        // epoch.
        const QString text = entry.is_string() ? QString::fromStdString(entry.get<std::string>())
                                               : QString::fromStdString(entry.dump());
        const QDateTime parsed = parseSyncTime(text);
        if (parsed.isValid()) cursors[table] = parsed;
    }
    return cursors;
}

QString GamificationSync::cursorsToSetting(const GamificationSyncCursors& cursors) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& table : tableNames())
        out[table.toStdString()] = syncTimeText(cursors.value(table, epoch())).toStdString();
    return QString::fromStdString(out.dump());
}

// Malformed text and valid JSON of another type, such as [1,2] or 7, both give {}.
json GamificationSync::decodeDetail(const QString& text) {
    json decoded = json::parse(text.toStdString(), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_object()) return json::object();
    return decoded;
}

QCoro::Task<void> GamificationSync::syncNow() {
    // Nothing suspends between the test and the set, so two calls interleaved on one thread cannot
    // both enter. The second caller returns without waiting for the run in progress.
    if (running_) co_return;
    running_ = true;
    try {
        co_await run();
    } catch (...) {
        // A run never fails its caller.
    }
    // Reached after a failure too, because the catch swallows it; left set, the flag would block
    // every later sync.
    running_ = false;
}

QCoro::Task<bool> GamificationSync::gateOpen() {
    if (!runtime_.isCloud() || !auth_ || !auth_->isSignedIn()) co_return false;
    auto read = database_->setting(QString::fromLatin1(kGamificationCloudSyncSetting));
    const std::optional<QString> enabled = co_await std::move(read);
    co_return enabled && *enabled == QLatin1String("true");
}

QCoro::Task<void> GamificationSync::run() {
    auto gate = gateOpen();
    if (!co_await std::move(gate)) co_return;
    // The gate suspended for a database read, during which the user may have signed out, so the
    // user is fetched again. The id is copied once and used for all four pushes.
    const auto user = auth_->currentUser();
    if (!user || user->id.isEmpty()) co_return;
    const QString userId = user->id;
    const std::unique_ptr<GamificationSyncGateway> gateway = gateways_(runtime_.requireClient());
    // The time is taken before any row is selected. With now at 10:00, a row edited at 10:01 and
    // still caught by a push is marked synced at 10:00, so it stays pending and is sent again next
    // run.
    const QDateTime now = clock_().toUTC();

    auto tasks = safely(pushTasks(*gateway, userId, now));
    co_await std::move(tasks);
    auto events = safely(pushGameEvents(*gateway, userId, now));
    co_await std::move(events);
    auto lots = safely(pushFolegoLots(*gateway, userId, now));
    co_await std::move(lots);
    auto sessions = safely(pushFocusSessions(*gateway, userId, now));
    co_await std::move(sessions);
    // Not wrapped in safely: a failed pull ends the run in syncNow's catch. Rows just pushed can
    // come back here, but with an unchanged updated_at they tie with the local row and are not
    // rewritten.
    auto pull = pullAll(*gateway);
    co_await std::move(pull);
}

// The pattern shared by the pushes: select, upsert, then mark. If the upsert throws, marking is
// never reached and the rows are selected again next run; the conflict columns make a resend
// update the existing row instead of adding another.
QCoro::Task<void> GamificationSync::pushTasks(GamificationSyncGateway& gateway, QString userId, QDateTime now) {
    auto select = database_->run([](Connection& c) { return db::pendingTasks(c); });
    const QList<PersonalTaskRow> rows = co_await std::move(select);
    if (rows.isEmpty()) co_return;
    json payloads = json::array();
    for (const auto& row : rows) payloads.push_back(taskPayload(row, userId));
    auto upsert = gateway.upsert({QStringLiteral("user_id"), QStringLiteral("id")}, std::move(payloads), kTasks);
    co_await std::move(upsert);
    auto mark = database_->run(
        [sent = sentRows(rows), now](Connection& c) { db::markSynced(c, "personal_tasks", sent, now); });
    co_await std::move(mark);
}

QCoro::Task<void> GamificationSync::pushGameEvents(GamificationSyncGateway& gateway, QString userId, QDateTime now) {
    auto select = database_->run([](Connection& c) { return db::pendingGameEvents(c); });
    QList<GameEvent> rows = co_await std::move(select);
    // Filtering comes before the payloads are built, because the fallback below pairs payloads and
    // rows by index.
    rows.removeIf([](const GameEvent& row) { return !isSyncedKind(row.kind); });
    if (rows.isEmpty()) co_return;
    json payloads = json::array();
    for (const auto& row : rows) payloads.push_back(eventPayload(row, userId));
    const QStringList conflict{QStringLiteral("user_id"), QStringLiteral("id")};

    std::vector<db::SentRow> done;
    // C++ forbids co_await inside a catch handler, so the conflict only sets a flag and the
    // retries run after the block.
    bool oneByOne = false;
    try {
        auto upsert = gateway.upsert(conflict, payloads, kEvents);
        co_await std::move(upsert);
        done = sentRows(rows);
    } catch (const GamificationSyncConflict&) {
        oneByOne = true;
    }
    if (oneByOne) {
        // The backend already holds one of them under another key: send them
        // one at a time, and take a repeated conflict as "already there". Any
        // other failure ends the push with nothing marked.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            try {
                auto single = gateway.upsert(conflict, json::array({payloads.at(static_cast<std::size_t>(i))}), kEvents);
                co_await std::move(single);
            } catch (const GamificationSyncConflict&) {
            }
            // Reached after success and after a conflict alike. With three events of which the
            // second conflicts, the batch fails, the first and third are written singly, and all
            // three are marked, so the conflict does not recur on every run.
            done.emplace_back(rows.at(i).id, rows.at(i).updatedAt);
        }
    }
    if (done.empty()) co_return;
    auto mark = database_->run(
        [sent = std::move(done), now](Connection& c) { db::markSynced(c, "game_events", sent, now); });
    co_await std::move(mark);
}

// Has no one-by-one fallback: a conflict ends in safely like any other failure, and the whole
// batch stays pending.
QCoro::Task<void> GamificationSync::pushFolegoLots(GamificationSyncGateway& gateway, QString userId, QDateTime now) {
    auto select = database_->run([](Connection& c) { return db::pendingFolegoLots(c); });
    const QList<FolegoLot> rows = co_await std::move(select);
    if (rows.isEmpty()) co_return;
    json payloads = json::array();
    for (const auto& row : rows) payloads.push_back(lotPayload(row, userId));
    auto upsert = gateway.upsert({QStringLiteral("user_id"), QStringLiteral("id")}, std::move(payloads), kLots);
    co_await std::move(upsert);
    auto mark = database_->run(
        [sent = sentRows(rows), now](Connection& c) { db::markSynced(c, "folego_lots", sent, now); });
    co_await std::move(mark);
}

QCoro::Task<void> GamificationSync::pushFocusSessions(GamificationSyncGateway& gateway, QString userId,
                                                      QDateTime now) {
    auto select = database_->run([](Connection& c) { return db::pendingFocusSessions(c); });
    const QList<FocusSessionRow> rows = co_await std::move(select);
    if (rows.isEmpty()) co_return;
    json payloads = json::array();
    for (const auto& row : rows) payloads.push_back(sessionPayload(row, userId));
    // Sessions are matched on id alone, whereas the other three tables match on user_id and id.
    auto upsert = gateway.upsert({QStringLiteral("id")}, std::move(payloads), kSessions);
    co_await std::move(upsert);
    auto mark = database_->run(
        [sent = sentRows(rows), now](Connection& c) { db::markSynced(c, "focus_sessions", sent, now); });
    co_await std::move(mark);
}

// Cursors are saved once, after all four tables. If the third fails, rows of the first two are
// already stored but their cursors stay; the next run reads them again and takeIn skips them as
// not newer.
QCoro::Task<void> GamificationSync::pullAll(GamificationSyncGateway& gateway) {
    auto read = database_->setting(QString::fromLatin1(kGamificationSyncCursorSetting));
    const std::optional<QString> setting = co_await std::move(read);
    GamificationSyncCursors cursors = cursorsFromSetting(setting);
    GamificationSyncCursors advanced;
    for (const auto& table : tableNames()) {
        const QDateTime since = cursors.value(table, epoch());
        auto pull = pullTable(database_, &gateway, table, since);
        const std::optional<QDateTime> newest = co_await std::move(pull);
        // Only a strictly later time counts, so a cursor never moves backwards and an unchanged
        // one causes no write.
        if (newest && *newest > since) advanced[table] = *newest;
    }
    if (advanced.isEmpty()) co_return;
    for (auto it = advanced.cbegin(); it != advanced.cend(); ++it) cursors[it.key()] = it.value();
    auto write = database_->putSetting(QString::fromLatin1(kGamificationSyncCursorSetting), cursorsToSetting(cursors));
    co_await std::move(write);
}

}  // namespace murvello
