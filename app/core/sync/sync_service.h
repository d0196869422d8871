#pragma once

// The app's synchronisation engine: merges the rule sets assigned to this
// computer and applies the result to the enforcement service, keeps this
// computer registered with the backend, pushes the outbox of local edits and
// publishes what it is doing as SyncStatus. Local first: without a backend,
// a signed-in user or a network, it still applies the local rule sets.
//
// One instance, built by the start-up composition with its collaborators and
// started once (start()); it lives until the process ends. Everything runs on
// the UI thread.

#include "core/backend/backend_runtime.h"
#include "core/backend/realtime.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/state/stream.h"
#include "core/store/database.h"
#include "core/contracts/ack_error.h"
#include "core/apply/cause_origins.h"
#include "core/sync/push_plan.h"
#include "util/serial_queue.h"
#include "core/sync/sync_status.h"
#include "util/background_work.h"
#include "util/single_flight.h"
#include "core/contracts/enforcement_adapter.h"
#include "platform/secret_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace murvello {

class AuthService;
class KidCloudGateway;

enum class CloudPairingPlatform { android, windows };

// A paired kid computer as its app reports for it: nobody signs in there, so
// the device token is its only credential.
struct PairedKidDevice {
    QString deviceId;
    QString token;
};

struct SyncServiceSetup {
    AppDatabase* database = nullptr;
    // When set, the owner of `database`: held for as long as the service.
    std::shared_ptr<AppDatabase> databaseOwner;
    std::shared_ptr<EnforcementAdapter> adapter;
    // Cloud or local mode, decided once at start.
    backend::BackendRuntime runtime = backend::BackendRuntime::local({});
    // The signed-in user and the session changes; may be null in local mode.
    std::shared_ptr<AuthService> auth;
    // Where this computer's device token is kept (never in the database).
    // Null: kept in memory for the life of the process.
    std::shared_ptr<platform::SecretStore> secrets;
    // The backend project's address and publishable key, handed to the
    // enforcement service with the device token so that it reports by itself.
    // Empty: those of the runtime's client.
    QString backendUrl;
    QString publishableKey;
    // Yields true when applying local documents must be skipped (a paired kid
    // device whose token sync holds a pause mark).
    std::function<QCoro::Task<std::optional<bool>>()> skipLocalApply;
    // Run by the device command that asks for fresh block lists.
    std::function<QCoro::Task<void>()> refreshBlocklists;
    // Run after every cycle, a failed one too.
    std::function<QCoro::Task<void>()> gamificationSync;
    CloudPairingPlatform platform = CloudPairingPlatform::windows;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // This computer's host name and operating-system version, for its device row.
    std::function<QString()> hostName;
    std::function<QString()> osVersion;
    // On a kid computer: what its app has to report (tamper events, and the
    // protection it leaves while the enforcement service is down) goes with
    // the device token. `pairedKid` yields none while the computer is not paired.
    std::shared_ptr<KidCloudGateway> kidGateway;
    std::function<std::optional<PairedKidDevice>()> pairedKid;
    std::chrono::milliseconds pollInterval{300000};
    std::chrono::milliseconds heartbeatInterval{900000};
    // The quiet time after a realtime change before its cycle starts.
    std::chrono::milliseconds realtimeDebounce{800};
};

class SyncService : public RuleSetSyncService, public std::enable_shared_from_this<SyncService> {
public:
    static constexpr int kCounterLimit = 1000;

    explicit SyncService(SyncServiceSetup setup);
    ~SyncService() override;
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    // Runs once: publishes the first status, applies the local documents and,
    // in cloud mode, follows the session and syncs.
    QCoro::Task<void> start();

    // One cycle, or the running one joined. Never fails.
    QCoro::Task<void> syncNow(QString reason) override;

    // Merges the assigned sets and applies the result to the service. Calls are
    // served one at a time, in order, so an older merge never lands after a
    // newer one. With `rethrowFailure` a refusal by the service fails the task
    // after it has been recorded; other failures always do.
    QCoro::Task<void> applyLocalDocuments(bool rethrowFailure = false);
    QCoro::Task<void> applyFromLocal(bool rethrowFailure) override { return applyLocalDocuments(rethrowFailure); }

    // Whether the document applied last is parental.
    QCoro::Task<bool> parentalApplied();

    const SyncStatus& status() const { return status_; }
    // Every status published from now on (no replay).
    Stream<SyncStatus> statusChanges() const { return statusSource_.stream(); }
    // The device id of each family time request that the realtime channel
    // reports as new or changed. Requests are read from the backend, not
    // synced, so they start no cycle: the guardian's screens read them again.
    Stream<QString> timeRequestChanges() const { return timeRequestSource_.stream(); }
    // The tables of the family that the realtime channel reported changed,
    // once per burst, as its cycle starts. The screens that read the backend
    // directly read again.
    Stream<QStringList> familyChanges() const { return familyChangeSource_.stream(); }

    // Drops the cached identity so that the next cycle looks it up again,
    // configures the service again and pulls everything.
    void forgetIdentity();

    // Fetches one rule set from the backend and stores it locally. False in
    // local mode and on any failure; never fails.
    QCoro::Task<bool> fetchRuleSetDocument(QString ruleSetId);

    // Work started and not awaited (cycles, heartbeats, event records). Made
    // shared, the service is held by that work, with what it runs on, until
    // the work has ended.
    BackgroundWork& background() { return background_; }
    // Starts nothing more by itself: timers, session and event listeners and
    // the realtime channel stop. Work under way runs to its end.
    void quiesce();

    // The cause record of the document applied last (the pipe does not carry it).
    const std::optional<CauseOrigins>& lastCauseOrigins() const { return lastCauseOrigins_; }
    bool forceFullPull() const { return forceFullPull_; }
    // A document on its way to the service (an apply queued or under way).
    bool applying() const { return !applyQueue_.idle(); }
    bool timersArmed() const { return pollTimer_.isActive() || heartbeatTimer_.isActive(); }

    // The texts a failed push publishes.
    static bool isAuthorityRejection(const backend::RestError& error);
    static QString translate(const backend::RestError& error);

private:
    bool isCloud() const;
    std::optional<QString> signedInUserId() const;
    QCoro::Task<void> runCloudBranch();
    void onSessionChanged(bool signedIn);
    QCoro::Task<void> syncThenHeartbeat();
    void armCloudTimers();
    void teardownCloud();

    // Identity and registration.
    QCoro::Task<bool> ensureIdentity();
    QCoro::Task<std::optional<QString>> registerDevice(std::shared_ptr<backend::BackendClient> client,
                                                       QString memberId);
    QString deviceName() const;
    // The device token, taken over from the settings of an older version.
    QCoro::Task<std::optional<QString>> deviceToken();
    // Drops this computer's device row id and its token together; started
    // and not awaited.
    QCoro::Task<void> forgetDeviceRegistration();

    // The outbox push.
    QCoro::Task<void> pushMutations();
    QCoro::Task<PushOutcome> sendGroup(std::shared_ptr<backend::BackendClient> client, PushGroup group);
    QCoro::Task<bool> pushGroup(std::shared_ptr<backend::BackendClient> client, PushGroup group);

    // The later steps of a cycle and of the life cycle: own assignment, pull,
    // device commands, tamper upload, realtime, heartbeat and event intake.
    QCoro::Task<void> ensureOwnAssignment();
    QCoro::Task<void> pull();
    QCoro::Task<void> pullDeviceRuleSets(std::shared_ptr<backend::BackendClient> client);
    QCoro::Task<std::vector<RuleSetDocument>> fillParentalPinHashes(std::shared_ptr<backend::BackendClient> client,
                                                                    std::vector<RuleSetDocument> pulled,
                                                                    std::vector<RuleSetDocument> stored);
    QCoro::Task<void> pullFamilyMetadata(std::shared_ptr<backend::BackendClient> client);
    QCoro::Task<void> pullAccountSnapshot(std::shared_ptr<backend::BackendClient> client);

    QCoro::Task<void> drainDeviceCommands();
    QCoro::Task<std::optional<AckError>> handleCommand(std::shared_ptr<backend::BackendClient> client,
                                                       QString commandId, QString name, Json params);
    QCoro::Task<std::optional<AckError>> grantTime(QString commandId, Json params);

    QCoro::Task<void> uploadTamperEvents();
    QCoro::Task<void> uploadTamperEventsOneByOne(std::shared_ptr<backend::BackendClient> client,
                                                 std::vector<PendingEvent> events);
    Json tamperRow(const PendingEvent& event) const;
    QCoro::Task<void> ensureRealtime();
    void scheduleSync();
    // Whether a change of the devices table is this computer's own row with
    // only its heartbeat's columns changed (the report its own service or app
    // just sent): nothing for a cycle to do.
    bool ownHeartbeatOnly(const backend::RealtimeChange& change);
    void noteOwnDeviceRow(const Json& row);
    // The device of a changed request or command: its requests read anew.
    void reportRequestsOf(const backend::RealtimeChange& change);
    QCoro::Task<void> sendHeartbeat();
    // A paired kid computer's reports, with its device token; never fails.
    QCoro::Task<void> reportAsKidDevice();
    QCoro::Task<void> uploadKidTamperEvents(PairedKidDevice kid);
    QCoro::Task<void> sendKidHeartbeatIfServiceDown(PairedKidDevice kid);
    void listenToEnforcementEvents();
    QCoro::Task<void> persistEvent(EnforcementEvent event, bool onlyAbsences);
    void leaveRealtime();

    // Held only when the service also holds its database: one built over a
    // borrowed database must not outlive its lender.
    BackgroundWork::Hold holdSelf() {
        return background_.hold(setup_.databaseOwner ? weak_from_this().lock() : nullptr);
    }
    QCoro::Task<void> runCycle(BackgroundWork::Hold hold, SingleFlight<void>::Flight handle, QString reason);
    QCoro::Task<void> runSyncCycle(QString reason);
    QCoro::Task<void> runLocalBranch();
    QCoro::Task<void> applyOnce(bool rethrowFailure);
    // What the service says it holds: its version (none when it holds no
    // document), or the failure to reach it.
    struct ServiceHolds {
        std::optional<std::int64_t> version;
        std::optional<EnforcementException> unreachable;
    };
    QCoro::Task<ServiceHolds> serviceVersion();
    // When the service's link comes back, what it holds is checked against
    // what was recorded here.
    void followServiceReturns();
    QCoro::Task<void> reconcileWithService();
    QCoro::Task<void> reconcileOnce();
    QCoro::Task<void> ensureServiceCloudConfig();
    QCoro::Task<void> refreshCounters();
    QCoro::Task<void> runGamificationSync();

    void emitStatus(const SyncStatusChange& change);
    // A user-facing message; one published during a cycle outlives its end.
    void publishMessage(const QString& message);

    SyncServiceSetup setup_;
    AppDatabase& database_;
    BackgroundWork background_;
    SyncStatus status_;
    StreamSource<SyncStatus> statusSource_;
    StreamSource<QString> timeRequestSource_;
    StreamSource<QStringList> familyChangeSource_;
    SerialQueue applyQueue_;

    bool started_ = false;
    bool cycleRunning_ = false;
    bool forceFullPull_ = false;
    bool cloudConfigured_ = false;
    std::optional<QString> pendingPairingNotice_;
    std::optional<QString> cycleMessage_;
    std::optional<QString> familyId_;
    std::optional<QString> memberId_;
    std::optional<QString> deviceId_;
    bool sessionSeen_ = false;
    Subscription sessionSubscription_;
    QTimer pollTimer_;
    QTimer heartbeatTimer_;
    SingleFlight<void> cycles_;
    std::optional<CauseOrigins> lastCauseOrigins_;

    // Device commands.
    bool heartbeatAfterCommands_ = false;
    // Enforcement events: the periodic detector's findings since the last
    // service-health event.
    Subscription enforcementEvents_;
    Subscription serviceReturns_;
    // Whether the service's link was last seen up (false until it first is).
    bool serviceUp_ = false;
    // The last merge could not reach the service (it was not running): its
    // return brings it the merge even when the versions agree.
    bool applyOwed_ = false;
    int absenceDetections_ = 0;
    int otherDetections_ = 0;
    // A kid computer told the family that its service is down, and it has not been seen back since.
    bool kidServiceDownReported_ = false;
    // Realtime: the family's channel while signed in, and the debounce of its changes.
    std::shared_ptr<backend::BackendClient> realtimeClient_;
    std::shared_ptr<backend::RealtimeChannel> realtimeChannel_;
    QTimer debounceTimer_;
    QStringList changedTables_;
    // This computer's devices row as last seen, without its heartbeat's columns.
    std::optional<Json> ownDeviceRow_;
    // A cycle under way has begun its push: the outbox it reads, and the news
    // it pulls, may already miss what a request made from then on is about.
    bool cyclePastPush_ = false;
    // A request came while the running cycle was past its push: that cycle
    // makes one more pass before it ends (the reason of the last such request).
    std::optional<QString> repassReason_;
};

// "A sincronização falhou (" + reason + "). ..." names an error by its type.
QString errorTypeName(const std::exception& error);

}  // namespace murvello
