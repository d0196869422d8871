/*
 * Translates what the protection service says into the interface's language. Refusals are chosen
 * by their code, while conditions arrive as Portuguese sentences and are looked up by their exact
 * wording, then by a pattern for the one sentence that carries a number. Device reports mix codes
 * and sentences, so deviceReasonTexts tries its two codes first and passes the rest to the
 * sentence lookup. An unknown code ends in a general error text, but an unknown sentence is
 * returned untouched.
 */
#include "features/protection/enforcement_texts.h"

#include <QDebug>
#include <QRegularExpression>

#include <utility>

#include "l10n/l10n.h"

namespace murvello {

QString enforcementErrorText(const EnforcementException& error) {
    // Logged before the mapping, because the returned text may drop the service's own wording.
    qInfo().noquote() << "Recusa do serviço de proteção:" << error.toString();
    const QString& code = error.code();
    if (code == QLatin1String("unlock_not_ready")) {
        // The PIN's back-off names its wait; the friction's does not.
        static const QRegularExpression seconds(QStringLiteral("(\\d+)\\s*segundo"));
        // A message with "30 segundos" captures "30" for the lockout text; one without a number
        // falls through to the plain unlock_not_ready text below.
        const auto match = seconds.match(error.message());
        if (match.hasMatch()) return texts().format("enforcementLockedOut", {match.captured(1)});
    }
    for (const char* known : {"proof_required", "proof_invalid", "unlock_not_ready", "permission_denied",
                              "service_unavailable", "invalid_document", "slack_cap"}) {
        // The catalogue key is built from listed codes only: "slack_cap" gives
        // "enforcementError_slack_cap". A new code needs both an entry here and its text, or it
        // shows the internal error.
        if (code == QLatin1String(known)) {
            return texts().text(QStringLiteral("enforcementError_") + QString::fromLatin1(known));
        }
    }
    return texts().text("enforcementError_internal");
}

QString serviceConditionText(const QString& raw) { return serviceConditionText(texts(), raw); }

QString serviceConditionText(const l10n::AppLocalizations& l10n, const QString& raw) {
    // The sentences are lookup keys, not display text. Changing even a full stop here stops the
    // match, and the person then sees the Portuguese original.
    static const std::pair<const char*, const char*> kKnown[] = {
        // What this app says of its link to the service, also carried in a
        // device's report to the family.
        {"O serviço de proteção do Murvello não está em execução.", "enforcementReasonServiceDown"},
        {"O serviço de proteção recusou a conexão deste aplicativo.", "enforcementReasonLinkRefused"},
        {"A conexão com o serviço de proteção caiu.", "enforcementReasonLinkDropped"},
        {"O serviço de proteção está com todas as conexões ocupadas; tente de novo em instantes.",
         "enforcementReasonLinkBusy"},
        {"Este aparelho ainda não sincronizou.", "enforcementReasonNotSynced"},
        {"Nenhum conjunto de regras está aplicado no serviço de proteção.", "enforcementReasonNoRuleSet"},
        {"O proxy DNS do serviço de proteção não está em execução.", "enforcementReasonDnsProxy"},
        {"Estado ainda não consultado.", "protectionStandByReason"},
        {"O serviço de proteção não está disponível neste momento.", "enforcementError_service_unavailable"},
        {"O limite diário de tempo por aplicativo não vale no computador: ele é medido apenas no celular.",
         "enforcementLimitQuota"},
        {"Sites acessados por DNS-over-HTTPS embutido no navegador podem escapar do filtro de DNS; o bloqueio por "
         "aplicativo continua valendo.",
         "enforcementLimitDoh"},
        {"Instale o serviço do Murvello para que o bloqueio continue valendo com o aplicativo fechado e após "
         "reiniciar o computador.",
         "enforcementLimitInstall"},
    };
    const QString trimmed = raw.trimmed();
    for (const auto& [text, key] : kKnown) {
        if (trimmed == QString::fromUtf8(text)) return l10n.text(key);
    }
    // The error number varies, so this sentence cannot sit in the table. "(erro 5 do Windows)"
    // captures "5", which is put into the translated line. The anchors demand the whole sentence.
    static const QRegularExpression windowsError(
        QStringLiteral("^Não foi possível falar com o serviço de proteção \\(erro (\\d+) do Windows\\)\\.$"));
    if (const auto match = windowsError.match(trimmed); match.hasMatch())
        return l10n.format("enforcementReasonLinkError", {match.captured(1)});
    // The untrimmed text goes back, so an unknown condition is shown exactly as received.
    return raw;
}

QStringList deviceReasonTexts(const l10n::AppLocalizations& l10n, const QStringList& reasons) {
    QStringList out;
    for (const QString& reason : reasons) {
        if (reason == QLatin1String("wfp_filters_missing"))
            out.append(l10n.text("guardianDeviceReasonWfpFiltersMissing"));
        else if (reason == QLatin1String("dns_proxy_down"))
            out.append(l10n.text("guardianDeviceReasonDnsProxyDown"));
        else
            out.append(serviceConditionText(l10n, reason));
    }
    return out;
}

QStringList serviceConditionTexts(const QStringList& raw) {
    QStringList out;
    for (const QString& text : raw) out << serviceConditionText(text);
    return out;
}

}  // namespace murvello
