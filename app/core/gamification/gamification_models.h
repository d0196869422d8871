#pragma once

// The vocabulary the credit economy shares: the economy mode of the device,
// balances and running credits, its constants, and the name-based ids that
// make grants idempotent.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/contracts/settings_store.h"
#include "core/rule_set/rule_set_document.h"

namespace murvello {

enum class EconomyMode { personal, kid, off };

// Which economy runs: the role decides between the own-device economy and the
// kid's; a kid device runs nothing until its pairing is complete.
EconomyMode economyModeFor(DeviceRole role, std::optional<RuleSetMode> appliedMode, bool kidPaired);

inline constexpr std::int64_t kLotLifeSeconds = 172'800;
inline constexpr std::int64_t kWalletCapMinutes = 60;
inline constexpr std::int64_t kExpiringSoonWindowSeconds = 86'400;
inline constexpr std::int64_t kLedgerRetentionSeconds = 7'776'000;
inline constexpr std::int64_t kTaskRewardChoices[] = {3, 5, 10};
inline constexpr std::int64_t kSpendAmounts[] = {5, 10, 15};
inline constexpr std::int64_t kFocusDurations[] = {15, 25, 45, 90};

struct FolegoBalance {
    std::int64_t total = 0;
    // The part of total held by lots that expire within the next 24 hours.
    std::int64_t expiringSoon = 0;
    std::optional<QDateTime> soonestExpiry;

    bool operator==(const FolegoBalance&) const = default;
};

// One running credit rule of a rule set document.
struct ActiveCredit {
    QString ruleId;
    RuleTarget target;
    QDateTime expiresAt;
};

// Targets compare by their JSON form, as the document stores them.
bool operator==(const ActiveCredit& a, const ActiveCredit& b);
size_t qHash(const ActiveCredit& credit, size_t seed = 0);

struct CreditCountdown {
    ActiveCredit credit;
    // Until the credit's expiry, measured when the record was made.
    std::chrono::milliseconds remaining{0};

    bool operator==(const CreditCountdown&) const = default;
};

bool sameTarget(const RuleTarget& a, const RuleTarget& b);

// Credit rules of the document that still run at `now`, earliest expiry first.
std::vector<ActiveCredit> activeCreditsIn(const RuleSetDocument* document, const QDateTime& now);
bool isCoveredByActiveCredit(const RuleSetDocument* document, const RuleTarget& target, const QDateTime& now);

// The "task_name" of a ledger event's detail, untrimmed, when it is a text
// that is not blank; none for anything else, including undecodable JSON.
std::optional<QString> taskNameFromDetail(const QString& detailJson);

namespace folego_ids {

// The application's fixed namespace of name-based ids.
QUuid appNamespace();
// Lower-case text of the version-5 id of `name` in the app's namespace.
QString nameBased(const QString& name);

QString questLotId(const QString& day, const QString& taskId);
QString questEventId(const QString& day, const QString& taskId);
QString focusLotId(const QString& sessionId);
// A random version-4 id, lower-case, without braces.
QString randomId();

}  // namespace folego_ids

}  // namespace murvello
