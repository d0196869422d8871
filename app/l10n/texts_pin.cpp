// Texts of the PIN screen.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Registers the wording for setting, changing and confirming a PIN, and for what follows wrong
// tries, at static initialisation. Setting, changing and confirming each have their own title and
// button text, which have to be picked as a pair so that the screen names one action. In
// pinLockBody the wait comes through %1 in minutes, but the three wrong tries are written as a
// word, so a new attempt limit must be edited there in both languages. The texts for failures put
// the reason at the end through %1, after a colon.
const bool registered_pin = registerTexts({
    {"pinTitleChange", "Change PIN", "Trocar PIN"},
    {"pinTitleSet", "Set a PIN", "Definir PIN"},
    {"pinButtonChange", "Save new PIN", "Salvar novo PIN"},
    {"pinButtonSet", "Set PIN", "Definir PIN"},
    {"pinTitleConfirm", "Confirm your PIN", "Confirme seu PIN"},
    {"pinButtonConfirm", "Confirm PIN", "Confirmar PIN"},
    {"pinIntroConfirm", "The new rules use the PIN of this computer. Type it to confirm.",
     "As novas regras usam o PIN deste computador. Digite-o para confirmar."},
    {"pinIntro", "The PIN authorises pausing protection and changing rules in parental mode.",
     "O PIN autoriza pausar a proteção e mudar regras no modo parental."},
    {"pinLockTitle", "Out of attempts", "Tentativas esgotadas"},
    {"pinLockBody", "Three wrong tries in a row. Try again in %1 minutes or recover access by e-mail.",
     "Três erros seguidos. Tente de novo em %1 minutos ou recupere o acesso por e-mail."},
    {"pinRecoverTitle", "Recover access", "Recuperar acesso"},
    {"pinForgot", "Forgot the PIN", "Esqueci o PIN"},
    {"pinNote", "Until the PIN is changed, the current rules keep working on the device you look after.",
     "Enquanto o PIN não for trocado, as regras atuais continuam valendo no aparelho de quem você cuida."},
    {"pinSaveFailure", "Couldn't save the PIN: %1", "Não foi possível salvar o PIN: %1"},
    {"pinUpdated", "PIN updated", "PIN atualizado"},
    {"pinRecoverySent", "Link sent to %1.", "Link enviado para %1."},
    {"pinRecoveryFailed", "Could not send: %1", "Não foi possível enviar: %1"},
    {"pinRecoveryNoAccount",
     "E-mail recovery needs an account. Without one, the PIN only exists on this device and there is no way to resend "
     "it.",
     "A recuperação por e-mail precisa de uma conta. Sem conta, o PIN só existe neste aparelho e não há como "
     "reenviá-lo."},
});

// The number is the attempts still left, not those already used: two left gives "Wrong PIN. 2
// attempts left." and one left uses the singular form, where Portuguese also changes "restantes"
// to "restante". There is no zero form, as the nullptr shows; running out of attempts is worded by
// pinLockTitle and pinLockBody instead.
const bool plurals_pin = registerPlurals({
    {"pinWrong", {nullptr, "Wrong PIN. 1 attempt left.", "Wrong PIN. %1 attempts left."},
     {nullptr, "PIN incorreto. 1 tentativa restante.", "PIN incorreto. %1 tentativas restantes."}},
});

}  // namespace
}  // namespace murvello::l10n
