// Texts of the sign-in, sign-up and new-password screens and their frame.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

const bool registered = registerTexts({
    // Frame and components.
    {"authBack", "Back", "Voltar"},
    {"authOr", "or", "ou"},
    {"authStrengthWeak", "Weak", "Fraca"},
    {"authStrengthFair", "Fair", "Razoável"},
    {"authStrengthGood", "Good", "Boa"},
    {"authStrengthStrong", "Strong", "Forte"},
    {"authStrengthLabel", "Password strength", "Força da senha"},
    {"authTermsBefore", "I've read and accept the ", "Li e aceito os "},
    {"authTermsLink", "Terms of Use", "Termos de Uso"},
    {"authTermsBetween", " and the ", " e a "},
    {"authPrivacyLink", "Privacy Policy", "Política de Privacidade"},
    {"authTermsAfter", ".", "."},
    {"authGoogle", "Continue with Google", "Continuar com Google"},
    // Fields and their messages.
    {"authEmailLabel", "Email", "E-mail"},
    {"authEmailHint", "you@example.com", "seu@exemplo.com"},
    {"authPasswordLabel", "Password", "Senha"},
    {"authNewPasswordHint", "at least 8 characters", "mínimo de 8 caracteres"},
    {"authShowPassword", "Show password", "Mostrar a senha"},
    {"authHidePassword", "Hide password", "Ocultar a senha"},
    {"authEmailEmpty", "Enter your email.", "Informe seu e-mail."},
    {"authEmailInvalid", "Enter a valid email.", "Digite um e-mail válido."},
    {"authPasswordEmpty", "Enter your password.", "Informe sua senha."},
    {"authPasswordShort", "The password needs at least 8 characters.", "A senha precisa ter pelo menos 8 caracteres."},
    {"authTermsRequired", "You need to accept the terms to continue.", "Você precisa aceitar os termos para continuar."},
    {"authCodeEmpty", "Enter the code we sent.", "Digite o código que enviamos."},
    {"authCodeLength", "The code has six digits.", "O código tem seis dígitos."},
    {"authAccountNoteDesktop", "Your account keeps your rules. The local service keeps blocking even with no internet.",
     "A conta guarda suas regras. O serviço local continua bloqueando mesmo sem internet."},
    // Sign-in.
    {"authSignInBandTitle", "Your attention,\nback again.", "Sua atenção,\nde volta."},
    {"authSignInPanelBody",
     "Offline-first blocking on phone and computer, with the same set of rules — and initiative that turns into access.",
     "Bloqueio offline-first no celular e no computador, com o mesmo conjunto de regras — e proatividade que vira "
     "acesso."},
    {"authSignInRow1Label", "PROTECTION", "PROTEÇÃO"},
    {"authSignInRow1Text", "Offline-first, always on", "Offline-first, sempre ativa"},
    {"authSignInRow2Label", "DEVICES", "APARELHOS"},
    {"authSignInRow2Text", "Android and Windows, one rule", "Android e Windows, uma regra"},
    {"authSignInRow3Label", "CURRENCY", "MOEDA"},
    {"authSignInRow3Text", "Breath — minutes you earn", "Vezedo — minutos que você ganha"},
    {"authSignInPanelFooter", "NO ADS · NO DATA SELLING · LGPD", "SEM ANÚNCIOS · SEM VENDA DE DADOS · LGPD"},
    {"authSignInTitle", "Sign in", "Entrar"},
    {"authSignInSubtitle", "Sync this computer with your account.", "Sincronize este computador com sua conta."},
    {"authConfirmWithCode", "Confirm with the code", "Confirmar com o código"},
    {"authResetSent", "We sent a link to %1 to reset your password.", "Enviamos um link para %1 redefinir sua senha."},
    {"authForgotPassword", "Forgot my password", "Esqueci minha senha"},
    {"authSignInButton", "Sign in", "Entrar"},
    {"authNewHere", "New here? ", "Novo por aqui? "},
    {"authCreateAccountLink", "Create account", "Criar conta"},
    // Sign-up.
    {"authSignUpBandTitle", "Less screen,\nmore day.", "Menos tela,\nmais dia."},
    {"authSignUpPanelBody",
     "Slipping resets nothing: you go back to the deal and keep going. What counts is what you do most days.",
     "Recair não zera nada: você volta ao combinado e segue. O que conta é o que você faz na maioria dos dias."},
    {"authSignUpRow1Label", "DAY 01", "DIA 01"},
    {"authSignUpRow1Text", "Protection on in two minutes", "Proteção ativa em dois minutos"},
    {"authSignUpRow2Label", "DAY 07", "DIA 07"},
    {"authSignUpRow2Text", "The first boredom stops hurting", "O primeiro tédio deixa de doer"},
    {"authSignUpRow3Label", "DAY 90", "DIA 90"},
    {"authSignUpRow3Text", "Attention back, no crutch", "Atenção de volta, sem muleta"},
    {"authSignUpFooterNote", "No ads, no selling your data.", "Nada de anúncio, nada de venda de dados."},
    {"authHaveAccount", "Already have an account? ", "Já tem conta? "},
    {"authSignInLink", "Sign in", "Entrar"},
    {"authSignUpTitle", "Create account", "Criar conta"},
    {"authSignUpSubtitle", "Free. One minute. Data in Brazil (LGPD).", "Grátis. Um minuto. Dados no Brasil (LGPD)."},
    {"authSignUpButton", "Create account", "Criar conta"},
    // E-mail confirmation.
    {"authConfirmTitle", "Check your email", "Confira seu e-mail"},
    {"authConfirmJustSent", "We sent a six-digit code to %1. It is valid for %2 minutes.",
     "Enviamos um código de seis dígitos para %1. Ele vale por %2 minutos."},
    {"authConfirmAlreadySent",
     "Use the six-digit code we already sent to %1. It is valid for %2 minutes — if that has passed, ask for another "
     "one below.",
     "Use o código de seis dígitos que já enviamos para %1. Ele vale por %2 minutos — se já passou, peça outro "
     "abaixo."},
    {"authCodeLabel", "Confirmation code", "Código de confirmação"},
    {"authCodeResent", "We sent another code to %1. Use the newest one: the previous code no longer works.",
     "Enviamos outro código para %1. Use o mais recente: o anterior deixou de valer."},
    {"authConfirmButton", "Confirm", "Confirmar"},
    {"authSpamHint", "Did not get it? Check your spam folder too.", "Não recebeu? Confira também o spam."},
    {"authResendIn", "Resend in %1", "Reenviar em %1"},
    {"authResendLink", "Resend code", "Reenviar código"},
    {"authAccountNoteCompact", "Your account keeps your rules and carries what you set up to your other devices.",
     "A conta guarda suas regras e leva o que você configurou para os outros aparelhos."},
    {"authGoToSignIn", "Go to sign in", "Ir para Entrar"},
    // New password.
    {"authResetTitle", "Set a new password", "Defina uma senha nova"},
    {"authResetSubtitle", "Choose the password you will use from now on to sign in to Murvello.",
     "Escolha a senha que você vai usar a partir de agora para entrar no Murvello."},
    {"authNewPasswordLabel", "New password", "Nova senha"},
    {"authSavePassword", "Save password", "Salvar senha"},
});

}  // namespace
}  // namespace murvello::l10n
