#pragma once

// Keeps a paired kid computer in step with its family through the device
// token alone: hands the token to the enforcement service, pulls the rule sets
// assigned to this computer (and the parental PIN verifiers they lack), turns
// the guardians' "grant_time" commands into temporary allow rules and
// acknowledges them, has the merged set applied, and exchanges coin rows.
// Runs at start, every 300 s and 2 s after the last paid earning or trade;
// cycles never overlap.

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/kid/kid_pause_mark.h"
#include "core/rule_set/rule_set_enums.h"
#include "core/state/clock.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/contracts/enforcement_adapter.h"
#include "util/background_work.h"
#include "util/completer.h"
#include "platform/timer_source.h"

namespace murvello {

class AppDatabase;
class KidCloudGateway;
class KidProfileStore;

enum class TokenSyncPlatform { android, windows };
enum class KidLeaveResult { left, wrongPin, failed };
// Marks the end of a cycle.
struct TokenSyncReport {};

struct TokenSyncSetup {
    // Shared: a cycle still running when its owner lets go keeps it.
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<EnforcementAdapter> adapter;
    std::shared_ptr<KidProfileStore> store;
    std::shared_ptr<KidCloudGateway> gateway;  // none without a backend
    std::optional<TokenSyncPlatform> platform;  // none switches the service off
    // The sync engine's apply of the local rule sets (refusals recorded, not raised).
    std::function<QCoro::Task<void>()> applyLocalDocuments;
    // Starts a block-list refresh when one is due; returns at once.
    std::function<void()> refreshBlocklists;
    QString backendUrl;
    QString publishableKey;
    Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
    std::shared_ptr<platform::TimerSource> timers;  // system timers when none
    // The wait between periodic cycles; the product's when none. Only tests
    // shorten it.
    std::optional<std::chrono::milliseconds> period;
};

class TokenSyncService : public std::enable_shared_from_this<TokenSyncService> {
public:
    static constexpr std::chrono::milliseconds kPeriod{300000};
    static constexpr std::chrono::milliseconds kSoonDelay{2000};
    static constexpr int kCoinBatch = 100;
    static constexpr int kMaxCoinPushBatches = 20;
    static constexpr int kMaxCoinPullPages = 20;

    explicit TokenSyncService(TokenSyncSetup setup);
    ~TokenSyncService();
    TokenSyncService(const TokenSyncService&) = delete;
    TokenSyncService& operator=(const TokenSyncService&) = delete;

    // (Re)arms the periodic timer and runs a first cycle; nothing without a platform.
    QCoro::Task<void> start();
    // The running cycle, or a new one.
    QCoro::Task<TokenSyncReport> syncNow();
    // One cycle 2 s after the last call.
    void syncSoon();
    QCoro::Task<KidLeaveResult> leaveWithPin(QString pin);
    KidPauseMark& pauseMark() { return pauseMark_; }

    // A report at the end of every cycle.
    Stream<TokenSyncReport> reports() const { return reports_.stream(); }
    bool running() const { return current_ != nullptr; }
    // Made shared, the service is held by a cycle in flight, with what the
    // cycle runs on, until that cycle has ended.
    BackgroundWork& background() { return background_; }
    // Starts no more cycles by itself; a cycle under way runs to its end.
    void quiesce();

private:
    struct RuleSetRead;
    using CycleCompleter = platform::Completer<TokenSyncReport>;

    void armPeriodic();
    void fireAndForget();
    BackgroundWork::Hold holdSelf() { return background_.hold(weak_from_this().lock()); }
    QCoro::Task<void> runCycle(BackgroundWork::Hold hold, std::shared_ptr<CycleCompleter> completer);
    QCoro::Task<void> cycle();
    QCoro::Task<bool> ensureNativeLink(QString token);
    QCoro::Task<RulesetPullOutcome> backendPull(QString token);
    QCoro::Task<RuleSetRead> readRuleSets(QString token);
    QCoro::Task<Json> pendingCommands(QString token);
    QCoro::Task<void> pushCoins(QString token);
    QCoro::Task<void> pullCoins(QString token);
    QCoro::Task<Json> call(QString procedure, Json params);

    TokenSyncSetup setup_;
    KidPauseMark pauseMark_;
    std::shared_ptr<CycleCompleter> current_;
    std::shared_ptr<void> periodic_;
    std::shared_ptr<void> soon_;
    StreamSource<TokenSyncReport> reports_;
    BackgroundWork background_;
};

extern const state::Provider<std::shared_ptr<TokenSyncService>> tokenSyncServiceProvider;

}  // namespace murvello
