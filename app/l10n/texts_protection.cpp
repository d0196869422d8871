// Texts of the protection card and the unlock sheet.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers the wording for the state of protection, for the service's errors and limits, and for
// the steps to pause it. Fixed texts go in through one call and the count of blocked apps through
// a second, both during static initialisation. The rows for pausing cover separate paths: a
// guardian's PIN, an agreed wait with a countdown, and no wait at all. The texts have to follow
// the path in use, because protectionNoWait and protectionWait tell the user opposite things.
const bool registered_protection = registerTexts({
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
    {"protectionStandByReason", "State not checked yet.", "Estado ainda não consultado."},
    {"protectionServiceDownTitle", "Protection service not running", "Serviço de proteção parado"},
    {"protectionServiceDownDetail", "Blocking resumes as soon as it runs again.",
     "O bloqueio volta assim que ele voltar a rodar."},

    // The service's refusals and conditions, from their codes.
    {"enforcementError_proof_required", "This needs the PIN, or the agreed wait to be over.",
     "Para isso é preciso informar o PIN ou concluir a espera combinada."},
    {"enforcementError_proof_invalid", "The proof sent was not accepted. Try again.",
     "A prova enviada não foi aceita. Tente novamente."},
    {"enforcementError_unlock_not_ready", "The wait isn't over yet. Wait a little longer to turn it off.",
     "O tempo de espera ainda não terminou. Aguarde para desativar."},
    {"enforcementLockedOut", "Too many wrong tries. Try again in %1 s.",
     "Muitas tentativas erradas. Tente de novo em %1 s."},
    {"enforcementError_permission_denied", "A system permission this needs is missing.",
     "Falta uma permissão do sistema para esta operação funcionar."},
    {"enforcementError_service_unavailable", "The protection service isn't available right now.",
     "O serviço de proteção não está disponível neste momento."},
    {"enforcementError_invalid_document", "The rule set received is invalid; the previous one still applies.",
     "O conjunto de regras recebido é inválido; o anterior continua valendo."},
    {"enforcementError_slack_cap", "Today's limit of traded minutes has been reached.",
     "O limite de minutos trocados hoje já foi alcançado."},
    {"enforcementError_internal", "The protection service couldn't complete the operation.",
     "O serviço de proteção não conseguiu concluir a operação."},
    {"enforcementReasonNoRuleSet", "No rule set is applied in the protection service.",
     "Nenhum conjunto de regras está aplicado no serviço de proteção."},
    {"enforcementReasonDnsProxy", "The protection service's DNS proxy is not running.",
     "O proxy DNS do serviço de proteção não está em execução."},
    {"enforcementReasonServiceDown", "Murvello's protection service is not running.",
     "O serviço de proteção do Murvello não está em execução."},
    {"enforcementReasonLinkRefused", "The protection service refused this app's connection.",
     "O serviço de proteção recusou a conexão deste aplicativo."},
    {"enforcementReasonLinkDropped", "The connection to the protection service dropped.",
     "A conexão com o serviço de proteção caiu."},
    {"enforcementReasonLinkBusy", "All of the protection service's connections are busy; try again in a moment.",
     "O serviço de proteção está com todas as conexões ocupadas; tente de novo em instantes."},
    {"enforcementReasonLinkError", "Couldn't talk to the protection service (Windows error %1).",
     "Não foi possível falar com o serviço de proteção (erro %1 do Windows)."},
    {"enforcementReasonNotSynced", "This device hasn't synced yet.", "Este aparelho ainda não sincronizou."},
    {"enforcementLimitQuota",
     "The daily time limit per app does not apply on the computer: it is measured only on the phone.",
     "O limite diário de tempo por aplicativo não vale no computador: ele é medido apenas no celular."},
    {"enforcementLimitDoh",
     "Sites reached through DNS-over-HTTPS built into the browser may escape the DNS filter; blocking by app still "
     "applies.",
     "Sites acessados por DNS-over-HTTPS embutido no navegador podem escapar do filtro de DNS; o bloqueio por "
     "aplicativo continua valendo."},
    {"enforcementLimitInstall",
     "Install the Murvello service so that blocking keeps working with the app closed and after restarting the "
     "computer.",
     "Instale o serviço do Murvello para que o bloqueio continue valendo com o aplicativo fechado e após "
     "reiniciar o computador."},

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

// Zero has its own wording here, so all three forms are filled in both languages: 0 gives "No apps
// blocked", 1 gives "1 app blocked" and 4 gives "4 apps blocked". The first two contain no %1
// because their amount is already in the words. The order zero, one, other must be kept, as
// nothing but position tells the forms apart.
const bool pluralsRegistered_protection = registerPlurals({
    {"protectionAppsBlocked",
     {"No apps blocked", "1 app blocked", "%1 apps blocked"},
     {"Nenhum aplicativo fora do ar", "1 aplicativo fora do ar", "%1 aplicativos fora do ar"}},
});

}  // namespace
}  // namespace murvello::l10n
