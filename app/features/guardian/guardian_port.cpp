/*
 * Hands the guardian screens what they ask for by calling the functions in its parts, and turns
 * news from the cloud sign-in and the sync service into Qt signals. The getters keep nothing
 * themselves: each call runs its function again, so whether two calls share one object is up to
 * that function. The signals carry at most a device id, so a listener reads the new state through
 * the getters.
 */
#include "features/guardian/guardian_port.h"

#include <QPointer>

#include "core/holders/app_holders.h"
#include "core/sync/sync_service.h"

namespace murvello::guardian {

namespace {

template <typename T>
std::shared_ptr<T> fromPart(const std::function<std::shared_ptr<T>()>& part) {
    // A part left unset answers null, just like a function that has nothing to give, so callers
    // have one case to check.
    return part ? part() : nullptr;
}

}  // namespace

GuardianPort::GuardianPort(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    if (parts_.cloudSignIn)
        connect(parts_.cloudSignIn.get(), &SignedInHolder::changed, this, &GuardianPort::signInChanged);
    if (parts_.sync) {
        // The listeners hold a guarded pointer that turns null once the port is destroyed, so news
        // arriving after that emits nothing.
        const QPointer<GuardianPort> self(this);
        timeRequests_ = parts_.sync->timeRequestChanges().listen([self](const QString& deviceId) {
            if (self) emit self->timeRequestsChanged(deviceId);
        });
        familyChanges_ = parts_.sync->familyChanges().listen([self](const QStringList&) {
            if (self) emit self->familyChanged();
        });
    }
}

std::shared_ptr<FamilyRepository> GuardianPort::family() const { return fromPart(parts_.family); }
std::shared_ptr<SupervisionRepository> GuardianPort::supervision() const { return fromPart(parts_.supervision); }
std::shared_ptr<AlertReadState> GuardianPort::readState() const { return fromPart(parts_.readState); }
std::shared_ptr<TamperRecordsHolder> GuardianPort::tamperRecords() const { return fromPart(parts_.tamperRecords); }
std::shared_ptr<ReadMarksHolder> GuardianPort::readMarks() const { return fromPart(parts_.readMarks); }
std::shared_ptr<FamilyIdHolder> GuardianPort::familyId() const { return fromPart(parts_.familyId); }
std::shared_ptr<FamilyMembersHolder> GuardianPort::familyMembers() const { return fromPart(parts_.familyMembers); }
std::shared_ptr<AvailableRuleSetsHolder> GuardianPort::availableRuleSets() const {
    return fromPart(parts_.availableRuleSets);
}
std::shared_ptr<AppDatabase> GuardianPort::database() const { return fromPart(parts_.database); }
std::shared_ptr<SettingsControllers> GuardianPort::settings() const { return fromPart(parts_.settings); }
std::shared_ptr<DeliveryStatus> GuardianPort::deliveryStatus() const { return fromPart(parts_.deliveryStatus); }
std::shared_ptr<ReportEmailRequester> GuardianPort::reportEmailRequester() const {
    return fromPart(parts_.reportEmailRequester);
}
std::shared_ptr<SignedInHolder> GuardianPort::signIn() const { return fromPart(parts_.signIn); }

std::shared_ptr<DeviceDetailHolder> GuardianPort::deviceDetail(const QString& deviceId) const {
    return parts_.deviceDetail ? parts_.deviceDetail(deviceId) : nullptr;
}

std::shared_ptr<RuleSetController> GuardianPort::ruleSet(const RuleSetTarget& target) const {
    // Has no empty check, unlike the other lookups: calling an unset std::function throws
    // std::bad_function_call instead of yielding a null controller.
    return parts_.ruleSet(target);
}

std::optional<Stream<std::optional<AccountProfile>>> GuardianPort::account() const {
    return parts_.account ? parts_.account() : std::nullopt;
}

QDateTime GuardianPort::now() const { return parts_.now ? parts_.now() : QDateTime::currentDateTimeUtc(); }

// Without a cloud sign-in there is nobody to wait for, so the answer is true. It reads
// cloudSignIn, not the holder that signIn() looks up.
bool GuardianPort::signedIn() const { return !parts_.cloudSignIn || parts_.cloudSignIn->signedIn(); }

}  // namespace murvello::guardian
