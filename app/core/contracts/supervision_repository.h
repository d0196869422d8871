#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/contracts/supervision_unavailable.h"
#include "core/contracts/supervision_values.h"
#include "core/state/provider.h"

namespace murvello {

// The guardian's reads of one child device, served by the hosted backend.
// Every operation fails with SupervisionUnavailable when the backend cannot
// serve it (local mode, signed out, server error, malformed answer, offline).
class SupervisionRepository {
public:
    virtual ~SupervisionRepository() = default;

    virtual QCoro::Task<AppsToday> appsToday(QString deviceId) = 0;
    virtual QCoro::Task<ActivityFeed> activity(QString deviceId, SupervisionPeriod period) = 0;
    virtual QCoro::Task<WeekReport> weekReport(QString deviceId) = 0;
    virtual QCoro::Task<UsageSummary> usageSummary(QString deviceId, SupervisionPeriod period) = 0;
    virtual QCoro::Task<QList<TimeRequest>> timeRequests(QString deviceId) = 0;
    virtual QCoro::Task<QList<GrantCommandView>> recentGrants(QString deviceId) = 0;
};

// Overridden by the start-up composition.
extern const state::Provider<std::shared_ptr<SupervisionRepository>> supervisionRepositoryProvider;

}  // namespace murvello
