#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "core/contracts/ack_error.h"
#include "core/contracts/block_hit_repository.h"
#include "core/rule_set/rule_set_enums.h"
#include "core/contracts/enforcement_status.h"

// What crosses the enforcement adapter: the service's state and capabilities,
// permissions, pushed events, unlock proofs and the adapter's error. All values.
namespace murvello {

// The service said no parental set is applied.
struct NoParentalApplied {};
struct ParentalApplied {
    QString parentalRuleSetId;  // never empty
    std::int64_t parentalVersion = 0;
};
using AppliedParentalReport = std::variant<NoParentalApplied, ParentalApplied>;

struct EnforcementState {
    EnforcementStatus status = EnforcementStatus::inactive;
    std::optional<std::int64_t> appliedVersion;
    QStringList reasons;
    std::optional<bool> usageAccessGranted;
    std::optional<QString> telemetryGate;  // never empty when present
    std::optional<AppliedParentalReport> parental;
    std::optional<QStringList> activeGrants;
    // A set that keeps the order the service listed it in.
    std::optional<QStringList> categoriesInUse;
    // False when the state was folded from a failure to reach the service (it
    // is not running): nothing above was read from it.
    bool serviceReachable = true;

    // The object the heartbeat carries; categoriesInUse and serviceReachable are left out.
    Json toJson() const;
};

enum class EnforcementTier { unavailable, standard, hardened };
QString toName(EnforcementTier value);

struct Capabilities {
    bool canBlockApps = false;
    bool canBlockDomains = false;
    bool canBlockCategories = false;
    bool resistsUninstall = false;
    bool survivesReboot = false;
    EnforcementTier tier = EnforcementTier::unavailable;
    QStringList limitations;
};

enum class EnforcementPermission {
    accessibility,
    vpn,
    overlay,
    deviceAdmin,
    notifications,
    batteryOptimization,
    usageStats,
    windowsService,
};
QString toName(EnforcementPermission value);

enum class PermissionState { granted, denied, permanentlyDenied, notApplicable };

struct PermissionStatus {
    std::map<EnforcementPermission, PermissionState> states;

    PermissionState of(EnforcementPermission permission) const;
    // Of accessibility, overlay, usageStats and windowsService (in that order),
    // those denied or permanently denied.
    std::vector<EnforcementPermission> missingEssential() const;
};

struct UnlockReadyEvent {
    QDateTime occurredAt;
    QString token;
};
struct ServiceHealthEvent {
    QDateTime occurredAt;
    bool isUp = false;
};
struct PermissionRevokedEvent {
    QDateTime occurredAt;
    EnforcementPermission permission = EnforcementPermission::windowsService;
};
struct TamperEvent {
    QDateTime occurredAt;
    QString kind;  // "unknown" when the service named none
    Json detail;   // always an object
};
// BlockHitEvent (target, rule id, target type) is the rule model's contract type.
using EnforcementEvent =
    std::variant<UnlockReadyEvent, ServiceHealthEvent, PermissionRevokedEvent, TamperEvent, BlockHitEvent>;
QDateTime occurredAtOf(const EnforcementEvent& event);

struct PinProof {
    QString pin;
};
struct FrictionProof {
    QString token;  // from an UnlockReadyEvent
};
using UnlockProof = std::variant<PinProof, FrictionProof>;

struct InstalledApp {
    QString identifier;  // the executable's file name, extension included
    QString label;
};

enum class UsageConsentAudience { personal, supervised, supervisedWithoutCause };
enum class UsageConsentState { current, outdated, withdrawn };
struct UsageConsent {
    UsageConsentState state = UsageConsentState::current;
    UsageConsentAudience audience = UsageConsentAudience::personal;
    QDateTime recordedAt;
};

enum class UsageHistoryUnavailableReason { unsupported, permissionMissing, failed };
struct UsageHistoryUnavailable {
    UsageHistoryUnavailableReason reason = UsageHistoryUnavailableReason::unsupported;
};
struct UsageHistoryAvailable {};
using UsageHistoryResult = std::variant<UsageHistoryUnavailable, UsageHistoryAvailable>;

struct UsageSpan {
    QDateTime start;
    std::int64_t seconds = 0;
};

enum class RulesetPullOutcome { applied, unchanged, notPaired, paused, revoked, failed };

// Produced by no implementation on this platform.
struct DeviceInfo {};
struct LaunchAction {};
struct GuardedDay {};

// Arguments of operations that this platform refuses without reading them.
struct TimeGrant {
    QString commandId;
    std::int64_t minutes = 0;
};
struct AppGrantTarget {
    QString platform;
    QString identifier;
    std::optional<QString> label;
};

// The failure of an adapter operation. Callers branch on the code; the message
// is Portuguese and shown unchanged.
class EnforcementException : public std::runtime_error {
public:
    EnforcementException(QString code, QString message);
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    // "EnforcementException(" + code + "): " + message
    QString toString() const;

private:
    QString code_;
    QString message_;
};

}  // namespace murvello
