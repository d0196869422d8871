#pragma once

// Rows and change records of the six tables that cache the account and family
// data of the backend. References between the tables are by value only: a row
// may name a family, member or device that is not (or no longer) cached.

#include <QDateTime>
#include <QString>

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
    std::optional<std::int64_t> birthYear;
    std::optional<QString> inviteCode;
    std::optional<QDateTime> inviteExpiresAt;

    bool operator==(const CachedMember&) const = default;
    static CachedMember read(const ResultRow& row);
};

struct CachedDevice {
    QString id;
    QString familyMemberId;
    QString platform;
    QString name;
    std::optional<QString> appVersion;
    std::optional<QString> osVersion;
    std::optional<QDateTime> lastHeartbeatAt;
    QString enforcementStateJson;
    std::optional<std::int64_t> activeRuleSetVersion;
    bool isSelf = false;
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
    Value<QString> id;
    Value<QString> email;
    Value<std::optional<QString>> displayName;
    Value<QString> locale;
    Value<QDateTime> updatedAt;

    ColumnValues columns() const;
};

struct CachedFamiliesCompanion {
    Value<QString> id;
    Value<QString> name;
    Value<QString> ownerUserId;

    ColumnValues columns() const;
};

struct CachedMembersCompanion {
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
    Value<QString> id;
    Value<QString> familyMemberId;
    Value<QString> platform;
    Value<QString> name;
    Value<std::optional<QString>> appVersion;
    Value<std::optional<QString>> osVersion;
    Value<std::optional<QDateTime>> lastHeartbeatAt;
    Value<QString> enforcementStateJson;
    Value<std::optional<std::int64_t>> activeRuleSetVersion;
    Value<bool> isSelf;
    Value<std::optional<QDateTime>> revokedAt;
    Value<std::optional<QString>> timeZone;

    ColumnValues columns() const;
};

struct CachedAssignmentsCompanion {
    Value<QString> deviceId;
    Value<QString> ruleSetId;
    Value<std::optional<QDateTime>> assignedAt;

    ColumnValues columns() const;
};

struct CachedTamperEventsCompanion {
    Value<QString> id;
    Value<QString> deviceId;
    Value<QString> kind;
    Value<QString> detailJson;
    Value<QDateTime> occurredAt;
    Value<std::optional<QDateTime>> acknowledgedAt;

    ColumnValues columns() const;
};

}  // namespace murvello
