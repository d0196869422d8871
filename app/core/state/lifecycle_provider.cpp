#include "core/state/lifecycle_provider.h"

namespace murvello::platform {

const state::Provider<std::shared_ptr<AppLifecycle>> appLifecycleProvider{
    QStringLiteral("appLifecycleProvider"),
    [](state::Scope&) { return std::make_shared<AppLifecycle>(); }};

}  // namespace murvello::platform
