#pragma once

// What the guardian screens reach of the composed app: the state holders of
// the family and its devices, the repositories behind the backend reads and
// actions, the sign-in state and the clock. The composition hands one port to
// QML; tests build theirs the same way over stand-ins.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/contracts/account_values.h"
#include "core/contracts/supervision_values.h"
#include "core/state/stream.h"
#include "features/guardian/guardian_holders.h"

namespace murvello {
class AlertReadState;
class AppDatabase;
class DeliveryStatus;
class FamilyRepository;
class ReportEmailRequester;
class RuleSetController;
class SettingsControllers;
class SignedInHolder;
class SupervisionRepository;
class SyncService;
struct RuleSetTarget;
}  // namespace murvello

namespace murvello::guardian {

class GuardianPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // The selection and the period are the port's from the start. The rest is
    // made or looked up only when a screen first asks for it, per device or
    // per set where a screen asks per key. A function answers empty where the
    // app has nothing of that kind composed (tests over stand-ins).
    struct Parts {
        std::shared_ptr<GuardianSelectedDeviceController> selection;
        std::shared_ptr<GuardianHomePeriod> period;
        // Both only in cloud mode: the sign-in the screens wait for, and the
        // sync service whose news makes their backend reads stale.
        std::shared_ptr<SignedInHolder> cloudSignIn;
        std::shared_ptr<SyncService> sync;

        std::function<std::shared_ptr<FamilyRepository>()> family;
        std::function<std::shared_ptr<SupervisionRepository>()> supervision;
        std::function<std::shared_ptr<AlertReadState>()> readState;
        std::function<std::shared_ptr<TamperRecordsHolder>()> tamperRecords;
        std::function<std::shared_ptr<ReadMarksHolder>()> readMarks;
        std::function<std::shared_ptr<FamilyIdHolder>()> familyId;
        std::function<std::shared_ptr<FamilyMembersHolder>()> familyMembers;
        std::function<std::shared_ptr<DeviceDetailHolder>(const QString& deviceId)> deviceDetail;
        std::function<std::shared_ptr<AvailableRuleSetsHolder>()> availableRuleSets;
        std::function<std::shared_ptr<RuleSetController>(const RuleSetTarget& target)> ruleSet;
        std::function<std::shared_ptr<AppDatabase>()> database;
        std::function<std::shared_ptr<SettingsControllers>()> settings;
        std::function<std::shared_ptr<DeliveryStatus>()> deliveryStatus;
        std::function<std::shared_ptr<ReportEmailRequester>()> reportEmailRequester;
        // The sign-in state in any mode, local included.
        std::function<std::shared_ptr<SignedInHolder>()> signIn;
        std::function<std::optional<Stream<std::optional<AccountProfile>>>()> account;
        std::function<QDateTime()> now;
    };

    explicit GuardianPort(Parts parts, QObject* parent = nullptr);

    GuardianSelectedDeviceController& selection() { return *parts_.selection; }
    GuardianHomePeriod& period() { return *parts_.period; }
    std::shared_ptr<FamilyRepository> family() const;
    std::shared_ptr<SupervisionRepository> supervision() const;
    std::shared_ptr<AlertReadState> readState() const;
    std::shared_ptr<TamperRecordsHolder> tamperRecords() const;
    std::shared_ptr<ReadMarksHolder> readMarks() const;
    std::shared_ptr<FamilyIdHolder> familyId() const;
    std::shared_ptr<FamilyMembersHolder> familyMembers() const;
    std::shared_ptr<DeviceDetailHolder> deviceDetail(const QString& deviceId) const;
    std::shared_ptr<AvailableRuleSetsHolder> availableRuleSets() const;
    // Throws when this device's sets are not composed.
    std::shared_ptr<RuleSetController> ruleSet(const RuleSetTarget& target) const;
    // Empty without a local database.
    std::shared_ptr<AppDatabase> database() const;
    // Empty without the settings store.
    std::shared_ptr<SettingsControllers> settings() const;
    // Empty without the delivery service.
    std::shared_ptr<DeliveryStatus> deliveryStatus() const;
    std::shared_ptr<ReportEmailRequester> reportEmailRequester() const;
    // Empty without a sign-in composed.
    std::shared_ptr<SignedInHolder> signIn() const;
    // None without an account stream composed.
    std::optional<Stream<std::optional<AccountProfile>>> account() const;
    QDateTime now() const;
    // False only when the app talks to a backend and nobody is signed in.
    bool signedIn() const;

signals:
    // The sign-in state changed.
    void signInChanged();
    // A time request of the device was made or answered somewhere: its reads
    // are stale.
    void timeRequestsChanged(const QString& deviceId);
    // The family changed somewhere (rules, alerts, devices): what the screens
    // read from the backend directly is stale.
    void familyChanged();

private:
    Parts parts_;
    Subscription timeRequests_;
    Subscription familyChanges_;
};

}  // namespace murvello::guardian
