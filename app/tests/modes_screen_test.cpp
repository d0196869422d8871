// The mode editor over a rule set kept in memory: what it shows when the set
// cannot be read, and its "Try again".

#include <gtest/gtest.h>

#include <QTest>

#include "core/rule_engine/schedule_evaluation.h"
#include "core/rule_set/rule_set_controller.h"
#include "core/state/clock.h"
#include "features/blocking/blocking_services.h"
#include "screen_test_support.h"
#include "settings_test_support.h"

namespace murvello::testing {
namespace {

class MemoryRepositories : public RuleSetRepositories {
public:
    std::shared_ptr<MemoryRuleSetRepository> repository = std::make_shared<MemoryRuleSetRepository>();
    std::shared_ptr<RuleSetRepository> forTarget(const RuleSetTarget&) override { return repository; }
};

class ModesScreenHost : public ScreenHost {
protected:
    void SetUp() override {
        scope.override(ruleSetRepositoriesProvider, std::shared_ptr<RuleSetRepositories>(repositories));
        scope.override(clockProvider, Clock([] { return QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC); }));
        scope.override(currentPlatformProvider, RulePlatform::windows);
        scope.override(localTimezoneProvider, QStringLiteral("America/Sao_Paulo"));
        services = std::make_unique<BlockingServices>(scope);
    }
    // The editor of the mode `modeId` ("" for a new one), as its route opens it.
    void openEditor(const QString& modeId) {
        hostQml("ModeEditorScreen {}", 420, 900);
        QVariantMap page;
        if (!modeId.isEmpty()) page.insert(QStringLiteral("query"), QVariantMap{{QStringLiteral("modo"), modeId}});
        view.rootObject()->setProperty("routePage", page);
        view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
        showHosted();
    }
    static RuleSetDocument withStudy() {
        RuleSetDocument document = ownDocument();
        document.schemaVersion = 2;
        ModeDefinition study;
        study.id = QStringLiteral("m1");
        study.name = QStringLiteral("Study");
        study.enabled = true;
        document.modes.push_back(study);
        return document;
    }

    std::shared_ptr<MemoryRepositories> repositories = std::make_shared<MemoryRepositories>();
    state::Scope scope;
    std::unique_ptr<BlockingServices> services;
};

using ModeEditorLoad = ModesScreenHost;

TEST_F(ModeEditorLoad, AFailedLoadOffersTryAgainWhichReadsTheSetAgain) {
    openEditor(QStringLiteral("m1"));  // nothing stored: the read fails
    QQuickItem* failure = item(QStringLiteral("modeEditorFailed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure->isVisible(); }));
    EXPECT_EQ(text(findItem(failure, QStringLiteral("loadFailureTitle"))), QStringLiteral("Couldn't load this"));
    EXPECT_FALSE(item(QStringLiteral("modeNameField"))->isVisible());
    QQuickItem* retry = findItem(failure, QStringLiteral("retryButton"));
    ASSERT_NE(retry, nullptr);

    // Still unreadable: the failure stays.
    tap(retry);
    settle();
    EXPECT_TRUE(failure->isVisible());

    repositories->repository->stored = withStudy();
    tap(retry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return item(QStringLiteral("modeNameField"))->isVisible(); }));
    EXPECT_FALSE(failure->isVisible());
    EXPECT_EQ(item(QStringLiteral("modeNameField"))->property("text").toString(), QStringLiteral("Study"));
}

}  // namespace
}  // namespace murvello::testing
