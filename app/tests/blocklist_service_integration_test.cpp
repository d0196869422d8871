#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QSet>
#include <QUdpSocket>

#include "blocklist_test_support.h"
#include "core/blocklists/blocklist_service.h"
#include "db_test_support.h"
#include "enforcement_test_support.h"
#include "service_process_support.h"
#include "wait_until.h"

// The block-list service delivering to the real murvello-service: the list is
// taken over with update_blocklist, its names are refused over DNS, and it is
// handed over again after the service comes back without it.
namespace murvello {
namespace {

using namespace std::chrono_literals;
using murvello::testing::waitUntil;
using murvello::testing::kPatience;
using blocklist_test::Catalog;
using blocklist_test::readFile;
using testing::await;

// The response code of the service's answer to an A query, or -1 without one.
// The query is sent again every half second: a datagram sent while the proxy
// is still coming up is simply lost.
int dnsRcode(quint16 port, const QByteArray& name) {
    static quint16 id = 0x4000;
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    QSet<quint16> sent;
    int rcode = -1;
    QElapsedTimer waited;
    waited.start();
    while (rcode < 0 && waited.elapsed() < kPatience.count()) {
        const quint16 mine = ++id;
        sent.insert(mine);
        socket.writeDatagram(service_process::dnsQuery(name, mine), QHostAddress::LocalHost, port);
        (void)QTest::qWaitFor(
            [&] {
                while (socket.hasPendingDatagrams()) {
                    QByteArray reply(int(socket.pendingDatagramSize()), '\0');
                    socket.readDatagram(reply.data(), reply.size());
                    if (reply.size() >= 4 && sent.contains(quint16((quint8(reply[0]) << 8) | quint8(reply[1]))))
                        rcode = quint8(reply[3]) & 0x0f;
                }
                return rcode >= 0;
            },
            500);
    }
    return rcode;
}

class BlocklistServiceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        real.start();
        adapter = real.makeAdapter();
        ASSERT_TRUE(server.listen());
        db = AppDatabase::memory();
        lists = std::make_unique<BlocklistService>(*db, *adapter,
                                                   blocklist_test::serviceSettings(catalog.manifest(), dir, timers));
        passes = std::make_unique<QSignalSpy>(lists.get(), &BlocklistService::passFinished);
    }
    void TearDown() override {
        if (lists && lists->passInFlight()) (void)waitUntil([&] { return !lists->passInFlight(); });
        lists.reset();
        adapter.reset();
        real.stop();
    }
    void waitPasses(int n) { ASSERT_TRUE(waitUntil([&] { return passes->count() >= n; })); }

    QTemporaryDir dir;
    service_process::RealService real{dir.filePath(QStringLiteral("service"))};
    std::unique_ptr<WindowsEnforcementAdapter> adapter;
    local_backend::HttpServer server;
    Catalog catalog{server};
    std::unique_ptr<AppDatabase> db;
    std::shared_ptr<enforcement_test::ManualTimerSource> timers = std::make_shared<enforcement_test::ManualTimerSource>();
    std::unique_ptr<BlocklistService> lists;
    std::unique_ptr<QSignalSpy> passes;
};

TEST_F(BlocklistServiceIntegrationTest, DeliveredListsAreEnforcedAndDeliveredAgainAfterARestart) {
    const QByteArray list = "ads.listed.example\nlisted.example\nzz.listed.example\n";
    catalog.publish(QStringLiteral("adult"), QStringLiteral("2025.7"), list);

    RuleSetDocument doc = testing::makeDocument(QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001"), 3);
    Rule rule = testing::makeRule(QStringLiteral("a1b2c3d4-0000-4000-8000-000000000002"), QStringLiteral("x.example"));
    rule.target = CategoryTarget{QStringLiteral("adult")};
    doc.rules.push_back(rule);
    await(adapter->applyRuleSet(doc));
    await(db->saveAppliedDocument(doc, {doc.rulesetId}));

    lists->start();
    waitPasses(1);
    ASSERT_EQ(lists->lastReport()->updated, QStringList{"adult"})
        << lists->lastReport()->failureOf(QStringLiteral("adult")).value_or(QString()).toStdString();
    EXPECT_TRUE(await(db->blocklist(QStringLiteral("adult")))->appliedAt.has_value());
    const QString stored = QDir(real.dataDir()).filePath(QStringLiteral("blocklists/adult.txt"));
    EXPECT_EQ(readFile(stored), list);
    EXPECT_EQ(dnsRcode(real.dnsPort, "listed.example"), 3);   // NXDOMAIN, the block answer

    // The service comes back without its copy: the next pass hands the intact list over again.
    real.stop();
    QDir(QDir(real.dataDir()).filePath(QStringLiteral("blocklists"))).removeRecursively();
    real.start();
    timers->advance(6h);
    waitPasses(2);
    EXPECT_EQ(lists->lastReport()->unchanged, QStringList{"adult"});
    EXPECT_EQ(readFile(stored), list);
    EXPECT_EQ(catalog.fetches(QStringLiteral("/catalog/adult-2025.7.txt")), 1);
    EXPECT_EQ(dnsRcode(real.dnsPort, "zz.listed.example"), 3);
}

// The app's data folder reached through a symbolic link (a repository or a
// profile moved and linked back): the service, which takes no link, is handed
// the list's real path and enforces it.
TEST_F(BlocklistServiceIntegrationTest, AListFolderReachedThroughALinkIsDeliveredByItsRealPath) {
    const QString realFolder = dir.filePath(QStringLiteral("real-support"));
    const QString linked = dir.filePath(QStringLiteral("linked-support"));
    ASSERT_TRUE(QDir().mkpath(realFolder));
    ASSERT_TRUE(QFile::link(realFolder, linked));
    BlocklistServiceSettings settings = blocklist_test::serviceSettings(catalog.manifest(), dir, timers);
    settings.storageDirectory = [linked] { return linked; };
    lists = std::make_unique<BlocklistService>(*db, *adapter, settings);

    const QByteArray list = "linked.example\nzz.linked.example\n";
    catalog.publish(QStringLiteral("social"), QStringLiteral("2025.7"), list);
    RuleSetDocument doc = testing::makeDocument(QStringLiteral("a1b2c3d4-0000-4000-8000-000000000011"), 3);
    Rule rule = testing::makeRule(QStringLiteral("a1b2c3d4-0000-4000-8000-000000000012"), QStringLiteral("x.example"));
    rule.target = CategoryTarget{QStringLiteral("social")};
    doc.rules.push_back(rule);
    await(adapter->applyRuleSet(doc));
    await(db->saveAppliedDocument(doc, {doc.rulesetId}));

    const BlocklistSyncReport report = await(lists->refresh(QSet<QString>{QStringLiteral("social")}));
    EXPECT_EQ(report.updated, QStringList{"social"})
        << report.failureOf(QStringLiteral("social")).value_or(QString()).toStdString();
    EXPECT_TRUE(await(db->blocklist(QStringLiteral("social")))->appliedAt.has_value());
    EXPECT_EQ(readFile(QDir(real.dataDir()).filePath(QStringLiteral("blocklists/social.txt"))), list);
    EXPECT_EQ(dnsRcode(real.dnsPort, "zz.linked.example"), 3);

    // Handed over again at the next start, from the row's stored path.
    real.stop();
    QDir(QDir(real.dataDir()).filePath(QStringLiteral("blocklists"))).removeRecursively();
    real.start();
    await(lists->reapplyInstalled());
    EXPECT_EQ(readFile(QDir(real.dataDir()).filePath(QStringLiteral("blocklists/social.txt"))), list);
}

}  // namespace
}  // namespace murvello
