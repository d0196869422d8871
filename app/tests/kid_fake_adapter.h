/*
 * Stands in for the enforcement adapter in tests: a test sets an error code or a PIN, and the
 * matching call either throws that refusal or succeeds, leaving a record of what it was given. The
 * free functions complete the path of a rule set: one builds a parental document, the other takes
 * the assigned documents from the database, hands one to an adapter and writes the result back.
 */
#pragma once

#include <optional>
#include <vector>

#include "core/store/database.h"
#include "core/contracts/enforcement_adapter.h"

namespace murvello::kid_test {

// Every operation the kid services use, scripted; the rest refuse as the
// Windows adapter does.
class FakeKidAdapter : public EnforcementAdapter {
public:
    struct CloudConfig {
        QString url;
        QString key;
        QString token;
    };
    // Filled before any refusal, so refused attempts are in it too.
    std::vector<CloudConfig> cloudConfigs;
    std::optional<QString> cloudConfigError;  // code of the refusal
    std::optional<QString> markPairedError = QStringLiteral("unsupported");
    // Starts as a refusal. A test resets it to let slack be added, or sets another code to see how
    // the caller maps it.
    std::optional<QString> slackError = QStringLiteral("unsupported");
    std::vector<std::int64_t> slackCalls;
    // Holds only accepted documents, since applyRuleSet throws before adding one.
    std::vector<RuleSetDocument> applied;
    std::optional<QString> applyError;
    std::optional<QString> pin;  // the PIN clearRuleSet takes
    int clearCalls = 0;
    int deviceInfoCalls = 0;

    static EnforcementException unsupported() {
        return EnforcementException(QStringLiteral("unsupported"), QStringLiteral("não suportado"));
    }

    QCoro::Task<EnforcementState> state() override { co_return EnforcementState{}; }
    QCoro::Task<Capabilities> capabilities() override { co_return Capabilities{}; }
    QCoro::Task<PermissionStatus> permissionStatus() override { co_return PermissionStatus{}; }
    QCoro::Task<void> requestPermission(EnforcementPermission) override { co_return; }
    QCoro::Task<void> applyRuleSet(RuleSetDocument document) override {
        if (applyError) throw EnforcementException(*applyError, QStringLiteral("recusado"));
        applied.push_back(document);
        co_return;
    }
    QCoro::Task<void> clearRuleSet(UnlockProof proof) override {
        ++clearCalls;
        // The call is refused when the proof is of another kind or no PIN is scripted. Both are
        // tested before the comparison, which dereferences them.
        const auto* given = std::get_if<PinProof>(&proof);
        if (!given || !pin || given->pin != *pin)
            throw EnforcementException(QStringLiteral("proof_invalid"), QStringLiteral("PIN incorreto"));
        co_return;
    }
    // With no co_return in its body this is a plain function, not a coroutine, so it throws at the
    // call itself, before there is a task. The scripted refusals, as in addQuotaSlack, sit in
    // coroutines and reach the caller when the task is awaited. The same goes for the other
    // one-line throws here.
    QCoro::Task<void> beginUnlock() override { throw unsupported(); }
    QCoro::Task<QString> setParentalPin(QString, std::optional<UnlockProof>) override { throw unsupported(); }
    QCoro::Task<QString> parentalPinHash(QString) override { throw unsupported(); }
    QCoro::Task<bool> verifyParentalPin(QString) override { throw unsupported(); }
    QCoro::Task<void> updateBlocklist(QString, QString, QString, QString) override { throw unsupported(); }
    QCoro::Task<void> configureCloudSync(QString url, QString key, QString token) override {
        cloudConfigs.push_back({url, key, token});
        if (cloudConfigError) throw EnforcementException(*cloudConfigError, QStringLiteral("recusado"));
        co_return;
    }
    Stream<EnforcementEvent> events() override { return {}; }
    QCoro::Task<std::vector<InstalledApp>> listInstalledApps() override { co_return std::vector<InstalledApp>{}; }
    QCoro::Task<std::optional<DeviceInfo>> deviceInfo() override {
        ++deviceInfoCalls;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<UsageConsent>> usageConsent() override { co_return std::nullopt; }
    QCoro::Task<void> recordUsageConsent(UsageConsentAudience) override { co_return; }
    QCoro::Task<UsageHistoryResult> usageHistory(UsageSpan) override { co_return UsageHistoryUnavailable{}; }
    Stream<LaunchAction> launchActions() override { return {}; }
    QCoro::Task<std::optional<LaunchAction>> pendingLaunchAction() override { co_return std::nullopt; }
    QCoro::Task<std::optional<AckError>> applyGrant(TimeGrant) override { throw unsupported(); }
    QCoro::Task<GuardedDay> localDay() override { throw unsupported(); }
    QCoro::Task<RulesetPullOutcome> pullRulesetsNow() override { throw unsupported(); }
    QCoro::Task<void> markKidPaired(QString) override {
        if (markPairedError) throw EnforcementException(*markPairedError, QStringLiteral("não"));
        co_return;
    }
    QCoro::Task<void> addQuotaSlack(std::int64_t minutes) override {
        // Noted before the throw, so a test can tell a trade the adapter refused from one that
        // never reached it.
        slackCalls.push_back(minutes);
        if (slackError) throw EnforcementException(*slackError, QStringLiteral("não"));
        co_return;
    }
    QCoro::Task<std::optional<AckError>> grantByPin(QString, AppGrantTarget, std::int64_t) override {
        throw unsupported();
    }
    QCoro::Task<void> disableDeviceAdmin() override { throw unsupported(); }
};

// Applies the first assigned parental set (else the first set), recording
// the outcome as the sync engine does.
inline QCoro::Task<void> applyAssigned(AppDatabase* db, EnforcementAdapter* adapter) {
    auto reading = db->assignedRuleSets();
    const auto assigned = co_await std::move(reading);
    // With nothing assigned, neither a success nor a failure is recorded.
    if (assigned.empty()) co_return;
    RuleSetDocument chosen = assigned.front();
    for (const auto& d : assigned) {
        if (d.mode == RuleSetMode::parental) {
            chosen = d;
            break;
        }
    }
    // Carries the message out of the handler, because C++ does not allow co_await inside a catch
    // block and recording the failure has to be awaited. Other exception types are not caught and
    // go on to the caller.
    std::optional<QString> refusal;
    try {
        auto applying = adapter->applyRuleSet(chosen);
        co_await std::move(applying);
    } catch (const EnforcementException& error) {
        refusal = error.message();
    }
    if (refusal) {
        auto recording = db->recordApplyFailure(*refusal);
        co_await std::move(recording);
        co_return;
    }
    // Reached only once the adapter has accepted the document, so a refused one is never saved as
    // applied.
    auto saving = db->saveAppliedDocument(chosen, {chosen.rulesetId});
    co_await std::move(saving);
}

// Gives a parental set with a single rule, blocking game.exe on Windows. Pass std::nullopt for a
// set without a PIN. The version is 3 whatever the id, so a test that needs another must change it
// afterwards.
inline RuleSetDocument parentalSet(const QString& id,
                            std::optional<ParentalPin> pin = ParentalPin{QString("$argon2id$v=19$x"), false, std::nullopt}) {
    RuleSetDocument d;
    d.rulesetId = id;
    d.version = 3;
    d.mode = RuleSetMode::parental;
    d.parentalPin = pin;
    Rule block;
    block.id = "r-game";
    block.action = RuleAction::block;
    block.priority = 10;
    block.target = AppTarget{RulePlatform::windows, "game.exe", std::nullopt};
    d.rules.push_back(block);
    return d;
}

}  // namespace murvello::kid_test
