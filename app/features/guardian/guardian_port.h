#pragma once

// What the guardian screens reach of the composed app: the state holders of
// the family and its devices, the repositories behind the backend reads and
// actions, the sign-in state and the clock. The composition hands one port to
// QML; tests build one over their own scope.

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "core/state/provider.h"
#include "core/state/stream.h"
#include "features/guardian/guardian_holders.h"

namespace murvello {
class FamilyRepository;
class SupervisionRepository;
class AlertReadState;
}  // namespace murvello

namespace murvello::guardian {

class GuardianPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit GuardianPort(state::Scope& scope, QObject* parent = nullptr);

    state::Scope& scope() { return scope_; }
    GuardianSelectedDeviceController& selection() { return *selection_; }
    GuardianHomePeriod& period() { return *period_; }
    std::shared_ptr<FamilyRepository> family();
    std::shared_ptr<SupervisionRepository> supervision();
    std::shared_ptr<AlertReadState> readState();
    std::shared_ptr<TamperRecordsHolder> tamperRecords();
    std::shared_ptr<ReadMarksHolder> readMarks();
    QDateTime now();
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
    state::Scope& scope_;
    std::shared_ptr<GuardianSelectedDeviceController> selection_;
    std::shared_ptr<GuardianHomePeriod> period_;
    QObject* signedInHolder_ = nullptr;
    bool cloud_ = false;
    Subscription timeRequests_;
    Subscription familyChanges_;
};

}  // namespace murvello::guardian
