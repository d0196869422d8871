/*
 * Decides whether this device acts for a guardian, and turns a notification payload into a typed
 * route and from there into a location. parseGuardianPushRoute yields one of two variant
 * alternatives; locationOf and pushesAboveShell read that variant, not the raw text.
 * guardianPushCondition works from its arguments alone and keeps no state.
 */
#include "navigation/guardian_push_route.h"

#include <QRegularExpression>

#include "navigation/route_table.h"

namespace murvello {

GuardianPushCondition guardianPushCondition(DeviceRole role, bool onboardingCompleted,
                                            const AppliedDocumentView& applied, SelfGuardianStatus self) {
    if (role != DeviceRole::resp || !onboardingCompleted) return GuardianPushCondition::notGuardian;
    if (!applied.loaded) return GuardianPushCondition::unknown;
    // An empty mode compares unequal to parental, so a loaded state with no document goes on to be
    // judged by self.
    if (applied.mode == RuleSetMode::parental) return GuardianPushCondition::notGuardian;
    switch (self) {
    case SelfGuardianStatus::activeGuardian: return GuardianPushCondition::guardian;
    case SelfGuardianStatus::unknown: return GuardianPushCondition::unknown;
    case SelfGuardianStatus::other: break;
    }
    return GuardianPushCondition::notGuardian;
}

std::optional<GuardianPushRoute> parseGuardianPushRoute(const QString& payload) {
    // The device form takes 51 characters (15 of prefix, 36 of id), well within the limit.
    if (payload.isEmpty() || payload.size() > kGuardianPushPayloadMax) return std::nullopt;
    if (payload == QLatin1String("/resp/alertas")) return GuardianAlertsPushRoute{};
    static const QRegularExpression device(QStringLiteral(
        "^/family/device/([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})$"));
    // "$" would also accept a final line break; the payload must end with the id.
    const auto m = device.match(payload);
    if (!m.hasMatch() || m.capturedEnd(0) != payload.size()) return std::nullopt;
    // Lower case gives one location to ids that differ only in letter case.
    return GuardianDevicePushRoute{m.captured(1).toLower()};
}

QString locationOf(const GuardianPushRoute& route) {
    if (const auto* d = std::get_if<GuardianDevicePushRoute>(&route)) return AppRoutes::device(d->deviceId);
    return QStringLiteral("/resp/alertas");
}

bool pushesAboveShell(const GuardianPushRoute& route) {
    return std::holds_alternative<GuardianDevicePushRoute>(route);
}

}  // namespace murvello
