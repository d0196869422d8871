#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <exception>

#include "core/contracts/supervision_values.h"

namespace murvello {

// Outcome of a push registration. This platform has no push channel, so a
// registration always ends in `unsupportedPlatform`; the other values exist
// for the platforms that have one.
enum class PushState { unsupportedPlatform, registered, permissionDenied, failed };

// Outcome of asking the backend to e-mail the weekly report.
enum class ReportEmailResult {
    queued,
    tryLater,
    dailyLimit,
    emailNotConfirmed,
    noSupervisedData,
    notGuardian,
    channelNotReady,
    refused,
};

// The alert delivery channels as the backend reports them.
struct DeliveryChannels {
    bool dispatch = false;
    bool push = false;
    bool email = false;

    friend bool operator==(const DeliveryChannels&, const DeliveryChannels&) = default;
};

// One activity alert of a supervised device.
struct GuardianActivityAlert {
    QString deviceId;
    ActivityItem item;
};

// What the guardian's alert list shows across every supervised device.
struct GuardianActivityAlerts {
    // Newest first.
    QList<GuardianActivityAlert> alerts;
    // Device id -> the error that kept that device's feed from loading.
    QMap<QString, std::exception_ptr> failures;
    // At least one device's feed is still loading.
    bool loading = false;
};

}  // namespace murvello
