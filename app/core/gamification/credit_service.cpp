/*
 * Spends balance minutes as a temporary allow rule and takes such rules out again once they have
 * run out. spend() and pruneExpired() go through one queue, because each loads the whole rule set,
 * changes it and saves it back, and interleaved runs could lose an edit. A spend makes its checks
 * in the database, saves the rule, then debits the lots and writes the ledger entry, taking the
 * rule back if that payment fails. A paid credit arms a timer that leads back to pruneExpired();
 * start() arms timers for credits already in the set.
 */
#include "core/gamification/credit_service.h"

#include <QDebug>

#include <exception>
#include <optional>

#include "core/gamification/folego_engine.h"
#include "core/gamification/gamification_dao.h"
#include "core/gamification/gamification_models.h"
#include "core/gamification/local_day.h"
#include "core/state/errors.h"
#include "core/store/rule_set_tables.h"

namespace murvello {

namespace {

bool isSpendAmount(std::int64_t minutes) {
    for (auto amount : kSpendAmounts) {
        if (amount == minutes) return true;
    }
    return false;
}

// The source test keeps pruning away from other rules: one with a different source stays even when
// its expiry has passed. An expiry equal to `now` counts as expired.
bool isExpiredCredit(const Rule& rule, const QDateTime& now) {
    return rule.source == QString::fromLatin1(kCreditRuleSource) && rule.expiresAt && !(*rule.expiresAt > now);
}

// With `refusal` set, `plan` is empty and must not be used; otherwise the plan covers the full
// amount.
struct SpendCheck {
    std::optional<CreditRefusalReason> refusal;
    SpendPlan plan;
};

}  // namespace

QString toName(CreditRefusalReason reason) {
    switch (reason) {
    case CreditRefusalReason::documentUnknown: return QStringLiteral("documentUnknown");
    case CreditRefusalReason::invalidAmount: return QStringLiteral("invalidAmount");
    case CreditRefusalReason::clockRolledBack: return QStringLiteral("clockRolledBack");
    case CreditRefusalReason::alreadyCredited: return QStringLiteral("alreadyCredited");
    case CreditRefusalReason::parentalMode: return QStringLiteral("parentalMode");
    case CreditRefusalReason::focusSessionActive: return QStringLiteral("focusSessionActive");
    case CreditRefusalReason::insufficientBalance: return QStringLiteral("insufficientBalance");
    }
    return {};
}

CreditRefused::CreditRefused(CreditRefusalReason reason)
    : std::runtime_error((QStringLiteral("Gasto de Vezedo recusado: ") + toName(reason)).toStdString()),
      reason_(reason) {}

CreditService::CreditService(AppDatabase& database, std::shared_ptr<RuleSetRepository> ownSet,
                             GamificationEnvironment environment)
    : database_(database), ownSet_(std::move(ownSet)), env_(environment.completed()) {}

QCoro::Task<void> CreditService::start() {
    if (started_) co_return;
    // Set before the first await, so a second call made while this one is suspended returns at
    // once. It stays set after a failure too.
    started_ = true;
    try {
        co_await startNow();
    } catch (...) {
        qWarning() << "credits: start failed:" << describeError(std::current_exception());
    }
}

QCoro::Task<void> CreditService::startNow() {
    // Prune first, then load: pruning may have saved a newer version, and the timers must be armed
    // from that one.
    co_await pruneExpired();
    auto awaited0 = ownSet_->load();
    const RuleSetDocument document = co_await awaited0;
    for (const auto& credit : activeCreditsIn(&document, env_.clock())) armPrune(credit.expiresAt);
}

QCoro::Task<void> CreditService::spend(std::int64_t minutes, RuleTarget target) {
    auto awaited1 = queue_.run([this, minutes, target] { return spendNow(minutes, target); });
    co_await awaited1;
}

QCoro::Task<void> CreditService::pruneExpired() {
    try {
        auto awaited2 = queue_.run([this] { return pruneNow(); });
        co_await awaited2;
    } catch (...) {
        qWarning() << "credits: prune failed:" << describeError(std::current_exception());
    }
}

QCoro::Task<void> CreditService::spendNow(std::int64_t minutes, RuleTarget target) {
    // One instant serves the checks, the rule's expiry, the debits and the ledger entry, so they
    // agree however long the awaits take.
    const QDateTime now = env_.clock();
    const QTimeZone zone = env_.zone;
    // Every check reads before anything is written, in this order.
    auto awaited3 = database_.run([now, zone, minutes, target](Connection& c) -> SpendCheck {
        const auto applied = rule_set_tables::appliedDocument(c);
        if (!applied) return {CreditRefusalReason::documentUnknown, {}};
        if (gamification_steps::economyOff(c)) return {CreditRefusalReason::parentalMode, {}};
        if (!isSpendAmount(minutes)) return {CreditRefusalReason::invalidAmount, {}};
        if (local_day_watermark::isClockRolledBack(c, now, zone)) return {CreditRefusalReason::clockRolledBack, {}};
        if (gamification_db::runningFocusSession(c)) return {CreditRefusalReason::focusSessionActive, {}};
        // Tested before the balance, so a target that is already covered is refused as
        // alreadyCredited even when the lots could not pay either.
        if (isCoveredByActiveCredit(&*applied, target, now)) return {CreditRefusalReason::alreadyCredited, {}};
        const auto lots = lotInputsOf(gamification_db::activeLots(c, now));
        SpendPlan plan = FolegoEngine::planSpend(lots, now, minutes);
        // A plan that falls short can still list debits, so it is dropped here instead of being
        // handed on.
        if (!plan.covered) return {CreditRefusalReason::insufficientBalance, {}};
        return {std::nullopt, std::move(plan)};
    });
    const SpendCheck check = co_await awaited3;
    if (check.refusal) throw CreditRefused(*check.refusal);

    auto awaited4 = ownSet_->load();
    const RuleSetDocument document = co_await awaited4;
    Rule credit;
    credit.id = QStringLiteral("credit-") + folego_ids::randomId();
    credit.action = RuleAction::allow;
    credit.priority = kCreditRulePriority;
    credit.target = target;
    // 10 minutes bought at 14:00:00 UTC expire at 14:10:00 UTC.
    credit.expiresAt = now.toUTC().addSecs(minutes * 60);
    credit.source = QString::fromLatin1(kCreditRuleSource);
    std::vector<Rule> rules = document.rules;
    rules.push_back(credit);
    RuleSetParts parts;
    parts.rules = std::move(rules);
    // The repository applies the set to the enforcement service; a failure
    // here ends the spend before anything is debited.
    auto awaited5 = ownSet_->save(document.nextVersion(env_.clock(), std::move(parts)));
    co_await awaited5;

    const QString eventId = env_.newId();
    const QString ruleId = credit.id;
    const std::vector<LotDebit> debits = check.plan.debits;
    // The failure is kept for later because C++ does not allow co_await inside a catch handler,
    // and the revoke below has to be awaited.
    std::exception_ptr failure;
    try {
        // Debits, ledger entry and clock watermark are written in one transaction. The entry is
        // negative, -10 for a spend of 10, and its source is the rule's id.
        auto awaited6 = database_.transaction([now, zone, minutes, debits, eventId, ruleId](Connection& c) {
            gamification_db::applyLotDebits(c, debits, now);
            gamification_db::insertGameEvent(c, eventId, GameEventKind::folegoSpend, localDayKey(now, zone),
                                             -minutes, ruleId, nlohmann::json::object(), now, now);
            local_day_watermark::observe(c, now, zone);
        });
        co_await awaited6;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Unpaid: take the rule back. Should that fail too, it expires and is
        // pruned as usual.
        auto awaited7 = revoke(ruleId);
        co_await awaited7;
        // revoke() swallows its own errors, so the caller gets the payment failure.
        std::rethrow_exception(failure);
    }
    armPrune(*credit.expiresAt);
}

// Called while spendNow is already a running job of the queue, so it does its work directly;
// queueing it and awaiting that would make the job wait for itself.
QCoro::Task<void> CreditService::revoke(QString ruleId) {
    try {
        auto awaited8 = ownSet_->load();
        const RuleSetDocument document = co_await awaited8;
        std::vector<Rule> kept;
        for (const auto& rule : document.rules) {
            if (rule.id != ruleId) kept.push_back(rule);
        }
        if (kept.size() == document.rules.size()) co_return;
        RuleSetParts parts;
        parts.rules = std::move(kept);
        auto awaited9 = ownSet_->save(document.nextVersion(env_.clock(), std::move(parts)));
        co_await awaited9;
    } catch (...) {
        qWarning() << "credits: revoking" << ruleId << "failed:" << describeError(std::current_exception());
    }
}

// Takes out each expired credit it finds, not just the one whose timer fired, so a removal that
// failed earlier is made up for by a later prune.
QCoro::Task<void> CreditService::pruneNow() {
    try {
        auto awaited10 = ownSet_->load();
        const RuleSetDocument document = co_await awaited10;
        const QDateTime now = env_.clock();
        std::vector<Rule> kept;
        for (const auto& rule : document.rules) {
            if (!isExpiredCredit(rule, now)) kept.push_back(rule);
        }
        // An equal count means nothing had expired; saving anyway would make a new version without
        // a change.
        if (kept.size() == document.rules.size()) co_return;
        RuleSetParts parts;
        parts.rules = std::move(kept);
        auto awaited11 = ownSet_->save(document.nextVersion(now, std::move(parts)));
        co_await awaited11;
    } catch (...) {
        qWarning() << "credits: prune failed:" << describeError(std::current_exception());
    }
}

void CreditService::armPrune(const QDateTime& expiresAt) {
    // An expiry 600000 ms ahead gives a wait of 602000 ms with the 2 s grace; one that passed 5 s
    // ago gives -3000, which is raised to 0 below.
    const qint64 wait = env_.clock().msecsTo(expiresAt) +
                        std::chrono::duration_cast<std::chrono::milliseconds>(kCreditPruneGrace).count();
    const int id = nextTimer_++;
    timers_[id] = env_.timers->schedule(std::chrono::milliseconds(std::max<qint64>(0, wait)), [this, id] {
        timers_.erase(id);
        auto prune = pruneExpired();  // never fails; not awaited
    });
}

}  // namespace murvello
