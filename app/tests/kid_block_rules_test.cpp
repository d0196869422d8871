// What the kid block screen says for each query and rule set, and how its
// time-request button reads the recent requests and the last refusal.

#include <gtest/gtest.h>

#include "features/kid/kid_block_rules.h"
#include "features/kid/kid_screen_rules.h"
#include "l10n/l10n.h"

namespace murvello {
namespace {

// Sets the locale on the shared L10n instance and returns a reference to its current catalogue.
// The language stays switched after the call, so a test that mixes languages has to fetch the
// catalogue again before it goes back to English.
const l10n::AppLocalizations& english() {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    return l10n::L10n::instance()->catalogue();
}

// The Portuguese counterpart of english(). A reference taken from english() must not be used after
// this call, which is why the tests below either ask for Portuguese last or call the two helpers
// afresh inside each expectation.
const l10n::AppLocalizations& portuguese() {
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    return l10n::L10n::instance()->catalogue();
}

// Builds a time on one fixed day in the computer's own zone. The screen texts show local times
// too, so local(18, 30) reads as "18:30" in whatever zone the tests run.
QDateTime local(int h, int m) { return QDateTime(QDate(2026, 3, 2), QTime(h, m), Qt::LocalTime); }

// Builds an explanation from the parts a row cares about. The defaults stand for a block about
// which nothing is known: no reason, unknown relief, no mode and no rule. A row that needs a rule
// but no mode passes {} for modeName, which leaves that optional empty.
BlockExplanation ex(std::optional<LaunchBlockReason> reason = std::nullopt, BlockRelief relief = ReliefUnknown{},
                    std::optional<QString> modeName = std::nullopt, std::optional<Rule> rule = std::nullopt) {
    BlockExplanation explanation;
    explanation.reason = reason;
    explanation.relief = std::move(relief);
    explanation.modeName = std::move(modeName);
    explanation.rule = std::move(rule);
    return explanation;
}

// The app has no default, so a query for a site has to say std::nullopt for it. q(std::nullopt)
// alone gives a query that names neither an app nor a site.
KidBlockQuery q(std::optional<QString> app, std::optional<QString> site = std::nullopt) {
    KidBlockQuery query;
    query.app = std::move(app);
    query.site = std::move(site);
    return query;
}

// Leaving retryAt out is itself a case: a cooldown whose end is not known, for which the hint
// shows a dash in place of the time.
KidTimeRequestRefused refused(KidTimeRequestError error, std::optional<QDateTime> retryAt = std::nullopt) {
    KidTimeRequestRefused refusal;
    refusal.error = error;
    refusal.retryAt = retryAt;
    return refusal;
}

// The schedule is left default-constructed, because the rows only distinguish a rule that has a
// schedule from one that has none. Its hours play no part: the opening time shown comes from the
// relief, which each row gives separately.
Rule ruleOn(RuleTarget target, bool scheduled) {
    Rule rule;
    rule.id = QStringLiteral("r-1");
    rule.target = std::move(target);
    if (scheduled) rule.schedule = Schedule{};
    return rule;
}

// Each row goes through the same path as a real block: the explanation and the query are first
// resolved to one target, and the title, message, icon and asking are then derived from that
// target. A wrong target therefore tends to fail several expectations of a row at once.
TEST(KidBlockRulesTest, TitleMessageOpeningAndAskingFollowTheQueryAndTheRule) {
    const auto& texts = english();
    // The identifier and the label differ on purpose, so the expected "Jogo" can only come from
    // the rule's label and not from its identifier.
    const AppTarget labelled{RulePlatform::windows, QStringLiteral("jogo.exe"), QStringLiteral("Jogo")};
    struct Case {
        const char* name;
        BlockExplanation explanation;
        KidBlockQuery query;
        const char* title;
        const char* message;
        // Empty when the relief is unknown. ReliefTomorrow gives "tomorrow", and ReliefAt gives
        // "at" with the hour and minute padded to two digits, so local(7, 5) becomes "at 07:05".
        QString opening;
        KidBlockIcon icon;
        // Whether the page offers to ask for time. A site can ask when the reason is a rule and
        // that rule targets a domain; the same domain rule under the defaults reason cannot. A
        // category rule can ask if the query names an app, and has nothing to ask for when it does
        // not.
        bool asks;
    };
    // Rows come in near pairs that differ in one input, so a failure points at the input that
    // decides. A mode without a name keeps its message and icon and loses just its title. A domain
    // rule outranks the queried site: x.com under "*.video.tv" is shown as "video.tv", with the
    // leading "*." dropped.
    const Case cases[] = {
        {"only the app", ex(), q(QStringLiteral("game.exe")), "This app is blocked right now",
         "game.exe is blocked by this device's rules.", "", KidBlockIcon::app, true},
        {"quota", ex(LaunchBlockReason::quota, ReliefTomorrow{}), q(QStringLiteral("game.exe")), "Today's time is up",
         "You already used today's agreed time for game.exe.", "tomorrow", KidBlockIcon::quota, true},
        {"mode", ex(LaunchBlockReason::mode, ReliefAt{local(18, 30)}, QStringLiteral("Escola")),
         q(QStringLiteral("game.exe")), "Escola mode", "game.exe stays away while this mode is on.", "at 18:30",
         KidBlockIcon::mode, true},
        {"mode nobody named", ex(LaunchBlockReason::mode), q(QStringLiteral("game.exe")),
         "This app is blocked right now", "game.exe stays away while this mode is on.", "", KidBlockIcon::mode, true},
        // The rule's own application and label win over the query's name.
        {"scheduled rule", ex(LaunchBlockReason::rule, ReliefAt{local(7, 5)}, {}, ruleOn(labelled, true)),
         q(QStringLiteral("other.exe")), "Outside the agreed hours", "Jogo is outside the agreed hours right now.",
         "at 07:05", KidBlockIcon::schedule, true},
        {"rule without schedule", ex(LaunchBlockReason::rule, ReliefUnknown{}, {}, ruleOn(labelled, false)),
         q(QStringLiteral("jogo.exe")), "This app is blocked right now", "Jogo is blocked by this device's rules.",
         "", KidBlockIcon::app, true},
        {"site", ex(), q(std::nullopt, QStringLiteral("*.example.com")), "This site is blocked right now",
         "example.com is blocked by this device's rules.", "", KidBlockIcon::site, false},
        {"site of a domain rule", ex(LaunchBlockReason::rule, ReliefUnknown{}, {}, ruleOn(DomainTarget{"*.video.tv"}, false)),
         q(std::nullopt, QStringLiteral("x.com")), "This site is blocked right now",
         "video.tv is blocked by this device's rules.", "", KidBlockIcon::site, true},
        {"site of a domain rule by default", ex(LaunchBlockReason::defaults, ReliefUnknown{}, {}, ruleOn(DomainTarget{"*.video.tv"}, false)),
         q(std::nullopt, QStringLiteral("x.com")), "This site is blocked right now",
         "video.tv is blocked by this device's rules.", "", KidBlockIcon::site, false},
        {"defaults", ex(LaunchBlockReason::defaults), q(QStringLiteral("game.exe")), "This app is blocked right now",
         "game.exe is blocked by this device's rules.", "", KidBlockIcon::app, false},
        {"category rule and no app", ex(LaunchBlockReason::rule, ReliefUnknown{}, {}, ruleOn(CategoryTarget{"games"}, false)),
         q(std::nullopt), "This app is blocked right now", "This app is blocked by this device's rules.", "", KidBlockIcon::app, false},
        {"category rule and an app", ex(LaunchBlockReason::rule, ReliefUnknown{}, {}, ruleOn(CategoryTarget{"games"}, false)),
         q(QStringLiteral("game.exe")), "This app is blocked right now", "game.exe is blocked by this device's rules.",
         "", KidBlockIcon::app, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The platform is passed separately because the query holds a bare name. The resolved
        // target is reused below, so the icon and the asking are judged on the same target as the
        // title.
        const auto target = kidBlockTargetOf(c.explanation, c.query, RulePlatform::windows);
        EXPECT_EQ(kidBlockTitle(texts, c.explanation, target), QString::fromUtf8(c.title));
        EXPECT_EQ(kidBlockMessage(texts, c.explanation, kidBlockTargetName(target)), QString::fromUtf8(c.message));
        EXPECT_EQ(kidBlockOpening(texts, c.explanation.relief), c.opening);
        EXPECT_EQ(kidBlockIconKind(c.explanation, target), c.icon);
        EXPECT_EQ(kidBlockAsksTime(c.explanation, target), c.asks);
    }
}

// A request for 15 minutes made at 12:00 that lapses at 12:30. Its target is on android while the
// page's target below is on windows, so the rows that expect a match also show that requests are
// paired by identifier and not by platform.
KidTimeRequest requestFor(const QString& id, const QString& app, TimeRequestStatus status) {
    KidTimeRequest request;
    request.request.id = id;
    request.request.status = status;
    request.request.minutes = 15;
    request.request.target = AppTarget{RulePlatform::android, app, std::nullopt};
    request.request.requestedAt = local(12, 0);
    request.request.expiresAt = local(12, 30);
    return request;
}

// Several conditions can hold at once, and the rows fix which one wins. With a release still
// running, for example, an offline refusal is not mentioned and the button stays disabled.
TEST(KidBlockRulesTest, TheRequestButtonFollowsTheFirstRuleThatApplies) {
    const auto& texts = english();
    const QString app = QStringLiteral("game.exe");
    auto pending = requestFor("p", app, TimeRequestStatus::pending);
    auto denied = requestFor("d", app, TimeRequestStatus::denied);
    // One retry time serves two rows: read at 12:15 the button is disabled and the hint names
    // 13:40, and read at 14:15 it is enabled again, while the notice about the refusal stays in
    // both.
    denied.retryAt = local(13, 40);
    auto released = requestFor("r", app, TimeRequestStatus::approved);
    // A release counts as running once its command has been acknowledged. From 12:10, 15 minutes
    // run to 12:25, which is the end used when no applied rule set is given.
    released.request.commandId = QStringLiteral("c");
    released.request.ackedAt = local(12, 10);
    // Starts as a copy of the released request, so the two differ just in the outcome of the
    // command: the acknowledgement time is gone and an error stands in its place.
    auto notApplied = released;
    notApplied.request.ackedAt.reset();
    notApplied.request.ackError = AckError::expired;
    // The device wrote the grant's allow rule when it took the command, two
    // minutes after the acknowledgement's clock: its expiry is the end.
    RuleSetDocument granted;
    Rule grant;
    // The id is "grant-" followed by the command id "c" set on the released request above, which
    // links the rule to that request. Its expiry of 12:27 differs from the computed 12:25, so the
    // checks below can tell which of the two was used.
    grant.id = QStringLiteral("grant-c");
    grant.action = RuleAction::allow;
    grant.target = AppTarget{RulePlatform::windows, app, std::nullopt};
    grant.expiresAt = local(12, 27);
    // Rows keep a pointer to this document rather than a copy, so it has to stay alive and
    // unchanged until the last of them has been evaluated.
    granted.rules.push_back(grant);
    const auto other = requestFor("o", QStringLiteral("other.exe"), TimeRequestStatus::pending);
    const auto offline = refused(KidTimeRequestError::offline);
    const auto cooldown = refused(KidTimeRequestError::cooldown, local(13, 40));
    const auto cooldownNoTime = refused(KidTimeRequestError::cooldown);

    struct Case {
        const char* name;
        // Held by value, so that a row can change its inputs without touching the others.
        KidRequestInputs in;
        bool enabled;
        const char* label;
        const char* hint;
        bool warning;
        const char* notice;
        // Filled for a request that still waits for an answer; it shows when that request lapses,
        // not when a release ends.
        const char* goodUntil;
    };
    const QList<KidTimeRequest> none;
    // Reads the page at a quarter past the given hour: 12:15 lies inside the request's life and
    // the release, 13:15 is past both. An empty list still sets inputs.requests, meaning that the
    // list was read and held nothing; the "never read" row has to reset it to get the other state,
    // which disables the button.
    auto in = [&](QList<KidTimeRequest> list, int hour = 12) {
        KidRequestInputs inputs;
        inputs.requests = std::move(list);
        inputs.target = AppTarget{RulePlatform::windows, app, std::nullopt};
        inputs.now = local(hour, 15);
        return inputs;
    };
    // Takes the inputs by value and hands that copy to the change, so each row starts from fresh
    // inputs and alters just the field it is about.
    auto with = [](KidRequestInputs inputs, auto change) {
        change(inputs);
        return inputs;
    };
    // The rows move from what rules out asking at all, through refusals, to the state of the
    // latest matching request. In {other, pending} the first entry is for another app and must be
    // passed over. At 13:15 the pending request is past its 12:30 expiry, so it turns into a
    // notice and the button comes back.
    const Case cases[] = {
        {"no backend", with(in(none), [](auto& i) { i.configured = false; }), false, "Ask for 15 minutes",
         "This device cannot ask for time. Talk to the grown-up who looks after you.", false, "", ""},
        {"left the family", with(in(none), [](auto& i) { i.paired = false; }), false, "Ask for 15 minutes",
         "This device left the family, so there is nobody to ask.", false, "", ""},
        {"never read", with(in(none), [](auto& i) { i.requests.reset(); }), false, "Ask for 15 minutes", "", false,
         "", ""},
        {"nothing asked", in(none), true, "Ask for 15 minutes", "", false, "", ""},
        {"another app's request", in({other}), true, "Ask for 15 minutes", "", false, "", ""},
        {"offline", with(in(none), [&](auto& i) { i.refusal = offline; }), true, "Ask for 15 minutes",
         "No internet right now, so the request did not go out. Try again.", true, "", ""},
        {"cooldown", with(in(none), [&](auto& i) { i.refusal = cooldown; }), false, "Ask for 15 minutes",
         "You can ask again at 13:40.", false, "", ""},
        {"cooldown without a time", with(in(none), [&](auto& i) { i.refusal = cooldownNoTime; }), false,
         "Ask for 15 minutes", "You can ask again at —.", false, "", ""},
        {"pending", in({other, pending}), false, "Request sent",
         "Waiting for an answer from the grown-up who looks after you.", false, "", "Good until 12:30."},
        {"pending past its expiry", in({pending}, 13), true, "Ask for 15 minutes", "", false,
         "Nobody answered in time. You can ask again.", ""},
        {"denied inside its retry time", in({denied}), false, "Ask for 15 minutes", "You can ask again at 13:40.",
         false, "Not this time. You can ask again later.", ""},
        {"denied after its retry time", in({denied}, 14), true, "Ask for 15 minutes", "", false,
         "Not this time. You can ask again later.", ""},
        // Acknowledged at 12:10 for 15 minutes; read at 12:15. While the
        // grant lasts nothing is asked for (the page's title says it is open).
        {"released", in({released}), false, "Ask for 15 minutes", "", false, "", ""},
        {"released, its grant rule applied", with(in({released}), [&](auto& i) { i.applied = &granted; }), false,
         "Ask for 15 minutes", "", false, "", ""},
        {"released, after an offline refusal", with(in({released}), [&](auto& i) { i.refusal = offline; }),
         false, "Ask for 15 minutes", "", false, "", ""},
        // Once the grant is over the page is the blocked page again.
        {"released, its grant over", in({released}, 13), true, "Ask for 15 minutes", "", false, "", ""},
        {"released, its grant rule expired", with(in({released}, 13), [&](auto& i) { i.applied = &granted; }), true,
         "Ask for 15 minutes", "", false, "", ""},
        {"not applied", in({notApplied}), true, "Ask for 15 minutes", "", false,
         "The release did not reach this device. Ask again.", ""},
        {"sending", with(in(none), [](auto& i) { i.sending = true; }), false, "Sending your request…", "", false,
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KidRequestView view = kidRequestViewOf(texts, c.in);
        EXPECT_EQ(view.enabled, c.enabled);
        EXPECT_EQ(view.label, QString::fromUtf8(c.label));
        EXPECT_EQ(view.hint, QString::fromUtf8(c.hint));
        // A hint can be a plain explanation or a warning. Among these rows the offline refusal is
        // the one marked as a warning; a cooldown is an ordinary wait and is not.
        EXPECT_EQ(view.hintWarning, c.warning);
        EXPECT_EQ(view.notice, QString::fromUtf8(c.notice));
        EXPECT_EQ(view.goodUntil, QString::fromUtf8(c.goodUntil));
    }
    // The table has no column for the notice's own warning flag, so it is checked here for the
    // release that did not reach the device.
    EXPECT_TRUE(kidRequestViewOf(texts, in({notApplied})).noticeWarning);

    // The grant's end: the rule's expiry when applied, else the minutes from
    // the acknowledgement; the page is open until then, blocked after.
    KidRequestInputs during = with(in({released}), [&](auto& i) { i.applied = &granted; });
    // Kept as a value because it is used again after the language changes. The grant texts are
    // built from the catalogue passed with it, so a view made in English can still be worded in
    // Portuguese.
    KidRequestView open = kidRequestViewOf(texts, during);
    EXPECT_TRUE(open.granted);
    EXPECT_EQ(open.grantEndsAt, local(12, 27));
    // The title speaks of the 15 minutes of the request, while the message below takes its time
    // from the rule's expiry. The two need not add up to the acknowledgement time.
    EXPECT_EQ(kidBlockGrantTitle(texts, open), "Unblocked for 15 minutes");
    EXPECT_EQ(kidBlockGrantMessage(texts, open, QStringLiteral("game.exe")), "game.exe is open until 12:27.");
    EXPECT_TRUE(kidRequestViewOf(texts, in({released})).granted);
    // The exact end already counts as over: at 12:27 the release has stopped and the button is
    // enabled in the same reading, so there is no moment with neither.
    during.now = local(12, 27);
    EXPECT_FALSE(kidRequestViewOf(texts, during).granted) << "over at its end";
    EXPECT_TRUE(kidRequestViewOf(texts, during).enabled);
    EXPECT_FALSE(kidRequestViewOf(texts, in({pending})).granted);
    EXPECT_FALSE(kidRequestViewOf(texts, in({notApplied})).granted);

    // A site's request is found by its rule's pattern, never by an app of that name.
    auto site = requestFor("s", app, TimeRequestStatus::pending);
    site.request.target = DomainTarget{QStringLiteral("*.video.tv")};
    KidRequestInputs forSite = in({site});
    // The capital letter is deliberate: patterns that differ just in case must still find each
    // other.
    forSite.target = DomainTarget{QStringLiteral("*.Video.tv")};
    EXPECT_TRUE(kidRequestViewOf(texts, forSite).pending);
    // The request was created with the app's name and then given a domain target, so an app target
    // must no longer find it.
    EXPECT_FALSE(kidRequestViewOf(texts, in({site})).pending);
    forSite.target = DomainTarget{QStringLiteral("game.exe")};
    EXPECT_FALSE(kidRequestViewOf(texts, forSite).pending);

    // Last: a change of language replaces the catalogue `texts` names.
    const auto& pt = portuguese();
    EXPECT_EQ(kidBlockGrantTitle(pt, open), "Liberado por 15 minutos");
    EXPECT_EQ(kidBlockGrantMessage(pt, open, QStringLiteral("game.exe")), "game.exe está liberado até às 12:27.");
    // Puts the shared locale back to English for whatever runs next in the same process. The
    // returned reference is not needed.
    english();
}

// Cooldown is left out of this table because its hint depends on a time; the rows of the request
// button cover it with and without one.
TEST(KidBlockRulesTest, RefusalHintsAndWhichKeepTheButton) {
    const auto& texts = english();
    struct Case {
        KidTimeRequestError error;
        // True for the errors where trying again at once can help, here offline and unknown. For
        // the rest the button is disabled, since the same request would meet the same answer.
        bool keeps;
        const char* hint;
    };
    const Case cases[] = {
        {KidTimeRequestError::notConfigured, false,
         "This device cannot ask for time. Talk to the grown-up who looks after you."},
        {KidTimeRequestError::notSupervised, false, "This device has no guardian rules yet, so there is nobody to ask."},
        {KidTimeRequestError::notBlocked, false, "This app is not in a rule from the grown-up who looks after you."},
        {KidTimeRequestError::alreadyPending, false, "Waiting for an answer from the grown-up who looks after you."},
        {KidTimeRequestError::offline, true, "No internet right now, so the request did not go out. Try again."},
        {KidTimeRequestError::tokenRejected, false, "This device left the family, so there is nobody to ask."},
        {KidTimeRequestError::unknown, true, "The request did not go through. Try again."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kidTimeRefusalKeepsEnabled(c.error), c.keeps) << c.hint;
        // The target is part of the input because the wording for notBlocked depends on it: an app
        // here, a site in the next test.
        EXPECT_EQ(kidTimeRefusalHint(texts, refused(c.error), AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), std::nullopt}),
                  QString::fromUtf8(c.hint));
    }
}

// A DNS hit asks for the site's domain rule: a refusal that it is not blocked
// speaks of the site, in both languages.
TEST(KidBlockRulesTest, ASiteThatIsNotBlockedIsCalledASite) {
    const std::optional<RuleTarget> site = DomainTarget{QStringLiteral("youtube.com")};
    EXPECT_EQ(kidTimeRefusalHint(english(), refused(KidTimeRequestError::notBlocked), site),
              QStringLiteral("This site is not in a rule from the grown-up who looks after you."));
    // This call leaves the shared locale in Portuguese, so the check through the page's view below
    // has to ask for english() again.
    EXPECT_EQ(kidTimeRefusalHint(portuguese(), refused(KidTimeRequestError::notBlocked), site),
              QString::fromUtf8("Este site não está numa regra de quem cuida de você."));
    // Through the page's own view of the request.
    KidRequestInputs inputs;
    inputs.configured = true;
    inputs.paired = true;
    // An empty list that was read, as opposed to none at all, so that the view gets as far as the
    // refusal instead of stopping at a list that is still unknown.
    inputs.requests = QList<KidTimeRequest>();
    inputs.target = site;
    inputs.refusal = refused(KidTimeRequestError::notBlocked);
    EXPECT_EQ(kidRequestViewOf(english(), inputs).hint,
              QStringLiteral("This site is not in a rule from the grown-up who looks after you."));
}

// Traced for a sent request "3" and earlier ones "1" to "6": the sent one goes first, then "1" and
// "2", the older "3" is skipped, and "4" and "5" fill the list to five, which leaves "6" out.
TEST(KidBlockRulesTest, ASentRequestLeadsAListOfFiveWithoutItsOlderCopy) {
    QList<KidTimeRequest> earlier;
    for (int i = 1; i <= 6; ++i) earlier << requestFor(QString::number(i), "a.exe", TimeRequestStatus::denied);
    // Shares its id with one of the earlier entries but has a different status, as when the list
    // already held that request. The copies are told apart by position, so the id must appear
    // once, in front.
    const auto sent = requestFor("3", "a.exe", TimeRequestStatus::pending);
    QStringList ids;
    for (const auto& r : kidRequestsAfterSend(sent, earlier)) ids << r.id();
    EXPECT_EQ(ids, QStringList({"3", "1", "2", "4", "5"}));
    // A list that was not read yet is no obstacle: the result is then the sent request alone.
    EXPECT_EQ(kidRequestsAfterSend(sent, std::nullopt).size(), 1);
}

}  // namespace
}  // namespace murvello
