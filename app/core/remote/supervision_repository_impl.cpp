#include "core/remote/supervision_repository_impl.h"

#include "core/auth/auth_service.h"
#include "core/remote/remote_access.h"
#include "core/remote/supervision_wire.h"

namespace murvello {

namespace remote {

QCoro::Task<nlohmann::json> SupabaseSupervisionGateway::rpc(QString name, nlohmann::json params) {
    auto call = client_->rpc(name, std::move(params));
    nlohmann::json reply = co_await std::move(call);
    co_return reply;
}

QCoro::Task<nlohmann::json> SupabaseSupervisionGateway::timeRequests(QString deviceId, int limit) {
    auto query = client_->from(QStringLiteral("time_requests"))
                     .select(QStringLiteral("id, device_id, target, minutes, status, requested_at, expires_at, "
                                            "answered_at, command_id, "
                                            "command:device_commands(delivered_at, acked_at, ack_error)"))
                     .eq(QStringLiteral("device_id"), deviceId.toStdString())
                     .order(QStringLiteral("requested_at"), false)
                     .limit(limit);
    auto read = query.execute();
    const nlohmann::json rows = co_await std::move(read);
    nlohmann::json copies = nlohmann::json::array();
    if (rows.is_array()) {
        for (const auto& row : rows) copies.push_back(row);
    } else {
        copies = rows;
    }
    co_return copies;
}

QCoro::Task<nlohmann::json> SupabaseSupervisionGateway::grantCommands(QString deviceId, int limit) {
    auto query = client_->from(QStringLiteral("device_commands"))
                     .select(QStringLiteral(
                         "id, device_id, params, created_at, expires_at, delivered_at, acked_at, ack_error"))
                     .eq(QStringLiteral("device_id"), deviceId.toStdString())
                     .eq(QStringLiteral("cmd"), "grant_time")
                     .order(QStringLiteral("created_at"), false)
                     .limit(limit);
    auto read = query.execute();
    nlohmann::json rows = co_await std::move(read);
    co_return rows;
}

}  // namespace remote

namespace {

using remote::SupabaseSupervisionGateway;
using remote::SupervisionWire;
using Client = std::shared_ptr<backend::BackendClient>;

void requireList(const nlohmann::json& rows, const char* name) {
    if (!rows.is_array())
        throw remote::ReplyFormatError(QStringLiteral("\"%1\": esperava lista").arg(QString::fromUtf8(name)));
}

QCoro::Task<AppsToday> readAppsToday(Client client, QString, QString deviceId) {
    SupabaseSupervisionGateway gateway(std::move(client));
    auto call = gateway.rpc(QStringLiteral("device_apps_today"), {{"p_device_id", deviceId.toStdString()}});
    const nlohmann::json reply = co_await std::move(call);
    co_return SupervisionWire::parseAppsToday(reply);
}

QCoro::Task<ActivityFeed> readActivity(Client client, QString, QString deviceId, SupervisionPeriod period) {
    SupabaseSupervisionGateway gateway(std::move(client));
    auto call = gateway.rpc(QStringLiteral("device_activity"),
                            {{"p_device_id", deviceId.toStdString()}, {"p_period", periodName(period).toStdString()}});
    const nlohmann::json reply = co_await std::move(call);
    co_return SupervisionWire::parseActivity(reply);
}

QCoro::Task<WeekReport> readWeekReport(Client client, QString, QString deviceId) {
    SupabaseSupervisionGateway gateway(std::move(client));
    auto call = gateway.rpc(QStringLiteral("device_week_report"), {{"p_device_id", deviceId.toStdString()}});
    const nlohmann::json reply = co_await std::move(call);
    co_return SupervisionWire::parseWeekReport(reply);
}

QCoro::Task<UsageSummary> readUsageSummary(Client client, QString, QString deviceId, SupervisionPeriod period) {
    SupabaseSupervisionGateway gateway(std::move(client));
    auto call = gateway.rpc(QStringLiteral("device_usage_summary"),
                            {{"p_device_id", deviceId.toStdString()}, {"p_period", periodName(period).toStdString()}});
    const nlohmann::json reply = co_await std::move(call);
    co_return SupervisionWire::parseUsageSummary(reply);
}

QCoro::Task<QList<TimeRequest>> readTimeRequests(Client client, QString, QString deviceId) {
    SupabaseSupervisionGateway gateway(std::move(client));
    auto call = gateway.timeRequests(deviceId, SupabaseSupervisionRepository::kListLimit);
    const nlohmann::json rows = co_await std::move(call);
    requireList(rows, "time_requests");
    QList<TimeRequest> requests;
    for (const auto& row : rows) requests.append(SupervisionWire::parseTimeRequest(row));
    co_return requests;
}

QCoro::Task<QList<GrantCommandView>> readGrants(Client client, QString, QString deviceId) {
    SupabaseSupervisionGateway gateway(std::move(client));
    auto call = gateway.grantCommands(deviceId, SupabaseSupervisionRepository::kListLimit);
    const nlohmann::json rows = co_await std::move(call);
    requireList(rows, "device_commands");
    QList<GrantCommandView> grants;
    for (const auto& row : rows) grants.append(SupervisionWire::parseGrantCommand(row));
    co_return grants;
}

}  // namespace

SupabaseSupervisionRepository::SupabaseSupervisionRepository(backend::BackendRuntime runtime,
                                                             std::shared_ptr<AuthService> auth)
    : runtime_(std::move(runtime)), auth_(std::move(auth)) {}

std::optional<QString> SupabaseSupervisionRepository::userId() const {
    if (!auth_) return std::nullopt;
    auto user = auth_->currentUser();
    if (!user) return std::nullopt;
    return user->id;
}

QCoro::Task<AppsToday> SupabaseSupervisionRepository::appsToday(QString deviceId) {
    return remote::guardedCall<AppsToday>(runtime_, userId(), [deviceId](Client client, QString user) {
        return readAppsToday(std::move(client), std::move(user), deviceId);
    });
}

QCoro::Task<ActivityFeed> SupabaseSupervisionRepository::activity(QString deviceId, SupervisionPeriod period) {
    return remote::guardedCall<ActivityFeed>(runtime_, userId(), [deviceId, period](Client client, QString user) {
        return readActivity(std::move(client), std::move(user), deviceId, period);
    });
}

QCoro::Task<WeekReport> SupabaseSupervisionRepository::weekReport(QString deviceId) {
    return remote::guardedCall<WeekReport>(runtime_, userId(), [deviceId](Client client, QString user) {
        return readWeekReport(std::move(client), std::move(user), deviceId);
    });
}

QCoro::Task<UsageSummary> SupabaseSupervisionRepository::usageSummary(QString deviceId, SupervisionPeriod period) {
    return remote::guardedCall<UsageSummary>(runtime_, userId(), [deviceId, period](Client client, QString user) {
        return readUsageSummary(std::move(client), std::move(user), deviceId, period);
    });
}

QCoro::Task<QList<TimeRequest>> SupabaseSupervisionRepository::timeRequests(QString deviceId) {
    return remote::guardedCall<QList<TimeRequest>>(runtime_, userId(), [deviceId](Client client, QString user) {
        return readTimeRequests(std::move(client), std::move(user), deviceId);
    });
}

QCoro::Task<QList<GrantCommandView>> SupabaseSupervisionRepository::recentGrants(QString deviceId) {
    return remote::guardedCall<QList<GrantCommandView>>(runtime_, userId(), [deviceId](Client client, QString user) {
        return readGrants(std::move(client), std::move(user), deviceId);
    });
}

}  // namespace murvello
