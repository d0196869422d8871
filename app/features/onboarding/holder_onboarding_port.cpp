#include "features/onboarding/holder_onboarding_port.h"

#include <utility>

#include "core/state/stream_failures.h"

#include "core/holders/app_holders.h"
#include "core/content/content_holders.h"
#include "core/contracts/family_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/stream_failures.h"
#include "features/blocking/blocking_holders.h"
#include "core/holders/enforcement_holders.h"
#include "features/permissions/permission_requests.h"
#include "features/pin/own_rule_set.h"
#include "features/protection/protection_holders.h"
#include "util/completer.h"

namespace murvello {

namespace {

std::shared_ptr<RuleSetController> ownSet(state::Scope& scope) {
    return scope.read(ruleSetProvider, RuleSetTarget::personal());
}

}  // namespace

HolderOnboardingPort::HolderOnboardingPort(state::Scope& scope, PermissionRequests* requests, QObject* parent)
    : OnboardingPort(parent),
      scope_(scope),
      requests_(requests),
      account_(scope_.read(accountProvider), [this] { emit changed(); }) {
    connect(scope_.read(isSignedInProvider).get(), &SignedInHolder::changed, this, &OnboardingPort::changed);
    connect(scope_.read(permissionStatusProvider).get(), &AsyncHolderBase::changed, this, &OnboardingPort::changed);
    connect(scope_.read(capabilitiesProvider).get(), &AsyncHolderBase::changed, this, &OnboardingPort::changed);
    for (auto role : {CuriosityRole::own, CuriosityRole::resp, CuriosityRole::kid}) {
        connect(scope_.read(curiosityDeckProvider, role).get(), &CuriosityDeckHolder::changed, this,
                &OnboardingPort::changed);
    }
    // The offer of the blocking tab's sites pane for this computer's own set.
    options_ = scope_.read(categoryOptionsProvider, RuleSetTarget::personal());
    connect(options_.get(), &CategoryOptionsHolder::changed, this, &OnboardingPort::changed);
    connect(ownSet(scope_).get(), &RuleSetController::stateChanged, this, &OnboardingPort::changed);
}

void HolderOnboardingPort::retryAccount() { account_.retry(); }

HolderOnboardingPort::~HolderOnboardingPort() = default;

DeviceRole HolderOnboardingPort::storedRole() const { return scope_.read(settingsControllersProvider)->deviceRole(); }

bool HolderOnboardingPort::signedIn() const { return scope_.read(isSignedInProvider)->signedIn(); }

std::optional<PermissionStatus> HolderOnboardingPort::permissionStatus() const {
    return scope_.read(permissionStatusProvider)->value();
}

QStringList HolderOnboardingPort::limitations() const { return scope_.read(capabilitiesProvider)->limitations(); }

std::optional<CuriosityDeck> HolderOnboardingPort::deck(CuriosityRole role) const {
    return scope_.read(curiosityDeckProvider, role)->deck();
}

std::vector<CategoryOption> HolderOnboardingPort::categoryOptions() const { return options_->options(); }

QCoro::Task<void> HolderOnboardingPort::requestPermission(EnforcementPermission permission,
                                                          std::optional<UsageConsentAudience> pendingAudience) {
    auto requesting = requests_->requestAsync(permission, pendingAudience);
    co_await requesting;
}

QCoro::Task<void> HolderOnboardingPort::complete(DeviceRole role) {
    auto settings = scope_.read(settingsControllersProvider);
    auto selecting = settings->selectDeviceRole(role);
    co_await selecting;
    auto marking = settings->markOnboardingCompleted();
    co_await marking;
}

bool HolderOnboardingPort::parentalPinSet() const {
    const auto controller = ownSet(scope_);
    return controller->document() && controller->document()->parentalPin.has_value();
}

QCoro::Task<QString> HolderOnboardingPort::setParentalPin(QString pin, std::optional<QString> currentPin) {
    auto adapter = scope_.read(enforcementAdapterProvider);
    std::optional<UnlockProof> proof;
    if (currentPin) proof = UnlockProof(PinProof{*currentPin});
    auto setting = adapter->setParentalPin(pin, proof);
    const QString hash = co_await setting;
    co_return hash;
}

QCoro::Task<void> HolderOnboardingPort::storeParentalPinHash(QString hash) {
    auto controller = ownSet(scope_);
    const QString setBy = account_.account() ? account_.account()->id : QString();
    auto waiting = waitForOwnRuleSet(controller);
    co_await waiting;
    auto storing = controller->setParentalPinHash(hash, setBy);
    co_await storing;
}

QCoro::Task<void> HolderOnboardingPort::blockCategory(QString key) {
    auto controller = ownSet(scope_);
    auto waiting = waitForOwnRuleSet(controller);
    co_await waiting;
    auto blocking = controller->setCategoryBlocked(true, key);
    co_await blocking;
}

QCoro::Task<std::optional<QString>> HolderOnboardingPort::activateProtection() {
    // The protection card's own switch: the controller keeps the outcome.
    auto protection = scope_.read(protectionControllerProvider);
    auto activating = protection->activate();
    co_await activating;
    if (const std::exception_ptr error = protection->error()) co_return protectionFailureText(error);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> firstFamilyId(Stream<std::optional<QString>> ids) {
    auto first = platform::Completer<std::optional<QString>>::create();
    Subscription watching = listenWithFailures<std::optional<QString>>(
        ids, [first](const std::optional<QString>& id) { first->complete(id); },
        [first](std::exception_ptr error) { first->fail(std::move(error)); });
    const std::optional<QString> id = co_await *first;
    co_return id;
}

QCoro::Task<std::optional<QString>> HolderOnboardingPort::familyId() {
    auto reading = firstFamilyId(scope_.read(familyRepositoryProvider)->watchFamilyId());
    const std::optional<QString> id = co_await reading;
    co_return id;
}

QCoro::Task<void> HolderOnboardingPort::createFamily(QString name) {
    auto repository = scope_.read(familyRepositoryProvider);
    auto creating = repository->createFamily(name);
    co_await creating;
}

QCoro::Task<FamilyInvite> HolderOnboardingPort::createInvite(QString displayName) {
    auto repository = scope_.read(familyRepositoryProvider);
    auto inviting = repository->createInvite(displayName, std::nullopt);
    FamilyInvite invite = co_await inviting;
    co_return invite;
}

Stream<QList<FamilyMemberView>> HolderOnboardingPort::members() {
    return scope_.read(familyRepositoryProvider)->watchMembers();
}

}  // namespace murvello
