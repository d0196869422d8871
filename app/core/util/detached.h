#pragma once

#include <QCoro/QCoroTask>

namespace murvello {

// Runs an action that nobody awaits, such as one started by a tap, to its
// end. Its failure stays here instead of ending the process: logged as
// "<context>: <reason>" when a context is given, dropped otherwise.
QCoro::Task<void> detached(QCoro::Task<void> task, const char* context = nullptr);

}  // namespace murvello
