#pragma once

#include <QObject>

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

}  // namespace murvello::platform
