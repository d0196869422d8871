/*
 * Answers the PIN port in memory, so a test can set a public field, run the view model and read
 * back what was asked. A call is recorded before its failure is thrown, so a refused one still
 * shows in the list. The wait for the own set and the reads and writes of the lock are not
 * recorded, which matters when a test compares the whole list.
 */
#pragma once

// A stand-in for the composed app behind the PIN screen: a settable clock,
// lock setting and account, recorded calls and failures on demand.

#include <QStringList>

#include <stdexcept>

#include "core/contracts/enforcement_models.h"
#include "features/pin/pin_port.h"

namespace murvello::testing {

class FakePinPort : public PinPort {
public:
    QDateTime clock = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
    std::optional<QString> lock;
    // Thrown by each set for as long as it holds a value, not just once.
    std::optional<EnforcementException> setFailure;
    std::optional<EnforcementException> hashFailure;
    bool ownSetLoads = true;
    // What the service holds as the current PIN.
    QString currentPin = QStringLiteral("999999");
    std::optional<AccountProfile> who;
    QStringList calls;

    QCoro::Task<QString> setParentalPin(QString pin, std::optional<QString> current) override {
        // A missing current PIN is recorded as a dash, so a first PIN of 123456 reads "set 123456
        // -".
        calls << QStringLiteral("set %1 %2").arg(pin, current.value_or(QStringLiteral("-")));
        if (setFailure) throw *setFailure;
        co_return QStringLiteral("$argon2id$hash");
    }
    QCoro::Task<QString> parentalPinHash(QString pin) override {
        calls << QStringLiteral("hash ") + pin;
        if (hashFailure) throw *hashFailure;
        co_return QStringLiteral("$argon2id$only");
    }
    QCoro::Task<bool> verifyParentalPin(QString pin) override {
        calls << QStringLiteral("verify ") + pin;
        co_return pin == currentPin;
    }
    QCoro::Task<void> waitForOwnRuleSet() override {
        if (!ownSetLoads) throw std::runtime_error("As regras deste aparelho não foram carregadas.");
        co_return;
    }
    QCoro::Task<void> storeParentalPinHash(QString hash, QString setBy) override {
        calls << QStringLiteral("store %1 [%2]").arg(hash, setBy);
        co_return;
    }
    QCoro::Task<std::optional<QString>> lockSetting() override { co_return lock; }
    QCoro::Task<void> putLockSetting(QString value) override {
        lock = value;
        co_return;
    }
    std::optional<AccountProfile> account() const override { return who; }
    QCoro::Task<void> sendPasswordReset(QString email) override {
        calls << QStringLiteral("reset ") + email;
        co_return;
    }
    QDateTime now() const override { return clock; }
};

}  // namespace murvello::testing
