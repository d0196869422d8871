/*
 * Checks the guardian week and grant logic by calling it directly, with no scope or repository
 * behind it. Small builders make a week report, a rule or a stored rule set row, and others
 * flatten results into string lists, so that one comparison covers both content and order. Several
 * tests walk a table of cases and stream the input into the failure message. Expected texts are
 * exact, mostly in English with Portuguese samples, so a change of wording in the translations has
 * to be matched here.
 */
#include <gtest/gtest.h>

#include "core/backend/backend_errors.h"
#include "core/backend/backend_runtime.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/state/errors.h"
#include "features/guardian_week/guardian_week_logic.h"

// The Week tab's figures and texts and the grant sheet's choices, as the
// guardian reads them.
namespace murvello::testing {
namespace {

using namespace guardian;
using l10n::AppLocalizationsEn;
using l10n::AppLocalizationsPt;

const AppLocalizationsEn en;
const AppLocalizationsPt pt;

// Builds the week from Monday 2 March 2026 up to, but not including, 9 March. The argument says
// how many days before that start the coverage begins: 30 gives 31 January, ahead of the previous
// week, while 3 gives 27 February, in the middle of it. Without a value the report has no coverage
// start, as when nothing has arrived.
WeekReport reportWithCoverage(std::optional<int> coverageDaysBefore) {
    WeekReport r;
    r.start = QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC);
    r.end = r.start.addDays(7);
    if (coverageDaysBefore) r.coverageStart = r.start.addDays(-*coverageDaysBefore);
    // 19800 seconds of screen time, shown as "5h 30m", and a change of -1800 seconds against the
    // week before, shown as 30 minutes less.
    r.screen = {5 * 3600 + 30 * 60, -1800};
    r.blocks = WeekBlocks{12};
    r.seriousAlerts = {2, QStringLiteral("uninstall_attempt")};
    r.lessons = WeekLessons{4, 3.5};
    return r;
}

// Takes the figures in card order and writes a dash for an absent one, so a missing figure cannot
// be mistaken for a zero.
QStringList values(const QList<WeekCard>& cards) {
    QStringList out;
    for (const auto& card : cards) out << card.value.value_or(QStringLiteral("—"));
    return out;
}

TEST(GuardianWeekGrid, FiguresFollowTheCollectionState) {
    struct Case {
        GuardianCollectionState state;
        std::optional<int> coverage;
        QStringList expected;  // screen time, lessons, blocks, serious alerts
    };
    // Each figure has its own condition. Lessons stay in every row, serious alerts also survive an
    // unsupported platform or missing usage access, and screen time and blocks need a collecting
    // device that has coverage.
    const Case cases[] = {
        {GuardianCollectionState::collecting, 30, {"5h 30m", "4", "12", "2"}},
        // Nothing arrived yet: only the lessons, which the report always carries.
        {GuardianCollectionState::collecting, std::nullopt, {"—", "4", "—", "—"}},
        // A Windows child: alerts come up, usage does not.
        {GuardianCollectionState::unsupportedPlatform, 30, {"—", "4", "—", "2"}},
        {GuardianCollectionState::usageAccessOff, 30, {"—", "4", "—", "2"}},
        {GuardianCollectionState::notReported, 30, {"—", "4", "—", "—"}},
        {GuardianCollectionState::noParentalSet, 30, {"—", "4", "—", "—"}},
        {GuardianCollectionState::unknown, 30, {"—", "4", "—", "—"}},
    };
    for (const auto& c : cases) {
        const auto cards = weekGrid(en, reportWithCoverage(c.coverage), c.state);
        EXPECT_EQ(values(cards), c.expected) << static_cast<int>(c.state);
    }
    // No report (loading or failed): every figure is absent, the labels stay.
    const auto none = weekGrid(en, std::nullopt, GuardianCollectionState::collecting);
    EXPECT_EQ(values(none), (QStringList{"—", "—", "—", "—"}));
    EXPECT_EQ(none[0].label, "of screen time");
    EXPECT_EQ(none[2].caption, "apps and sites blocked this week");
    EXPECT_FALSE(none[0].caption.has_value());
    EXPECT_FALSE(none[3].caption.has_value());
}

// Captions depend on the data behind a figure as well as on the figure itself, so the report is
// altered step by step and the grid rebuilt after each change.
TEST(GuardianWeekGrid, CaptionsOfTheFigures) {
    auto r = reportWithCoverage(30);
    auto cards = weekGrid(en, r, GuardianCollectionState::collecting);
    EXPECT_EQ(cards[0].caption, "30m less than the week before");
    // Less screen time counts as good news: the trend points down with -1, yet the tone is
    // "positive".
    EXPECT_EQ(cards[0].captionTone, "positive");
    EXPECT_EQ(cards[0].trend, -1);
    EXPECT_EQ(cards[1].caption, "3.5 correct answers on average");
    // The same 3.5 average is written with a decimal comma in Portuguese.
    EXPECT_EQ(weekGrid(pt, r, GuardianCollectionState::collecting)[1].caption, "média de 3,5 acertos");
    EXPECT_EQ(cards[3].captionTone, "caution");
    EXPECT_NE(cards[3].caption, "none this week");

    // Coverage after the previous week's start: nothing to compare with.
    r = reportWithCoverage(3);
    cards = weekGrid(en, r, GuardianCollectionState::collecting);
    EXPECT_EQ(cards[0].caption, "no full previous week to compare");
    EXPECT_EQ(cards[0].captionTone, "muted");
    EXPECT_EQ(cards[0].trend, 0);

    // No lessons (0 with an average), no alerts.
    r = reportWithCoverage(30);
    // The count decides the caption: with 0 lessons the average of 4.0 is not shown.
    r.lessons = WeekLessons{0, 4.0};
    r.seriousAlerts = {0, std::nullopt};
    cards = weekGrid(en, r, GuardianCollectionState::collecting);
    EXPECT_EQ(cards[1].caption, "no lessons this week");
    EXPECT_EQ(cards[3].caption, "none this week");
    EXPECT_EQ(cards[3].captionTone, "muted");
    // Absent lessons are not the same as zero lessons. Zero gets a caption saying so, while absent
    // data gives neither a figure nor a caption.
    r.lessons.reset();
    EXPECT_EQ(values(weekGrid(en, r, GuardianCollectionState::collecting))[1], "—");
    EXPECT_FALSE(weekGrid(en, r, GuardianCollectionState::collecting)[1].caption.has_value());
}

TEST(GuardianWeekGrid, ChangeText) {
    struct Case {
        qint64 delta;
        QString text;
        QString tone;
        int trend;
    };
    // The change is rounded to whole minutes before it is judged. 29 seconds either way becomes 0
    // and reads as the same time, while 30 seconds becomes 1m and already counts as more. 5400
    // seconds is 90 minutes, written as 1h 30m.
    const Case cases[] = {
        {29, "Same time as the week before", "muted", 0},
        {-29, "Same time as the week before", "muted", 0},
        {-1800, "30m less than the week before", "positive", -1},
        {30, "1m more than the week before", "caution", 1},
        {5400, "1h 30m more than the week before", "caution", 1},
    };
    for (const auto& c : cases) {
        const auto change = weekChangeOf(en, c.delta);
        EXPECT_EQ(change.text, c.text) << c.delta;
        EXPECT_EQ(change.tone, c.tone) << c.delta;
        EXPECT_EQ(change.trend, c.trend) << c.delta;
    }
    EXPECT_EQ(weekChangeOf(pt, -1800).text, "30min menos que a semana anterior");
}

TEST(GuardianWeekReport, KickerAndHighlights) {
    auto r = reportWithCoverage(30);
    EXPECT_EQ(weekKicker(en, std::nullopt), "WEEKLY REPORT");
    // The report's end is exclusive, so the kicker names the day before it: an end of 9 March
    // reads as MAR 8.
    EXPECT_EQ(weekKicker(en, r), "REPORT FROM MAR 2 TO MAR 8");
    EXPECT_EQ(weekKicker(pt, r), "RELATÓRIO DE 2 DE MAR. A 8 DE MAR.");

    EXPECT_TRUE(weekHighlights(en, r).isEmpty());
    // 4 March 2026 is a Wednesday, which is where the expected title comes from. 3 * 3600 seconds
    // gives "3h", and with no top category the detail stops there.
    r.longestDay = LongestDay{QDateTime(QDate(2026, 3, 4), QTime(0, 0), Qt::UTC), 3 * 3600, std::nullopt};
    // After the name come the scheduled days, the days kept and the days in a row. School with 5,
    // 3, 1 reads as 3 days out of 5, and its run of 1 is not mentioned. Sleep with 1, 1, 2 takes
    // the singular forms and does mention its run of 2. The third mode was kept on 0 days and gets
    // no item.
    r.modesKept = {{QStringLiteral("School"), 5, 3, 1}, {QStringLiteral("Sleep"), 1, 1, 2},
                   {QStringLiteral("Never"), 5, 0, 0}};
    auto items = weekHighlights(en, r);
    // The longest day plus the two modes that were kept. This is an ASSERT because the lines below
    // index into the list and would read past its end if it were shorter.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].title, "Wednesday was the longest day");
    EXPECT_EQ(items[0].detail, "3h of screen time");
    EXPECT_EQ(items[0].tone, "neutral");
    EXPECT_EQ(items[1].title, "3 days with the School mode kept");
    EXPECT_EQ(items[1].detail, "out of 5 scheduled days this week");
    EXPECT_EQ(items[1].tone, "positive");
    EXPECT_EQ(items[2].title, "1 day with the Sleep mode kept");
    EXPECT_EQ(items[2].detail, "out of 1 scheduled day this week · 2 days in a row");

    // 5400 of the 10800 seconds went to this category, so the detail gains "1h 30m on game".
    r.longestDay->topCategory = CategoryTime{QStringLiteral("game"), 5400};
    EXPECT_EQ(weekHighlights(en, r)[0].detail, "3h of screen time, 1h 30m on game");
    EXPECT_EQ(weekHighlights(pt, r)[2].title, "1 dia com o modo Sleep cumprido");
    // A category without a label is left out.
    r.longestDay->topCategory = CategoryTime{QStringLiteral("weird"), 5400};
    EXPECT_EQ(weekHighlights(en, r)[0].detail, "3h of screen time");
}

TEST(GuardianWeekReport, EmailRequestOutcomes) {
    // Pairs each answer of the report email service with the state the button should show. The
    // failures further down, where no answer came back, map onto the same set of states.
    const std::pair<ReportEmailResult, ReportRequest> answers[] = {
        {ReportEmailResult::queued, ReportRequest::registrado},
        {ReportEmailResult::tryLater, ReportRequest::espere},
        {ReportEmailResult::dailyLimit, ReportRequest::limiteDoDia},
        {ReportEmailResult::emailNotConfirmed, ReportRequest::emailNaoConfirmado},
        {ReportEmailResult::noSupervisedData, ReportRequest::semDados},
        {ReportEmailResult::notGuardian, ReportRequest::naoResponsavel},
        {ReportEmailResult::channelNotReady, ReportRequest::naoConfigurado},
        {ReportEmailResult::refused, ReportRequest::recusado},
    };
    for (const auto& [result, state] : answers) EXPECT_EQ(reportRequestOf(result), state);

    // Takes the error by its concrete type, since make_exception_ptr stores the static type of its
    // argument; a parameter of a base type would slice the error and hide which kind it was.
    auto failed = [](auto error) { return reportRequestOfFailure(std::make_exception_ptr(error)); };
    EXPECT_EQ(failed(SupervisionUnavailable(SupervisionUnavailableReason::localMode)), ReportRequest::modoLocal);
    EXPECT_EQ(failed(SupervisionUnavailable(SupervisionUnavailableReason::signedOut)), ReportRequest::semConta);
    EXPECT_EQ(failed(SupervisionUnavailable(SupervisionUnavailableReason::offline)), ReportRequest::semRede);
    EXPECT_EQ(failed(SupervisionUnavailable(SupervisionUnavailableReason::serverError)), ReportRequest::recusado);
    EXPECT_EQ(failed(NotProvidedError(QStringLiteral("reportEmailRequesterProvider"))), ReportRequest::naoConfigurado);
    EXPECT_EQ(failed(std::runtime_error("boom")), ReportRequest::recusado);
    // A logic_error is thrown on instead of becoming a state, so a programming fault is not shown
    // to the guardian as a refused request. The runtime_error above does become a refusal.
    EXPECT_THROW(failed(std::logic_error("fault")), std::logic_error);

    // Idle and sending have no outcome yet, so there is no note. The dereferences below rely on
    // the finished states having one.
    EXPECT_FALSE(reportRequestNote(en, ReportRequest::parado));
    EXPECT_FALSE(reportRequestNote(en, ReportRequest::enviando));
    EXPECT_EQ(reportRequestNote(en, ReportRequest::registrado)->tone, "positive");
    EXPECT_EQ(reportRequestNote(pt, ReportRequest::modoLocal)->text,
              "Este app não está ligado à nuvem, e o relatório sai de lá.");
    EXPECT_EQ(toString(ReportRequest::limiteDoDia), "_Pedido.limiteDoDia");
}

// --- grant-time sheet ---------------------------------------------------------------

TEST(GrantTimeChoices, MinuteOptions) {
    struct Case {
        std::optional<int> requested;
        QList<int> options;
        int selected;
    };
    // The fixed choices are 15, 30 and 60. A requested 20 is inserted in order and selected, and
    // 30 is selected without appearing twice. 0 and 90 are not offered, so the selection falls
    // back to 15, whereas 1 is accepted as the smallest request.
    const Case cases[] = {
        {std::nullopt, {15, 30, 60}, 15}, {20, {15, 20, 30, 60}, 20}, {30, {15, 30, 60}, 30},
        {90, {15, 30, 60}, 15},           {0, {15, 30, 60}, 15},      {1, {1, 15, 30, 60}, 1},
        {60, {15, 30, 60}, 60},           {45, {15, 30, 45, 60}, 45},
    };
    for (const auto& c : cases) {
        const auto options = grantMinuteOptions(c.requested);
        // The -1 only labels the case without a request in a failure message; it is never passed
        // to the code under test.
        EXPECT_EQ(options, c.options) << c.requested.value_or(-1);
        EXPECT_EQ(initialGrantMinutes(options, c.requested), c.selected) << c.requested.value_or(-1);
    }
}

// Stores the document as JSON text, so grantableTargets has to parse it as it would a real row.
// The row's mode is given separately from the document's own mode. The document is a copy, so
// setting its id to match the row leaves the caller's object unchanged.
LocalRuleSet setRow(QString id, QString mode, RuleSetDocument document) {
    LocalRuleSet row;
    row.ruleSetId = id;
    row.mode = mode;
    document.rulesetId = id;
    row.documentJson = QString::fromStdString(document.toJsonText());
    return row;
}

// Every rule gets the same priority, so the tests differ only in action, target and mode.
Rule rule(QString id, RuleAction action, RuleTarget target, std::optional<QString> mode = std::nullopt) {
    Rule r;
    r.id = id;
    r.action = action;
    r.priority = 10;
    r.target = std::move(target);
    r.modeId = std::move(mode);
    return r;
}

// Keeps the spelling of each target as it stands, which lets a test see which of two equal targets
// was kept.
QStringList labels(const QList<RuleTarget>& targets) {
    QStringList out;
    for (const auto& t : targets) {
        if (const auto* app = std::get_if<AppTarget>(&t)) out << "app:" + app->identifier;
        if (const auto* domain = std::get_if<DomainTarget>(&t)) out << "domain:" + domain->pattern;
        if (const auto* category = std::get_if<CategoryTarget>(&t)) out << "category:" + category->category;
    }
    return out;
}

TEST(GrantTimeChoices, GrantableTargetsByGrantKey) {
    RuleSetDocument first;
    first.mode = RuleSetMode::parental;
    first.parentalPin = ParentalPin{std::nullopt, true, std::nullopt};
    first.modes = {ModeDefinition{QStringLiteral("school"), QStringLiteral("School"), true, std::nullopt}};
    first.rules = {
        rule("r1", RuleAction::block, AppTarget{RulePlatform::windows, "Game.EXE", QStringLiteral("Game")}),
        // An earlier grant: an allow rule is never offered.
        rule("r2", RuleAction::allow, DomainTarget{"*.allowed.com"}),
        rule("r3", RuleAction::block, DomainTarget{"*.games.com"}, QStringLiteral("school")),
    };
    // Quotas contribute targets as well as blocking rules do, and they come after the rules of the
    // same set: the video category follows both targets taken from rules.
    Quota quota;
    quota.id = QStringLiteral("q1");
    quota.target = AppTarget{RulePlatform::windows, "game.exe", std::nullopt};  // same key as r1
    quota.minutesPerDay = 60;
    Quota videos;
    videos.id = QStringLiteral("q2");
    videos.target = CategoryTarget{"video"};
    videos.minutesPerDay = 30;
    first.quotas = {quota, videos};

    RuleSetDocument second;
    second.mode = RuleSetMode::parental;
    second.parentalPin = ParentalPin{std::nullopt, true, std::nullopt};
    second.rules = {rule("s1", RuleAction::block, DomainTarget{"*.Games.com"}),  // same key as r3
                    rule("s2", RuleAction::block, CategoryTarget{"social"})};

    RuleSetDocument personal;
    personal.rules = {rule("p1", RuleAction::block, DomainTarget{"news.com"})};

    LocalRuleSet broken;
    broken.ruleSetId = QStringLiteral("broken");
    broken.mode = QStringLiteral("parental");
    broken.documentJson = QStringLiteral("{not json");

    // The gap and the unreadable row sit between good sets on purpose: both must be skipped
    // without an error and without stopping the sets after them.
    const QList<std::optional<LocalRuleSet>> sets{
        setRow("a", "parental", first), std::nullopt, broken, setRow("p", "personal", personal),
        setRow("b", "parental", second)};
    // Eight targets go in and four come out. The allow rule and the personal row are left out, and
    // q1 and s1 repeat the keys of r1 and r3 once letter case is ignored. The first spelling wins,
    // hence "Game.EXE", and a rule tied to a mode, such as r3, is still offered.
    EXPECT_EQ(labels(grantableTargets(sets)),
              (QStringList{"app:Game.EXE", "domain:*.games.com", "category:video", "category:social"}));
    EXPECT_TRUE(grantableTargets({}).isEmpty());

    // The requested target goes first; one not in the list changes nothing.
    const auto targets = grantableTargets(sets);
    // The match moves to the front while the others keep their order. A target that is not in the
    // list is not added, as the next check shows.
    EXPECT_EQ(labels(requestedFirst(targets, RuleTarget{CategoryTarget{"social"}})),
              (QStringList{"category:social", "app:Game.EXE", "domain:*.games.com", "category:video"}));
    EXPECT_EQ(labels(requestedFirst(targets, RuleTarget{DomainTarget{"other.com"}})), labels(targets));
    // Two app targets are the same for a grant when they differ only in letter case and display
    // name.
    EXPECT_TRUE(sameGrantTarget(targets[0], RuleTarget{AppTarget{RulePlatform::windows, "game.exe", std::nullopt}}));
}

TEST(GrantTimeChoices, FailureTexts) {
    // Local mode is recognised here by the message, since the last case below is also a StateError
    // but carries another message and gets the general text. Changing the constant in one place
    // only would break that link.
    const auto local = std::make_exception_ptr(StateError(QString::fromUtf8(backend::kLocalModeMessage)));
    EXPECT_EQ(grantFailureText(en, local),
              "Could not release: this app isn't connected to the cloud, and time is released through it.");
    EXPECT_EQ(grantFailureText(pt, local),
              "Não foi possível liberar: este app não está ligado à nuvem, e é por ela que o tempo é liberado.");
    EXPECT_EQ(grantFailureText(en, std::make_exception_ptr(
                                       SupervisionUnavailable(SupervisionUnavailableReason::localMode))),
              grantFailureText(en, local));
    // The backend's and the client's own words never reach the guardian.
    struct Case {
        std::exception_ptr failure;
        const char* english;
    };
    // Failures are sorted by type, not by wording: a socket error, a timeout and an offline read
    // share the connection text, a rejected REST call and a server error share the server text,
    // and an auth error asks for sign-in. "permission denied" in a plain runtime_error earns no
    // special treatment.
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("permission denied")),
         "Could not release: something went wrong. Try again."},
        {std::make_exception_ptr(backend::RestError("42501", "new row violates row-level security policy", std::nullopt,
                                                    std::nullopt, 403)),
         "Could not release: the server didn't take the release. Try again in a moment."},
        {std::make_exception_ptr(backend::NetworkError("Connection refused", backend::NetworkError::Kind::socket)),
         "Could not release: no connection to the server. Try again when there's internet."},
        {std::make_exception_ptr(backend::TimeoutError("timed out")),
         "Could not release: no connection to the server. Try again when there's internet."},
        {std::make_exception_ptr(backend::AuthError("JWT expired", std::nullopt, 401)),
         "Could not release: sign in to your account to release time."},
        {std::make_exception_ptr(SupervisionUnavailable(SupervisionUnavailableReason::offline)),
         "Could not release: no connection to the server. Try again when there's internet."},
        {std::make_exception_ptr(SupervisionUnavailable(SupervisionUnavailableReason::serverError)),
         "Could not release: the server didn't take the release. Try again in a moment."},
        {std::make_exception_ptr(StateError(QStringLiteral("O aparelho ainda não foi carregado."))),
         "Could not release: something went wrong. Try again."},
    };
    for (const auto& c : cases) EXPECT_EQ(grantFailureText(en, c.failure), c.english);
    // Index 1 is the REST error, so keep its place in the table when adding cases.
    EXPECT_EQ(grantFailureText(pt, cases[1].failure),
              "Não foi possível liberar: o servidor não aceitou a liberação. Tente de novo daqui a pouco.");
}

}  // namespace
}  // namespace murvello::testing
