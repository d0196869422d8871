/*
 * Runs the update service against an HTTP server in the test process and a temporary folder, then
 * the holders and the update card built on it. A test publishes a manifest and awaits check(),
 * which compares the offered version with the installed one; download() fetches the package,
 * checks its digest and stores it under a name made from the version. start() also clears old
 * files before it checks. Services created in one test share the folder and the server, which is
 * how a later start is imitated.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include "core/update/installed_version.h"
#include "core/update/update_holders.h"
#include "core/update/update_service.h"
#include "content_test_files.h"
#include "entry/compose_settings.h"
#include "features/settings/update_card_model.h"
#include "l10n/l10n.h"
#include "util/completer.h"
#include "servers/http/http_server.h"
#include "task_wait.h"
#include "wait_until.h"

using namespace murvello;
using murvello::local_backend::HttpFault;
using murvello::local_backend::HttpRequest;
using murvello::local_backend::HttpResponse;
using murvello::local_backend::HttpServer;
using murvello::testing::waitUntil;
using murvello::testing::await;
using murvello::testing::fixedFolderSource;
using murvello::testing::sha;
using murvello::testing::writeFile;
using J = nlohmann::ordered_json;

namespace {

const QString kManifestPath = QStringLiteral("/updates/estavel/manifest.json");
// 300 KiB plus a tail of 13 bytes, 307213 in all. The distinct tail means that a file cut short
// near its end would not equal this content.
const QByteArray kApk = QByteArray(300 * 1024, 'a') + QByteArray("fim do pacote");

class UpdateServiceTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    HttpServer server;
    // Read through a lambda whenever a service asks, so a test can change it between checks;
    // nullopt stands for a build without a number.
    std::optional<qint64> installed = 6;
    // Declared last among the members, so the services are destroyed before the server and the
    // folder they use.
    std::vector<std::unique_ptr<UpdateService>> services;

    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.route("GET", "/updates/estavel/Murvello.apk",
                     [](const HttpRequest&) { return HttpResponse::bytes(200, kApk, "application/octet-stream"); });
    }

    QString updateDir() const { return folder.filePath("update"); }
    QString packagePath(qint64 version) const { return QDir(updateDir()).filePath(UpdateService::packageName(version)); }

    // The reference stays valid when further services are added, because the vector moves the
    // owning pointers and not the services. One timeout serves both the manifest and the download.
    UpdateService& service(std::chrono::milliseconds timeout = kPatience) {
        UpdateServiceSettings settings;
        settings.manifestAddress = server.url(kManifestPath);
        settings.installedVersion = [this] { return installed; };
        settings.manifestTimeout = timeout;
        settings.downloadTimeout = timeout;
        services.push_back(std::make_unique<UpdateService>(fixedFolderSource(updateDir()), settings));
        return *services.back();
    }

    // Describes kApk truthfully, so the download check passes unless a test alters a field. The
    // url is relative and has to be resolved against the manifest's address.
    static J manifest(qint64 version = 7) {
        return J{{"version", version},
                 {"version_name", "0.4.0"},
                 {"url", "Murvello.apk"},
                 {"sha256", sha(kApk).toStdString()},
                 {"size", kApk.size()},
                 {"min_sdk", 26}};
    }

    void serveManifest(const QByteArray& body) {
        // The body is captured by value, since the handler runs later, when the caller's argument
        // may be gone. Tests call this again to publish another manifest at the same address.
        server.route("GET", kManifestPath, [body](const HttpRequest&) { return HttpResponse::json(200, body); });
    }
    void serveManifest(const J& doc) { serveManifest(QByteArray::fromStdString(doc.dump())); }

    int manifestRequests() const { return static_cast<int>(server.requests("GET", kManifestPath).size()); }
    // Counts requests as the server saw them, which shows whether a download was repeated or
    // answered from what was stored.
    int packageRequests() const { return static_cast<int>(server.requests("GET", "/updates/estavel/Murvello.apk").size()); }
};

}  // namespace

TEST(UpdateModels, ProgressFractionAndBuildNumbers) {
    // 50 of 200 gives 0.25, 300 of 200 is held at 1.0, and a total of 0 gives no fraction instead
    // of a division by zero.
    EXPECT_EQ(UpdateProgress({50, 200}).fraction(), 0.25);
    EXPECT_EQ(UpdateProgress({300, 200}).fraction(), 1.0);
    EXPECT_FALSE(UpdateProgress({10, 0}).fraction());
    // The build number is what follows the plus sign, and the whole of it must be digits: a
    // missing, empty or mixed part gives nothing, not a partial number.
    EXPECT_EQ(buildNumberOf("0.3.2+4"), 4);
    EXPECT_FALSE(buildNumberOf("0.3.2"));
    EXPECT_FALSE(buildNumberOf("0.3.2+"));
    EXPECT_FALSE(buildNumberOf("0.3.2+4a"));
    EXPECT_TRUE(installedVersionCode());
    NoopUpdateInstaller installer;
    EXPECT_EQ(await(installer.install("x", "y")), InstallOutcome::failed);
    EXPECT_EQ(await(installer.availability()).availability, InstallAvailability::unsupported);
}

TEST_F(UpdateServiceTest, CheckOutcomes) {
    // The same machine and port under another name. Hosts are compared as written, so localhost
    // differs from the host in the manifest's address and the package is refused.
    const QString otherHost = QStringLiteral("http://localhost:%1/updates/estavel/Murvello.apk").arg(server.port());
    struct Case {
        const char* name;
        J doc;
        UpdateCheckOutcome outcome;
    };
    // Changes one field of an otherwise valid manifest, so that a rejection can be traced to that
    // field alone.
    auto with = [](const char* key, J value) {
        J doc = manifest();
        doc[key] = std::move(value);
        return doc;
    };
    auto without = [](const char* key) {
        J doc = manifest();
        doc.erase(key);
        return doc;
    };
    // A version no newer than the installed 6 is up to date, not an error. The value 7.0 is
    // rejected although it equals 7, because JSON keeps it as a floating-point number and the
    // version has to be an integer.
    const std::vector<Case> cases = {
        {"same as installed", manifest(6), UpdateCheckOutcome::upToDate},
        {"older", manifest(2), UpdateCheckOutcome::upToDate},
        {"newer", manifest(7), UpdateCheckOutcome::available},
        {"digest in upper case", with("sha256", sha(kApk).toUpper().toStdString()), UpdateCheckOutcome::available},
        {"absolute url on the same host", with("url", server.url("/updates/estavel/Murvello.apk").toString().toStdString()),
         UpdateCheckOutcome::available},
        {"url on another host", with("url", otherHost.toStdString()), UpdateCheckOutcome::rejected},
        {"url with another scheme", with("url", "https://127.0.0.1/Murvello.apk"), UpdateCheckOutcome::rejected},
        {"size 0", with("size", 0), UpdateCheckOutcome::rejected},
        {"negative version", manifest(-7), UpdateCheckOutcome::rejected},
        {"version 7.0", with("version", 7.0), UpdateCheckOutcome::rejected},
        {"empty name", with("version_name", ""), UpdateCheckOutcome::rejected},
        {"short digest", with("sha256", sha(kApk).left(40).toStdString()), UpdateCheckOutcome::rejected},
        {"no url", without("url"), UpdateCheckOutcome::rejected},
        {"no size", without("size"), UpdateCheckOutcome::rejected},
    };
    for (const auto& c : cases) {
        serveManifest(c.doc);
        // A fresh service for each case, so nothing known from the previous manifest can show in
        // this status.
        auto& updates = service();
        const UpdateStatus status = await(updates.check());
        EXPECT_EQ(status.outcome, c.outcome) << c.name;
        EXPECT_EQ(updates.status(), status) << c.name;
        if (c.outcome == UpdateCheckOutcome::rejected) {
            EXPECT_EQ(status.message, "o manifesto de atualização não está no formato esperado") << c.name;
            EXPECT_FALSE(status.release) << c.name;
        } else {
            // The release is reported for an up-to-date manifest too; the outcome, and not the
            // presence of a release, tells whether there is something to install.
            ASSERT_TRUE(status.release) << c.name;
            // This also covers the manifest with an upper-case digest, so the service must bring
            // digests to lower case before keeping them.
            EXPECT_EQ(status.release->sha256, sha(kApk)) << c.name;
            // The relative and the absolute url both have to end as this one full address.
            EXPECT_EQ(status.release->address, server.url("/updates/estavel/Murvello.apk")) << c.name;
            EXPECT_EQ(status.release->versionName, "0.4.0") << c.name;
            EXPECT_FALSE(status.packagePath) << c.name;
            EXPECT_FALSE(status.isReadyToInstall()) << c.name;
        }
    }
    // A check reads the manifest alone; the package is fetched by download().
    EXPECT_EQ(packageRequests(), 0);
}

TEST_F(UpdateServiceTest, FailuresKeepWhatWasKnown) {
    serveManifest(manifest(7));
    auto& updates = service();
    await(updates.check());
    // The package is downloaded first so that there is a release and a path to lose when the later
    // checks fail.
    await(updates.download());
    ASSERT_TRUE(updates.status().isReadyToInstall());
    const UpdateStatus known = updates.status();

    // Limited to one request, so the checks that follow get the bodies served for them and not
    // this error again.
    server.setFault("GET", kManifestPath, HttpFault::ServerError, 1);
    UpdateStatus status = await(updates.check());
    EXPECT_EQ(status.outcome, UpdateCheckOutcome::failed);
    EXPECT_EQ(status.message, QStringLiteral("GET %1 devolveu 500").arg(server.url(kManifestPath).toString()));
    EXPECT_EQ(status.release, known.release);
    EXPECT_EQ(status.packagePath, known.packagePath);

    // An array, a truncated object and a text with a byte that is not valid UTF-8. These count as
    // failed, whereas a readable object with wrong fields counts as rejected; a failure keeps the
    // package already found.
    for (const QByteArray& body : {QByteArray("[1,2]"), QByteArray("{\"version\":"), QByteArray("{\"a\":\"\xff\"}")}) {
        serveManifest(body);
        status = await(updates.check());
        EXPECT_EQ(status.outcome, UpdateCheckOutcome::failed) << body.toStdString();
        EXPECT_EQ(status.packagePath, known.packagePath);
    }
    serveManifest(QByteArray("[1,2]"));
    EXPECT_EQ(await(updates.check()).message, "o manifesto não é um objeto JSON");

    // Only the stalled check waits for the response timer, so only it runs
    // with a short one.
    server.setFault("GET", kManifestPath, HttpFault::Stall);
    auto& stalling = service(std::chrono::milliseconds(400));
    status = await(stalling.check());
    EXPECT_EQ(status.outcome, UpdateCheckOutcome::failed);
    EXPECT_TRUE(status.message->startsWith("sem resposta de")) << status.message->toStdString();
}

TEST_F(UpdateServiceTest, NoBuildNumberFetchesNothing) {
    installed.reset();
    serveManifest(manifest(7));
    auto& updates = service();
    // This is the state before the first check. The check then moves it to unsupported.
    EXPECT_EQ(updates.status().outcome, UpdateCheckOutcome::notConfigured);
    const auto status = await(updates.check());
    EXPECT_EQ(status, (UpdateStatus{UpdateCheckOutcome::unsupported, std::nullopt, std::nullopt, std::nullopt}));
    // Without an installed number there is nothing to compare, so the service must stop before it
    // asks the network.
    EXPECT_EQ(manifestRequests(), 0);
}

TEST_F(UpdateServiceTest, DownloadWithProgressAndDigestCheck) {
    serveManifest(manifest(7));
    auto& updates = service();
    QList<UpdateStatus> published;
    auto statuses = updates.watch().listen([&published](const UpdateStatus& s) { published << s; });
    await(updates.check());
    QList<std::optional<UpdateProgress>> progress;
    auto progressSub = updates.watchProgress().listen([&progress](const std::optional<UpdateProgress>& p) { progress << p; });
    const UpdateStatus done = await(updates.download());
    EXPECT_EQ(done.outcome, UpdateCheckOutcome::available);
    EXPECT_EQ(done.packagePath, packagePath(7));
    EXPECT_TRUE(done.isReadyToInstall());
    // One status from the check and one from the finished download. The steps in between go to the
    // progress stream, so status listeners are not woken for each chunk.
    EXPECT_EQ(published.size(), 2);
    // At least the start, the full size and the closing empty value; how many steps lie between
    // depends on how the data arrives.
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.first(), UpdateProgress({0, kApk.size()}));
    EXPECT_EQ(progress[progress.size() - 2], UpdateProgress({kApk.size(), kApk.size()}));
    // The empty value tells listeners that no download is running, so a bar does not stay at full.
    EXPECT_FALSE(progress.last());
    QFile apk(packagePath(7));
    ASSERT_TRUE(apk.open(QIODevice::ReadOnly));
    EXPECT_EQ(apk.readAll(), kApk);
    // The data is written under this temporary name first; once the download has ended, just the
    // final name may remain.
    EXPECT_FALSE(QFileInfo::exists(packagePath(7) + ".baixando"));

    // With a package path, download asks nothing.
    EXPECT_EQ(await(updates.download()), done);
    EXPECT_EQ(packageRequests(), 1);

    // A later check (or the next start) finds the verified package again.
    auto& next = service();
    // A new service has no memory of the download, so it can offer the package only by finding the
    // file in the shared folder.
    const UpdateStatus again = await(next.check());
    EXPECT_TRUE(again.isReadyToInstall());
    EXPECT_EQ(again.packagePath, packagePath(7));
}

TEST_F(UpdateServiceTest, DownloadRefusedOrFailed) {
    J wrong = manifest(7);
    // The size and the other fields stay right, so the mismatch can be found only after the whole
    // package has arrived.
    wrong["sha256"] = sha("outra coisa").toStdString();
    serveManifest(wrong);
    // A package of another version, which neither failed download may remove; the last line of the
    // test looks for it.
    writeFile(packagePath(5), "pacote verificado de outra versão");
    auto& updates = service();
    await(updates.check());
    QList<std::optional<UpdateProgress>> progress;
    auto progressSub = updates.watchProgress().listen([&progress](const std::optional<UpdateProgress>& p) { progress << p; });
    UpdateStatus status = await(updates.download());
    EXPECT_EQ(status.outcome, UpdateCheckOutcome::rejected);
    EXPECT_EQ(status.message, "o APK baixado não confere com o manifesto");
    // The release stays known after the refusal, so the download can be offered again, but there
    // is no path that could be installed.
    EXPECT_TRUE(status.release);
    EXPECT_FALSE(status.packagePath);
    EXPECT_FALSE(progress.last());
    EXPECT_FALSE(QFileInfo::exists(packagePath(7)));
    EXPECT_FALSE(QFileInfo::exists(packagePath(7) + ".baixando"));

    // The corrected manifest replaces the refused release before the next attempt, so the failure
    // below comes from the server alone.
    serveManifest(manifest(7));
    await(updates.check());
    server.setFault("GET", "/updates/estavel/Murvello.apk", HttpFault::ServerError);
    status = await(updates.download());
    // An HTTP error is failed and not rejected: nothing was received that could be compared with
    // the manifest.
    EXPECT_EQ(status.outcome, UpdateCheckOutcome::failed);
    EXPECT_EQ(status.message,
              QStringLiteral("GET %1 devolveu 500").arg(server.url("/updates/estavel/Murvello.apk").toString()));
    EXPECT_TRUE(status.release);
    EXPECT_FALSE(QFileInfo::exists(packagePath(7) + ".baixando"));
    EXPECT_TRUE(QFileInfo::exists(packagePath(5)));
}

TEST_F(UpdateServiceTest, StoredPackageThatNoLongerMatchesIsDeleted) {
    serveManifest(manifest(7));
    // A comparison of sizes would accept this file, so the digest has to be computed again at the
    // check and not just at the download.
    writeFile(packagePath(7), kApk.left(kApk.size() - 1) + "b");  // same size, other bytes
    auto& updates = service();
    EXPECT_FALSE(await(updates.check()).packagePath);
    EXPECT_FALSE(QFileInfo::exists(packagePath(7)));
    // Written again because the first check deleted the file; this time the length is already
    // wrong.
    writeFile(packagePath(7), "curto");
    EXPECT_FALSE(await(updates.check()).packagePath);
    EXPECT_FALSE(QFileInfo::exists(packagePath(7)));
}

TEST_F(UpdateServiceTest, StartCleansLeftovers) {
    // Version 6 is no newer than either build in the loop, so both starts end up to date and the
    // folder shows the effect of the cleaning alone.
    serveManifest(manifest(6));
    const QStringList names = {"Murvello-7.apk", "Murvello-8.apk", "Murvello-x7.apk", "Murvello-9.apk.baixando",
                               "Murvello-9.apk.baixando.parte", "notas.txt"};
    // A package is kept only when its version is above the running build: build 7 keeps 8, and
    // build 6 keeps 7 and 8. The name without a plain number, the partial downloads and the text
    // file go in both rounds.
    for (const auto& [build, kept] : std::vector<std::pair<qint64, QStringList>>{
             {7, {"Murvello-8.apk"}}, {6, {"Murvello-7.apk", "Murvello-8.apk"}}}) {
        // Written anew in each round, because the start before it removed most of them.
        for (const auto& name : names) writeFile(QDir(updateDir()).filePath(name), "x");
        QDir(updateDir()).mkpath("sub");
        writeFile(QDir(updateDir()).filePath("sub/Murvello-1.apk"), "x");
        installed = build;
        auto& updates = service();
        await(updates.start());
        EXPECT_EQ(updates.status().outcome, UpdateCheckOutcome::upToDate);
        EXPECT_EQ(QDir(updateDir()).entryList(QDir::Files, QDir::Name), kept) << build;
        // The cleaning stays at the top level: an old package in a subfolder is not touched.
        EXPECT_TRUE(QFileInfo::exists(QDir(updateDir()).filePath("sub/Murvello-1.apk")));
    }
    // No folder: nothing to clean, and the check still runs.
    QDir(updateDir()).removeRecursively();
    auto& fresh = service();
    await(fresh.start());
    EXPECT_EQ(fresh.status().outcome, UpdateCheckOutcome::upToDate);
}

TEST_F(UpdateServiceTest, ConcurrentChecksShareOne) {
    serveManifest(manifest(7));
    auto& updates = service();
    auto first = updates.check();
    auto second = updates.check();
    // The second call joins the check already running and gets the same status, so the server sees
    // one request.
    EXPECT_EQ(await(std::move(first)), await(std::move(second)));
    EXPECT_EQ(manifestRequests(), 1);
    await(updates.check());
    // Sharing ends with the running check; a later call asks the server again and does not reuse
    // the old answer.
    EXPECT_EQ(manifestRequests(), 2);
}

TEST_F(UpdateServiceTest, HoldersFollowTheService) {
    serveManifest(manifest(7));
    auto updates = std::make_shared<UpdateService>(
        fixedFolderSource(updateDir()),
        UpdateServiceSettings{server.url(kManifestPath), [] { return std::optional<qint64>(6); },
                              std::chrono::milliseconds(20000), std::chrono::milliseconds(20000)});
    state::Scope scope;
    // Set before the first read, so that the holders are built on this service and not on the
    // default one.
    scope.override(updateServiceProvider, updates);
    auto status = scope.read(updateStatusProvider);
    auto progress = scope.read(updateProgressProvider);
    EXPECT_EQ(status->status().outcome, UpdateCheckOutcome::notConfigured);
    EXPECT_FALSE(status->hasUpdate());
    await(updates->check());
    // The holder follows the service by listening: the test awaits the service and calls nothing
    // on the holder.
    EXPECT_TRUE(status->hasUpdate());
    await(updates->download());
    EXPECT_TRUE(status->status().isReadyToInstall());
    EXPECT_FALSE(progress->progress());  // none once the download ended
    auto install = scope.read(installStateProvider);
    ASSERT_TRUE(install->state());
    // No installer is put in the scope here, so the answer comes from the platform's own one,
    // which cannot install on this system.
    EXPECT_EQ(install->state()->availability, InstallAvailability::unsupported);
}

// --- the card that offers the update --------------------------------------------------

namespace {

// An installer whose availability stays unknown until the test says, so the
// card can be seen; on this platform it would hide at once.
class HeldInstaller : public UpdateInstaller {
public:
    // Shared with a waiting coroutine; completing it answers the availability question.
    std::shared_ptr<platform::Completer<InstallState>> availabilityReply = platform::Completer<InstallState>::create();
    InstallOutcome outcome = InstallOutcome::committed;
    QStringList installs;

    QCoro::Task<InstallOutcome> install(QString packagePath, QString sha256) override {
        // Path and digest are kept in one text, so a test can check with one comparison that both
        // belong to the same package.
        installs << packagePath + QLatin1Char(' ') + sha256;
        co_return outcome;
    }
    QCoro::Task<InstallState> availability() override {
        // The local copy keeps the completer alive while the coroutine waits, even if the
        // installer is destroyed or its field is replaced in the meantime.
        auto reply = availabilityReply;
        co_return co_await *reply;
    }
};

class UpdateCardTest : public UpdateServiceTest {
protected:
    void SetUp() override {
        // The base set-up starts the server, which must be listening before a manifest can be
        // served from it.
        UpdateServiceTest::SetUp();
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        serveManifest(manifest(7));
    }
    void TearDown() override {
        // Nothing is left waiting on the installer.
        if (installer) installer->availabilityReply->complete(InstallState{});
    }

    std::unique_ptr<UpdateCardModel> card(std::shared_ptr<UpdateInstaller> chosen) {
        auto& updates = service();
        scope = std::make_unique<state::Scope>();
        // The vector in the base fixture owns the service, so this shared pointer has an empty
        // deleter; with the usual one the service would be deleted twice.
        scope->override(updateServiceProvider, std::shared_ptr<UpdateService>(&updates, [](UpdateService*) {}));
        // Both overrides come before makeUpdateCard(), which reads its parts from the scope.
        scope->override(updateInstallerProvider, std::move(chosen));
        return makeUpdateCard(*scope);
    }

    // As a member of the derived fixture it is destroyed before the base's services, to which it
    // holds a pointer that does not own.
    std::unique_ptr<state::Scope> scope;
    std::shared_ptr<HeldInstaller> installer = std::make_shared<HeldInstaller>();
};

}  // namespace

TEST_F(UpdateCardTest, OffersTheDownloadThenTheInstallAndWaitsForTheConfirmation) {
    auto model = card(installer);
    EXPECT_FALSE(model->shown());  // no status yet
    // The service that card() has just created is the last one in the vector.
    await(services.back()->check());
    ASSERT_TRUE(model->shown());
    EXPECT_EQ(model->versionName(), "0.4.0");
    EXPECT_EQ(model->buttonLabel(), "Download and install (1 MB)");  // 300 KB round up
    EXPECT_TRUE(model->buttonEnabled());

    // The first action ends with the download, because the installer has not yet said whether it
    // can install; the button then changes to the second step.
    await(model->actAsync());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->buttonLabel(), "Install now");

    installer->outcome = InstallOutcome::failed;
    await(model->actAsync());
    // One entry after two actions shows that the first, the download, did not call the installer.
    ASSERT_EQ(installer->installs.size(), 1);
    EXPECT_EQ(installer->installs[0], packagePath(7) + " " + sha(kApk));
    EXPECT_FALSE(model->committed());
    // A failed install keeps the package, so the same button offers another try without a new
    // download.
    EXPECT_EQ(model->buttonLabel(), "Install now");

    installer->outcome = InstallOutcome::committed;
    await(model->actAsync());
    EXPECT_TRUE(model->committed());
    // Committed means handed over to the system and not yet installed, so the card stays while the
    // person's confirmation is awaited.
    EXPECT_TRUE(model->shown());

    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    // The label follows the language without a new status from the service.
    EXPECT_EQ(model->buttonLabel(), "Instalar agora");
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

TEST_F(UpdateCardTest, HidesForEveryOtherOutcomeAndOnceThisPlatformsInstallerAnswers) {
    installed = 7;  // the published build is the running one
    auto upToDate = card(installer);
    await(services.back()->check());
    EXPECT_EQ(services.back()->status().outcome, UpdateCheckOutcome::upToDate);
    EXPECT_FALSE(upToDate->shown());

    // Back to the older build, so that the same manifest now counts as an update for the second
    // card.
    installed = 6;
    auto model = card(std::make_shared<NoopUpdateInstaller>());
    await(services.back()->check());
    // Makes sure that an update is on offer, so the card can only be hidden because of the
    // installer's answer.
    ASSERT_EQ(services.back()->status().outcome, UpdateCheckOutcome::available);
    // Polled, since the unsupported answer may reach the card a little after the check has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return !model->shown(); }));
}
