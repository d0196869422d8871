#pragma once

// How long a family invite code stays valid, as the invite card's footer says it.

#include <QDateTime>
#include <QString>

#include <optional>

#include "l10n/catalogue.h"

namespace murvello::ui {

struct InviteValidity {
    enum class Kind { unknown, counting, expired };
    Kind kind = Kind::unknown;
    QString text;
};

// Without an expiry, the fixed ten-minute text; with time left, the countdown;
// otherwise expired.
InviteValidity inviteValidity(const l10n::AppLocalizations& l10n,
                              const std::optional<QDateTime>& expiresAt, const QDateTime& now);

}  // namespace murvello::ui
