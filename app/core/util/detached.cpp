/*
 * Awaits a task inside a coroutine that owns it, so its exceptions end here and never reach a
 * caller.
 */
#include "core/util/detached.h"

#include <QDebug>

#include <exception>

namespace murvello {

QCoro::Task<void> detached(QCoro::Task<void> task, const char* context) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (context) qWarning().noquote() << QString::fromUtf8(context) + QLatin1Char(':') << error.what();
    } catch (...) {
        // Reached by thrown values not derived from std::exception, which offer no what().
        if (context) qWarning().noquote() << QString::fromUtf8(context) + QStringLiteral(": unknown failure");
    }
}

}  // namespace murvello
