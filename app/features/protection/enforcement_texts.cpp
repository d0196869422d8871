#include "features/protection/enforcement_texts.h"

#include <QDebug>
#include <QRegularExpression>

#include <utility>

#include "l10n/l10n.h"

namespace murvello {

QString enforcementErrorText(const EnforcementException& error) {
    qInfo().noquote() << "Recusa do serviço de proteção:" << error.toString();
    const QString& code = error.code();
    if (code == QLatin1String("unlock_not_ready")) {
        // The PIN's back-off names its wait; the friction's does not.
        static const QRegularExpression seconds(QStringLiteral("(\\d+)\\s*segundo"));
        const auto match = seconds.match(error.message());
        if (match.hasMatch()) return texts().format("enforcementLockedOut", {match.captured(1)});
    }
    for (const char* known : {"proof_required", "proof_invalid", "unlock_not_ready", "permission_denied",
                              "service_unavailable", "invalid_document", "slack_cap"}) {
        if (code == QLatin1String(known)) {
            return texts().text(QStringLiteral("enforcementError_") + QString::fromLatin1(known));
        }
    }
    return texts().text("enforcementError_internal");
}

QString serviceConditionText(const QString& raw) {
    static const std::pair<const char*, const char*> kKnown[] = {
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
        if (trimmed == QString::fromUtf8(text)) return texts().text(key);
    }
    return raw;
}

QStringList serviceConditionTexts(const QStringList& raw) {
    QStringList out;
    for (const QString& text : raw) out << serviceConditionText(text);
    return out;
}

}  // namespace murvello
