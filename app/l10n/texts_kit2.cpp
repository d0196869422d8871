// Texts of the kit's cards, rows, checklists and invite card.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers the wording for selection, capability, permission and invite components at static
// initialisation, one key with its English and Portuguese text per row. The invite validity comes
// in two forms: kitInviteValidTenMinutes has the 10 written into it and suits only a code of that
// lifetime, while kitInviteValidFor takes a duration through %1. That value has to arrive with its
// unit, since neither language adds one: "9 min" gives "valid for 9 min" and "vale 9 min".
const bool registered_kit2 = registerTexts({
    {"kitSelected", "Selected", "Selecionado"},
    {"kitCapabilityBlocksApps", "Blocks apps", "Bloqueia aplicativos"},
    {"kitCapabilityBlocksWebsites", "Blocks websites", "Bloqueia sites"},
    {"kitCapabilityBlocksCategories", "Blocks by category", "Bloqueia por categoria"},
    {"kitCapabilityResistsUninstall", "Makes uninstalling harder", "Dificulta a desinstalação"},
    {"kitCapabilitySurvivesReboot", "Keeps working after a restart", "Continua valendo após reiniciar"},
    {"kitCapabilityAvailable", "Available", "Disponível"},
    {"kitCapabilityUnavailable", "Unavailable", "Indisponível"},
    {"kitNoKnownLimitations", "No known limitations on this device.",
     "Nenhuma limitação conhecida neste aparelho."},
    {"kitPermissionGrant", "Grant", "Conceder"},
    {"kitPermissionOpenSettings", "Open system settings", "Abrir as configurações do sistema"},
    {"kitInviteCodeKicker", "INVITE CODE", "CÓDIGO DO CONVITE"},
    {"kitInviteCodeLabel", "Invite code: %1", "Código do convite: %1"},
    {"kitInviteCopy", "Copy", "Copiar"},
    {"kitInviteCopyTooltip", "Copy the code", "Copiar o código"},
    {"kitInviteValidTenMinutes", "VALID FOR 10 MINUTES", "VÁLIDO POR 10 MINUTOS"},
    {"kitInviteValidFor", "valid for %1", "vale %1"},
    {"kitInviteExpired", "expired", "venceu"},
    {"kitTimeHour", "Hour", "Hora"},
    {"kitTimeMinute", "Minute", "Minuto"},
});

}  // namespace
}  // namespace murvello::l10n
