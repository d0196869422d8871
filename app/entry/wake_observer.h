#pragma once

#include <QObject>

#include "entry/app_services.h"

namespace murvello {

// Refreshes a few services when the app returns to the foreground ("resumed"):
// each action is started, not awaited, in the order of WakeActions. Other
// lifecycle changes do nothing. Holds the composition for its own life.
class WakeObserver : public QObject {
    Q_OBJECT

public:
    WakeObserver(std::shared_ptr<AppServices> services, WakeActions actions, QObject* parent = nullptr);

    void onResumed();

private:
    std::shared_ptr<AppServices> services_;
    WakeActions actions_;
};

}  // namespace murvello
