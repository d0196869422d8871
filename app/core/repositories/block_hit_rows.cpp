/*
 * Adapts the event queue's recent block hits to the reader function that the block-hit log takes;
 * each call queries the database again and copies three fields out of every event.
 */
#include "core/repositories/block_hit_rows.h"

namespace murvello {

namespace {

QCoro::Task<std::vector<StoredBlockHit>> readRecent(AppDatabase& database) {
    return database.run([](Connection& c) {
        std::vector<StoredBlockHit> hits;
        for (const auto& event : outbox::recentBlockHits(c)) {
            hits.push_back(StoredBlockHit{event.target, event.ruleId, event.occurredAt});
        }
        return hits;
    });
}

}  // namespace

LocalBlockHitLog::RecentRows recentBlockHitRows(AppDatabase& database) {
    AppDatabase* target = &database;
    return [target]() { return readRecent(*target); };
}

}  // namespace murvello
