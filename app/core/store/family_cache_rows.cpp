/*
 * Translates between rows of the cache tables and their C++ structs, in both directions. Each
 * `read` builds a struct from a result row by column name, and each `columns` lists column names
 * with the values to write, passing every field through addIfPresent so that a record can carry
 * only some of them. The names must agree with the tables and with the aliases used in the
 * queries.
 */
#include "core/store/family_cache_rows.h"

namespace murvello {

// The values are matched to the struct's fields by position, here and in the other readers, so
// their order must follow the declaration. Two swapped text columns would still compile.
CachedProfile CachedProfile::read(const ResultRow& row) {
    return {row.text("id"), row.text("email"), row.optText("display_name"), row.text("locale"),
            row.time("updated_at")};
}

CachedFamily CachedFamily::read(const ResultRow& row) {
    return {row.text("id"), row.text("name"), row.text("owner_user_id")};
}

// The `opt` getters mark the columns that may be null: user_id, birth_year, invite_code and
// invite_expires_at. The others are read as required.
CachedMember CachedMember::read(const ResultRow& row) {
    return {row.text("id"),
            row.text("family_id"),
            row.optText("user_id"),
            row.text("role"),
            row.text("status"),
            row.text("display_name"),
            row.optInteger("birth_year"),
            row.optText("invite_code"),
            row.optTime("invite_expires_at")};
}

// The prefix lets one reader serve both a plain `SELECT *` and a join with aliased columns: with
// "d_", `id` is looked up as `d_id`. A query that uses a prefix must alias all twelve columns read
// here.
CachedDevice CachedDevice::read(const ResultRow& row, const std::string& prefix) {
    // Returns a temporary string; it lives until the whole return expression is evaluated, so the
    // `c_str()` pointers below stay valid during each getter call. Keeping such a pointer in a
    // variable would leave it dangling.
    const auto c = [&prefix](const char* column) { return prefix + column; };
    return {row.text(c("id").c_str()),
            row.text(c("family_member_id").c_str()),
            row.text(c("platform").c_str()),
            row.text(c("name").c_str()),
            row.optText(c("app_version").c_str()),
            row.optText(c("os_version").c_str()),
            row.optTime(c("last_heartbeat_at").c_str()),
            row.text(c("enforcement_state_json").c_str()),
            row.optInteger(c("active_rule_set_version").c_str()),
            row.boolean(c("is_self").c_str()),
            row.optTime(c("revoked_at").c_str()),
            row.optText(c("time_zone").c_str())};
}

CachedAssignment CachedAssignment::read(const ResultRow& row) {
    return {row.text("device_id"), row.text("rule_set_id"), row.optTime("assigned_at")};
}

// detail_json is passed on as text without being parsed. acknowledged_at stays empty until a
// pulled record or acknowledgeTamperLocally sets it.
CachedTamperEvent CachedTamperEvent::read(const ResultRow& row) {
    return {row.text("id"),         row.text("device_id"),   row.text("kind"),
            row.text("detail_json"), row.time("occurred_at"), row.optTime("acknowledged_at")};
}

ColumnValues CachedProfilesCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "email", email);
    addIfPresent(out, "display_name", displayName);
    addIfPresent(out, "locale", locale);
    addIfPresent(out, "updated_at", updatedAt);
    return out;
}

ColumnValues CachedFamiliesCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "name", name);
    addIfPresent(out, "owner_user_id", ownerUserId);
    return out;
}

ColumnValues CachedMembersCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "family_id", familyId);
    addIfPresent(out, "user_id", userId);
    addIfPresent(out, "role", role);
    addIfPresent(out, "status", status);
    addIfPresent(out, "display_name", displayName);
    addIfPresent(out, "birth_year", birthYear);
    addIfPresent(out, "invite_code", inviteCode);
    addIfPresent(out, "invite_expires_at", inviteExpiresAt);
    return out;
}

// Names are written without a prefix, since the `d_` aliases exist only in the result of the join.
// A new device column belongs here, in CachedDevice::read and in kDeviceColumns.
ColumnValues CachedDevicesCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "family_member_id", familyMemberId);
    addIfPresent(out, "platform", platform);
    addIfPresent(out, "name", name);
    addIfPresent(out, "app_version", appVersion);
    addIfPresent(out, "os_version", osVersion);
    addIfPresent(out, "last_heartbeat_at", lastHeartbeatAt);
    addIfPresent(out, "enforcement_state_json", enforcementStateJson);
    addIfPresent(out, "active_rule_set_version", activeRuleSetVersion);
    addIfPresent(out, "is_self", isSelf);
    addIfPresent(out, "revoked_at", revokedAt);
    addIfPresent(out, "time_zone", timeZone);
    return out;
}

// Unlike the other records, an assignment has no id column: it is described by its device and its
// rule set.
ColumnValues CachedAssignmentsCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "device_id", deviceId);
    addIfPresent(out, "rule_set_id", ruleSetId);
    addIfPresent(out, "assigned_at", assignedAt);
    return out;
}

// acknowledged_at is also written by acknowledgeTamperLocally, so a record that carries this field
// replaces the local mark.
ColumnValues CachedTamperEventsCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "device_id", deviceId);
    addIfPresent(out, "kind", kind);
    addIfPresent(out, "detail_json", detailJson);
    addIfPresent(out, "occurred_at", occurredAt);
    addIfPresent(out, "acknowledged_at", acknowledgedAt);
    return out;
}

}  // namespace murvello
