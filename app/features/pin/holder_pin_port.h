#pragma once

// The PIN screen's port in the composed app, over its state holders.

#include "core/state/provider.h"
#include "core/state/stream.h"
#include "features/pin/pin_port.h"

namespace murvello {

class HolderPinPort : public PinPort {
    Q_OBJECT

public:
    explicit HolderPinPort(state::Scope& scope, QObject* parent = nullptr);

    QCoro::Task<QString> setParentalPin(QString pin, std::optional<QString> currentPin) override;
    QCoro::Task<QString> parentalPinHash(QString pin) override;
    QCoro::Task<bool> verifyParentalPin(QString pin) override;
    QCoro::Task<void> waitForOwnRuleSet() override;
    QCoro::Task<void> storeParentalPinHash(QString hash, QString setBy) override;
    QCoro::Task<std::optional<QString>> lockSetting() override;
    QCoro::Task<void> putLockSetting(QString value) override;
    std::optional<AccountProfile> account() const override { return account_; }
    bool accountFailed() const override { return accountFailed_; }
    void retryAccount() override;
    QCoro::Task<void> sendPasswordReset(QString email) override;
    QDateTime now() const override;

private:
    void listenToAccount();

    state::Scope& scope_;
    std::optional<AccountProfile> account_;
    bool accountFailed_ = false;
    Subscription accountSubscription_;
};

}  // namespace murvello
