#pragma once

// The decisions and texts the kid screens share: whether the coin card may
// trade and why not, the coins a trade still needs, the subject to suggest,
// the text of a lesson's or game's payment, the pairing errors and the step
// the pairing wizard stands at. Values in, values out: the view models and
// their tests call these directly.

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/content/content_model.h"
#include "core/kid/kid_progress.h"
#include "core/kid/kid_economy.h"
#include "core/kid/kid_link.h"
#include "core/kid/kid_pairing_service.h"
#include "core/rule_set/rule_set_document.h"
#include "l10n/catalogue.h"

namespace murvello {

// Why the child cannot trade coins for quota time now; none: the trade is offered.
enum class KidTradeBlock { none, unsupported, dayUnknown, noQuota, dailyCap, insufficientBalance };

struct KidTradeInputs {
    ContentPlatform platform = ContentPlatform::windows;
    std::optional<KidDayResolution> day;
    // The applied document's quotas; none while there is no applied document
    // (or it is still loading), which does not block.
    std::optional<std::vector<Quota>> quotas;
    std::optional<KidWallet> wallet;
};

// The first reason that applies, in the order of the economy's own refusals.
KidTradeBlock kidTradeBlockOf(const KidTradeInputs& inputs);

// Coins still missing for one trade of 20 minutes; zero or below once the
// balance covers it.
std::int64_t kidCoinsMissing(std::int64_t balanceMinutes);

// The subject with the fewest completed lessons among the unfinished ones,
// the earliest on a tie; none when every subject is complete.
std::optional<SubjectProgress> kidWeakestSubject(const QList<SubjectProgress>& subjects);

// The instant's local time of day, 24-hour "HH:mm".
QString formatTimeOfDayLocal(const QDateTime& instant);

// What a payment's outcome is for: a game has its own "already paid" text.
enum class KidEarnKind { lesson, game };
// The text of a lesson's or game's payment outcome; none: recording failed.
QString kidEarnMessage(const l10n::AppLocalizations& texts, const std::optional<KidEarnOutcome>& outcome,
                       KidEarnKind kind = KidEarnKind::lesson);

// The hint under a disabled trade button; empty for none.
QString kidTradeHint(const l10n::AppLocalizations& texts, KidTradeBlock block, std::int64_t balanceMinutes);
// The bottom message after a trade; `balanceMinutes` is the wallet now (0 without one).
QString kidTradeMessage(const l10n::AppLocalizations& texts, const KidTradeOutcome& outcome,
                        std::int64_t balanceMinutes);

QString kidPairingErrorMessage(const l10n::AppLocalizations& texts, KidPairingError error);

// The pairing wizard's steps, in order.
enum class KidWizardStep { code, permissions, profile, ready };
// The step shown for a link: the code until paired; then the wizard's own
// choice once it has made one past the code; else where a restart resumes.
KidWizardStep kidWizardStepOf(const KidLink& link, std::optional<KidWizardStep> chosen);

}  // namespace murvello
