#include "features/guardian/guardian_port.h"

#include "core/holders/app_holders.h"
#include "core/contracts/alert_contracts.h"
#include "core/contracts/family_repository.h"
#include "core/contracts/supervision_repository.h"
#include "core/state/clock.h"
#include "core/sync/sync_service.h"

namespace murvello::guardian {

GuardianPort::GuardianPort(state::Scope& scope, QObject* parent)
    : QObject(parent),
      scope_(scope),
      selection_(scope.read(guardianSelectedDeviceProvider)),
      period_(scope.read(guardianHomePeriodProvider)) {
    // A scope without a backend runtime (tests over stand-ins) reads as local.
    try {
        cloud_ = scope.isProvided(isCloudEnabledProvider) && scope.read(isCloudEnabledProvider);
        if (cloud_ && scope.isProvided(isSignedInProvider)) {
            auto holder = scope.read(isSignedInProvider);
            signedInHolder_ = holder.get();
            connect(holder.get(), &SignedInHolder::changed, this, &GuardianPort::signInChanged);
        }
    } catch (const std::logic_error&) {
        cloud_ = false;
    }
    // A scope without the sync service (tests over stand-ins) hears of no requests.
    try {
        if (cloud_ && scope.isProvided(syncServiceProvider)) {
            if (auto sync = scope.read(syncServiceProvider)) {
                const QPointer<GuardianPort> self(this);
                timeRequests_ = sync->timeRequestChanges().listen([self](const QString& deviceId) {
                    if (self) emit self->timeRequestsChanged(deviceId);
                });
                familyChanges_ = sync->familyChanges().listen([self](const QStringList&) {
                    if (self) emit self->familyChanged();
                });
            }
        }
    } catch (const std::logic_error&) {
    }
}

std::shared_ptr<FamilyRepository> GuardianPort::family() { return scope_.read(familyRepositoryProvider); }
std::shared_ptr<SupervisionRepository> GuardianPort::supervision() { return scope_.read(supervisionRepositoryProvider); }
std::shared_ptr<AlertReadState> GuardianPort::readState() { return scope_.read(alertReadStateProvider); }
std::shared_ptr<TamperRecordsHolder> GuardianPort::tamperRecords() { return scope_.read(guardianAlertsProvider); }
std::shared_ptr<ReadMarksHolder> GuardianPort::readMarks() { return scope_.read(guardianAlertSeenUntilProvider); }

QDateTime GuardianPort::now() {
    if (scope_.isProvided(clockProvider)) return scope_.read(clockProvider)();
    return QDateTime::currentDateTimeUtc();
}

bool GuardianPort::signedIn() const {
    if (!cloud_ || !signedInHolder_) return true;
    return static_cast<SignedInHolder*>(signedInHolder_)->signedIn();
}

}  // namespace murvello::guardian
