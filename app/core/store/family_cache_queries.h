#pragma once

// Statements over the family cache tables, run on the database worker with
// its connection. The AppDatabase-facing operations (family_cache.h) wrap
// these; tests of the statements alone may call them on a bare connection.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "core/store/family_cache_rows.h"
#include "core/store/sql.h"

namespace murvello::family_cache {

// A cached member with one of its devices (none for a member without devices).
struct MemberWithDevice {
    CachedMember member;
    std::optional<CachedDevice> device;

    bool operator==(const MemberWithDevice&) const = default;
};

// The mode of an assigned rule set, none when the set is not stored here.
struct DeviceRuleSetMode {
    std::optional<QString> mode;
    QString ruleSetId;

    bool operator==(const DeviceRuleSetMode&) const = default;
};

// Reads return at most this many tamper events, newest first.
inline constexpr int kTamperEventLimit = 200;

void saveFamilySnapshot(Connection& db, const std::vector<CachedFamiliesCompanion>& families,
                        const std::vector<CachedMembersCompanion>& members,
                        const std::vector<CachedDevicesCompanion>& devices);
void saveTamperEvents(Connection& db, const std::vector<CachedTamperEventsCompanion>& events);
void replaceAssignments(Connection& db, const std::vector<CachedAssignmentsCompanion>& assignments);
void upsertProfile(Connection& db, const QString& userId, const QString& email,
                   const std::optional<QString>& displayName, const QString& locale, const QDateTime& now);
void addAssignment(Connection& db, const QString& deviceId, const QString& ruleSetId, const QDateTime& now);
void markDeviceRevokedLocally(Connection& db, const QString& deviceId, const QDateTime& at);
void acknowledgeTamperLocally(Connection& db, const QString& tamperEventId, const QDateTime& now);
void clearAccountCaches(Connection& db);
std::pair<int, int> accountWipeCounts(Connection& db);

std::optional<CachedProfile> profile(Connection& db, const QString& userId);
std::optional<CachedDevice> deviceById(Connection& db, const QString& deviceId);
QList<CachedMember> selfMembership(Connection& db, const QString& userId);
QList<MemberWithDevice> membersWithDevices(Connection& db, const QString& familyId);
QList<DeviceRuleSetMode> deviceRuleSetModes(Connection& db, const QString& deviceId);
QList<CachedAssignment> assignments(Connection& db, const QString& deviceId);
QList<CachedTamperEvent> tamperEvents(Connection& db, const QString& deviceId);
QList<CachedTamperEvent> familyTamperEvents(Connection& db);

}  // namespace murvello::family_cache
