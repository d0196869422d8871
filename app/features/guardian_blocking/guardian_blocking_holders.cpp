/*
 * Builds, for a device id, a holder whose loader asks the supervision repository for the apps that
 * device reported today.
 */
#include "features/guardian_blocking/guardian_blocking_holders.h"

#include "core/contracts/supervision_repository.h"

namespace murvello::guardian {

namespace {

QCoro::Task<AppsToday> readAppsToday(std::shared_ptr<SupervisionRepository> supervision, QString deviceId) {
    AppsToday apps = co_await supervision->appsToday(deviceId);
    co_return apps;
}

}  // namespace

const state::Family<QString, std::shared_ptr<AppsTodayHolder>> guardianAppsTodayProvider{
    QStringLiteral("guardianAppsTodayProvider"), [](state::Scope& scope, const QString& deviceId) {
        std::shared_ptr<SupervisionRepository> supervision = scope.read(supervisionRepositoryProvider);
        // The loader keeps its own copies of the repository pointer and the id, so a later reload
        // does not depend on this call's arguments.
        return std::make_shared<AppsTodayHolder>(
            [supervision, deviceId] { return readAppsToday(supervision, deviceId); });
    }};

}  // namespace murvello::guardian
