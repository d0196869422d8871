// Texts of the cards that offer a newer build (settings and the kid home).
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Rows are key, English, Portuguese, with the kid rows worded more simply than the update rows. In
// updateDownloading the last percent sign is literal and follows the slot, so 42 gives
// "Downloading… 42%"; the value must come without a sign of its own. updateBodyCommitted names the
// Android install screen, so it suits only that platform.
const bool registered_update = registerTexts({
    {"updateTitle", "Update available", "Atualização disponível"},
    {"updateBody", "Version %1. It installs over the current one — nothing you set up is lost.",
     "Versão %1. Instala por cima da que está aqui: nada do que você configurou se perde."},
    {"updateBodyCommitted",
     "Confirm the install on the screen Android opened. The app will close and reopen, already updated.",
     "Confirme a instalação na tela que o Android abriu. O aplicativo vai fechar e abrir de novo, já atualizado."},
    {"updateFootnote", "Running now: %1", "Instalada agora: %1"},
    {"updateDownloadAndInstall", "Download and install (%1)", "Baixar e instalar (%1)"},
    {"updateInstallNow", "Install now", "Instalar agora"},
    {"updateDownloading", "Downloading… %1%", "Baixando… %1%"},
    {"kidUpdateNew", "There is a new version!", "Tem uma versão nova!"},
    {"kidUpdateBody", "Updating makes the app better. Nothing you earned is lost.",
     "Atualizar deixa o aplicativo melhor. Nada do que você ganhou se perde."},
});

}  // namespace
}  // namespace murvello::l10n
