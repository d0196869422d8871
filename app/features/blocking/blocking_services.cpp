/*
 * Gives the blocking screens their holders and services by calling the functions it was built
 * with. Each lookup in this file calls its function again and keeps no result, so whether two
 * calls share an instance is up to that function. The object itself owns only the personal
 * subject's reference and the messenger.
 */
#include "features/blocking/blocking_services.h"

#include "core/blocklists/blocklist_service.h"
#include "core/holders/enforcement_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "features/blocking/blocking_holders.h"

namespace murvello {

// Both objects are children of this one and are deleted with it. None of the functions in parts is
// called here, which keeps construction free of the holders.
BlockingServices::BlockingServices(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)),
      personal_(new BlockingSubjectRef(PersonalBlockingSubject::instance(), this)),
      messenger_(new SnackMessenger(this)) {}

// The caller has to keep the returned pointer for as long as it listens, as
// ScheduleEditorViewModel::bind() does with its controller.
std::shared_ptr<RuleSetController> BlockingServices::ruleSet(const RuleSetTarget& target) const {
    return parts_.ruleSet(target);
}

std::shared_ptr<BlockedSummaryHolder> BlockingServices::blockedSummary(const RuleSetTarget& target) const {
    return parts_.blockedSummary(target);
}

std::shared_ptr<CategoryOptionsHolder> BlockingServices::categoryOptions(const RuleSetTarget& target) const {
    return parts_.categoryOptions(target);
}

std::shared_ptr<BlocklistCatalogHolder> BlockingServices::blocklistCatalog() const { return parts_.blocklistCatalog(); }

bool BlockingServices::blocklistCatalogConfigured() const { return parts_.blocklistCatalogConfigured(); }

std::shared_ptr<BlocklistService> BlockingServices::blocklistService() const { return parts_.blocklistService(); }

Stream<std::optional<BlocklistSyncReport>> BlockingServices::blocklistReports() const {
    return parts_.blocklistReports();
}

std::shared_ptr<CapabilitiesController> BlockingServices::capabilities() const { return parts_.capabilities(); }

std::shared_ptr<EnforcementStateController> BlockingServices::enforcementState() const {
    return parts_.enforcementState();
}

std::shared_ptr<InstalledAppsHolder> BlockingServices::installedApps() const { return parts_.installedApps(); }

std::shared_ptr<AppSearchQuery> BlockingServices::appSearchQuery() const { return parts_.appSearchQuery(); }

std::shared_ptr<guardian::AsyncValue<AppsToday>> BlockingServices::childAppsToday(const QString& deviceId) const {
    return parts_.childAppsToday(deviceId);
}

RulePlatform BlockingServices::currentPlatform() const { return parts_.currentPlatform(); }

// Asked at each call. The schedule editor passes it on when it makes a draft, where it counts only
// for a rule that has no schedule yet.
QString BlockingServices::localTimezone() const { return parts_.localTimezone(); }

}  // namespace murvello
