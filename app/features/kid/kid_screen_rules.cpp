/*
 * Turns plain values into the decisions and texts of the kid screens, with no state kept between
 * calls. Trading runs through a block reason first, which then picks the hint, while finished
 * trades and payments map their outcome variants to a text. Several refusals share one text, and
 * cases without a text of their own leave the switch for the general one after it. Both trade
 * texts take their coin count from the same calculation.
 */
#include "features/kid/kid_screen_rules.h"

#include <QLocale>
#include <QTimeZone>

namespace murvello {

using namespace kid_economy;

KidTradeBlock kidTradeBlockOf(const KidTradeInputs& inputs) {
    // The order decides which reason shows. A default-constructed input has the windows platform,
    // so it reports unsupported whatever else it holds.
    if (inputs.platform == ContentPlatform::windows) return KidTradeBlock::unsupported;
    if (!inputs.day || !std::holds_alternative<KidDayResolved>(*inputs.day)) return KidTradeBlock::dayUnknown;
    if (inputs.quotas && inputs.quotas->empty()) return KidTradeBlock::noQuota;
    // A wallet not yet known shares the reason of an unresolved day. It is tested after the
    // quotas, so an empty quota list is reported even without a wallet.
    if (!inputs.wallet) return KidTradeBlock::dayUnknown;
    // The whole trade must fit under the cap: landing exactly on it passes, one minute more does
    // not. This comes before the balance, so a child at the cap isn't told to collect coins that
    // couldn't be traded today.
    if (inputs.wallet->tradedToday.value_or(0) + kTradeMinutes > kDailyTradeCap) return KidTradeBlock::dailyCap;
    if (inputs.wallet->balance >= kTradeMinutes) return KidTradeBlock::none;
    return KidTradeBlock::insufficientBalance;
}

std::int64_t kidCoinsMissing(std::int64_t balanceMinutes) {
    // The balance is in minutes and the result in coins. With a trade of 20 minutes and a balance
    // of 15, the result is 5 times kCoinsPerMinute.
    return kTradeMinutes * kCoinsPerMinute - kCoinsPerMinute * balanceMinutes;
}

std::optional<SubjectProgress> kidWeakestSubject(const QList<SubjectProgress>& subjects) {
    std::optional<SubjectProgress> best;
    for (const SubjectProgress& subject : subjects) {
        // A subject with no lessons, 0 of 0, counts as complete and is skipped.
        if (subject.completed >= subject.total) continue;
        // Compares lesson counts, not shares. Given 5/5, 3/10, 2/4 and 2/9, the first is skipped,
        // 3/10 gives way to 2/4, and 2/9 doesn't replace it because the comparison is strict.
        if (!best || subject.completed < best->completed) best = subject;
    }
    return best;
}

QString formatTimeOfDayLocal(const QDateTime& instant) {
    return instant.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString kidEarnMessage(const l10n::AppLocalizations& texts, const std::optional<KidEarnOutcome>& outcome,
                       KidEarnKind kind) {
    if (!outcome) return texts.text("kidEarnNotSaved");
    if (const auto* earned = std::get_if<KidEarned>(&*outcome)) {
        return texts.format("kidEarnEarned", {QString::number(earned->coins())});
    }
    const auto& refused = std::get<KidNotEarned>(*outcome);
    switch (refused.refusal) {
    case KidEarnRefusal::alreadyEarned:
        return texts.text(kind == KidEarnKind::game ? "kidEarnGameAlreadyPaid" : "kidEarnLessonAlreadyPaid");
    case KidEarnRefusal::cooldown:
        // A cooldown without a known end still gets its text, with a dash in place of the time.
        return texts.format("kidEarnCooldown", {refused.paysAgainAt ? formatTimeOfDayLocal(*refused.paysAgainAt)
                                                                    : QStringLiteral("—")});
    case KidEarnRefusal::dailyCapReached: return texts.text("kidEarnDailyCap");
    case KidEarnRefusal::walletFull: return texts.text("kidEarnWalletFull");
    case KidEarnRefusal::clockRolledBack:
    case KidEarnRefusal::dayUnavailable: return texts.text("kidClockBehind");
    case KidEarnRefusal::notMet: return texts.text("kidEarnNotMet");
    case KidEarnRefusal::notKid: break;
    }
    return texts.text("kidEarnNotSaved");
}

QString kidTradeHint(const l10n::AppLocalizations& texts, KidTradeBlock block, std::int64_t balanceMinutes) {
    switch (block) {
    case KidTradeBlock::none: return QString();
    case KidTradeBlock::unsupported: return texts.text("kidTradeUnsupported");
    case KidTradeBlock::dayUnknown: return texts.text("kidClockBehind");
    case KidTradeBlock::noQuota: return texts.text("kidTradeNoQuota");
    case KidTradeBlock::dailyCap: return texts.text("kidTradeDailyCap");
    case KidTradeBlock::insufficientBalance:
        return texts.plural("kidTradeCoinsNeeded", kidCoinsMissing(balanceMinutes));
    }
    return QString();
}

QString kidTradeMessage(const l10n::AppLocalizations& texts, const KidTradeOutcome& outcome,
                        std::int64_t balanceMinutes) {
    if (std::holds_alternative<KidTraded>(outcome)) return texts.text("kidTradeDone");
    switch (std::get<KidTradeRefused>(outcome).refusal) {
    case KidTradeRefusal::insufficientBalance:
        return texts.plural("kidTradeCoinsNeeded", kidCoinsMissing(balanceMinutes));
    case KidTradeRefusal::dailyCapReached: return texts.text("kidTradeDailyCap");
    case KidTradeRefusal::unsupported: return texts.text("kidTradeUnsupported");
    case KidTradeRefusal::clockRolledBack:
    case KidTradeRefusal::dayUnavailable: return texts.text("kidClockBehind");
    case KidTradeRefusal::notKid:
    case KidTradeRefusal::failed: break;
    }
    return texts.text("kidTradeFailed");
}

QString kidPairingErrorMessage(const l10n::AppLocalizations& texts, KidPairingError error) {
    switch (error) {
    case KidPairingError::notConfigured: return texts.text("kidPairNotConfigured");
    case KidPairingError::codeLength: return texts.text("kidPairCodeLength");
    case KidPairingError::notFound: return texts.text("kidPairNotFound");
    case KidPairingError::expired: return texts.text("kidPairExpired");
    case KidPairingError::used: return texts.text("kidPairUsed");
    case KidPairingError::rateLimited: return texts.text("kidPairRateLimited");
    case KidPairingError::invalidRequest: return texts.text("kidPairInvalidRequest");
    case KidPairingError::tokenRejected: return texts.text("kidPairTokenRejected");
    case KidPairingError::offline: return texts.text("kidPairOffline");
    case KidPairingError::unknown: break;
    }
    return texts.text("kidPairUnknown");
}

KidWizardStep kidWizardStepOf(const KidLink& link, std::optional<KidWizardStep> chosen) {
    // Being paired isn't enough: without a profile the wizard stays at the code.
    if (link.status != KidLinkStatus::paired || !link.profile) return KidWizardStep::code;
    // A choice of the code step is ignored once paired, so the stored profile decides instead.
    if (chosen && *chosen != KidWizardStep::code) return *chosen;
    const KidProfile& profile = *link.profile;
    const bool named = profile.displayName && !profile.displayName->trimmed().isEmpty();
    // A name of spaces only doesn't count. If either the name or the grade is lacking, the wizard
    // resumes at the permissions, not at the profile.
    return named && profile.grade ? KidWizardStep::ready : KidWizardStep::permissions;
}

}  // namespace murvello
