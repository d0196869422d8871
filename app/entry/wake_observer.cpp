/*
 * Runs the wake actions in a fixed order, each behind its own guard, so a std::exception from one
 * is logged and the next still runs.
 */
#include "entry/wake_observer.h"

#include <QDebug>

namespace murvello {

namespace {

// An empty action is skipped. Only what is thrown during the call is caught, not failures of work
// that outlives it.
void runGuarded(const std::function<void()>& action, const char* name) {
    if (!action) return;
    try {
        action();
    } catch (const std::exception& error) {
        qDebug().noquote() << name << "falhou:" << error.what();
    }
}

}  // namespace

WakeObserver::WakeObserver(std::shared_ptr<AppServices> services, WakeActions actions, QObject* parent)
    : QObject(parent), services_(std::move(services)), actions_(std::move(actions)) {}

void WakeObserver::onResumed() {
    runGuarded(actions_.recomputeGamificationDay, "GamificationService.recomputeOnWake");
    runGuarded(actions_.refreshDueBlocklists, "BlocklistService.refreshIfNeeded");
    runGuarded(actions_.checkForUpdates, "UpdateService.check");
}

}  // namespace murvello
