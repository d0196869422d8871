#include "entry/compose_guardian.h"

#include <stdexcept>

#include "core/contracts/alert_contracts.h"
#include "core/contracts/family_repository.h"
#include "core/contracts/supervision_repository.h"
#include "core/holders/app_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/clock.h"
#include "core/store/database.h"
#include "core/sync/sync_service.h"
#include "entry/scope_reads.h"

namespace murvello {

// Every lazy part reads its holder when a screen first asks, never here: the
// holders the screens make (watches, backend reads) start when they did before.
// What a scope of stand-ins lacks answers empty, checked at that moment too.
guardian::GuardianPort::Parts guardianParts(state::Scope& scope) {
    using namespace guardian;
    GuardianPort::Parts parts;
    parts.selection = scope.read(guardianSelectedDeviceProvider);
    parts.period = scope.read(guardianHomePeriodProvider);
    // A scope without a backend runtime (tests over stand-ins) reads as local.
    bool cloud = false;
    try {
        cloud = scope.isProvided(isCloudEnabledProvider) && scope.read(isCloudEnabledProvider);
        if (cloud && scope.isProvided(isSignedInProvider)) parts.cloudSignIn = scope.read(isSignedInProvider);
    } catch (const std::logic_error&) {
        cloud = false;
    }
    // A scope without the sync service (tests over stand-ins) hears of no requests.
    try {
        if (cloud && scope.isProvided(syncServiceProvider)) parts.sync = scope.read(syncServiceProvider);
    } catch (const std::logic_error&) {
    }

    parts.family = compose::onDemand(scope, familyRepositoryProvider);
    parts.supervision = compose::onDemand(scope, supervisionRepositoryProvider);
    parts.readState = compose::onDemand(scope, alertReadStateProvider);
    parts.tamperRecords = compose::onDemand(scope, guardianAlertsProvider);
    parts.readMarks = compose::onDemand(scope, guardianAlertSeenUntilProvider);
    parts.familyId = compose::onDemand(scope, familyIdProvider);
    parts.familyMembers = compose::onDemand(scope, familyMembersProvider);
    parts.deviceDetail = compose::onDemand(scope, deviceDetailProvider);
    parts.availableRuleSets = compose::onDemand(scope, availableRuleSetsProvider);
    parts.ruleSet = compose::onDemand(scope, ruleSetProvider);
    parts.database = compose::onDemandIfProvided(scope, appDatabaseProvider);
    parts.settings = compose::onDemandIfProvided(scope, settingsControllersProvider);
    parts.deliveryStatus = compose::onDemandIfProvided(scope, deliveryStatusProvider);
    // Read even when not composed: the week screen tells "not set up" by the failure.
    parts.reportEmailRequester = compose::onDemand(scope, reportEmailRequesterProvider);
    parts.signIn = compose::onDemandIfProvided(scope, isSignedInProvider);
    parts.account = [&scope]() -> std::optional<Stream<std::optional<AccountProfile>>> {
        if (!scope.isProvided(accountProvider)) return std::nullopt;
        return scope.read(accountProvider);
    };
    parts.now = [&scope] {
        if (scope.isProvided(clockProvider)) return scope.read(clockProvider)();
        return QDateTime::currentDateTimeUtc();
    };
    return parts;
}

std::unique_ptr<guardian::GuardianPort> makeGuardianPort(state::Scope& scope) {
    return std::make_unique<guardian::GuardianPort>(guardianParts(scope));
}

}  // namespace murvello
