#pragma once

#include <QDateTime>

#include <functional>

#include "core/state/provider.h"

namespace murvello {

using Clock = std::function<QDateTime()>;

// The current time, for holders that stamp or compare times. Defaults to the
// system clock in UTC; tests override it with a fixed or stepping clock.
extern const state::Provider<Clock> clockProvider;

}  // namespace murvello
