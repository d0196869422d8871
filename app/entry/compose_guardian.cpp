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

    state::Scope* const s = &scope;
    parts.family = [s] { return s->read(familyRepositoryProvider); };
    parts.supervision = [s] { return s->read(supervisionRepositoryProvider); };
    parts.readState = [s] { return s->read(alertReadStateProvider); };
    parts.tamperRecords = [s] { return s->read(guardianAlertsProvider); };
    parts.readMarks = [s] { return s->read(guardianAlertSeenUntilProvider); };
    parts.familyId = [s] { return s->read(familyIdProvider); };
    parts.familyMembers = [s] { return s->read(familyMembersProvider); };
    parts.deviceDetail = [s](const QString& deviceId) { return s->read(deviceDetailProvider, deviceId); };
    parts.availableRuleSets = [s] { return s->read(availableRuleSetsProvider); };
    parts.ruleSet = [s](const RuleSetTarget& target) { return s->read(ruleSetProvider, target); };
    parts.database = [s]() -> std::shared_ptr<AppDatabase> {
        if (!s->isProvided(appDatabaseProvider)) return nullptr;
        try {
            return s->read(appDatabaseProvider);
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    parts.settings = [s]() -> std::shared_ptr<SettingsControllers> {
        if (!s->isProvided(settingsControllersProvider)) return nullptr;
        try {
            return s->read(settingsControllersProvider);
        } catch (const std::logic_error&) {
            return nullptr;
        }
    };
    parts.deliveryStatus = [s]() -> std::shared_ptr<DeliveryStatus> {
        if (!s->isProvided(deliveryStatusProvider)) return nullptr;
        try {
            return s->read(deliveryStatusProvider);
        } catch (const std::logic_error&) {
            return nullptr;
        }
    };
    // Read even when not composed: the week screen tells "not set up" by the failure.
    parts.reportEmailRequester = [s] { return s->read(reportEmailRequesterProvider); };
    parts.signIn = [s]() -> std::shared_ptr<SignedInHolder> {
        if (!s->isProvided(isSignedInProvider)) return nullptr;
        return s->read(isSignedInProvider);
    };
    parts.account = [s]() -> std::optional<Stream<std::optional<AccountProfile>>> {
        if (!s->isProvided(accountProvider)) return std::nullopt;
        return s->read(accountProvider);
    };
    parts.now = [s] {
        if (s->isProvided(clockProvider)) return s->read(clockProvider)();
        return QDateTime::currentDateTimeUtc();
    };
    return parts;
}

std::unique_ptr<guardian::GuardianPort> makeGuardianPort(state::Scope& scope) {
    return std::make_unique<guardian::GuardianPort>(guardianParts(scope));
}

}  // namespace murvello
