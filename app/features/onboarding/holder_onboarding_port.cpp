/*
 * Backs the onboarding steps with the app's holders, settings and repositories. Reads return what
 * the holders have at that moment, while writes are coroutines that await the part responsible.
 * Changes in the holders are passed on as one signal, changed, which does not say what changed, so
 * a listener has to read again what it shows. Setting a PIN takes two calls in order:
 * setParentalPin yields the hash, and storeParentalPinHash puts it into the rule set.
 */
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

// parts has been moved from by the time account_ is built, so account_ reads parts_.account. That
// needs parts_ to be declared before account_ in the class, since members are initialised in
// declaration order.
HolderOnboardingPort::HolderOnboardingPort(Parts parts, QObject* parent)
    : OnboardingPort(parent), parts_(std::move(parts)), account_(parts_.account, [this] { emit changed(); }) {
    connect(parts_.signedIn.get(), &SignedInHolder::changed, this, &OnboardingPort::changed);
    connect(parts_.permissions.get(), &AsyncHolderBase::changed, this, &OnboardingPort::changed);
    connect(parts_.capabilities.get(), &AsyncHolderBase::changed, this, &OnboardingPort::changed);
    for (const auto& [role, deck] : parts_.decks) {
        connect(deck.get(), &CuriosityDeckHolder::changed, this, &OnboardingPort::changed);
    }
    connect(parts_.options.get(), &CategoryOptionsHolder::changed, this, &OnboardingPort::changed);
    connect(parts_.ownRuleSet.get(), &RuleSetController::stateChanged, this, &OnboardingPort::changed);
}

void HolderOnboardingPort::retryAccount() { account_.retry(); }

HolderOnboardingPort::~HolderOnboardingPort() = default;

DeviceRole HolderOnboardingPort::storedRole() const { return parts_.settings()->deviceRole(); }

bool HolderOnboardingPort::signedIn() const { return parts_.signedIn->signedIn(); }

std::optional<PermissionStatus> HolderOnboardingPort::permissionStatus() const {
    return parts_.permissions->value();
}

QStringList HolderOnboardingPort::limitations() const { return parts_.capabilities->limitations(); }

std::optional<CuriosityDeck> HolderOnboardingPort::deck(CuriosityRole role) const {
    // The role must be among the decks handed in with the parts: at() throws for an unknown one
    // instead of adding an empty entry.
    return parts_.decks.at(role)->deck();
}

std::vector<CategoryOption> HolderOnboardingPort::categoryOptions() const { return parts_.options->options(); }

QCoro::Task<void> HolderOnboardingPort::requestPermission(EnforcementPermission permission,
                                                          std::optional<UsageConsentAudience> pendingAudience) {
    auto requesting = parts_.requests->requestAsync(permission, pendingAudience);
    co_await requesting;
}

// The role is stored before onboarding is marked completed. If storing it throws, the coroutine
// ends there and the mark is not set, so a completed onboarding has its role.
QCoro::Task<void> HolderOnboardingPort::complete(DeviceRole role) {
    auto settings = parts_.settings();
    auto selecting = settings->selectDeviceRole(role);
    co_await selecting;
    auto marking = settings->markOnboardingCompleted();
    co_await marking;
}

// False also while the rule set has no document yet, so it can mean "not known so far". The
// controller's stateChanged is forwarded as changed, which is the cue to ask again.
bool HolderOnboardingPort::parentalPinSet() const {
    const auto controller = parts_.ownRuleSet;
    return controller->document() && controller->document()->parentalPin.has_value();
}

// Returns the hash without writing it to the rule set. A proof is passed along if the caller
// supplied the current PIN; otherwise the adapter gets an empty optional.
QCoro::Task<QString> HolderOnboardingPort::setParentalPin(QString pin, std::optional<QString> currentPin) {
    auto adapter = parts_.adapter();
    std::optional<UnlockProof> proof;
    if (currentPin) proof = UnlockProof(PinProof{*currentPin});
    auto setting = adapter->setParentalPin(pin, proof);
    const QString hash = co_await setting;
    co_return hash;
}

QCoro::Task<void> HolderOnboardingPort::storeParentalPinHash(QString hash) {
    auto controller = parts_.ownRuleSet;
    // Read before the first suspension, so it names the account present when the call was made,
    // even if that changes during the wait. Without an account the id is an empty string.
    const QString setBy = account_.account() ? account_.account()->id : QString();
    // The write comes after this wait, because onboarding can get here before the rule set is
    // ready. The local controller pointer stays in the coroutine frame across both suspensions.
    auto waiting = waitForOwnRuleSet(controller);
    co_await waiting;
    auto storing = controller->setParentalPinHash(hash, setBy);
    co_await storing;
}

QCoro::Task<void> HolderOnboardingPort::blockCategory(QString key) {
    auto controller = parts_.ownRuleSet;
    // The same wait as for the PIN hash: the category is not written before the rule set is there.
    auto waiting = waitForOwnRuleSet(controller);
    co_await waiting;
    auto blocking = controller->setCategoryBlocked(true, key);
    co_await blocking;
}

QCoro::Task<std::optional<QString>> HolderOnboardingPort::activateProtection() {
    // The protection card's own switch: the controller keeps the outcome.
    auto protection = parts_.protection();
    auto activating = protection->activate();
    co_await activating;
    // The outcome is read from the controller after the activation has finished. A text is the
    // failure to show; an empty optional means that no error was recorded.
    if (const std::exception_ptr error = protection->error()) co_return protectionFailureText(error);
    co_return std::nullopt;
}

// Turns a stream into a single awaited value: the first id completes the shared completer, and a
// stream failure fails it. An emitted empty optional is an answer as well and ends the wait. The
// subscription is a local, so it stays in the coroutine frame while the value is awaited.
QCoro::Task<std::optional<QString>> firstFamilyId(Stream<std::optional<QString>> ids) {
    auto first = platform::Completer<std::optional<QString>>::create();
    Subscription watching = listenWithFailures<std::optional<QString>>(
        ids, [first](const std::optional<QString>& id) { first->complete(id); },
        [first](std::exception_ptr error) { first->fail(std::move(error)); });
    const std::optional<QString> id = co_await *first;
    co_return id;
}

QCoro::Task<std::optional<QString>> HolderOnboardingPort::familyId() {
    auto reading = firstFamilyId(parts_.family()->watchFamilyId());
    const std::optional<QString> id = co_await reading;
    co_return id;
}

QCoro::Task<void> HolderOnboardingPort::createFamily(QString name) {
    // Held in a local so that the repository handle lasts in the coroutine frame until the awaited
    // call is done.
    auto repository = parts_.family();
    auto creating = repository->createFamily(name);
    co_await creating;
}

QCoro::Task<FamilyInvite> HolderOnboardingPort::createInvite(QString displayName) {
    auto repository = parts_.family();
    auto inviting = repository->createInvite(displayName, std::nullopt);
    FamilyInvite invite = co_await inviting;
    co_return invite;
}

Stream<QList<FamilyMemberView>> HolderOnboardingPort::members() {
    // Unlike familyId, which stops at the first value, this hands the stream itself to the caller,
    // who can follow later changes.
    return parts_.family()->watchMembers();
}

}  // namespace murvello
