/*
 * Turns backend failures into AuthFailure values that carry a Portuguese message, a code and,
 * where the text names one, a wait. guarded() sorts a caught exception by type: authentication
 * errors go through failureFromAuth() and authMessage(), table errors through tableMessage(), and
 * the rest get one general sentence. The two message functions try their cases in order and return
 * at the first match, so moving a case can change the answer. Without a match they hand back the
 * backend's own wording.
 */
#include "core/auth/auth_translation.h"

#include <QRegularExpression>

#include <typeinfo>

#include "core/state/errors.h"

namespace murvello::auth_translation {

namespace {

const QString kRateWait = QStringLiteral("Aguarde %1 segundos antes de pedir outro e-mail.");
const QString kBadCode = QStringLiteral("Código incorreto ou vencido. Confira os dígitos ou peça outro código.");
const QString kBadLogin = QStringLiteral("E-mail ou senha incorretos.");
const QString kShortPassword = QStringLiteral("A senha é curta demais. Use pelo menos 6 caracteres.");

// The digits of the first "after N second(s)", when they read as a whole number.
std::optional<qint64> waitSeconds(const QString& lowered) {
    // The pattern is in lower case, so the text must be lowered first, as both callers do. "after
    // 37 seconds" captures 37, and "after 1 second" matches too.
    static const QRegularExpression pattern(QStringLiteral("after (\\d+) seconds?"));
    const auto match = pattern.match(lowered);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    // More digits than a 64-bit number holds leave ok false, and the message then counts as naming
    // no wait.
    const qint64 seconds = match.captured(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return seconds;
}

}  // namespace

std::optional<std::chrono::seconds> retryAfterOf(const QString& message) {
    const auto seconds = waitSeconds(message.toLower());
    if (!seconds) return std::nullopt;
    return std::chrono::seconds(*seconds);
}

QString authMessage(const backend::AuthError& error) {
    const QString lowered = error.message().toLower();
    const auto wait = waitSeconds(lowered);
    const QString code = error.code().value_or(QString());
    // Codes are tried before wording, because they do not depend on how the backend phrases its
    // message. With a rate-limit code, "after 37 seconds" gives the sentence with 37 in it.
    if (code == QLatin1String("over_email_send_rate_limit") || code == QLatin1String("over_request_rate_limit")) {
        if (wait) return kRateWait.arg(*wait);
        return QStringLiteral("Muitos pedidos seguidos. Aguarde um instante e tente de novo.");
    }
    if (code == QLatin1String("otp_expired")) return kBadCode;
    if (code == QLatin1String("otp_disabled")) return QStringLiteral("A confirmação por código não está ligada neste servidor.");
    if (code == QLatin1String("user_already_exists") || code == QLatin1String("email_exists"))
        return QStringLiteral("Já existe uma conta com este e-mail. Entre, ou confirme o e-mail se ainda não confirmou.");
    if (code == QLatin1String("email_not_confirmed"))
        return QStringLiteral("Confirme o e-mail antes de entrar. Use o código que enviamos.");
    if (code == QLatin1String("invalid_credentials")) return kBadLogin;
    if (code == QLatin1String("weak_password")) return kShortPassword;
    if (code == QLatin1String("validation_failed")) return QStringLiteral("Confira o e-mail e o código digitados.");

    // Reached when the code is absent or not among those above; from here the English wording of
    // the message decides.
    const auto has = [&](const char* part) { return lowered.contains(QLatin1String(part)); };
    if (wait) return kRateWait.arg(*wait);
    if (has("token has expired") || has("is invalid")) return kBadCode;
    if (has("invalid login")) return kBadLogin;
    if (has("already registered") || has("already been registered")) return QStringLiteral("Já existe uma conta com este e-mail.");
    if (has("email not confirmed"))
        return QStringLiteral("Confirme o e-mail antes de entrar. Verifique sua caixa de entrada.");
    // Both words must appear: "Password should be at least 6 characters" matches, a message that
    // merely mentions a password does not.
    if (has("password") && has("least")) return kShortPassword;
    if (has("rate limit") || has("too many"))
        return QStringLiteral("Muitas tentativas seguidas. Aguarde um minuto e tente de novo.");
    if (has("provider is not enabled") || has("unsupported provider"))
        return QStringLiteral("O login com Google ainda não está configurado neste servidor.");
    return error.message();
}

QString tableMessage(const backend::RestError& error) {
    const QString lowered = error.message().toLower();
    const auto has = [&](const QString& part) { return lowered.contains(part); };
    // The phrases searched for are in lower case because the message was lowered above, accented
    // letters included.
    if (has(QStringLiteral("código de convite inválido")))
        return QStringLiteral("Código de convite inválido. Confira as letras e tente de novo.");
    if (has(QStringLiteral("expirado"))) return QStringLiteral("Este convite expirou. Peça um novo ao responsável.");
    if (has(QStringLiteral("apenas o responsável"))) return QStringLiteral("Só o responsável pela família pode convidar membros.");
    if (has(QStringLiteral("não autenticado"))) return QStringLiteral("Sua sessão expirou. Entre novamente.");
    // 42501 is PostgreSQL's code for insufficient privilege.
    if (error.code() == QLatin1String("42501") || has(QStringLiteral("row-level security")))
        return QStringLiteral("Você não tem permissão para esta ação nesta família.");
    return error.message();
}

AuthFailure failureFromAuth(const backend::AuthError& error) {
    std::optional<QString> code = error.code();
    // Without a backend code the HTTP status stands in, so a bare 500 gives the code "500". Errors
    // raised inside the app carry status 0 and stay without a code.
    if (!code && error.httpStatus() > 0) code = QString::number(error.httpStatus());
    return AuthFailure(authMessage(error), code, retryAfterOf(error.message()));
}

AuthFailure guarded(std::exception_ptr failure) {
    QString kind = QStringLiteral("Exception");
    try {
        std::rethrow_exception(failure);
    } catch (const AuthFailure& e) {
        // Already translated: it passes unchanged, so nested guarded operations do not replace a
        // precise message with the general one.
        return e;
    } catch (const backend::AuthError& e) {
        return failureFromAuth(e);
    } catch (const backend::RestError& e) {
        // An empty code becomes none, so a caller can test for its presence alone.
        return AuthFailure(tableMessage(e), e.code().isEmpty() ? std::nullopt : std::optional<QString>(e.code()));
    } catch (const backend::BackendError& e) {
        kind = e.typeName();
    } catch (const StateError&) {
        kind = QStringLiteral("StateError");
    } catch (...) {
    }
    // The failure's own text is left out; just its kind is shown in brackets, "(StateError)" for
    // instance, or "(Exception)" when no handler above named it.
    return AuthFailure(QStringLiteral("Não foi possível falar com o servidor agora. Tente de novo em instantes. (") + kind +
                       QLatin1Char(')'));
}

}  // namespace murvello::auth_translation
