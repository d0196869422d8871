#pragma once

// Short counts for tight rows ("1.2K", "12K", "1.2M"; Portuguese "1,2 mil",
// "12 mil", "1,2 mi"): two significant digits below ten units, whole units
// above. Qt 6.4's QLocale has no compact notation.

#include <QString>

#include "l10n/catalogue.h"

namespace murvello::ui {

QString formatCompactNumber(const l10n::AppLocalizations& l10n, long long value);

}  // namespace murvello::ui
