#pragma once

// What the local rule-set repositories need of the sync service: applying this
// device's assigned sets at once after an edit, and asking for a sync cycle.

#include <QCoro/QCoroTask>
#include <QString>

namespace murvello {

class RuleSetSyncService {
public:
    virtual ~RuleSetSyncService() = default;

    // Merges the sets assigned to this device and applies the result when it
    // differs from the one applied. With `rethrowFailure`, a refusal by the
    // enforcement side fails the returned task; any other failure always does.
    virtual QCoro::Task<void> applyFromLocal(bool rethrowFailure) = 0;

    // Runs one sync cycle (or joins the running one). Never fails.
    virtual QCoro::Task<void> syncNow(QString reason) = 0;
};

}  // namespace murvello
