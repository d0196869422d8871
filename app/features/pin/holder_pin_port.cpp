#include "features/pin/holder_pin_port.h"

#include <utility>

#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/clock.h"
#include "core/store/database.h"
#include "core/holders/enforcement_holders.h"
#include "features/pin/own_rule_set.h"
#include "features/pin/pin_screen_view_model.h"

namespace murvello {

HolderPinPort::HolderPinPort(state::Scope& scope, QObject* parent)
    : PinPort(parent), scope_(scope), account_(scope_.read(accountProvider), [this] { emit accountChanged(); }) {}

void HolderPinPort::retryAccount() { account_.retry(); }

QCoro::Task<QString> HolderPinPort::setParentalPin(QString pin, std::optional<QString> currentPin) {
    auto adapter = scope_.read(enforcementAdapterProvider);
    std::optional<UnlockProof> proof;
    if (currentPin) proof = UnlockProof(PinProof{*currentPin});
    auto setting = adapter->setParentalPin(pin, proof);
    const QString hash = co_await setting;
    co_return hash;
}

QCoro::Task<QString> HolderPinPort::parentalPinHash(QString pin) {
    auto adapter = scope_.read(enforcementAdapterProvider);
    auto hashing = adapter->parentalPinHash(pin);
    const QString hash = co_await hashing;
    co_return hash;
}

QCoro::Task<bool> HolderPinPort::verifyParentalPin(QString pin) {
    auto adapter = scope_.read(enforcementAdapterProvider);
    auto checking = adapter->verifyParentalPin(pin);
    const bool verified = co_await checking;
    co_return verified;
}

QCoro::Task<void> HolderPinPort::waitForOwnRuleSet() {
    auto waiting = murvello::waitForOwnRuleSet(scope_.read(ruleSetProvider, RuleSetTarget::personal()));
    co_await waiting;
}

QCoro::Task<void> HolderPinPort::storeParentalPinHash(QString hash, QString setBy) {
    auto controller = scope_.read(ruleSetProvider, RuleSetTarget::personal());
    auto waiting = murvello::waitForOwnRuleSet(controller);
    co_await waiting;
    auto storing = controller->setParentalPinHash(hash, setBy);
    co_await storing;
}

QCoro::Task<std::optional<QString>> HolderPinPort::lockSetting() {
    auto database = scope_.read(appDatabaseProvider);
    auto reading = database->setting(QString::fromLatin1(kPinLockedUntilKey));
    const std::optional<QString> value = co_await reading;
    co_return value;
}

QCoro::Task<void> HolderPinPort::putLockSetting(QString value) {
    auto database = scope_.read(appDatabaseProvider);
    auto writing = database->putSetting(QString::fromLatin1(kPinLockedUntilKey), value);
    co_await writing;
}

QCoro::Task<void> HolderPinPort::sendPasswordReset(QString email) {
    auto auth = scope_.read(authServiceProvider);
    auto sending = auth->sendPasswordReset(email);
    co_await sending;
}

QDateTime HolderPinPort::now() const { return scope_.read(clockProvider)(); }

}  // namespace murvello
