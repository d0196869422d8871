/*
 * Keeps what the enforcement adapter reports available to the screens and decides when to read it
 * again. EnforcementEventsHolder takes the adapter's events and passes them on through its own
 * stream, to which the state, capabilities and permission controllers listen. Each controller
 * gives its base a function that queries the adapter, reads once when built, and refreshes on the
 * events that can change its answer. Changes go to the adapter first and are followed by a
 * refresh, so the values shown come from the adapter and not from the request.
 */
#include "core/holders/enforcement_holders.h"

#include "core/state/lifecycle_provider.h"

namespace murvello {

namespace {

// Folds over the listed kinds with ||, so the call is true as soon as the variant holds one of
// them.
template <typename... Kinds>
bool isOneOf(const EnforcementEvent& event) {
    return (std::holds_alternative<Kinds>(event) || ...);
}

// Refreshes started by events or by a resume are not awaited.
template <typename Holder>
void refreshLater(const QPointer<Holder>& holder) {
    // The QPointer turns null when the holder is destroyed, so a late event or resume does
    // nothing.
    if (holder) holder->refresh();
}

}  // namespace

EnforcementEventsHolder::EnforcementEventsHolder(std::shared_ptr<EnforcementAdapter> adapter, QObject* parent)
    : QObject(parent) {
    subscription_ = adapter->events().listen([this](const EnforcementEvent& event) {
        // latest_ is set before both notifications, so a slot or stream listener that reads it
        // finds the event it is being told about. Slots run ahead of the stream's listeners when
        // connected directly.
        latest_ = event;
        emit eventArrived();
        source_.add(event);
    });
}

void AsyncHolderBase::setError(std::exception_ptr error) {
    error_ = std::move(error);
    errorText_.clear();
    if (error_) {
        // Rethrowing is the way to get at the type inside an exception_ptr. The handlers run from
        // the specific to the general, and the last one catches values that are no std::exception.
        // A null error skips this and leaves the text empty, yet changed() is still emitted.
        try {
            std::rethrow_exception(error_);
        } catch (const EnforcementException& e) {
            errorText_ = e.message();
        } catch (const std::exception& e) {
            errorText_ = QString::fromUtf8(e.what());
        } catch (...) {
            errorText_ = QStringLiteral("erro desconhecido");
        }
    }
    emit changed();
}

EnforcementStateController::EnforcementStateController(std::shared_ptr<EnforcementAdapter> adapter,
                                                       EnforcementEventsHolder& events)
    : AsyncHolder(std::move(adapter), [](EnforcementAdapter& a) { return a.state(); }) {
    QPointer<EnforcementStateController> self(this);
    events_ = events.stream().listen([self](const EnforcementEvent& event) {
        // The state is the only one of these values read again on a tamper event.
        if (isOneOf<ServiceHealthEvent, PermissionRevokedEvent, TamperEvent>(event)) refreshLater(self);
    });
    // The first read starts after the subscription, so an event that arrives during the read still
    // triggers another.
    refresh();
}

QString EnforcementStateController::statusName() const {
    return value() ? toName(value()->status) : QString();
}

QStringList EnforcementStateController::reasons() const { return value() ? value()->reasons : QStringList(); }

CapabilitiesController::CapabilitiesController(std::shared_ptr<EnforcementAdapter> adapter,
                                               EnforcementEventsHolder& events, platform::AppLifecycle& lifecycle)
    : AsyncHolder(std::move(adapter), [](EnforcementAdapter& a) { return a.capabilities(); }) {
    QPointer<CapabilitiesController> self(this);
    events_ = events.stream().listen([self](const EnforcementEvent& event) {
        if (isOneOf<ServiceHealthEvent, PermissionRevokedEvent>(event)) refreshLater(self);
    });
    // Besides events, a return to the app triggers a read, which picks up what was altered in the
    // system settings while it was away.
    QObject::connect(&lifecycle, &platform::AppLifecycle::resumed, this,
                     [self] { refreshLater(self); });
    refresh();
}

QString CapabilitiesController::tierName() const { return value() ? toName(value()->tier) : QString(); }

QStringList CapabilitiesController::limitations() const { return value() ? value()->limitations : QStringList(); }

PermissionStatusController::PermissionStatusController(std::shared_ptr<EnforcementAdapter> adapter,
                                                       EnforcementEventsHolder& events, platform::AppLifecycle& lifecycle)
    : AsyncHolder(std::move(adapter), [](EnforcementAdapter& a) { return a.permissionStatus(); }) {
    QPointer<PermissionStatusController> self(this);
    events_ = events.stream().listen([self](const EnforcementEvent& event) {
        // Only a revocation refreshes by event; a newly given permission shows after request() or
        // the next resume.
        if (isOneOf<PermissionRevokedEvent>(event)) refreshLater(self);
    });
    QObject::connect(&lifecycle, &platform::AppLifecycle::resumed, this,
                     [self] { refreshLater(self); });
    refresh();
}

bool PermissionStatusController::windowsServiceGranted() const {
    // False also while there is no value yet, so it means "not known to be granted", not "denied".
    return value() && value()->of(EnforcementPermission::windowsService) == PermissionState::granted;
}

QCoro::Task<void> PermissionStatusController::request(EnforcementPermission permission) {
    QPointer<PermissionStatusController> self(this);
    // The local copy keeps the adapter alive across the await, during which this controller, and
    // adapter_ with it, may be destroyed.
    auto adapter = adapter_;
    co_await adapter->requestPermission(permission);
    // Members may be touched again only after this check. If the request throws, the refresh is
    // skipped and the error reaches the caller.
    if (self) co_await self->refresh();
}

UsageConsentController::UsageConsentController(std::shared_ptr<EnforcementAdapter> adapter)
    : AsyncHolder(std::move(adapter), [](EnforcementAdapter& a) { return a.usageConsent(); }) {
    // This controller listens to neither events nor resumes: after this first read, only record()
    // or a direct refresh() updates it.
    refresh();
}

QCoro::Task<void> UsageConsentController::record(UsageConsentAudience audience) {
    QPointer<UsageConsentController> self(this);
    auto adapter = adapter_;
    co_await adapter->recordUsageConsent(audience);
    if (self) co_await self->refresh();
}

// Has no builder, so nothing here creates an adapter; the holders below share the one their scope
// gives.
const state::Provider<std::shared_ptr<EnforcementAdapter>> enforcementAdapterProvider{
    QStringLiteral("enforcementAdapterProvider")};

const state::Provider<std::shared_ptr<EnforcementEventsHolder>> enforcementEventsProvider{
    QStringLiteral("enforcementEventsProvider"), [](state::Scope& scope) {
        return std::make_shared<EnforcementEventsHolder>(scope.read(enforcementAdapterProvider));
    }};

const state::Provider<std::shared_ptr<EnforcementStateController>> enforcementStateProvider{
    QStringLiteral("enforcementStateProvider"), [](state::Scope& scope) {
        // Both arguments come from the same scope, so the controllers hear one shared events
        // holder instead of each subscribing to the adapter.
        return std::make_shared<EnforcementStateController>(scope.read(enforcementAdapterProvider),
                                                            *scope.read(enforcementEventsProvider));
    }};

const state::Provider<std::shared_ptr<CapabilitiesController>> capabilitiesProvider{
    QStringLiteral("capabilitiesProvider"), [](state::Scope& scope) {
        return std::make_shared<CapabilitiesController>(scope.read(enforcementAdapterProvider),
                                                        *scope.read(enforcementEventsProvider),
                                                        *scope.read(appLifecycleProvider));
    }};

const state::Provider<std::shared_ptr<PermissionStatusController>> permissionStatusProvider{
    QStringLiteral("permissionStatusProvider"), [](state::Scope& scope) {
        return std::make_shared<PermissionStatusController>(scope.read(enforcementAdapterProvider),
                                                            *scope.read(enforcementEventsProvider),
                                                            *scope.read(appLifecycleProvider));
    }};

const state::Provider<std::shared_ptr<UsageConsentController>> usageConsentProvider{
    QStringLiteral("usageConsentProvider"), [](state::Scope& scope) {
        return std::make_shared<UsageConsentController>(scope.read(enforcementAdapterProvider));
    }};

const state::Provider<std::shared_ptr<PushChannel>> pushChannelProvider{
    QStringLiteral("pushChannelProvider"),
    [](state::Scope&) -> std::shared_ptr<PushChannel> { return std::make_shared<NoopPushChannel>(); }};

const state::Provider<bool> pushAvailableProvider{QStringLiteral("pushAvailableProvider"), [](state::Scope& scope) {
                                                      // The channel's value is dropped: the answer is
                                                      // false whichever channel the scope holds.
                                                      scope.read(pushChannelProvider);
                                                      return false;
                                                  }};

}  // namespace murvello
