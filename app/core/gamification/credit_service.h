#pragma once

// Spending credit: 5, 10 or 15 minutes of balance become an allow rule on a
// blocked target, written into this device's own rule set (which its
// repository applies to the enforcement service), paid from the lots that
// expire first, recorded in the ledger, and removed again 2 s after it expires.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>

#include "core/contracts/rule_set_repository.h"
#include "core/gamification/gamification_service.h"
#include "core/rule_set/rule_set_document.h"
#include "core/store/database.h"
#include "util/serial_queue.h"

namespace murvello {

// Declaration order matters to the spend sheet, which picks its message by it;
// the checks of a spend run in their own order (see spendNow).
enum class CreditRefusalReason {
    documentUnknown,
    invalidAmount,
    clockRolledBack,
    alreadyCredited,
    parentalMode,
    focusSessionActive,
    insufficientBalance,
};

QString toName(CreditRefusalReason reason);

class CreditRefused : public std::runtime_error {
public:
    explicit CreditRefused(CreditRefusalReason reason);
    CreditRefusalReason reason() const { return reason_; }

private:
    CreditRefusalReason reason_;
};

inline constexpr const char* kCreditRuleSource = "credit";
inline constexpr std::int64_t kCreditRulePriority = 100;
// A credit rule is removed this long after it expires.
inline constexpr std::chrono::seconds kCreditPruneGrace{2};

class CreditService {
public:
    // `ownSet` is the repository of this device's own editable rule set. The
    // database must outlive the service.
    CreditService(AppDatabase& database, std::shared_ptr<RuleSetRepository> ownSet,
                  GamificationEnvironment environment = {});
    CreditService(const CreditService&) = delete;
    CreditService& operator=(const CreditService&) = delete;

    // Removes credits that expired while the app was closed and arms a removal
    // timer for each running one. Later calls return at once. Never fails.
    QCoro::Task<void> start();
    // Fails with CreditRefused, or with the error of the step that failed.
    QCoro::Task<void> spend(std::int64_t minutes, RuleTarget target);
    // Never fails.
    QCoro::Task<void> pruneExpired();

    // True when no spend or prune is queued or running.
    bool idle() const { return queue_.idle(); }
    // Removal timers waiting to fire.
    int armedTimers() const { return static_cast<int>(timers_.size()); }

private:
    QCoro::Task<void> spendNow(std::int64_t minutes, RuleTarget target);
    QCoro::Task<void> pruneNow();
    QCoro::Task<void> revoke(QString ruleId);
    QCoro::Task<void> startNow();
    void armPrune(const QDateTime& expiresAt);

    AppDatabase& database_;
    std::shared_ptr<RuleSetRepository> ownSet_;
    GamificationEnvironment env_;
    SerialQueue queue_;
    bool started_ = false;
    int nextTimer_ = 0;
    std::map<int, std::shared_ptr<void>> timers_;
};

}  // namespace murvello
