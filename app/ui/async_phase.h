#pragma once

// What the kit's AsyncSection shows of a loading value. A value that reloads
// keeps the phase it had (data or error) until the new answer.

#include <QObject>

namespace murvello::ui {

class AsyncPhase : public QObject {
    Q_OBJECT

public:
    enum class Phase { Loading, Data, Error };
    Q_ENUM(Phase)
};

}  // namespace murvello::ui
