#pragma once

// Keeps the signed-in user's credit economy (tasks, ledger events, credit lots
// and finished focus sessions) in step with the hosted backend, both ways:
// local rows changed since they were last sent are pushed, then backend rows
// newer than a per-table cursor are pulled and written unless the local row is
// at least as new. Nothing is deleted on either side.
//
// It runs only in cloud mode, for a signed-in user whose setting
// "gamification.cloud_sync_enabled" is exactly "true". Runs are single-flight:
// a call during a run returns at once. No failure reaches the caller.

#include <QDateTime>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

#include "core/backend/backend_runtime.h"
#include "core/gamification/sync/gamification_sync_gateway.h"

namespace murvello {

class AppDatabase;
class AuthService;

inline constexpr const char* kGamificationCloudSyncSetting = "gamification.cloud_sync_enabled";
inline constexpr const char* kGamificationSyncCursorSetting = "gamification.sync_cursor";

// Pull cursors by backend table name.
using GamificationSyncCursors = QMap<QString, QDateTime>;

class GamificationSync {
public:
    using Clock = std::function<QDateTime()>;
    using GatewayFactory =
        std::function<std::unique_ptr<GamificationSyncGateway>(std::shared_ptr<backend::BackendClient>)>;

    // The database and the authentication service must outlive the sync.
    GamificationSync(AppDatabase& database, backend::BackendRuntime runtime, std::shared_ptr<AuthService> auth,
                     Clock clock = {}, GatewayFactory gateways = {});

    QCoro::Task<void> syncNow();
    bool isRunning() const { return running_; }

    // The backend tables in the order they are pulled.
    static const QStringList& tableNames();
    // The cursors as the setting holds them (see the rules in the .cpp).
    static GamificationSyncCursors cursorsFromSetting(const std::optional<QString>& value);
    static QString cursorsToSetting(const GamificationSyncCursors& cursors);
    // A local detail text as the JSON object the backend stores.
    static nlohmann::json decodeDetail(const QString& text);

private:
    QCoro::Task<bool> gateOpen();
    QCoro::Task<void> run();
    QCoro::Task<void> pushTasks(GamificationSyncGateway& gateway, QString userId, QDateTime now);
    QCoro::Task<void> pushGameEvents(GamificationSyncGateway& gateway, QString userId, QDateTime now);
    QCoro::Task<void> pushFolegoLots(GamificationSyncGateway& gateway, QString userId, QDateTime now);
    QCoro::Task<void> pushFocusSessions(GamificationSyncGateway& gateway, QString userId, QDateTime now);
    QCoro::Task<void> pullAll(GamificationSyncGateway& gateway);

    AppDatabase* database_;
    backend::BackendRuntime runtime_;
    std::shared_ptr<AuthService> auth_;
    Clock clock_;
    GatewayFactory gateways_;
    bool running_ = false;
};

}  // namespace murvello
