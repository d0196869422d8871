#pragma once

// The PIN screen's port in the composed app, over its state holders.

#include "core/state/provider.h"
#include "core/state/stream.h"
#include "features/pin/pin_port.h"
#include "features/presentation/account_feed.h"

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
    std::optional<AccountProfile> account() const override { return account_.account(); }
    bool accountFailed() const override { return account_.failed(); }
    void retryAccount() override;
    QCoro::Task<void> sendPasswordReset(QString email) override;
    QDateTime now() const override;

private:
    state::Scope& scope_;
    AccountFeed account_;
};

}  // namespace murvello
