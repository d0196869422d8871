// The kid screens' shared decisions: the trade block's order, the coins a
// trade still needs, the subject to suggest, the payment and pairing texts
// and where the pairing wizard resumes; and how a screen awaits its actions.

#include <gtest/gtest.h>

#include <QTimeZone>

#include "features/kid/kid_attempt.h"
#include "features/kid/kid_screen_rules.h"
#include "task_wait.h"

namespace murvello {
namespace {

const l10n::AppLocalizationsEn en;
const l10n::AppLocalizationsPt pt;

// The balance and the daily sum are in minutes. An empty `traded` stands for a wallet without a
// daily sum, which is a different input from the default zero.
KidWallet wallet(std::int64_t balance, std::optional<std::int64_t> traded = 0) {
    KidWallet w;
    w.balance = balance;
    w.earnedToday = 0;
    w.tradedToday = traded;
    return w;
}

// The day is looked at before the quotas: a rolled-back day with an empty quota list answers
// dayUnknown, not noQuota. A trade is 20 minutes and the daily sum may reach 60, so 40 traded plus
// 20 still fits and 60 plus 20 does not. With 40 traded, a balance of 30 covers the trade and 19
// does not.
TEST(KidTradeBlockTest, RulesApplyInOrder) {
    const KidDayResolution today = KidDayResolved{QStringLiteral("2026-03-02")};
    const std::vector<Quota> noQuotas;
    const std::vector<Quota> oneQuota{Quota{}};
    struct Case {
        const char* name;
        KidTradeInputs inputs;
        KidTradeBlock expected;
    };
    // An empty quota list blocks with noQuota, while std::nullopt, for no applied document, lets
    // the trade through. An unknown wallet blocks as dayUnknown. The windows row has a day, a
    // quota and enough balance, so nothing but the platform can block it.
    const Case cases[] = {
        {"windows, full wallet", {ContentPlatform::windows, today, oneQuota, wallet(60)}, KidTradeBlock::unsupported},
        {"rolled back beats no quota", {ContentPlatform::android, KidDayRolledBack{}, noQuotas, wallet(60)},
         KidTradeBlock::dayUnknown},
        {"day unresolved", {ContentPlatform::android, std::nullopt, oneQuota, wallet(60)}, KidTradeBlock::dayUnknown},
        {"empty quota list", {ContentPlatform::android, today, noQuotas, wallet(100)}, KidTradeBlock::noQuota},
        {"no applied document", {ContentPlatform::android, today, std::nullopt, wallet(100)}, KidTradeBlock::none},
        {"wallet unknown", {ContentPlatform::android, today, oneQuota, std::nullopt}, KidTradeBlock::dayUnknown},
        {"traded 40, balance 30", {ContentPlatform::android, today, oneQuota, wallet(30, 40)}, KidTradeBlock::none},
        {"traded 60, full wallet", {ContentPlatform::android, today, oneQuota, wallet(60, 60)},
         KidTradeBlock::dailyCap},
        {"traded 40, balance 19", {ContentPlatform::android, today, oneQuota, wallet(19, 40)},
         KidTradeBlock::insufficientBalance},
        {"no daily sum counts as zero", {ContentPlatform::android, today, oneQuota, wallet(20, std::nullopt)},
         KidTradeBlock::none},
    };
    for (const Case& c : cases) EXPECT_EQ(kidTradeBlockOf(c.inputs), c.expected) << c.name;
}

// Three coins make one minute, so the missing coins are (20 - balance) * 3: 60 for an empty wallet
// and 3 for a balance of 19.
TEST(KidTradeBlockTest, CoinsMissingAndHints) {
    EXPECT_EQ(kidCoinsMissing(0), 60);
    EXPECT_EQ(kidCoinsMissing(20), 0);
    // A surplus comes out negative, 5 minutes over being -15, so a nonzero result does not by
    // itself mean that coins are missing.
    EXPECT_EQ(kidCoinsMissing(25), -15);
    EXPECT_EQ(kidTradeHint(en, KidTradeBlock::insufficientBalance, 19), "3 more coins needed.");
    EXPECT_EQ(kidTradeHint(pt, KidTradeBlock::insufficientBalance, 19), "Faltam 3 moedas.");
    EXPECT_EQ(kidTradeHint(en, KidTradeBlock::unsupported, 60),
              "Trading coins for minutes does not work on the computer yet.");
    EXPECT_EQ(kidTradeHint(en, KidTradeBlock::none, 60), "");
    // A refused trade counts the missing coins from the wallet as it is now.
    EXPECT_EQ(kidTradeMessage(en, KidTradeRefused{KidTradeRefusal::insufficientBalance}, 0), "60 more coins needed.");
    EXPECT_EQ(kidTradeMessage(en, KidTradeRefused{KidTradeRefusal::notKid}, 0),
              "The trade did not go through. Try again.");
    EXPECT_EQ(kidTradeMessage(pt, KidTraded{}, 0), "Pronto: mais 20 minutos hoje");
}

TEST(KidWeakestSubjectTest, FewestCompletedAmongUnfinishedEarliestOnTie) {
    auto subject = [](const char* id, int completed, int total) {
        return SubjectProgress{Subject{QString::fromLatin1(id), QString::fromLatin1(id), {}, {}}, completed, total};
    };
    // b and c tie at 1 of 5 and b comes first, so b is picked, ahead of a with 2. d is complete
    // and out of the running.
    const auto picked = kidWeakestSubject({subject("a", 2, 5), subject("b", 1, 5), subject("c", 1, 5), subject("d", 5, 5)});
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->subject.id, "b");
    EXPECT_FALSE(kidWeakestSubject({subject("a", 5, 5), subject("b", 5, 5)}));
    EXPECT_FALSE(kidWeakestSubject({}));
}

TEST(KidEarnMessageTest, EveryOutcomeHasItsText) {
    KidCoinEvent paid;
    paid.minutes = 10;
    // The instant is set as 09:05 local time and then turned into UTC, so the expected text holds
    // in whatever time zone the test runs.
    const QDateTime at = QDateTime(QDate(2026, 3, 2), QTime(9, 5), Qt::LocalTime).toUTC();
    struct Case {
        std::optional<KidEarnOutcome> outcome;
        KidEarnKind kind;
        QString english;
    };
    // The text for alreadyEarned turns on the kind: a lesson has paid for good, a game has paid
    // for today. A cooldown without an instant shows a dash in place of the time, and a missing
    // outcome reads like a failed save. Ten minutes are shown as 30 coins.
    const Case cases[] = {
        {KidEarned{paid}, KidEarnKind::lesson, "+30 coins in your wallet."},
        {KidNotEarned{KidEarnRefusal::alreadyEarned, {}}, KidEarnKind::lesson,
         "This lesson already paid. Doing it again is free."},
        {KidNotEarned{KidEarnRefusal::alreadyEarned, {}}, KidEarnKind::game, "This game already paid today."},
        {KidNotEarned{KidEarnRefusal::cooldown, at}, KidEarnKind::lesson, "A new lesson pays at 09:05."},
        {KidNotEarned{KidEarnRefusal::cooldown, std::nullopt}, KidEarnKind::lesson, "A new lesson pays at —."},
        {KidNotEarned{KidEarnRefusal::dayUnavailable, {}}, KidEarnKind::game,
         "This device's clock is behind. Ask someone to fix the time."},
        {KidNotEarned{KidEarnRefusal::notKid, {}}, KidEarnKind::lesson, "This could not be saved right now. Try again."},
        {std::nullopt, KidEarnKind::game, "This could not be saved right now. Try again."},
    };
    for (const Case& c : cases) EXPECT_EQ(kidEarnMessage(en, c.outcome, c.kind), c.english);
    EXPECT_EQ(kidEarnMessage(pt, KidNotEarned{KidEarnRefusal::alreadyEarned, {}}, KidEarnKind::game),
              "Este jogo já rendeu moedas hoje.");
}

TEST(KidEarnMessageTest, TimeOfDayIsTheLocalWallClockIn24HourForm) {
    // 21:07 tells the 24-hour form from a 12-hour one and shows the minute padded to two digits.
    const QDateTime local(QDate(2026, 7, 1), QTime(21, 7), Qt::LocalTime);
    EXPECT_EQ(formatTimeOfDayLocal(local.toUTC()), "21:07");
}

TEST(KidPairingTextsTest, ErrorsHaveTheirTexts) {
    EXPECT_EQ(kidPairingErrorMessage(en, KidPairingError::codeLength), "The code has 6 characters.");
    EXPECT_EQ(kidPairingErrorMessage(pt, KidPairingError::expired), "Este código venceu. Peça um novo ao responsável.");
    EXPECT_EQ(kidPairingErrorMessage(en, KidPairingError::tokenRejected),
              "This device needs a new connection. Tap Connect again.");
    EXPECT_EQ(kidPairingErrorMessage(en, KidPairingError::unknown), "Couldn't connect right now. Try again.");
}

TEST(KidWizardStepTest, ResumesFromTheStoredLink) {
    // The profiles grow from one another: bare has no name or grade, named adds the name and
    // complete adds the grade.
    KidProfile bare{QStringLiteral("dev-1"), std::nullopt, std::nullopt, false, false};
    KidProfile named = bare;
    named.displayName = QStringLiteral("Ana");
    KidProfile complete = named;
    complete.grade = 4;
    KidProfile blankName = complete;
    // Three spaces count as no name, so this profile stays at permissions although its grade is
    // set.
    blankName.displayName = QStringLiteral("   ");
    const KidLink unpaired{};
    const KidLink left{KidLinkStatus::leftAwaitingPin, std::nullopt, std::nullopt};
    auto paired = [](KidProfile p) { return KidLink{KidLinkStatus::paired, p, std::nullopt}; };
    struct Case {
        const char* name;
        KidLink link;
        std::optional<KidWizardStep> chosen;
        KidWizardStep expected;
    };
    // The link comes first: while it is not paired the step is code, whatever was chosen. Once
    // paired, the wizard's choice wins, except a choice of code, which falls back to what the
    // stored profile says. Without a choice, a name and a grade together lead to ready and
    // anything less to permissions.
    const Case cases[] = {
        {"unpaired", unpaired, std::nullopt, KidWizardStep::code},
        {"unpaired ignores a choice", unpaired, KidWizardStep::ready, KidWizardStep::code},
        {"left awaiting the PIN", left, KidWizardStep::profile, KidWizardStep::code},
        {"restart after pairing", paired(bare), std::nullopt, KidWizardStep::permissions},
        {"name without grade", paired(named), std::nullopt, KidWizardStep::permissions},
        {"restart after the details", paired(complete), std::nullopt, KidWizardStep::ready},
        {"blank name", paired(blankName), std::nullopt, KidWizardStep::permissions},
        {"the wizard's own choice", paired(complete), KidWizardStep::profile, KidWizardStep::profile},
        {"a choice of the code step", paired(bare), KidWizardStep::code, KidWizardStep::permissions},
    };
    for (const Case& c : cases) EXPECT_EQ(kidWizardStepOf(c.link, c.chosen), c.expected) << c.name;
}

}  // namespace

namespace kid_screens_rules_test {

// A Qt message handler is a plain function pointer and cannot capture, so the lines are gathered
// in a variable outside the test.
QStringList logged;
void keep(QtMsgType, const QMessageLogContext&, const QString& message) { logged.append(message); }
// As a coroutine, this keeps the exception in its task until the task is awaited, so the failure
// surfaces inside kidAttempt and not where the argument is made.
QCoro::Task<int> answer(bool fail) {
    if (fail) throw std::runtime_error("disk full");
    co_return 42;
}
// Throws something that is not a std::exception and so has no what() to log; the line then ends in
// a fixed text. As there is no value to return, kidAttempt answers with a bool.
QCoro::Task<void> save(bool fail) {
    if (fail) throw 7;
    co_return;
}

}  // namespace kid_screens_rules_test

// An action a screen awaits: its failure becomes no value and one log line
// naming the action; a success passes through without a line.
TEST(KidAttemptTest, AFailureIsLoggedWithItsContextAndComesBackAsNoValue) {
    using namespace kid_screens_rules_test;
    logged.clear();
    const auto previous = qInstallMessageHandler(keep);
    const std::optional<int> failed = testing::await(kidAttempt(answer(true), "kid trade"));
    const std::optional<int> passed = testing::await(kidAttempt(answer(false), "kid trade"));
    const bool saveFailed = testing::await(kidAttempt(save(true), "kid grade"));
    const bool saved = testing::await(kidAttempt(save(false), "kid grade"));
    // The handler serves the whole process, so the previous one goes back before the checks and
    // later messages do not end up in the list.
    qInstallMessageHandler(previous);
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_EQ(passed, 42);
    EXPECT_FALSE(saveFailed);
    EXPECT_TRUE(saved);
    // Compares the whole list: two failures give two lines in order, and the two successes add
    // none.
    EXPECT_EQ(logged, (QStringList{QStringLiteral("kid trade: disk full"), QStringLiteral("kid grade: erro desconhecido")}));
}

}  // namespace murvello
