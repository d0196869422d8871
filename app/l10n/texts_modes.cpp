// Texts of the modes pane and the mode editor.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers the wording for listing, editing and deleting modes, as rows of key, English and
// Portuguese handed over while globals are initialised. Three rows take a name through %1, and its
// place differs by language: "Study" gives "Study mode" from modesSwitchLabel, while "Estudo"
// gives "Modo Estudo". That is why the whole phrase is one text and must not be pieced together
// from a name and a separate word. The two notes describe opposite cases, a mode that holds all
// day and one limited to chosen hours, so only one of them is true of a given mode at a time.
const bool registered_modes = registerTexts({
    {"modesCreate", "Create mode", "Criar modo"},
    {"modesEmptyTitle", "No modes yet", "Nenhum modo ainda"},
    {"modesEmptyBody",
     "A mode groups apps blocked at set times, like Study on weekday evenings or Sleep late at night.",
     "Um modo junta apps bloqueados em horários, como Estudo nas noites de semana ou Sono de madrugada."},
    {"modesSwitchLabel", "%1 mode", "Modo %1"},
    {"modesEdit", "Edit", "Editar"},
    {"modesTitleNew", "New mode", "Novo modo"},
    {"modesTitleEdit", "Edit mode", "Editar modo"},
    {"modesNameLabel", "Mode name", "Nome do modo"},
    {"modesNameHint", "Study", "Estudo"},
    {"modesNameError", "Give the mode a name", "Dê um nome ao modo"},
    {"modesAllTimeNote", "The mode applies all day while it's on.",
     "O modo vale o dia todo enquanto estiver ligado."},
    {"modesChosenHoursNote", "Outside these hours, the mode's blocks don't apply.",
     "Fora dos horários, os bloqueios do modo não valem."},
    {"modesAppsKicker", "APPS BLOCKED IN THE MODE", "APPS BLOQUEADOS NO MODO"},
    {"modesExecutableLabel", "Executable", "Executável"},
    {"modesExecutableHint", "e.g.: game.exe", "ex.: jogo.exe"},
    {"modesAddApp", "Add app", "Incluir app"},
    {"modesChipRemove", "Take %1 out of the mode", "Tirar %1 do modo"},
    {"modesSave", "Save mode", "Salvar modo"},
    {"modesDelete", "Delete mode", "Apagar modo"},
    {"modesDeleteTitle", "Delete the %1 mode?", "Apagar o modo %1?"},
    {"modesDeleteBody", "Its apps stop being blocked during those hours. Blocks that always apply stay.",
     "Os apps dele deixam de ser bloqueados nesses horários. Os bloqueios que valem sempre continuam."},
    {"modesGone", "This mode no longer exists", "Este modo não existe mais"},
    {"modesGoneBody", "It may have been deleted on another device.", "Ele pode ter sido apagado em outro aparelho."},
    {"modesBack", "Back", "Voltar"},
});

}  // namespace
}  // namespace murvello::l10n
