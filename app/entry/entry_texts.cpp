#include "l10n/catalogue.h"

namespace murvello {

namespace {

// The texts of the root screen's own layers: the window buttons, the storage
// notice and the notice of services not yet composed.
const bool kRegistered = l10n::registerTexts({
    {"appTitleBarMinimize", "Minimize", "Minimizar"},
    {"appTitleBarMaximize", "Maximize or restore", "Maximizar ou restaurar"},
    {"appTitleBarClose", "Close", "Fechar"},
    {"appStorageEphemeralNotice",
     "No storage on this device: nothing you set up now will be kept, and the app will ask you to set it up "
     "again next time you open it.",
     "Sem memória neste aparelho: nada do que você configurar agora será guardado, e o aplicativo vai pedir a "
     "configuração de novo na próxima abertura."},
    {"appStorageDamagedNotice",
     "The data on this device was damaged and set aside: the app started over, so set it up again. The damaged "
     "copy stays in the app's folder.",
     "Os dados deste aparelho estavam danificados e foram postos de lado: o aplicativo começou do zero, então "
     "configure-o de novo. A cópia danificada fica guardada na pasta do aplicativo."},
    {"appStorageReadOnlyNotice",
     "This device's data can be read but not saved: what you see is yours, but changes you make now will be lost "
     "when the app closes.",
     "Os dados deste aparelho podem ser lidos, mas não gravados: o que você vê é seu, mas as mudanças feitas agora "
     "se perdem quando o aplicativo fechar."},
    {"appPendingServices", "Development build: services not integrated yet: %1",
     "Versão de desenvolvimento: serviços ainda não integrados: %1"},
});

}  // namespace

}  // namespace murvello
