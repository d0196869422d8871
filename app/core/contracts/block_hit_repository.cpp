/*
 * Names and parses block target types, and turns stored rows into block-hit events in the order
 * the query returned them.
 */
#include "core/contracts/block_hit_repository.h"

namespace murvello {

QString toName(BlockHitTargetType value) {
    return value == BlockHitTargetType::app ? QStringLiteral("app") : QStringLiteral("domain");
}

std::optional<BlockHitTargetType> parseBlockHitTargetType(const QString& text) {
    if (text == QLatin1String("app")) return BlockHitTargetType::app;
    if (text == QLatin1String("domain")) return BlockHitTargetType::domain;
    return std::nullopt;
}

LocalBlockHitLog::LocalBlockHitLog(RecentRows recentRows) : recentRows_(std::move(recentRows)) {}

// The log must outlive the awaited query: if recentRows_ holds a coroutine lambda, its captures
// live in that member. A missing rule id stays none, while a missing target becomes empty text.
QCoro::Task<std::vector<BlockHitEvent>> LocalBlockHitLog::recent(int /*count*/) {
    const std::vector<StoredBlockHit> rows = co_await recentRows_();
    std::vector<BlockHitEvent> events;
    events.reserve(rows.size());
    for (const auto& row : rows) {
        events.push_back(BlockHitEvent{row.occurredAt, row.target.value_or(QString()), row.ruleId, std::nullopt});
    }
    co_return events;
}

const state::Provider<std::shared_ptr<BlockHitLog>> blockHitLogProvider{QStringLiteral("blockHitLogProvider")};

}  // namespace murvello
