/*
 * Drives a ContentRepository through loading, refreshing and failing, with real files and a local
 * HTTP server. One temporary folder holds the built-in package at version 1, another the copy that
 * a refresh downloads. A load picks between those two; a refresh reads the manifest, fetches a
 * package listed as newer, checks it, stores it and hands it to the watchers. A typical test
 * publishes a manifest and a package, builds a repository, awaits its tasks, and then looks at the
 * current bundle, the files on disk and the requests the server has counted.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "content_test_files.h"
#include "content_test_package.h"
#include "core/content/builtin_content.h"
#include "core/content/content_holders.h"
#include "core/content/content_manifest.h"
#include "core/content/content_repository.h"
#include "servers/http/http_server.h"
#include "task_wait.h"
#include "wait_until.h"

namespace content_repository_test {

using namespace murvello;
using murvello::local_backend::HttpFault;
using murvello::local_backend::HttpRequest;
using murvello::local_backend::HttpResponse;
using murvello::local_backend::HttpServer;
using murvello::testing::kPatience;
using murvello::testing::await;
using murvello::testing::bundleBytes;
using murvello::testing::bundleOf;
using murvello::testing::fixedFolderSource;
using murvello::testing::J;
using murvello::testing::sha;
using murvello::testing::validFiles;
using murvello::testing::writeFile;

namespace {

// Must equal the package name in validFiles(): a stored or downloaded package under another name
// is refused.
const QString kPackage = QStringLiteral("pacote-teste");

// Changes the version and package inside content.json alone. The outer pair of the bundle is set
// by bundleOf, so a test can make the two disagree.
J filesOfVersion(int version, const std::string& package = "pacote-teste") {
    J files = validFiles();
    files["content.json"]["version"] = version;
    files["content.json"]["package"] = package;
    return files;
}

// Inner and outer version and package agree here, which a bundle needs in order to be adopted.
QByteArray bundleOfVersion(int version, const std::string& package = "pacote-teste") {
    return bundleBytes(bundleOf(filesOfVersion(version, package), package, version));
}

// A file that cannot be opened reads as empty, so comparing the result with real package bytes
// also proves that the file exists.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Members are destroyed in reverse order, so the repositories go first, while the server and both
// folders still exist.
class ContentRepositoryTest : public ::testing::Test {
protected:
    QTemporaryDir builtIn;
    QTemporaryDir folder;
    HttpServer server;
    std::vector<std::unique_ptr<ContentRepository>> repositories;

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // listening server.
        ASSERT_TRUE(server.listen());
        const J files = validFiles();
        for (auto it = files.begin(); it != files.end(); ++it) {
            // Keys are relative paths such as "licoes/mat.json"; writeFile makes the subfolder.
            writeFile(builtIn.filePath(QString::fromStdString(it.key())), QByteArray::fromStdString(it->dump(2)));
        }
    }

    QString stored() const { return folder.filePath(kPackage + ".json"); }
    // The unfinished download. The tests also look for a ".parte" file beside it, and neither may
    // outlast a refresh.
    QString downloading() const { return folder.filePath(kPackage + ".baixando"); }

    // `waits`: each wait of a request; `whole`: a package download as a whole.
    ContentRepository& repository(std::chrono::milliseconds waits = kPatience,
                                  std::chrono::milliseconds whole = kPatience, QUrl manifest = QUrl()) {
        ContentRepositorySettings settings;
        // An empty address stands for the server's manifest, so this helper cannot build a
        // repository without one; the test that needs that constructs its own.
        settings.manifestAddress = manifest.isEmpty() ? server.url("/content/manifest.json") : manifest;
        settings.timeout = waits;
        settings.downloadDeadline = whole;
        // Every call builds a new repository over the same two folders, so a second call within a
        // test acts like the next start of the app. The unique_ptr keeps earlier references valid
        // when the vector grows.
        repositories.push_back(std::make_unique<ContentRepository>(builtInContentReader(builtIn.path() + "/"),
                                                                   fixedFolderSource(folder.path()), settings));
        return *repositories.back();
    }

    // The manifest lists `entries`; the package itself is served at /content/pacote.json.
    void publish(const J& entries, const QByteArray& package) {
        const QByteArray manifest = QByteArray::fromStdString(J{{"packages", entries}}.dump());
        // The handlers run after publish has returned, so they capture the bytes by value.
        server.route("GET", "/content/manifest.json", [manifest](const HttpRequest&) { return HttpResponse::json(200, manifest); });
        server.route("GET", "/content/pacote.json",
                     [package](const HttpRequest&) { return HttpResponse::bytes(200, package, "application/json"); });
    }

    // The default url is relative and resolves against the manifest's address, giving
    // /content/pacote.json. The digest is passed on as it is, so that a test can hand in
    // upper-case or shortened text.
    static J entry(int version, const QString& digest, const std::string& url = "pacote.json",
                   const std::string& name = "pacote-teste") {
        return J{{"name", name}, {"version", version}, {"url", url}, {"sha256", digest.toStdString()}};
    }

    // Counts since the server started, across all repositories of the test; a loop has to compare
    // with an earlier count or expect a fixed total.
    int packageRequests() const { return static_cast<int>(server.requests("GET", "/content/pacote.json").size()); }
};

}  // namespace

// The built-in package is version 1, so a stored copy has to be at least version 2, name the same
// package and parse cleanly. A copy that fails this is deleted, not just passed over.
TEST_F(ContentRepositoryTest, LoadKeepsOnlyANewerStoredCopyOfTheSamePackage) {
    struct Case {
        const char* name;
        QByteArray stored;
        int adoptedVersion;
        bool kept;
    };
    // In "outer version differs" the files say 3 and the envelope says 4; both are newer than 1,
    // so the disagreement alone causes the refusal.
    const std::vector<Case> cases = {
        {"same version", bundleOfVersion(1), 1, false},
        {"other package", bundleOfVersion(3, "outro-pacote"), 1, false},
        {"corrupt", QByteArray("{\"schema_version\":1"), 1, false},
        {"outer version differs", bundleBytes(bundleOf(filesOfVersion(3), "pacote-teste", 4)), 1, false},
        {"newer", bundleOfVersion(3), 3, true},
    };
    for (const auto& c : cases) {
        // Overwrites whatever the previous case left, so the order of the cases does not matter.
        writeFile(stored(), c.stored);
        auto& repo = repository();
        const auto bundle = await(repo.load());
        EXPECT_EQ(bundle->version(), c.adoptedVersion) << c.name;
        EXPECT_EQ(QFileInfo::exists(stored()), c.kept) << c.name;
        EXPECT_EQ(repo.current(), bundle) << c.name;
        // A successful load is remembered.
        EXPECT_EQ(await(repo.load()), bundle) << c.name;
    }
}

TEST_F(ContentRepositoryTest, RefreshAdoptsAVerifiedNewerPackage) {
    const QByteArray v2 = bundleOfVersion(2);
    // The array and the 7 are not package entries and must be skipped without spoiling the rest of
    // the manifest. The upper-case digest must still match the computed lower-case one.
    publish(J::array({J::array(), 7, entry(2, sha(v2).toUpper())}), v2);
    auto& repo = repository();
    QList<int> seen;
    auto subscription = repo.watch().listen([&seen](const ContentBundlePtr& b) { seen << b->version(); });
    // A successful start also sets off a refresh. The explicit one below either joins it or finds
    // nothing newer, so version 2 is announced once and fetched once.
    await(repo.start());
    await(repo.refresh());
    EXPECT_EQ(repo.current()->version(), 2);
    EXPECT_EQ(seen, (QList<int>{1, 2}));
    // The file holds the served bytes as they came, not a bundle written out again, so the
    // manifest's digest still fits it.
    EXPECT_EQ(readFile(stored()), v2);
    EXPECT_FALSE(QFileInfo::exists(downloading()));
    EXPECT_FALSE(QFileInfo::exists(downloading() + ".parte"));

    // A watcher that comes later gets the adopted bundle first.
    QList<int> late;
    auto lateSubscription = repo.watch().listen([&late](const ContentBundlePtr& b) { late << b->version(); });
    // Nothing runs the event loop since listen(), so the current bundle has to be delivered within
    // that call.
    EXPECT_EQ(late, (QList<int>{2}));

    // The next start adopts the stored copy; the manifest has nothing newer.
    auto& next = repository();
    EXPECT_EQ(await(next.load())->version(), 2);
    await(next.refresh());
    // Still the one download from the first repository: version 2 in the manifest is not newer
    // than the stored version 2.
    EXPECT_EQ(packageRequests(), 1);
}

TEST_F(ContentRepositoryTest, RefusedDownloadsLeaveNothingBehind) {
    // With version 2 already stored, a refused download must fall back to that copy and not to the
    // built-in version 1.
    writeFile(stored(), bundleOfVersion(2));
    struct Case {
        const char* name;
        QByteArray served;
        int listed;
        QString digest;
    };
    const QByteArray v3 = bundleOfVersion(3);
    const QByteArray v5 = bundleOfVersion(5);
    const QByteArray foreign = bundleOfVersion(3, "outro-pacote");
    const QByteArray broken = QByteArray("{\"schema_version\":1,\"files\":{}}");
    // Every listed version is above 2, so the download does start. The last three digests are
    // right, which leaves the refusal to the later checks: 5 served where 6 was listed, a foreign
    // package name, and a document without the expected contents.
    const std::vector<Case> cases = {
        {"digest differs", v3, 3, sha(v3 + "x")},
        {"version differs from the manifest", v5, 6, sha(v5)},
        {"another package", foreign, 3, sha(foreign)},
        {"refused by the parser", broken, 3, sha(broken)},
    };
    for (const auto& c : cases) {
        publish(J::array({entry(c.listed, c.digest)}), c.served);
        const int before = packageRequests();
        auto& repo = repository();
        await(repo.load());
        await(repo.refresh());
        // One more request shows that the refusal came after the fetch, and that the refresh did
        // not try the same package again.
        EXPECT_EQ(packageRequests(), before + 1) << c.name;
        EXPECT_EQ(repo.current()->version(), 2) << c.name;
        EXPECT_FALSE(QFileInfo::exists(downloading())) << c.name;
        EXPECT_EQ(readFile(stored()), bundleOfVersion(2)) << c.name;
    }
}

TEST_F(ContentRepositoryTest, ManifestsThatListNothingNewFetchNoPackage) {
    const QByteArray v2 = bundleOfVersion(2);
    // Each list has to be turned down before any package is fetched. In the second case the first
    // entry with the right name decides: its version is the text "2" and not a number, and the
    // valid entry behind it is not tried. The short digest has 63 of the 64 hex digits.
    const std::vector<std::pair<const char*, J>> cases = {
        {"same version", J::array({entry(1, sha(v2))})},
        {"first item hides the second", J::array({J{{"name", "pacote-teste"}, {"version", "2"}, {"url", "pacote.json"},
                                                     {"sha256", sha(v2).toStdString()}},
                                                   entry(2, sha(v2))})},
        {"short digest", J::array({entry(2, sha(v2).left(63))})},
        {"empty url", J::array({entry(2, sha(v2), "")})},
        {"other names only", J::array({entry(2, sha(v2), "pacote.json", "outro")})},
    };
    for (const auto& [name, entries] : cases) {
        publish(entries, v2);
        auto& repo = repository();
        await(repo.load());
        await(repo.refresh());
        EXPECT_EQ(repo.current()->version(), 1) << name;
        // The count runs on across the cases, so a fetch in one of them would also fail those
        // after it.
        EXPECT_EQ(packageRequests(), 0) << name;
    }
    // Not a list of packages, not JSON, and no manifest address at all.
    for (const QByteArray& body : {QByteArray("{\"packages\":{}}"), QByteArray("[]"), QByteArray("{"), QByteArray("\xff")}) {
        server.route("GET", "/content/manifest.json", [body](const HttpRequest&) { return HttpResponse::json(200, body); });
        auto& repo = repository();
        // No load comes first here; refresh has to load the built-in package itself, even when the
        // manifest is useless.
        await(repo.refresh());
        EXPECT_EQ(repo.current()->version(), 1);
    }
    // Default settings carry no manifest address, and there is no folder source. The refresh must
    // still load the built-in package, without sending a request.
    ContentRepository off(builtInContentReader(builtIn.path() + "/"), nullptr, ContentRepositorySettings{});
    const int before = static_cast<int>(server.requests().size());
    await(off.refresh());
    EXPECT_EQ(off.current()->version(), 1);
    EXPECT_EQ(static_cast<int>(server.requests().size()), before);
}

TEST_F(ContentRepositoryTest, NetworkFailuresAreSilent) {
    const QByteArray v2 = bundleOfVersion(2);
    publish(J::array({entry(2, sha(v2))}), v2);
    server.setFault("GET", "/content/manifest.json", HttpFault::ServerError, 1);
    auto& failing = repository();
    await(failing.refresh());
    EXPECT_EQ(failing.current()->version(), 1);

    // A stalled package body: the download is dropped at its deadline with its
    // partial files. The manifest is answered in its own (patient) wait.
    server.setFault("GET", "/content/pacote.json", HttpFault::Stall);
    // The wait for each answer stays long, so only the 400 ms for the whole download can end this
    // one.
    auto& stalled = repository(kPatience, std::chrono::milliseconds(400));
    await(stalled.refresh());
    // The total covers both repositories: the failing one stopped at its manifest, and the stalled
    // one asked for the package once.
    EXPECT_EQ(packageRequests(), 1);
    EXPECT_EQ(stalled.current()->version(), 1);
    EXPECT_FALSE(QFileInfo::exists(downloading()));
    EXPECT_FALSE(QFileInfo::exists(downloading() + ".parte"));
    EXPECT_FALSE(QFileInfo::exists(stored()));

    // A stalled manifest: nothing else is asked for.
    server.clearFaults();
    server.setFault("GET", "/content/manifest.json", HttpFault::Stall);
    // Here the wait of a single request is the short one, as the manifest is not covered by the
    // download deadline.
    auto& stalledManifest = repository(std::chrono::milliseconds(400));
    await(stalledManifest.refresh());
    EXPECT_EQ(stalledManifest.current()->version(), 1);
    EXPECT_EQ(packageRequests(), 1);
}

// Bytes that keep coming, each well within the wait for the next, do not
// stretch a package download past its time as a whole.
TEST_F(ContentRepositoryTest, ADownloadThatTricklesOnIsDroppedAtItsTimeAsAWhole) {
    const QByteArray v2 = bundleOfVersion(2);
    publish(J::array({entry(2, sha(v2))}), v2);
    // Takes the place of the package route set by publish. The bytes and digest are right, so
    // without the deadline the package would be adopted.
    server.route("GET", "/content/pacote.json", [v2](const HttpRequest&) {
        HttpResponse response = HttpResponse::bytes(200, v2, "application/json");
        response.delivery = HttpResponse::Delivery::Trickle;
        return response;
    });
    // Stops the test if the package ever shrinks to 1280 bytes or less, where it might arrive in
    // time and prove nothing.
    ASSERT_GT(v2.size(), 64 * 20);  // the trickle lasts far beyond the time given
    auto& slow = repository(kPatience, std::chrono::milliseconds(400));
    await(slow.refresh());
    EXPECT_EQ(packageRequests(), 1);
    EXPECT_EQ(slow.current()->version(), 1);
    EXPECT_FALSE(QFileInfo::exists(stored()));
    EXPECT_FALSE(QFileInfo::exists(downloading()));
    EXPECT_FALSE(QFileInfo::exists(downloading() + ".parte"));
}

TEST_F(ContentRepositoryTest, PackageOnAnotherHostIsFetched) {
    const QByteArray v2 = bundleOfVersion(2);
    // "localhost" is another host name than the manifest's 127.0.0.1.
    const std::string elsewhere = QStringLiteral("http://localhost:%1/content/pacote.json").arg(server.port()).toStdString();
    publish(J::array({entry(2, sha(v2), elsewhere)}), v2);
    auto& repo = repository();
    await(repo.refresh());
    EXPECT_EQ(repo.current()->version(), 2);
}

TEST_F(ContentRepositoryTest, ConcurrentRefreshesShareOne) {
    const QByteArray v2 = bundleOfVersion(2);
    publish(J::array({entry(2, sha(v2))}), v2);
    auto& repo = repository();
    await(repo.load());
    // Both are called before either is awaited, so the second finds the first still running and
    // shares its manifest request.
    auto first = repo.refresh();
    auto second = repo.refresh();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(server.requests("GET", "/content/manifest.json").size(), 1);
    // Sharing ends with the running refresh: a later call asks for the manifest again, although
    // version 2 is already adopted.
    await(repo.refresh());
    EXPECT_EQ(server.requests("GET", "/content/manifest.json").size(), 2);
}

TEST_F(ContentRepositoryTest, BrokenBuiltInPackage) {
    QFile::remove(builtIn.filePath("missoes.json"));
    auto& repo = repository();
    try {
        await(repo.load());
        FAIL() << "loaded";
    } catch (const ContentFormatException& e) {
        // Only the start is compared, as the reason after the colon can differ between systems.
        EXPECT_TRUE(e.message().startsWith("não consegui ler missoes.json: ")) << e.message().toStdString();
    }
    await(repo.start());  // swallowed, and no refresh follows
    EXPECT_TRUE(server.requests().isEmpty());

    state::Scope scope;
    // The scope takes over ownership, leaving an empty pointer in the vector. The reference repo
    // still points to the same live object.
    scope.override(contentRepositoryProvider, std::shared_ptr<ContentRepository>(std::move(repositories.back())));
    auto holder = scope.read(contentBundleProvider);
    while (holder->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(holder->hasError());
    EXPECT_FALSE(holder->bundle());

    // A failed load is forgotten: once the file is back, the next load works.
    writeFile(builtIn.filePath("missoes.json"), QByteArray::fromStdString(validFiles()["missoes.json"].dump()));
    // The load goes through the repository alone, yet the holder that had failed must receive the
    // bundle as well, without being made anew.
    EXPECT_EQ(await(scope.read(contentRepositoryProvider)->load())->version(), 1);
    EXPECT_TRUE(holder->bundle());
}

TEST_F(ContentRepositoryTest, HoldersDeliverEachBundleOnce) {
    const QByteArray v2 = bundleOfVersion(2);
    publish(J::array({entry(2, sha(v2))}), v2);
    state::Scope scope;
    auto repo = std::make_shared<ContentRepository>(
        builtInContentReader(builtIn.path() + "/"),
        fixedFolderSource(folder.path()),
        ContentRepositorySettings{server.url("/content/manifest.json"), std::chrono::milliseconds(30000)});
    scope.override(contentRepositoryProvider, repo);
    auto holder = scope.read(contentBundleProvider);
    auto deck = scope.read(curiosityDeckProvider, CuriosityRole::kid);
    await(repo->load());
    // The holder was made before this load and still counts one delivery for version 1, not one
    // for its own start and another for the load.
    EXPECT_EQ(holder->deliveries(), 1);
    EXPECT_EQ(holder->bundle()->version(), 1);
    // Fatal, because the next line reads through the deck.
    ASSERT_TRUE(deck->isReady());
    EXPECT_EQ(deck->deck()->slides[0].id, "kid-1");
    await(repo->refresh());
    EXPECT_EQ(holder->deliveries(), 2);
    EXPECT_EQ(holder->bundle()->version(), 2);

    // A holder made while a bundle is current starts from it, once.
    state::Scope later;
    later.override(contentRepositoryProvider, repo);
    // The new scope has its own holder and its own count: version 2 arrives once, and version 1 is
    // not replayed.
    EXPECT_EQ(later.read(contentBundleProvider)->deliveries(), 1);
}

}  // namespace content_repository_test
