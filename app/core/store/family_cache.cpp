/*
 * Hands the connection-level statements of the family cache to an AppDatabase. Writes and one-off
 * reads give `run` a lambda and pass its task back to the caller; the watch functions give `watch`
 * a lambda holding the query. The inner call often has the same name, but its Connection argument
 * selects the overload that holds the SQL. None of these functions is itself a coroutine, so their
 * parameters end when they return: each lambda must own what it uses, never hold a reference to
 * it.
 */
#include "core/store/family_cache.h"

namespace murvello::family_cache {

QCoro::Task<> saveFamilySnapshot(AppDatabase& db, std::vector<CachedFamiliesCompanion> families,
                                 std::vector<CachedMembersCompanion> members,
                                 std::vector<CachedDevicesCompanion> devices) {
    // The vectors are moved into the closure, so a large snapshot is not copied here; the inner
    // overload then reads them by const reference from the closure.
    return db.run([families = std::move(families), members = std::move(members),
                   devices = std::move(devices)](Connection& c) { saveFamilySnapshot(c, families, members, devices); });
}

QCoro::Task<> saveTamperEvents(AppDatabase& db, std::vector<CachedTamperEventsCompanion> events) {
    return db.run([events = std::move(events)](Connection& c) { saveTamperEvents(c, events); });
}

QCoro::Task<> replaceAssignments(AppDatabase& db, std::vector<CachedAssignmentsCompanion> assignments) {
    return db.run([assignments = std::move(assignments)](Connection& c) { replaceAssignments(c, assignments); });
}

QCoro::Task<> upsertProfile(AppDatabase& db, QString userId, QString email, std::optional<QString> displayName,
                            QString locale, QDateTime now) {
    // `[=]` copies each argument. A defaulted `now` is taken when the caller makes the call, so
    // the stored time is that of the request, even if the statement runs later.
    return db.run([=](Connection& c) { upsertProfile(c, userId, email, displayName, locale, now); });
}

QCoro::Task<> addAssignment(AppDatabase& db, QString deviceId, QString ruleSetId, QDateTime now) {
    return db.run([=](Connection& c) { addAssignment(c, deviceId, ruleSetId, now); });
}

QCoro::Task<> markDeviceRevokedLocally(AppDatabase& db, QString deviceId, QDateTime at) {
    return db.run([=](Connection& c) { markDeviceRevokedLocally(c, deviceId, at); });
}

QCoro::Task<> acknowledgeTamperLocally(AppDatabase& db, QString tamperEventId, QDateTime now) {
    return db.run([=](Connection& c) { acknowledgeTamperLocally(c, tamperEventId, now); });
}

QCoro::Task<> clearAccountCaches(AppDatabase& db) {
    return db.run([](Connection& c) { clearAccountCaches(c); });
}

QCoro::Task<std::pair<int, int>> accountWipeCounts(AppDatabase& db) {
    return db.run([](Connection& c) { return accountWipeCounts(c); });
}

QCoro::Task<std::optional<CachedProfile>> profile(AppDatabase& db, QString userId) {
    return db.run([=](Connection& c) { return profile(c, userId); });
}

QCoro::Task<std::optional<CachedDevice>> deviceById(AppDatabase& db, QString deviceId) {
    return db.run([=](Connection& c) { return deviceById(c, deviceId); });
}

WatchedQuery<std::optional<CachedDevice>> watchDevice(AppDatabase& db, QString deviceId) {
    // Shares deviceById with the one-off read, so a watcher gets nullopt under the same condition:
    // no row with this id.
    return db.watch([=](Connection& c) { return deviceById(c, deviceId); });
}

WatchedQuery<QList<CachedMember>> watchSelfMembership(AppDatabase& db, QString userId) {
    // The id is fixed in the closure; following another user takes another watch.
    return db.watch([=](Connection& c) { return selfMembership(c, userId); });
}

WatchedQuery<QList<MemberWithDevice>> watchMembersWithDevices(AppDatabase& db, QString familyId) {
    return db.watch([=](Connection& c) { return membersWithDevices(c, familyId); });
}

WatchedQuery<QList<DeviceRuleSetMode>> watchDeviceRuleSetModes(AppDatabase& db, QString deviceId) {
    return db.watch([=](Connection& c) { return deviceRuleSetModes(c, deviceId); });
}

WatchedQuery<QList<CachedAssignment>> watchAssignments(AppDatabase& db, QString deviceId) {
    return db.watch([=](Connection& c) { return assignments(c, deviceId); });
}

WatchedQuery<QList<CachedTamperEvent>> watchTamperEvents(AppDatabase& db, QString deviceId) {
    return db.watch([=](Connection& c) { return tamperEvents(c, deviceId); });
}

WatchedQuery<QList<CachedTamperEvent>> watchFamilyTamperEvents(AppDatabase& db) {
    return db.watch([](Connection& c) { return familyTamperEvents(c); });
}

}  // namespace murvello::family_cache
