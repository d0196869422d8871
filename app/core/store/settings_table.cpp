/*
 * Stores text settings by key: the settings_table functions run the SQL on a Connection, and the
 * AppDatabase methods wrap them in lambdas for run or watch, which hold their own copies of key
 * and value.
 */
#include "core/store/settings_table.h"

#include "core/store/database.h"

namespace murvello {

ColumnValues LocalSettingsCompanion::columns() const {
    ColumnValues values;
    addIfPresent(values, "key", key);
    addIfPresent(values, "value", value);
    return values;
}

namespace settings_table {

std::optional<QString> get(Connection& connection, const QString& key) {
    // No row gives none, while a row whose value is NULL makes row.text throw.
    return connection.selectOne("SELECT value FROM local_settings WHERE key = ?", sqlArgs(key),
                                [](const ResultRow& row) { return row.text("value"); });
}

void put(Connection& connection, const QString& key, const QString& value) {
    upsertRecord(connection, LocalSettingsCompanion{key, value});
}

int remove(Connection& connection, const QString& key) {
    return connection.execute("DELETE FROM local_settings WHERE key = ?", sqlArgs(key));
}

}  // namespace settings_table

QCoro::Task<std::optional<QString>> AppDatabase::setting(QString key) {
    return run([key](Connection& c) { return settings_table::get(c, key); });
}

QCoro::Task<void> AppDatabase::putSetting(QString key, QString value) {
    return run([key, value](Connection& c) { settings_table::put(c, key, value); });
}

QCoro::Task<int> AppDatabase::removeSetting(QString key) {
    return run([key](Connection& c) { return settings_table::remove(c, key); });
}

WatchedQuery<std::optional<QString>> AppDatabase::watchSetting(QString key) {
    // Reads are tracked by table, not by key, so a write to another setting also counts as a
    // change here.
    return watch([key](Connection& c) { return settings_table::get(c, key); });
}

QCoro::Task<bool> AppDatabase::isKidDevice() {
    return run([](Connection& c) {
        // An absent role compares unequal and gives false. The key text must stay equal to
        // settings_keys::deviceRole, under which the role is stored.
        return settings_table::get(c, QStringLiteral("ui.device_role")) == QStringLiteral("kid");
    });
}

}  // namespace murvello
