// Texts of the kid guardian area's pause and the kid home's usage-access
// row.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers the guardian pause and usage-access wording at static initialisation, in rows of key,
// English and Portuguese. The length of the pause is written out as one hour in both
// kidGuardianPauseBody and kidGuardianPaused, with no marker to fill, so a different duration
// means editing four strings together. The label and the button carry the same words under
// separate keys, which lets one change without the other.
const bool registered_kid_extras = registerTexts({
    {"kidGuardianPauseLabel", "Pause with PIN", "Pausar com PIN"},
    {"kidGuardianPauseBody", "Pauses protection on this device for one hour. It comes back on its own.",
     "Pausa a proteção deste aparelho por uma hora. Depois ela volta sozinha."},
    {"kidGuardianPauseButton", "Pause with PIN", "Pausar com PIN"},
    {"kidGuardianPaused", "Protection paused for one hour", "Proteção pausada por uma hora"},

    {"kidUsageTitle", "Usage access", "Acesso a dados de uso"},
    {"kidUsageBody", "Before usage time goes to whoever looks after you, see what is read and who sees it.",
     "Antes de o tempo de uso ir para quem cuida de você, veja o que é lido e quem vê."},
    {"kidUsageSee", "See what is read", "Ver o que é lido"},
});

}  // namespace
}  // namespace murvello::l10n
