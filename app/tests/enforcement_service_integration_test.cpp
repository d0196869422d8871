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

// The adapter against the real murvello-service, run in console mode on a
// temporary data folder and platform root, with its DNS proxy on a free
// loopback port and its upstreams on a loopback port where nothing answers.
namespace murvello {
namespace {

using namespace enforcement_test;

QString serviceBinary() {
    // Both programs land in the same bin folder of the build.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/murvello-service");
}

quint16 freeLoopbackPort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// A DNS query for an A record of `name`.
QByteArray dnsQuery(const QByteArray& name, quint16 id) {
    QByteArray q;
    q.append(char(id >> 8)).append(char(id & 0xff));
    q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    for (const QByteArray& label : name.split('.')) q.append(char(label.size())).append(label);
    q.append('\0');
    q.append("\x00\x01\x00\x01", 4);
    return q;
}

class EnforcementServiceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(serviceBinary()).isExecutable()) GTEST_SKIP() << "murvello-service is not built";
        dnsPort = freeLoopbackPort();
        upstreamPort = freeLoopbackPort();
        startService();
        platform::PipePeerRule rule;
        rule.uid = static_cast<std::uint32_t>(::geteuid());
        WindowsAdapterSetup setup;
        setup.opener = platform::systemPipeOpener(rule, dir.filePath(QStringLiteral("platform/pipe/murvello")));
        adapter = std::make_unique<WindowsEnforcementAdapter>(std::move(setup));
    }
    void TearDown() override {
        adapter.reset();
        stopService();
    }

    void startService() {
        service = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"SUPABASE_URL", "SUPABASE_ANON_KEY", "DEVICE_TOKEN"}) env.remove(name);
        env.insert("MURVELLO_DATA_DIR", dir.filePath("data"));
        env.insert("MURVELLO_PLATFORM_ROOT", dir.filePath("platform"));
        env.insert("MURVELLO_DNS_LISTEN", QStringLiteral("127.0.0.1:%1").arg(dnsPort));
        env.insert("MURVELLO_DNS_UPSTREAM_PRIMARY", QStringLiteral("127.0.0.1:%1").arg(upstreamPort));
        env.insert("MURVELLO_DNS_UPSTREAM_SECONDARY", QStringLiteral("127.0.0.1:%1").arg(upstreamPort));
        env.insert("MURVELLO_MANAGE_SYSTEM_DNS", "false");
        env.insert("MURVELLO_ALLOWED_CLIENTS", QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
        service->setProcessEnvironment(env);
        service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service->setStandardOutputFile(QProcess::nullDevice());
        service->start(serviceBinary(), {QStringLiteral("--console")});
        ASSERT_TRUE(service->waitForStarted(5000));
        const QString pipe = dir.filePath(QStringLiteral("platform/pipe/murvello"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(pipe).exists() || service->state() == QProcess::NotRunning; },
                                    10000));
        ASSERT_EQ(service->state(), QProcess::Running);
    }
    void stopService() {
        if (!service || service->state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(service->processId()), SIGTERM);
        if (!service->waitForFinished(10000)) service->kill();
        service->waitForFinished(2000);
    }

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
    quint16 dnsPort = 0;
    quint16 upstreamPort = 0;
    QString rulesetId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<QProcess> service;
    std::unique_ptr<WindowsEnforcementAdapter> adapter;
};

TEST_F(EnforcementServiceIntegrationTest, HelloCapabilitiesAndPermission) {
    const Capabilities caps = wait(adapter->capabilities());
    EXPECT_TRUE(caps.canBlockApps && caps.canBlockDomains && caps.canBlockCategories && caps.resistsUninstall &&
                caps.survivesReboot);
    EXPECT_EQ(caps.tier, EnforcementTier::hardened);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 10000));
    EXPECT_TRUE(std::get<ServiceHealthEvent>(seen[0]).isUp);

    QUdpSocket dns;
    dns.writeDatagram(dnsQuery("blocked.example", 0x1234), QHostAddress::LocalHost, dnsPort);
    auto blockHit = [&]() -> const BlockHitEvent* {
        for (const auto& e : seen) {
            if (const auto* hit = std::get_if<BlockHitEvent>(&e)) return hit;
        }
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return blockHit() != nullptr; }, 10000));
    EXPECT_EQ(blockHit()->target, QStringLiteral("blocked.example"));
    EXPECT_EQ(blockHit()->targetType, BlockHitTargetType::domain);
}

TEST_F(EnforcementServiceIntegrationTest, BothLinksReconnectAfterTheServiceRestarts) {
    std::vector<bool> health;
    auto subscription = adapter->events().listen([&](const EnforcementEvent& e) {
        if (const auto* h = std::get_if<ServiceHealthEvent>(&e)) health.push_back(h->isUp);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return health.size() == 1; }, 10000));
    EXPECT_EQ(wait(adapter->state()).status, EnforcementStatus::inactive);

    stopService();
    ASSERT_TRUE(QTest::qWaitFor([&] { return health.size() == 2; }, 10000));
    EXPECT_FALSE(health[1]);
    EXPECT_EQ(wait(adapter->state()).reasons.at(0), QStringLiteral("O serviço de proteção do Murvello não está em execução."));

    startService();
    ASSERT_TRUE(QTest::qWaitFor([&] { return health.size() == 3; }, 15000));
    EXPECT_TRUE(health[2]);
    wait(adapter->applyRuleSet(document(2, "blocked.example")));
    EXPECT_EQ(wait(adapter->state()).appliedVersion, 2);
}

}  // namespace
}  // namespace murvello
