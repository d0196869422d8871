/*
 * Drives the enforcement adapter end to end: the fixture starts a service process and builds an
 * adapter on it, and the tests send requests and check the state, failure or event that comes
 * back. Requests are coroutine tasks that wait runs to their end, rethrowing a failure into the
 * test. Events arrive on their own through a subscription, so they are collected in a vector and
 * polled with waitUntil. The service has to be up before the adapter is made.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QUdpSocket>
#include <QUuid>

#include <csignal>

#include "enforcement/windows_enforcement_adapter.h"
#include "enforcement/wire_decoding.h"
#include "enforcement_test_support.h"
#include "service_process_support.h"
#include "wait_until.h"

// The adapter against the real murvello-service, run in console mode on a
// temporary data folder and platform root, with its DNS proxy on a free
// loopback port and its upstreams on a loopback port where nothing answers.
namespace murvello {
namespace {

using namespace enforcement_test;
using murvello::testing::waitUntil;

using service_process::dnsQuery;

class EnforcementServiceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before anything starts. GoogleTest still runs TearDown
        // afterwards, with adapter null and no process started.
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        startService();
        adapter = service.makeAdapter();
    }
    void TearDown() override {
        // The adapter goes first; a live one would report the stop as a lost service.
        adapter.reset();
        stopService();
    }

    void startService() { service.start(); }
    void stopService() { service.stop(); }

    // Builds a document with one rule blocking the domain. The rule id is new on each call while
    // rulesetId stays the same within a test, so two documents are versions of one rule set.
    RuleSetDocument document(std::int64_t version, const char* domain) {
        RuleSetDocument doc;
        doc.rulesetId = rulesetId;
        doc.version = version;
        Rule rule;
        rule.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        rule.action = RuleAction::block;
        rule.priority = 10;
        rule.target = DomainTarget{QString::fromLatin1(domain)};
        doc.rules.push_back(rule);
        return doc;
    }

    QTemporaryDir dir;
    // Takes its path from dir and so must be declared after it. Destruction runs in reverse order,
    // which keeps the folder until this object is gone.
    service_process::RealService service{dir.path()};
    QString rulesetId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<WindowsEnforcementAdapter> adapter;
};

TEST_F(EnforcementServiceIntegrationTest, HelloCapabilitiesAndPermission) {
    const Capabilities caps = wait(adapter->capabilities());
    EXPECT_TRUE(caps.canBlockApps && caps.canBlockDomains && caps.canBlockCategories && caps.resistsUninstall &&
                caps.survivesReboot);
    EXPECT_EQ(caps.tier, EnforcementTier::hardened);
    // ASSERT ends the test on a wrong size, because the next check indexes the second entry.
    ASSERT_EQ(caps.limitations.size(), 2);
    EXPECT_TRUE(caps.limitations[1].startsWith(QStringLiteral("Sites acessados por DNS-over-HTTPS")));
    EXPECT_EQ(wait(adapter->permissionStatus()).of(EnforcementPermission::windowsService), PermissionState::granted);
}

TEST_F(EnforcementServiceIntegrationTest, AnAppliedRuleSetIsReadBackThroughTheState) {
    const EnforcementState before = wait(adapter->state());
    EXPECT_EQ(before.status, EnforcementStatus::inactive);
    EXPECT_EQ(before.reasons, QStringList{"Nenhum conjunto de regras está aplicado no serviço de proteção."});

    wait(adapter->applyRuleSet(document(5, "blocked.example")));
    const EnforcementState after = wait(adapter->state());
    EXPECT_EQ(after.appliedVersion, 5);
    EXPECT_EQ(after.status, EnforcementStatus::active) << after.reasons.join(QLatin1Char('|')).toStdString();
}

TEST_F(EnforcementServiceIntegrationTest, ARefusedDocumentFoldsIntoInvalidDocument) {
    wait(adapter->applyRuleSet(document(5, "blocked.example")));
    RuleSetDocument broken = document(6, "other.example");
    // Only the schema number sets this document apart from an accepted one. The version read back
    // at the end shows that the refusal left version 5 applied.
    broken.schemaVersion = 99;
    QString message;
    EXPECT_EQ(codeOf(failureOf(adapter->applyRuleSet(broken)), &message), "invalid_document");
    EXPECT_FALSE(message.trimmed().isEmpty());
    EXPECT_EQ(wait(adapter->state()).appliedVersion, 5);
}

TEST_F(EnforcementServiceIntegrationTest, TheEventLinkReportsABlockedDnsQuery) {
    wait(adapter->applyRuleSet(document(3, "blocked.example")));
    std::vector<EnforcementEvent> seen;
    auto subscription = adapter->events().listen([&](const EnforcementEvent& e) { seen.push_back(e); });
    // The query is sent once, so the event link must be up before it; a block reported earlier
    // could be missed.
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    EXPECT_TRUE(std::get<ServiceHealthEvent>(seen[0]).isUp);

    QUdpSocket dns;
    dns.writeDatagram(dnsQuery("blocked.example", 0x1234), QHostAddress::LocalHost, service.dnsPort);
    // Searches afresh on each call, so no pointer is kept while seen grows and moves its elements.
    auto blockHit = [&]() -> const BlockHitEvent* {
        for (const auto& e : seen) {
            if (const auto* hit = std::get_if<BlockHitEvent>(&e)) return hit;
        }
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return blockHit() != nullptr; }));
    EXPECT_EQ(blockHit()->target, QStringLiteral("blocked.example"));
    EXPECT_EQ(blockHit()->targetType, BlockHitTargetType::domain);
}

TEST_F(EnforcementServiceIntegrationTest, BothLinksReconnectAfterTheServiceRestarts) {
    std::vector<bool> health;
    auto subscription = adapter->events().listen([&](const EnforcementEvent& e) {
        if (const auto* h = std::get_if<ServiceHealthEvent>(&e)) health.push_back(h->isUp);
    });
    // A loaded machine can first report the links down while the service is
    // still coming up: the restart is judged from the links being up.
    ASSERT_TRUE(waitUntil([&] { return !health.empty() && health.back(); }, "the links up"));
    EXPECT_EQ(wait(adapter->state()).status, EnforcementStatus::inactive);
    // Index of the next report. If health is {false, true} here, up is 2, health[2] must be the
    // stop and health[3] the restart.
    const std::size_t up = health.size();

    stopService();
    ASSERT_TRUE(waitUntil([&] { return health.size() > up; }, "the stop reported"));
    EXPECT_FALSE(health[up]);
    // With the service down, state() still returns a value that carries the reason, rather than
    // failing.
    EXPECT_EQ(wait(adapter->state()).reasons.at(0), QStringLiteral("O serviço de proteção do Murvello não está em execução."));

    startService();
    ASSERT_TRUE(waitUntil([&] { return health.size() > up + 1; }, "the restart reported"));
    EXPECT_TRUE(health[up + 1]);
    // The health report alone does not show that requests work again; applying and reading back
    // does.
    wait(adapter->applyRuleSet(document(2, "blocked.example")));
    EXPECT_EQ(wait(adapter->state()).appliedVersion, 2);
}

}  // namespace
}  // namespace murvello
