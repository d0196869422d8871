/*
 * Builds the rows, lines and tile values that describe what enforcement can do and which
 * permissions it has. Each builder takes plain model values and a catalogue and returns finished
 * texts, glyphs and a colour role, so the display code has no decisions left to make. Permission
 * texts come from the domain formatters, while icons, colours and button labels are chosen here.
 * Two lookups at the end go the other way, from names to enum values, for callers that hold
 * strings.
 */
#include "features/presentation/enforcement_presentation.h"

#include "design/icons.h"
#include "features/presentation/domain_formatters.h"

namespace murvello::presentation {
namespace {

constexpr char16_t kCircleCheck = icons::circleCheck;
constexpr char16_t kCircleMinus = icons::circleMinus;

char16_t permissionIcon(EnforcementPermission permission) {
    // Without a default case, compilers can warn when a new permission is not handled. The Windows
    // service has no glyph of its own and shares the fallback below.
    switch (permission) {
        case EnforcementPermission::accessibility: return icons::accessibility;
        case EnforcementPermission::vpn: return icons::globeLock;
        case EnforcementPermission::overlay: return icons::layers;
        case EnforcementPermission::deviceAdmin: return icons::shieldUser;
        case EnforcementPermission::notifications: return icons::bellRing;
        case EnforcementPermission::batteryOptimization: return icons::batteryCharging;
        case EnforcementPermission::usageStats: return icons::chartNoAxesColumn;
        case EnforcementPermission::windowsService: break;
    }
    return icons::settings2;
}

}  // namespace

std::vector<CapabilityRowData> capabilityRows(const l10n::AppLocalizations& l10n,
                                              const Capabilities& capabilities) {
    // The order of this table is the order of the rows on screen.
    const std::pair<const char*, bool> flags[] = {
        {"kitCapabilityBlocksApps", capabilities.canBlockApps},
        {"kitCapabilityBlocksWebsites", capabilities.canBlockDomains},
        {"kitCapabilityBlocksCategories", capabilities.canBlockCategories},
        {"kitCapabilityResistsUninstall", capabilities.resistsUninstall},
        {"kitCapabilitySurvivesReboot", capabilities.survivesReboot},
    };
    std::vector<CapabilityRowData> rows;
    for (const auto& [key, available] : flags) {
        // One flag drives the icon, the status text and available, so the three cannot disagree.
        rows.push_back({l10n.text(key), available, available ? kCircleCheck : kCircleMinus,
                        l10n.text(available ? "kitCapabilityAvailable" : "kitCapabilityUnavailable")});
    }
    return rows;
}

std::vector<LimitationLine> limitationLines(const l10n::AppLocalizations& l10n,
                                            const QStringList& limitations) {
    // An empty list still yields one line, so the list is not blank on screen.
    if (limitations.isEmpty()) return {{icons::check, false, l10n.text("kitNoKnownLimitations")}};
    std::vector<LimitationLine> lines;
    for (const QString& limitation : limitations) lines.push_back({icons::info, true, limitation});
    return lines;
}

PermissionTileData permissionTile(const l10n::AppLocalizations& l10n, EnforcementPermission permission,
                                  PermissionState state) {
    PermissionTileData tile;
    tile.icon = permissionIcon(permission);
    tile.name = permissionName(l10n, permission);
    tile.purpose = permissionPurpose(l10n, permission);
    tile.stateLabel = permissionStateLabel(l10n, state);
    // actionLabel is set in two cases only. Granted and not applicable leave it empty, which means
    // no button.
    switch (state) {
        case PermissionState::granted:
            tile.stateColor = PermissionStateColor::positive;
            tile.stateIcon = kCircleCheck;
            break;
        case PermissionState::denied:
            tile.stateColor = PermissionStateColor::textBody;
            tile.stateIcon = icons::circle;
            tile.actionLabel = l10n.text("kitPermissionGrant");
            break;
        // This state gets a settings label in place of the grant label, and the caution colour
        // sets it apart from a plain denial.
        case PermissionState::permanentlyDenied:
            tile.stateColor = PermissionStateColor::caution;
            tile.stateIcon = icons::settings;
            tile.actionLabel = l10n.text("kitPermissionOpenSettings");
            break;
        case PermissionState::notApplicable:
            tile.stateColor = PermissionStateColor::textBody;
            tile.stateIcon = kCircleMinus;
            break;
    }
    return tile;
}

// Compares against toName() for each listed permission, so the names stay in step with that
// function. A new permission has to be added to this list, or its name is reported as unknown.
std::optional<EnforcementPermission> permissionFromName(const QString& name) {
    for (const EnforcementPermission p :
         {EnforcementPermission::accessibility, EnforcementPermission::vpn, EnforcementPermission::overlay,
          EnforcementPermission::deviceAdmin, EnforcementPermission::notifications,
          EnforcementPermission::batteryOptimization, EnforcementPermission::usageStats,
          EnforcementPermission::windowsService}) {
        if (toName(p) == name) return p;
    }
    return std::nullopt;
}

// Exact, case-sensitive match; "Granted" gives no value, and the caller has to handle that.
std::optional<PermissionState> permissionStateFromName(const QString& name) {
    if (name == QLatin1String("granted")) return PermissionState::granted;
    if (name == QLatin1String("denied")) return PermissionState::denied;
    if (name == QLatin1String("permanentlyDenied")) return PermissionState::permanentlyDenied;
    if (name == QLatin1String("notApplicable")) return PermissionState::notApplicable;
    return std::nullopt;
}

}  // namespace murvello::presentation
