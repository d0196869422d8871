/*
 * Carries out the PIN screen's port calls by forwarding them to the adapter, rule set controller,
 * database and auth service that the functions in parts_ supply. Coroutines that await a call on
 * such an object hold its shared_ptr in a local, so that it outlives the suspension. Account state
 * comes through account_, whose callback is relayed as accountChanged.
 */
#include "features/pin/holder_pin_port.h"

#include <utility>

#include "core/auth/auth_service.h"
#include "core/repositories/rule_set_controller.h"
#include "core/store/database.h"
#include "core/contracts/enforcement_adapter.h"
#include "features/pin/own_rule_set.h"
#include "features/pin/pin_screen_view_model.h"

namespace murvello {

// account_ is built from parts_.account, not from the moved-out parameter; this relies on parts_
// being declared before account_.
HolderPinPort::HolderPinPort(Parts parts, QObject* parent)
    : PinPort(parent), parts_(std::move(parts)), account_(parts_.account, [this] { emit accountChanged(); }) {}

void HolderPinPort::retryAccount() { account_.retry(); }

QCoro::Task<QString> HolderPinPort::setParentalPin(QString pin, std::optional<QString> currentPin) {
    auto adapter = parts_.adapter();
    // Stays empty when no current PIN is given, so the adapter is called without a proof.
    std::optional<UnlockProof> proof;
    if (currentPin) proof = UnlockProof(PinProof{*currentPin});
    auto setting = adapter->setParentalPin(pin, proof);
    const QString hash = co_await setting;
    co_return hash;
}

QCoro::Task<QString> HolderPinPort::parentalPinHash(QString pin) {
    auto adapter = parts_.adapter();
    auto hashing = adapter->parentalPinHash(pin);
    const QString hash = co_await hashing;
    co_return hash;
}

QCoro::Task<bool> HolderPinPort::verifyParentalPin(QString pin) {
    auto adapter = parts_.adapter();
    auto checking = adapter->verifyParentalPin(pin);
    const bool verified = co_await checking;
    co_return verified;
}

QCoro::Task<void> HolderPinPort::waitForOwnRuleSet() {
    auto waiting = murvello::waitForOwnRuleSet(parts_.ownRuleSet());
    co_await waiting;
}

QCoro::Task<void> HolderPinPort::storeParentalPinHash(QString hash, QString setBy) {
    // The wait and the write use the same controller, so the one found loaded is the one written
    // to; a failed wait throws and nothing is stored.
    auto controller = parts_.ownRuleSet();
    auto waiting = murvello::waitForOwnRuleSet(controller);
    co_await waiting;
    auto storing = controller->setParentalPinHash(hash, setBy);
    co_await storing;
}

QCoro::Task<std::optional<QString>> HolderPinPort::lockSetting() {
    auto database = parts_.database();
    auto reading = database->setting(QString::fromLatin1(kPinLockedUntilKey));
    const std::optional<QString> value = co_await reading;
    co_return value;
}

QCoro::Task<void> HolderPinPort::putLockSetting(QString value) {
    auto database = parts_.database();
    auto writing = database->putSetting(QString::fromLatin1(kPinLockedUntilKey), value);
    co_await writing;
}

QCoro::Task<void> HolderPinPort::sendPasswordReset(QString email) {
    auto auth = parts_.auth();
    auto sending = auth->sendPasswordReset(email);
    co_await sending;
}

QDateTime HolderPinPort::now() const { return parts_.clock(); }

}  // namespace murvello
