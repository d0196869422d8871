#pragma once

// The guardian screens' port, built over the app's state holders.

#include <memory>

#include "core/state/provider.h"
#include "features/guardian/guardian_port.h"

namespace murvello {

guardian::GuardianPort::Parts guardianParts(state::Scope& scope);
std::unique_ptr<guardian::GuardianPort> makeGuardianPort(state::Scope& scope);

}  // namespace murvello
