#pragma once

// What stands between the protection screens and the enforcement side: the
// pause and its undoing (with the local pause mark and the record of the
// applied document kept in step), the unlock friction that a pause needs, and
// the newest block hits. The service decides whether a proof is good; these
// only carry it there and keep the local side in line with the outcome.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/contracts/block_hit_repository.h"
#include "core/rule_set/rule_set_document.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/contracts/enforcement_adapter.h"

namespace murvello {

class AppDatabase;
class RuleSetSyncService;

// --- the unlock friction ---------------------------------------------------------

struct UnlockFlowState {
    enum class Kind { idle, starting, counting, ready, failed };
    Kind kind = Kind::idle;
    std::chrono::milliseconds remaining{0};  // counting; never negative
    QString token;                           // ready
    QString message;                         // failed

    static UnlockFlowState idle() { return {}; }
    static UnlockFlowState starting() { return {Kind::starting, {}, {}, {}}; }
    static UnlockFlowState counting(std::chrono::milliseconds left) {
        return {Kind::counting, std::max(left, std::chrono::milliseconds(0)), {}, {}};
    }
    static UnlockFlowState ready(QString token) { return {Kind::ready, {}, std::move(token), {}}; }
    static UnlockFlowState failed(QString message) { return {Kind::failed, {}, {}, std::move(message)}; }
    bool operator==(const UnlockFlowState&) const = default;
};

enum class UnlockPurpose { pause, deviceAdmin };
// "UnlockPurpose.pause", "UnlockPurpose.deviceAdmin".
QString unlockPurposeName(UnlockPurpose purpose);

// Runs the friction a pause needs. Kept for the life of the app, so a flow
// outlives the sheet that began it until it is cancelled or begun again.
class UnlockController : public QObject {
    Q_OBJECT

public:
    UnlockController(std::shared_ptr<EnforcementAdapter> adapter, Stream<EnforcementEvent> events,
                     std::function<QDateTime()> clock = {}, QObject* parent = nullptr);

    const UnlockFlowState& state() const { return state_; }
    bool ticking() const { return ticker_.isActive(); }

    // A PIN needs nothing started (the PIN is the proof). Otherwise the
    // service is asked to start counting; a refusal ends as `failed`, any
    // other error reaches the caller.
    QCoro::Task<void> begin(Friction friction);
    void cancel();
    // One second of the countdown; the ticker calls it.
    void tick();

signals:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<UnlockController> self, std::shared_ptr<EnforcementAdapter> adapter,
                                 Friction friction);
    void set(UnlockFlowState state);
    void stopTicker();

    std::shared_ptr<EnforcementAdapter> adapter_;
    std::function<QDateTime()> clock_;
    UnlockFlowState state_;
    std::optional<QDateTime> deadline_;
    QTimer ticker_;
    Subscription events_;
};

// --- pausing and resuming ----------------------------------------------------------

struct ProtectionSetup {
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<EnforcementAdapter> adapter;
    std::shared_ptr<RuleSetSyncService> sync;
    // Re-reads of the enforcement side's state, permissions and capabilities.
    std::function<QCoro::Task<void>()> refreshState;
    std::function<QCoro::Task<void>()> refreshPermissions;
    std::function<QCoro::Task<void>()> refreshCapabilities;
    std::function<QDateTime()> clock;  // UTC now; the system clock when empty
};

// The local mark of a pause; only its presence is read.
inline constexpr const char* kProtectionPausedSetting = "protection.paused";

// Operations never throw: the caller awaits one, then reads the error.
class ProtectionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)

public:
    enum class Status { done, loading, failed };

    explicit ProtectionController(ProtectionSetup setup, QObject* parent = nullptr);

    Status status() const { return status_; }
    bool loading() const { return status_ == Status::loading; }
    std::exception_ptr error() const { return error_; }

    // Marks the pause, has the service drop its rules with the proof, then
    // forgets what was applied. Once the service accepted the proof the pause
    // stands: a later local step that fails is logged, not reported.
    QCoro::Task<void> pause(UnlockProof proof);
    // Drops the mark and sends the merged rules again, changed or not.
    QCoro::Task<void> activate();
    QCoro::Task<void> removeDeviceAdmin();

    // At start-up: a mark left while the service still holds its rules (the
    // app went away while the service was being asked) is dropped, and the
    // local rules are applied so that edits made since reach the service.
    QCoro::Task<void> reconcile(EnforcementState serviceState);

signals:
    void changed();

private:
    static QCoro::Task<void> runPause(QPointer<ProtectionController> self, ProtectionSetup setup, UnlockProof proof);
    static QCoro::Task<void> runActivate(QPointer<ProtectionController> self, ProtectionSetup setup);
    static QCoro::Task<void> runRemoveAdmin(QPointer<ProtectionController> self, ProtectionSetup setup);
    void set(Status status, std::exception_ptr error = {});

    ProtectionSetup setup_;
    Status status_ = Status::done;
    std::exception_ptr error_;
};

// The failure text of an operation: an enforcement refusal's message, else
// the error's own text.
QString protectionFailureText(const std::exception_ptr& error);

// --- recent block hits -------------------------------------------------------------

// The newest block hits, newest first, at most 20: the local log first, then
// every hit the service reports.
class RecentBlockHitsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    static constexpr int kLimit = 20;

    RecentBlockHitsController(std::shared_ptr<BlockHitLog> log, Stream<EnforcementEvent> events,
                              QObject* parent = nullptr);

    bool loading() const { return loading_; }
    const std::vector<BlockHitEvent>& hits() const { return hits_; }
    int count() const { return static_cast<int>(hits_.size()); }

signals:
    void changed();

private:
    static QCoro::Task<void> readLog(QPointer<RecentBlockHitsController> self, std::shared_ptr<BlockHitLog> log);

    std::vector<BlockHitEvent> hits_;
    bool loading_ = true;
    Subscription events_;
};

extern const state::Provider<std::shared_ptr<ProtectionController>> protectionControllerProvider;
extern const state::Provider<std::shared_ptr<UnlockController>> unlockControllerProvider;
extern const state::Provider<std::shared_ptr<RecentBlockHitsController>> recentBlockHitsProvider;

}  // namespace murvello
