#include "version.h"

namespace murvello {
// Keeps the core library non-empty until the modules land.
const char* service_version() { return kServiceVersion; }
}  // namespace murvello
