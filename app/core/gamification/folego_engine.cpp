/*
 * Computes balances, spend plans, rewards and capped grants from its arguments alone. Storage rows
 * become LotInput values, which balanceOf and planSpend read at a given instant; a lot expiring
 * exactly then no longer counts. Applying a plan's debits is left to the caller.
 */
#include "core/gamification/folego_engine.h"

#include <algorithm>
#include <cmath>

namespace murvello {

LotInput LotInput::fromRow(const FolegoLot& row) {
    return LotInput{row.id, row.minutesGranted, row.minutesConsumed, row.expiresAt};
}

bool operator==(const LotDebit& a, const LotDebit& b) {
    return a.id == b.id && a.minutes == b.minutes;
}

std::vector<LotInput> lotInputsOf(const QList<FolegoLot>& rows) {
    std::vector<LotInput> lots;
    lots.reserve(static_cast<size_t>(rows.size()));
    for (const auto& row : rows) lots.push_back(LotInput::fromRow(row));
    return lots;
}

namespace FolegoEngine {

// Minutes expiring soon are part of `total` as well, not an addition to it. Spent or expired lots
// are skipped and cannot set soonestExpiry.
FolegoBalance balanceOf(std::span<const LotInput> lots, const QDateTime& now) {
    const QDateTime soon = now.addSecs(kExpiringSoonWindowSeconds);
    FolegoBalance balance;
    for (const auto& lot : lots) {
        if (!(lot.expiresAt > now)) continue;
        const std::int64_t remaining = lot.remaining();
        if (remaining < 1) continue;
        balance.total += remaining;
        if (lot.expiresAt < soon) {
            balance.expiringSoon += remaining;
            if (!balance.soonestExpiry || lot.expiresAt < *balance.soonestExpiry) balance.soonestExpiry = lot.expiresAt;
        }
    }
    return balance;
}

// Spending 10 from lots with 4 and 20 left, in order of expiry, gives debits of 4 and 6. With the
// first lot alone the plan holds a debit of 4 and `covered` is false. An amount below 1 gives no
// debits and leaves `covered` true.
SpendPlan planSpend(std::span<const LotInput> lots, const QDateTime& now, std::int64_t amount) {
    SpendPlan plan;
    if (amount < 1) return plan;
    std::vector<const LotInput*> eligible;
    for (const auto& lot : lots) {
        if (lot.expiresAt > now && lot.remaining() > 0) eligible.push_back(&lot);
    }
    // Draining the lot that dies first wastes least; the id breaks ties so the
    // plan does not depend on the order the rows were read in.
    std::sort(eligible.begin(), eligible.end(), [](const LotInput* a, const LotInput* b) {
        if (a->expiresAt != b->expiresAt) return a->expiresAt < b->expiresAt;
        return a->id < b->id;
    });
    std::int64_t need = amount;
    for (const LotInput* lot : eligible) {
        if (need < 1) break;
        const std::int64_t take = std::min(need, lot->remaining());
        plan.debits.push_back(LotDebit{lot->id, take});
        need -= take;
    }
    plan.covered = need < 1;
    return plan;
}

}  // namespace FolegoEngine

// Rounded to whole minutes and at least 1: 50 planned gives 10, 12 gives 2 (from 2.4), 1 gives 1
// (from 0.2).
std::int64_t folegoRewardFor(std::int64_t plannedMinutes) {
    const double exact = static_cast<double>(plannedMinutes) / 25.0 * 5.0;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(exact)));
}

// With 3 minutes of room left, a reward of 5 is cut to 3; a wallet at or over the cap gets 0.
std::int64_t cappedGrant(std::int64_t reward, std::int64_t available) {
    const std::int64_t room = kWalletCapMinutes - available;
    if (room <= 0) return 0;
    return std::min(reward, room);
}

}  // namespace murvello
