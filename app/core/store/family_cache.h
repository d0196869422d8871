#pragma once

// The family cache operations of the local database: what the sync pull
// writes, the local marks of the guardian's own changes before the backend
// confirms them, the reads of the guardian screens, and the sign-out wipe.
// Each runs on the database worker; the multi-statement writes are one
// transaction each, so a watcher never sees half of one.

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

#include "core/store/database.h"
#include "core/store/family_cache_queries.h"

namespace murvello::family_cache {

QCoro::Task<> saveFamilySnapshot(AppDatabase& db, std::vector<CachedFamiliesCompanion> families,
                                 std::vector<CachedMembersCompanion> members,
                                 std::vector<CachedDevicesCompanion> devices);
QCoro::Task<> saveTamperEvents(AppDatabase& db, std::vector<CachedTamperEventsCompanion> events);
// Afterwards the table holds exactly these assignments.
QCoro::Task<> replaceAssignments(AppDatabase& db, std::vector<CachedAssignmentsCompanion> assignments);
QCoro::Task<> upsertProfile(AppDatabase& db, QString userId, QString email, std::optional<QString> displayName,
                            QString locale, QDateTime now = QDateTime::currentDateTimeUtc());
QCoro::Task<> addAssignment(AppDatabase& db, QString deviceId, QString ruleSetId,
                            QDateTime now = QDateTime::currentDateTimeUtc());
QCoro::Task<> markDeviceRevokedLocally(AppDatabase& db, QString deviceId, QDateTime at);
QCoro::Task<> acknowledgeTamperLocally(AppDatabase& db, QString tamperEventId,
                                       QDateTime now = QDateTime::currentDateTimeUtc());
// The sign-out wipe: every account cache, the sync cursors, the outbox, the
// credit economy and the account's settings keys, all or none.
QCoro::Task<> clearAccountCaches(AppDatabase& db);
// What that wipe takes of the person's own progress: tasks not deleted, and
// focus sessions.
QCoro::Task<std::pair<int, int>> accountWipeCounts(AppDatabase& db);

QCoro::Task<std::optional<CachedProfile>> profile(AppDatabase& db, QString userId);
QCoro::Task<std::optional<CachedDevice>> deviceById(AppDatabase& db, QString deviceId);
WatchedQuery<std::optional<CachedDevice>> watchDevice(AppDatabase& db, QString deviceId);
WatchedQuery<QList<CachedMember>> watchSelfMembership(AppDatabase& db, QString userId);
// Members of the family by display name, each with its devices by name.
WatchedQuery<QList<MemberWithDevice>> watchMembersWithDevices(AppDatabase& db, QString familyId);
WatchedQuery<QList<DeviceRuleSetMode>> watchDeviceRuleSetModes(AppDatabase& db, QString deviceId);
WatchedQuery<QList<CachedAssignment>> watchAssignments(AppDatabase& db, QString deviceId);
// The device's newest events, at most kTamperEventLimit.
WatchedQuery<QList<CachedTamperEvent>> watchTamperEvents(AppDatabase& db, QString deviceId);
// Newest events of dependents' devices across every cached family.
WatchedQuery<QList<CachedTamperEvent>> watchFamilyTamperEvents(AppDatabase& db);

}  // namespace murvello::family_cache
