#pragma once

// The blocking screens' services, filled from the app's state holders.

#include <memory>

#include "core/state/provider.h"
#include "features/blocking/blocking_services.h"

namespace murvello {

BlockingServices::Parts blockingServicesParts(state::Scope& scope);
std::unique_ptr<BlockingServices> makeBlockingServices(state::Scope& scope);

}  // namespace murvello
