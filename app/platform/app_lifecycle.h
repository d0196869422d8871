#pragma once

#include <QObject>

#include <memory>

#include "core/state/provider.h"

namespace murvello::platform {

// The application's return to the foreground, from the GUI application's state
// changes; tests emit it through simulateResume().
class AppLifecycle : public QObject {
    Q_OBJECT

public:
    explicit AppLifecycle(QObject* parent = nullptr);
    void simulateResume() { emit resumed(); }

signals:
    void resumed();

private:
    bool wasActive_ = true;
};

extern const state::Provider<std::shared_ptr<AppLifecycle>> appLifecycleProvider;

}  // namespace murvello::platform
