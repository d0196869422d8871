// Texts of the permissions step and of the usage-access disclosure.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers the wording for the permissions step and the explanation shown before usage access is
// allowed, with fixed texts in one call and one counted phrase in another. The explanation has two
// variants, one for a supervised device and one for personal use, told apart by Supervised and
// Personal in the keys. They make different statements about where data goes, so showing a row
// from the wrong variant would misinform the reader. Both calls run at static initialisation, and
// neither depends on the other.
const bool registered_permissions = registerTexts({
    {"permissionsKicker", "PERMISSIONS", "PERMISSÕES"},
    {"permissionsTitle", "What the blocking needs", "O que o bloqueio precisa"},
    {"permissionsGrantedOne", "%1 of 1 granted", "%1 de 1 concedida"},
    {"permissionsGrantedOther", "%1 of %2 granted", "%1 de %2 concedidas"},
    {"permissionsProgressSemantics", "%1 of %2 permissions granted", "%1 de %2 permissões concedidas"},
    {"permissionsEssential", "ESSENTIAL", "ESSENCIAIS"},
    {"permissionsRecommended", "RECOMMENDED", "RECOMENDADAS"},
    {"permissionsOn", "on", "ativa"},
    {"permissionsGrant", "Grant", "Conceder"},
    {"permissionsInSettings", "in settings", "nas configurações"},
    {"permissionsPrivacy", "No content is collected. Blocking runs on the device, even with no internet.",
     "Nenhum conteúdo é coletado. O bloqueio roda no aparelho, mesmo sem internet."},
    {"permissionsSeeLimits", "see limits", "ver limites"},
    {"permissionsGrantFailure", "Couldn't open the permission screen: %1",
     "Não foi possível abrir a tela de permissão: %1"},
    {"permissionsUsageTitle", "Usage access", "Acesso a dados de uso"},
    {"permissionsUsageHeading", "What the app reads and who sees it", "O que o app lê e quem vê"},
    {"permissionsUsageIntroOn",
     "Usage access is already on for this device. See below what is read and who sees it: Allow records your yes "
     "without opening any Android screen.",
     "O Acesso a dados de uso já está ligado neste aparelho. Veja abaixo o que é lido e quem vê: Permitir registra o "
     "seu sim, sem abrir nenhuma tela do Android."},
    {"permissionsUsageIntroOff",
     "Allow opens the Android screen where you turn on Usage access for Murvello. It's how the app measures each "
     "app's time for the daily limit.",
     "Permitir abre a tela do Android onde você liga o Acesso a dados de uso do Murvello. É com ele que o app mede o "
     "tempo de cada app para o limite diário."},
    {"permissionsUsageRead", "WHAT IS READ", "O QUE É LIDO"},
    {"permissionsUsageNotRead", "WHAT IS NOT READ", "O QUE NÃO É LIDO"},
    {"permissionsUsageNotReadItem", "What shows up inside apps, such as messages and photos.",
     "O que aparece dentro dos apps, como mensagens e fotos."},
    {"permissionsUsageWho", "WHO SEES IT", "QUEM VÊ"},
    {"permissionsUsageNoteSupervised",
     "Whoever looks after you sees how long each app stays open, the list of apps and the blocked attempts, with the "
     "rule or limit that blocked each one. This data goes over the internet to the guardians in your family, and other "
     "family members don't see it.",
     "Quem cuida de você vê quanto tempo cada app fica aberto, a lista de apps e as tentativas barradas, com a regra "
     "ou o limite que barrou cada uma. Esses dados vão pela internet para os responsáveis da sua família, e outras "
     "pessoas da família não os veem."},
    {"permissionsUsageNotePersonal",
     "It stays on this device only. It's used to measure the daily app limit, and none of it goes to the internet.",
     "Fica só neste aparelho. Serve para medir o limite diário dos apps, e nada disso vai para a internet."},
    {"permissionsUsageAllow", "Allow", "Permitir"},
    {"permissionsUsageNotNow", "Not now", "Agora não"},
    {"permissionsUsageSupervised1",
     "Which apps were open, for how many seconds and how many times they were opened, added up hour by hour, and the "
     "device's time zone, so the day turns over at the right time.",
     "Quais apps ficaram abertos, por quantos segundos e quantas vezes foram abertos, somados hora a hora, e o fuso "
     "horário do aparelho, para o dia virar na hora certa."},
    {"permissionsUsageSupervised2",
     "The list of installed apps: the name, the category the app itself declares (game, video, social), whether it's "
     "a system app and when each one shows up on or drops off the list.",
     "A lista de apps instalados: o nome, a categoria que o próprio app declara (jogo, vídeo, social), se é um app do "
     "sistema e quando cada um aparece ou some da lista."},
    {"permissionsUsageSupervised3",
     "Attempts to open what is blocked: which app or which site category, when, and which of the guardian's rules, "
     "modes or time limits blocked it.",
     "As tentativas de abrir o que está bloqueado: qual app ou qual categoria de site, quando, e qual regra, modo ou "
     "limite de tempo do responsável barrou."},
    {"permissionsUsageSupervised4",
     "Website addresses don't leave the device: the filter reads them here to block them, and whoever looks after you "
     "only sees the category.",
     "Os endereços dos sites não saem do aparelho: o filtro os lê aqui para bloquear, e quem cuida de você vê só a "
     "categoria."},
    {"permissionsUsagePersonal2",
     "The list of installed apps: the name, the category the app itself declares (game, video, social) and whether "
     "it's a system app.",
     "A lista de apps instalados: o nome, a categoria que o próprio app declara (jogo, vídeo, social) e se é um app do "
     "sistema."},
    {"permissionsUsagePersonal3", "Attempts to open what is blocked: which app or which site, and when.",
     "As tentativas de abrir o que está bloqueado: qual app ou qual site, e quando."},
    {"permissionsUsagePersonal4", "Blocked sites are recorded on this device only.",
     "Os sites barrados ficam registrados só neste aparelho."},
});

// The phrase changes its shape and not just its number: for one, it is "the essential one" with no
// digit, and for three it becomes "the 3 essential ones". It starts in lower case and has no full
// stop, so it is worded to sit inside a longer sentence. Zero has no form in either language,
// hence the nullptr.
const bool plurals_permissions = registerPlurals({
    {"permissionsEssentialCount", {nullptr, "the essential one", "the %1 essential ones"},
     {nullptr, "a essencial", "as %1 essenciais"}},
});

}  // namespace
}  // namespace murvello::l10n
