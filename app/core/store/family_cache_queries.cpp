/*
 * Holds the SQL behind the family cache: upserts of whole records, small local marks, the reads
 * and the sign-out wipe. Records are written through upsertRecord, and result rows are turned into
 * structs mostly by the `read` functions of the row types. Writes that may take several statements
 * open a transaction and must use its `tx` inside; single statements go straight to the
 * connection. Values are bound to placeholders, and only constant names are joined into the SQL
 * text.
 */
#include "core/store/family_cache_queries.h"

#include <algorithm>

namespace murvello::family_cache {

namespace {

// Settings of the signed-in account that the sign-out wipe forgets; every
// other key (interface, rule set and kid settings) outlives the account.
constexpr const char* kAccountSettingKeys[] = {
    "family.id", "member.id", "alerts.seen_until", "device.id", "device.token",
    "gamification.day_watermark", "gamification.cloud_sync_enabled", "gamification.sync_cursor",
};

// Device columns for a join where `m.*` already yields names such as `id`. Each alias is "d_" plus
// the name CachedDevice::read asks for, so a column added to that reader has to be added here too.
constexpr const char* kDeviceColumns =
    "d.id AS d_id, d.family_member_id AS d_family_member_id, d.platform AS d_platform, d.name AS d_name, "
    "d.app_version AS d_app_version, d.os_version AS d_os_version, d.last_heartbeat_at AS d_last_heartbeat_at, "
    "d.enforcement_state_json AS d_enforcement_state_json, "
    "d.active_rule_set_version AS d_active_rule_set_version, d.is_self AS d_is_self, "
    "d.revoked_at AS d_revoked_at, d.time_zone AS d_time_zone";

}  // namespace

// Only adds and updates: a stored row that is absent from the snapshot stays, and an empty vector
// leaves its table as it was.
void saveFamilySnapshot(Connection& db, const std::vector<CachedFamiliesCompanion>& families,
                        const std::vector<CachedMembersCompanion>& members,
                        const std::vector<CachedDevicesCompanion>& devices) {
    db.transaction([&](Connection& tx) {
        // Families go first, then members, then devices, so a row that names its parent by id is
        // written after that parent.
        for (const auto& family : families) upsertRecord(tx, family);
        for (const auto& member : members) upsertRecord(tx, member);
        for (const auto& device : devices) upsertRecord(tx, device);
    });
}

// Merges the events into the table; stored events that are not in the list stay.
void saveTamperEvents(Connection& db, const std::vector<CachedTamperEventsCompanion>& events) {
    db.transaction([&](Connection& tx) {
        for (const auto& event : events) upsertRecord(tx, event);
    });
}

void replaceAssignments(Connection& db, const std::vector<CachedAssignmentsCompanion>& assignments) {
    db.transaction([&](Connection& tx) {
        // There is no WHERE, so the assignments of every device go, and an empty list leaves the
        // table empty. The inserts must stay in the same transaction, or a failure between them
        // would lose the old rows.
        tx.execute("DELETE FROM cached_assignments");
        for (const auto& assignment : assignments) upsertRecord(tx, assignment);
    });
}

void upsertProfile(Connection& db, const QString& userId, const QString& email,
                   const std::optional<QString>& displayName, const QString& locale, const QDateTime& now) {
    CachedProfilesCompanion record;
    record.id = userId;
    record.email = email;
    record.displayName = displayName;
    record.locale = locale;
    record.updatedAt = now;
    upsertRecord(db, record);
}

// Adds to what the table holds, without touching the device's other assignments. A later
// replaceAssignments drops this row if its list does not contain it.
void addAssignment(Connection& db, const QString& deviceId, const QString& ruleSetId, const QDateTime& now) {
    CachedAssignmentsCompanion record;
    record.deviceId = deviceId;
    record.ruleSetId = ruleSetId;
    record.assignedAt = std::optional<QDateTime>(now);
    upsertRecord(db, record);
}

// The device row stays, marked with the time, so deviceById and membersWithDevices still return
// it. Its assignments go in the same transaction, so it is never seen revoked with rule sets still
// assigned. An unknown id changes nothing.
void markDeviceRevokedLocally(Connection& db, const QString& deviceId, const QDateTime& at) {
    db.transaction([&](Connection& tx) {
        tx.update("cached_devices", {{"revoked_at", toSql(at)}}, "id = ?", sqlArgs(deviceId));
        tx.execute("DELETE FROM cached_assignments WHERE device_id = ?", sqlArgs(deviceId));
    });
}

// Updates an existing event only; an unknown id matches no row, and a second call overwrites the
// first time.
void acknowledgeTamperLocally(Connection& db, const QString& tamperEventId, const QDateTime& now) {
    db.update("cached_tamper_events", {{"acknowledged_at", toSql(now)}}, "id = ?", sqlArgs(tamperEventId));
}

void clearAccountCaches(Connection& db) {
    db.transaction([](Connection& tx) {
        for (const char* table : {"cached_profiles", "cached_members", "cached_families", "cached_devices",
                                  "cached_assignments", "cached_tamper_events", "sync_cursors",
                                  "pending_mutations", "game_events", "folego_lots", "focus_sessions",
                                  "personal_tasks"}) {
            // A placeholder can stand for a value but not for a table name, so the name is
            // concatenated from the fixed list above.
            tx.execute(std::string("DELETE FROM ") + table);
        }
        // local_settings is not emptied like the tables above, because it also holds keys that
        // must survive; a key that is not stored deletes nothing.
        for (const char* key : kAccountSettingKeys) {
            tx.execute("DELETE FROM local_settings WHERE key = ?", sqlArgs(key));
        }
    });
}

// Returns tasks first, then sessions. With five tasks, two of them having deleted_at set, and four
// sessions, the result is {3, 4}. The wipe itself also removes the two tasks left out of the
// count.
std::pair<int, int> accountWipeCounts(Connection& db) {
    const auto count = [&db](const char* sql) {
        return static_cast<int>(
            db.selectOne(sql, {}, [](const ResultRow& row) { return row.optIntegerAt(0).value_or(0); }).value_or(0));
    };
    return {count("SELECT COUNT(*) FROM personal_tasks WHERE deleted_at IS NULL"),
            count("SELECT COUNT(*) FROM focus_sessions")};
}

std::optional<CachedProfile> profile(Connection& db, const QString& userId) {
    return db.selectOne("SELECT * FROM cached_profiles WHERE id = ?", sqlArgs(userId), CachedProfile::read);
}

std::optional<CachedDevice> deviceById(Connection& db, const QString& deviceId) {
    // The lambda is needed because `read` has a second parameter, the prefix, whose default is not
    // available through a function pointer.
    return db.selectOne("SELECT * FROM cached_devices WHERE id = ?", sqlArgs(deviceId),
                        [](const ResultRow& row) { return CachedDevice::read(row); });
}

// Returns a list because nothing here limits a user to one membership. Without ORDER BY the order
// is unspecified, and members with a null user_id never match.
QList<CachedMember> selfMembership(Connection& db, const QString& userId) {
    return toList(db.select("SELECT * FROM cached_members WHERE user_id = ?", sqlArgs(userId), CachedMember::read));
}

// Gives one entry per member and device pair: a member with two devices appears twice in a row
// set, a member with none appears once. Revoked devices are included.
QList<MemberWithDevice> membersWithDevices(Connection& db, const QString& familyId) {
    const std::string sql = std::string("SELECT m.*, ") + kDeviceColumns +
                            " FROM cached_members m LEFT OUTER JOIN cached_devices d ON d.family_member_id = m.id"
                            " WHERE m.family_id = ? ORDER BY m.display_name ASC, d.name ASC";
    return toList(db.select(sql, sqlArgs(familyId), [](const ResultRow& row) {
        MemberWithDevice joined{CachedMember::read(row), std::nullopt};
        // The outer join fills the device columns with null when there is no match; `d_id` tells
        // this apart before `read` asks for columns it treats as required.
        if (!row.isNull("d_id")) joined.device = CachedDevice::read(row, "d_");
        return joined;
    }));
}

// Ordered from the oldest assignment on; SQLite sorts null as smallest, so rows without
// assigned_at come first.
QList<DeviceRuleSetMode> deviceRuleSetModes(Connection& db, const QString& deviceId) {
    return toList(db.select(
        "SELECT r.mode AS mode, a.rule_set_id AS rule_set_id FROM cached_assignments a"
        " LEFT OUTER JOIN local_rule_sets r ON r.rule_set_id = a.rule_set_id"
        " WHERE a.device_id = ? ORDER BY a.assigned_at ASC",
        sqlArgs(deviceId),
        [](const ResultRow& row) { return DeviceRuleSetMode{row.optText("mode"), row.text("rule_set_id")}; }));
}

QList<CachedAssignment> assignments(Connection& db, const QString& deviceId) {
    return toList(db.select("SELECT * FROM cached_assignments WHERE device_id = ? ORDER BY assigned_at ASC",
                            sqlArgs(deviceId), CachedAssignment::read));
}

// Sorting newest first before the limit means the oldest are cut: of 250 events, the 50 oldest are
// left out.
QList<CachedTamperEvent> tamperEvents(Connection& db, const QString& deviceId) {
    return toList(db.select("SELECT * FROM cached_tamper_events WHERE device_id = ? ORDER BY occurred_at DESC LIMIT ?",
                            sqlArgs(deviceId, kTamperEventLimit), CachedTamperEvent::read));
}

// The inner joins drop events whose device or member is not cached. The limit is shared by all
// devices, so one with many recent events can push out those of others. Selecting only `e.*` keeps
// `id` unambiguous for the reader.
QList<CachedTamperEvent> familyTamperEvents(Connection& db) {
    return toList(db.select(
        "SELECT e.* FROM cached_tamper_events e"
        " INNER JOIN cached_devices d ON d.id = e.device_id"
        " INNER JOIN cached_members m ON m.id = d.family_member_id"
        " WHERE m.role = ? ORDER BY e.occurred_at DESC LIMIT ?",
        sqlArgs("dependent", kTamperEventLimit), CachedTamperEvent::read));
}

}  // namespace murvello::family_cache
