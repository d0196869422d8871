/*
 * Passes the pairing wizard's reads and actions on to the holders and services in Parts, and
 * merges the change signals of the link, the permission status and the applied rules into one
 * changed(). Reads that need an absent optional part answer with none or false. The operations are
 * thin coroutines that return the service's own result and keep no state here.
 */
#include "features/kid/kid_pairing_port.h"

#include "core/holders/app_holders.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/holders/enforcement_holders.h"
#include "util/detached.h"
#include "features/permissions/permission_requests.h"

namespace murvello {

KidPairingPort::KidPairingPort(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    connect(parts_.link.get(), &KidLinkController::changed, this, &KidPairingPort::changed);
    if (parts_.permissions) {
        connect(parts_.permissions.get(), &AsyncHolderBase::changed, this, &KidPairingPort::changed);
    }
    if (parts_.applied) connect(parts_.applied.get(), &AppliedDocumentHolder::changed, this, &KidPairingPort::changed);
}

std::optional<PermissionStatus> KidPairingPort::permissions() const {
    return parts_.permissions ? parts_.permissions->value() : std::nullopt;
}

bool KidPairingPort::permissionsFailed() const {
    return parts_.permissions && !parts_.permissions->value() && parts_.permissions->hasError();
}

void KidPairingPort::retryPermissions() {
    if (parts_.permissions) detached(parts_.permissions->refresh(), "kid pairing permissions");
}

bool KidPairingPort::supervised() const {
    return parts_.applied && parts_.applied->mode() == RuleSetMode::parental;
}

QCoro::Task<KidPairingResult> KidPairingPort::pair(QString code) {
    // The local copy keeps the service alive while the task is suspended, even if this port is
    // destroyed meanwhile. No member is touched after the wait.
    auto pairing = parts_.pairing;
    auto task = pairing->pair(std::move(code));
    co_return co_await std::move(task);
}

QCoro::Task<void> KidPairingPort::saveDetails(QString name, int grade) {
    auto store = parts_.store;
    auto task = store->saveDetails(std::move(name), grade);
    co_await std::move(task);
}

QCoro::Task<void> KidPairingPort::markSetupDone() {
    auto store = parts_.store;
    auto task = store->markSetupDone();
    co_await std::move(task);
}

QCoro::Task<KidLeaveResult> KidPairingPort::leaveWithPin(QString pin) {
    auto sync = parts_.tokenSync;
    if (!sync) co_return KidLeaveResult::failed;
    auto task = sync->leaveWithPin(std::move(pin));
    co_return co_await std::move(task);
}

QCoro::Task<void> KidPairingPort::requestPermission(EnforcementPermission permission) {
    // The entry point is not owned, so it is used only while it still exists. The return below
    // keeps the status holder from asking a second time.
    if (QPointer<PermissionRequests> requests = parts_.requests) {
        auto task = requests->requestAsync(permission, UsageConsentAudience::supervised);
        co_await std::move(task);
        co_return;
    }
    auto holder = parts_.permissions;
    // With neither an entry point nor a status holder, the request completes without having asked.
    if (!holder) co_return;
    auto task = holder->request(permission);
    co_await std::move(task);
}

}  // namespace murvello
