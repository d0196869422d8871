#pragma once

// What the capability checklist, the limitations list and the permission tile
// show for the service's capabilities and permissions, in the catalogue's language.

#include <QString>

#include <optional>
#include <vector>

#include "core/contracts/enforcement_models.h"
#include "l10n/catalogue.h"

namespace murvello::presentation {

struct CapabilityRowData {
    QString label;
    bool available = false;
    char16_t icon = 0;
    QString status;  // "Available" / "Unavailable"
};

// Apps, websites, categories, uninstall resistance, reboot survival, in that order.
std::vector<CapabilityRowData> capabilityRows(const l10n::AppLocalizations& l10n,
                                              const Capabilities& capabilities);

struct LimitationLine {
    char16_t icon = 0;
    bool warning = false;  // caution colour; otherwise positive
    QString text;
};

// One warning line per limitation, unchanged and in order; one reassuring line for none.
std::vector<LimitationLine> limitationLines(const l10n::AppLocalizations& l10n,
                                            const QStringList& limitations);

enum class PermissionStateColor { positive, textBody, caution };

struct PermissionTileData {
    char16_t icon = 0;
    QString name;
    QString purpose;
    char16_t stateIcon = 0;
    QString stateLabel;
    PermissionStateColor stateColor = PermissionStateColor::textBody;
    // The grant button's label; none for a granted or not applicable permission.
    std::optional<QString> actionLabel;
};

PermissionTileData permissionTile(const l10n::AppLocalizations& l10n, EnforcementPermission permission,
                                  PermissionState state);

std::optional<EnforcementPermission> permissionFromName(const QString& name);
// "granted", "denied", "permanentlyDenied", "notApplicable".
std::optional<PermissionState> permissionStateFromName(const QString& name);

}  // namespace murvello::presentation
