/*
 * Builds the sign-in, onboarding, PIN, usage-consent and settings ports and the update card, each
 * handed to the caller as its sole owner. All but makeAuthPort fill a Parts value from the scope
 * and move it into the new object. Some holders are read during the call; those behind
 * compose::onDemand or a lambda are read when the port asks, so the scope must outlive such a
 * port. Moving a holder from one group to the other changes when it is first read.
 */
#include "entry/compose_settings.h"

#include <QUrl>

#include <functional>
#include <utility>

#include "core/auth/auth_service.h"
#include "core/content/content_holders.h"
#include "core/contracts/account_repository.h"
#include "core/contracts/family_repository.h"
#include "core/holders/app_holders.h"
#include "core/holders/enforcement_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/clock.h"
#include "core/update/update_holders.h"
#include "core/update/update_service.h"
#include "entry/scope_reads.h"
#include "features/auth/auth_port.h"
#include "features/blocking/blocking_holders.h"
#include "features/gamification/gamification_holders.h"
#include "features/onboarding/holder_onboarding_port.h"
#include "features/permissions/holder_usage_consent_port.h"
#include "features/pin/holder_pin_port.h"
#include "features/protection/protection_holders.h"
#include "features/settings/holder_settings_port.h"
#include "features/settings/update_card_model.h"
#include "platform/url_opener.h"

namespace murvello {

namespace {

// Binds the personal target now but leaves the read for later, giving a function without
// arguments. It captures the scope by reference, so it must not be called after the scope is gone.
std::function<std::shared_ptr<RuleSetController>()> ownRuleSetWhenNeeded(state::Scope& scope) {
    return [&scope] { return scope.read(ruleSetProvider, RuleSetTarget::personal()); };
}

}  // namespace

std::unique_ptr<AuthPort> makeAuthPort(state::Scope& scope) {
    auto auth = scope.read(authServiceProvider);
    auto signedIn = scope.read(isSignedInProvider);
    // MURVELLO_SITE_URL must expand to a string literal, because QStringLiteral builds its data at
    // compile time and does not accept a variable.
    return std::make_unique<AuthPort>(std::move(auth), std::move(signedIn), platform::systemUrlOpener(),
                                      QUrl(QStringLiteral(MURVELLO_SITE_URL)));
}

std::unique_ptr<HolderOnboardingPort> makeOnboardingPort(state::Scope& scope, PermissionRequests* requests) {
    HolderOnboardingPort::Parts parts;
    parts.account = scope.read(accountProvider);
    parts.signedIn = scope.read(isSignedInProvider);
    parts.permissions = scope.read(permissionStatusProvider);
    parts.capabilities = scope.read(capabilitiesProvider);
    // The deck holder is keyed by role, so each role needs its own read; a role left out of this
    // list gets no deck assigned.
    for (auto role : {CuriosityRole::own, CuriosityRole::resp, CuriosityRole::kid}) {
        parts.decks[role] = scope.read(curiosityDeckProvider, role);
    }
    // The options and the rule set below use the same personal target; changing only one would
    // pair the choices of one set with the controller of another.
    parts.options = scope.read(categoryOptionsProvider, RuleSetTarget::personal());
    parts.ownRuleSet = scope.read(ruleSetProvider, RuleSetTarget::personal());
    // These four wait until the port asks. A holder the scope cannot provide then fails at that
    // moment, not while the onboarding port is being built.
    parts.settings = compose::onDemand(scope, settingsControllersProvider);
    parts.adapter = compose::onDemand(scope, enforcementAdapterProvider);
    parts.protection = compose::onDemand(scope, protectionControllerProvider);
    parts.family = compose::onDemand(scope, familyRepositoryProvider);
    parts.requests = requests;
    return std::make_unique<HolderOnboardingPort>(std::move(parts));
}

std::unique_ptr<HolderPinPort> makePinPort(state::Scope& scope) {
    HolderPinPort::Parts parts;
    parts.account = scope.read(accountProvider);
    parts.adapter = compose::onDemand(scope, enforcementAdapterProvider);
    parts.ownRuleSet = ownRuleSetWhenNeeded(scope);
    parts.database = compose::onDemand(scope, appDatabaseProvider);
    parts.auth = compose::onDemand(scope, authServiceProvider);
    // The first call reads the clock function from the scope and the second asks it for the time.
    // Both happen on each use, so the port gets the current time and not the time it was built.
    parts.clock = [&scope] { return scope.read(clockProvider)(); };
    return std::make_unique<HolderPinPort>(std::move(parts));
}

std::unique_ptr<HolderUsageConsentPort> makeUsageConsentPort(state::Scope& scope) {
    HolderUsageConsentPort::Parts parts;
    parts.applied = scope.read(appliedDocumentProvider);
    parts.permissions = scope.read(permissionStatusProvider);
    parts.settings = scope.read(settingsControllersProvider);
    // Only the consent waits for the port to ask; the three holders above are read while
    // composing.
    parts.consent = compose::onDemand(scope, usageConsentProvider);
    return std::make_unique<HolderUsageConsentPort>(std::move(parts));
}

// Reads every part at once, including the database and the repositories that the PIN and
// onboarding ports defer. A read that throws therefore ends the call before any port exists.
std::unique_ptr<HolderSettingsPort> makeSettingsPort(state::Scope& scope) {
    HolderSettingsPort::Parts parts;
    parts.ownRuleSet = scope.read(ruleSetProvider, RuleSetTarget::personal());
    parts.capabilities = scope.read(capabilitiesProvider);
    parts.permissions = scope.read(permissionStatusProvider);
    parts.signedIn = scope.read(isSignedInProvider);
    parts.auth = scope.read(authServiceProvider);
    parts.sync = scope.read(syncStatusProvider);
    parts.applied = scope.read(appliedDocumentProvider);
    parts.settings = scope.read(settingsControllersProvider);
    parts.theme = scope.read(themeModeProvider);
    parts.update = scope.read(updateStatusProvider);
    parts.install = scope.read(installStateProvider);
    parts.balance = scope.read(folegoBalanceProvider);
    // `accounts` is the repository, while `account` below is the profile holder; the names differ
    // by one letter.
    parts.accounts = scope.read(accountRepositoryProvider);
    parts.family = scope.read(familyRepositoryProvider);
    parts.account = scope.read(accountProvider);
    parts.database = scope.read(appDatabaseProvider);
    return std::make_unique<HolderSettingsPort>(std::move(parts));
}

// The status and install state come from the same holders that makeSettingsPort reads, so the card
// and the settings screen follow one source.
std::unique_ptr<UpdateCardModel> makeUpdateCard(state::Scope& scope) {
    UpdateCardModel::Parts parts;
    parts.status = scope.read(updateStatusProvider);
    parts.progress = scope.read(updateProgressProvider);
    parts.installState = scope.read(installStateProvider);
    parts.service = scope.read(updateServiceProvider);
    parts.installer = scope.read(updateInstallerProvider);
    return std::make_unique<UpdateCardModel>(std::move(parts));
}

}  // namespace murvello
