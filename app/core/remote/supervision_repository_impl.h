#pragma once

#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "core/backend/backend_runtime.h"
#include "core/contracts/supervision_repository.h"

namespace murvello {

class AuthService;

namespace remote {

// The backend calls behind the supervision reads; one is made per read.
class SupabaseSupervisionGateway {
public:
    explicit SupabaseSupervisionGateway(std::shared_ptr<backend::BackendClient> client) : client_(std::move(client)) {}

    QCoro::Task<nlohmann::json> rpc(QString name, nlohmann::json params);
    // Newest first, each with its command's delivery and acknowledgement.
    QCoro::Task<nlohmann::json> timeRequests(QString deviceId, int limit);
    QCoro::Task<nlohmann::json> grantCommands(QString deviceId, int limit);

private:
    std::shared_ptr<backend::BackendClient> client_;
};

}  // namespace remote

// The guardian's reads of a child's device, straight from the backend: nothing
// is cached or retried. Every failure arrives as SupervisionUnavailable.
class SupabaseSupervisionRepository : public SupervisionRepository {
public:
    // The signed-in user comes from `auth` (null: nobody is ever signed in).
    SupabaseSupervisionRepository(backend::BackendRuntime runtime, std::shared_ptr<AuthService> auth);

    QCoro::Task<AppsToday> appsToday(QString deviceId) override;
    QCoro::Task<ActivityFeed> activity(QString deviceId, SupervisionPeriod period) override;
    QCoro::Task<WeekReport> weekReport(QString deviceId) override;
    QCoro::Task<UsageSummary> usageSummary(QString deviceId, SupervisionPeriod period) override;
    QCoro::Task<QList<TimeRequest>> timeRequests(QString deviceId) override;
    QCoro::Task<QList<GrantCommandView>> recentGrants(QString deviceId) override;

    static constexpr int kListLimit = 5;

private:
    std::optional<QString> userId() const;

    backend::BackendRuntime runtime_;
    std::shared_ptr<AuthService> auth_;
};

}  // namespace murvello
