#pragma once

// The hosted backend client: authentication, table requests, remote
// procedures and realtime channels, over QNetworkAccessManager and QWebSocket.
//
// Get the one client of the process from the runtime (backend_runtime.h) after
// checking runtime.isCloud(); a kid device builds its own anonymous client
// (BackendClient(config), no secret store: requests carry only the key).
//
//     auto client = runtime.requireClient();
//
//     // select ... where device_id = $1 and acked_at is null and expires_at > $2
//     //        order by created_at limit 50
//     auto query = client->from("device_commands")
//                      .select("id, cmd, params, created_at, delivered_at")
//                      .eq("device_id", deviceId.toStdString())
//                      .is("acked_at", nullptr)
//                      .gt("expires_at", nowIso.toStdString())
//                      .order("created_at")
//                      .limit(50);
//     auto task = query.execute();              // await a named task (QCoro + g++ 12)
//     nlohmann::json rows = co_await std::move(task);   // an array of objects
//
//     // insert returning the new id; upsert on a conflict column
//     auto inserted = co_await client->from("devices").insert(row).select("id").execute();
//     co_await client->from("tamper_events").upsert(rows, "id", /*ignoreDuplicates=*/true).execute();
//     co_await client->from("device_commands").update({{"acked_at", now}}).eq("id", id).execute();
//     co_await client->from("device_rule_assignments").remove().eq("device_id", id).execute();
//     // pages: .order("updated_at", true, TableQuery::Nulls::last).range(500, 999)
//
//     nlohmann::json answer = co_await client->rpc("create_family", {{"p_name", name}});
//
//     // realtime
//     auto channel = client->channel("murvello:" + familyId);
//     channel->onPostgresChanges("*", "public", "rule_sets", [](const RealtimeChange&) { ... });
//     channel->subscribe([](RealtimeStatus status, const std::optional<QString>& error) { ... });
//     client->removeChannel(channel);   // at sign-out
//
//     // authentication: client->auth() (auth_client.h); most code goes through AuthService.
//
// Failures (backend_errors.h): RestError (code, message, details, hint, HTTP
// status) for error answers of tables and procedures; AuthError for the
// authentication endpoints and for a session that could not be refreshed;
// NetworkError when the backend cannot be reached; TimeoutError. All derive
// from BackendError. Requests carry the publishable key as `apikey` and, while
// signed in, the session's access token as the bearer (else the key).
// Everything runs on the UI thread.

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>

#include "core/backend/auth_client.h"
#include "core/backend/backend_config.h"
#include "core/backend/backend_errors.h"
#include "core/backend/realtime.h"
#include "core/backend/table_query.h"

namespace murvello::platform {
class SecretStore;
}

namespace murvello::backend {

class BackendClient : public QObject {
    Q_OBJECT

public:
    // A null secret store keeps the session in memory only.
    explicit BackendClient(BackendConfig config, std::shared_ptr<platform::SecretStore> secrets = nullptr,
                           QObject* parent = nullptr);
    ~BackendClient() override;

    const BackendConfig& config() const { return config_; }

    TableQuery from(const QString& table);
    // POST rest/v1/rpc/<name> with the parameters as the body; the decoded
    // answer (null for an empty one).
    QCoro::Task<nlohmann::json> rpc(QString name, nlohmann::json params = nlohmann::json::object());

    AuthClient& auth() { return *auth_; }
    RealtimeClient& realtime() { return *realtime_; }
    std::shared_ptr<RealtimeChannel> channel(const QString& name) { return realtime_->channel(name); }
    void removeChannel(const std::shared_ptr<RealtimeChannel>& channel) { realtime_->removeChannel(channel); }
    void removeAllChannels() { realtime_->removeAllChannels(); }

    // --- lower level, used by the parts of the client ---

    struct HttpAnswer {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    // Sends one request to `path` (relative to the backend address, e.g.
    // "rest/v1/rules") with the query already encoded. Throws NetworkError or
    // TimeoutError; any HTTP status is an answer.
    QCoro::Task<HttpAnswer> send(QByteArray method, QString path, QString encodedQuery,
                                 QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                 bool withSession);
    QCoro::Task<nlohmann::json> executeQuery(TableQuery query);
    QNetworkAccessManager& network() { return network_; }

private:
    // send() with the session's token; a 401 answer to a live session gets
    // one refresh and one more try.
    QCoro::Task<HttpAnswer> sendAsUser(QByteArray method, QString path, QString encodedQuery,
                                       QList<QPair<QByteArray, QByteArray>> headers, QByteArray body);

    BackendConfig config_;
    QNetworkAccessManager network_;
    std::unique_ptr<AuthClient> auth_;
    std::unique_ptr<RealtimeClient> realtime_;
};

// Reads a REST error answer into a RestError (a body that is not the usual
// {code, message, details, hint} keeps the HTTP status and a generic message).
RestError restErrorFrom(int status, const QByteArray& body);

}  // namespace murvello::backend
