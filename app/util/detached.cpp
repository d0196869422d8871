/*
 * Awaits a task inside a catch for every exception, so a failure ends as a logged warning.
 */
#include "util/detached.h"

#include <QDebug>

#include <exception>

namespace murvello {

QCoro::Task<void> detached(QCoro::Task<void> task, const char* context) {
    // Built before the first wait, so context is not read after it.
    const QString where = QString::fromUtf8(context ? context : "task not awaited") + QLatin1Char(':');
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qWarning().noquote() << where << error.what();
    } catch (...) {
        qWarning().noquote() << where << "unknown failure";
    }
}

}  // namespace murvello
