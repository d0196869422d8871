#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace murvello_service::platform {

void raise_thread_priority() {
    // On Linux a thread's nice value is its own: this leaves the process's
    // other threads as they are.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, thread, -10);
}

}  // namespace murvello_service::platform
