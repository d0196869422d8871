#pragma once

// What the guardian's Week tab and the grant-time sheet decide, as pure
// functions of their inputs: the four figures of the weekly report by the
// device's collection state, the change text, the highlights, the outcome of
// the report e-mail request and its note; the minute choices of a grant and
// the targets a grant may name.

#include <QList>
#include <QString>

#include <exception>
#include <optional>

#include "core/contracts/alert_values.h"
#include "core/contracts/supervision_values.h"
#include "core/rule_set/rule_set_document.h"
#include "core/store/rule_set_tables.h"
#include "features/guardian/guardian_logic.h"

namespace murvello::guardian {

// --- week report ----------------------------------------------------------------------

// One figure card: an absent value shows "—"; the caption tone is "muted",
// "positive" or "caution"; the trend is -1 falling, 1 rising, 0 no icon.
struct WeekCard {
    std::optional<QString> value;
    QString label;
    std::optional<QString> caption;
    QString captionTone = QStringLiteral("muted");
    int trend = 0;
};

// Whether tamper alerts reach the backend from a device in this state.
bool tamperAlertsComeUp(GuardianCollectionState state);

// Screen time, lessons, blocks and serious alerts, in that order.
QList<WeekCard> weekGrid(const AppLocalizations& l10n, const std::optional<WeekReport>& report,
                         GuardianCollectionState state);

// The change of screen time against the week before.
struct WeekChange {
    QString text;
    QString tone;  // "muted", "positive" or "caution"
    int trend = 0;
};
WeekChange weekChangeOf(const AppLocalizations& l10n, qint64 deltaSeconds);

// "WEEKLY REPORT", or the week's first and last day.
QString weekKicker(const AppLocalizations& l10n, const std::optional<WeekReport>& report);

struct WeekHighlight {
    QString title;
    QString detail;
    QString tone;  // "neutral" or "positive"
};
QList<WeekHighlight> weekHighlights(const AppLocalizations& l10n, const WeekReport& report);

// --- report e-mail request -----------------------------------------------------------

enum class ReportRequest {
    parado,
    enviando,
    registrado,
    espere,
    limiteDoDia,
    emailNaoConfirmado,
    semDados,
    naoResponsavel,
    naoConfigurado,
    recusado,
    semRede,
    semConta,
    modoLocal,
};

QString toString(ReportRequest state);
ReportRequest reportRequestOf(ReportEmailResult result);
// The state a failed request ends in; a programming fault is rethrown.
ReportRequest reportRequestOfFailure(std::exception_ptr failure);

struct ReportNote {
    QString text;
    QString tone;  // "neutral", "positive" or "caution"
};
std::optional<ReportNote> reportRequestNote(const AppLocalizations& l10n, ReportRequest state);

// --- grant-time sheet ----------------------------------------------------------------

// 15, 30 and 60, with a requested amount of 1 to 60 minutes among them.
QList<int> grantMinuteOptions(std::optional<int> requested);
// The requested minutes when they are a choice, else 15.
int initialGrantMinutes(const QList<int>& options, std::optional<int> requested);

// What the device's parental sets block or limit, each target once by its
// grant key: block rules then quotas, set by set in assignment order. Sets not
// stored here, personal sets and sets that cannot be read give nothing.
QList<RuleTarget> grantableTargets(const QList<std::optional<LocalRuleSet>>& assignedSets);

// The targets with the requested one first; otherwise in their order.
QList<RuleTarget> requestedFirst(const QList<RuleTarget>& targets, const std::optional<RuleTarget>& requested);
bool sameGrantTarget(const RuleTarget& a, const std::optional<RuleTarget>& b);

// The error card's body after a failed grant.
QString grantFailureText(const AppLocalizations& l10n, std::exception_ptr failure);

}  // namespace murvello::guardian
