#pragma once

#include <QString>

#include <optional>
#include <variant>

#include "core/contracts/settings_store.h"
#include "navigation/router_redirect.h"

namespace murvello {

enum class GuardianPushCondition { unknown, guardian, notGuardian };

// The applied rule set document as a stream sees it: still loading, or loaded
// (an error counts as loaded with no document).
struct AppliedDocumentView {
    bool loaded = false;
    std::optional<RuleSetMode> mode;  // none: no document applied
};

GuardianPushCondition guardianPushCondition(DeviceRole role, bool onboardingCompleted,
                                            const AppliedDocumentView& applied, SelfGuardianStatus self);

struct GuardianAlertsPushRoute {};
struct GuardianDevicePushRoute {
    QString deviceId;  // lower case
};
using GuardianPushRoute = std::variant<GuardianAlertsPushRoute, GuardianDevicePushRoute>;

inline constexpr int kGuardianPushPayloadMax = 128;

// Notification payloads are outside input: only the two exact forms parse.
std::optional<GuardianPushRoute> parseGuardianPushRoute(const QString& payload);

QString locationOf(const GuardianPushRoute& route);
// The alerts route replaces the current location; a device page is pushed
// above the guardian shell.
bool pushesAboveShell(const GuardianPushRoute& route);

}  // namespace murvello
