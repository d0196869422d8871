// Texts of the personal Profile tab.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers the Profile tab's row titles, details and badges as key, English and Portuguese while
// globals are initialised. Keys are kept apart even where the English matches: profileUpdateRow
// and profileUpdatePill both read "Update", but Portuguese needs the noun "Atualização" for the
// row and the verb "Atualizar" for the pill, so merging them would break one of the two. The
// credit has a short visible form and a full sentence for the same minutes, and both must receive
// the same value: 12 gives "12 min of Breath" and "Breath available: 12 minutes." Breath is
// "Vezedo" in Portuguese here and in the component kit's texts, so a new name has to be changed in
// both places.
const bool registered_profile = registerTexts({
    {"profileThisDevice", "This device", "Este aparelho"},
    {"profileSignIn", "Sign in", "Entrar"},
    {"profileNoTitleBadge", "?", "?"},
    {"profileCreditPill", "%1 min of Breath", "%1 min de Vezedo"},
    {"profileCreditSemantics", "Breath available: %1 minutes. Tap for the ledger.",
     "Vezedo disponível: %1 minutos. Tocar para ver o extrato."},
    {"profileAccountRow", "Account", "Conta"},
    {"profileAccountDetail", "Name, email and sync", "Nome, e-mail e sincronização"},
    {"profileProtectionRow", "Protection", "Proteção"},
    {"profileProtectionDetail", "Friction, PIN, coverage and permissions", "Fricção, PIN, cobertura e permissões"},
    {"profileUpdateRow", "Update", "Atualização"},
    {"profileUpdateDetail", "Version %1 available", "Versão %1 disponível"},
    {"profileUpdatePill", "Update", "Atualizar"},
    {"profileFamilyRow", "Family", "Família"},
    {"profileFamilyDetail", "Who you look after and the family's devices", "Quem você cuida e os aparelhos da família"},
    {"profileSuggestionRow", "Suggestion", "Sugestão"},
    {"profileSuggestionSignedOut", "Sign in to send a suggestion", "Entre na conta para mandar uma sugestão"},
    {"profileSuggestionSignedIn", "Tell us what the app is missing", "Conte o que falta no app"},
    {"profileSuggestionSent", "Received — thanks for letting us know", "Recebida — obrigado pelo aviso"},
    {"profileModeRow", "Mode", "Modo"},
    {"profileModeSystem", "System · this device only", "Do sistema · só neste aparelho"},
    {"profileModeLight", "Light · this device only", "Claro · só neste aparelho"},
    {"profileModeDark", "Dark · this device only", "Escuro · só neste aparelho"},
    {"profileNote", "An account only turns on sync between devices. Blocking on this device works without it.",
     "A conta só liga a sincronização entre aparelhos. O bloqueio deste aparelho funciona sem ela."},
});

}  // namespace
}  // namespace murvello::l10n
