/*
 * Sends the user to the reset page for each stream event; the event's bool is ignored, so false
 * navigates as well.
 */
#include "entry/password_recovery_listener.h"

#include "navigation/root_navigator.h"

namespace murvello {

PasswordRecoveryListener::PasswordRecoveryListener(Stream<bool> requests, QObject* navigatorObject,
                                                   RootNavigator* navigator, QObject* parent)
    : QObject(parent), navigatorObject_(navigatorObject), navigator_(navigator) {
    const QPointer<PasswordRecoveryListener> self(this);
    requests_ = requests.listen([self](const bool&) {
        // navigator_ is a raw pointer, so its guard navigatorObject_ has to be tested first.
        if (!self || !self->navigatorObject_ || !self->navigator_->hasStack()) return;
        self->navigator_->go(QString::fromLatin1(kResetLocation));
    });
}

}  // namespace murvello
