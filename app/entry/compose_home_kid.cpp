/*
 * Fills the ports of the tasks, protection, kid, usage and home screens from the holders of one
 * scope. Apart from usageReportsParts, which hands out functions that go back to the scope on
 * demand, these functions read their holders during the call and the port keeps what was read.
 * Several ports draw on the same holders, such as the applied document, the kid link and the
 * current platform, so a change to one of those reaches more than one screen.
 */
#include "entry/compose_home_kid.h"

#include "core/content/content_holders.h"
#include "core/holders/app_holders.h"
#include "core/holders/enforcement_holders.h"
#include "core/kid/kid_time_requests.h"
#include "core/repositories/rule_set_controller.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/usage/usage_holders.h"
#include "entry/scope_reads.h"
#include "features/gamification/gamification_holders.h"
#include "features/permissions/permission_requests.h"
#include "features/protection/protection_holders.h"

namespace murvello {

namespace {

// The service is taken by value, so the coroutine's frame holds its own share of it until the
// start has finished; a reference could dangle if the calling lambda were destroyed during the
// wait.
QCoro::Task<void> startPauseOf(std::shared_ptr<TokenSyncService> sync) {
    auto starting = sync->pauseMark().start();
    co_await std::move(starting);
}

}  // namespace

// The values are matched by position, not by name, so their order must follow that of
// TasksPortHolders. A braced list is evaluated left to right, so the holders are also read in this
// order.
TasksPortHolders tasksPortHolders(state::Scope& scope) {
    return {scope.read(tasksTodayProvider),    scope.read(tasksProvider),       scope.read(taskControllerProvider),
            scope.read(folegoBalanceProvider), scope.read(folegoLedgerProvider), scope.read(focusSessionProvider)};
}

ProtectionHolders protectionHolders(state::Scope& scope) {
    ProtectionHolders h;
    h.enforcementState = scope.read(enforcementStateProvider);
    h.capabilities = scope.read(capabilitiesProvider);
    h.protection = scope.read(protectionControllerProvider);
    h.unlock = scope.read(unlockControllerProvider);
    h.applied = scope.read(appliedDocumentProvider);
    // This holder is keyed by rule-set target; the default-constructed target selects the summary
    // that protection gets.
    h.blocked = scope.read(blockedSummaryProvider, RuleSetTarget{});
    h.credits = scope.read(creditCountdownProvider);
    h.balance = scope.read(folegoBalanceProvider);
    h.economy = scope.read(economyModeProvider);
    h.spend = scope.read(spendControllerProvider);
    h.clock = scope.read(gamificationClockProvider);
    h.platform = scope.read(currentPlatformProvider);
    return h;
}

KidPairingPort::Parts kidPairingParts(state::Scope& scope) {
    KidPairingPort::Parts parts;
    parts.link = scope.read(kidLinkProvider);
    parts.store = scope.read(kidProfileStoreProvider);
    parts.pairing = scope.read(kidPairingServiceProvider);
    parts.tokenSync = scope.read(tokenSyncServiceProvider);
    parts.permissions = scope.read(permissionStatusProvider);
    parts.applied = scope.read(appliedDocumentProvider);
    // The platform is reduced to a yes or no once, while composing: RulePlatform::windows gives
    // true and any other value false.
    parts.windows = scope.read(currentPlatformProvider) == RulePlatform::windows;
    return parts;
}

KidHomePort::Parts kidHomeParts(state::Scope& scope) {
    KidHomePort::Parts parts;
    parts.link = scope.read(kidLinkProvider);
    parts.events = scope.read(kidCoinEventsProvider);
    parts.day = scope.read(kidDayProvider);
    parts.wallet = scope.read(kidWalletProvider);
    parts.economy = scope.read(kidEconomyServiceProvider);
    parts.content = scope.read(contentBundleProvider);
    parts.applied = scope.read(appliedDocumentProvider);
    parts.enforcement = scope.read(enforcementStateProvider);
    // The kid home takes the content platform holder here, not the currentPlatformProvider that
    // the pairing, guardian and block ports read.
    parts.platform = scope.read(kidContentPlatformProvider);
    parts.clock = scope.read(kidClockProvider);
    return parts;
}

// A kid device always shows its usage data to a supervisor.
KidUsageRowPort::Parts kidUsageRowParts(state::Scope& scope) {
    KidUsageRowPort::Parts parts;
    const auto statuses = scope.read(permissionStatusProvider);
    const auto consent = scope.read(usageConsentProvider);
    // A missing holder and a holder without a value yet both come out as nullopt, so the row
    // cannot tell them apart. The capture is by value, which keeps the holder alive as long as the
    // function.
    parts.status = [statuses]() -> std::optional<PermissionStatus> {
        return statuses ? statuses->value() : std::nullopt;
    };
    // Answers false while either holder is missing. Otherwise the consent holder's state is copied
    // into a plain UsageConsentRead for the shared rule to judge. Loaded means only "not loading":
    // a read that ended in an error has loaded and failed both true, and one still under way has
    // loaded false.
    parts.consentOutdated = [statuses, consent] {
        if (!statuses || !consent) return false;
        UsageConsentRead read;
        read.loaded = !consent->isLoading();
        read.failed = consent->hasError();
        // The outer optional says whether the holder has a value at all; without one, read.consent
        // keeps its default.
        if (consent->value()) read.consent = *consent->value();
        return usageConsentOutdated(UsageConsentAudience::supervised, statuses->value(), read);
    };
    // These are bare pointers. They stay valid while the functions above exist, since those hold
    // shares of the same holders; a null holder is left out of the list.
    if (statuses) parts.watched << statuses.get();
    if (consent) parts.watched << consent.get();
    return parts;
}

KidGuardianPort::Parts kidGuardianParts(state::Scope& scope) {
    KidGuardianPort::Parts parts;
    parts.adapter = scope.read(enforcementAdapterProvider);
    parts.link = scope.read(kidLinkProvider);
    parts.store = scope.read(kidProfileStoreProvider);
    parts.windows = scope.read(currentPlatformProvider) == RulePlatform::windows;
    // Without a token sync service startPauseMark stays unset, so it has to be tested before it is
    // called. When set, each call starts a new coroutine that shares ownership of the service.
    if (auto sync = scope.read(tokenSyncServiceProvider)) {
        parts.startPauseMark = [sync] { return startPauseOf(sync); };
    }
    return parts;
}

KidBlockPort::Parts kidBlockParts(state::Scope& scope) {
    KidBlockPort::Parts parts;
    parts.requests = scope.read(kidTimeRequestServiceProvider);
    parts.paired = scope.read(kidPairedProvider);
    parts.applied = scope.read(appliedDocumentProvider);
    parts.platform = scope.read(currentPlatformProvider);
    parts.clock = scope.read(kidClockProvider);
    return parts;
}

HolderUsageReports::Parts usageReportsParts(state::Scope& scope) {
    HolderUsageReports::Parts parts;
    // The key joins period and offset, so one period at offsets 0 and 1 names two separate
    // reports. The scope is captured by reference and must outlive the port.
    parts.report = [&scope](UsagePeriod period, int offset) {
        return scope.read(localUsageReportProvider, UsageWindowKey{period, offset});
    };
    parts.refresher = compose::onDemand(scope, usageRefreshProvider);
    parts.clock = compose::onDemand(scope, usageClockProvider);
    parts.zone = compose::onDemand(scope, usageLocationProvider);
    return parts;
}

HomeViewModel::Parts homeParts(state::Scope& scope) {
    HomeViewModel::Parts parts;
    parts.applied = scope.read(appliedDocumentProvider);
    parts.hits = scope.read(recentBlockHitsProvider);
    parts.ledger = scope.read(folegoLedgerProvider);
    parts.countdowns = scope.read(creditCountdownProvider);
    parts.today = scope.read(tasksTodayProvider);
    parts.economy = scope.read(economyModeProvider);
    parts.environment = scope.read(gamificationEnvironmentProvider);
    return parts;
}

}  // namespace murvello
