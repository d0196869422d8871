/*
 * Reads a device's reports and newest rows from the backend and hands them on as parsed values. A
 * public method picks a function name or a gateway read plus the matching SupervisionWire parser;
 * guardedReport or guardedList wraps that in guardedCall, which checks for a backend and a user
 * first. Inside the guard a gateway is made, the reply awaited and parsed, so a parser's exception
 * is folded into SupervisionUnavailable like a failed request.
 */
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
    // The last part of the select embeds the linked device_commands row under the key "command",
    // where parseTimeRequest looks for delivery and acknowledgement. Descending order has to go
    // with the limit, or the rows kept would not be the newest.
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
        // A reply that is not a list is passed on as it came, so that requireList refuses it
        // instead of it looking like an empty result.
        copies = rows;
    }
    co_return copies;
}

// The table is filtered to grant_time commands before the limit applies, so commands of another
// kind do not use up the few rows asked for.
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

// Has to run before a reply is looped over: nlohmann iterates a null as an empty sequence and an
// object as its values, so a wrong reply could otherwise pass for an empty list.
void requireList(const nlohmann::json& rows, const char* name) {
    if (!rows.is_array())
        throw remote::ReplyFormatError(QStringLiteral("\"%1\": esperava lista").arg(QString::fromUtf8(name)));
}

// One report function of a device, its reply parsed.
template <typename Value>
QCoro::Task<Value> callReport(Client client, QString function, nlohmann::json params,
                              Value (*parse)(const nlohmann::json&)) {
    // The gateway is a local of this coroutine because its own coroutine reads client_ through
    // `this`; it must stay alive until the reply has been awaited.
    SupabaseSupervisionGateway gateway(std::move(client));
    auto call = gateway.rpc(std::move(function), std::move(params));
    const nlohmann::json reply = co_await std::move(call);
    co_return parse(reply);
}

using ListRead = QCoro::Task<nlohmann::json> (SupabaseSupervisionGateway::*)(QString, int);

// A device's newest rows of one table, each parsed.
template <typename Row>
QCoro::Task<QList<Row>> callList(Client client, ListRead read, QString deviceId, const char* table,
                                 Row (*parse)(const nlohmann::json&)) {
    SupabaseSupervisionGateway gateway(std::move(client));
    auto call = (gateway.*read)(deviceId, SupabaseSupervisionRepository::kListLimit);
    const nlohmann::json rows = co_await std::move(call);
    requireList(rows, table);
    QList<Row> list;
    // One row the parser refuses fails the whole read; no partial list is returned.
    for (const auto& row : rows) list.append(parse(row));
    co_return list;
}

template <typename Value>
QCoro::Task<Value> guardedReport(backend::BackendRuntime runtime, std::optional<QString> userId, QString function,
                                 nlohmann::json params, Value (*parse)(const nlohmann::json&)) {
    // The lambda is no coroutine itself: it copies its captures into callReport's parameters,
    // which live in that coroutine's frame. The ignored QString is the user's id, which the guard
    // only needs to be present; the query itself is narrowed by the device id in `params`.
    return remote::guardedCall<Value>(std::move(runtime), std::move(userId),
                                      [function, params, parse](Client client, QString) {
                                          return callReport(std::move(client), function, params, parse);
                                      });
}

template <typename Row>
QCoro::Task<QList<Row>> guardedList(backend::BackendRuntime runtime, std::optional<QString> userId, ListRead read,
                                    QString deviceId, const char* table, Row (*parse)(const nlohmann::json&)) {
    // `table` is captured as a bare pointer and used after the reply arrives, so callers must pass
    // text that outlives the task, as the string literals below do.
    return remote::guardedCall<QList<Row>>(std::move(runtime), std::move(userId),
                                           [read, deviceId, table, parse](Client client, QString) {
                                               return callList(std::move(client), read, deviceId, table, parse);
                                           });
}

}  // namespace

SupabaseSupervisionRepository::SupabaseSupervisionRepository(backend::BackendRuntime runtime,
                                                             std::shared_ptr<AuthService> auth)
    : runtime_(std::move(runtime)), auth_(std::move(auth)) {}

// Asked anew for each read, so a sign-in or sign-out takes effect on the next call. An empty
// result makes guardedCall throw signedOut, provided the runtime is a cloud one; localMode is
// tested first.
std::optional<QString> SupabaseSupervisionRepository::userId() const {
    if (!auth_) return std::nullopt;
    auto user = auth_->currentUser();
    if (!user) return std::nullopt;
    return user->id;
}

QCoro::Task<AppsToday> SupabaseSupervisionRepository::appsToday(QString deviceId) {
    // nlohmann turns a braced list of pairs whose first parts are text into an object, so this
    // sends {"p_device_id": "..."} and not an array.
    return guardedReport(runtime_, userId(), QStringLiteral("device_apps_today"),
                         {{"p_device_id", deviceId.toStdString()}}, &SupervisionWire::parseAppsToday);
}

QCoro::Task<ActivityFeed> SupabaseSupervisionRepository::activity(QString deviceId, SupervisionPeriod period) {
    return guardedReport(runtime_, userId(), QStringLiteral("device_activity"),
                         {{"p_device_id", deviceId.toStdString()}, {"p_period", periodName(period).toStdString()}},
                         &SupervisionWire::parseActivity);
}

QCoro::Task<WeekReport> SupabaseSupervisionRepository::weekReport(QString deviceId) {
    return guardedReport(runtime_, userId(), QStringLiteral("device_week_report"),
                         {{"p_device_id", deviceId.toStdString()}}, &SupervisionWire::parseWeekReport);
}

QCoro::Task<UsageSummary> SupabaseSupervisionRepository::usageSummary(QString deviceId, SupervisionPeriod period) {
    return guardedReport(runtime_, userId(), QStringLiteral("device_usage_summary"),
                         {{"p_device_id", deviceId.toStdString()}, {"p_period", periodName(period).toStdString()}},
                         &SupervisionWire::parseUsageSummary);
}

QCoro::Task<QList<TimeRequest>> SupabaseSupervisionRepository::timeRequests(QString deviceId) {
    // The table name serves only the error message of requireList; the table actually queried is
    // fixed inside the gateway method, so the two have to be kept in step.
    return guardedList(runtime_, userId(), &SupabaseSupervisionGateway::timeRequests, deviceId, "time_requests",
                       &SupervisionWire::parseTimeRequest);
}

QCoro::Task<QList<GrantCommandView>> SupabaseSupervisionRepository::recentGrants(QString deviceId) {
    return guardedList(runtime_, userId(), &SupabaseSupervisionGateway::grantCommands, deviceId, "device_commands",
                       &SupervisionWire::parseGrantCommand);
}

}  // namespace murvello
