/*
 * Follows single catalog passes of the block-list service from the manifest, through download or
 * delta and digest check, to the stored file, the database row and the delivery to the adapter.
 * Most tests publish lists to a loopback server, call refresh(), and compare the report with what
 * reached the disk, the database, the adapter and the server's request log. Failures are expected
 * to stay within their category and leave the installed list in place; a manifest failure ends the
 * pass with a notice. Timers are manual, but the response timeout is a real setting that some
 * tests shorten.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "blocklist_test_support.h"
#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/blocklist_service.h"
#include "util/async_lock.h"
#include "db_test_support.h"
#include "enforcement_test_support.h"
#include "servers/catalog_folder.h"
#include "wait_until.h"

// One catalog pass of the block-list service against a loopback catalog, an
// in-memory database and a recording adapter.
namespace murvello {
namespace {

using namespace std::chrono_literals;
using murvello::testing::waitUntil;
using blocklist_test::Catalog;
using blocklist_test::makeList;
using blocklist_test::readFile;
using blocklist_test::sha256Of;
using blocklist_test::usingCategories;
using local_backend::HttpFault;
using testing::await;

// Holds one service built on the shared fixture's database, adapter and catalog. Tests that need
// another manifest address or timeout make a further service, or replace this one, over the same
// database and folder, so lists installed earlier stay visible to it.
class BlocklistServiceTest : public blocklist_test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        service = makeService(catalog.manifest());
    }
    void TearDown() override {
        // A pass still running would outlive the service.
        if (service && service->passInFlight()) (void)waitUntil([&] { return !service->passInFlight(); });
        // Destroyed here, while the fixture members it was built from still exist.
        service.reset();
    }
    // The stall timer fires first only where a test studies it: elsewhere it
    // is longer than a loaded machine takes to answer from this process.
    std::unique_ptr<BlocklistService> makeService(const QUrl& manifest,
                                                  std::chrono::milliseconds stall = testing::kPatience) {
        BlocklistServiceSettings settings = blocklist_test::serviceSettings(manifest, dir, timers);
        settings.responseTimeout = stall;
        return std::make_unique<BlocklistService>(*db, adapter, settings);
    }
    QString listFile(const char* category) const {
        return dir.filePath(QStringLiteral("support/blocklists/%1.txt").arg(QLatin1String(category)));
    }
    void apply(const QStringList& categories, std::int64_t version = 1) {
        await(db->saveAppliedDocument(usingCategories(categories, version), {QStringLiteral("rs")}));
    }
    // Names the categories directly, so these tests need no applied document. The plain
    // service->refresh() takes them from the document saved by apply().
    BlocklistSyncReport refresh(const QStringList& only) {
        return await(service->refresh(QSet<QString>(only.begin(), only.end())));
    }
    // Installs `category` at `version` with `list`, delivered.
    void install(const char* category, const char* version, const QByteArray& list) {
        catalog.publish(QString::fromLatin1(category), QString::fromLatin1(version), list);
        const auto report = refresh({QString::fromLatin1(category)});
        // EXPECT would let the test go on from a state that was never installed; ASSERT at least
        // stops the helper before it clears the evidence below.
        ASSERT_EQ(report.updated, QStringList{QString::fromLatin1(category)});
        // Deliveries and requests are cleared so that later checks count just what happens after
        // the installation.
        adapter.deliveries.clear();
        server.clearRequests();
    }
    std::vector<QString> leftovers() const {
        std::vector<QString> out;
        QDir folder(dir.filePath(QStringLiteral("support/blocklists")));
        // Finished lists end in ".txt"; any other file in the folder is a partial download, a
        // delta or merge output that should have been removed.
        for (const QString& f : folder.entryList(QDir::Files))
            if (!f.endsWith(QStringLiteral(".txt"))) out.push_back(f);
        return out;
    }
};

namespace blocklist_service_test {
// Another pass asked for the moment the first one ends.
QCoro::Task<BlocklistSyncReport> refreshRightAfter(QCoro::Task<BlocklistSyncReport> first, BlocklistService* service) {
    // Resumes when the first pass has ended, and asks for the next one in the same run, possibly
    // before a pass already waiting for the files has had its turn.
    co_await std::move(first);
    auto next = service->refresh(QSet<QString>{});
    BlocklistSyncReport report = co_await std::move(next);
    co_return report;
}

// Waits for the lock, notes its name and releases. The name is taken by value because the
// coroutine may still be suspended when the caller's temporary is gone; the lock and the list are
// pointers and must outlive the wait.
QCoro::Task<void> holdAndRelease(AsyncLock* lock, QStringList* order, QString name) {
    auto turn = lock->lock();
    co_await std::move(turn);
    order->append(name);
    lock->unlock();
}
}  // namespace blocklist_service_test

// The lock under the passes' turns: handed to the longest waiter, never to one
// who comes after; a lock that goes fails the waits instead of leaving them
// for ever or resuming them into its owner's freed memory.
TEST(AsyncLockTurns, HandedInOrderAndFailedWhenTheLockGoes) {
    using blocklist_service_test::holdAndRelease;
    QStringList order;
    auto lock = std::make_unique<AsyncLock>();
    await(lock->lock());
    // A QCoro task runs at once up to its first suspension, so this call has already joined the
    // queue when it returns. The order of the calls is therefore the order of the waiters.
    auto b = holdAndRelease(lock.get(), &order, QStringLiteral("b"));
    auto c = holdAndRelease(lock.get(), &order, QStringLiteral("c"));
    lock->unlock();
    // Handed to b before b runs: a newcomer waits behind c.
    auto d = holdAndRelease(lock.get(), &order, QStringLiteral("d"));
    // Still held although unlock() was called: ownership passed straight to b, leaving no free
    // moment for d to slip into.
    EXPECT_TRUE(lock->held());
    // Awaiting d first is deliberate. It is last in the queue, so it can finish only after b and c
    // have had the lock, whatever order the test awaits them in.
    await(std::move(d));
    await(std::move(b));
    await(std::move(c));
    EXPECT_EQ(order, (QStringList{"b", "c", "d"}));
    // With no waiter left, the last unlock really frees the lock.
    EXPECT_FALSE(lock->held());

    await(lock->lock());
    auto waiting = holdAndRelease(lock.get(), &order, QStringLiteral("e"));
    lock->unlock();  // handed over, not yet run...
    auto late = holdAndRelease(lock.get(), &order, QStringLiteral("f"));
    lock.reset();    // ...when the lock goes: neither runs
    // Both kinds of waiter fail alike: "e", which had been handed the lock but had not resumed,
    // and "f", which was still queued.
    EXPECT_THROW(await(std::move(waiting)), AsyncLockGone);
    EXPECT_THROW(await(std::move(late)), AsyncLockGone);
    // Still b, c and d: neither failed waiter reached its append.
    EXPECT_EQ(order.size(), 3);
}

// Passes take the list files in turns. The files released twice before a
// waiting pass runs (the first pass ends, a pass with nothing to do takes them
// and ends at once) give the waiter its turn once, and the files are free
// after.
TEST_F(BlocklistServiceTest, AWaitingPassGetsTheFilesOnceWhenTheyAreReleasedTwiceInARow) {
    catalog.publish(QStringLiteral("adult"), QStringLiteral("1.0"), makeList(3));
    const QSet<QString> adult{QStringLiteral("adult")};
    // Holds the first pass inside its delivery, with the list files taken, so that the second one
    // has to queue behind it.
    adapter.gate = platform::Completer<void>::create();
    auto first = service->refresh(adult);
    auto waiting = service->refresh(adult);
    auto quick = blocklist_service_test::refreshRightAfter(std::move(first), service.get());
    std::exchange(adapter.gate, nullptr)->complete();
    const BlocklistSyncReport second = await(std::move(waiting));
    EXPECT_EQ(await(std::move(quick)), BlocklistSyncReport{});
    // The waiter runs after the first pass installed and delivered the list, so it finds adult
    // current; the single delivery below confirms that.
    EXPECT_EQ(second.unchanged, QStringList{"adult"});
    EXPECT_EQ(adapter.deliveredCategories(), QStringList{"adult"});
    // A further pass completes, which it could not if the double release had left the files marked
    // as taken.
    EXPECT_EQ(refresh({QStringLiteral("adult")}).unchanged, QStringList{"adult"});
}

TEST_F(BlocklistServiceTest, NothingNeededNothingRead) {
    // No document has been applied yet, and after apply({}) there is one without categories;
    // either way the pass ends before any request.
    EXPECT_EQ(await(service->refresh()), BlocklistSyncReport{});
    apply({});
    EXPECT_EQ(await(service->refresh()), BlocklistSyncReport{});
    EXPECT_TRUE(server.requests().isEmpty());

    auto unconfigured = makeService(QUrl());
    EXPECT_FALSE(unconfigured->isConfigured());
    // The missing address is reported even though no category is needed: that check comes ahead of
    // the "nothing to do" exit.
    EXPECT_EQ(await(unconfigured->refresh()).catalogError,
              QStringLiteral("O catálogo de categorias prontas não foi configurado nesta versão do aplicativo. "
                             "Você ainda pode bloquear aplicativos e endereços um a um."));
}

TEST_F(BlocklistServiceTest, CatalogFailuresBecomeTheNotice) {
    quint16 closedPort;
    {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. The probe closes at the end of this block, so
        // a later connection to that number finds nobody listening.
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    const QString prefix = QStringLiteral("Não foi possível buscar o catálogo de categorias agora: ");
    const QString suffix = QStringLiteral(". As listas já baixadas continuam valendo.");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString middle;
        CatalogFailure::Reason reason;
    };
    const std::vector<Case> cases = {
        {"404", [&] { server.setFault("GET", QStringLiteral("/catalog/manifest.json"), HttpFault::NotFound); },
         QStringLiteral("o servidor respondeu HTTP 404 ao baixar"), CatalogFailure::Reason::httpStatus},
        {"array", [&] { catalog.setRawManifest(QByteArray("[1,2]")); },
         QStringLiteral("o catálogo veio num formato inesperado"), CatalogFailure::Reason::badFormat},
        {"bad json", [&] { catalog.setRawManifest(QByteArray("{\"categories\":")); },
         QStringLiteral("o catálogo veio num formato inesperado"), CatalogFailure::Reason::badFormat},
        {"bad utf-8", [&] { catalog.setRawManifest(QByteArray("{\"x\":\"\xC3\x28\"}")); },
         QStringLiteral("o catálogo veio num formato inesperado"), CatalogFailure::Reason::badFormat},
        {"wrong type",
         [&] {
             // Well-formed JSON with a number where text belongs. It is reported as an unexpected
             // failure naming the field, and not as badFormat like the broken documents above.
             catalog.setRawManifest(QByteArray(R"({"categories":[{"name":"adult","version":3}]})"));
         },
         QStringLiteral("falha inesperada (TypeError: o valor de \"version\" no catálogo não é texto)"),
         CatalogFailure::Reason::unexpected},
        {"stalled", [&] { server.setFault("GET", QStringLiteral("/catalog/manifest.json"), HttpFault::Stall); },
         QStringLiteral("o servidor demorou demais para responder"), CatalogFailure::Reason::timeout},
    };
    apply({QStringLiteral("adult")});
    // Only the stalled manifest waits for the stall timer, so only its pass
    // runs with a short one.
    auto stalling = makeService(catalog.manifest(), 300ms);
    for (const Case& c : cases) {
        // The previous fault and raw manifest are removed before the next case is arranged;
        // otherwise a leftover 404 would hide the case under test.
        server.clearFaults();
        catalog.setRawManifest(std::nullopt);
        c.arrange();
        BlocklistService& pass = c.reason == CatalogFailure::Reason::timeout ? *stalling : *service;
        const BlocklistSyncReport report = await(pass.refresh());
        EXPECT_EQ(report.catalogError, prefix + c.middle + suffix) << c.what;
        ASSERT_TRUE(report.catalogFailure.has_value()) << c.what;
        EXPECT_EQ(report.catalogFailure->reason, c.reason) << c.what;
        // When the manifest can't be used, the wanted categories appear nowhere in the report: the
        // trouble is told once, in the notice.
        EXPECT_TRUE(report.updated.isEmpty() && report.unchanged.isEmpty() && report.failures.empty());
    }
    auto away = makeService(QUrl(QStringLiteral("http://127.0.0.1:%1/catalog/manifest.json").arg(closedPort)));
    const QString notice = await(away->refresh()).catalogError.value_or(QString());
    // The words in brackets come from the network layer and can differ between systems, so just
    // the beginning and the end of the notice are compared.
    EXPECT_TRUE(notice.startsWith(prefix + QStringLiteral("127.0.0.1 não respondeu ("))) << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(QStringLiteral(")") + suffix));
    EXPECT_EQ(await(away->refresh()).catalogFailure->reason, CatalogFailure::Reason::noAnswer);
    // None of the catalog failures led to a delivery.
    EXPECT_TRUE(adapter.deliveries.empty());
}

TEST_F(BlocklistServiceTest, InstallsSmallestFirstAndDelivers) {
    // The sizes are chosen so that the document's order and the expected one differ: adult 500,
    // news 10 and gambling 200 entries must be installed as 10, 200, 500.
    catalog.publish(QStringLiteral("adult"), QStringLiteral("2025.7"), makeList(500, "a"));
    catalog.publish(QStringLiteral("news"), QStringLiteral("2025.7"), makeList(10, "n"));
    catalog.publish(QStringLiteral("gambling"), QStringLiteral("2025.7"), makeList(200, "g"));
    catalog.publish(QStringLiteral("video"), QStringLiteral("1.0"), makeList(1, "v"));   // not wanted
    apply({QStringLiteral("adult"), QStringLiteral("news"), QStringLiteral("gambling"), QStringLiteral("games")});

    const BlocklistSyncReport report = await(service->refresh());
    EXPECT_EQ(report.updated, (QStringList{"news", "gambling", "adult"}));   // "games" is not offered
    EXPECT_TRUE(report.unchanged.isEmpty());
    // "games" is wanted but not published. It is left out of the report altogether and does not
    // count as a failure.
    EXPECT_FALSE(report.hasFailure());
    EXPECT_EQ(adapter.deliveredCategories(), (QStringList{"news", "gambling", "adult"}));
    // The third delivery is the largest list. Its path, bytes, digest and version must all
    // describe the file that is now installed.
    const auto& adult = adapter.deliveries[2];
    EXPECT_EQ(adult.path, listFile("adult"));
    EXPECT_EQ(adult.bytes, makeList(500, "a"));
    EXPECT_EQ(adult.sha256, sha256Of(makeList(500, "a")));
    EXPECT_EQ(adult.version, QStringLiteral("2025.7"));
    EXPECT_EQ(readFile(listFile("adult")), makeList(500, "a"));
    EXPECT_TRUE(leftovers().empty());

    const auto row = await(db->blocklist(QStringLiteral("adult")));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->entryCount, 500);
    EXPECT_EQ(row->version, QStringLiteral("2025.7"));
    EXPECT_EQ(row->localPath, listFile("adult"));
    // appliedAt is set once the adapter has accepted the list; a row without it means stored but
    // not yet delivered.
    EXPECT_TRUE(row->appliedAt.has_value());
    // The unwanted category is known from the manifest, but its list is not downloaded.
    EXPECT_EQ(catalog.fetches(QStringLiteral("/catalog/video-1.0.txt")), 0);
}

TEST_F(BlocklistServiceTest, RefusesOlderVersionsAndShrinks) {
    install("adult", "2025.7", makeList(1000));
    const QByteArray before = readFile(listFile("adult"));

    catalog.publish(QStringLiteral("adult"), QStringLiteral("2025.6"), makeList(1000));
    EXPECT_EQ(refresh({"adult"}).failureOf(QStringLiteral("adult")),
              QStringLiteral("O catálogo ofereceu \"adult\" na versão 2025.6, anterior à 2025.7 já instalada. "
                             "A lista instalada foi mantida."));

    // One entry under the limit: half of 1000 is 500, so 499 is refused and, further down, 500
    // goes through.
    catalog.publish(QStringLiteral("adult"), QStringLiteral("2025.8"), makeList(499));
    const BlocklistSyncReport shrunk = refresh({"adult"});
    EXPECT_EQ(shrunk.failureOf(QStringLiteral("adult")),
              QStringLiteral("A lista de \"adult\" encolheu de 1000 para 499 entradas. A instalada foi mantida — uma "
                             "queda desse tamanho costuma ser fonte quebrada, não faxina."));
    // The screens get the same refusal as a reason with its counts.
    const auto reason = shrunk.failureReasonOf(QStringLiteral("adult"));
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->reason, CategoryFailure::Reason::shrank);
    // The counts travel as text, the installed one first and the offered one second.
    EXPECT_EQ(std::make_pair(reason->installed, reason->offered), std::make_pair(QString("1000"), QString("499")));
    EXPECT_EQ(readFile(listFile("adult")), before);
    EXPECT_TRUE(adapter.deliveries.empty());
    // Both refusals are decided from the version and count in the manifest, before any list is
    // requested.
    EXPECT_EQ(server.requests().size(), 2);   // the two manifests, no list

    catalog.publish(QStringLiteral("adult"), QStringLiteral("2025.8"), makeList(500));   // half is accepted
    EXPECT_EQ(refresh({"adult"}).updated, QStringList{"adult"});
    EXPECT_EQ(readFile(listFile("adult")), makeList(500));
}

TEST_F(BlocklistServiceTest, ACurrentListIsNotFetchedAgain) {
    install("adult", "2025.7", makeList(20));
    // Same version, intact file and accepted delivery: the manifest is read, but there is no
    // download and no new delivery.
    BlocklistSyncReport report = refresh({"adult"});
    EXPECT_EQ(report.unchanged, QStringList{"adult"});
    EXPECT_TRUE(adapter.deliveries.empty());
    EXPECT_EQ(catalog.fetches(QStringLiteral("/catalog/adult-2025.7.txt")), 0);

    // Stored but never accepted: delivered once, still unchanged.
    await(db->saveBlocklist({QStringLiteral("adult"), 20, listFile("adult"), sha256Of(makeList(20)), QStringLiteral("2025.7")}));
    report = refresh({"adult"});
    // The row was rewritten without an appliedAt, so the list is handed over from disk. The report
    // still says unchanged, since its content did not change.
    EXPECT_EQ(report.unchanged, QStringList{"adult"});
    EXPECT_EQ(adapter.deliveredCategories(), QStringList{"adult"});
    EXPECT_EQ(catalog.fetches(QStringLiteral("/catalog/adult-2025.7.txt")), 0);

    // Altered on disk: fetched again and reported as updated.
    QFile f(listFile("adult"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("tampered.example\n");
    f.close();
    // The version in the row still matches the catalog; it is the file's digest that no longer
    // does, and that alone makes the list count as not installed.
    report = refresh({"adult"});
    EXPECT_EQ(report.updated, QStringList{"adult"});
    EXPECT_EQ(readFile(listFile("adult")), makeList(20));
}

TEST_F(BlocklistServiceTest, AppliesADeltaInsteadOfTheFullList) {
    const QByteArray v1 = "a.example\nc.example\nd.example\n";
    const QByteArray v2 = "a.example\nb.example\nd.example\n";
    install("adult", "2025.6", v1);
    // The delta starts from 2025.6, the installed version. Merged with v1 it writes a, puts b in
    // before c, drops c and keeps d, which is exactly v2.
    catalog.publish({QStringLiteral("adult"), QStringLiteral("2025.7"), v2, 3, std::nullopt, QStringLiteral("2025.6"),
                     "+b.example\n-c.example\n"});
    const BlocklistSyncReport report = refresh({"adult"});
    EXPECT_EQ(report.updated, QStringList{"adult"});
    EXPECT_EQ(readFile(listFile("adult")), v2);
    EXPECT_EQ(catalog.fetches(QStringLiteral("/catalog/adult-2025.6-2025.7.delta")), 1);
    // The full list was never requested, so the installed bytes can only have come from the merge.
    EXPECT_EQ(catalog.fetches(QStringLiteral("/catalog/adult-2025.7.txt")), 0);
    EXPECT_EQ(adapter.deliveries.at(0).bytes, v2);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(BlocklistServiceTest, AFailedDeltaFallsBackToTheFullList) {
    const QByteArray v1 = "a.example\nc.example\n";
    const QByteArray v2 = "a.example\nb.example\n";
    struct Case {
        const char* what;
        QByteArray delta;
        bool deltaMissing;
    };
    // The first delta is valid but incomplete: applied to a and c it gives a, b and c, while the
    // published digest is that of a and b. The mismatch shows up after the merge, whereas the
    // other two fail at the download and while reading.
    const Case cases[] = {{"merge gives another digest", "+b.example\n", false},
                          {"delta not found", "", true},
                          {"delta not UTF-8", "+b.example\n-\xC3\x28\n", false}};
    // Each round installs one version and offers the next, 7 to 8, then 9 to 10, then 11 to 12.
    // The numbers must keep rising, or install() would be refused as a step back.
    int version = 7;
    for (const Case& c : cases) {
        const QString from = QStringLiteral("2025.%1").arg(version);
        const QString to = QStringLiteral("2025.%1").arg(version + 1);
        install("adult", from.toLatin1().constData(), v1);
        Catalog::Entry next{QStringLiteral("adult"), to, v2, 2, std::nullopt, from, c.delta};
        catalog.publish(next);
        if (c.deltaMissing) server.setFault("GET", Catalog::deltaPath(next), HttpFault::NotFound);
        const BlocklistSyncReport report = refresh({"adult"});
        EXPECT_EQ(report.updated, QStringList{"adult"}) << c.what;
        // A delta is a shortcut: its failure is not reported as long as the full list can be
        // installed.
        EXPECT_FALSE(report.hasFailure()) << c.what;
        EXPECT_EQ(readFile(listFile("adult")), v2) << c.what;
        // One download of the full list, after the delta had been tried and given up.
        EXPECT_EQ(catalog.fetches(Catalog::listPath(next)), 1) << c.what;
        EXPECT_TRUE(leftovers().empty()) << c.what;
        version += 2;
    }
}

TEST_F(BlocklistServiceTest, AWrongDigestKeepsTheOldListByteForByte) {
    install("adult", "2025.6", makeList(10));
    const QByteArray before = readFile(listFile("adult"));
    const QString published = QString(64, QLatin1Char('0'));
    // The digest in the manifest does not belong to the bytes being served, so the download itself
    // succeeds and the check after it fails.
    catalog.publish({QStringLiteral("adult"), QStringLiteral("2025.7"), makeList(12), 12, published, std::nullopt, QByteArray()});
    const BlocklistSyncReport report = refresh({"adult"});
    EXPECT_EQ(report.failureOf(QStringLiteral("adult")),
              QStringLiteral("A lista de \"adult\" não confere com a assinatura publicada e foi descartada. "
                             "A lista anterior continua valendo."));
    EXPECT_EQ(readFile(listFile("adult")), before);
    EXPECT_TRUE(leftovers().empty());
    // The row stays at the old version too. Had it moved on, the next pass would take the old file
    // for the new list.
    EXPECT_EQ(await(db->blocklist(QStringLiteral("adult")))->version, QStringLiteral("2025.6"));
    EXPECT_TRUE(adapter.deliveries.empty());

    const BlocklistIntegrityException e(QStringLiteral("adult"), published, QStringLiteral("ab"));
    // The exception's own text names both digests, expected first and obtained second; the message
    // for the report, checked above, leaves them out.
    EXPECT_EQ(e.toString(), QStringLiteral("BlocklistIntegrityException(adult: esperado %1, obtido ab)").arg(published));
}

TEST_F(BlocklistServiceTest, DownloadFailuresFailOnlyTheirCategory) {
    catalog.publish(QStringLiteral("adult"), QStringLiteral("1.0"), makeList(5, "a"));
    catalog.publish(QStringLiteral("news"), QStringLiteral("1.0"), makeList(6, "n"));
    catalog.publish(QStringLiteral("games"), QStringLiteral("1.0"), makeList(7, "g"));
    server.setFault("GET", QStringLiteral("/catalog/adult-1.0.txt"), HttpFault::ServerError);
    server.setFault("GET", QStringLiteral("/catalog/news-1.0.txt"), HttpFault::Stall);
    // News is dropped at its stall; the manifest, adult's refusal and games'
    // list share that timer, and come from this process's own server well
    // within ten seconds however loaded the machine.
    service = makeService(catalog.manifest(), 10s);
    const BlocklistSyncReport report = refresh({"adult", "news", "games"});
    // Games is installed although both other categories failed in the same pass.
    EXPECT_EQ(report.updated, QStringList{"games"});
    EXPECT_EQ(report.failureOf(QStringLiteral("adult")),
              QStringLiteral("O servidor recusou o download: GET %1 devolveu 500")
                  .arg(server.url(QStringLiteral("/catalog/adult-1.0.txt")).toString()));
    EXPECT_EQ(report.failureOf(QStringLiteral("news")),
              QStringLiteral("O download parou no meio e foi abandonado. A lista anterior continua valendo."));
    // The failures keep an order, with adult's refusal ahead of the stalled news.
    EXPECT_EQ(report.failures.front().first, QStringLiteral("adult"));
    EXPECT_FALSE(QFile::exists(listFile("adult")));
    EXPECT_FALSE(QFile::exists(listFile("news")));
    EXPECT_TRUE(leftovers().empty());   // not even the half-written download
}

TEST_F(BlocklistServiceTest, ARefusedDeliveryIsRetriedWithoutDownloading) {
    catalog.publish(QStringLiteral("adult"), QStringLiteral("1.0"), makeList(5));
    adapter.refuse = EnforcementException(QStringLiteral("service_unavailable"),
                                          QStringLiteral("O serviço de proteção do Murvello não está em execução."));
    // The download and the check succeed and just the handover is refused. The adapter's message
    // is passed on unchanged as the category's failure.
    BlocklistSyncReport report = refresh({"adult"});
    EXPECT_EQ(report.failureOf(QStringLiteral("adult")),
              QStringLiteral("O serviço de proteção do Murvello não está em execução."));
    auto row = await(db->blocklist(QStringLiteral("adult")));
    ASSERT_TRUE(row.has_value());
    // The list is stored, but no acceptance is recorded; this is what tells the next pass to
    // deliver it again.
    EXPECT_FALSE(row->appliedAt.has_value());

    adapter.refuse.reset();
    report = refresh({"adult"});
    EXPECT_EQ(report.unchanged, QStringList{"adult"});
    EXPECT_EQ(adapter.deliveredCategories(), QStringList{"adult"});
    // The total over both passes is 1: the retry used the stored file.
    EXPECT_EQ(catalog.fetches(QStringLiteral("/catalog/adult-1.0.txt")), 1);
    EXPECT_TRUE(await(db->blocklist(QStringLiteral("adult")))->appliedAt.has_value());
}

TEST_F(BlocklistServiceTest, ReappliesOnlyIntactLists) {
    install("adult", "1.0", makeList(5, "a"));
    install("news", "1.0", makeList(5, "n"));
    install("games", "1.0", makeList(5, "g"));
    // Two ways of not being intact: games has lost its file, and news has a line too many for its
    // stored digest. Adult is left as it was installed.
    QFile::remove(listFile("games"));
    QFile f(listFile("news"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x.example\n");
    f.close();
    adapter.refuse = EnforcementException(QStringLiteral("internal"), QStringLiteral("não"));
    EXPECT_NO_THROW(await(service->reapplyInstalled()));   // the service's refusal is not the caller's
    adapter.refuse.reset();
    await(service->reapplyInstalled());
    // Adult appears once, from the second call; the refused attempt is not among the deliveries.
    EXPECT_EQ(adapter.deliveredCategories(), QStringList{"adult"});
    // Reapplying works from the rows and files alone. Damaged lists are left out here, not
    // downloaded again.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(BlocklistServiceTest, FailureTextsOfOtherErrors) {
    EXPECT_EQ(BlocklistService::describe(std::make_exception_ptr(
                  BlocklistNetworkError(QStringLiteral("x"), QStringLiteral("Connection refused"), false, QUrl()))),
              QStringLiteral("Sem conexão para baixar esta categoria (Connection refused). A lista anterior continua valendo."));
    // For an error type it doesn't know, the message gives the type's name and drops the error's
    // own text, here "y".
    EXPECT_EQ(BlocklistService::describe(std::make_exception_ptr(std::out_of_range("y"))),
              QStringLiteral("Falha inesperada ao atualizar (out_of_range)."));
    // The flag set to true marks a failed name lookup, and the host in the message is taken from
    // the manifest's address.
    EXPECT_EQ(BlocklistService::describeCatalogFailure(
                  std::make_exception_ptr(BlocklistNetworkError(QStringLiteral("Host not found"), QString(), true, QUrl())),
                  QUrl(QStringLiteral("https://bucket.example/manifest.json"))),
              QStringLiteral("o aparelho não conseguiu resolver o endereço bucket.example (DNS)"));
    EXPECT_EQ(BlocklistService::describeCatalogFailure(
                  std::make_exception_ptr(BlocklistNetworkError(QStringLiteral("reset"), QString(), false, QUrl())), QUrl()),
              QStringLiteral("o servidor do catálogo não respondeu (reset)"));
}

// The local backend's catalog, built from a folder of lists kept by hand:
// the service reads its manifest, fetches the list, checks the digest and
// delivers it; an edited list is a later version the next pass fetches.
TEST_F(BlocklistServiceTest, AFolderOfListsServedAsTheCatalogIsVerifiedDeliveredAndUpdated) {
    QTemporaryDir lists;
    const auto write = [&](const char* name, const QByteArray& bytes, const QDateTime& changed) {
        QFile file(lists.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        ASSERT_TRUE(file.flush());   // a later flush would stamp the time again
        ASSERT_TRUE(file.setFileTime(changed, QFileDevice::FileModificationTime));
    };
    // The modification time becomes the version: the date, then the seconds since midnight UTC.
    // 9:00 is 9 * 3600 = 32400, hence "20260302.32400" below.
    const QDateTime monday(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    // Mixes CRLF, LF and a lone CR with a comment, padding, a blank line, a duplicate and no final
    // newline. What is served is sorted and clean, with three distinct names.
    write("social.txt", "# kept by hand\r\nfeed.example-social.test\n  chat.example-social.test  \n\nfeed.example-social.test\rzz.example-social.test",
          monday);
    write("video.txt", "watch.example-video.test\n", monday);
    const auto publish = [&] {
        local_backend::CatalogFolder folder;
        QString error;
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(folder.load(lists.path(), &error)) << error.toStdString();
        folder.serve(server, QStringLiteral("/local"));
        return folder;
    };
    const local_backend::CatalogFolder first = publish();
    EXPECT_EQ(first.lists().at(0).version, QStringLiteral("20260302.32400"));
    // Replaces the fixture's service with one that reads the folder's manifest; it must exist
    // before the refresh below.
    service = makeService(server.url(QStringLiteral("/local/manifest.json")));
    apply({QStringLiteral("social")});

    BlocklistSyncReport report = await(service->refresh());
    EXPECT_EQ(report.updated, QStringList{"social"});
    EXPECT_FALSE(report.hasFailure());
    ASSERT_EQ(adapter.deliveries.size(), 1u);
    EXPECT_EQ(adapter.deliveries[0].bytes, "chat.example-social.test\nfeed.example-social.test\nzz.example-social.test\n");
    EXPECT_EQ(adapter.deliveries[0].version, QStringLiteral("20260302.32400"));
    // The duplicate is not counted: four names in the file, three entries in the row.
    EXPECT_EQ(await(db->blocklist(QStringLiteral("social")))->entryCount, 3);
    const auto offered = await(service->catalog());
    // catalog() lists everything on offer, including video, which the applied document does not
    // use.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1].name, QStringLiteral("video"));

    // Edited a day later and the backend started again.
    const QByteArray edited = "chat.example-social.test\nfeed.example-social.test\nnew.example-social.test\nzz.example-social.test\n";
    // The later modification date is what makes this a newer version, 20260303 after 20260302. New
    // content under an unchanged time would keep the old version number.
    write("social.txt", edited, monday.addDays(1));
    publish();
    report = await(service->refresh());
    EXPECT_EQ(report.updated, QStringList{"social"});
    EXPECT_EQ(readFile(listFile("social")), edited);

    // What cannot be a category list stops the catalog from being built.
    struct Bad {
        const char* name;
        QByteArray bytes;
    };
    // The first has spaces in its file name, which is to become the category's name. The second
    // contains a lone E9 byte, Latin-1 and not valid UTF-8.
    for (const Bad& bad : {Bad{"not a category.txt", "a.test\n"}, Bad{"latin1.txt", "caf\xe9.test\n"}}) {
        SCOPED_TRACE(bad.name);
        QTemporaryDir folder;
        QFile file(folder.filePath(QString::fromUtf8(bad.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bad.bytes);
        file.close();
        local_backend::CatalogFolder catalogFolder;
        QString error;
        EXPECT_FALSE(catalogFolder.load(folder.path(), &error));
        // The error names the offending file, so whoever keeps the folder by hand can find it.
        EXPECT_TRUE(error.contains(QString::fromUtf8(bad.name))) << error.toStdString();
    }
}

}  // namespace
}  // namespace murvello
