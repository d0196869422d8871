#pragma once

#include <QString>

namespace murvello {

// The state of enforcement on a device: what the service reports about this
// computer, and what other devices of a family last reported about theirs.
enum class EnforcementStatus { active, degraded, inactive };
QString toName(EnforcementStatus value);

}  // namespace murvello
