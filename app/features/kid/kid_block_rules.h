#pragma once

// What the kid block screen says, from the route's query, the applied rule
// set and the child's recent time requests. Values in, values out: the view
// model and its tests call these directly.
//
// Includes the time-request contracts, so it must stay out of headers that
// meet the enforcement models (both declare AckError).

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "core/kid/kid_time_requests.h"
#include "core/rule_engine/block_explanation.h"
#include "l10n/catalogue.h"

namespace murvello {

struct KidBlockQuery {
    std::optional<QString> app;
    std::optional<QString> site;
    std::optional<LaunchBlockReason> reason;
    std::optional<QString> ruleId;
    std::optional<QString> modeName;
};

// What was blocked: the rule's application, the site, or the app named by the
// query for the running platform; none when nothing names it.
std::optional<RuleTarget> kidBlockTargetOf(const BlockExplanation& explanation, const KidBlockQuery& query,
                                           RulePlatform platform);
// The id of the first block rule of the document whose domain pattern covers
// the site's host ("*.x" covers x and its subdomains); none without one. A hit
// that came before the app held the rules that blocked it names no rule.
std::optional<QString> kidBlockSiteRule(const RuleSetDocument* document, const QString& site);
// An app's label (else its identifier) or a site's host; none otherwise.
std::optional<QString> kidBlockTargetName(const std::optional<RuleTarget>& target);

QString kidBlockTitle(const l10n::AppLocalizations& texts, const BlockExplanation& explanation,
                      const std::optional<RuleTarget>& target);
QString kidBlockMessage(const l10n::AppLocalizations& texts, const BlockExplanation& explanation,
                        const std::optional<QString>& name);
// The reason tile's icon.
enum class KidBlockIcon { quota, mode, schedule, site, app };
KidBlockIcon kidBlockIconKind(const BlockExplanation& explanation, const std::optional<RuleTarget>& target);
// "at 18:30" or "tomorrow"; empty when the block has no known end.
QString kidBlockOpening(const l10n::AppLocalizations& texts, const BlockRelief& relief);
// Time can be asked for an application, or for a site by the domain rule that
// blocks it, when something else than the defaults blocks it.
bool kidBlockAsksTime(const BlockExplanation& explanation, const std::optional<RuleTarget>& target);

// `target` is what the request asked for: a site's refusal speaks of the site.
QString kidTimeRefusalHint(const l10n::AppLocalizations& texts, const KidTimeRequestRefused& refusal,
                           const std::optional<RuleTarget>& target);
// Offline and unknown refusals leave the button for a retry.
bool kidTimeRefusalKeepsEnabled(KidTimeRequestError error);

struct KidRequestInputs {
    bool configured = true;
    bool paired = true;
    std::optional<KidTimeRequestRefused> refusal;
    std::optional<QList<KidTimeRequest>> requests;
    bool sending = false;
    // The app or site asked for; requests for other targets are not shown.
    std::optional<RuleTarget> target;
    QDateTime now;
    // The rule set the service applies: a released request's grant ends when
    // its allow rule does.
    const RuleSetDocument* applied = nullptr;
};

struct KidRequestView {
    bool enabled = false;
    bool pending = false;
    QString label;
    QString hint;
    // The hint of a refusal that leaves the button enabled.
    bool hintWarning = false;
    // The last request's state; empty while none or pending.
    QString notice;
    bool noticeWarning = false;
    // "Good until HH:MM." while pending.
    QString goodUntil;
    // When the grant shown ends: the page is the blocked page again then.
    std::optional<QDateTime> grantEndsAt;
    // While a grant lasts the target is open: the page says until when and
    // offers no request for it.
    bool granted = false;
    int grantMinutes = 0;
};

// The first request of the list for the same application identifier, or the
// same site pattern.
std::optional<KidTimeRequest> kidRequestFor(const std::optional<QList<KidTimeRequest>>& requests,
                                            const std::optional<RuleTarget>& target);
// When a released request's grant ends on this device: the expiry of its allow
// rule ("grant-" + the command's id) in the applied set, else its minutes
// counted from the acknowledgement; none when it was never released here.
std::optional<QDateTime> kidGrantEndOf(const KidTimeRequest& request, const RuleSetDocument* applied);
KidRequestView kidRequestViewOf(const l10n::AppLocalizations& texts, const KidRequestInputs& inputs);
// The title and message of the page while a grant lasts.
QString kidBlockGrantTitle(const l10n::AppLocalizations& texts, const KidRequestView& request);
QString kidBlockGrantMessage(const l10n::AppLocalizations& texts, const KidRequestView& request,
                             const std::optional<QString>& name);
// The list right after a request went out: the new one first, then the
// others, five at most.
QList<KidTimeRequest> kidRequestsAfterSend(const KidTimeRequest& sent,
                                           const std::optional<QList<KidTimeRequest>>& previous);

}  // namespace murvello
