/*
 * Works out what a block page says and offers, from an explained block and the child's recent time
 * requests. A target is settled first, from the rule and the route's query; its name, the title,
 * the message and the icon follow from that and from the reason. kidRequestViewOf then finds the
 * request made for the same target, asks whether its grant still runs, and derives the button,
 * hints and notices. Nothing is remembered between calls: the moment to judge by and the applied
 * rule set come in with the inputs, so equal inputs tell the same story.
 */
#include "features/kid/kid_block_rules.h"

#include "core/rule_engine/host_names.h"
#include "features/kid/kid_screen_rules.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

bool hasSchedule(const BlockExplanation& explanation) {
    return explanation.rule && explanation.rule->schedule.has_value();
}

// The pointer leads into the optional passed in, so it holds no longer than that value does. Null
// stands for both no target and a target of another kind.
const AppTarget* appTargetOf(const std::optional<RuleTarget>& target) {
    return target ? std::get_if<AppTarget>(&*target) : nullptr;
}

QString timeOrDash(const std::optional<QDateTime>& at) {
    return at ? formatTimeOfDayLocal(*at) : QStringLiteral("—");
}

}  // namespace

// The rule outranks the query, but its kind decides how far. An application rule wins outright, a
// domain rule only when the query names a site. So a query for an app blocked under a domain rule
// still yields the app, and the rule's own target comes back as a last resort when the query names
// nothing.
std::optional<RuleTarget> kidBlockTargetOf(const BlockExplanation& explanation, const KidBlockQuery& query,
                                           RulePlatform platform) {
    if (explanation.rule) {
        const RuleTarget& ruleTarget = explanation.rule->target;
        if (std::holds_alternative<AppTarget>(ruleTarget)) return ruleTarget;
        // Keeps the rule's pattern instead of the visited host. With a rule on "*.example.com" and
        // a visit to "m.example.com" the target is "*.example.com", which is what kidBlockAsksTime
        // compares with the rule; the bare host would fail there.
        if (query.site && std::holds_alternative<DomainTarget>(ruleTarget)) return ruleTarget;
    }
    if (query.site) return RuleTarget(DomainTarget{*query.site});
    if (!query.app) {
        if (explanation.rule) return explanation.rule->target;
        return std::nullopt;
    }
    return RuleTarget(AppTarget{platform, *query.app, std::nullopt});
}

std::optional<QString> kidBlockSiteRule(const RuleSetDocument* document, const QString& site) {
    if (!document) return std::nullopt;
    // The site may itself be written as a pattern, so a leading "*." is dropped before the names
    // are compared.
    const QString host = normalizeHostname(site.startsWith(QLatin1String("*.")) ? site.mid(2) : site);
    // Without this an empty host would equal a pattern that also normalizes to nothing, and the
    // block would be pinned on that rule.
    if (host.isEmpty()) return std::nullopt;
    for (const Rule& rule : document->rules) {
        const auto* domain = std::get_if<DomainTarget>(&rule.target);
        if (rule.action != RuleAction::block || !domain) continue;
        const bool wide = domain->pattern.startsWith(QLatin1String("*."));
        const QString base = normalizeHostname(wide ? domain->pattern.mid(2) : domain->pattern);
        // The dot in front of the base keeps the match on label borders: "*.example.com" covers
        // "example.com" and "m.example.com", but not "notexample.com". A pattern without "*."
        // covers its exact host and no subdomain.
        if (host == base || (wide && host.endsWith(QLatin1Char('.') + base))) return rule.id;
    }
    return std::nullopt;
}

std::optional<QString> kidBlockTargetName(const std::optional<RuleTarget>& target) {
    if (const AppTarget* app = appTargetOf(target)) return app->label ? *app->label : app->identifier;
    if (target) {
        if (const auto* domain = std::get_if<DomainTarget>(&*target)) return presentation::domainPatternHost(domain->pattern);
    }
    return std::nullopt;
}

// The reason is tried first and the kind of target last. A mode block without a mode name has
// nothing to put in its sentence, so it falls through to the site or app title.
QString kidBlockTitle(const l10n::AppLocalizations& texts, const BlockExplanation& explanation,
                      const std::optional<RuleTarget>& target) {
    if (explanation.reason == LaunchBlockReason::quota) return texts.text("kidBlockTitleQuota");
    if (explanation.reason == LaunchBlockReason::mode && explanation.modeName) {
        return texts.format("kidBlockTitleMode", {*explanation.modeName});
    }
    if (explanation.reason == LaunchBlockReason::rule && hasSchedule(explanation)) {
        return texts.text("kidBlockTitleSchedule");
    }
    if (target && std::holds_alternative<DomainTarget>(*target)) return texts.text("kidBlockTitleSite");
    return texts.text("kidBlockTitleApp");
}

QString kidBlockMessage(const l10n::AppLocalizations& texts, const BlockExplanation& explanation,
                        const std::optional<QString>& name) {
    // Has to come first, as the texts below put the name into their sentence.
    if (!name) return texts.text("kidBlockMessageNoName");
    if (explanation.reason == LaunchBlockReason::mode) return texts.format("kidBlockMessageMode", {*name});
    if (explanation.reason == LaunchBlockReason::quota) return texts.format("kidBlockMessageQuota", {*name});
    if (explanation.reason == LaunchBlockReason::rule && hasSchedule(explanation)) {
        return texts.format("kidBlockMessageSchedule", {*name});
    }
    return texts.format("kidBlockMessageRules", {*name});
}

// Follows the order of kidBlockTitle, except that a mode block gets its icon even when the mode
// has no name.
KidBlockIcon kidBlockIconKind(const BlockExplanation& explanation, const std::optional<RuleTarget>& target) {
    if (explanation.reason == LaunchBlockReason::quota) return KidBlockIcon::quota;
    if (explanation.reason == LaunchBlockReason::mode) return KidBlockIcon::mode;
    if (explanation.reason == LaunchBlockReason::rule && hasSchedule(explanation)) return KidBlockIcon::schedule;
    if (target && std::holds_alternative<DomainTarget>(*target)) return KidBlockIcon::site;
    return KidBlockIcon::app;
}

QString kidBlockOpening(const l10n::AppLocalizations& texts, const BlockRelief& relief) {
    if (const auto* at = std::get_if<ReliefAt>(&relief)) {
        return texts.format("kidBlockOpensAt", {formatTimeOfDayLocal(at->at)});
    }
    if (std::holds_alternative<ReliefTomorrow>(relief)) return texts.text("kidBlockOpensTomorrow");
    return {};
}

// Any application target passes, with or without a rule behind it. A site that came from the query
// alone, with no domain rule in the explanation, does not.
bool kidBlockAsksTime(const BlockExplanation& explanation, const std::optional<RuleTarget>& target) {
    if (explanation.reason == LaunchBlockReason::defaults || !target) return false;
    if (appTargetOf(target)) return true;
    // A site only by its domain rule: a grant for a name no rule carries
    // would lift nothing.
    const auto* site = std::get_if<DomainTarget>(&*target);
    const auto* ruleSite = explanation.rule ? std::get_if<DomainTarget>(&explanation.rule->target) : nullptr;
    return site && ruleSite && site->pattern == ruleSite->pattern;
}

QString kidTimeRefusalHint(const l10n::AppLocalizations& texts, const KidTimeRequestRefused& refusal,
                           const std::optional<RuleTarget>& target) {
    const bool site = target && std::holds_alternative<DomainTarget>(*target);
    // No default label, so a compiler can point out an error added to the enum later. `unknown`
    // leaves the switch for the general failure text.
    switch (refusal.error) {
    case KidTimeRequestError::notConfigured: return texts.text("kidBlockAskNotConfigured");
    case KidTimeRequestError::notSupervised: return texts.text("kidBlockAskNotSupervised");
    case KidTimeRequestError::notBlocked: return texts.text(site ? "kidBlockAskSiteNotBlocked" : "kidBlockAskNotBlocked");
    case KidTimeRequestError::alreadyPending: return texts.text("kidBlockAskWaiting");
    case KidTimeRequestError::cooldown: return texts.format("kidBlockAskAgainAt", {timeOrDash(refusal.retryAt)});
    case KidTimeRequestError::offline: return texts.text("kidBlockAskOffline");
    case KidTimeRequestError::tokenRejected: return texts.text("kidBlockAskLeftFamily");
    case KidTimeRequestError::unknown: break;
    }
    return texts.text("kidBlockAskFailed");
}

bool kidTimeRefusalKeepsEnabled(KidTimeRequestError error) {
    return error == KidTimeRequestError::offline || error == KidTimeRequestError::unknown;
}

// The first match wins, so a list with the newest request in front shows the newest;
// kidRequestsAfterSend keeps to that order. Application identifiers must match exactly, while site
// patterns match in either case.
std::optional<KidTimeRequest> kidRequestFor(const std::optional<QList<KidTimeRequest>>& requests,
                                            const std::optional<RuleTarget>& target) {
    if (!requests || !target) return std::nullopt;
    const AppTarget* app = appTargetOf(target);
    const auto* site = std::get_if<DomainTarget>(&*target);
    for (const KidTimeRequest& request : *requests) {
        // Also guards the dereference of the target further down.
        if (!request.request.target) continue;
        const AppTarget* asked = appTargetOf(request.request.target);
        if (app && asked && asked->identifier == app->identifier) return request;
        const auto* askedSite = std::get_if<DomainTarget>(&*request.request.target);
        if (site && askedSite && askedSite->pattern.compare(site->pattern, Qt::CaseInsensitive) == 0) return request;
    }
    return std::nullopt;
}

// The applied rule is preferred, as its expiry is what really ends the access. Acknowledged at
// 18:00 for 30 minutes, a grant ends at 18:30 by the count, but at 18:25 if its rule expires then.
// A rule without an expiry is passed over and the count is used.
std::optional<QDateTime> kidGrantEndOf(const KidTimeRequest& request, const RuleSetDocument* applied) {
    const TimeRequest& asked = request.request;
    if (!asked.commandId || !asked.ackedAt) return std::nullopt;
    if (applied) {
        const QString ruleId = QStringLiteral("grant-") + *asked.commandId;
        for (const Rule& rule : applied->rules)
            if (rule.id == ruleId && rule.expiresAt) return rule.expiresAt;
    }
    return asked.ackedAt->addSecs(asked.minutes * 60);
}

// A running grant returns early, with the button off and no hint or notice. Otherwise the button
// and its hint are settled first, then the label, then the line about the last request.
KidRequestView kidRequestViewOf(const l10n::AppLocalizations& texts, const KidRequestInputs& inputs) {
    KidRequestView view;
    auto shown = kidRequestFor(inputs.requests, inputs.target);
    // A release whose time is over is history: the page is the blocked page
    // again, as if nothing had been asked.
    if (shown && shown->stateAt(inputs.now) == TimeRequestState::released) {
        view.grantEndsAt = kidGrantEndOf(*shown, inputs.applied);
        // An end equal to now already counts as over. Dropping `shown` as well keeps the old
        // release out of the notice below.
        if (view.grantEndsAt && !(*view.grantEndsAt > inputs.now)) {
            shown.reset();
            view.grantEndsAt.reset();
        }
    }
    if (view.grantEndsAt) {
        // Open now: nothing to ask for until the grant is over.
        view.granted = true;
        view.grantMinutes = shown->request.minutes;
        view.label = texts.text("kidBlockAsk");
        return view;
    }
    // `unknown` stands in while no request is shown; `shown` tells them apart.
    const TimeRequestState state = shown ? shown->stateAt(inputs.now) : TimeRequestState::unknown;
    view.pending = shown && state == TimeRequestState::pending;

    // The first branch that applies gives the hint, so the order is a ranking: setup, then family,
    // then the last refusal, then the state of the request itself.
    bool blocked = false;
    if (!inputs.configured) {
        blocked = true;
        view.hint = texts.text("kidBlockAskNotConfigured");
    } else if (!inputs.paired) {
        blocked = true;
        view.hint = texts.text("kidBlockAskLeftFamily");
    } else if (inputs.refusal) {
        blocked = !kidTimeRefusalKeepsEnabled(inputs.refusal->error);
        view.hint = kidTimeRefusalHint(texts, *inputs.refusal, inputs.target);
    } else if (view.pending) {
        blocked = true;
        view.hint = texts.text("kidBlockAskWaiting");
    } else if (shown && state == TimeRequestState::denied && shown->retryAt && *shown->retryAt > inputs.now) {
        // The wait lifts by itself. With a retry time of 18:30 the button is off at 18:29 and back
        // at 18:30, when no branch applies any more.
        blocked = true;
        view.hint = texts.format("kidBlockAskAgainAt", {formatTimeOfDayLocal(*shown->retryAt)});
    }
    // Until a first list is there the button stays off, as a pending request could not be known
    // yet. This does not tell whether the target may be asked for at all; callers check
    // kidBlockAsksTime for that.
    view.enabled = !blocked && inputs.requests.has_value() && !inputs.sending;
    view.hintWarning = view.enabled && !view.hint.isEmpty();

    // Sending outranks pending, so the label follows the attempt under way.
    if (inputs.sending) view.label = texts.text("kidBlockAskSending");
    else if (view.pending) view.label = texts.text("kidBlockAskSent");
    else view.label = texts.text("kidBlockAsk");

    if (view.pending) {
        // This is when the request itself lapses unanswered, not the end of a grant.
        view.goodUntil = texts.format("kidBlockAskGoodUntil", {formatTimeOfDayLocal(shown->request.expiresAt)});
    } else if (shown) {
        switch (state) {
        // Reached only when no end could be worked out: a running grant has returned above and a
        // finished one was dropped.
        case TimeRequestState::released:
            view.notice = texts.format("kidBlockStateReleased", {QString::number(shown->request.minutes)});
            break;
        case TimeRequestState::denied: view.notice = texts.text("kidBlockStateDenied"); break;
        case TimeRequestState::expired: view.notice = texts.text("kidBlockStateExpired"); break;
        case TimeRequestState::notApplied:
            view.notice = texts.text("kidBlockStateNotApplied");
            view.noticeWarning = true;
            break;
        // Pending was handled before the switch and is listed to keep the cases complete. Requests
        // on their way, or in an unknown state, read as still waiting.
        case TimeRequestState::pending:
        case TimeRequestState::sent:
        case TimeRequestState::received:
        case TimeRequestState::unknown: view.notice = texts.text("kidBlockAskWaiting"); break;
        }
    }
    return view;
}

// Meant for a view with `granted` set; in others the minutes are 0.
QString kidBlockGrantTitle(const l10n::AppLocalizations& texts, const KidRequestView& request) {
    return texts.format("kidBlockStateReleased", {QString::number(request.grantMinutes)});
}

QString kidBlockGrantMessage(const l10n::AppLocalizations& texts, const KidRequestView& request,
                             const std::optional<QString>& name) {
    const QString until = request.grantEndsAt ? formatTimeOfDayLocal(*request.grantEndsAt) : QStringLiteral("—");
    if (!name) return texts.format("kidBlockOpenUntil", {until});
    return texts.format("kidBlockMessageOpenUntil", {*name, until});
}

// Given a, b, c, d, e and a new n, the result is n, a, b, c, d. With no earlier list it holds the
// new request alone, which is enough for kidRequestViewOf to treat the requests as known.
QList<KidTimeRequest> kidRequestsAfterSend(const KidTimeRequest& sent,
                                           const std::optional<QList<KidTimeRequest>>& previous) {
    constexpr int kKept = 5;
    QList<KidTimeRequest> list{sent};
    if (!previous) return list;
    for (const KidTimeRequest& request : *previous) {
        if (list.size() >= kKept) break;
        // An older copy of the request just sent is left out, so it appears once, in its newest
        // form.
        if (request.id() != sent.id()) list.append(request);
    }
    return list;
}

}  // namespace murvello
