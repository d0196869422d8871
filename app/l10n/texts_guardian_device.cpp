// Texts of the device detail screen and its assign sheet.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Markers are filled by position, so guardianDeviceSetLine needs the set's name first and its
// version second: "School" and 4 give "School, Version 4" and "School, Versão 4".
// guardianDeviceVersion is for the number alone. The values for guardianDeviceLastCheckIn and
// guardianDeviceSeenOn are inserted as given, so the caller must word them in the current language
// first. guardianDeviceStale states its limit in words, more than a day, and has to change with
// the check that selects it. It also differs from guardianDeviceNoCheckIn, which is for a device
// that has never reported, so neither can stand in for the other.
const bool registered_guardian_device = registerTexts({
    {"guardianDeviceTitle", "Device", "Aparelho"},
    {"guardianDeviceAssign", "Assign a set", "Atribuir conjunto"},
    {"guardianDeviceAssigned", "Assigned rules", "Regras atribuídas"},
    {"guardianDeviceNoSetTitle", "No rule set assigned", "Nenhum conjunto atribuído"},
    {"guardianDeviceNoSetBody", "Assign a rule set so this device starts blocking.",
     "Atribua um conjunto de regras para este aparelho começar a bloquear."},
    {"guardianDeviceCreate", "Create rules for this device", "Criar regras para este aparelho"},
    {"guardianDeviceEdit", "Edit rules", "Editar regras"},
    {"guardianDeviceTamperTitle", "Tamper attempts", "Tentativas de burla"},
    {"guardianDeviceTamperSubtitle", "Records from the device itself. Mark them as seen after you talk about it.",
     "Registros do próprio aparelho. Marque como visto depois de conversar sobre o assunto."},
    {"guardianDeviceNoTamperTitle", "Nothing recorded", "Nada registrado"},
    {"guardianDeviceNoTamperBody", "If someone tries to turn protection off, the record shows up here.",
     "Se alguém tentar desligar a proteção, o registro aparece aqui."},
    {"guardianDeviceRevokeButton", "Revoke this device", "Revogar este aparelho"},
    {"guardianDeviceRevokedNote", "removed from the family", "removido da família"},
    {"guardianDeviceRevokeTitle", "Revoke %1?", "Revogar %1?"},
    {"guardianDeviceRevokeBody",
     "The device loses its link to the family and stops receiving rules. Getting back in needs a new invite.",
     "O aparelho perde o vínculo com a família e deixa de receber regras. Para voltar, será preciso um novo "
     "convite."},
    {"guardianDeviceRevokeConfirm", "Revoke", "Revogar"},
    {"guardianDeviceRevoked", "Device revoked", "Aparelho revogado"},
    {"guardianDeviceNewSetName", "Rules for %1", "Regras de %1"},
    {"guardianDeviceRulesCreated", "Rules created. Now choose what to block.",
     "Regras criadas. Agora escolha o que bloquear."},
    {"guardianDeviceFetchFailed", "Couldn't fetch this device's rules. Get online and try again.",
     "Não foi possível trazer as regras deste aparelho. Conecte-se à internet e tente de novo."},
    {"guardianDeviceNoSetsTitle", "No sets available", "Nenhum conjunto disponível"},
    {"guardianDeviceNoSetsBody", "Build a rule set before assigning one.",
     "Monte um conjunto de regras antes de atribuir."},
    {"guardianDeviceSetLine", "%1, Version %2", "%1, Versão %2"},
    {"guardianDeviceWhatHappened", "What happened", "O que aconteceu"},
    {"guardianDeviceReasonWfpFiltersMissing", "The app and network filters are missing",
     "Os filtros de aplicativos e de rede estão ausentes"},
    {"guardianDeviceReasonDnsProxyDown", "The site filter isn't running", "O filtro de sites não está em execução"},
    {"guardianDeviceNoCheckIn", "Hasn't checked in yet", "Ainda não se comunicou"},
    {"guardianDeviceNotReportedTitle", "No report yet", "Ainda sem informação"},
    {"guardianDeviceNotReportedBody", "The protection state shows here once the device checks in for the first time.",
     "O estado da proteção aparece aqui quando o aparelho se comunicar pela primeira vez."},
    {"guardianDeviceStale", "No news for over a day", "Sem notícias há mais de um dia"},
    {"guardianDeviceLastCheckIn", "Last check-in: %1", "Última comunicação: %1"},
    {"guardianDeviceVersion", "Version %1", "Versão %1"},
    {"guardianDeviceMarkSeen", "Mark as seen", "Marcar como visto"},
    {"guardianDeviceMarkSeenName", "Mark as seen: %1", "Marcar como visto: %1"},
    {"guardianDeviceSeenOn", "Seen on %1", "Visto em %1"},
    {"guardianDeviceSaveFailed", "Couldn't save right now. Try again.", "Não deu para salvar agora. Tente de novo."},
});

// Same forms as guardianBlockingRules but with a capital, "No rules" and "Sem regras", because
// this one can open a line. Replacing one key by the other would put the wrong case on screen for
// a count of 0; with 1 or more the text starts with a digit and both read the same. Both languages
// need their forms in the same order, or a count would show another count's words after a language
// switch.
const bool registeredPlurals_guardian_device = registerPlurals({
    {"guardianDeviceRuleCount", {"No rules", "1 rule", "%1 rules"}, {"Sem regras", "1 regra", "%1 regras"}},
});

}  // namespace
}  // namespace murvello::l10n
