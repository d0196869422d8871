/*
 * Awaits a task to its end and swallows any exception it throws.
 */
#include "features/kid/kid_play_run.h"

namespace murvello {

QCoro::Task<void> kidDetached(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

}  // namespace murvello
