#pragma once

// A thread that other programs must not starve of the processor.

namespace murvello_service::platform {

// Raises the calling thread above ordinary programs' threads (Linux: nice
// -10; Windows: above normal). Where the service may not (not run with the
// right to), the thread stays as it was.
void raise_thread_priority();

}  // namespace murvello_service::platform
