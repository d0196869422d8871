// Texts of the personal home.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// homeModeOn, homeModeUntil and homeModeUntilDay take one, two and three values, so the key has to
// match what is known: "Study" and "22:00" give "Study until 22:00". homeModesSeparator carries
// its own spaces for joining several modes. homeSpendAmount already holds the minus sign, written
// as an escape because it is U+2212 and not a hyphen, so the caller passes 15, not -15, to get one
// sign. homeTaskNamed, homeTaskDone, homeFocus, homeSpend and homeCreditSubtitle repeat the
// wording of gamification keys under keys of their own; a change to one does not reach the other.
const bool registered_home = registerTexts({
    {"homeTitle", "Home", "Início"},
    {"homeShortcutLabel", "Open %1", "Abrir %1"},
    {"homeProtectionHeader", "PROTECTION", "PROTEÇÃO"},
    {"homeShortcutBlocking", "Blocking", "Bloqueio"},
    {"homeModeOn", "%1 on", "%1 ligado"},
    {"homeModeUntil", "%1 until %2", "%1 até %2"},
    {"homeModeUntilDay", "%1 until %2, %3", "%1 até %2, %3"},
    {"homeModesSeparator", " · ", " · "},
    {"homeUsageHeader", "SCREEN TIME TODAY", "TEMPO DE TELA HOJE"},
    {"homeShortcutStats", "Stats", "Estatísticas"},
    {"homeNotMeasured", "This device doesn't measure screen time. Measuring happens on Android phones.",
     "Este aparelho não mede o tempo de tela. A medição fica no celular Android."},
    {"homeAccessTitle", "See your screen time here", "Veja seu tempo de tela aqui"},
    {"homeAccessBody",
     "With Usage access, Home shows how long you spent in apps today. It stays on this device.",
     "Com o Acesso a dados de uso, o Início mostra quanto tempo você passou nos apps hoje. Fica só neste aparelho."},
    {"homeAccessButton", "Allow access", "Permitir acesso"},
    {"homeFailureTitle", "Couldn't read today's screen time.", "Não deu para ler o tempo de hoje."},
    {"homeFailureButton", "Try again", "Tentar de novo"},
    {"homeTasksHeader", "TODAY'S TASKS", "TAREFAS DE HOJE"},
    {"homeTasksCount", "%1 OF %2", "%1 DE %2"},
    {"homeShortcutTasks", "Tasks", "Tarefas"},
    {"homeReward", "+%1 Breath", "+%1 de Vezedo"},
    {"homeTaskDoneTapped", "Done today · earned %1 min of Breath", "Concluída hoje · rendeu %1 min de Vezedo"},
    {"homeNowHeader", "NOW", "AGORA"},
    // The credit is called Breath in English.
    {"homeCreditSubtitle", "opened with Breath", "liberado com Vezedo"},
    {"homeCreditLabel", "%1 open for %2 more", "%1 liberado por mais %2"},
    {"homeActivityHeader", "LATEST ACTIVITY", "ÚLTIMA ATIVIDADE"},
    {"homeBlocked", "%1 blocked", "%1 bloqueado"},
    {"homeBlockedQuota", "daily limit reached", "limite diário esgotado"},
    {"homeBlockedMode", "%1 mode", "modo %1"},
    {"homeTaskNamed", "Task · %1", "Tarefa · %1"},
    {"homeTaskDone", "Task done", "Tarefa concluída"},
    {"homeFocus", "Focus session", "Sessão de foco"},
    {"homeSpend", "Traded for a pause", "Troca por pausa"},
    {"homeSpendAmount", "\u2212%1 min", "\u2212%1 min"},
});

}  // namespace
}  // namespace murvello::l10n
