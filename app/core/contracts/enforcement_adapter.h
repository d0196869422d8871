#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "core/rule_set/rule_set_document.h"
#include "core/state/stream.h"
#include "core/contracts/enforcement_models.h"

namespace murvello {

// The app's only way to the enforcement side. Operations fail with
// EnforcementException, except state, capabilities and permissionStatus, which
// fold failures into their value. Everything runs on the UI thread.
class EnforcementAdapter {
public:
    virtual ~EnforcementAdapter() = default;

    virtual QCoro::Task<EnforcementState> state() = 0;
    virtual QCoro::Task<Capabilities> capabilities() = 0;
    virtual QCoro::Task<PermissionStatus> permissionStatus() = 0;
    virtual QCoro::Task<void> requestPermission(EnforcementPermission permission) = 0;

    virtual QCoro::Task<void> applyRuleSet(RuleSetDocument document) = 0;
    virtual QCoro::Task<void> clearRuleSet(UnlockProof proof) = 0;
    virtual QCoro::Task<void> beginUnlock() = 0;
    // The new PIN's Argon2id verifier in PHC form.
    virtual QCoro::Task<QString> setParentalPin(QString pin, std::optional<UnlockProof> currentProof) = 0;
    // The PIN's verifier; nothing is stored.
    virtual QCoro::Task<QString> parentalPinHash(QString pin) = 0;
    // False for a wrong PIN; other failures raise.
    virtual QCoro::Task<bool> verifyParentalPin(QString pin) = 0;
    virtual QCoro::Task<void> updateBlocklist(QString category, QString path, QString sha256, QString version) = 0;
    virtual QCoro::Task<void> configureCloudSync(QString supabaseUrl, QString supabaseAnonKey,
                                                 QString deviceToken) = 0;

    // One broadcast stream; never ends, never carries errors.
    virtual Stream<EnforcementEvent> events() = 0;

    virtual QCoro::Task<std::vector<InstalledApp>> listInstalledApps() = 0;
    virtual QCoro::Task<std::optional<DeviceInfo>> deviceInfo() = 0;
    virtual QCoro::Task<std::optional<UsageConsent>> usageConsent() = 0;
    virtual QCoro::Task<void> recordUsageConsent(UsageConsentAudience audience) = 0;
    virtual QCoro::Task<UsageHistoryResult> usageHistory(UsageSpan span) = 0;
    virtual Stream<LaunchAction> launchActions() = 0;
    virtual QCoro::Task<std::optional<LaunchAction>> pendingLaunchAction() = 0;
    virtual QCoro::Task<std::optional<AckError>> applyGrant(TimeGrant grant) = 0;
    virtual QCoro::Task<GuardedDay> localDay() = 0;
    virtual QCoro::Task<RulesetPullOutcome> pullRulesetsNow() = 0;
    virtual QCoro::Task<void> markKidPaired(QString familyId) = 0;
    virtual QCoro::Task<void> addQuotaSlack(std::int64_t minutes) = 0;
    virtual QCoro::Task<std::optional<AckError>> grantByPin(QString pin, AppGrantTarget target,
                                                            std::int64_t minutes) = 0;
    virtual QCoro::Task<void> disableDeviceAdmin() = 0;
};

}  // namespace murvello
