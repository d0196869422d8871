/*
 * Holds the SQL for the tables of the local database and for two groups of indices, and runs it on
 * the connection the caller passes in. tables() gives out the whole list, while createTable()
 * picks one definition by name. Every statement says IF NOT EXISTS, so running it again is allowed
 * but never alters a table or index that is already there. The index functions name tables from
 * the list, so those tables must be created first. Several uniqueness rules live only in these
 * indices, and a table without them accepts duplicates.
 */
#include "core/store/schema.h"

#include <cstring>
#include <stdexcept>

namespace murvello::schema {

namespace {

// Editing a definition affects only databases that do not have the table yet; an existing one
// needs its own upgrade step. No foreign keys are declared, so the database does not check that,
// for example, cached_assignments.rule_set_id names a stored rule set, and deleting a parent row
// leaves its dependants. The two pending tables use AUTOINCREMENT, so the id of a deleted row is
// not given out again and a later insert gets a higher id. Flags are integers that a CHECK limits
// to 0 and 1.
const std::vector<TableDefinition> kTables = {
    {"local_rule_sets",
     "CREATE TABLE IF NOT EXISTS \"local_rule_sets\" ("
     "\"rule_set_id\" TEXT NOT NULL, "
     "\"version\" INTEGER NOT NULL, "
     "\"mode\" TEXT NOT NULL, "
     "\"document_json\" TEXT NOT NULL, "
     "\"assigned_to_device\" INTEGER NOT NULL DEFAULT 0 CHECK (\"assigned_to_device\" IN (0, 1)), "
     "\"origin\" TEXT NOT NULL DEFAULT 'server', "
     "\"name\" TEXT NULL, "
     "\"owner_member_id\" TEXT NULL, "
     "\"family_id\" TEXT NULL, "
     "\"updated_at\" INTEGER NOT NULL, "
     "PRIMARY KEY (\"rule_set_id\"))"},
    {"applied_documents",
     "CREATE TABLE IF NOT EXISTS \"applied_documents\" ("
     "\"id\" INTEGER NOT NULL DEFAULT 0, "
     "\"document_json\" TEXT NOT NULL, "
     "\"version\" INTEGER NOT NULL, "
     "\"source_rule_set_ids\" TEXT NOT NULL DEFAULT '[]', "
     "\"applied_at\" INTEGER NOT NULL, "
     "\"last_error\" TEXT NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"pending_events",
     "CREATE TABLE IF NOT EXISTS \"pending_events\" ("
     "\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
     "\"kind\" TEXT NOT NULL, "
     "\"subtype\" TEXT NULL, "
     "\"target\" TEXT NULL, "
     "\"rule_id\" TEXT NULL, "
     "\"detail_json\" TEXT NOT NULL DEFAULT '{}', "
     "\"occurred_at\" INTEGER NOT NULL, "
     "\"uploaded_at\" INTEGER NULL, "
     "\"attempts\" INTEGER NOT NULL DEFAULT 0)"},
    {"pending_mutations",
     "CREATE TABLE IF NOT EXISTS \"pending_mutations\" ("
     "\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
     "\"entity_type\" TEXT NOT NULL, "
     "\"entity_id\" TEXT NOT NULL, "
     "\"op\" TEXT NOT NULL, "
     "\"field\" TEXT NULL, "
     "\"value_json\" TEXT NOT NULL DEFAULT '{}', "
     "\"base_version\" INTEGER NULL, "
     "\"updated_at\" INTEGER NOT NULL, "
     "\"attempts\" INTEGER NOT NULL DEFAULT 0, "
     "\"last_error\" TEXT NULL)"},
    {"sync_cursors",
     "CREATE TABLE IF NOT EXISTS \"sync_cursors\" ("
     "\"scope\" TEXT NOT NULL, "
     "\"last_log_id\" INTEGER NOT NULL DEFAULT 0, "
     "\"last_pulled_at\" INTEGER NULL, "
     "PRIMARY KEY (\"scope\"))"},
    {"cached_profiles",
     "CREATE TABLE IF NOT EXISTS \"cached_profiles\" ("
     "\"id\" TEXT NOT NULL, "
     "\"email\" TEXT NOT NULL, "
     "\"display_name\" TEXT NULL, "
     "\"locale\" TEXT NOT NULL DEFAULT 'pt-BR', "
     "\"updated_at\" INTEGER NOT NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"cached_families",
     "CREATE TABLE IF NOT EXISTS \"cached_families\" ("
     "\"id\" TEXT NOT NULL, "
     "\"name\" TEXT NOT NULL, "
     "\"owner_user_id\" TEXT NOT NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"cached_members",
     "CREATE TABLE IF NOT EXISTS \"cached_members\" ("
     "\"id\" TEXT NOT NULL, "
     "\"family_id\" TEXT NOT NULL, "
     "\"user_id\" TEXT NULL, "
     "\"role\" TEXT NOT NULL, "
     "\"status\" TEXT NOT NULL, "
     "\"display_name\" TEXT NOT NULL, "
     "\"birth_year\" INTEGER NULL, "
     "\"invite_code\" TEXT NULL, "
     "\"invite_expires_at\" INTEGER NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"cached_devices",
     "CREATE TABLE IF NOT EXISTS \"cached_devices\" ("
     "\"id\" TEXT NOT NULL, "
     "\"family_member_id\" TEXT NOT NULL, "
     "\"platform\" TEXT NOT NULL, "
     "\"name\" TEXT NOT NULL, "
     "\"app_version\" TEXT NULL, "
     "\"os_version\" TEXT NULL, "
     "\"last_heartbeat_at\" INTEGER NULL, "
     "\"enforcement_state_json\" TEXT NOT NULL DEFAULT '{}', "
     "\"active_rule_set_version\" INTEGER NULL, "
     "\"is_self\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_self\" IN (0, 1)), "
     "\"revoked_at\" INTEGER NULL, "
     "\"time_zone\" TEXT NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"cached_assignments",
     "CREATE TABLE IF NOT EXISTS \"cached_assignments\" ("
     "\"device_id\" TEXT NOT NULL, "
     "\"rule_set_id\" TEXT NOT NULL, "
     "\"assigned_at\" INTEGER NULL, "
     "PRIMARY KEY (\"device_id\", \"rule_set_id\"))"},
    {"cached_tamper_events",
     "CREATE TABLE IF NOT EXISTS \"cached_tamper_events\" ("
     "\"id\" TEXT NOT NULL, "
     "\"device_id\" TEXT NOT NULL, "
     "\"kind\" TEXT NOT NULL, "
     "\"detail_json\" TEXT NOT NULL DEFAULT '{}', "
     "\"occurred_at\" INTEGER NOT NULL, "
     "\"acknowledged_at\" INTEGER NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"local_blocklists",
     "CREATE TABLE IF NOT EXISTS \"local_blocklists\" ("
     "\"category\" TEXT NOT NULL, "
     "\"version\" TEXT NOT NULL, "
     "\"sha256\" TEXT NOT NULL, "
     "\"local_path\" TEXT NOT NULL, "
     "\"entry_count\" INTEGER NOT NULL DEFAULT 0, "
     "\"downloaded_at\" INTEGER NOT NULL, "
     "\"applied_at\" INTEGER NULL, "
     "PRIMARY KEY (\"category\"))"},
    {"local_settings",
     "CREATE TABLE IF NOT EXISTS \"local_settings\" ("
     "\"key\" TEXT NOT NULL, "
     "\"value\" TEXT NOT NULL, "
     "PRIMARY KEY (\"key\"))"},
    {"game_events",
     "CREATE TABLE IF NOT EXISTS \"game_events\" ("
     "\"id\" TEXT NOT NULL, "
     "\"kind\" TEXT NOT NULL, "
     "\"day\" TEXT NOT NULL, "
     "\"folego_minutes\" INTEGER NOT NULL DEFAULT 0, "
     "\"source_id\" TEXT NULL, "
     "\"detail_json\" TEXT NOT NULL DEFAULT '{}', "
     "\"occurred_at\" INTEGER NOT NULL, "
     "\"updated_at\" INTEGER NOT NULL, "
     "\"synced_at\" INTEGER NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"folego_lots",
     "CREATE TABLE IF NOT EXISTS \"folego_lots\" ("
     "\"id\" TEXT NOT NULL, "
     "\"minutes_granted\" INTEGER NOT NULL, "
     "\"minutes_consumed\" INTEGER NOT NULL DEFAULT 0, "
     "\"source\" TEXT NOT NULL, "
     "\"source_id\" TEXT NULL, "
     "\"earned_at\" INTEGER NOT NULL, "
     "\"expires_at\" INTEGER NOT NULL, "
     "\"updated_at\" INTEGER NOT NULL, "
     "\"synced_at\" INTEGER NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"focus_sessions",
     "CREATE TABLE IF NOT EXISTS \"focus_sessions\" ("
     "\"id\" TEXT NOT NULL, "
     "\"started_at\" INTEGER NOT NULL, "
     "\"planned_minutes\" INTEGER NOT NULL, "
     "\"ended_at\" INTEGER NULL, "
     "\"outcome\" TEXT NOT NULL DEFAULT 'running', "
     "\"reward_minutes\" INTEGER NOT NULL DEFAULT 0, "
     "\"updated_at\" INTEGER NOT NULL, "
     "\"synced_at\" INTEGER NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"personal_tasks",
     "CREATE TABLE IF NOT EXISTS \"personal_tasks\" ("
     "\"id\" TEXT NOT NULL, "
     "\"name\" TEXT NOT NULL, "
     "\"icon\" TEXT NOT NULL, "
     "\"repeat\" TEXT NOT NULL, "
     "\"reward_minutes\" INTEGER NOT NULL, "
     "\"created_at\" INTEGER NOT NULL, "
     "\"updated_at\" INTEGER NOT NULL, "
     "\"deleted_at\" INTEGER NULL, "
     "\"synced_at\" INTEGER NULL, "
     "PRIMARY KEY (\"id\"))"},
    {"kid_coin_events",
     "CREATE TABLE IF NOT EXISTS \"kid_coin_events\" ("
     "\"id\" TEXT NOT NULL, "
     "\"kind\" TEXT NOT NULL, "
     "\"day\" TEXT NOT NULL, "
     "\"minutes\" INTEGER NOT NULL, "
     "\"source_id\" TEXT NOT NULL, "
     "\"detail_json\" TEXT NOT NULL DEFAULT '{}', "
     "\"occurred_at\" INTEGER NOT NULL, "
     "\"synced_at\" INTEGER NULL DEFAULT NULL, "
     "\"refused_at\" INTEGER NULL DEFAULT NULL, "
     "\"refused_reason\" TEXT NULL DEFAULT NULL, "
     "PRIMARY KEY (\"id\"))"},
};

// The first index lets a quest_done or focus_done event exist once per day and source: a second
// quest_done for the same day and source q1 fails, while one for another day is accepted. Rows
// with a NULL source_id do not conflict, since SQLite treats NULLs in a unique index as distinct.
// The last index covers only running sessions, which all share one outcome value, so at most one
// can exist. As 'running' is also the column default, the current session must get another outcome
// before a new one is inserted.
const char* const kGamificationIndices[] = {
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_game_events_idempotent ON game_events (kind, day, "
    "source_id) WHERE kind IN ('quest_done', 'focus_done')",
    "CREATE INDEX IF NOT EXISTS idx_game_events_day ON game_events (day)",
    "CREATE INDEX IF NOT EXISTS idx_game_events_kind_occurred_at ON game_events (kind, "
    "occurred_at)",
    "CREATE INDEX IF NOT EXISTS idx_folego_lots_expires_at ON folego_lots (expires_at)",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_focus_sessions_single_running ON focus_sessions "
    "(outcome) WHERE outcome = 'running'",
};

// A lesson counts once per source_id whatever the day, a game or mission once per kind, day and
// source. Rows with refused_at set are outside both unique indices, so after a refusal the same
// source can be entered again under a new id. Example: lesson L1 is refused, then a second L1 row
// is accepted; clearing refused_at on the first would now fail, as both would be in the index.
// Other kinds are not limited here.
const char* const kKidCoinIndices[] = {
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_kid_coin_lesson_once ON kid_coin_events (source_id) "
    "WHERE kind = 'lesson' AND refused_at IS NULL",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_kid_coin_daily_once ON kid_coin_events (kind, day, "
    "source_id) WHERE kind IN ('game', 'mission') AND refused_at IS NULL",
    "CREATE INDEX IF NOT EXISTS idx_kid_coin_day ON kid_coin_events (day)",
};

}  // namespace

// The reference stays valid for the life of the program. The vector is filled during static
// initialisation, so do not call this from the static initialiser of another source file.
const std::vector<TableDefinition>& tables() { return kTables; }

void createTable(Connection& connection, const char* name) {
    for (const auto& table : kTables) {
        // Compares the characters, since == on two const char* would compare addresses. The match
        // is exact, including case.
        if (std::strcmp(table.name, name) == 0) {
            connection.executeScript(table.createSql);
            return;
        }
    }
    // An unknown name is a mistake in the calling code, so it throws here and does not return as
    // if the table had been made.
    throw std::logic_error(std::string("tabela desconhecida: ") + name);
}

// Needs game_events, folego_lots and focus_sessions to exist. On tables that already hold rows,
// creating a unique index fails if they break its rule, so duplicates have to be removed first.
void createGamificationIndices(Connection& connection) {
    for (const char* sql : kGamificationIndices) connection.executeScript(sql);
}

// Needs kid_coin_events, with the same condition on rows already stored. IF NOT EXISTS looks at
// the index name alone, so a changed definition under an old name has no effect until the old
// index is dropped.
void createKidCoinIndices(Connection& connection) {
    for (const char* sql : kKidCoinIndices) connection.executeScript(sql);
}

}  // namespace murvello::schema
