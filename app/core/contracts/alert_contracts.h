#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/contracts/alert_values.h"
#include "core/contracts/settings_store.h"
#include "core/state/provider.h"
#include "core/state/stream.h"

namespace murvello {

// Watermark of the alerts the guardian has seen, per device (wall times).
class AlertReadState {
public:
    virtual ~AlertReadState() = default;
    // Delivers the current map at once and again after every change; an
    // unreadable stored value gives an empty map.
    virtual Stream<QMap<QString, QDateTime>> watchSeenUntil() = 0;
    // Raises the device's watermark; a time not after the stored one changes nothing.
    virtual QCoro::Task<> markSeen(QString deviceId, QDateTime wallTime) = 0;
};

// Runs its operations one after another in call order.
class PushRegistrar {
public:
    virtual ~PushRegistrar() = default;
    // None while the guardian never declared an age.
    virtual QCoro::Task<std::optional<bool>> declaredAdult() = 0;
    // A declaration of not adult also forgets the push registration.
    virtual QCoro::Task<> recordDeclaredAge(bool adult) = 0;
    virtual QCoro::Task<> forget() = 0;
    virtual QCoro::Task<PushState> sync() = 0;
};

class AlertSettingsSync {
public:
    virtual ~AlertSettingsSync() = default;
    // Sends the guardian's alert settings; implementations call
    // requireAlertLocale first. Failures arrive as SupervisionUnavailable.
    virtual QCoro::Task<> save(QString locale, QMap<AlertPreference, bool> preferences, QString timeZone) = 0;
    virtual QCoro::Task<> markNoticeShown() = 0;
    // True until the notice has been marked shown.
    virtual QCoro::Task<bool> noticePending() = 0;
};

class ReportEmailRequester {
public:
    virtual ~ReportEmailRequester() = default;
    virtual QCoro::Task<ReportEmailResult> request() = 0;
};

class DeliveryStatus {
public:
    virtual ~DeliveryStatus() = default;
    virtual QCoro::Task<DeliveryChannels> read() = 0;
};

// The alert settings speak only the two languages of the application:
// anything but "pt-BR" or "en" is refused with ArgumentError "locale",
// message "use pt-BR ou en".
void requireAlertLocale(const QString& locale);

// Services of the credit economy, carried here so that screens reach them the
// same way as the other contracts.
class GamificationService;
class CreditService;

// All overridden by the start-up composition.
extern const state::Provider<std::shared_ptr<AlertReadState>> alertReadStateProvider;
extern const state::Provider<std::shared_ptr<PushRegistrar>> pushRegistrarProvider;
extern const state::Provider<std::shared_ptr<AlertSettingsSync>> alertSettingsSyncProvider;
extern const state::Provider<std::shared_ptr<ReportEmailRequester>> reportEmailRequesterProvider;
extern const state::Provider<std::shared_ptr<DeliveryStatus>> deliveryStatusProvider;
extern const state::Provider<std::shared_ptr<GamificationService>> gamificationServiceProvider;
extern const state::Provider<std::shared_ptr<CreditService>> creditServiceProvider;

}  // namespace murvello
