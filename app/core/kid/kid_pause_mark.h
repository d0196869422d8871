#pragma once

// The one-hour pause a guardian can start on the kid computer: while it runs
// the token sync pulls no rule sets or grants. Its only state is the setting
// `kid.paused_at`.

#include <QCoro/QCoroTask>

#include "core/state/clock.h"

namespace murvello {

class AppDatabase;

class KidPauseMark {
public:
    static constexpr qint64 kPauseSeconds = 3600;

    KidPauseMark(AppDatabase& database, Clock clock) : database_(&database), clock_(std::move(clock)) {}

    QCoro::Task<void> start();
    // True from the start instant for one hour. A mark that is over, or that
    // lies in the future, is removed.
    QCoro::Task<bool> isActive();
    QCoro::Task<void> clear();

private:
    AppDatabase* database_;
    Clock clock_;
};

}  // namespace murvello
