/*
 * Runs real downloads to completion by blocking on await, then compares the returned digest, the
 * thrown exception and the files on disk with what a local server was told to send. The fixture
 * serves one 300000-byte body at /list.txt and picks a target inside a temporary directory. A test
 * changes the outcome by setting a fault on that route, adding routes or aiming at another port.
 * Where "old\n" is written first, finding it again afterwards shows that a failed download left
 * the target alone. The closing tests cover which addresses are accepted and how the catalog
 * address is built.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/catalog_address.h"
#include "core/blocklists/file_transfer.h"
#include "servers/http/http_server.h"
#include "task_wait.h"

// downloadToFile against a loopback server: the ".parte" file, the digest, the
// progress, and what stays on disk after each kind of failure.
namespace murvello {
namespace {

using namespace std::chrono_literals;
using local_backend::HttpFault;
using local_backend::HttpRequest;
using local_backend::HttpResponse;
using local_backend::HttpServer;
using testing::await;

// The marker keeps a file that cannot be opened distinct from an empty one, so a comparison fails
// with a readable value.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lower-case hex, 64 characters for the 32-byte hash, which is the form the tests expect
// downloadToFile to return.
QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class BlocklistDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        body = QByteArray(300000, 'q');
        server.route("GET", "/list.txt", [this](const HttpRequest&) { return HttpResponse::text(200, body); });
        // Nothing creates sub/dir here, so a test that skips writeTarget also relies on the
        // download to make the parent directories.
        target = dir.filePath(QStringLiteral("sub/dir/list.txt"));
    }
    void writeTarget(const QByteArray& bytes) {
        // QFile::open does not create directories, hence mkpath first. The file is flushed and
        // closed when f goes out of scope, before the caller starts a download.
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Hands back whatever was thrown, so a test can rethrow it and choose the type to catch; null
    // means the download finished.
    std::exception_ptr failure(DownloadOptions options = {}) {
        try {
            await(downloadToFile(target, &nam, server.url(QStringLiteral("/list.txt")), std::move(options)));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the network manager goes away before the server
    // it talks to.
    HttpServer server;
    QNetworkAccessManager nam;
    QTemporaryDir dir;
    QByteArray body;
    QString target;
};

TEST_F(BlocklistDownloadTest, StreamsIntoTheTargetAndReportsProgress) {
    writeTarget("old\n");
    std::vector<qint64> progress;
    DownloadOptions options;
    options.onProgress = [&](qint64 n) { progress.push_back(n); };
    const QString digest = await(downloadToFile(target, &nam, server.url(QStringLiteral("/list.txt")), options));
    EXPECT_EQ(digest, sha(body));
    EXPECT_EQ(readAll(target), body);
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".parte")));
    ASSERT_FALSE(progress.empty());
    // The callback receives running totals, not chunk sizes: three chunks of 100000 would arrive
    // as 100000, 200000, 300000. Equal neighbours still count as sorted.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), body.size());
    // Qt adds this header and unpacks the reply by itself only while the caller leaves
    // Accept-Encoding unset.
    EXPECT_TRUE(server.requests().at(0).header("Accept-Encoding").contains("gzip"));
}

TEST_F(BlocklistDownloadTest, AGzipBodyIsStoredAndHashedDecoded) {
    server.setFault("GET", QStringLiteral("/list.txt"), HttpFault::Gzip);
    // The expected digest is the same as for a plain transfer, because it covers the decoded bytes
    // and not the compressed ones.
    EXPECT_EQ(await(downloadToFile(target, &nam, server.url(QStringLiteral("/list.txt")))), sha(body));
    EXPECT_EQ(readAll(target), body);
}

// Qt's warnings while it lives: a reply stopped twice says so only there.
class QtWarnings {
public:
    // Keep one instance at a time: a nested one would save handle as previous_, and handle would
    // then call itself without end.
    QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::handle); }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    // Static, since the handler is a plain function with no instance. The list outlives the
    // object, so a test clears it before use and can read it afterwards.
    static inline QStringList seen;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        seen << message;
        if (previous_) previous_(type, context, message);
    }
    static inline QtMessageHandler previous_ = nullptr;
};

TEST_F(BlocklistDownloadTest, AnErrorStatusWritesNothing) {
    writeTarget("old\n");
    server.setFault("GET", QStringLiteral("/list.txt"), HttpFault::NotFound);
    QtWarnings::seen.clear();
    {
        const QtWarnings warnings;
        try {
            std::rethrow_exception(failure());
        } catch (const BlocklistHttpError& e) {
            EXPECT_EQ(e.status(), 404);
            EXPECT_EQ(e.message(),
                      QStringLiteral("GET %1 devolveu 404").arg(server.url(QStringLiteral("/list.txt")).toString()));
        }
        // Keeps the event loop turning while the handler is still installed, so that warnings
        // raised after the exception are caught too.
        QTest::qWait(50);
    }
    // The reply refused at its status is let go, not stopped while Qt reports that status.
    EXPECT_EQ(QtWarnings::seen.filter(QStringLiteral("must only be called once")), QStringList());
    EXPECT_EQ(readAll(target), QByteArray("old\n"));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".parte")));
}

// A server that takes the connection and never says a word: the wait for the
// head is what ends the download, however slowly the machine runs.
TEST_F(BlocklistDownloadTest, ASilentServerTimesOutAndLeavesTheTarget) {
    writeTarget("old\n");
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which serverPort then reports.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/list.txt").arg(silent.serverPort()));
    DownloadOptions options;
    options.responseTimeout = 300ms;   // stands for the 30 s of the application
    try {
        await(downloadToFile(target, &nam, address, options));
        ADD_FAILURE() << "downloaded from a silent server";
    } catch (const BlocklistTimeoutError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("sem resposta de %1 em 300 ms").arg(address.toString()));
    }
    EXPECT_EQ(readAll(target), QByteArray("old\n"));
}

// The body stops half-way: the wait for the next chunk ends the download. The
// wait is long enough for the head and the first half to arrive on a loaded
// machine, and the progress shows they did.
TEST_F(BlocklistDownloadTest, ASilentBodyTimesOutAndLeavesTheParteFile) {
    writeTarget("old\n");
    server.setFault("GET", QStringLiteral("/list.txt"), HttpFault::Stall);
    qint64 received = 0;
    DownloadOptions options;
    options.responseTimeout = 5s;   // stands for the 30 s of the application
    options.onProgress = [&received](qint64 n) { received = n; };
    EXPECT_THROW(std::rethrow_exception(failure(options)), BlocklistTimeoutError);
    // Half of 300000 is 150000. The exact figure proves the timeout struck in the body and not
    // while waiting for the head.
    EXPECT_EQ(received, body.size() / 2);
    EXPECT_EQ(readAll(target), QByteArray("old\n"));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral(".parte")));

    // The next download to the same target overwrites the leftover.
    server.clearFaults();
    EXPECT_EQ(await(downloadToFile(target, &nam, server.url(QStringLiteral("/list.txt")))), sha(body));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".parte")));
}

TEST_F(BlocklistDownloadTest, ACutConnectionFailsAndKeepsTheTarget) {
    writeTarget("old\n");
    server.setFault("GET", QStringLiteral("/list.txt"), HttpFault::CutMidBody);
    EXPECT_THROW(std::rethrow_exception(failure()), BlocklistNetworkError);
    EXPECT_EQ(readAll(target), QByteArray("old\n"));
}

TEST_F(BlocklistDownloadTest, ARefusedConnectionIsANetworkError) {
    // The probe binds a free port and releases it at the end of its scope, leaving a number on
    // which nothing listens.
    quint16 closedPort;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/list.txt").arg(closedPort));
    EXPECT_THROW(await(downloadToFile(target, &nam, address)), BlocklistNetworkError);
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(BlocklistDownloadTest, PlainHttpOnlyToLoopback) {
    for (const char* address : {"http://bucket.example/list.txt", "ftp://127.0.0.1/list.txt", "file:///etc/hosts",
                                "http://10.0.0.1/list.txt"}) {
        EXPECT_THROW(await(downloadToFile(target, &nam, QUrl(QString::fromUtf8(address)))), BlocklistAddressError)
            << address;
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // A base with or without a trailing slash must give exactly one slash before manifest.json.
    EXPECT_EQ(manifestAddressForBase(QStringLiteral("https://bucket.example/catalog/")),
              QUrl(QStringLiteral("https://bucket.example/catalog/manifest.json")));
    EXPECT_EQ(manifestAddressForBase(QStringLiteral("http://127.0.0.1:8080/c")),
              QUrl(QStringLiteral("http://127.0.0.1:8080/c/manifest.json")));
    // A refused or blank base is reported as an empty URL, not as an exception.
    EXPECT_TRUE(manifestAddressForBase(QStringLiteral("http://bucket.example/c")).isEmpty());
    EXPECT_TRUE(manifestAddressForBase(QStringLiteral("  ")).isEmpty());
}

TEST_F(BlocklistDownloadTest, RedirectsFollowTheSameAddressRule) {
    auto redirectTo = [](QByteArray location) {
        // Location is captured by value because the handler runs long after redirectTo has
        // returned.
        return [location](const HttpRequest&) {
            HttpResponse r = HttpResponse::text(302, "");
            r.headers.append(qMakePair(QByteArray("Location"), location));
            return r;
        };
    };
    server.route("GET", "/moved", redirectTo(server.url(QStringLiteral("/list.txt")).toEncoded()));
    server.route("GET", "/away", redirectTo("http://192.0.2.1/list.txt"));
    EXPECT_EQ(await(downloadToFile(target, &nam, server.url(QStringLiteral("/moved")))), sha(body));
    try {
        await(downloadToFile(target, &nam, server.url(QStringLiteral("/away"))));
        // A refused redirect surfaces as BlocklistHttpError, unlike a refused starting address,
        // which gives BlocklistAddressError.
        ADD_FAILURE() << "a redirect to plain http off loopback was followed";
    } catch (const BlocklistHttpError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("redirecionamento recusado para http://192.0.2.1/list.txt")));
    }
    // The body is still there from the /moved download, so the refused one did not disturb the
    // target.
    EXPECT_EQ(readAll(target), body);
}

TEST_F(BlocklistDownloadTest, TheEnvironmentOverridesTheBuiltInCatalog) {
    qputenv("MURVELLO_CATALOG_URL", "http://127.0.0.1:9/cat");
    EXPECT_EQ(catalogManifestAddress(), QUrl(QStringLiteral("http://127.0.0.1:9/cat/manifest.json")));
    qputenv("MURVELLO_CATALOG_URL", "");
    EXPECT_TRUE(catalogManifestAddress().isEmpty());
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // run later.
    qunsetenv("MURVELLO_CATALOG_URL");
}

}  // namespace
}  // namespace murvello
