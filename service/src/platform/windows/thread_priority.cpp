/*
 * Raises the calling thread above normal priority; a refusal is ignored without notice.
 */
#include "platform/thread_priority.h"

#include <windows.h>

namespace murvello_service::platform {

void raise_thread_priority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

}  // namespace murvello_service::platform
