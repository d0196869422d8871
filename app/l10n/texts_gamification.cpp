// Texts of the credit economy: refusals of a spend, task outcomes, the ledger,
// the balance pill and the focus card. The credit is "Breath" in English and
// "Vezedo" in Portuguese, never the other way round.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// The variable has a name of its own because unnamed namespaces merge when sources are compiled
// together, and two equal names would then clash. Rows with %1 need format(); read as a plain
// property, they would show the marker. With 15, gamificationFocusStart reads "Start · earns +15
// Breath" and "Começar · rende +15 de Vezedo", so the caller passes a bare number without sign or
// unit. Adjacent literals, as in gamificationFocusAbandonBody, join into one text: the space
// before the break has to stay, and a comma between them would turn the second half into a
// separate field.
const bool registered_gamification = registerTexts({
    // Refusals of a spend, in the order of their reasons.
    {"gamificationRefusedDocumentUnknown",
     "We don't know yet what is in force on this device. Try again in a few seconds.",
     "Ainda não sabemos o que está valendo neste aparelho. Tente de novo em alguns segundos."},
    {"gamificationRefusedInvalidAmount", "That amount of minutes is not available for trading.",
     "Essa quantidade de minutos não está disponível para troca."},
    {"gamificationRefusedClockRolledBack",
     "This device's clock is behind. Fix the date and time to trade Breath.",
     "O relógio do aparelho está atrasado. Acerte a data e a hora para trocar Vezedo."},
    {"gamificationRefusedAlreadyCredited", "This block is already open under a running credit.",
     "Esse bloqueio já está liberado por um crédito em andamento."},
    {"gamificationRefusedParentalMode", "In parental mode, only the guardian decides what gets unlocked.",
     "No modo parental, só o responsável decide o que fica liberado."},
    {"gamificationRefusedFocusSessionActive",
     "Finish or abandon the focus session before trading Breath for more time.",
     "Termine ou abandone a sessão de foco antes de trocar Vezedo por mais tempo."},
    {"gamificationRefusedInsufficientBalance", "Not enough Breath for this trade.",
     "Vezedo insuficiente para essa troca."},

    // What a task completion tells the user.
    {"gamificationTaskUnavailable", "Couldn't record this task right now.",
     "Não foi possível registrar essa tarefa agora."},
    {"gamificationTaskNotDueToday", "This task only counts on weekdays.", "Esta tarefa vale só nos dias úteis."},
    {"gamificationTaskWalletFull", "Your wallet is full. Spend some Breath and the task still counts today.",
     "Sua carteira está cheia. Gaste um pouco de Vezedo e a tarefa continua valendo hoje."},

    // Balance pill and ledger.
    {"gamificationBalanceSemantics", "Breath available: %1 minutes. Tap for the ledger.",
     "Vezedo disponível: %1 minutos. Tocar para ver o extrato."},
    {"gamificationLedgerTitle", "Breath ledger", "Extrato de Vezedo"},
    {"gamificationLedgerEmpty", "No movement yet.", "Nenhum movimento ainda."},
    {"gamificationLedgerTask", "Task · %1", "Tarefa · %1"},
    {"gamificationLedgerTaskDone", "Task done", "Tarefa concluída"},
    {"gamificationLedgerFocus", "Focus session", "Sessão de foco"},
    {"gamificationLedgerSpend", "Traded for a pause", "Troca por pausa"},

    // Focus card.
    {"gamificationFocusRunning", "running · stay here", "em andamento · não saia daqui"},
    {"gamificationFocusIdle", "deep session · the phone becomes a rock", "sessão profunda · celular vira pedra"},
    {"gamificationFocusAdded", "+%1 min of Breath added.", "+%1 min de Vezedo na conta."},
    {"gamificationFocusChoiceSemantics", "%1 minute session", "Sessão de %1 minutos"},
    {"gamificationFocusStart", "Start · earns +%1 Breath", "Começar · rende +%1 de Vezedo"},
    {"gamificationFocusAbandon", "Abandon session", "Abandonar sessão"},
    {"gamificationFocusAbandonTitle", "Abandon the session?", "Abandonar a sessão?"},
    {"gamificationFocusAbandonBody",
     "Without the full session there's no Breath — but nothing is taken away. You can start again whenever "
     "you like.",
     "Sem a sessão inteira não há Vezedo — mas nada é descontado. Você pode recomeçar quando quiser."},
    {"gamificationFocusAbandonConfirm", "Abandon", "Abandonar"},

    // Texts of other screens that name the credit; English says "Breath".
    {"gamificationCreditSubtitle", "opened with Breath", "liberado com Vezedo"},
    {"gamificationPauseChoices", "You choose how to pause: a wait, a PIN or spending Breath.",
     "Você escolhe como pausar: espera, PIN ou Vezedo."},
    {"gamificationDeletesLocalProgress", "On this device: your Breath, your tasks and your focus sessions",
     "Neste aparelho: seu Vezedo, suas tarefas e suas sessões de foco"},
});

}  // namespace
}  // namespace murvello::l10n
