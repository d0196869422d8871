#pragma once

// The account, onboarding, PIN, usage-consent and settings screens' ports,
// and the update card, over the app's state holders.

#include <memory>

namespace murvello {

namespace state {
class Scope;
}

class AuthPort;
class HolderOnboardingPort;
class HolderPinPort;
class HolderSettingsPort;
class HolderUsageConsentPort;
class PermissionRequests;
class UpdateCardModel;

// Over the app's account service, with the build's product site.
std::unique_ptr<AuthPort> makeAuthPort(state::Scope& scope);
// `requests` is the app's permission entry point; it outlives the port.
std::unique_ptr<HolderOnboardingPort> makeOnboardingPort(state::Scope& scope, PermissionRequests* requests);
std::unique_ptr<HolderPinPort> makePinPort(state::Scope& scope);
std::unique_ptr<HolderUsageConsentPort> makeUsageConsentPort(state::Scope& scope);
std::unique_ptr<HolderSettingsPort> makeSettingsPort(state::Scope& scope);
std::unique_ptr<UpdateCardModel> makeUpdateCard(state::Scope& scope);

}  // namespace murvello
