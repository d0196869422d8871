#pragma once

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/state/provider.h"

namespace murvello {

enum class BlockHitTargetType { app, domain };

QString toName(BlockHitTargetType value);
// The exact name, or none.
std::optional<BlockHitTargetType> parseBlockHitTargetType(const QString& text);

// The enforcement side's report that a target was blocked.
struct BlockHitEvent {
    QDateTime occurredAt;  // UTC
    QString target;
    std::optional<QString> ruleId;
    std::optional<BlockHitTargetType> targetType;
};

// The log of recent block hits.
class BlockHitLog {
public:
    virtual ~BlockHitLog() = default;
    // The most recent hits, newest first. The list of recent blocks asks for 20.
    virtual QCoro::Task<std::vector<BlockHitEvent>> recent(int count) = 0;
};

// One "block_hit" row of the local event queue, as the database reads it.
struct StoredBlockHit {
    std::optional<QString> target;
    std::optional<QString> ruleId;
    QDateTime occurredAt;
};

// The log over the local event queue. It is given the database's query for the
// newest 20 block-hit rows (newest first), so it needs nothing else of the
// database: LocalBlockHitLog([db] { return db->recentBlockHits(); }) with the
// rows mapped to StoredBlockHit.
class LocalBlockHitLog : public BlockHitLog {
public:
    using RecentRows = std::function<QCoro::Task<std::vector<StoredBlockHit>>()>;

    explicit LocalBlockHitLog(RecentRows recentRows);

    // Always the stored 20 newest, whatever count is asked. A row without a
    // target gives an empty target; no row carries a target type.
    QCoro::Task<std::vector<BlockHitEvent>> recent(int count) override;

private:
    RecentRows recentRows_;
};

// Overridden by the start-up composition.
extern const state::Provider<std::shared_ptr<BlockHitLog>> blockHitLogProvider;

}  // namespace murvello
