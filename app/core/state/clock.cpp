/*
 * Provides the default clock, which reads the system time at each call.
 */
#include "core/state/clock.h"

namespace murvello {

const state::Provider<Clock> clockProvider{
    QStringLiteral("clockProvider"),
    [](state::Scope&) -> Clock { return [] { return QDateTime::currentDateTimeUtc(); }; }};

}  // namespace murvello
