#pragma once

// The personal home's and the kid side's ports, filled from the app-wide
// holders of the composition's scope.

#include <memory>

#include "features/home/home_view_model.h"
#include "features/kid/kid_block_view_model.h"
#include "features/kid/kid_guardian_view_model.h"
#include "features/kid/kid_home_port.h"
#include "features/kid/kid_pairing_port.h"
#include "features/kid/kid_usage_row.h"
#include "features/protection/protection_port.h"
#include "features/stats/stats_view_model.h"
#include "features/tasks/holder_tasks_port.h"

namespace murvello {

namespace state {
class Scope;
}

TasksPortHolders tasksPortHolders(state::Scope& scope);
ProtectionHolders protectionHolders(state::Scope& scope);
KidPairingPort::Parts kidPairingParts(state::Scope& scope);
KidHomePort::Parts kidHomeParts(state::Scope& scope);
KidUsageRowPort::Parts kidUsageRowParts(state::Scope& scope);
KidGuardianPort::Parts kidGuardianParts(state::Scope& scope);
KidBlockPort::Parts kidBlockParts(state::Scope& scope);
// Each report, the refresher, the clock and the zone are read from the scope
// only when the screen asks for them.
HolderUsageReports::Parts usageReportsParts(state::Scope& scope);
HomeViewModel::Parts homeParts(state::Scope& scope);

}  // namespace murvello
