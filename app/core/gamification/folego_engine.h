#pragma once

// The arithmetic of the credit economy: what a set of lots holds at an
// instant, which lots a spend drains, what a focus session earns, and how much
// of a reward the wallet cap lets through. Reads no storage, keeps no state.

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

#include "core/gamification/gamification_dao.h"
#include "core/gamification/gamification_models.h"
#include "core/gamification/gamification_rows.h"

namespace murvello {

// The engine's view of one lot.
struct LotInput {
    QString id;
    std::int64_t minutesGranted = 0;
    std::int64_t minutesConsumed = 0;
    QDateTime expiresAt;

    std::int64_t remaining() const { return minutesGranted - minutesConsumed; }
    static LotInput fromRow(const FolegoLot& row);

    bool operator==(const LotInput&) const = default;
};

bool operator==(const LotDebit& a, const LotDebit& b);

struct SpendPlan {
    // In the order the lots are drained.
    std::vector<LotDebit> debits;
    // False means the lots could not pay the whole amount; such a plan is a
    // refusal and must not be applied.
    bool covered = true;

    bool operator==(const SpendPlan&) const = default;
};

namespace FolegoEngine {

FolegoBalance balanceOf(std::span<const LotInput> lots, const QDateTime& now);
SpendPlan planSpend(std::span<const LotInput> lots, const QDateTime& now, std::int64_t amount);

}  // namespace FolegoEngine

std::vector<LotInput> lotInputsOf(const QList<FolegoLot>& rows);

// Credit minutes earned by a focus session of the planned length.
std::int64_t folegoRewardFor(std::int64_t plannedMinutes);

// What a grant of `reward` may add to a wallet already holding `available`.
std::int64_t cappedGrant(std::int64_t reward, std::int64_t available);

}  // namespace murvello
