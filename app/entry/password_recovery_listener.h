#pragma once

#include <QObject>
#include <QPointer>

#include "core/state/stream.h"

namespace murvello {

class RootNavigator;

// Takes the user to the password reset page whenever the auth service
// announces a recovery link. One that arrives before the navigation stack
// exists goes nowhere and is not remembered.
class PasswordRecoveryListener : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kResetLocation = "/auth/reset-password";

    PasswordRecoveryListener(Stream<bool> requests, QObject* navigatorObject, RootNavigator* navigator,
                             QObject* parent = nullptr);

private:
    Subscription requests_;
    QPointer<QObject> navigatorObject_;
    RootNavigator* navigator_;
};

}  // namespace murvello
