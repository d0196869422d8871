#pragma once

// What the PIN screen needs of the composed app: the service's PIN operations,
// this device's own rule set, the lock setting, the account and its password
// reset, and the time. Tests give it a fake.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/contracts/account_values.h"

namespace murvello {

class PinPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

    // The service keeps the new PIN (proving the current one when given) and
    // answers its verifier; failures are EnforcementExceptions.
    virtual QCoro::Task<QString> setParentalPin(QString pin, std::optional<QString> currentPin) = 0;
    virtual QCoro::Task<QString> parentalPinHash(QString pin) = 0;
    // False for a wrong PIN; the service counts it like any wrong proof.
    virtual QCoro::Task<bool> verifyParentalPin(QString pin) = 0;
    // Waits until this device's own set is loaded; throws when it cannot be.
    virtual QCoro::Task<void> waitForOwnRuleSet() = 0;
    virtual QCoro::Task<void> storeParentalPinHash(QString hash, QString setBy) = 0;
    virtual QCoro::Task<std::optional<QString>> lockSetting() = 0;
    virtual QCoro::Task<void> putLockSetting(QString value) = 0;
    virtual std::optional<AccountProfile> account() const = 0;
    // The account's profile could not be read (accountChanged says when that
    // changes); retryAccount reads it again.
    virtual bool accountFailed() const { return false; }
    virtual void retryAccount() {}
    virtual QCoro::Task<void> sendPasswordReset(QString email) = 0;
    virtual QDateTime now() const = 0;

signals:
    void accountChanged();
};

}  // namespace murvello
