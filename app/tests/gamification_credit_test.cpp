/*
 * Tests the service that trades earned minutes for a temporary allow rule, on an in-memory
 * database with a clock moved by hand. A test arranges lots, documents or a session, spends
 * through the service, and reads back the own rule set, the applied document, the lots and the
 * ledger. ScriptedRepository sits between the service and the real repository to count saves, fail
 * them or slip in a change first. Advancing the clock fires timers, but their database work
 * finishes later, hence the settling and waiting before results are read.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "features/gamification/gamification_holders.h"
#include "core/holders/app_holders.h"
#include "gamification_test_support.h"
#include "wait_until.h"

namespace murvello {
namespace {

using namespace gamification_test;
using murvello::testing::waitUntil;
using testing::await;
using testing::makeRule;

const QString kOwnId = QStringLiteral("0c5e2f1a-9b8d-4c7e-a6f5-4e3d2c1b0a99");

// Has the source, action and priority of a rule written by a real spend, so the service treats it
// as one of its own credits.
Rule creditRule(const QString& id, const QString& pattern, const QDateTime& expiresAt) {
    Rule rule = makeRule(id, pattern, QStringLiteral("credit"), expiresAt);
    rule.action = RuleAction::allow;
    rule.priority = 100;
    return rule;
}

// A repository whose save can fail or do something first.
class ScriptedRepository : public RuleSetRepository {
public:
    explicit ScriptedRepository(std::shared_ptr<RuleSetRepository> inner) : inner_(std::move(inner)) {}
    QCoro::Task<RuleSetDocument> load() override { return inner_->load(); }
    Stream<RuleSetDocument> watch() override { return inner_->watch(); }
    // The attempt is counted first, then the hook runs, then the failure is decided, so a change
    // made by the hook is in the database before the rule is written. This is a plain function and
    // not a coroutine, so the exception leaves at the call itself.
    QCoro::Task<void> save(RuleSetDocument document) override {
        ++saves;
        if (beforeSave) beforeSave();
        if (failSaves) throw std::runtime_error("falha ao salvar");
        return inner_->save(std::move(document));
    }

    int saves = 0;
    bool failSaves = false;
    std::function<void()> beforeSave;

private:
    std::shared_ptr<RuleSetRepository> inner_;
};

class CreditServiceTest : public ::testing::Test, public EconomyFixture {
protected:
    void SetUp() override {
        // The database reads the same hand-moved clock as the service, so stored times and expiry
        // checks agree.
        database->setClock([this] { return time.now; });
        await(database->putSetting(QStringLiteral("ruleset.editable_id"), kOwnId));
        sync = std::make_shared<ApplyingSync>(*database);
        own = std::make_shared<LocalRuleSetRepository>(*database, sync);
        repository = std::make_shared<ScriptedRepository>(own);
        // The own set applied, as after start-up.
        await(own->save(await(own->load())));
        // The service saves through the scripted repository while the fixture saves through the
        // real one, so the save counter shows the service's attempts alone.
        service = std::make_unique<CreditService>(*database, repository, time.environment());
    }

    void TearDown() override {
        // A prune started by a timer may still be running.
        if (service) {
            EXPECT_TRUE(waitUntil([&] { return service->idle(); }));
        }
        testing::settle(*database);
    }

    // The set the service edits, as opposed to applied(), which is the document in force. A spend
    // has to show up in both.
    RuleSetDocument ownSet() { return await(own->load()); }
    std::optional<RuleSetDocument> applied() { return await(database->appliedDocument()); }
    std::vector<Rule> credits() {
        std::vector<Rule> out;
        for (const auto& rule : ownSet().rules) {
            if (rule.source == QStringLiteral("credit")) out.push_back(rule);
        }
        return out;
    }
    // Returns nothing when the spend succeeds. An exception other than a refusal is not caught, so
    // it fails the test instead of passing for a refusal.
    std::optional<CreditRefusalReason> refusalOf(std::int64_t minutes, const QString& pattern) {
        try {
            await(service->spend(minutes, DomainTarget{pattern}));
        } catch (const CreditRefused& refused) {
            return refused.reason();
        }
        return std::nullopt;
    }

    std::shared_ptr<ApplyingSync> sync;
    std::shared_ptr<LocalRuleSetRepository> own;
    std::shared_ptr<ScriptedRepository> repository;
    std::unique_ptr<CreditService> service;
};

// Several rows break more than one rule at once, so the reason that comes back shows which check
// runs first.
TEST_F(CreditServiceTest, RefusalsComeInTheirOrderAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(CreditServiceTest&)> arrange;
        std::int64_t minutes;
        CreditRefusalReason expected;
    };
    // Seven minutes is an amount not on offer, yet the first two rows must report the document, so
    // that check comes before the amount. The first row is also a child's device and still reports
    // the unknown document. In the watermark row the stored day is the 5th while the clock stands
    // on the 4th.
    const std::vector<Case> cases = {
        {"no applied document, even on a child's device",
         [](CreditServiceTest& t) {
             await(t.database->clearAppliedDocument());
             t.setKidDevice();
         },
         7, CreditRefusalReason::documentUnknown},
        {"parental document before the amount", [](CreditServiceTest& t) { t.applyDocument(RuleSetMode::parental); },
         7, CreditRefusalReason::parentalMode},
        {"child's device", [](CreditServiceTest& t) { t.setKidDevice(); }, 5, CreditRefusalReason::parentalMode},
        {"amount not offered", [](CreditServiceTest&) {}, 7, CreditRefusalReason::invalidAmount},
        {"clock behind the watermark",
         [](CreditServiceTest& t) {
             await(t.database->putSetting(QString::fromLatin1(kDayWatermarkKey), QStringLiteral("2026-03-05")));
         },
         5, CreditRefusalReason::clockRolledBack},
        {"focus session running",
         [](CreditServiceTest& t) {
             await(GamificationDao(*t.database).startFocusSession(QStringLiteral("s1"), 25, t.time.now, t.time.now));
         },
         5, CreditRefusalReason::focusSessionActive},
        {"target already credited",
         [](CreditServiceTest& t) {
             t.applyDocument(RuleSetMode::personal,
                             {creditRule(QStringLiteral("credit-x"), QStringLiteral("video.example"),
                                         t.time.now.addSecs(120))});
         },
         10, CreditRefusalReason::alreadyCredited},
        {"not enough balance", [](CreditServiceTest& t) { t.addLot(QStringLiteral("small"), 4, t.at(5, 12)); }, 5,
         CreditRefusalReason::insufficientBalance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework makes one fixture per test, not per row, so it is rebuilt by hand. The
        // service has to be idle and gone before its database is replaced, and SetUp then makes
        // the rest anew.
        TearDown();
        service.reset();
        database = AppDatabase::memory();
        SetUp();
        // All rows but the last have 60 minutes, so their refusal cannot come from the balance.
        // The last has 4 minutes and asks for 5.
        if (c.expected != CreditRefusalReason::insufficientBalance) addLot(QStringLiteral("plenty"), 60, at(5, 12));
        c.arrange(*this);
        // Taken after arranging, which may itself write, so that the comparison covers the spend
        // alone.
        const std::int64_t versionBefore = ownSet().version;
        const auto lotsBefore = lots();
        EXPECT_EQ(refusalOf(c.minutes, QStringLiteral("video.example")), c.expected);
        EXPECT_EQ(ownSet().version, versionBefore);
        EXPECT_EQ(lots(), lotsBefore);
        EXPECT_TRUE(events().isEmpty());
        // A refusal comes before any attempt to save, not merely before a successful one.
        EXPECT_EQ(repository->saves, 0);
    }
}

TEST_F(CreditServiceTest, ASpendWritesTheRuleDebitsTheEarliestLotsAndRemovesTheRuleTwoSecondsAfterExpiry) {
    // The lot that expires later is added first, so taking the minutes in order of insertion would
    // fail the test.
    addLot(QStringLiteral("b-later"), 10, time.now.addSecs(30 * 3600));
    addLot(QStringLiteral("a-soon"), 3, time.now.addSecs(3600));
    const QDateTime spentAt = time.now;

    await(service->spend(10, DomainTarget{QStringLiteral("video.example")}));

    const auto rules = credits();
    ASSERT_EQ(rules.size(), 1u);
    const Rule& rule = rules[0];
    EXPECT_TRUE(rule.id.startsWith(QStringLiteral("credit-")));
    // Skips the seven characters of "credit-"; what remains must be a random UUID.
    EXPECT_EQ(QUuid::fromString(rule.id.mid(7)).version(), QUuid::Random);
    EXPECT_EQ(rule.action, RuleAction::allow);
    EXPECT_EQ(rule.priority, 100);
    EXPECT_EQ(ruleTargetToJson(rule.target), ruleTargetToJson(DomainTarget{QStringLiteral("video.example")}));
    EXPECT_FALSE(rule.schedule);
    EXPECT_EQ(rule.expiresAt, spentAt.toUTC().addSecs(600));
    // The rule is the last one, and the set was applied with it.
    EXPECT_EQ(ownSet().rules.back().id, rule.id);
    ASSERT_TRUE(applied());
    EXPECT_TRUE(applied()->ruleById(rule.id));

    // Of the 10 minutes, 3 empty the lot that expires first and the other 7 come from the later
    // one.
    std::map<QString, std::int64_t> consumed;
    for (const auto& lot : lots()) consumed[lot.id] = lot.minutesConsumed;
    EXPECT_EQ(consumed[QStringLiteral("a-soon")], 3);
    EXPECT_EQ(consumed[QStringLiteral("b-later")], 7);

    // Two lots paid, but the ledger has one entry for the whole spend, tied to the rule by its id.
    const auto ledger = events();
    ASSERT_EQ(ledger.size(), 1);
    EXPECT_EQ(ledger[0].kind, QStringLiteral("folego_spend"));
    EXPECT_EQ(ledger[0].folegoMinutes, -10);
    EXPECT_EQ(ledger[0].sourceId, rule.id);
    EXPECT_EQ(ledger[0].day, QStringLiteral("2026-03-04"));
    EXPECT_EQ(ledger[0].detailJson, QStringLiteral("{}"));
    // A spend also records its day as the watermark, which is what a clock set back later is
    // compared with.
    EXPECT_EQ(await(database->setting(QString::fromLatin1(kDayWatermarkKey))), QStringLiteral("2026-03-04"));

    // Another target can still be opened; this one is covered.
    EXPECT_EQ(refusalOf(5, QStringLiteral("video.example")), CreditRefusalReason::alreadyCredited);

    // At expiry + 1 s the rule is still there; at + 2 s it is gone, applied too.
    time.advance(std::chrono::seconds(601));
    // The credit lasts 600 s, so this is one second past expiry. Settling lets any removal under
    // way finish; otherwise the rule might be found merely because its removal was still running.
    testing::settle(*database);
    EXPECT_EQ(credits().size(), 1u);
    time.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return credits().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !applied()->ruleById(rule.id); }));
    EXPECT_EQ(service->armedTimers(), 0);
}

// The rule is saved before the minutes are debited. A failed save therefore costs nothing, and a
// failed debit has to remove the rule again, or the time would be free.
TEST_F(CreditServiceTest, AFailedSaveDebitsNothingAndAFailedDebitTakesTheRuleBack) {
    addLot(QStringLiteral("lot"), 20, at(5, 12));

    repository->failSaves = true;
    EXPECT_THROW(await(service->spend(5, DomainTarget{QStringLiteral("a.example")})), std::runtime_error);
    EXPECT_EQ(lots()[0].minutesConsumed, 0);
    EXPECT_TRUE(events().isEmpty());

    // The lot disappears between the plan and the debit.
    repository->failSaves = false;
    // The hook stays installed, so without this flag it would also delete the lot added for the
    // last spend of this test.
    bool removed = false;
    repository->beforeSave = [&] {
        if (removed) return;
        removed = true;
        await(database->run([](Connection& c) { c.execute("DELETE FROM folego_lots", {}); }));
    };
    try {
        await(service->spend(5, DomainTarget{QStringLiteral("a.example")}));
        ADD_FAILURE() << "the spend succeeded";
    } catch (const std::exception& e) {
        // The text names the missing lot, which shows that the failure came from the debit and not
        // from the save.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Lote de Vezedo lot não encontrado ao aplicar débito."));
    }
    EXPECT_TRUE(credits().empty());
    EXPECT_TRUE(events().isEmpty());
    // No timer may be left for a rule that was taken back.
    EXPECT_EQ(service->armedTimers(), 0);

    // A failure never blocks the next operation.
    addLot(QStringLiteral("again"), 20, at(5, 12));
    await(service->spend(5, DomainTarget{QStringLiteral("a.example")}));
    EXPECT_EQ(credits().size(), 1u);
}

TEST_F(CreditServiceTest, StartRemovesCreditsThatExpiredWhileClosedAndArmsTheRunningOnes) {
    const RuleSetDocument loaded = ownSet();
    // One rule from another source, one credit that ended a minute ago and one with 300 s left:
    // start-up may remove the second alone.
    RuleSetParts parts;
    parts.rules = std::vector<Rule>{makeRule(QStringLiteral("user-rule"), QStringLiteral("block.example"),
                                             QStringLiteral("user")),
                                    creditRule(QStringLiteral("credit-old"), QStringLiteral("old.example"),
                                               time.now.addSecs(-60)),
                                    creditRule(QStringLiteral("credit-live"), QStringLiteral("live.example"),
                                               time.now.addSecs(300))};
    await(own->save(loaded.nextVersion(time.now, parts)));

    await(service->start());
    // Starting twice must not arm a second timer for the same credit.
    await(service->start());
    std::vector<QString> ids;
    for (const auto& rule : ownSet().rules) ids.push_back(rule.id);
    EXPECT_EQ(ids, (std::vector<QString>{QStringLiteral("user-rule"), QStringLiteral("credit-live")}));
    EXPECT_EQ(service->armedTimers(), 1);

    // The remaining 300 s plus the two seconds a rule is kept past its expiry.
    time.advance(std::chrono::seconds(302));
    ASSERT_TRUE(waitUntil([&] { return credits().empty(); }));
    EXPECT_EQ(ownSet().rules.size(), 1u);
}

TEST_F(CreditServiceTest, TheSpendControllerHoldsTheOutcomeOfTheLastSpend) {
    // The controller wants shared ownership while the fixture owns the service, so the empty
    // deleter keeps it from being destroyed twice.
    SpendController controller(std::shared_ptr<CreditService>(service.get(), [](CreditService*) {}));
    EXPECT_EQ(controller.state(), SpendController::State::idle);

    // There is no lot yet. The controller turns the refusal into a state, so awaiting it does not
    // throw.
    await(controller.spend(5, DomainTarget{QStringLiteral("a.example")}));
    EXPECT_EQ(controller.state(), SpendController::State::refused);
    EXPECT_EQ(controller.reason(), CreditRefusalReason::insufficientBalance);

    addLot(QStringLiteral("lot"), 20, at(5, 12));
    repository->failSaves = true;
    await(controller.spend(5, DomainTarget{QStringLiteral("a.example")}));
    EXPECT_EQ(controller.state(), SpendController::State::error);
    EXPECT_TRUE(controller.error());
    // The failed save left all 20 minutes; the spend that succeeds below brings them to 15.
    EXPECT_EQ(available(), 20);

    repository->failSaves = false;
    await(controller.spend(5, DomainTarget{QStringLiteral("a.example")}));
    EXPECT_EQ(controller.state(), SpendController::State::granted);
    EXPECT_EQ(available(), 15);
}

TEST_F(CreditServiceTest, CountdownsTickEverySecondWhileACreditRuns) {
    auto holder = std::make_shared<AppliedDocumentHolder>(*database);
    // Lets the holder receive its first document, so the empty list below reflects a loaded state.
    testing::settle(*database);
    CreditCountdownHolder countdowns(holder, time.environment());
    EXPECT_TRUE(countdowns.countdowns().empty());
    EXPECT_FALSE(countdowns.ticking());

    addLot(QStringLiteral("lot"), 20, at(5, 12));
    await(service->spend(5, DomainTarget{QStringLiteral("a.example")}));
    // The countdown comes from the applied document, which follows the spend with a delay.
    ASSERT_TRUE(waitUntil([&] { return countdowns.count() == 1; }));
    EXPECT_EQ(countdowns.countdowns()[0].remaining, std::chrono::minutes(5));
    EXPECT_TRUE(countdowns.ticking());

    // Three seconds must give exactly three publications, and 300 s less 3 leaves 297.
    const int before = countdowns.publications();
    time.advance(std::chrono::seconds(3));
    EXPECT_EQ(countdowns.publications(), before + 3);
    EXPECT_EQ(countdowns.countdowns()[0].remaining, std::chrono::seconds(297));

    // Reaches the expiry exactly: the countdown ends here and ticking stops, although the rule
    // itself stays for two more seconds.
    time.advance(std::chrono::seconds(297));
    EXPECT_TRUE(countdowns.countdowns().empty());
    EXPECT_FALSE(countdowns.ticking());
}

}  // namespace
}  // namespace murvello
