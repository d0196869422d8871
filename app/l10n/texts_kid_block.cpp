// Texts of the kid block screen: why something is blocked, when it opens,
// earning and trading coins, and asking the guardian for more time.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Adds the block screen's wording to the catalogue as a side effect of initialising a
// namespace-scope constant, so no function has to be called for it. Each row gives a key, then the
// English text, then the Portuguese one; position alone tells the languages apart, so swapping two
// strings compiles and puts each under the wrong language. The order in which different source
// files initialise their globals is not fixed, so registerTexts has to work whichever file calls
// it first. The constant has internal linkage and is not read here; it exists to make the call
// happen.
const bool registered_kid_block = registerTexts({
    {"kidBlockTitleQuota", "Today's time is up", "O tempo de hoje acabou"},
    {"kidBlockTitleMode", "%1 mode", "Modo %1"},
    {"kidBlockTitleSchedule", "Outside the agreed hours", "Fora do horário combinado"},
    {"kidBlockTitleSite", "This site is blocked right now", "Este site está bloqueado agora"},
    {"kidBlockTitleApp", "This app is blocked right now", "Este app está bloqueado agora"},

    {"kidBlockMessageNoName", "This app is blocked by this device's rules.",
     "Este app está bloqueado pelas regras deste aparelho."},
    {"kidBlockMessageMode", "%1 stays away while this mode is on.",
     "%1 fica guardado enquanto este modo estiver ligado."},
    {"kidBlockMessageQuota", "You already used today's agreed time for %1.",
     "Você já usou o tempo combinado para %1 hoje."},
    {"kidBlockMessageSchedule", "%1 is outside the agreed hours right now.",
     "%1 está fora do horário combinado agora."},
    {"kidBlockMessageRules", "%1 is blocked by this device's rules.", "%1 está bloqueado pelas regras deste aparelho."},

    {"kidBlockOpens", "OPENS", "LIBERA"},
    {"kidBlockOpensAt", "at %1", "às %1"},
    {"kidBlockOpensTomorrow", "tomorrow", "amanhã"},

    {"kidBlockEarnTitle", "Earn time now", "Ganhe tempo agora"},
    {"kidBlockCoins", "%1 coins", "%1 moedas"},
    {"kidBlockLessons", "Lessons", "Lições"},
    {"kidBlockLessonsBody", "5 questions from your grade", "5 perguntas do seu ano"},
    {"kidBlockGames", "Games", "Jogos"},
    {"kidBlockGamesBody", "5 logic rounds", "5 rodadas de lógica"},
    {"kidBlockCoinsNote",
     "Coins count when the daily time runs out. This block is a different one, and it ends on its own.",
     "As moedas valem quando o tempo do dia acaba. Este bloqueio é outro, e ele passa sozinho."},

    {"kidBlockNotAnApp", "This block is not about one app, so there is no time to ask for.",
     "Este bloqueio não é de um app, então não dá para pedir tempo para ele."},
    {"kidBlockGuardian", "I'm the guardian", "Sou o responsável"},

    {"kidBlockAsk", "Ask for 15 minutes", "Pedir 15 minutos"},
    {"kidBlockAskSending", "Sending your request…", "Enviando o pedido…"},
    {"kidBlockAskSent", "Request sent", "Pedido enviado"},
    {"kidBlockAskGoodUntil", "Good until %1.", "Vale até às %1."},
    {"kidBlockAskNotConfigured", "This device cannot ask for time. Talk to the grown-up who looks after you.",
     "Este aparelho não pede tempo. Fale com quem cuida de você."},
    {"kidBlockAskNotSupervised", "This device has no guardian rules yet, so there is nobody to ask.",
     "Este aparelho ainda não tem regras de quem cuida de você, então não há a quem pedir."},
    {"kidBlockAskNotBlocked", "This app is not in a rule from the grown-up who looks after you.",
     "Este app não está numa regra de quem cuida de você."},
    {"kidBlockAskSiteNotBlocked", "This site is not in a rule from the grown-up who looks after you.",
     "Este site não está numa regra de quem cuida de você."},
    {"kidBlockAskWaiting", "Waiting for an answer from the grown-up who looks after you.",
     "Esperando a resposta de quem cuida de você."},
    {"kidBlockAskAgainAt", "You can ask again at %1.", "Dá para pedir de novo às %1."},
    {"kidBlockAskOffline", "No internet right now, so the request did not go out. Try again.",
     "Sem internet agora: o pedido não saiu. Tente de novo."},
    {"kidBlockAskLeftFamily", "This device left the family, so there is nobody to ask.",
     "Este aparelho saiu da família, então não há a quem pedir."},
    {"kidBlockAskFailed", "The request did not go through. Try again.", "Não deu para pedir agora. Tente de novo."},

    {"kidBlockStateReleased", "Unblocked for %1 minutes", "Liberado por %1 minutos"},
    {"kidBlockOpenUntil", "Open until %1.", "Liberado até às %1."},
    {"kidBlockMessageOpenUntil", "%1 is open until %2.", "%1 está liberado até às %2."},
    {"kidBlockStateDenied", "Not this time. You can ask again later.",
     "Desta vez não deu. Dá para pedir de novo mais tarde."},
    {"kidBlockStateExpired", "Nobody answered in time. You can ask again.",
     "Ninguém respondeu a tempo. Dá para pedir de novo."},
    {"kidBlockStateNotApplied", "The release did not reach this device. Ask again.",
     "A liberação não chegou a este aparelho. Peça de novo."},
});

}  // namespace
}  // namespace murvello::l10n
