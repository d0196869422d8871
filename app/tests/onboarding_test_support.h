/*
 * Answers the onboarding flow's questions from plain public fields, so a test sets a field, drives
 * the flow and reads back what was recorded. Several acting methods add one line to the shared
 * list calls, which lets a test compare the order across different methods; complete() leaves its
 * role in completedAs instead. Setting a field announces nothing: the test emits changed() itself
 * or attaches the port again where the flow has to notice. The invitation can be held open by a
 * gate; the other coroutines run to their end without waiting.
 */
#pragma once

// A stand-in for the composed app behind the onboarding flow: settable state,
// recorded calls, and failures on demand.

#include <QStringList>

#include "core/state/stream.h"
#include "core/contracts/enforcement_models.h"
#include "features/onboarding/onboarding_port.h"
#include "util/completer.h"

namespace murvello::testing {

class FakeOnboardingPort : public OnboardingPort {
public:
    DeviceRole role = DeviceRole::own;
    bool signedInNow = false;
    std::optional<PermissionStatus> status;
    QStringList limits;
    std::optional<CuriosityDeck> deckValue;
    std::vector<CategoryOption> options;
    std::optional<DeviceRole> completedAs;
    QStringList calls;
    std::optional<EnforcementException> pinFailure;
    // The PIN the service keeps, like the service: replaced only with it as proof.
    std::optional<QString> servicePin;
    // Set by hand and not raised by setParentalPin, so a test can have the service keep a PIN that
    // the set does not report.
    bool ownSetHasPin = false;
    bool profileFailed = false;
    int profileRetries = 0;
    std::optional<QString> storeFailure;
    std::optional<QString> family;
    // Thrown by the family id's read or by the invitation, when set.
    std::exception_ptr familyFailure;
    std::exception_ptr inviteFailure;
    // While set, the invitation waits for it.
    std::shared_ptr<platform::Completer<void>> inviteGate;
    StreamSource<QList<FamilyMemberView>> memberSource;

    DeviceRole storedRole() const override { return role; }
    bool signedIn() const override { return signedInNow; }
    std::optional<PermissionStatus> permissionStatus() const override { return status; }
    QStringList limitations() const override { return limits; }
    std::optional<CuriosityDeck> deck(CuriosityRole) const override { return deckValue; }
    std::vector<CategoryOption> categoryOptions() const override { return options; }
    bool parentalPinSet() const override { return ownSetHasPin; }
    bool accountFailed() const override { return profileFailed; }
    void retryAccount() override {
        ++profileRetries;
        // Cleared before changed() goes out, so a listener that asks accountFailed() from its slot
        // already gets false.
        profileFailed = false;
        emit changed();
    }
    QCoro::Task<void> requestPermission(EnforcementPermission permission,
                                        std::optional<UsageConsentAudience>) override {
        calls << QStringLiteral("request ") + toName(permission);
        co_return;
    }
    QCoro::Task<void> complete(DeviceRole r) override {
        completedAs = r;
        co_return;
    }
    QCoro::Task<QString> setParentalPin(QString pin, std::optional<QString> current) override {
        // Logged ahead of the checks, so a refused attempt shows in calls too.
        calls << QStringLiteral("setPin ") + pin + (current ? QStringLiteral(" proof ") + *current : QString());
        if (pinFailure) throw *pinFailure;
        if (servicePin && !current)
            throw EnforcementException(QStringLiteral("proof_required"), QStringLiteral("exige prova"));
        // current holds a value here, since the check above has thrown otherwise. With 123456
        // kept, a proof of 000000 throws and 123456 stays.
        if (servicePin && *current != *servicePin)
            throw EnforcementException(QStringLiteral("proof_invalid"), QStringLiteral("prova inválida"));
        servicePin = pin;
        co_return QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA");
    }
    QCoro::Task<void> storeParentalPinHash(QString hash) override {
        // The first nine characters of the hash above are "$argon2id", enough to tell a hash from
        // a raw PIN.
        calls << QStringLiteral("store ") + hash.left(9);
        if (storeFailure) throw std::runtime_error(storeFailure->toStdString());
        co_return;
    }
    QCoro::Task<void> blockCategory(QString key) override {
        calls << QStringLiteral("block ") + key;
        co_return;
    }
    QCoro::Task<std::optional<QString>> activateProtection() override {
        calls << QStringLiteral("activate");
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> familyId() override {
        if (familyFailure) std::rethrow_exception(familyFailure);
        co_return family;
    }
    QCoro::Task<void> createFamily(QString name) override {
        calls << QStringLiteral("family ") + name;
        family = QStringLiteral("f1");
        co_return;
    }
    QCoro::Task<FamilyInvite> createInvite(QString name) override {
        calls << QStringLiteral("invite ") + name;
        // The local copy keeps the completer alive across the wait, even if a test replaces or
        // clears inviteGate meanwhile.
        if (auto gate = inviteGate) co_await *gate;
        if (inviteFailure) std::rethrow_exception(inviteFailure);
        co_return FamilyInvite{QStringLiteral("K7Q2MX"), QStringLiteral("m1"), std::nullopt};
    }
    Stream<QList<FamilyMemberView>> members() override { return memberSource.stream(); }
};

}  // namespace murvello::testing
