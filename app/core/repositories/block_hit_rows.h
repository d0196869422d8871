#pragma once

// The local event queue as the block-hit log reads it:
//   std::make_shared<LocalBlockHitLog>(recentBlockHitRows(database))

#include "core/contracts/block_hit_repository.h"
#include "core/store/database.h"

namespace murvello {

// The 20 newest "block_hit" rows, newest first. The database must outlive the function.
LocalBlockHitLog::RecentRows recentBlockHitRows(AppDatabase& database);

}  // namespace murvello
