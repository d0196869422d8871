// Texts of the Stats tab.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Rows are key, English, Portuguese. No text here has a slot, so each is complete as stored. The
// period names from statsToday to statsSelectedPeriod are lower case in both languages, which
// suits the middle of a line but not the start of a sentence. statsWeekJoin is a separator whose
// outer spaces are part of the value: between 3 and 9 it gives "3 – 9" in English and "3 a 9" in
// Portuguese. Trimming it would run the two ends together.
const bool registered_stats = registerTexts({
    {"statsTitle", "Stats", "Estatísticas"},
    {"statsDay", "Day", "Dia"},
    {"statsWeek", "Week", "Semana"},
    {"statsMonth", "Month", "Mês"},
    {"statsPrevious", "Previous period", "Período anterior"},
    {"statsNext", "Next period", "Próximo período"},
    {"statsToday", "today", "hoje"},
    {"statsYesterday", "yesterday", "ontem"},
    {"statsThisWeek", "this week", "esta semana"},
    {"statsLastWeek", "last week", "semana passada"},
    {"statsThisMonth", "this month", "este mês"},
    {"statsLastMonth", "last month", "mês passado"},
    {"statsSelectedPeriod", "selected period", "período escolhido"},
    {"statsWeekJoin", " – ", " a "},
    {"statsNotMeasuredTitle", "This computer doesn't measure screen time", "Este computador não mede tempo de uso"},
    {"statsNotMeasuredBody",
     "Screen time per app is only measured on Android phones. Blocking and tasks work normally here.",
     "O tempo de tela por aplicativo só é medido no celular Android. Aqui, o bloqueio e as tarefas funcionam "
     "normalmente."},
    {"statsPermissionTitle", "Usage access is missing", "Falta o acesso ao uso"},
    {"statsPermissionBody",
     "To show screen time, Murvello needs to read how long each app was open. On this personal device, that stays "
     "here.",
     "Para mostrar o tempo de tela, o Murvello precisa ler quanto tempo cada app ficou aberto. Neste aparelho "
     "pessoal, isso fica só aqui."},
    {"statsPermissionButton", "Allow usage access", "Permitir acesso ao uso"},
});

}  // namespace
}  // namespace murvello::l10n
