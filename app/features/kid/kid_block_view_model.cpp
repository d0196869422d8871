/*
 * Feeds the block page from the route's query, the applied rule set, the clock and the child's
 * time requests. What the page says about the block or a request is not stored: page() derives it
 * anew on every call, and `changed` tells the view to read again. Reads and asks run as coroutines
 * that leave their results in `requests_` and then emit `changed`. start() begins the polling, and
 * a one-shot timer refreshes the page at the moment a grant ends. Trading coins goes through the
 * home port and answers with a snack.
 */
#include "features/kid/kid_block_view_model.h"

#include "core/holders/app_holders.h"
#include "util/detached.h"
#include "features/kid/kid_attempt.h"
#include "features/kid/kid_block_rules.h"
#include "l10n/l10n.h"
#include "navigation/route_table.h"

#include <algorithm>

namespace murvello {

namespace {

// In milliseconds, so a read every 15 seconds; a tick that falls into a running read is skipped by
// readAsync.
constexpr int kPollMs = 15000;

// Missing, null and empty values all become none, so "site=" in a route counts as no site instead
// of a site with an empty name.
std::optional<QString> queryText(const QVariantMap& query, const char* key) {
    const QVariant value = query.value(QString::fromLatin1(key));
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

struct KidBlockViewModel::Requests {
    // None until the first successful read.
    std::optional<QList<KidTimeRequest>> list;
    // The answer to the last ask. Reads leave it alone; it goes when the next ask is let through.
    std::optional<KidTimeRequestRefused> refusal;
};

// All parts are taken at the same `now`, so the explanation, the target and the grant cannot
// disagree about the time.
struct KidBlockViewModel::Page {
    QDateTime now;
    BlockExplanation explanation;
    std::optional<RuleTarget> target;
    std::optional<QString> name;
    KidRequestView request;
};

// The body must use `parts_`, since `parts` has been moved from by then. A holder that is absent
// simply sends no changes.
KidBlockPort::KidBlockPort(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    if (parts_.paired) connect(parts_.paired.get(), &DerivedValueSignals::changed, this, &KidBlockPort::changed);
    if (parts_.applied) {
        connect(parts_.applied.get(), &AppliedDocumentHolder::changed, this, &KidBlockPort::changed);
    }
}

KidBlockViewModel::KidBlockViewModel(QObject* parent) : QObject(parent), requests_(std::make_unique<Requests>()) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidBlockViewModel::changed);
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { detached(readAsync(), "kid block page"); });
    // A grant's end changes the page without a read: it is the blocked page again.
    grantEnd_.setSingleShot(true);
    connect(&grantEnd_, &QTimer::timeout, this, &KidBlockViewModel::changed);
    // Whatever changes the page also re-arms the timer, so no caller has to remember it.
    // armGrantEnd must therefore never emit `changed` itself, or the two would call each other
    // without end.
    connect(this, &KidBlockViewModel::changed, this, &KidBlockViewModel::armGrantEnd);
}

// With ten minutes left the timer gets 600050 ms. When it fires, `changed` leads back here, the
// grant is no longer in the page and the timer stops.
void KidBlockViewModel::armGrantEnd() {
    const Page p = page();
    if (!p.request.grantEndsAt) {
        grantEnd_.stop();
        return;
    }
    // A longer grant is waited for in stages: with 30 hours left the timer fires after 24, finds
    // the grant still running and is armed for the rest. The cap, 86400000 ms, also keeps the cast
    // to int below within range.
    constexpr qint64 kLongestWaitMs = 24LL * 3600 * 1000;
    // A moment past the end, so the clock read then is past it too.
    const qint64 left = std::clamp<qint64>(p.now.msecsTo(*p.request.grantEndsAt) + 50, 0, kLongestWaitMs);
    grantEnd_.start(static_cast<int>(left));
}

// Defined here, below Requests, because deleting it needs the full type.
KidBlockViewModel::~KidBlockViewModel() = default;

void KidBlockViewModel::setPort(KidBlockPort* port) {
    if (port_ == port) return;
    // Cuts just the old port's connections to this object; other listeners of that port keep
    // theirs.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &KidBlockPort::changed, this, &KidBlockViewModel::changed);
    emit changed();
    // A port given after the screen opened is read at once, not at the next tick.
    if (port_ && poll_.isActive()) detached(readAsync(), "kid block page");
}

void KidBlockViewModel::setHomePort(KidHomePort* port) {
    if (homePort_ == port) return;
    if (homePort_) disconnect(homePort_, nullptr, this, nullptr);
    homePort_ = port;
    if (homePort_) connect(homePort_, &KidHomePort::changed, this, &KidBlockViewModel::changed);
    emit changed();
}

// An equal query is dropped, so setting the same route again does not make the page rebuild.
void KidBlockViewModel::setQuery(const QVariantMap& query) {
    if (query == query_) return;
    query_ = query;
    emit changed();
}

// The order matters: the rule and reason must be settled before explainBlock, the target comes
// from its explanation, and the request view needs both the target and the same document. Without
// a port it still gives a page, on the system clock and with asking switched off.
KidBlockViewModel::Page KidBlockViewModel::page() const {
    Page page;
    page.now = port_ ? port_->parts().clock() : QDateTime::currentDateTimeUtc();
    KidBlockQuery query;
    query.app = queryText(query_, "app");
    query.site = queryText(query_, "site");
    query.reason = motivoDoBloqueio(queryText(query_, "motivo"));
    query.ruleId = queryText(query_, "regra");
    query.modeName = queryText(query_, "modo");
    const RuleSetDocument* document = nullptr;
    if (port_ && port_->parts().applied && port_->parts().applied->document()) {
        document = &*port_->parts().applied->document();
    }
    // A hit that names just a site is matched against the current rules. If "m.example.com" falls
    // under a block rule for "*.example.com", that rule's id and the rule reason go to
    // explainBlock. A query that already has either one is left as it came.
    if (query.site && !query.ruleId && !query.reason) {
        query.ruleId = kidBlockSiteRule(document, *query.site);
        if (query.ruleId) query.reason = LaunchBlockReason::rule;
    }
    page.explanation = explainBlock(document, query.modeName, page.now, query.reason, query.ruleId);
    page.target = kidBlockTargetOf(page.explanation, query, port_ ? port_->parts().platform : RulePlatform::windows);
    page.name = kidBlockTargetName(page.target);

    KidRequestInputs inputs;
    // No port or no request service counts as not configured, which also gives the page its hint.
    inputs.configured = port_ && port_->parts().requests && port_->parts().requests->configured();
    inputs.paired = port_ && port_->paired();
    inputs.refusal = requests_->refusal;
    inputs.requests = requests_->list;
    inputs.sending = sending();
    // Left empty when time cannot be asked for, so kidRequestFor finds nothing and no earlier
    // request or grant shows up on such a block.
    if (kidBlockAsksTime(page.explanation, page.target)) inputs.target = page.target;
    inputs.now = page.now;
    inputs.applied = document;
    page.request = kidRequestViewOf(texts(), inputs);
    return page;
}

// A running grant replaces the words of the block; message() makes the same switch, so the two
// always speak of the same state.
QString KidBlockViewModel::title() const {
    const Page p = page();
    if (p.request.granted) return kidBlockGrantTitle(texts(), p.request);
    return kidBlockTitle(texts(), p.explanation, p.target);
}

QString KidBlockViewModel::message() const {
    const Page p = page();
    if (p.request.granted) return kidBlockGrantMessage(texts(), p.request, p.name);
    return kidBlockMessage(texts(), p.explanation, p.name);
}

KidBlockViewModel::IconKind KidBlockViewModel::iconKind() const {
    const Page p = page();
    switch (kidBlockIconKind(p.explanation, p.target)) {
    case KidBlockIcon::quota: return IconKind::Quota;
    case KidBlockIcon::mode: return IconKind::Mode;
    case KidBlockIcon::schedule: return IconKind::Schedule;
    case KidBlockIcon::site: return IconKind::Site;
    case KidBlockIcon::app: break;
    }
    return IconKind::App;
}

QString KidBlockViewModel::opening() const {
    const Page p = page();
    // Open already: when the block itself would lift says nothing now.
    if (p.request.granted) return {};
    return kidBlockOpening(texts(), p.explanation.relief);
}

QString KidBlockViewModel::coinsText() const {
    if (!homePort_ || !homePort_->wallet()) return QStringLiteral("—");
    return texts().format("kidBlockCoins", {QString::number(homePort_->wallet()->coins())});
}

bool KidBlockViewModel::showsTrade() const { return page().explanation.reason == LaunchBlockReason::quota; }

// The trade under way is part of the test, so the button goes off while one runs and a second
// press finds nothing to start.
bool KidBlockViewModel::tradeEnabled() const {
    return homePort_ && homePort_->tradeBlock() == KidTradeBlock::none && !trading();
}

QString KidBlockViewModel::tradeHint() const {
    if (!homePort_) return {};
    const std::int64_t balance = homePort_->wallet() ? homePort_->wallet()->balance : kid_economy::kTradeMinutes;
    return kidTradeHint(texts(), homePort_->tradeBlock(), balance);
}

bool KidBlockViewModel::asksTime() const {
    const Page p = page();
    return kidBlockAsksTime(p.explanation, p.target);
}

// Each of these getters builds a page of its own, with its own reading of the clock. page() must
// stay free of side effects and cheap enough to run several times per refresh.
bool KidBlockViewModel::requestEnabled() const { return page().request.enabled; }
bool KidBlockViewModel::requestPending() const { return page().request.pending; }
bool KidBlockViewModel::granted() const { return page().request.granted; }
QString KidBlockViewModel::requestLabel() const { return page().request.label; }
QString KidBlockViewModel::requestHint() const { return page().request.hint; }
bool KidBlockViewModel::requestHintWarning() const { return page().request.hintWarning; }
QString KidBlockViewModel::requestNotice() const { return page().request.notice; }
bool KidBlockViewModel::requestNoticeWarning() const { return page().request.noticeWarning; }
QString KidBlockViewModel::goodUntil() const { return page().request.goodUntil; }

QString KidBlockViewModel::guardianLocation() const {
    const Page p = page();
    const auto* app = p.target ? std::get_if<AppTarget>(&*p.target) : nullptr;
    const bool site = p.target && std::holds_alternative<DomainTarget>(*p.target);
    // A site is named, so the area says what it can do for it.
    if (site && p.name && p.explanation.reason != LaunchBlockReason::defaults)
        return AppRoutes::kidGuardianAreaForSite(*p.name);
    // The plain area serves blocks by the defaults and pages without an app or a named site, as
    // there is nothing to hand over for them.
    if (!app || p.explanation.reason == LaunchBlockReason::defaults) return QStringLiteral("/crianca/responsavel");
    return AppRoutes::kidGuardianAreaFor(app->identifier, p.name);
}

// Reads at once so the page need not wait 15 seconds for its first list. The running timer is also
// how setPort knows that the screen has started.
void KidBlockViewModel::start() {
    detached(readAsync(), "kid block page");
    poll_.start();
}

void KidBlockViewModel::ask() { detached(askAsync(), "kid block page"); }
void KidBlockViewModel::trade() { detached(tradeAsync(), "kid block page"); }

// One read at a time, guarded by `reading_`. The object may be gone after the wait, so `self` is
// tested before any member is touched.
QCoro::Task<void> KidBlockViewModel::readAsync() {
    if (reading_ || !port_ || !port_->parts().requests) co_return;
    QPointer<KidBlockViewModel> self(this);
    // Taken before the wait, because `port_` may be another one, or null, when the coroutine goes
    // on.
    const auto service = port_->parts().requests;
    reading_ = true;
    auto reading = kidAttempt(service->recent(), "kid time requests");
    // Two layers of none are folded into one: the outer from kidAttempt when the read threw, the
    // inner when the service gave no list.
    std::optional<QList<KidTimeRequest>> read = (co_await std::move(reading)).value_or(std::nullopt);
    if (!self) co_return;
    // Reached after a failed read too, since kidAttempt catches the exception; otherwise one error
    // would stop the polling for good.
    reading_ = false;
    // A failed read keeps the last known list, so the page does not fall back to an unknown state.
    if (!read) co_return;
    requests_->list = std::move(read);
    emit changed();
}

// Checks the conditions again instead of relying on the button, as the page may have changed since
// it was drawn.
QCoro::Task<void> KidBlockViewModel::askAsync() {
    if (sending() || !port_ || !port_->parts().requests) co_return;
    const Page p = page();
    if (!kidBlockAsksTime(p.explanation, p.target) || !p.request.enabled) co_return;
    const auto service = port_->parts().requests;
    // A copy of its own, so the request does not depend on the page it was read from.
    const RuleTarget target = *p.target;
    // Cleared only once the ask is sure to go out; a press that is turned away above leaves the
    // earlier hint in place.
    requests_->refusal.reset();
    auto asking = sending_.run([service, target] {
        const auto* app = std::get_if<AppTarget>(&target);
        return kidAttempt(app ? service->request(app->identifier, app->label)
                              : service->requestSite(std::get<DomainTarget>(target).pattern),
                          "kid time request");
    });
    const auto sent = co_await std::move(asking);
    // Must come before the first use of a member after the wait.
    if (!sent.shown) co_return;
    std::optional<KidTimeRequestOutcome> outcome = sent.value.value_or(std::nullopt);
    // A store failure is not a refusal of the backend, but the child can only retry.
    if (!outcome) outcome = KidTimeRequestRefused{KidTimeRequestError::unknown, std::nullopt, std::nullopt};
    if (const auto* requested = std::get_if<KidTimeRequested>(&*outcome)) {
        // Puts the new request into the list directly, so the page can show it as pending without
        // waiting for the next poll.
        requests_->list = kidRequestsAfterSend(requested->request, requests_->list);
    } else {
        requests_->refusal = std::get<KidTimeRequestRefused>(*outcome);
    }
    emit changed();
}

// A null home port or a trade already running ends it quietly, with no snack.
QCoro::Task<void> KidBlockViewModel::tradeAsync() {
    if (trading() || !homePort_) co_return;
    QPointer<KidHomePort> home(homePort_);
    // From here on `trading` is the local task and hides the method of that name, so the guard has
    // to stay above.
    auto trading = trading_.run([home] { return kidAttempt(home->trade(), "kid trade"); });
    const auto outcome = co_await std::move(trading);
    if (!outcome.shown) co_return;
    const std::optional<KidTradeOutcome> traded = outcome.value.value_or(std::nullopt);
    // An exception, an empty result and an outcome other than KidTraded all end in the same
    // failure text; the exception's reason goes to the log through kidAttempt.
    emit snack(texts().text(traded && std::holds_alternative<KidTraded>(*traded) ? "kidTradeDone" : "kidTradeFailed"));
}

}  // namespace murvello
