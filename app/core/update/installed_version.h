#pragma once

#include <QString>

#include <optional>

namespace murvello {

// The build number of a version text ("0.3.2+4" gives 4), read as a decimal
// integer; none when it is missing or not a number.
std::optional<qint64> buildNumberOf(const QString& versionText);

// The running application's build number; never fails.
std::optional<qint64> installedVersionCode();

}  // namespace murvello
