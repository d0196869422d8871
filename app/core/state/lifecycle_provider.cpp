/*
 * Unless overridden, a scope builds one AppLifecycle at the first read and shares it afterwards.
 */
#include "core/state/lifecycle_provider.h"

namespace murvello {

const state::Provider<std::shared_ptr<platform::AppLifecycle>> appLifecycleProvider{
    QStringLiteral("appLifecycleProvider"),
    [](state::Scope&) { return std::make_shared<platform::AppLifecycle>(); }};

}  // namespace murvello
