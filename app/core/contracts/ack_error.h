#pragma once

#include <QString>

#include <optional>

namespace murvello {

// Why a device refused a command it was sent.
enum class AckError { expired, noParentalSet, invalidParams, unknown };

// Wire code; `unknown` has none, so no text can match it and it is reached
// only as the fallback of the parser below.
std::optional<QString> wireCode(AckError error);
// None for none or a blank text; otherwise the untrimmed text is matched, so
// " expired" is `unknown`.
std::optional<AckError> parseAckError(const std::optional<QString>& text);

}  // namespace murvello
