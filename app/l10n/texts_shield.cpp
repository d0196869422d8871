// Texts of the shield and of the Breath spend sheet. The credit is "Breath"
// in English and "Vezedo" in Portuguese.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Rows are key, English, Portuguese, registered as a side effect of initialising the bool. Where a
// row has two slots their numbers carry the meaning: shieldAvailableExpiring with 10 and 3 reads
// "available · 10 expire in 3 h", so swapping %1 and %2 in one language would mix up minutes and
// hours there. The Spoken rows spell out what the short ones abbreviate, "4 s" against "Breathing:
// 4 seconds left", and the two should change together. shieldTradeFailed tells the user that
// nothing was spent, so it fits only failures that leave the balance untouched. The escaped quotes
// in shieldRuleLine are shown around the rule's name.
const bool registered_shield = registerTexts({
    // The shield.
    {"shieldBadge", "HELD BY THE SHIELD", "SEGURADO PELO ESCUDO"},
    {"shieldHeadline", "%1 is blocked right now", "O %1 está bloqueado agora"},
    {"shieldRuleLine", "Rule \"%1\" · %2", "Regra \"%1\" · %2"},
    {"shieldSeconds", "%1 s", "%1 s"},
    {"shieldBreathe", "BREATHE", "RESPIRE"},
    {"shieldBreathingSpoken", "Breathing: %1 seconds left", "Respiração: faltam %1 segundos"},
    {"shieldRingNote", "The option to spend Breath unlocks when the breathing ends.",
     "A opção de gastar Vezedo destrava quando a respiração terminar."},
    {"shieldSpend", "Spend %1 min of Breath · %2 left", "Usar %1 min de Vezedo · restam %2"},
    {"shieldBalanceLow", "Not enough Breath — earn more in Tasks", "Sem Vezedo suficiente — ganhe mais em Tarefas"},
    {"shieldSupervised", "This device is supervised. Only the guardian can unlock it.",
     "Este aparelho é supervisionado. Só o responsável pode liberar."},
    {"shieldBack", "Back to focus", "Voltar ao foco"},
    {"shieldFooter", "Going back now keeps the deal you made with yourself.",
     "Voltar agora mantém o combinado que você fez com você."},
    {"shieldNoTarget", "We could not identify what to unlock here.",
     "Não foi possível identificar o que liberar aqui."},
    {"shieldUnlocked", "Unlocked for %1 min.", "Liberado por %1 min."},

    // The spend sheet, its button and its pill.
    {"shieldSpendTitle", "Trade Breath for a pause", "Trocar Vezedo por pausa"},
    {"shieldSpendSentence", "%1 opens for the time you traded and closes itself. No guilt — you paid with focus.",
     "O %1 abre pelo tempo trocado e fecha sozinho. Sem culpa — você pagou com foco."},
    {"shieldScopeCategory", "This opens the whole %1 category for the same time — it is the rule that blocked you.",
     "Isso libera a categoria %1 inteira pelo mesmo tempo — é a regra que barrou."},
    {"shieldScopeDomain", "This opens %1 and every subdomain — without that, the page would not load fully.",
     "Isso libera %1 e todos os subdomínios — sem isso, a página não carregaria inteira."},
    {"shieldBalanceMinutes", "%1 min", "%1 min"},
    {"shieldAvailable", "available", "disponíveis"},
    {"shieldAvailableExpiring", "available · %1 expire in %2 h", "disponíveis · %1 expiram em %2 h"},
    {"shieldTileMin", "min", "min"},
    {"shieldTileSpoken", "Unlock for %1 minutes", "Liberar por %1 minutos"},
    {"shieldConfirmTrade", "Confirm trade · %1 will remain", "Confirmar troca · restarão %1"},
    {"shieldEmptyTitle", "No Breath to trade", "Sem Vezedo para trocar"},
    {"shieldEmptyBody", "Breath comes from focus sessions and proofs you complete. Nothing here can be bought.",
     "Vezedo vem de sessões de foco e provas cumpridas. Nada aqui se compra."},
    {"shieldCancel", "Cancel", "Cancelar"},
    {"shieldTradeFailed", "Could not trade right now. Your Breath was not spent.",
     "Não foi possível trocar agora. Seu Vezedo não foi gasto."},
    {"shieldUnlockWithBreath", "Unlock with Breath", "Liberar com Vezedo"},
    {"shieldUnlockWithBreathFor", "Unlock with Breath: %1", "Liberar com Vezedo: %1"},
    {"shieldCreditPill", "open · %1", "liberado · %1"},
});

}  // namespace
}  // namespace murvello::l10n
