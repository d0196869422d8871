#include "entry/compose_blocking.h"

#include "core/blocklists/blocklist_service.h"
#include "core/holders/enforcement_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "features/blocking/blocking_holders.h"
#include "features/guardian_blocking/guardian_blocking_holders.h"

namespace murvello {

BlockingServices::Parts blockingServicesParts(state::Scope& scope) {
    // Each read waits for the screen that asks: the services are made at start.
    state::Scope* holders = &scope;
    BlockingServices::Parts parts;
    parts.ruleSet = [holders](const RuleSetTarget& target) { return holders->read(ruleSetProvider, target); };
    parts.blockedSummary = [holders](const RuleSetTarget& target) {
        return holders->read(blockedSummaryProvider, target);
    };
    parts.categoryOptions = [holders](const RuleSetTarget& target) {
        return holders->read(categoryOptionsProvider, target);
    };
    parts.blocklistCatalog = [holders] { return holders->read(blocklistCatalogProvider); };
    parts.blocklistCatalogConfigured = [holders] { return holders->read(blocklistCatalogConfiguredProvider); };
    parts.blocklistService = [holders] { return holders->read(blocklistServiceProvider); };
    parts.blocklistReports = [holders] { return holders->read(blocklistLastReportProvider); };
    parts.capabilities = [holders] { return holders->read(capabilitiesProvider); };
    parts.enforcementState = [holders] { return holders->read(enforcementStateProvider); };
    parts.installedApps = [holders] { return holders->read(installedAppsProvider); };
    parts.appSearchQuery = [holders] { return holders->read(appSearchQueryProvider); };
    parts.childAppsToday = [holders](const QString& deviceId) {
        return holders->read(guardian::guardianAppsTodayProvider, deviceId);
    };
    parts.currentPlatform = [holders] { return holders->read(currentPlatformProvider); };
    parts.localTimezone = [holders] { return holders->read(localTimezoneProvider); };
    return parts;
}

std::unique_ptr<BlockingServices> makeBlockingServices(state::Scope& scope) {
    return std::make_unique<BlockingServices>(blockingServicesParts(scope));
}

}  // namespace murvello
