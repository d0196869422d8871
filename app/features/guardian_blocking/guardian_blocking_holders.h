#pragma once

// The state holders of the guardian's blocking screens: the apps a child's
// device reported today, read from the backend once per device and read again
// on retry; the Apps tab and the mode editor share it.

#include <QString>

#include <memory>

#include "core/contracts/supervision_values.h"
#include "core/state/provider.h"
#include "features/guardian/guardian_holders.h"

namespace murvello::guardian {

using AppsTodayHolder = AsyncValue<AppsToday>;
extern const state::Family<QString, std::shared_ptr<AppsTodayHolder>> guardianAppsTodayProvider;

}  // namespace murvello::guardian
