#pragma once

// The guardian's alert services: delivery state of the alert channels, the
// weekly report by e-mail, the alert preferences kept on the backend, the
// age declaration behind push registration, and the alerts seen per device.

#include <QDateTime>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "core/backend/backend_runtime.h"
#include "core/contracts/alert_contracts.h"
#include "core/rule_set/rule_set_enums.h"

namespace murvello {

class AppDatabase;
class AuthService;

namespace remote {

class GuardianNotificationsWire {
public:
    // A JSON text mapped exactly; any other text is `refused`.
    static ReportEmailResult parseReportEmailResult(const nlohmann::json& reply);
    static DeliveryChannels parseDeliveryChannels(const nlohmann::json& reply);
    // Keys in the table's column order; a missing preference is enabled,
    // except lessons. Refuses a locale other than "pt-BR" and "en".
    static Json alertSettingsRow(const QString& locale, const QMap<AlertPreference, bool>& preferences,
                                 const QString& timeZone, const QString& userId);
};

// The stored `alerts.seen_until` text as a map (unreadable parts left out) and
// back; times keep their clock components and are marked UTC.
QMap<QString, QDateTime> decodeSeenUntil(const std::optional<QString>& stored);

// Yields the signed-in user's id, none while nobody is signed in.
using UserIdSource = std::function<std::optional<QString>()>;
UserIdSource userIdFrom(std::shared_ptr<AuthService> auth);

}  // namespace remote

std::shared_ptr<DeliveryStatus> createDeliveryStatus(std::shared_ptr<AuthService> auth,
                                                     backend::BackendRuntime runtime);
std::shared_ptr<ReportEmailRequester> createReportEmailRequester(std::shared_ptr<AuthService> auth,
                                                                 backend::BackendRuntime runtime);
std::shared_ptr<AlertSettingsSync> createAlertSettingsSync(std::shared_ptr<AuthService> auth, AppDatabase& database,
                                                           backend::BackendRuntime runtime);
std::shared_ptr<PushRegistrar> createPushRegistrar(std::shared_ptr<AuthService> auth, AppDatabase& database);
std::shared_ptr<AlertReadState> createAlertReadState(AppDatabase& database);

}  // namespace murvello
