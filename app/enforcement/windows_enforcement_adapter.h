#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/state/stream.h"
#include "core/contracts/enforcement_adapter.h"
#include "enforcement/pipe_link.h"
#include "util/completer.h"
#include "platform/pipe_handle.h"
#include "platform/process_runner.h"
#include "platform/timer_source.h"

namespace murvello {

// An error reply of the service, folded, with the service's own code as received.
class ServicePipeError : public EnforcementException {
public:
    ServicePipeError(QString code, QString message, std::optional<QString> serviceCode)
        : EnforcementException(std::move(code), std::move(message)), serviceCode_(std::move(serviceCode)) {}
    const std::optional<QString>& serviceCode() const { return serviceCode_; }

private:
    std::optional<QString> serviceCode_;
};

// What the adapter needs from outside; each has a system default.
struct WindowsAdapterSetup {
    QString pipeName = QString::fromLatin1(platform::kServicePipeName);
    QString clientVersion;  // the app's version text
    platform::PipeOpener opener;
    // Request time-outs and the event link's back-off.
    std::shared_ptr<platform::TimerSource> timers;
    // The transports' poll waits and write yields.
    std::shared_ptr<platform::TimerSource> pollTimers;
    std::function<QString()> newRequestId;  // UUID v4 text
    std::function<QDateTime()> now;         // UTC
    std::function<double()> random;         // uniform in [0, 1)
    std::shared_ptr<platform::ProcessRunner> processes;
    std::shared_ptr<platform::Environment> environment;
};

// The adapter over the Windows service's pipe: a shared command link for
// requests, a separate event link for pushes, and the local operations.
class WindowsEnforcementAdapter : public EnforcementAdapter {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{15000};
    static constexpr std::chrono::milliseconds kLongTimeout{90000};
    static constexpr const char* kClientName = "murvello-qt";
    static constexpr const char* kServiceName = "Murvello";

    explicit WindowsEnforcementAdapter(WindowsAdapterSetup setup);
    ~WindowsEnforcementAdapter() override;

    QCoro::Task<EnforcementState> state() override;
    QCoro::Task<Capabilities> capabilities() override;
    QCoro::Task<PermissionStatus> permissionStatus() override;
    QCoro::Task<void> requestPermission(EnforcementPermission permission) override;

    QCoro::Task<void> applyRuleSet(RuleSetDocument document) override;
    QCoro::Task<void> clearRuleSet(UnlockProof proof) override;
    QCoro::Task<void> beginUnlock() override;
    QCoro::Task<QString> setParentalPin(QString pin, std::optional<UnlockProof> currentProof) override;
    QCoro::Task<QString> parentalPinHash(QString pin) override;
    QCoro::Task<bool> verifyParentalPin(QString pin) override;
    QCoro::Task<void> updateBlocklist(QString category, QString path, QString sha256, QString version) override;
    QCoro::Task<void> configureCloudSync(QString supabaseUrl, QString supabaseAnonKey, QString deviceToken) override;

    Stream<EnforcementEvent> events() override;

    QCoro::Task<std::vector<InstalledApp>> listInstalledApps() override;
    QCoro::Task<std::optional<DeviceInfo>> deviceInfo() override;
    QCoro::Task<std::optional<UsageConsent>> usageConsent() override;
    QCoro::Task<void> recordUsageConsent(UsageConsentAudience audience) override;
    QCoro::Task<UsageHistoryResult> usageHistory(UsageSpan span) override;
    Stream<LaunchAction> launchActions() override;
    QCoro::Task<std::optional<LaunchAction>> pendingLaunchAction() override;
    QCoro::Task<std::optional<AckError>> applyGrant(TimeGrant grant) override;
    QCoro::Task<GuardedDay> localDay() override;
    QCoro::Task<RulesetPullOutcome> pullRulesetsNow() override;
    QCoro::Task<void> markKidPaired(QString familyId) override;
    QCoro::Task<void> addQuotaSlack(std::int64_t minutes) override;
    QCoro::Task<std::optional<AckError>> grantByPin(QString pin, AppGrantTarget target, std::int64_t minutes) override;
    QCoro::Task<void> disableDeviceAdmin() override;

    // For tests and diagnostics.
    const std::optional<QString>& lastLinkError() const { return lastLinkError_; }
    std::chrono::milliseconds reconnectDelay() const { return reconnectDelay_; }

private:
    using LinkCompleter = platform::Completer<std::shared_ptr<PipeLink>>;

    std::shared_ptr<PipeLink> openLink();
    QCoro::Task<std::shared_ptr<PipeLink>> ensureCommandLink();
    // Started and not awaited; `alive` expires with the adapter, and each wait
    // is followed by a look at it before any member is touched.
    QCoro::Task<void> connectCommandLink(std::shared_ptr<LinkCompleter> attempt, std::weak_ptr<int> alive);
    QCoro::Task<Json> handshake(std::shared_ptr<PipeLink> link);
    // With `onceId`, the request is sent under that id and marked "once", so
    // that sending it again under the same id cannot run it twice.
    QCoro::Task<Json> exchange(std::shared_ptr<PipeLink> link, QString type, std::optional<Json> payload,
                               std::chrono::milliseconds timeout, std::optional<QString> onceId = std::nullopt);
    QCoro::Task<Json> request(QString type, std::optional<Json> payload,
                              std::chrono::milliseconds timeout = kDefaultTimeout);

    void startEventLoop();
    // Started and not awaited, guarded like connectCommandLink.
    QCoro::Task<void> runEventLoop(std::weak_ptr<int> alive);
    QCoro::Task<void> waitBeforeReconnect(std::weak_ptr<int> alive);
    void reportHealth(bool up);

    QCoro::Task<bool> serviceIsRegistered();
    QCoro::Task<std::vector<InstalledApp>> runningProcesses();
    std::vector<InstalledApp> installedExecutables() const;

    WindowsAdapterSetup setup_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool stopped_ = false;

    std::shared_ptr<PipeLink> commandLink_;
    std::shared_ptr<LinkCompleter> pendingConnect_;
    std::vector<std::weak_ptr<PipeLink>> links_;
    Json helloReply_ = Json::object();
    std::optional<QString> lastLinkError_;
    std::chrono::milliseconds reconnectDelay_{1000};

    StreamSource<EnforcementEvent> eventSource_;
    bool eventsCreated_ = false;
    bool eventLoopStarted_ = false;
    bool lastReportedHealth_ = false;
    platform::Sleeper reconnectSleeper_;
};

// Json form of an unlock proof.
Json encodeProof(const UnlockProof& proof);

// The app's one adapter, over the system's pipe, timers and processes; the
// start-up composition builds it through this alone.
std::shared_ptr<EnforcementAdapter> createEnforcementAdapter();

}  // namespace murvello
