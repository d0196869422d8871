#pragma once

#include <memory>

#include "core/state/provider.h"
#include "platform/app_lifecycle.h"

// The platform's lifecycle as a scope provides it. The scopes live here, a
// layer above platform/, which therefore cannot hold the provider: it sits
// beside the other providers of the core, in the core's namespace.
namespace murvello {

extern const state::Provider<std::shared_ptr<platform::AppLifecycle>> appLifecycleProvider;

}  // namespace murvello
