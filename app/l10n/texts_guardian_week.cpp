// Texts of the guardian's Week tab and of the grant-time sheet.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Marker numbers follow the arguments, not the reading order. guardianWeekModeKept takes the mode
// first and the days second, so "Study" and 3 give "3 days with the Study mode kept";
// guardianWeekModeKeptOne keeps the mode as %1, so its first argument is the same.
// guardianWeekDayMetaCategory with "5 h", "2 h" and "Games" reads "5 h of screen time, 2 h on
// Games". The reasons from grantTimeLocalMode to grantTimeUnknown begin in lower case and bring
// their own full stop because they complete grantTimeFailure: "Could not release: something went
// wrong. Try again." A capital or a second stop would break that sentence.
const bool registered_guardian_week = registerTexts({
    // week report
    {"guardianWeekKicker", "WEEKLY REPORT", "RELATÓRIO DA SEMANA"},
    {"guardianWeekKickerRange", "REPORT FROM %1 TO %2", "RELATÓRIO DE %1 A %2"},
    {"guardianWeekScreenLabel", "of screen time", "de tela"},
    {"guardianWeekLessonsLabel", "lessons done", "lições feitas"},
    {"guardianWeekBlocksLabel", "blocks", "bloqueios"},
    {"guardianWeekAlertsLabel", "serious alerts", "alertas sérios"},
    {"guardianWeekBlocksCaption", "apps and sites blocked this week", "apps e sites barrados na semana"},
    {"guardianWeekNoPrevious", "no full previous week to compare", "sem a semana anterior inteira para comparar"},
    {"guardianWeekNoLessons", "no lessons this week", "nenhuma lição na semana"},
    {"guardianWeekAverage", "%1 correct answers on average", "média de %1 acertos"},
    {"guardianWeekNoAlerts", "none this week", "nenhum na semana"},
    {"guardianWeekHighlights", "HIGHLIGHTS", "DESTAQUES"},
    {"guardianWeekLongestDay", "%1 was the longest day", "%1 foi o dia mais longo"},
    {"guardianWeekDayMeta", "%1 of screen time", "%1 de tela"},
    {"guardianWeekDayMetaCategory", "%1 of screen time, %2 on %3", "%1 de tela, %2 em %3"},
    {"guardianWeekModeKeptOne", "1 day with the %1 mode kept", "1 dia com o modo %1 cumprido"},
    {"guardianWeekModeKept", "%2 days with the %1 mode kept", "%2 dias com o modo %1 cumprido"},
    {"guardianWeekStreak", "%1 days in a row", "%1 dias seguidos"},
    {"guardianWeekNoHighlights", "Nothing to highlight this week yet.", "Nada a destacar nesta semana ainda."},
    {"guardianWeekSend", "Send to my e-mail", "Enviar para o meu e-mail"},
    {"guardianWeekEmailNote", "The e-mail report covers every device you look after, not just this one.",
     "O relatório por e-mail inclui todos os aparelhos que você acompanha, e não só este."},
    {"guardianWeekNoteQueued", "Request received. The report reaches your e-mail in a few minutes.",
     "Pedido registrado. O relatório chega no seu e-mail em poucos minutos."},
    {"guardianWeekNoteTryLater", "Today's report sending is full. Try again later.",
     "O envio de relatórios de hoje está cheio. Tente de novo mais tarde."},
    {"guardianWeekNoteDailyLimit", "You've already asked for the most reports allowed today. Try again tomorrow.",
     "Você já pediu o máximo de relatórios de hoje. Tente de novo amanhã."},
    {"guardianWeekNoteConfirmEmail", "Confirm your account e-mail to receive the report.",
     "Confirme o e-mail da sua conta para receber o relatório."},
    {"guardianWeekNoteNoData", "No device sent data this week, so the e-mail would be empty.",
     "Nenhum aparelho mandou dados nesta semana, e o e-mail sairia vazio."},
    {"guardianWeekNoteNotGuardian", "Only a guardian in the family can ask for the report.",
     "Só quem é responsável na família pode pedir o relatório."},
    {"guardianWeekNoteNotReady", "E-mail delivery isn't on yet. The button starts working once it is.",
     "O envio por e-mail ainda não está ligado. O botão passa a funcionar quando estiver."},
    {"guardianWeekNoteRefused", "Couldn't request the report. Try again later.",
     "Não deu para pedir o relatório. Tente de novo mais tarde."},
    {"guardianWeekNoteOffline", "No connection to the server. Try again when there's internet.",
     "Sem conexão com o servidor. Tente de novo quando houver internet."},
    {"guardianWeekNoteSignedOut", "Sign in to your account to ask for the report.",
     "Entre na sua conta para pedir o relatório."},
    {"guardianWeekNoteLocalMode", "This app isn't connected to the cloud, and the report comes from there.",
     "Este app não está ligado à nuvem, e o relatório sai de lá."},
    // grant-time sheet
    {"grantTimeTitle", "What to release", "O que liberar"},
    {"grantTimeSubtitle", "Only what is blocked on this device shows up here.",
     "Só o que está bloqueado neste aparelho aparece aqui."},
    {"grantTimePill", "%1 min", "%1 min"},
    {"grantTimeErrorTitle", "Couldn't load this", "Não foi possível carregar"},
    {"grantTimeFailure", "Could not release: %1", "Não foi possível liberar: %1"},
    {"grantTimeLocalMode", "this app isn't connected to the cloud, and time is released through it.",
     "este app não está ligado à nuvem, e é por ela que o tempo é liberado."},
    {"grantTimeSignedOut", "sign in to your account to release time.", "entre na sua conta para liberar tempo."},
    {"grantTimeOffline", "no connection to the server. Try again when there's internet.",
     "sem conexão com o servidor. Tente de novo quando houver internet."},
    {"grantTimeServer", "the server didn't take the release. Try again in a moment.",
     "o servidor não aceitou a liberação. Tente de novo daqui a pouco."},
    {"grantTimeUnknown", "something went wrong. Try again.", "algo deu errado. Tente de novo."},
    {"grantTimeEmpty", "There is nothing blocked on this device to release.",
     "Não há nada bloqueado neste aparelho para liberar."},
    {"grantTimeReleased", "%1 released for %2 minutes.", "%1 liberado por %2 minutos."},
});

// The first form is null in both languages: there is no wording for zero scheduled days, so the
// key is meant for counts from 1 up, and a caller has to deal with zero before asking. Counts of 1
// and 5 give "out of 1 scheduled day this week" and "out of 5 scheduled days this week". The text
// is a fragment that reads on from another statement, such as the days a mode was kept, which is
// why it has no capital and no full stop.
const bool registeredPlurals_guardian_week = registerPlurals({
    {"guardianWeekScheduled",
     {nullptr, "out of 1 scheduled day this week", "out of %1 scheduled days this week"},
     {nullptr, "de 1 dia com horário na semana", "de %1 dias com horário na semana"}},
});

}  // namespace
}  // namespace murvello::l10n
