/*
 * Sorts an invite's expiry into unknown, counting or expired and pairs it with its text.
 */
#include "ui/invite_validity.h"

#include <chrono>

#include "ui/formatters.h"

namespace murvello::ui {

InviteValidity inviteValidity(const l10n::AppLocalizations& l10n,
                              const std::optional<QDateTime>& expiresAt, const QDateTime& now) {
    if (!expiresAt || !expiresAt->isValid()) {
        return {InviteValidity::Kind::unknown, l10n.text("kitInviteValidTenMinutes")};
    }
    // Compared in milliseconds: with 500 ms left the invite still counts, though the countdown
    // reads "00:00"; at exactly 0 it is expired.
    const qint64 remaining = now.msecsTo(*expiresAt);
    if (remaining > 0) {
        return {InviteValidity::Kind::counting,
                l10n.format("kitInviteValidFor", {formatCountdown(std::chrono::milliseconds(remaining))})};
    }
    return {InviteValidity::Kind::expired, l10n.text("kitInviteExpired")};
}

}  // namespace murvello::ui
