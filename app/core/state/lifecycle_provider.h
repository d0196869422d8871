#pragma once

#include <memory>

#include "core/state/provider.h"
#include "platform/app_lifecycle.h"

// The platform's lifecycle as a scope provides it: the platform layer knows
// nothing of scopes, so its provider sits here. It keeps the platform's
// namespace, where readers look for the object it yields.
namespace murvello::platform {

extern const state::Provider<std::shared_ptr<AppLifecycle>> appLifecycleProvider;

}  // namespace murvello::platform
