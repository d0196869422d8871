/*
 * Decides whether lessons, games, missions and trades move coins, and writes the ledger rows that
 * record it. The earning calls build a rule and queue it through chained(); earn() then checks the
 * device and the day and runs the rule inside one database transaction. A trade is queued the same
 * way but reads the wallet, has the enforcement adapter grant the minutes and only then writes its
 * row. No balance is stored: KidWallet::of sums it from the rows whenever a decision needs it.
 */
#include "core/kid/kid_economy.h"

#include <algorithm>

#include "core/kid/kid_progress.h"
#include "core/gamification/local_day.h"
#include "core/kid/kid_coin_dao.h"
#include "core/kid/kid_profile_store.h"
#include "core/store/database.h"

namespace murvello {

using namespace kid_economy;

namespace {

// Keeps the balance to kinds exchanged with the backend, so lesson_done and game_done rows drop
// out although their kind is known.
bool counts(const KidCoinEvent& row) {
    if (row.refusedAt) return false;
    const auto kind = kidCoinKindFromWire(row.kind);
    return kind && syncs(*kind);
}

// A refused row doesn't match, so a lesson whose payment was refused can be earned again.
bool isKind(const KidCoinEvent& row, KidCoinKind kind) { return row.kind == wireName(kind) && !row.refusedAt; }

// Refusal unless the amount fits under both caps.
std::optional<KidEarnRefusal> capsTest(const QList<KidCoinEvent>& rows, const QString& day, std::int64_t amount) {
    // A day is passed here, so earnedToday holds a value and may be dereferenced below.
    const KidWallet wallet = KidWallet::of(rows, day);
    // Reaching a cap exactly is allowed: 40 earned plus a lesson of 20 gives 60 and passes. With
    // 50 earned the same lesson would give 70 and is refused whole, not cut down to the 10 left.
    // When both caps are exceeded, the daily one is reported.
    if (*wallet.earnedToday + amount > kDailyEarningCap) return KidEarnRefusal::dailyCapReached;
    if (wallet.balance + amount > kWalletCap) return KidEarnRefusal::walletFull;
    return std::nullopt;
}

KidCoinEvent store(Connection& c, const QString& id, KidCoinKind kind, const QString& day, std::int64_t minutes,
                   const QString& sourceId, const QDateTime& at, const nlohmann::json& detail) {
    kid_coin_db::insertEvent(c, id, kind, day, minutes, sourceId, at, detail);
    // Read back through the same connection, so the caller gets the row as the ledger holds it. A
    // failed insert throws before the dereference is reached.
    return *kid_coin_db::eventById(c, id);
}

KidEarnOutcome refused(KidEarnRefusal refusal, std::optional<QDateTime> until = std::nullopt) {
    return KidNotEarned{refusal, until};
}

}  // namespace

KidWallet KidWallet::of(const QList<KidCoinEvent>& rows, const std::optional<QString>& dayKey) {
    KidWallet wallet;
    std::int64_t earned = 0;
    std::int64_t traded = 0;
    for (const auto& row : rows) {
        if (!counts(row)) continue;
        wallet.balance += row.minutes;
        // The balance above takes in rows of every day; the sums below take only those of dayKey.
        if (!dayKey || row.day != *dayKey) continue;
        // Trades are stored with negative minutes, so subtracting a row of -20 adds 20 to the
        // traded sum. Other rows count as earned only when positive: a negative one lowers the
        // balance but frees no room under the daily earning cap.
        if (row.kind == wireName(KidCoinKind::trade)) traded -= row.minutes;
        else if (row.minutes > 0) earned += row.minutes;
    }
    if (dayKey) {
        wallet.earnedToday = earned;
        wallet.tradedToday = traded;
    }
    return wallet;
}

KidEconomyService::KidEconomyService(KidEconomySetup setup) : setup_(std::move(setup)) {}

// Queues a job behind the one before it. Each call takes the current tail, puts its own completer
// there and waits for the old one. Taking and replacing happen before the first co_await, so calls
// made on one thread run in the order they were made.
template <class T>
QCoro::Task<T> KidEconomyService::chained(std::function<QCoro::Task<T>()> job) {
    auto previous = tail_;
    auto mine = platform::Completer<void>::create();
    tail_ = mine;
    if (previous) co_await *previous;
    std::optional<T> result;
    // The exception is held back until the completer is done. Leaving earlier would keep every
    // later call waiting on a completer that never completes.
    std::exception_ptr failure;
    try {
        auto work = job();
        result.emplace(co_await std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    // If another call has queued meanwhile, the tail is that call's completer and must stay;
    // clearing it would let the next call run beside it.
    if (tail_ == mine) tail_.reset();
    mine->complete();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

QCoro::Task<bool> KidEconomyService::isKidComputer() {
    // Both the stored link and the database must agree. Without a paired link the answer is no,
    // and the database isn't asked.
    if (setup_.store->link().status != KidLinkStatus::paired) co_return false;
    auto asking = setup_.database->isKidDevice();
    co_return co_await std::move(asking);
}

// Falls back to the local clock only when the adapter answers "unsupported". Any other failure
// makes the day unavailable, so an adapter error doesn't lead to the clock check instead.
QCoro::Task<KidDayResolution> KidEconomyService::resolveDay() {
    try {
        auto asking = setup_.adapter->localDay();
        co_await std::move(asking);
        // An adapter with a guarded day vouches for today; its day is the
        // local calendar day of now.
        co_return KidDayResolved{localDayKey(setup_.clock()), false};
    } catch (const EnforcementException& error) {
        if (error.code() != QLatin1String("unsupported")) co_return KidDayUnavailable{};
    } catch (...) {
        co_return KidDayUnavailable{};
    }
    // One reading serves both the rollback check and the day key, so midnight can't fall between
    // the two. The check relies on the watermark that paid earnings and trades move through
    // observe().
    const QDateTime now = setup_.clock();
    auto checking = setup_.database->run([now](Connection& c) { return local_day_watermark::isClockRolledBack(c, now); });
    if (co_await std::move(checking)) co_return KidDayRolledBack{};
    co_return KidDayResolved{localDayKey(now), true};
}

QString KidEconomyService::localDayNow() const { return localDayKey(setup_.clock()); }

// Refusals come in a fixed order: device, then day, then the rule's own. A rule can therefore
// count on a resolved day.
QCoro::Task<KidEarnOutcome> KidEconomyService::earn(EarnRule rule) {
    auto kid = isKidComputer();
    if (!co_await std::move(kid)) co_return refused(KidEarnRefusal::notKid);
    auto resolving = resolveDay();
    const KidDayResolution day = co_await std::move(resolving);
    if (std::holds_alternative<KidDayRolledBack>(day)) co_return refused(KidEarnRefusal::clockRolledBack);
    if (std::holds_alternative<KidDayUnavailable>(day)) co_return refused(KidEarnRefusal::dayUnavailable);
    const QString dayKey = std::get<KidDayResolved>(day).dayKey;
    const QDateTime at = setup_.clock().toUTC();
    auto deciding = setup_.database->transaction([rule, dayKey, at](Connection& c) {
        KidEarnOutcome outcome = rule(c, dayKey, at);
        // Only a paid outcome moves the watermark, in the same transaction as its row. A refusal
        // is returned rather than thrown, so it raises no error that would undo the lesson_done or
        // game_done row written before it.
        if (std::holds_alternative<KidEarned>(outcome)) local_day_watermark::observe(c, at);
        return outcome;
    });
    KidEarnOutcome outcome = co_await std::move(deciding);
    // Called after the transaction has ended, so a sync started here can find the new row.
    if (std::holds_alternative<KidEarned>(outcome) && setup_.syncSoon) setup_.syncSoon();
    co_return outcome;
}

QCoro::Task<KidEarnOutcome> KidEconomyService::completeLesson(int correct, Lesson lesson) {
    const auto profile = setup_.store->link().profile;
    const int grade = profile && profile->grade ? *profile->grade : -1;
    // A new id for each play lets the same lesson be finished and recorded many times, whereas the
    // paid row's id is fixed by the lesson.
    const QString doneId = QStringLiteral("lesson_done|") + setup_.newId();
    const int total = static_cast<int>(lesson.questions.size());
    // With 5 questions, a count of 7 becomes 5 and -1 becomes 0.
    const int right = std::clamp(correct, 0, total);
    nlohmann::json detail = nlohmann::json::object();
    detail["subject"] = lesson.subjectId.toStdString();
    detail["band"] = lesson.bandId.toStdString();
    // The grade key is left out when the profile or its grade is missing; the -1 never reaches the
    // detail.
    if (grade >= 0 || (profile && profile->grade)) detail["grade"] = grade;
    detail["correct"] = right;
    detail["total"] = total;

    // Everything is captured by value, because the rule runs after the queue and several awaits,
    // when this call's locals may be gone.
    EarnRule rule = [lesson, doneId, right, detail](Connection& c, const QString& day, const QDateTime& at) {
        const QList<KidCoinEvent> rows = kid_coin_db::allEvents(c);
        // Written ahead of the checks below, so the finished play is on record even if it pays
        // nothing.
        kid_coin_db::insertEvent(c, doneId, KidCoinKind::lessonDone, day, 0, lesson.id, at, detail);
        std::optional<QDateTime> latest;
        for (const auto& row : rows) {
            if (!isKind(row, KidCoinKind::lesson)) continue;
            // No day is compared, so a lesson pays once and not once a day. Returning from inside
            // the loop also puts alreadyEarned ahead of cooldown.
            if (row.sourceId == lesson.id) return refused(KidEarnRefusal::alreadyEarned);
            if (!latest || row.occurredAt > *latest) latest = row.occurredAt;
        }
        // The latest paid lesson, whichever it was, blocks the others for an hour: paid at 15:00,
        // the next is refused at 15:59 and pays from 16:00 on. The end of the wait goes back with
        // the refusal.
        if (latest && at < latest->addSecs(kid_economy::kLessonCooldownSeconds))
            return refused(KidEarnRefusal::cooldown, latest->addSecs(kid_economy::kLessonCooldownSeconds));
        // Three right answers pay 10 minutes and four pay 20; none right still pays 10.
        const std::int64_t amount = right < kLessonHighFrom ? kLessonPayLow : kLessonPayHigh;
        if (const auto refusal = capsTest(rows, day, amount)) return refused(*refusal);
        return KidEarnOutcome(KidEarned{store(c, QStringLiteral("lesson|") + lesson.id, KidCoinKind::lesson, day,
                                              amount, lesson.id, at, detail)});
    };
    return chained<KidEarnOutcome>([this, rule] { return earn(rule); });
}

QCoro::Task<KidEarnOutcome> KidEconomyService::completeGame(int correct, Game game, int roundsPlayed) {
    const QString doneId = QStringLiteral("game_done|") + setup_.newId();
    // A negative round count becomes 0, since std::clamp must not get an upper bound below its
    // lower one.
    const int total = std::max(roundsPlayed, 0);
    const int right = std::clamp(correct, 0, total);
    nlohmann::json detail = nlohmann::json::object();
    detail["correct"] = right;
    detail["total"] = total;

    EarnRule rule = [game, doneId, right, detail](Connection& c, const QString& day, const QDateTime& at) {
        const QList<KidCoinEvent> rows = kid_coin_db::allEvents(c);
        kid_coin_db::insertEvent(c, doneId, KidCoinKind::gameDone, day, 0, game.id, at, detail);
        if (right < kGameWinFrom) return refused(KidEarnRefusal::notMet);
        // The day is part of the id, so a game can pay again on the next day, unlike a lesson.
        const QString paidId = QStringLiteral("game|") + day + QLatin1Char('|') + game.id;
        for (const auto& row : rows) {
            if (row.id == paidId && !row.refusedAt) return refused(KidEarnRefusal::alreadyEarned);
        }
        if (const auto refusal = capsTest(rows, day, kGamePay)) return refused(*refusal);
        return KidEarnOutcome(KidEarned{store(c, paidId, KidCoinKind::game, day, kGamePay, game.id, at, detail)});
    };
    return chained<KidEarnOutcome>([this, rule] { return earn(rule); });
}

QCoro::Task<KidEarnOutcome> KidEconomyService::settleMission(Mission mission, ContentPlatform platform,
                                                             std::optional<UsageHistoryResult> usage) {
    EarnRule rule = [mission, platform, usage](Connection& c, const QString& day, const QDateTime& at) {
        const QList<KidCoinEvent> rows = kid_coin_db::allEvents(c);
        const MissionProgress progress = missionProgressOf(mission, day, rows, platform, usage);
        if (progress.earnedToday) return refused(KidEarnRefusal::alreadyEarned);
        // A mission whose progress can't be measured is refused like an unfinished one.
        if (progress.unavailableReason || progress.progress < progress.target) return refused(KidEarnRefusal::notMet);
        if (const auto refusal = capsTest(rows, day, mission.rewardMinutes)) return refused(*refusal);
        const QString id = QStringLiteral("mission|") + day + QLatin1Char('|') + mission.id;
        return KidEarnOutcome(KidEarned{store(c, id, KidCoinKind::mission, day, mission.rewardMinutes, mission.id, at,
                                              nlohmann::json::object())});
    };
    return chained<KidEarnOutcome>([this, rule] { return earn(rule); });
}

QCoro::Task<QList<KidMissionOutcome>> KidEconomyService::settleMissions(QList<Mission> missions,
                                                                        ContentPlatform platform,
                                                                        std::optional<UsageHistoryResult> usage) {
    QList<KidMissionOutcome> outcomes;
    for (const auto& mission : missions) {
        if (!mission.availableOn(platform)) continue;
        // Each mission is settled before the next starts, so its reward already counts against the
        // caps. With 50 minutes earned, a reward of 10 passes and any further one is refused,
        // which makes list order matter.
        auto settling = settleMission(mission, platform, usage);
        KidEarnOutcome outcome = co_await std::move(settling);
        outcomes.append(KidMissionOutcome{mission, outcome});
    }
    co_return outcomes;
}

QCoro::Task<KidTradeOutcome> KidEconomyService::trade() {
    return chained<KidTradeOutcome>([this] { return runTrade(); });
}

QCoro::Task<KidTradeOutcome> KidEconomyService::runTrade() {
    auto kid = isKidComputer();
    if (!co_await std::move(kid)) co_return KidTradeRefused{KidTradeRefusal::notKid};
    auto resolving = resolveDay();
    const KidDayResolution day = co_await std::move(resolving);
    if (std::holds_alternative<KidDayRolledBack>(day)) co_return KidTradeRefused{KidTradeRefusal::clockRolledBack};
    if (std::holds_alternative<KidDayUnavailable>(day)) co_return KidTradeRefused{KidTradeRefusal::dayUnavailable};
    const QString dayKey = std::get<KidDayResolved>(day).dayKey;

    KidCoinDao dao(*setup_.database);
    auto reading = dao.allEvents();
    // This read and the insert below are separate steps; the queue keeps this service's other
    // earnings and trades from coming between them.
    const QList<KidCoinEvent> rows = co_await std::move(reading);
    const KidWallet wallet = KidWallet::of(rows, dayKey);
    if (wallet.balance < kTradeMinutes) co_return KidTradeRefused{KidTradeRefusal::insufficientBalance};
    // At 20 minutes a trade the cap of 60 allows three a day; a fourth would make 80.
    if (*wallet.tradedToday + kTradeMinutes > kDailyTradeCap) co_return KidTradeRefused{KidTradeRefusal::dailyCapReached};

    const QString uuid = setup_.newId().toLower();
    try {
        // The grant comes before the ledger row, so a grant that fails costs the child no coins.
        auto adding = setup_.adapter->addQuotaSlack(kTradeMinutes);
        co_await std::move(adding);
    } catch (const EnforcementException& error) {
        if (error.code() == QLatin1String("unsupported")) co_return KidTradeRefused{KidTradeRefusal::unsupported};
        // The adapter's own limit is reported just like the ledger's daily cap.
        if (error.code() == QLatin1String("slack_cap")) co_return KidTradeRefused{KidTradeRefusal::dailyCapReached};
        co_return KidTradeRefused{KidTradeRefusal::failed};
    } catch (...) {
        co_return KidTradeRefused{KidTradeRefusal::failed};
    }
    const QDateTime at = setup_.clock().toUTC();
    const QString id = QStringLiteral("trade|") + uuid;
    auto storing = setup_.database->transaction([id, dayKey, uuid, at](Connection& c) {
        // The minutes are negative so that the row lowers the balance.
        kid_coin_db::insertEvent(c, id, KidCoinKind::trade, dayKey, -kTradeMinutes, uuid, at, nlohmann::json::object());
        local_day_watermark::observe(c, at);
    });
    co_await std::move(storing);
    if (setup_.syncSoon) setup_.syncSoon();
    auto readBack = dao.eventById(id);
    const auto stored = co_await std::move(readBack);
    co_return KidTraded{*stored};
}

Stream<QList<KidCoinEvent>> KidEconomyService::watchEvents() { return KidCoinDao(*setup_.database).watchEvents().stream(); }

const state::Provider<std::shared_ptr<KidEconomyService>> kidEconomyServiceProvider{"kidEconomyServiceProvider"};

}  // namespace murvello
