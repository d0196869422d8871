// Texts of the settings pages, the friction and protection sections, the
// protection page, the account deletion page and the suggestion sheet.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

const bool registered = registerTexts({
    // Friction section.
    {"settingsFrictionLabel", "FRICTION TO PAUSE", "FRICÇÃO PARA PAUSAR"},
    {"settingsFrictionParentalNote", "In parental mode the friction is always the guardian's PIN.",
     "No modo parental a fricção é sempre o PIN do responsável."},
    {"settingsFrictionDelayTitle", "%1 wait", "Espera de %1"},
    {"settingsFrictionDelaySubtitle", "pausing means waiting out the countdown", "pausar exige aguardar a contagem"},
    {"settingsFrictionNone", "No friction", "Sem fricção"},
    {"settingsFrictionPin", "PIN", "PIN"},
    {"settingsFrictionHintNone", "Pausing takes effect immediately. Good for starting out.",
     "A pausa vale na hora. Bom para começar."},
    {"settingsFrictionHintPin", "Only someone with the PIN can pause.", "Só quem tem o PIN consegue pausar."},
    {"settingsFrictionUpdated", "Friction updated", "Fricção atualizada"},
    {"settingsSaveFailed", "Couldn't save right now. Try again.", "Não deu para salvar agora. Tente de novo."},
    // Protection section.
    {"settingsProtectionLabel", "PROTECTION", "PROTEÇÃO"},
    {"settingsPinRow", "Parental PIN", "PIN parental"},
    {"settingsPinSet", "set", "configurado"},
    {"settingsPinNotSet", "not set", "sem PIN"},
    {"settingsCoverageRow", "What this device covers", "O que este aparelho cobre"},
    {"settingsCoverageDetail", "%1 of 5", "%1 de 5"},
    {"settingsPermissionsRow", "Permissions", "Permissões"},
    {"settingsPermissionsAllGranted", "all granted", "tudo concedido"},
    {"settingsAdminRow", "Device administrator", "Administrador de dispositivo"},
    {"settingsAdminOn", "On", "Ativo"},
    {"settingsAdminOff", "Off", "Desativado"},
    {"settingsFamilyRow", "Family", "Família"},
    {"settingsRowLabel", "%1: %2", "%1: %2"},
    {"settingsCoverageSheetTitle", "What this device covers", "O que este aparelho cobre"},
    {"settingsCoverageSheetHeading", "Limitations on this device", "Limitações neste aparelho"},
    {"settingsPermissionsSheetTitle", "Permissions on this device", "Permissões neste aparelho"},
    {"settingsPermissionsSheetLine", "What each permission unlocks. You can still grant the ones you skipped.",
     "O que cada permissão libera. Você pode conceder o que faltou."},
    // Protection page.
    {"settingsProtectionTitle", "Protection", "Proteção"},
    {"settingsProtectionIntro",
     "What keeps blocking standing: the friction to pause, the PIN, what this device covers and the permissions.",
     "O que mantém o bloqueio de pé: a fricção para pausar, o PIN, o que este aparelho cobre e as permissões."},
    // Settings page.
    {"settingsTitleAccount", "Account", "Conta"},
    {"settingsTitleYou", "You", "Você"},
    {"settingsNoSessionTitle", "No session on this device", "Sem sessão neste aparelho"},
    {"settingsNoSessionBody", "Your rules still apply here. Sign in to sync with your other devices.",
     "Suas regras continuam valendo aqui. Entre na conta para sincronizar com os outros aparelhos."},
    {"settingsNoSessionAction", "Sign in or create an account", "Entrar ou criar conta"},
    {"settingsSyncNever", "this device only", "só neste aparelho"},
    {"settingsSynced", "synced %1", "sincronizado %1"},
    {"settingsVersion", "Version %1 (%2)", "Versão %1 (%2)"},
    {"settingsVersionUnknown", "—", "—"},
    {"settingsCloudLabel", "Progress in the cloud", "Progresso na nuvem"},
    {"settingsCloudTitle", "Save my progress", "Guardar meu progresso"},
    {"settingsCloudBody",
     "Breath, tasks with each one's name and focus sessions are saved to your account and come back on another "
     "device. Off, everything stays here.",
     "Vezedo, tarefas com o nome de cada uma e sessões de foco passam a ser salvos na sua conta e voltam em outro "
     "aparelho. Desligado, tudo fica só aqui."},
    {"settingsRoleLabel", "Who uses this device", "Quem usa este aparelho"},
    {"settingsRoleBody", "Changes the whole navigation of the app. You can switch back later.",
     "Muda a navegação inteira do app. Dá para voltar depois."},
    {"settingsRoleDialogTitle", "Switch to %1?", "Trocar para %1?"},
    {"settingsRoleDialogBody",
     "The app will show a different navigation. Rules already in force on this device keep working.",
     "O app passa a mostrar outra navegação. As regras que já valem neste aparelho continuam valendo."},
    {"settingsRoleDialogConfirm", "Switch", "Trocar"},
    {"settingsAppearanceLabel", "APPEARANCE", "APARÊNCIA"},
    {"settingsThemeSystem", "Follow the system", "Seguir o sistema"},
    {"settingsThemeDark", "Dark", "Escuro"},
    {"settingsThemeLight", "Light", "Claro"},
    {"settingsSignOut", "Sign out", "Sair da conta"},
    {"settingsSignOutDialogTitle", "Sign out?", "Sair da conta?"},
    {"settingsSignOutDialogBody",
     "Rules keep working on this device, but you won't get changes until you sign in again.",
     "As regras continuam valendo neste aparelho, mas você não recebe mudanças até entrar de novo."},
    {"settingsSignOutDialogConfirm", "Sign out", "Sair"},
    {"settingsSignOutWipe", "Your progress is kept only on this device, and signing out erases %1.",
     "Seu progresso está guardado só neste aparelho, e sair apaga %1."},
    {"settingsWipeAnd", " and ", " e "},
    {"settingsGuardSupervisedTitle", "This device is supervised", "Este aparelho é supervisionado"},
    {"settingsGuardSupervisedBody",
     "While a guardian's rules are active on this device you can't sign out — signing out would turn supervision "
     "off. Ask your guardian to pause protection with the PIN, or to remove this device from the family.",
     "Enquanto houver regras de um responsável neste aparelho, não é possível sair da conta — sair desligaria a "
     "supervisão. Peça ao responsável para pausar a proteção com o PIN, ou para remover este aparelho da família."},
    {"settingsGuardCheckingTitle", "Still checking this device", "Ainda conferindo este aparelho"},
    {"settingsGuardCheckingBody",
     "We could not confirm whether this device is supervised. Try again in a moment — if it is, signing out would "
     "turn off protection without the guardian PIN.",
     "Não deu para confirmar se este aparelho é supervisionado. Tente de novo em um instante — se ele for, sair "
     "desligaria a proteção sem o PIN do responsável."},
    {"settingsGuardConfirm", "Got it", "Entendi"},
    {"settingsDeleteRow", "Delete account", "Excluir conta"},
    {"settingsDeleteRowDetail", "Erases your account and everything in the cloud",
     "Apaga sua conta e tudo que está na nuvem"},
    // Account deletion page.
    {"settingsDeleteTitle", "Delete your account", "Excluir sua conta"},
    {"settingsDeleteWarning", "This cannot be undone. There is no grace period and no way to recover it later.",
     "Isso não tem volta. Não há prazo de arrependimento e não dá para recuperar depois."},
    {"settingsDeleteSupervisedTitle", "A device is still supervised", "Há aparelho sendo supervisionado"},
    {"settingsDeleteGoes", "What goes", "O que some"},
    {"settingsDeleteGoesAccount", "Your account, your profile and everything in the cloud",
     "Sua conta, seu perfil e tudo que está na nuvem"},
    {"settingsDeleteGoesFamily", "Your family: members, devices, rules and schedules",
     "Sua família: os membros, os aparelhos, as regras e os horários"},
    {"settingsDeleteGoesChildren", "Each child's coins, lessons and missions",
     "As moedas, as lições e as missões de cada criança"},
    // The credit is called Breath in English.
    {"settingsDeleteGoesDevice", "On this device: your Breath, your tasks and your focus sessions",
     "Neste aparelho: seu Vezedo, suas tarefas e suas sessões de foco"},
    {"settingsDeleteStays", "What stays", "O que continua"},
    {"settingsDeleteStaysBlocking",
     "Blocking on this device keeps working. Deleting the account does not turn protection off.",
     "O bloqueio deste aparelho segue valendo. Excluir a conta não desliga a proteção."},
    {"settingsDeletePasswordLabel", "Your password", "Sua senha"},
    {"settingsDeleteEmailLabel", "Your email", "Seu e-mail"},
    {"settingsDeletePasswordHint", "Enter your account password", "Digite a senha da conta"},
    {"settingsDeleteEmailHint", "Enter your account email", "Digite o e-mail da conta"},
    {"settingsDeleteProofEmpty", "Type it to confirm it is you.", "Digite para confirmar que é você."},
    {"settingsDeleteButton", "Delete my account", "Excluir minha conta"},
    {"settingsDeleteDialogTitle", "Delete the account?", "Excluir a conta?"},
    {"settingsDeleteDialogBody", "Your account and everything in the cloud go away now, for good.",
     "Sua conta e tudo que está na nuvem somem agora, sem volta."},
    {"settingsDeleteDialogConfirm", "Delete", "Excluir"},
    {"settingsDeleteGenericFailure",
     "We could not finish deleting. We signed you out to be safe: sign in again to see whether the account still "
     "exists.",
     "Não foi possível concluir a exclusão. Saímos da sua conta por segurança: entre de novo para ver se ela ainda "
     "existe."},
    // Suggestion sheet.
    {"settingsFeedbackTitle", "Your suggestion", "Sua sugestão"},
    {"settingsFeedbackLine", "Tell us what is missing or what gets in the way. We read them all.",
     "Conta o que está faltando ou o que atrapalha. Leio todas."},
    {"settingsFeedbackTitleLabel", "TITLE", "TÍTULO"},
    {"settingsFeedbackTitleHintShort", "Weekly report by e-mail", "Relatório semanal por e-mail"},
    {"settingsFeedbackTitleHintLong", "Block by location", "Bloquear por localização"},
    {"settingsFeedbackTitleEmpty", "Write at least a title.", "Escreva ao menos um título."},
    {"settingsFeedbackCommentLabel", "COMMENT", "COMENTÁRIO"},
    {"settingsFeedbackCommentHint", "I'd like protection to turn on by itself when I get to campus.",
     "Queria que a proteção ligasse sozinha quando eu chego na faculdade."},
    {"settingsFeedbackCounter", "%1/500", "%1/500"},
    {"settingsFeedbackErrorTitle", "Couldn't load this", "Não foi possível carregar"},
    {"settingsFeedbackErrorBody", "Could not send: %1", "Não foi possível enviar: %1"},
    {"settingsFeedbackSend", "Send suggestion", "Enviar sugestão"},
});

// Counted texts: after the key come three English forms and then three Portuguese ones, ordered
// zero, one, other. For settingsFamilyDevices a count of 0 reads "set up", 1 reads "1 device" and
// 3 reads "3 devices". A nullptr in the first slot means that the row has no special wording for
// zero. The one forms spell out the digit 1 and have no %1, because verbs and pronouns change with
// it too, as in "Revoke it" against "Revoke them". Keep both languages at three slots in the same
// order. This runs after the table above, since objects in one source file are initialised in
// order of declaration.
const bool plurals = registerPlurals({
    {"settingsWipeTasks", {nullptr, "1 task", "%1 tasks"}, {nullptr, "1 tarefa", "%1 tarefas"}},
    {"settingsWipeBreath", {nullptr, "1 min of Breath", "%1 min of Breath"},
     {nullptr, "1 min de Vezedo", "%1 min de Vezedo"}},
    {"settingsWipeFocus", {nullptr, "1 focus session", "%1 focus sessions"},
     {nullptr, "1 sessão de foco", "%1 sessões de foco"}},
    {"settingsPermissionsPending", {nullptr, "1 pending", "%1 pending"}, {nullptr, "1 pendente", "%1 pendentes"}},
    {"settingsFamilyDevices", {"set up", "1 device", "%1 devices"}, {"configurar", "1 aparelho", "%1 aparelhos"}},
    {"settingsDeleteSupervisedBody",
     {nullptr,
      "There is still 1 supervised device in this family. Revoke it under Family and come back — that way you see "
      "what you are releasing.",
      "There are still %1 supervised devices in this family. Revoke them under Family and come back — that way you "
      "see what you are releasing."},
     {nullptr,
      "Ainda há 1 aparelho supervisionado nesta família. Revogue-o em Família e volte aqui — assim você vê o que "
      "está soltando.",
      "Ainda há %1 aparelhos supervisionados nesta família. Revogue-os em Família e volte aqui — assim você vê o "
      "que está soltando."}},
});

}  // namespace
}  // namespace murvello::l10n
