/*
 * Brings a database to kSchemaVersion when it is opened. migrateOnOpen compares the version stored
 * in the file with the app's: a newer file is refused, an equal one only gets its connection
 * setting, an empty one is built from the current schema and seeded, and an older one goes through
 * the numbered steps. Building, steps, seeding and the version stamp share one transaction.
 */
#include "core/store/migrations.h"

#include "core/store/schema.h"

namespace murvello {

namespace {

QString describe(const QString& filePath) {
    return filePath.isEmpty() ? QStringLiteral("em memória") : QStringLiteral("\"%1\"").arg(filePath);
}

// Builds the current schema directly and does not replay the steps. A schema change therefore has
// to be made twice: in the schema for new files and as a step for existing ones.
void createDatabase(Connection& connection) {
    for (const auto& table : schema::tables()) connection.executeScript(table.createSql);
    schema::createGamificationIndices(connection);
    schema::createKidCoinIndices(connection);
    connection.insert("sync_cursors", {{"scope", QStringLiteral("local")}}, InsertMode::OrIgnore);
}

bool hasColumn(Connection& connection, const char* table, const char* column) {
    bool found = false;
    connection.forEachRow(std::string("PRAGMA table_info(") + table + ")", {},
                          [&](const ResultRow& row) {
                              if (row.text("name") == QLatin1String(column)) found = true;
                          });
    return found;
}

// Runs the steps after `from` up to and including `to`: from 3 to 6 it runs 4, 5 and 6. A gap in
// the map throws, and the caller's transaction then undoes the steps already run.
void upgrade(Connection& connection, int from, int to, const std::map<int, MigrationStep>& steps) {
    for (int version = from + 1; version <= to; ++version) {
        auto step = steps.find(version);
        if (step == steps.end()) {
            throw StateError(
                QStringLiteral("Não há passo de migração do banco local para a versão %1. "
                               "Acrescente-o em AppDatabase._migrationSteps antes de subir "
                               "schemaVersion.")
                    .arg(version));
        }
        step->second(connection);
    }
}

// The upsert overwrites existing values, so this may run only for a new file; otherwise it would
// reset the user's choices.
void seedDefaults(Connection& connection) {
    for (const auto& [key, value] : {std::pair{"ui.theme_mode", "system"},
                                     std::pair{"ui.onboarding_done", "false"}}) {
        connection.upsert("local_settings", {"key"},
                          {{"key", QString::fromUtf8(key)}, {"value", QString::fromUtf8(value)}});
    }
}

}  // namespace

DatabaseTooNewError::DatabaseTooNewError(const QString& filePath, int storedVersion,
                                         int supportedVersion)
    : std::runtime_error(
          QStringLiteral("O banco local %1 está na versão %2 do esquema, mais nova que a versão %3 "
                         "que este app conhece; ele foi gravado por uma versão mais nova do app. "
                         "Atualize o app: o arquivo não foi alterado.")
              .arg(describe(filePath))
              .arg(storedVersion)
              .arg(supportedVersion)
              .toStdString()),
      storedVersion_(storedVersion),
      supportedVersion_(supportedVersion) {}

const std::map<int, MigrationStep>& migrationSteps() {
    static const std::map<int, MigrationStep> steps = {
        {2,
         [](Connection& c) {
             // The tables come first because the indices refer to them.
             schema::createTable(c, "game_events");
             schema::createTable(c, "folego_lots");
             schema::createTable(c, "focus_sessions");
             schema::createGamificationIndices(c);
         }},
        {3, [](Connection& c) { c.executeScript("ALTER TABLE cached_devices ADD COLUMN \"revoked_at\" INTEGER NULL"); }},
        {4, [](Connection& c) { c.executeScript("ALTER TABLE cached_devices ADD COLUMN \"time_zone\" TEXT NULL"); }},
        {5,
         [](Connection& c) {
             // Step 2 does not create these two tables, so a file coming from version 1 can reach
             // this point without them.
             c.executeScript("DROP TABLE IF EXISTS impulso_days");
             c.executeScript("DROP TABLE IF EXISTS protection_spans");
             c.executeScript(
                 "DELETE FROM game_events WHERE kind IN ('block_credit', 'protection_pause')");
             // DROP COLUMN fails on a missing column, and a file whose game_events was created by
             // step 2 in this same upgrade may not have it.
             if (hasColumn(c, "game_events", "impulso_delta")) {
                 c.executeScript("ALTER TABLE game_events DROP COLUMN impulso_delta");
             }
             schema::createTable(c, "personal_tasks");
             // Turns the last processed day into the first day still open: '2024-03-31' becomes
             // '2024-04-01'. date() gives NULL for a text it cannot parse, and such a value is
             // skipped. An existing watermark is kept.
             c.executeScript(
                 "INSERT OR IGNORE INTO local_settings (key, value) SELECT "
                 "'gamification.day_watermark', date(value, '+1 day') FROM local_settings WHERE key "
                 "= 'gamification.last_rollup_day' AND date(value, '+1 day') IS NOT NULL");
             // Must follow the insert above, which still reads last_rollup_day.
             c.executeScript(
                 "DELETE FROM local_settings WHERE key IN ('gamification.journey_started_at', "
                 "'gamification.last_rollup_day')");
         }},
        {6,
         [](Connection& c) {
             schema::createTable(c, "kid_coin_events");
             schema::createKidCoinIndices(c);
         }},
    };
    return steps;
}

void migrateOnOpen(Connection& connection, const QString& filePath,
                   const std::map<int, MigrationStep>& steps) {
    // Read before anything else: a file from a newer app must stay byte for byte
    // as it is, or a later upgrade would run steps over a schema that has them.
    const int stored = connection.userVersion();
    if (stored > kSchemaVersion) throw DatabaseTooNewError(filePath, stored, kSchemaVersion);

    // SQLite ignores this pragma inside a transaction, so it runs first.
    connection.execute("PRAGMA foreign_keys = ON");
    // The setting belongs to the connection and is not stored in the file, so even an up-to-date
    // file needs it before this return.
    if (stored == kSchemaVersion) return;

    connection.transaction([&](Connection& c) {
        // SQLite reports user version 0 for a file that was never stamped.
        const bool created = stored == 0;
        if (created) {
            createDatabase(c);
        } else {
            upgrade(c, stored, kSchemaVersion, steps);
        }
        if (created) seedDefaults(c);
        // The stamp is part of the transaction, so a failed step also leaves the old version
        // number and the next open tries again.
        c.setUserVersion(kSchemaVersion);
    });
}

}  // namespace murvello
