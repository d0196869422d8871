// SyncService: the steps of a cycle that keep this computer in step with the
// family beyond its own edits. Each is a no-op here; the pull, the device
// commands, the tamper upload, realtime, the heartbeat and the intake of
// enforcement events fill them in.

#include "core/sync/sync_service.h"

namespace murvello {

QCoro::Task<void> SyncService::ensureOwnAssignment() { co_return; }

QCoro::Task<void> SyncService::pull() {
    // Every pull clears the flag; nothing pulls yet, so the flag stays for it.
    co_return;
}

QCoro::Task<void> SyncService::drainDeviceCommands() { co_return; }

QCoro::Task<void> SyncService::uploadTamperEvents() { co_return; }

QCoro::Task<void> SyncService::ensureRealtime() { co_return; }

QCoro::Task<void> SyncService::sendHeartbeat() { co_return; }

void SyncService::listenToEnforcementEvents() {}

void SyncService::leaveRealtime() {}

}  // namespace murvello
