/*
 * Names the sync phases as text and derives a new status from an old one plus a partial change;
 * the old status is left as it was.
 */
#include "core/sync/sync_status.h"

namespace murvello {

QString toName(SyncPhase phase) {
    switch (phase) {
        case SyncPhase::disabled: return QStringLiteral("disabled");
        case SyncPhase::idle: return QStringLiteral("idle");
        case SyncPhase::syncing: return QStringLiteral("syncing");
        case SyncPhase::offline: return QStringLiteral("offline");
        case SyncPhase::error: return QStringLiteral("error");
    }
    // Reached when the value is not one of the enumerators; gives a null QString.
    return {};
}

SyncStatus copyWith(const SyncStatus& status, const SyncStatusChange& change) {
    SyncStatus next = status;
    if (change.phase) next.phase = *change.phase;
    // An absent time means unchanged, so a change can replace the last sync time but not erase it.
    if (change.lastSyncAt) next.lastSyncAt = change.lastSyncAt;
    if (change.pendingMutations) next.pendingMutations = *change.pendingMutations;
    if (change.pendingTamperEvents) next.pendingTamperEvents = *change.pendingTamperEvents;
    if (change.realtimeConnected) next.realtimeConnected = *change.realtimeConnected;
    if (change.message) next.message = change.message;
    if (change.notices) next.notices = *change.notices;
    if (change.clearMessage) next.message.reset();
    return next;
}

}  // namespace murvello
