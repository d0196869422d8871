#pragma once

// The PIN screen's port in the composed app, over its state holders.

#include <functional>
#include <memory>

#include "core/state/stream.h"
#include "features/pin/pin_port.h"
#include "features/presentation/account_feed.h"

namespace murvello {

class AppDatabase;
class AuthService;
class EnforcementAdapter;
class RuleSetController;

class HolderPinPort : public PinPort {
    Q_OBJECT

public:
    struct Parts {
        Stream<std::optional<AccountProfile>> account;
        // The rest is reached when a call needs it: opening the screen makes
        // none of it.
        std::function<std::shared_ptr<EnforcementAdapter>()> adapter;
        // This computer's own rule set.
        std::function<std::shared_ptr<RuleSetController>()> ownRuleSet;
        std::function<std::shared_ptr<AppDatabase>()> database;
        std::function<std::shared_ptr<AuthService>()> auth;
        std::function<QDateTime()> clock;
    };

    explicit HolderPinPort(Parts parts, QObject* parent = nullptr);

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
    Parts parts_;
    AccountFeed account_;
};

}  // namespace murvello
