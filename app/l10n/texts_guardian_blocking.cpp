// Texts of the guardian's blocking tab, its panes and the parental rules screen.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// In the device sentences %1 is the person, not the device, because the words around it already
// say "%1's device" and "aparelho de %1". Word order differs by language, so values go in through
// markers and are never appended: "45 min" gives "45 min limit" but "limite de 45 min".
// guardianBlockingKicker takes the blocked count first, so 3 and 12 give "3 OF 12 BLOCKED".
// guardianBlockingNoDeviceBody quotes the same words as guardianBlockingNoDeviceAction, so the two
// must change together in both languages. Applied, Pending and NotReported are separate states: a
// device that has not reported must not be shown as pending.
const bool registered_guardian_blocking = registerTexts({
    {"guardianBlockingTitle", "Blocking", "Bloqueio"},
    {"guardianBlockingTabApps", "Apps", "Apps"},
    {"guardianBlockingSubtitle", "%1's device", "aparelho de %1"},
    {"guardianBlockingPickHint", "Pick the device", "Escolha o aparelho"},
    {"guardianBlockingNoDeviceTitle", "No device connected", "Nenhum aparelho conectado"},
    {"guardianBlockingNoDeviceBody", "Connect the device you look after under Profile, in \"Add device\".",
     "Conecte o aparelho de quem você cuida no Perfil, em \"Adicionar dispositivo\"."},
    {"guardianBlockingNoDeviceAction", "Add device", "Adicionar dispositivo"},
    {"guardianBlockingNoRulesTitle", "No rules for this device yet", "Ainda não há regras para este aparelho"},
    {"guardianBlockingNoRulesBody",
     "Create the parental rule set from the device detail: the PIN comes first, because a parental document without a PIN is rejected.",
     "Crie o conjunto parental no detalhe do aparelho: o PIN vem antes, porque um documento parental sem PIN é recusado."},
    {"guardianBlockingNoRulesAction", "Open the device", "Abrir o aparelho"},
    {"guardianBlockingApplied", "Applied on %1's device", "Aplicado no aparelho de %1"},
    {"guardianBlockingPending", "Hasn't reached %1's device yet; applies when the app opens there",
     "Ainda não chegou ao aparelho de %1; vale quando o app abrir lá"},
    {"guardianBlockingNotReported", "%1's device hasn't reported which rules it applied yet",
     "O aparelho de %1 ainda não informou que regras aplicou"},
    {"guardianBlockingModesKicker", "MODES", "MODOS"},
    {"guardianBlockingModesNote",
     "A mode applies during its hours on %1's device, even with the app closed there, once the change arrives.",
     "Um modo passa a valer nos horários dele no aparelho de %1, mesmo com o app fechado lá, quando a mudança chegar."},
    {"guardianBlockingUsageOn", "%1's device measures usage through usage access.",
     "O aparelho de %1 mede o uso pelo Acesso a dados de uso."},
    {"guardianBlockingUsageOff", "Usage access is off on %1's device: the limit isn't measured until it's back on.",
     "O Acesso a dados de uso está desligado no aparelho de %1: o limite não é medido até ele voltar."},
    {"guardianBlockingUsageUnknown",
     "%1's device hasn't reported whether usage access is on. Without it, the limit isn't measured.",
     "O aparelho de %1 ainda não informou se o Acesso a dados de uso está ligado. Sem ele, o limite não é medido."},
    {"guardianBlockingTypedAppsNote",
     "The computer doesn't send its list of programs. Block by executable name, like game.exe.",
     "O computador não envia a lista de programas. Bloqueie pelo nome do executável, como jogo.exe."},
    {"guardianBlockingNoListTitle", "The app list hasn't arrived yet", "A lista de apps ainda não chegou"},
    {"guardianBlockingNoListBody",
     "%1's device sends its list of installed apps along with usage time, every 15 to 30 minutes when it has internet.",
     "O aparelho de %1 manda a lista de apps instalados junto com o tempo de uso, a cada 15 a 30 minutos quando tem internet."},
    {"guardianBlockingNothingTitle", "No apps to show", "Nenhum app para mostrar"},
    {"guardianBlockingNothingBody", "%1's device only has system apps, unused today and without rules.",
     "O aparelho de %1 só tem apps do sistema, sem uso hoje e sem regra."},
    {"guardianBlockingKicker", "%1 OF %2 BLOCKED", "%1 DE %2 BLOQUEADOS"},
    {"guardianBlockingKickerRight", "installed on the device", "instalados no aparelho"},
    {"guardianBlockingListNote",
     "The list comes from %1's device, with today's usage. An app installed later shows up here unblocked.",
     "A lista vem do aparelho de %1, com o uso de hoje. Um app instalado depois aparece aqui desbloqueado."},
    {"guardianBlockingRowBlocked", "blocked", "bloqueado"},
    {"guardianBlockingRowUnused", "not used today", "sem uso hoje"},
    {"guardianBlockingRowToday", "%1 today", "%1 hoje"},
    {"guardianBlockingRowLimit", "%1 limit", "limite de %1"},
    {"guardianBlockingSwitch", "Block %1", "Bloquear %1"},
    // parental rules screen
    {"parentalRulesTitle", "Rules for %1", "Regras de %1"},
    {"parentalRulesNote",
     "What you tick here applies to the device you look after, not yours. App rules are written for the target device's platform. When it differs from this device's, the app list comes from the identifier you type, not from this device's list.",
     "O que você marcar aqui vale no aparelho de quem você acompanha, não no seu. As regras de aplicativo valem para a plataforma do aparelho alvo. Quando ela é diferente da deste aparelho, a lista de apps vem do identificador que você digitar, não da lista deste aparelho."},
});

// The forms stand in the order zero, one, many, first for English and then for Portuguese. A count
// of 0 reads "no rules", 1 reads "1 rule" and 5 reads "5 rules". The 1 in the middle form is plain
// text; only the last form has a marker for the count. The words start in lower case, to stand
// inside a line rather than open it. Plural texts are registered apart from the plain ones and are
// reached through plural(), not as a property of `L10n.s`.
const bool registeredPlurals_guardian_blocking = registerPlurals({
    {"guardianBlockingRules", {"no rules", "1 rule", "%1 rules"}, {"sem regras", "1 regra", "%1 regras"}},
});

}  // namespace
}  // namespace murvello::l10n
