#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

#include "core/rule_set/rule_set_document.h"
#include "core/contracts/enforcement_status.h"

namespace murvello {

enum class MemberRole { guardian, dependent };
enum class MemberStatus { pending, active, revoked };

// Whether a child device can report usage, and if not why.
enum class TelemetryGateView { open, noCredential, notSupervised, noUsageAccess, noSupervisedConsent, unknown };

// None for a value that is not text; an unrecognised text is `unknown`.
std::optional<TelemetryGateView> parseTelemetryGate(const nlohmann::json& value);

struct AppliedParentalView {
    QString parentalRuleSetId;  // never empty
    qint64 parentalVersion = 0;

    friend bool operator==(const AppliedParentalView&, const AppliedParentalView&) = default;
};

// A device as last known on this computer.
struct DeviceView {
    QString id;
    QString name;
    RulePlatform platform = RulePlatform::android;
    EnforcementStatus enforcementStatus = EnforcementStatus::inactive;
    std::optional<QDateTime> lastHeartbeatAt;
    QStringList reasons;
    std::optional<qint64> activeRuleSetVersion;
    std::optional<QDateTime> revokedAt;
    std::optional<QString> timeZone;
    std::optional<QString> osVersion;
    std::optional<bool> usageAccessGranted;
    std::optional<TelemetryGateView> telemetryGate;
    std::optional<AppliedParentalView> appliedParental;
    // The device said explicitly that no parental set is applied.
    bool parentalCleared = false;
    // None when the device does not report its running grants.
    std::optional<QStringList> activeGrants;

    // A device clock running ahead stamps heartbeats in the future; more than
    // 300 s ahead of `now` the heartbeat is not trusted.
    bool heartbeatTrustedAt(const QDateTime& now) const;

    // What the screens show for a device that has not synchronised yet.
    static DeviceView placeholder(const QString& id);
};

// Reads an unrecognised platform text as android.
RulePlatform devicePlatformFromText(const QString& text);

struct FamilyMemberView {
    QString id;
    QString displayName;
    MemberRole role = MemberRole::dependent;
    MemberStatus status = MemberStatus::pending;
    QList<DeviceView> devices;
    bool hasAccount = false;
};

struct RuleSetSummaryView {
    QString id;
    QString name;
    qint64 version = 0;
    qint64 ruleCount = 0;
    RuleSetMode mode = RuleSetMode::personal;

    // Summary of a rule set as stored on this computer: a missing name reads
    // "Conjunto de regras", an unreadable document counts no rules, and only
    // the stored mode "parental" is parental.
    static RuleSetSummaryView fromStored(const QString& id, const std::optional<QString>& name, qint64 version,
                                         const QString& documentJson, const QString& storedMode);
};

struct TamperRecord {
    QString id;
    QString deviceId;
    QString kind;
    QDateTime occurredAt;
    nlohmann::json detail = nlohmann::json::object();
    std::optional<QDateTime> acknowledgedAt;

    // The stored detail text as an object; anything else gives {}.
    static nlohmann::json detailFromStored(const QString& detailJson);
};

struct DeviceDetailView {
    DeviceView device;
    QList<RuleSetSummaryView> ruleSets;
    QList<TamperRecord> tamperRecords;
};

struct FamilyInvite {
    QString code;
    QString memberId;
    std::optional<QDateTime> expiresAt;
};

QString toString(MemberRole role);
QString toString(MemberStatus status);
QString toString(TelemetryGateView gate);

}  // namespace murvello
