/*
 * Gives the enforcement values their text and JSON forms and answers questions about permissions.
 * The state's JSON uses the names from toName, and the permission queries both read the same map
 * but treat an absent entry in their own way.
 */
#include "core/contracts/enforcement_models.h"

namespace murvello {

QString toName(EnforcementStatus value) {
    switch (value) {
        case EnforcementStatus::active: return QStringLiteral("active");
        case EnforcementStatus::degraded: return QStringLiteral("degraded");
        case EnforcementStatus::inactive: break;
    }
    return QStringLiteral("inactive");
}

QString toName(EnforcementTier value) {
    switch (value) {
        case EnforcementTier::unavailable: return QStringLiteral("unavailable");
        case EnforcementTier::standard: return QStringLiteral("standard");
        // The last enumerator shares the return after the switch, so a value outside the enum also
        // reads as "hardened".
        case EnforcementTier::hardened: break;
    }
    return QStringLiteral("hardened");
}

QString toName(EnforcementPermission value) {
    switch (value) {
        case EnforcementPermission::accessibility: return QStringLiteral("accessibility");
        case EnforcementPermission::vpn: return QStringLiteral("vpn");
        case EnforcementPermission::overlay: return QStringLiteral("overlay");
        case EnforcementPermission::deviceAdmin: return QStringLiteral("deviceAdmin");
        case EnforcementPermission::notifications: return QStringLiteral("notifications");
        case EnforcementPermission::batteryOptimization: return QStringLiteral("batteryOptimization");
        case EnforcementPermission::usageStats: return QStringLiteral("usageStats");
        case EnforcementPermission::windowsService: break;
    }
    return QStringLiteral("windowsService");
}

// Absent and null differ here. applied_version is always written, null when there is none; the
// optional fields after it are left out when unset.
Json EnforcementState::toJson() const {
    Json out = Json::object();
    out["state"] = toName(status).toStdString();
    Json list = Json::array();
    for (const auto& reason : reasons) list.push_back(reason.toStdString());
    out["reasons"] = std::move(list);
    out["applied_version"] = appliedVersion ? Json(*appliedVersion) : Json(nullptr);
    if (usageAccessGranted) out["usage_access_granted"] = *usageAccessGranted;
    if (telemetryGate) out["telemetry_gate"] = telemetryGate->toStdString();
    // Three outcomes: no parental keys when the value is unset, both keys filled when a parental
    // set is applied, and both null otherwise. The two keys always appear together.
    if (parental) {
        if (const auto* applied = std::get_if<ParentalApplied>(&*parental)) {
            out["parental_rule_set_id"] = applied->parentalRuleSetId.toStdString();
            out["parental_version"] = applied->parentalVersion;
        } else {
            out["parental_rule_set_id"] = nullptr;
            out["parental_version"] = nullptr;
        }
    }
    // An empty list is still written as [], which keeps it distinct from unset grants.
    if (activeGrants) {
        Json grants = Json::array();
        for (const auto& grant : *activeGrants) grants.push_back(grant.toStdString());
        out["active_grants"] = std::move(grants);
    }
    return out;
}

PermissionState PermissionStatus::of(EnforcementPermission permission) const {
    auto found = states.find(permission);
    return found == states.end() ? PermissionState::notApplicable : found->second;
}

// Reports only these four permissions, in this order whatever the map's order. With vpn and
// overlay both denied, the result holds overlay alone.
std::vector<EnforcementPermission> PermissionStatus::missingEssential() const {
    std::vector<EnforcementPermission> missing;
    for (auto permission : {EnforcementPermission::accessibility, EnforcementPermission::overlay,
                            EnforcementPermission::usageStats, EnforcementPermission::windowsService}) {
        auto found = states.find(permission);
        // A permission without an entry isn't counted as missing, in line with of(), which calls
        // it notApplicable.
        if (found == states.end()) continue;
        if (found->second == PermissionState::denied || found->second == PermissionState::permanentlyDenied) {
            missing.push_back(permission);
        }
    }
    return missing;
}

QDateTime occurredAtOf(const EnforcementEvent& event) {
    // The generic lambda is compiled for every event type, so each one needs an occurredAt of the
    // same type.
    return std::visit([](const auto& e) { return e.occurredAt; }, event);
}

// The base text is built before code and message are moved into the members. Passing both to one
// arg() call replaces them in a single pass, so a "%1" inside the code is left as it is.
EnforcementException::EnforcementException(QString code, QString message)
    : std::runtime_error(
          QStringLiteral("EnforcementException(%1): %2").arg(code, message).toStdString()),
      code_(std::move(code)),
      message_(std::move(message)) {}

QString EnforcementException::toString() const {
    return QStringLiteral("EnforcementException(") + code_ + QStringLiteral("): ") + message_;
}

}  // namespace murvello
