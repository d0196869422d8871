#pragma once

// What the onboarding flow needs of the composed app: the stored role and the
// signed-in state, the permission status, the curiosity decks, the category
// offer, and the operations its steps run. The composed app fills it from its
// state holders; tests give it a fake.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

#include "core/content/content_model.h"
#include "core/contracts/family_values.h"
#include "core/contracts/settings_store.h"
#include "core/state/stream.h"
#include "core/contracts/enforcement_models.h"
#include "features/blocking/category_option.h"

namespace murvello {

class OnboardingPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

    virtual DeviceRole storedRole() const = 0;
    virtual bool signedIn() const = 0;
    // None while the status loads or could not be read.
    virtual std::optional<PermissionStatus> permissionStatus() const = 0;
    virtual QStringList limitations() const = 0;
    // None while the deck loads or when it failed.
    virtual std::optional<CuriosityDeck> deck(CuriosityRole role) const = 0;
    // What the sites pane offers for this computer's own set; empty until known.
    virtual std::vector<CategoryOption> categoryOptions() const = 0;
    // This computer's own set already keeps a PIN's verifier: the service
    // then replaces the PIN only with the current one as proof.
    virtual bool parentalPinSet() const = 0;

    // Through the one permission entry point; an EnforcementException reaches the caller.
    virtual QCoro::Task<void> requestPermission(EnforcementPermission permission,
                                                std::optional<UsageConsentAudience> pendingAudience) = 0;
    // Stores the role, then the completed flag.
    virtual QCoro::Task<void> complete(DeviceRole role) = 0;
    // The service sets the PIN (proving the current one when given) and
    // answers its verifier.
    virtual QCoro::Task<QString> setParentalPin(QString pin, std::optional<QString> currentPin) = 0;
    // Waits for this device's own set, then keeps the verifier there with
    // the signed-in account's id (empty when none).
    virtual QCoro::Task<void> storeParentalPinHash(QString hash) = 0;
    // The signed-in account's profile could not be read (changed says when
    // that changes); retryAccount reads it again.
    virtual bool accountFailed() const { return false; }
    virtual void retryAccount() {}
    // Waits for this device's own set, then blocks the category in it.
    virtual QCoro::Task<void> blockCategory(QString key) = 0;
    // Turns protection on as the protection card's switch does (a pause is
    // dropped, the rules are sent again); answers the failure's text, none when on.
    virtual QCoro::Task<std::optional<QString>> activateProtection() = 0;
    virtual QCoro::Task<std::optional<QString>> familyId() = 0;
    virtual QCoro::Task<void> createFamily(QString name) = 0;
    virtual QCoro::Task<FamilyInvite> createInvite(QString displayName) = 0;
    virtual Stream<QList<FamilyMemberView>> members() = 0;

signals:
    // The signed-in state, the permission status, the decks, the offer or the own set changed.
    void changed();
};

}  // namespace murvello
