/*
 * Drives the rule set controller against an in-memory repository and checks the documents it
 * saves, the state it shows and the signals it sends. An edit reads the stored document, changes
 * it, shows the new version and saves it; a refused save brings the earlier document back. The
 * fixture puts the fake repository and a fixed clock into a scope, and tests switch loads to slow
 * or failing through its fields. Later tests reach the same operations from QML, where results
 * come back as signals, and check the list model's row updates.
 */
#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <QTimeZone>

#include <QCoro/QCoroTask>

#include "task_wait.h"
#include <QCoro/QCoroTimer>

#include "core/contracts/rule_set_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "core/repositories/rule_set_holders.h"
#include "core/state/errors.h"
#include "wait_until.h"

namespace rule_set_controller_test {

using namespace murvello;
using murvello::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// A type of its own lets a test prove that the caller receives the very error the save raised, not
// a wrapped one.
struct EnforcementRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Stands in for storage: it records each accepted save, keeps the latest as the stored document
// and announces it on the stream. The fields let a test delay or fail loads and refuse saves.
class FakeRepository : public RuleSetRepository {
public:
    // With no value here, a load fails just as it does with failLoad.
    std::optional<RuleSetDocument> stored;
    bool failLoad = false;
    bool slowLoad = false;
    bool refuseSave = false;
    int refuseNext = 0;  // refuses that many saves, then takes the rest
    std::vector<RuleSetDocument> saves;
    // What the controller showed while the save was under way.
    std::vector<std::int64_t> versionShownDuringSave;
    // Optional hook, called at the start of a save, so that a test can see what the controller
    // displays before the save is accepted or refused.
    std::function<std::int64_t()> shownVersion;
    StreamSource<RuleSetDocument> changes;

    QCoro::Task<RuleSetDocument> load() override {
        // The answer is what was stored when it was asked, as a database read's.
        const std::optional<RuleSetDocument> read = stored;
        // The pause leaves the task unfinished when the call returns, which lets a test observe
        // the loading state or start several edits before the first one gets its document.
        if (slowLoad) co_await QCoro::sleepFor(5ms);
        if (failLoad || !read) throw StateError(QStringLiteral("sem documento"));
        // Returns a copy: this QCoro version moves from a returned lvalue.
        co_return RuleSetDocument(*read);
    }
    Stream<RuleSetDocument> watch() override { return changes.stream(); }
    QCoro::Task<void> save(RuleSetDocument document) override {
        // Recorded ahead of the refusal, so refused saves leave their entry too.
        if (shownVersion) versionShownDuringSave.push_back(shownVersion());
        // The first comparison guards the decrement: with refuseNext at 1, one save is refused and
        // the counter drops to 0, after which it is no longer touched and cannot go negative.
        if (refuseSave || (refuseNext > 0 && refuseNext-- > 0)) throw EnforcementRefusal("recusado pelo serviço");
        saves.push_back(document);
        stored = document;
        // Comes after the document is stored, so a listener that loads in answer to the stream
        // reads the new version.
        changes.add(document);
        co_return;
    }
};

// Hands out the same repository whatever the target, so controllers of different targets share one
// stored document here.
class FakeRepositories : public RuleSetRepositories {
public:
    std::shared_ptr<FakeRepository> repository = std::make_shared<FakeRepository>();
    std::shared_ptr<RuleSetRepository> forTarget(const RuleSetTarget&) override { return repository; }
};

// The clock given to the scope returns this instant, which makes the update time of a saved
// document predictable.
const QDateTime kNow(QDate(2026, 3, 2), QTime(13, 0), QTimeZone::utc());

// Starts at version 1, so the first accepted edit of a test is saved as version 2.
RuleSetDocument firstDocument() {
    RuleSetDocument document;
    document.schemaVersion = 1;
    document.rulesetId = QStringLiteral("6f1c2a9e-3b7d-4c21-9a55-0d8e4f7b1a23");
    document.version = 1;
    return document;
}

// Without a mode id the rule is a plain one. The distinction matters throughout, because edits to
// apps and domains leave the rules of modes alone.
Rule rule(const char* id, RuleAction action, RuleTarget target, std::optional<QString> modeId = std::nullopt) {
    Rule r;
    r.id = QString::fromUtf8(id);
    r.action = action;
    r.priority = 10;
    r.target = std::move(target);
    r.modeId = std::move(modeId);
    return r;
}

AppTarget app(const char* identifier, RulePlatform platform = RulePlatform::windows) {
    return AppTarget{platform, QString::fromUtf8(identifier), std::nullopt};
}

// Runs the task to its end in a nested loop and rethrows its failure.
template <typename T>
T wait(QCoro::Task<T>&& task) {
    return murvello::testing::await(std::move(task));
}

class RuleSetControllerTest : public ::testing::Test {
protected:
    // Runs before each test. Both overrides are in place before a controller is first read, since
    // that read starts the load.
    void SetUp() override {
        repositories = std::make_shared<FakeRepositories>();
        repo = repositories->repository;
        repo->stored = firstDocument();
        scope.override(ruleSetRepositoriesProvider, std::shared_ptr<RuleSetRepositories>(repositories));
        scope.override(clockProvider, Clock([] { return kNow; }));
    }

    // Returns the personal controller once its first load has ended, in success or failure. A test
    // that wants that load to fail or be slow must set the flags before calling this.
    RuleSetController& controller() {
        auto& c = *scope.read(ruleSetProvider, RuleSetTarget::personal());
        if (c.isLoading()) {
            EXPECT_TRUE(waitUntil([&c] { return !c.isLoading(); }));
        }
        return c;
    }

    // Changes the stored document in place without announcing it. A controller that is already
    // loaded learns of it with its next load or edit.
    void store(std::vector<Rule> rules, std::vector<ModeDefinition> modes = {}, std::vector<Quota> quotas = {}) {
        repo->stored->rules = std::move(rules);
        repo->stored->modes = std::move(modes);
        repo->stored->quotas = std::move(quotas);
        // Modes and quotas belong to schema version 2, so a document that has either is marked
        // accordingly.
        if (!repo->stored->modes.empty() || !repo->stored->quotas.empty()) repo->stored->schemaVersion = 2;
    }

    // Needs at least one accepted save, as the list must not be empty. The reference points into
    // that list, so it must not be kept across a further save, which may move the entries.
    const RuleSetDocument& saved() { return repo->saves.back(); }

    state::Scope scope;
    std::shared_ptr<FakeRepositories> repositories;
    std::shared_ptr<FakeRepository> repo;
};

}  // namespace

TEST_F(RuleSetControllerTest, LoadsThenFollowsTheStream) {
    auto& c = controller();
    ASSERT_TRUE(c.hasDocument());
    EXPECT_EQ(c.status(), RuleSetController::Status::Ready);
    EXPECT_EQ(c.document()->version, 1);
    EXPECT_EQ(c.rulesetId(), repo->stored->rulesetId);

    // Created after the load has ended, so the single signal counted below is the stream's. It is
    // counted without waiting, which shows that delivery happens within add.
    QSignalSpy changed(&c, &RuleSetController::stateChanged);
    RuleSetDocument elsewhere = *repo->stored;
    elsewhere.version = 9;
    repo->changes.add(elsewhere);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(c.document()->version, 9);
}

TEST_F(RuleSetControllerTest, FailedLoadIsTheStateAndEditsWaitForNothing) {
    repo->failLoad = true;
    auto& c = controller();
    EXPECT_EQ(c.status(), RuleSetController::Status::Failed);
    EXPECT_EQ(c.errorText(), QStringLiteral("sem documento"));

    // The checked operations refuse; the others silently drop the edit.
    try {
        wait(c.addDomainWithSubdomains(QStringLiteral("example.com")));
        FAIL();
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("O documento de regras ainda não foi carregado."));
    }
    EXPECT_THROW(wait(c.setAppDailyLimit(QStringLiteral("p"), std::nullopt, 30)), StateError);
    EXPECT_THROW(wait(c.saveModeWithApps({}, true, std::nullopt, QStringLiteral("M"), std::nullopt)), StateError);
    // Loads would work again from here, so the absence of a save shows that the edit was dropped
    // because the state held no document, not because reading failed.
    repo->failLoad = false;
    wait(c.setCategoryBlocked(true, QStringLiteral("news")));
    EXPECT_TRUE(repo->saves.empty());
}

TEST_F(RuleSetControllerTest, ReloadReadsTheStoredDocumentAgainAndAFailedOneKeepsWhatIsShown) {
    repo->failLoad = true;
    auto& c = controller();
    ASSERT_EQ(c.status(), RuleSetController::Status::Failed);

    // Still failing: loading, then the failure again.
    repo->slowLoad = true;
    QSignalSpy changed(&c, &RuleSetController::stateChanged);
    c.reload();
    EXPECT_TRUE(c.isLoading());
    ASSERT_TRUE(waitUntil([&c] { return !c.isLoading(); }));
    EXPECT_EQ(c.status(), RuleSetController::Status::Failed);
    // One signal for entering the loading state and one for the renewed failure.
    EXPECT_EQ(changed.count(), 2);

    repo->failLoad = false;
    c.reload();
    ASSERT_TRUE(waitUntil([&c] { return !c.isLoading(); }));
    ASSERT_EQ(c.status(), RuleSetController::Status::Ready);
    EXPECT_EQ(c.document()->version, 1);
    EXPECT_EQ(c.errorText(), QString());

    // A shown document stays through a reload that fails.
    repo->failLoad = true;
    repo->slowLoad = false;
    c.reload();
    // Gives the reload a turn of the event loop to fail in, so the checks that follow look at the
    // state after the failure.
    QCoreApplication::processEvents();
    EXPECT_EQ(c.status(), RuleSetController::Status::Ready);
    EXPECT_EQ(c.document()->version, 1);
}

TEST_F(RuleSetControllerTest, CheckedEditWaitsForTheFirstLoad) {
    repo->slowLoad = true;
    // Read straight from the scope, because controller() would wait until the load is over.
    auto& c = *scope.read(ruleSetProvider, RuleSetTarget::personal());
    ASSERT_TRUE(c.isLoading());
    EXPECT_TRUE(wait(c.addDomainWithSubdomains(QStringLiteral("example.com"))));
    EXPECT_EQ(repo->saves.size(), 1u);
}

// A screen opened on a busy computer takes a press before its set is read:
// the edit waits for the set, as a checked one does, and is saved.
TEST_F(RuleSetControllerTest, AnEditPressedWhileTheSetLoadsIsSavedOnceItIsRead) {
    repo->slowLoad = true;
    auto& c = *scope.read(ruleSetProvider, RuleSetTarget::personal());
    ASSERT_TRUE(c.isLoading());
    // The edit is started while the state has no document yet; the wait covers both the first load
    // and the save.
    wait(c.setAppBlocked(true, QStringLiteral("game.exe"), std::nullopt, RulePlatform::windows));
    ASSERT_EQ(repo->saves.size(), 1u);
    ASSERT_EQ(saved().rules.size(), 1u);
    EXPECT_EQ(std::get<AppTarget>(saved().rules.front().target).identifier, QStringLiteral("game.exe"));
}

TEST_F(RuleSetControllerTest, AppRules) {
    // Three rules for one identifier: a plain allow, a block owned by a mode and a block for
    // another platform. Blocking the app must not mistake either of the last two for an existing
    // plain block.
    store({rule("allow-game", RuleAction::allow, app("game.exe")),
           rule("mode-game", RuleAction::block, app("game.exe"), QStringLiteral("m")),
           rule("android-game", RuleAction::block, app("game.exe", RulePlatform::android))},
          {ModeDefinition{"m", "Foco", true, std::nullopt}});
    auto& c = controller();

    wait(c.setAppBlocked(true, QStringLiteral("game.exe"), QStringLiteral("Game"), RulePlatform::windows));
    ASSERT_EQ(repo->saves.size(), 1u);
    // Read in full before the next edit, because the reference reaches into the list of saves.
    const Rule& added = saved().rules.back();
    EXPECT_EQ(added.action, RuleAction::block);
    EXPECT_EQ(added.priority, 10);
    EXPECT_EQ(added.source, QStringLiteral("user"));
    EXPECT_FALSE(added.modeId || added.schedule || added.expiresAt);
    EXPECT_EQ(QUuid::fromString(added.id).version(), QUuid::Random);
    EXPECT_EQ(std::get<AppTarget>(added.target).label, QStringLiteral("Game"));
    EXPECT_EQ(saved().version, 2);
    EXPECT_EQ(*saved().updatedAt, kNow);

    // Already blocked: nothing saved, version kept.
    wait(c.setAppBlocked(true, QStringLiteral("game.exe"), std::nullopt, RulePlatform::windows));
    EXPECT_EQ(repo->saves.size(), 1u);
    EXPECT_EQ(c.document()->version, 2);

    // Unblocking drops the block and the allow rule, never the mode's rule or another platform's.
    wait(c.setAppBlocked(false, QStringLiteral("game.exe"), std::nullopt, RulePlatform::windows));
    std::vector<QString> ids;
    for (const Rule& r : saved().rules) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<QString>{"mode-game", "android-game"}));

    // Unblocking an app without rules still saves a new version.
    wait(c.setAppBlocked(false, QStringLiteral("other.exe"), std::nullopt, RulePlatform::windows));
    // Blocking, unblocking and unblocking an app without rules make three saves, which takes the
    // version from 1 to 4.
    EXPECT_EQ(repo->saves.size(), 3u);
    EXPECT_EQ(saved().version, 4);
}

TEST_F(RuleSetControllerTest, CategoryRules) {
    // Blocking adds a rule next to the allow rule, giving two, and unblocking then removes both.
    store({rule("allow-news", RuleAction::allow, CategoryTarget{"news"})});
    auto& c = controller();
    wait(c.setCategoryBlocked(true, QStringLiteral("news")));
    EXPECT_EQ(saved().rules.size(), 2u);
    wait(c.setCategoryBlocked(true, QStringLiteral("news")));
    EXPECT_EQ(repo->saves.size(), 1u);
    wait(c.setCategoryBlocked(false, QStringLiteral("news")));
    EXPECT_TRUE(saved().rules.empty());
}

TEST_F(RuleSetControllerTest, AddDomainWithSubdomains) {
    auto& c = controller();
    EXPECT_TRUE(wait(c.addDomainWithSubdomains(QStringLiteral("  Example.COM "))));
    ASSERT_EQ(saved().rules.size(), 1u);
    EXPECT_EQ(std::get<DomainTarget>(saved().rules[0].target).pattern, QStringLiteral("*.example.com"));
    // Different spellings of the host end up as the same pattern once trimmed, lowercased and
    // freed of the trailing dot, so each is reported as already present and nothing is saved.
    for (const char* again : {"example.com", "*.example.com", "EXAMPLE.com."}) {
        EXPECT_FALSE(wait(c.addDomainWithSubdomains(QString::fromUtf8(again)))) << again;
    }
    EXPECT_EQ(repo->saves.size(), 1u);

    // One label, a wildcard over one label, an underscore and empty text are turned down. The
    // error carries the text as typed, including the leading space of " *.com".
    for (const char* bad : {"localhost", " *.com", "ex_ample.com", ""}) {
        try {
            wait(c.addDomainWithSubdomains(QString::fromUtf8(bad)));
            FAIL() << bad;
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), QStringLiteral("host"));
            EXPECT_EQ(error.message(), QStringLiteral("não é um endereço"));
            EXPECT_EQ(error.value().toString(), QString::fromUtf8(bad));
        }
    }
    EXPECT_EQ(repo->saves.size(), 1u);
}

TEST_F(RuleSetControllerTest, AddDomainFindsTheBareHost) {
    // A block on the host itself counts as present although its pattern has no wildcard, and the
    // comparison ignores case.
    store({rule("bare", RuleAction::block, DomainTarget{"Example.com"}),
           rule("of-mode", RuleAction::block, DomainTarget{"*.other.com"}, QStringLiteral("m"))},
          {ModeDefinition{"m", "Foco", true, std::nullopt}});
    auto& c = controller();
    EXPECT_FALSE(wait(c.addDomainWithSubdomains(QStringLiteral("example.com"))));
    // A rule of a mode does not count.
    EXPECT_TRUE(wait(c.addDomainWithSubdomains(QStringLiteral("other.com"))));
}

TEST_F(RuleSetControllerTest, RemoveRuleAndScheduleAlwaysSave) {
    // Two rules share the id "a", so the checks show that setting a schedule and removing a rule
    // act on each match, not just the first.
    store({rule("a", RuleAction::block, CategoryTarget{"news"}), rule("a", RuleAction::allow, CategoryTarget{"games"})});
    auto& c = controller();
    const Schedule evenings{QStringLiteral("UTC"), {Weekday::fri}, {{18 * 60, 22 * 60}}};
    wait(c.setSchedule(QStringLiteral("a"), evenings));
    EXPECT_TRUE(saved().rules[0].schedule && saved().rules[1].schedule);
    wait(c.setSchedule(QStringLiteral("a"), std::nullopt));
    EXPECT_FALSE(saved().rules[0].schedule || saved().rules[1].schedule);
    wait(c.removeRule(QStringLiteral("missing")));
    // Two schedule changes and the removal of an unknown id make three saves: these operations
    // save even when nothing matched.
    EXPECT_EQ(repo->saves.size(), 3u);
    wait(c.removeRule(QStringLiteral("a")));
    EXPECT_TRUE(saved().rules.empty());
}

TEST_F(RuleSetControllerTest, FrictionAndParentalPin) {
    auto& c = controller();
    wait(c.setFriction(Friction{FrictionType::delay, 30}));
    // Compares the serialized text, so the key order counts as well as the values.
    EXPECT_EQ(saved().toJson()["friction"].dump(), R"({"type":"delay","seconds":30})");

    // No account signed in: no "set_by" at all, which the service would refuse.
    wait(c.setParentalPinHash(QStringLiteral("$argon2id$v=19$abc"), QString()));
    EXPECT_EQ(saved().toJson()["parental_pin"].dump(), R"({"argon2_hash":"$argon2id$v=19$abc"})");
    EXPECT_EQ(saved().friction.seconds, 30) << "friction kept";

    // With an account given, the id is written next to the hash, and the new hash replaces the
    // earlier one.
    wait(c.setParentalPinHash(QStringLiteral("$argon2id$v=19$def"), QStringLiteral("2c1b0a9f-8e7d-4c6b-a5f4-e3d2c1b0a9f8")));
    EXPECT_EQ(saved().toJson()["parental_pin"].dump(),
              R"({"argon2_hash":"$argon2id$v=19$def","set_by":"2c1b0a9f-8e7d-4c6b-a5f4-e3d2c1b0a9f8"})");
}

TEST_F(RuleSetControllerTest, SaveMode) {
    store({}, {ModeDefinition{"m", "Foco", true, std::nullopt}});
    auto& c = controller();
    // Saving a mode here means changing an existing one: an unknown id and an absent id both
    // return nothing and leave storage untouched.
    EXPECT_EQ(wait(c.saveMode(true, QStringLiteral("ghost"), QStringLiteral("X"), std::nullopt)), std::nullopt);
    EXPECT_EQ(wait(c.saveMode(true, std::nullopt, QStringLiteral("X"), std::nullopt)), std::nullopt);
    EXPECT_TRUE(repo->saves.empty());
    try {
        // A name of blanks is an error even though the mode exists, and the error returns the name
        // untrimmed.
        wait(c.saveMode(true, QStringLiteral("m"), QStringLiteral("   "), std::nullopt));
        FAIL();
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), QStringLiteral("name"));
        EXPECT_EQ(error.message(), QStringLiteral("o modo precisa de um nome"));
        EXPECT_EQ(error.value().toString(), QStringLiteral("   "));
    }
    // The name is trimmed before it is stored, so " Sono " becomes "Sono".
    EXPECT_EQ(wait(c.saveMode(false, QStringLiteral("m"), QStringLiteral(" Sono "), std::nullopt)), QStringLiteral("m"));
    EXPECT_EQ(saved().modes.at(0).name, QStringLiteral("Sono"));
    EXPECT_FALSE(saved().modes.at(0).enabled);
}

TEST_F(RuleSetControllerTest, SaveModeWithApps) {
    store({rule("plain", RuleAction::block, app("a.exe"))});
    auto& c = controller();
    // An absent id creates a mode. The repeated "a.exe" yields a single rule, so the plain rule
    // plus two mode rules make 3. The plain block on the same app does not stand in for the mode's
    // own rule.
    const auto id = wait(c.saveModeWithApps({app("a.exe"), app("b.exe"), app("a.exe")}, true, std::nullopt,
                                            QStringLiteral("Foco"), std::nullopt));
    ASSERT_TRUE(id);
    EXPECT_EQ(saved().schemaVersion, 2);
    ASSERT_EQ(saved().modes.size(), 1u);
    EXPECT_EQ(saved().modes[0].id, *id);
    ASSERT_EQ(saved().rules.size(), 3u);
    EXPECT_EQ(saved().rules[1].modeId, id);
    EXPECT_EQ(std::get<AppTarget>(saved().rules[2].target).identifier, QStringLiteral("b.exe"));
    // Copied, because the next save adds to the list that saved() refers into.
    const QString bRuleId = saved().rules[2].id;

    // The list of apps replaces the former one: the mode's rule for "a.exe" goes, while the one
    // for "b.exe" stays with its id. The plain rule is not touched.
    EXPECT_EQ(wait(c.saveModeWithApps({app("b.exe")}, true, id, QStringLiteral("Foco 2"), std::nullopt)), id);
    ASSERT_EQ(saved().rules.size(), 2u);
    EXPECT_EQ(saved().rules[0].id, QStringLiteral("plain"));
    EXPECT_EQ(saved().rules[1].id, bRuleId);
    EXPECT_EQ(saved().modes.size(), 1u);
    EXPECT_EQ(saved().modes[0].name, QStringLiteral("Foco 2"));

    const auto saves = repo->saves.size();
    // Unlike an absent id, an unknown one does not create a mode.
    EXPECT_EQ(wait(c.saveModeWithApps({}, true, QStringLiteral("ghost"), QStringLiteral("X"), std::nullopt)),
              std::nullopt);
    EXPECT_EQ(repo->saves.size(), saves);
}

TEST_F(RuleSetControllerTest, DeleteModeKeepsQuotasAndOtherRules) {
    const Quota quota{"q", CategoryTarget{"games"}, 30, 0};
    store({rule("plain", RuleAction::block, app("a.exe")), rule("of-m", RuleAction::block, app("b.exe"), QStringLiteral("m"))},
          {ModeDefinition{"m", "Foco", true, std::nullopt}, ModeDefinition{"n", "Sono", true, std::nullopt}}, {quota});
    auto& c = controller();
    // Deleting a mode that does not exist saves nothing, whereas removing an unknown rule does
    // save.
    wait(c.deleteMode(QStringLiteral("ghost")));
    EXPECT_TRUE(repo->saves.empty());
    // The mode's own rules leave with it, so that none is left pointing at a mode that is gone.
    wait(c.deleteMode(QStringLiteral("m")));
    ASSERT_EQ(saved().rules.size(), 1u);
    EXPECT_EQ(saved().rules[0].id, QStringLiteral("plain"));
    ASSERT_EQ(saved().modes.size(), 1u);
    EXPECT_EQ(saved().modes[0].id, QStringLiteral("n"));
    EXPECT_EQ(saved().quotas.size(), 1u);
}

TEST_F(RuleSetControllerTest, AppDailyLimit) {
    auto& c = controller();
    // The values just outside the range at either end, and a negative one.
    for (std::int64_t minutes : {0, 1441, -5}) {
        try {
            wait(c.setAppDailyLimit(QStringLiteral("com.game"), std::nullopt, minutes));
            FAIL() << minutes;
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), QStringLiteral("minutes"));
            EXPECT_EQ(error.message(), QStringLiteral("fora de 1 a 1440"));
            EXPECT_EQ(error.value().toLongLong(), minutes);
        }
    }
    // Clearing a limit that was never set changes nothing, so there is no save.
    wait(c.setAppDailyLimit(QStringLiteral("com.game"), std::nullopt, std::nullopt));
    EXPECT_TRUE(repo->saves.empty());

    wait(c.setAppDailyLimit(QStringLiteral("com.game"), QStringLiteral("Game"), 30));
    ASSERT_EQ(saved().quotas.size(), 1u);
    // The document began at schema version 1, and adding the first quota raises it.
    EXPECT_EQ(saved().schemaVersion, 2);
    const auto& target = std::get<AppTarget>(saved().quotas[0].target);
    EXPECT_EQ(target.platform, RulePlatform::android);
    EXPECT_EQ(target.label, QStringLiteral("Game"));
    wait(c.setAppDailyLimit(QStringLiteral("com.game"), std::nullopt, 30));
    EXPECT_EQ(repo->saves.size(), 1u) << "same minutes, nothing saved";

    // Several matches: the first takes the new minutes in its place, keeping id and priority.
    const Quota other{"other", CategoryTarget{"games"}, 10, 0};
    const Quota first{"first", AppTarget{RulePlatform::android, "com.game", std::nullopt}, 20, 7};
    const Quota second{"second", AppTarget{RulePlatform::android, "com.game", std::nullopt}, 20, 0};
    const Quota windows{"win", AppTarget{RulePlatform::windows, "com.game", std::nullopt}, 20, 0};
    store({}, {}, {other, first, second, windows});
    // "first" already has 20 minutes, yet this saves, because the duplicate "second" must go. What
    // remains is "other", "first" and "win".
    wait(c.setAppDailyLimit(QStringLiteral("com.game"), std::nullopt, 20));
    ASSERT_EQ(saved().quotas.size(), 3u);
    EXPECT_EQ(saved().quotas[1].id, QStringLiteral("first"));
    EXPECT_EQ(saved().quotas[1].priority, 7);
    EXPECT_EQ(saved().quotas[2].id, QStringLiteral("win"));

    // An absent value removes the Android limit and leaves the category quota and the Windows one,
    // which makes 2.
    wait(c.setAppDailyLimit(QStringLiteral("com.game"), std::nullopt, std::nullopt));
    ASSERT_EQ(saved().quotas.size(), 2u);
}

TEST_F(RuleSetControllerTest, EditStartsFromTheStoredDocument) {
    auto& c = controller();
    // Stored behind the controller's back, with no stream delivery.
    repo->stored->rules.push_back(rule("stored", RuleAction::block, CategoryTarget{"news"}));
    // The controller still shows version 1, so a saved version of 6 proves that the edit counted
    // from the stored 5. Building on the shown document would also have lost the stored rule.
    repo->stored->version = 5;
    wait(c.setCategoryBlocked(true, QStringLiteral("adult")));
    EXPECT_EQ(saved().version, 6);
    EXPECT_EQ(saved().rules.size(), 2u);
}

TEST_F(RuleSetControllerTest, FailedSaveRestoresTheLoadedDocumentAndPassesTheError) {
    auto& c = controller();
    repo->refuseSave = true;
    // Reads the controller in the middle of the save, before the refusal is thrown.
    repo->shownVersion = [&c] { return c.document()->version; };
    QSignalSpy changed(&c, &RuleSetController::stateChanged);
    try {
        wait(c.setCategoryBlocked(true, QStringLiteral("adult")));
        FAIL();
    } catch (const EnforcementRefusal& error) {
        EXPECT_STREQ(error.what(), "recusado pelo serviço");
    }
    // Version 2 is on show before storage has accepted it, so the screen reacts at once and has to
    // be taken back on failure.
    EXPECT_EQ(repo->versionShownDuringSave, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(c.document()->version, 1);
    EXPECT_TRUE(c.document()->rules.empty());
    // One signal for showing the edit early and one for restoring the document.
    EXPECT_EQ(changed.count(), 2);

    // A load failing inside an edit reaches the caller and leaves the state alone.
    repo->failLoad = true;
    // This failure comes before there is an edited document to show, so no signal is added to the
    // two.
    EXPECT_THROW(wait(c.setFriction(Friction{FrictionType::pin, std::nullopt})), StateError);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(c.status(), RuleSetController::Status::Ready);
}

// Edits started in one turn, before the stored document answers, are queued:
// each starts from the result of the one before, a failed one drops only
// itself, and none is lost.
TEST_F(RuleSetControllerTest, EditsStartedTogetherAreQueuedAndNoneIsLost) {
    store({}, {ModeDefinition{"a", "Foco", false, std::nullopt}, ModeDefinition{"b", "Sono", false, std::nullopt}});
    auto& c = controller();
    // Set after the first load, so the delay falls on the edits' own reads and all three are under
    // way together.
    repo->slowLoad = true;
    auto first = c.saveMode(true, QStringLiteral("a"), QStringLiteral("Foco"), std::nullopt);
    auto second = c.saveMode(true, QStringLiteral("b"), QStringLiteral("Sono"), std::nullopt);
    auto third = c.addDomainWithSubdomains(QStringLiteral("one.example.com"));
    EXPECT_EQ(wait(std::move(first)), QStringLiteral("a"));
    EXPECT_EQ(wait(std::move(second)), QStringLiteral("b"));
    EXPECT_TRUE(wait(std::move(third)));
    ASSERT_EQ(repo->saves.size(), 3u);
    // Each version is one above the last. Had the edits read storage at the same moment, all would
    // have been saved as version 2 and overwritten each other.
    EXPECT_EQ(repo->saves[0].version, 2);
    EXPECT_EQ(repo->saves[1].version, 3);
    EXPECT_EQ(repo->saves[2].version, 4);
    EXPECT_TRUE(saved().modes.at(0).enabled);
    EXPECT_TRUE(saved().modes.at(1).enabled);
    EXPECT_EQ(saved().rules.size(), 1u);
    EXPECT_EQ(c.document()->version, 4);

    repo->saves.clear();
    // Refuses the first of the next two saves and accepts the second.
    repo->refuseNext = 1;
    auto refused = c.setCategoryBlocked(true, QStringLiteral("adult"));
    auto later = c.setCategoryBlocked(true, QStringLiteral("news"));
    EXPECT_THROW(wait(std::move(refused)), EnforcementRefusal);
    wait(std::move(later));
    ASSERT_EQ(repo->saves.size(), 1u);
    // The stored version is still 4 after the refusal, so the later edit is saved as 5. Its rules
    // are the earlier domain and "news", without the refused "adult".
    EXPECT_EQ(repo->saves[0].version, 5);
    ASSERT_EQ(saved().rules.size(), 2u);
    EXPECT_EQ(std::get<CategoryTarget>(saved().rules[1].target).category, QStringLiteral("news"));
}

TEST_F(RuleSetControllerTest, BlockedSummaryCountsPlainBlockRules) {
    // Only the first three rules should count. The allow rule, the mode's rule and the quota are
    // there to be left out.
    store({rule("app", RuleAction::block, app("a.exe")), rule("domain", RuleAction::block, DomainTarget{"*.a.com"}),
           rule("cat", RuleAction::block, CategoryTarget{"news"}), rule("allow", RuleAction::allow, app("b.exe")),
           rule("mode", RuleAction::block, app("c.exe"), QStringLiteral("m"))},
          {ModeDefinition{"m", "Foco", true, std::nullopt}}, {Quota{"q", app("d.exe"), 10, 0}});
    // Starts the summary without a document, so that its zero counts can be checked before the
    // stream supplies one.
    repo->failLoad = true;
    auto& holder = *scope.read(blockedSummaryProvider, RuleSetTarget::personal());
    controller();
    EXPECT_EQ(holder.total(), 0) << "no document, empty lists";

    // A document arriving on the stream ends the failed state, and the summary follows without a
    // reload.
    repo->changes.add(*repo->stored);
    EXPECT_EQ(holder.appCount(), 1);
    EXPECT_EQ(holder.domainCount(), 1);
    EXPECT_EQ(holder.categoryCount(), 1);
    EXPECT_EQ(holder.total(), 3);
}

// Equal targets give the same controller, so screens on one target share its state and its queue
// of edits; another target gets its own.
TEST_F(RuleSetControllerTest, OneControllerPerTarget) {
    auto personal = scope.read(ruleSetProvider, RuleSetTarget::personal());
    EXPECT_EQ(personal, scope.read(ruleSetProvider, RuleSetTarget::personal()));
    auto authored = scope.read(ruleSetProvider, RuleSetTarget::authored(QStringLiteral("x"), RulePlatform::windows));
    EXPECT_NE(personal, authored);
    EXPECT_EQ(authored->target(), RuleSetTarget::authored(QStringLiteral("x"), RulePlatform::windows));
}

TEST_F(RuleSetControllerTest, ReachableFromQml) {
    // Ends the first load before the expression is evaluated, which reads the document at once and
    // does not wait.
    controller();
    QQmlEngine engine;
    RuleSetHolders holders(scope);
    engine.rootContext()->setContextProperty(QStringLiteral("ruleSets"), &holders);
    // An unknown platform name gives null instead of a controller, while a known one gives an
    // object whose properties QML can read.
    QQmlExpression read(engine.rootContext(), nullptr,
                        QStringLiteral("[ruleSets.controller().hasDocument, ruleSets.controller().rulesetId,"
                                       " ruleSets.blockedSummary().total, ruleSets.controller('x', 'linux') === null,"
                                       " ruleSets.controller('x', 'windows').loading !== undefined]"));
    const QVariantList values = read.evaluate().toList();
    // Checked after evaluate, since an error is known only once the expression has run.
    ASSERT_FALSE(read.hasError()) << read.error().toString().toStdString();
    EXPECT_EQ(values, (QVariantList{true, repo->stored->rulesetId, 0, true, true}));
}

TEST_F(RuleSetControllerTest, OperationsStartedFromQmlReportThroughSignals) {
    auto& c = controller();
    QQmlEngine engine;
    RuleSetHolders holders(scope);
    engine.rootContext()->setContextProperty(QStringLiteral("ruleSets"), &holders);
    QSignalSpy finished(&c, &RuleSetController::operationFinished);
    QSignalSpy failed(&c, &RuleSetController::operationFailed);
    QSignalSpy busy(&c, &RuleSetController::busyChanged);

    QQmlExpression add(engine.rootContext(), nullptr,
                       QStringLiteral("ruleSets.controller().requestAddDomain(' Example.COM ')"));
    // The request returns a number at once and works on. The same number comes back as the
    // signal's first argument, which lets QML match an answer to its call.
    const int ticket = add.evaluate().toInt();
    ASSERT_FALSE(add.hasError()) << add.error().toString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toInt(), ticket);
    EXPECT_EQ(finished.at(0).at(1).toBool(), true);
    EXPECT_FALSE(c.isBusy());
    // Once for turning busy and once for becoming idle again.
    EXPECT_EQ(busy.count(), 2);

    QQmlExpression rows(engine.rootContext(), nullptr,
                        QStringLiteral("[ruleSets.controller().blockedDomains.count, ruleSets.controller().version]"));
    // One blocked domain, and version 2 after the single save.
    EXPECT_EQ(rows.evaluate().toList(), (QVariantList{1, 2}));
    auto* domains = static_cast<RuleListModel*>(c.blockedDomains());
    EXPECT_EQ(domains->data(domains->index(0), RuleListModel::IdentifierRole).toString(), "*.example.com");
    EXPECT_EQ(domains->data(domains->index(0), RuleListModel::KindRole).toString(), "domain");

    // Refusals from the editor and arguments QML got wrong both arrive as failures.
    QQmlExpression bad(engine.rootContext(), nullptr,
                       QStringLiteral("[ruleSets.controller().requestSaveMode(true, '', '  ', null),"
                                      " ruleSets.controller().requestAppBlocked(true, 'a.exe', '', 'linux')]"));
    const QVariantList tickets = bad.evaluate().toList();
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 2; }));
    // Failures are reported in the order of the requests, each under its own number.
    EXPECT_EQ(failed.at(0).at(0).toInt(), tickets.at(0).toInt());
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
    EXPECT_EQ(failed.at(1).at(0).toInt(), tickets.at(1).toInt());
    EXPECT_FALSE(c.isBusy());
    EXPECT_EQ(repo->saves.size(), 1u);
}

TEST_F(RuleSetControllerTest, ModesAndSchedulesFromQmlMaps) {
    auto& c = controller();
    QSignalSpy finished(&c, &RuleSetController::operationFinished);
    // The empty id asks for a new mode, whose id then arrives as the result of the finished
    // signal.
    c.requestSaveModeWithApps({QVariantMap{{"platform", "windows"}, {"identifier", "game.exe"}}}, true, {},
                              QStringLiteral("Estudo"),
                              QVariantMap{{"tz", "America/Sao_Paulo"},
                                          {"days", QVariantList{"mon"}},
                                          {"windows", QVariantList{QVariantMap{{"start", "08:00"}, {"end", "12:00"}}}}});
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    const QString modeId = finished.at(0).at(1).toString();
    ASSERT_FALSE(modeId.isEmpty());
    auto* modes = static_cast<ModeListModel*>(c.modes());
    ASSERT_EQ(modes->count(), 1);
    EXPECT_EQ(modes->data(modes->index(0), ModeListModel::NameRole).toString(), "Estudo");
    EXPECT_TRUE(modes->data(modes->index(0), ModeListModel::HasScheduleRole).toBool());
    // Mode rules are not among the plain blocked apps.
    EXPECT_EQ(static_cast<RuleListModel*>(c.blockedApps())->count(), 0);
    ASSERT_TRUE(saved().modes.front().schedule.has_value());
    // The text "08:00" is stored as 8 * 60 = 480 minutes since midnight.
    EXPECT_EQ(saved().modes.front().schedule->windows.front().start, 480);
}

// Watches the model's signals to see that an update touches the rows that differ. Views can then
// keep their position and the other rows, which a full reset would not allow.
TEST(RuleListModel, UpdatesRowByRow) {
    auto block = [](const char* id, const char* pattern) {
        Rule r;
        r.id = QString::fromUtf8(id);
        r.target = DomainTarget{QString::fromUtf8(pattern)};
        return r;
    };
    RuleListModel model;
    // Fills the model before the spies exist, so these insertions are not counted.
    model.update({block("a", "a.com"), block("b", "b.com"), block("c", "c.com")});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.update({block("a", "a.com"), block("c", "c.com")});
    ASSERT_EQ(removed.count(), 1);
    // The signal's arguments are the parent, the first row and the last row. Both rows are 1, as
    // only "b" was taken out.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 1);

    // One update with two differences: "c" keeps its id but changes its pattern, which is a data
    // change in row 1, and "d" is new in row 2.
    model.update({block("a", "a.com"), block("c", "c.org"), block("d", "d.com")});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 2);

    // Drops "c" and swaps the order of the rest. Even this must come without a reset, and the rows
    // must end in the order given.
    model.update({block("d", "d.com"), block("a", "a.com")});
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(model.data(model.index(0), RuleListModel::RuleIdRole).toString(), "d");
    EXPECT_EQ(model.data(model.index(1), RuleListModel::RuleIdRole).toString(), "a");
}

}  // namespace rule_set_controller_test
