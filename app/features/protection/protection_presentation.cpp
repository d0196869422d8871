/*
 * Turns holder state into the wording of the protection card and the unlock sheet. The functions
 * keep no state and take the text catalogue, where they need it, as an argument, so calling them
 * again after a language change gives the new wording. The detail line builds on
 * creditMinutesLeft(), and failures are worded by exception type.
 */
#include "features/protection/protection_presentation.h"

#include <algorithm>

#include "core/state/errors.h"
#include "core/contracts/enforcement_models.h"
#include "features/protection/enforcement_texts.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

int creditMinutesLeft(std::chrono::milliseconds remaining) {
    const long long seconds = std::max<long long>(std::chrono::duration_cast<std::chrono::seconds>(remaining).count(), 0);
    // Adding 59 before dividing rounds up: 61 seconds give 120 / 60 = 2, and 60 seconds give 119 /
    // 60 = 1.
    const long long minutes = (seconds + 59) / 60;
    // An expired credit has 0 minutes here and still reads as 1.
    return static_cast<int>(std::clamp<long long>(minutes, 1, 1440));
}

int appsBlockedAtAllTimes(const std::vector<Rule>& appRules, RulePlatform platform) {
    int count = 0;
    for (const Rule& rule : appRules) {
        const auto* app = std::get_if<AppTarget>(&rule.target);
        if (app && app->platform == platform && rule.action == RuleAction::block && !rule.modeId && !rule.schedule) {
            ++count;
        }
    }
    return count;
}

QString protectionDetailLine(const l10n::AppLocalizations& texts, bool canBlock, bool on, int blockedApps,
                             const std::vector<CreditCountdown>& credits) {
    if (!canBlock) return texts.text("protectionNoPlatformBlocking");
    if (!on) return texts.text("protectionNothingBlocked");
    QString credit;
    if (credits.empty()) {
        credit = texts.text("protectionNoGaps");
    } else {
        // Only the front credit is named, so the order of the list decides which one the card
        // shows.
        const CreditCountdown& first = credits.front();
        const QString label = presentation::targetLabel(texts, first.credit.target).value_or(QString());
        credit = texts.format("protectionCreditOpen",
                              {label, QString::number(creditMinutesLeft(first.remaining))});
    }
    return texts.plural("protectionAppsBlocked", blockedApps) + QStringLiteral(" · ") + credit;
}

QStringList protectionCautionLines(EnforcementStatus status, const QStringList& reasons) {
    QStringList lines;
    if (status == EnforcementStatus::active) return lines;
    for (const QString& reason : reasons) {
        if (!reason.trimmed().isEmpty()) lines << serviceConditionText(reason);
    }
    return lines;
}

QString unlockFailureText(const l10n::AppLocalizations& texts, const std::exception_ptr& error) {
    try {
        // Needs a non-null error, since rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(error);
    } catch (const EnforcementException& e) {
        if (e.code() == QStringLiteral("proof_invalid")) return texts.text("protectionWrongPin");
        return enforcementErrorText(e);
    } catch (...) {
        // Any type lands here, including ones not derived from std::exception.
        return texts.format("protectionCouldNotPause", {describeError(error)});
    }
}

}  // namespace murvello
