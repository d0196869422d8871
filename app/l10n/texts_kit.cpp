// Texts of the component kit.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers wording shared by reusable components: loading and failure states, theme names and PIN
// fields, each row holding a key, the English text and the Portuguese text. The call runs while
// globals are initialised, and the constant only gives it a place to run. Long texts are split
// into adjacent literals that the compiler joins with nothing between them, so the space at the
// end of a piece such as "reinstall " is what keeps two words apart. The 6 to 8 digit range is
// spelled out in both kitPinLength and kitPinRule, so a new range must be changed in both rows and
// both languages. Several texts also make promises, for example that blocking keeps working or
// that the PIN is not stored, and they must stay true to the behaviour.
const bool registered_kit = registerTexts({
    {"folegoMinutes", "%1 min", "%1 min"},
    {"tasksRewardSemantics", "Earns %1 minutes of Breath", "Rende %1 minutos de Vezedo"},
    {"kitBack", "Back", "Voltar"},
    {"kitCancel", "Cancel", "Cancelar"},
    {"kitLoading", "Loading…", "Carregando…"},
    {"kitLoadFailureTitle", "Couldn't load this", "Não foi possível carregar"},
    {"kitLoadFailureBody",
     "Check your connection and try again. Everything already set up keeps working.",
     "Verifique a conexão e tente de novo. O que já estava configurado continua valendo."},
    {"kitServerFaultBody",
     "The server couldn't do this right now. Try again later. Everything already set up keeps working.",
     "O servidor não conseguiu fazer isso agora. Tente de novo mais tarde. O que já estava configurado continua valendo."},
    {"kitServiceFaultBody",
     "This device's protection service didn't answer right now. Try again in a moment.",
     "O serviço de proteção deste aparelho não respondeu agora. Tente de novo daqui a pouco."},
    {"kitStorageFaultTitle", "Couldn't read this device's data", "Não foi possível ler os dados deste aparelho"},
    {"kitStorageFaultBody",
     "The data kept on this device could not be read. Close and open the app; if it keeps happening, reinstall "
     "it. Blocking on this device keeps working meanwhile.",
     "Os dados guardados neste aparelho não puderam ser lidos. Feche e abra o aplicativo; se continuar assim, "
     "reinstale-o. O bloqueio neste aparelho segue valendo enquanto isso."},
    {"kitTryAgain", "Try again", "Tentar de novo"},
    {"kitThemeSystem", "System", "Sistema"},
    {"kitThemeLight", "Light", "Claro"},
    {"kitThemeDark", "Dark", "Escuro"},
    {"kitFillInField", "Fill in this field.", "Preencha este campo."},
    {"kitPinCurrent", "Current PIN", "PIN atual"},
    {"kitPinNew", "New PIN", "Novo PIN"},
    {"kitPinRepeat", "Repeat the new PIN", "Repita o novo PIN"},
    {"kitPinNumbersOnly", "Use numbers only.", "Use apenas números."},
    {"kitPinLength", "The PIN must be 6 to 8 digits long.", "O PIN precisa ter de 6 a 8 dígitos."},
    {"kitPinRule", "6 to 8 digits", "De 6 a 8 dígitos"},
    {"kitPinMustMatch", "Both fields must match.", "Os dois campos precisam ser iguais."},
    {"kitPinShow", "Show the PIN", "Mostrar o PIN"},
    {"kitPinHide", "Hide the PIN", "Ocultar o PIN"},
    {"kitPinStorageNote",
     "We don't store the PIN, only a code derived from it. That code travels with the rules to "
     "your family's devices, and the PIN can't be read back from it. Write the PIN down somewhere "
     "safe.",
     "Não guardamos o PIN, e sim um código derivado dele. Esse código vai junto com as regras "
     "para os aparelhos da família, e a partir dele não dá para ler o PIN. Anote o PIN em lugar "
     "seguro."},
});

}  // namespace
}  // namespace murvello::l10n
