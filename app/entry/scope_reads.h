#pragma once

// How the composition hands a port a holder that the port reaches only when a
// call or a screen needs it: the scope is read then, not when the port is
// made, so composing the app makes no holder, timer or request early.

#include <functional>
#include <optional>
#include <exception>

#include "core/state/provider.h"

namespace murvello::compose {

template <typename T>
std::function<T()> onDemand(state::Scope& scope, const state::Provider<T>& provider) {
    return [&scope, &provider] { return scope.read(provider); };
}

template <typename Key, typename T, typename Hash>
std::function<T(const Key&)> onDemand(state::Scope& scope, const state::Family<Key, T, Hash>& family) {
    return [&scope, &family](const Key& key) { return scope.read(family, key); };
}

// For a holder some compositions leave out (tests over stand-ins): empty when
// the scope does not provide it or fails to build it.
template <typename T>
std::function<T()> onDemandIfProvided(state::Scope& scope, const state::Provider<T>& provider) {
    return [&scope, &provider]() -> T {
        if (!scope.isProvided(provider)) return T{};
        try {
            return scope.read(provider);
        } catch (const std::exception&) {
            return T{};
        }
    };
}

}  // namespace murvello::compose
