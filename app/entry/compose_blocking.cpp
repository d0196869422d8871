/*
 * Gathers the blocking screens' inputs from the state holders into one Parts value and builds
 * BlockingServices from it. Composing reads no holder: each field receives a reader tied to the
 * scope, and the holder is looked up when that reader is used. The scope must therefore outlive
 * the services made here.
 */
#include "entry/compose_blocking.h"

#include "core/blocklists/blocklist_service.h"
#include "core/holders/enforcement_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "entry/scope_reads.h"
#include "features/blocking/blocking_holders.h"
#include "features/guardian_blocking/guardian_blocking_holders.h"

namespace murvello {

BlockingServices::Parts blockingServicesParts(state::Scope& scope) {
    // Each read waits for the screen that asks: the services are made at start.
    BlockingServices::Parts parts;
    parts.ruleSet = compose::onDemand(scope, ruleSetProvider);
    parts.blockedSummary = compose::onDemand(scope, blockedSummaryProvider);
    parts.categoryOptions = compose::onDemand(scope, categoryOptionsProvider);
    parts.blocklistCatalog = compose::onDemand(scope, blocklistCatalogProvider);
    parts.blocklistCatalogConfigured = compose::onDemand(scope, blocklistCatalogConfiguredProvider);
    parts.blocklistService = compose::onDemand(scope, blocklistServiceProvider);
    parts.blocklistReports = compose::onDemand(scope, blocklistLastReportProvider);
    parts.capabilities = compose::onDemand(scope, capabilitiesProvider);
    parts.enforcementState = compose::onDemand(scope, enforcementStateProvider);
    parts.installedApps = compose::onDemand(scope, installedAppsProvider);
    parts.appSearchQuery = compose::onDemand(scope, appSearchQueryProvider);
    // The one holder taken from the guardian namespace; the rest come from the app-wide and
    // blocking holders.
    parts.childAppsToday = compose::onDemand(scope, guardian::guardianAppsTodayProvider);
    parts.currentPlatform = compose::onDemand(scope, currentPlatformProvider);
    parts.localTimezone = compose::onDemand(scope, localTimezoneProvider);
    return parts;
}

// The caller owns the result, but the readers inside it still go back to `scope`, so destroy the
// services first.
std::unique_ptr<BlockingServices> makeBlockingServices(state::Scope& scope) {
    return std::make_unique<BlockingServices>(blockingServicesParts(scope));
}

}  // namespace murvello
