/*
 * Tracks one block list per category through two stages: save stores a finished download as not
 * yet applied, and markApplied later stamps the time it took effect. Saving again for the same
 * category replaces the row and starts the cycle over. The free functions work on a given
 * Connection, and the AppDatabase methods pass them to run or watch.
 */
#include "core/store/installed_blocklists.h"

#include "core/store/database.h"

namespace murvello {

ColumnValues LocalBlocklistsCompanion::columns() const {
    ColumnValues values;
    addIfPresent(values, "category", category);
    addIfPresent(values, "version", version);
    addIfPresent(values, "sha256", sha256);
    addIfPresent(values, "local_path", localPath);
    addIfPresent(values, "entry_count", entryCount);
    addIfPresent(values, "downloaded_at", downloadedAt);
    addIfPresent(values, "applied_at", appliedAt);
    return values;
}

namespace installed_blocklists {

// The values are matched to the fields of LocalBlocklist by position. The first four are all
// texts, so a changed order would still compile and swap them.
LocalBlocklist read(const ResultRow& row) {
    return LocalBlocklist{row.text("category"),      row.text("version"),
                          row.text("sha256"),        row.text("local_path"),
                          row.integer("entry_count"), row.time("downloaded_at"),
                          row.optTime("applied_at")};
}

void save(Connection& connection, const BlocklistDownload& download, const QDateTime& now) {
    LocalBlocklistsCompanion record;
    record.category = download.category;
    record.version = download.version;
    record.sha256 = download.sha256;
    record.localPath = download.localPath;
    record.entryCount = download.entryCount;
    record.downloadedAt = now;
    // The empty optional counts as a present value and writes NULL. Left unset, the column would
    // be skipped, and a new version would inherit the applied time of the list it replaces.
    record.appliedAt = std::optional<QDateTime>();
    upsertRecord(connection, record);
}

int markApplied(Connection& connection, const QString& category, const QDateTime& now) {
    // Calling it again for the same category just replaces the earlier time.
    return connection.execute("UPDATE local_blocklists SET applied_at = ? WHERE category = ?",
                              sqlArgs(now, category));
}

std::optional<LocalBlocklist> byCategory(Connection& connection, const QString& category) {
    return connection.selectOne("SELECT * FROM local_blocklists WHERE category = ?",
                                sqlArgs(category), read);
}

std::vector<LocalBlocklist> all(Connection& connection) {
    return connection.select("SELECT * FROM local_blocklists ORDER BY category ASC", {}, read);
}

}  // namespace installed_blocklists

QCoro::Task<void> AppDatabase::saveBlocklist(BlocklistDownload download) {
    // Read at the call and not in the lambda, so the row gets the time of the request even if the
    // statement runs later. The lambda copies its data because it can outlive this function.
    const QDateTime now = this->now();
    return run([download, now](Connection& c) { installed_blocklists::save(c, download, now); });
}

QCoro::Task<int> AppDatabase::markBlocklistApplied(QString category) {
    const QDateTime now = this->now();
    return run([category, now](Connection& c) {
        return installed_blocklists::markApplied(c, category, now);
    });
}

QCoro::Task<std::optional<LocalBlocklist>> AppDatabase::blocklist(QString category) {
    return run([category](Connection& c) { return installed_blocklists::byCategory(c, category); });
}

QCoro::Task<std::vector<LocalBlocklist>> AppDatabase::blocklists() {
    return run([](Connection& c) { return installed_blocklists::all(c); });
}

WatchedQuery<std::vector<LocalBlocklist>> AppDatabase::watchBlocklists() {
    // Uses the same query as blocklists(), so both give the same rows in the same order.
    return watch([](Connection& c) { return installed_blocklists::all(c); });
}

}  // namespace murvello
