#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace murvello {

enum class SyncPhase { disabled, idle, syncing, offline, error };
QString toName(SyncPhase phase);

// What the sync engine is doing, as the screens read it. Messages are
// Portuguese only.
struct SyncStatus {
    SyncPhase phase = SyncPhase::disabled;
    std::optional<QDateTime> lastSyncAt;  // end of the last good cloud cycle, UTC
    int pendingMutations = 0;             // counted up to 1000
    int pendingTamperEvents = 0;          // counted up to 1000
    bool realtimeConnected = false;
    std::optional<QString> message;
    QStringList notices;

    bool operator==(const SyncStatus&) const = default;
};

// The fields to change in a status; absent fields keep their value and
// clearMessage wins over a given message.
struct SyncStatusChange {
    std::optional<SyncPhase> phase = std::nullopt;
    std::optional<QDateTime> lastSyncAt = std::nullopt;
    std::optional<int> pendingMutations = std::nullopt;
    std::optional<int> pendingTamperEvents = std::nullopt;
    std::optional<bool> realtimeConnected = std::nullopt;
    std::optional<QString> message = std::nullopt;
    std::optional<QStringList> notices = std::nullopt;
    bool clearMessage = false;
};

SyncStatus copyWith(const SyncStatus& status, const SyncStatusChange& change);

}  // namespace murvello
