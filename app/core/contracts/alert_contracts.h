#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "core/contracts/alert_values.h"

namespace murvello {

// Declared with the settings contracts.
enum class AlertPreference;

// An argument a caller should never have passed; carries the argument's name.
class InvalidArgumentError : public std::invalid_argument {
public:
    InvalidArgumentError(QString name, const QString& message);
    const QString& name() const { return name_; }

private:
    QString name_;
};

// Watermark of the alerts the guardian has seen, per device (wall times).
class AlertReadState {
public:
    virtual ~AlertReadState() = default;
    // Delivers the current map at once and again after every change; an
    // unreadable stored value gives an empty map.
    virtual QCoro::AsyncGenerator<QMap<QString, QDateTime>> watchSeenUntil() = 0;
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
// anything but "pt-BR" or "en" is refused with InvalidArgumentError("locale").
void requireAlertLocale(const QString& locale);

}  // namespace murvello
