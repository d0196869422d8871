#pragma once

// The texts of the protection card and the unlock sheet, as pure functions of
// what the holders hold, in the catalogue's language.

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

#include "core/gamification/gamification_models.h"
#include "core/rule_set/rule_set_document.h"
#include "core/contracts/enforcement_status.h"
#include "l10n/catalogue.h"

namespace murvello {

// Minutes left of a running credit: whole seconds, divided by 60 and rounded
// up, between 1 and 1440.
int creditMinutesLeft(std::chrono::milliseconds remaining);

// The apps blocked at all times on this platform: block rules without a mode
// and without a schedule whose app target is for `platform`.
int appsBlockedAtAllTimes(const std::vector<Rule>& appRules, RulePlatform platform);

// The card's detail line.
QString protectionDetailLine(const l10n::AppLocalizations& texts, bool canBlock, bool on, int blockedApps,
                             const std::vector<CreditCountdown>& credits);

// The caution note's lines: the reasons that are not blank, none when active.
QStringList protectionCautionLines(EnforcementStatus status, const QStringList& reasons);

// The sheet's text after a failed confirmation.
QString unlockFailureText(const l10n::AppLocalizations& texts, const std::exception_ptr& error);

}  // namespace murvello
