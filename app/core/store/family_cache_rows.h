/*
 * Gives six cache tables an in-memory form, each as a pair of structs. The row struct holds a
 * complete row, is filled from a query result by its static read, and compares field by field, so
 * two readings of a table can be checked for differences. The change record wraps each column in a
 * Value that may be left absent, and its columns() yields the column values to write. Its
 * constants name the table, the key and the columns a new row needs, so generic write code can
 * take the record without being told the table.
 */
#pragma once

// Rows and change records of the six tables that cache the account and family
// data of the backend. References between the tables are by value only: a row
// may name a family, member or device that is not (or no longer) cached.

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/store/sql.h"

namespace murvello {

struct CachedProfile {
    QString id;
    QString email;
    std::optional<QString> displayName;
    QString locale;
    QDateTime updatedAt;

    // Compares all five fields. QDateTime equality goes by the moment in time, so equal instants
    // in different time zones still match.
    bool operator==(const CachedProfile&) const = default;
    static CachedProfile read(const ResultRow& row);
};

struct CachedFamily {
    QString id;
    QString name;
    QString ownerUserId;

    bool operator==(const CachedFamily&) const = default;
    static CachedFamily read(const ResultRow& row);
};

struct CachedMember {
    QString id;
    QString familyId;
    std::optional<QString> userId;
    QString role;    // "guardian" or "dependent"
    QString status;  // "pending", "active" or "revoked"
    QString displayName;
    // These three are optional independently of each other: the struct does not tie an expiry to
    // an invite code, so check each one before use.
    std::optional<std::int64_t> birthYear;
    std::optional<QString> inviteCode;
    std::optional<QDateTime> inviteExpiresAt;

    bool operator==(const CachedMember&) const = default;
    static CachedMember read(const ResultRow& row);
};

struct CachedDevice {
    QString id;
    // The row holds no family id of its own, so finding the family of a device goes through its
    // member row, which may not be cached.
    QString familyMemberId;
    QString platform;
    QString name;
    std::optional<QString> appVersion;
    std::optional<QString> osVersion;
    std::optional<QDateTime> lastHeartbeatAt;
    QString enforcementStateJson;
    // Being optional keeps "no version" apart from version 0.
    std::optional<std::int64_t> activeRuleSetVersion;
    // A plain bool has no default value, hence the initializer; the other fields start out empty
    // by their own constructors.
    bool isSelf = false;
    // Null in rows written before schema version 3, which added the column without a default. The
    // same holds for timeZone and version 4.
    std::optional<QDateTime> revokedAt;
    std::optional<QString> timeZone;

    bool operator==(const CachedDevice&) const = default;
    // `prefix` selects aliased columns of a join ("d_id", "d_name", ...).
    static CachedDevice read(const ResultRow& row, const std::string& prefix = {});
};

struct CachedAssignment {
    QString deviceId;
    QString ruleSetId;
    std::optional<QDateTime> assignedAt;

    bool operator==(const CachedAssignment&) const = default;
    static CachedAssignment read(const ResultRow& row);
};

struct CachedTamperEvent {
    QString id;
    QString deviceId;
    QString kind;
    QString detailJson;
    QDateTime occurredAt;
    std::optional<QDateTime> acknowledgedAt;

    bool operator==(const CachedTamperEvent&) const = default;
    static CachedTamperEvent read(const ResultRow& row);
};

// Change records: a column left absent is neither written nor overwritten.

struct CachedProfilesCompanion {
    static constexpr const char* tableName = "cached_profiles";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    // locale is not listed although its row field cannot be null, so an insert that leaves it
    // absent relies on the table definition for a value.
    static constexpr std::array<const char*, 3> requiredColumns{"id", "email", "updated_at"};

    Value<QString> id;
    Value<QString> email;
    // Has three states: absent leaves the column alone, a present empty optional writes NULL, and
    // a present value writes that value.
    Value<std::optional<QString>> displayName;
    Value<QString> locale;
    Value<QDateTime> updatedAt;

    ColumnValues columns() const;
};

struct CachedFamiliesCompanion {
    static constexpr const char* tableName = "cached_families";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 3> requiredColumns{"id", "name", "owner_user_id"};

    Value<QString> id;
    Value<QString> name;
    Value<QString> ownerUserId;

    ColumnValues columns() const;
};

struct CachedMembersCompanion {
    static constexpr const char* tableName = "cached_members";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    // The four columns not listed are the ones that can be null in CachedMember.
    static constexpr std::array<const char*, 5> requiredColumns{"id", "family_id", "role", "status", "display_name"};

    Value<QString> id;
    Value<QString> familyId;
    Value<std::optional<QString>> userId;
    Value<QString> role;
    Value<QString> status;
    Value<QString> displayName;
    Value<std::optional<std::int64_t>> birthYear;
    Value<std::optional<QString>> inviteCode;
    Value<std::optional<QDateTime>> inviteExpiresAt;

    ColumnValues columns() const;
};

struct CachedDevicesCompanion {
    static constexpr const char* tableName = "cached_devices";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 4> requiredColumns{"id", "family_member_id", "platform", "name"};

    Value<QString> id;
    Value<QString> familyMemberId;
    Value<QString> platform;
    Value<QString> name;
    Value<std::optional<QString>> appVersion;
    Value<std::optional<QString>> osVersion;
    Value<std::optional<QDateTime>> lastHeartbeatAt;
    Value<QString> enforcementStateJson;
    Value<std::optional<std::int64_t>> activeRuleSetVersion;
    // Leave this absent to keep the flag of an existing row; assigning false overwrites it.
    Value<bool> isSelf;
    Value<std::optional<QDateTime>> revokedAt;
    Value<std::optional<QString>> timeZone;

    ColumnValues columns() const;
};

struct CachedAssignmentsCompanion {
    static constexpr const char* tableName = "cached_assignments";
    // The key is the pair, so one device can have several rule sets and one rule set several
    // devices. Both columns are also required, which leaves assignedAt as the one column a new row
    // may omit.
    static constexpr std::array<const char*, 2> keyColumns{"device_id", "rule_set_id"};
    static constexpr std::array<const char*, 2> requiredColumns{"device_id", "rule_set_id"};

    Value<QString> deviceId;
    Value<QString> ruleSetId;
    Value<std::optional<QDateTime>> assignedAt;

    ColumnValues columns() const;
};

struct CachedTamperEventsCompanion {
    static constexpr const char* tableName = "cached_tamper_events";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 4> requiredColumns{"id", "device_id", "kind", "occurred_at"};

    Value<QString> id;
    Value<QString> deviceId;
    Value<QString> kind;
    Value<QString> detailJson;
    Value<QDateTime> occurredAt;
    Value<std::optional<QDateTime>> acknowledgedAt;

    ColumnValues columns() const;
};

}  // namespace murvello
