#pragma once

// The child's coins: whether a finished lesson, won game, completed mission
// or trade pays, recorded as rows of the local coin ledger. Amounts are
// minutes; coins are minutes x 3. Operations run one after another, so every
// decision sees every earlier one.

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/content/content_model.h"
#include "core/kid/kid_coin_events.h"
#include "core/kid/kid_wire.h"
#include "core/state/clock.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/contracts/enforcement_adapter.h"
#include "util/completer.h"

namespace murvello {

class AppDatabase;
class KidProfileStore;

namespace kid_economy {
inline constexpr std::int64_t kCoinsPerMinute = 3;
inline constexpr std::int64_t kLessonPayLow = 10;
inline constexpr std::int64_t kLessonPayHigh = 20;
inline constexpr int kLessonHighFrom = 4;  // right answers
inline constexpr std::int64_t kGamePay = 10;
inline constexpr int kGameWinFrom = 4;  // right rounds
inline constexpr qint64 kLessonCooldownSeconds = 3600;
inline constexpr std::int64_t kDailyEarningCap = 60;
inline constexpr std::int64_t kWalletCap = 60;
inline constexpr std::int64_t kTradeMinutes = 20;
inline constexpr std::int64_t kDailyTradeCap = 60;
}  // namespace kid_economy

struct KidWallet {
    std::int64_t balance = 0;
    std::optional<std::int64_t> earnedToday;
    std::optional<std::int64_t> tradedToday;
    std::int64_t coins() const { return balance * kid_economy::kCoinsPerMinute; }
    bool operator==(const KidWallet&) const = default;

    // Refused rows and rows of unknown kinds count for nothing; without a day
    // the two daily sums are none.
    static KidWallet of(const QList<KidCoinEvent>& rows, const std::optional<QString>& dayKey);
};

struct KidDayResolved {
    QString dayKey;
    bool fromLocalClock = true;
    bool operator==(const KidDayResolved&) const = default;
};
// The local clock is behind a day already seen.
struct KidDayRolledBack {
    bool operator==(const KidDayRolledBack&) const = default;
};
struct KidDayUnavailable {
    bool operator==(const KidDayUnavailable&) const = default;
};
using KidDayResolution = std::variant<KidDayResolved, KidDayRolledBack, KidDayUnavailable>;

enum class KidEarnRefusal {
    notKid,
    clockRolledBack,
    dayUnavailable,
    alreadyEarned,
    cooldown,
    notMet,
    dailyCapReached,
    walletFull
};

struct KidEarned {
    KidCoinEvent event;
    std::int64_t coins() const { return event.minutes * kid_economy::kCoinsPerMinute; }
};
struct KidNotEarned {
    KidEarnRefusal refusal = KidEarnRefusal::notMet;
    std::optional<QDateTime> paysAgainAt;  // cooldown only
};
using KidEarnOutcome = std::variant<KidEarned, KidNotEarned>;

enum class KidTradeRefusal {
    notKid,
    clockRolledBack,
    dayUnavailable,
    insufficientBalance,
    dailyCapReached,
    unsupported,
    failed
};
struct KidTraded {
    KidCoinEvent event;
};
struct KidTradeRefused {
    KidTradeRefusal refusal = KidTradeRefusal::failed;
};
using KidTradeOutcome = std::variant<KidTraded, KidTradeRefused>;

struct KidMissionOutcome {
    Mission mission;
    KidEarnOutcome outcome;
};

struct KidEconomySetup {
    AppDatabase* database = nullptr;
    std::shared_ptr<EnforcementAdapter> adapter;
    std::shared_ptr<KidProfileStore> store;
    // The token sync's syncSoon.
    std::function<void()> syncSoon;
    Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
    kid_wire::UuidGenerator newId = kid_wire::randomUuid;
};

class KidEconomyService {
public:
    explicit KidEconomyService(KidEconomySetup setup);

    QCoro::Task<KidEarnOutcome> completeLesson(int correct, Lesson lesson);
    QCoro::Task<KidEarnOutcome> completeGame(int correct, Game game, int roundsPlayed);
    // One outcome per mission available on the platform, in list order.
    QCoro::Task<QList<KidMissionOutcome>> settleMissions(QList<Mission> missions, ContentPlatform platform,
                                                         std::optional<UsageHistoryResult> usage);
    QCoro::Task<KidTradeOutcome> trade();
    QCoro::Task<KidDayResolution> resolveDay();
    // The local calendar day of the economy's clock now.
    QString localDayNow() const;
    // The whole ledger in ledger order, again after every change.
    Stream<QList<KidCoinEvent>> watchEvents();

private:
    template <class T>
    QCoro::Task<T> chained(std::function<QCoro::Task<T>()> job);
    QCoro::Task<bool> isKidComputer();
    // The common frame of lessons, games and missions: `rule` runs inside one
    // transaction with the day key and the instant.
    using EarnRule = std::function<KidEarnOutcome(Connection&, const QString& day, const QDateTime& at)>;
    QCoro::Task<KidEarnOutcome> earn(EarnRule rule);
    QCoro::Task<KidEarnOutcome> settleMission(Mission mission, ContentPlatform platform,
                                              std::optional<UsageHistoryResult> usage);
    QCoro::Task<KidTradeOutcome> runTrade();

    KidEconomySetup setup_;
    std::shared_ptr<platform::Completer<void>> tail_;
};

extern const state::Provider<std::shared_ptr<KidEconomyService>> kidEconomyServiceProvider;

}  // namespace murvello
