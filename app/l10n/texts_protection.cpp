// Texts of the protection card and the unlock sheet.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

const bool registered = registerTexts({
    // The card.
    {"protectionNoPlatformBlocking", "This platform doesn't block anything yet",
     "Esta plataforma ainda não bloqueia nada"},
    {"protectionNothingBlocked", "Nothing is being blocked at the moment.",
     "Nada está sendo bloqueado neste momento."},
    {"protectionNoGaps", "no gaps", "sem brecha"},
    {"protectionCreditOpen", "%1 open for %2 min", "%1 liberado por %2 min"},
    {"protectionSwitchLabel", "Protection on this device", "Proteção deste aparelho"},
    {"protectionPausedSnack", "Protection paused", "Proteção pausada"},
    {"protectionOnSnack", "Protection on", "Proteção ativada"},
    {"protectionActivateFailed", "Couldn't turn it on: %1", "Não foi possível ativar: %1"},
    {"protectionStandByReason", "Estado ainda não consultado.", "Estado ainda não consultado."},

    // The unlock sheet.
    {"protectionUnlockTitleAdmin", "Turn off the administrator", "Desativar o administrador"},
    {"protectionUnlockTitlePin", "Guardian PIN", "PIN do responsável"},
    {"protectionUnlockTitlePause", "Pause protection", "Pausar a proteção"},
    {"protectionPauseNow", "Pause now", "Pausar agora"},
    {"protectionKeepAdmin", "Keep the administrator on", "Manter o administrador ativo"},
    {"protectionStayProtected", "Stay protected", "Continuar protegido"},
    {"protectionPinBody", "On this device, only someone with the PIN can pause protection.",
     "Neste aparelho, só quem tem o PIN consegue pausar a proteção."},
    {"protectionPinLabel", "PIN", "PIN"},
    {"protectionShowPin", "Show the PIN", "Mostrar o PIN"},
    {"protectionHidePin", "Hide the PIN", "Ocultar o PIN"},
    {"protectionNoWait", "You can resume whenever you want. Nothing leaves your list.",
     "Você pode retomar quando quiser. Nada some da sua lista."},
    {"protectionWait", "You agreed to wait %1 before pausing. The clock has started.",
     "Você combinou uma espera de %1 antes de poder pausar. Ela já começou."},
    {"protectionWaitNotOver", "The wait isn't over yet.", "A espera ainda não terminou."},
    {"protectionReleased", "Released", "Liberado"},
    {"protectionReleasedBody", "The wait is over. You can pause now.", "A espera terminou. Você pode pausar agora."},
    {"protectionTimeLeft", "Time left", "Tempo restante"},
    {"protectionWaitingRelease", "Waiting for release", "Aguardando a liberação"},
    {"protectionCountdownSpoken", "%1 left before you can pause", "Faltam %1 para poder pausar"},
    {"protectionWrongPin", "Wrong PIN.", "PIN incorreto."},
    {"protectionCouldNotPause", "Couldn't pause: %1", "Não foi possível pausar: %1"},
});

const bool pluralsRegistered = registerPlurals({
    {"protectionAppsBlocked",
     {"No apps blocked", "1 app blocked", "%1 apps blocked"},
     {"Nenhum aplicativo fora do ar", "1 aplicativo fora do ar", "%1 aplicativos fora do ar"}},
});

}  // namespace
}  // namespace murvello::l10n
