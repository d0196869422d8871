#include <gtest/gtest.h>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "entry/app_services.h"
#include "core/content/content_repository.h"
#include "core/kid/kid_profile_store.h"
#include "core/kid/token_sync_service.h"
#include "core/store/database.h"
#include "core/store/settings_store.h"
#include "core/sync/sync_service.h"
#include "util/detached.h"
#include "core/update/update_service.h"
#include "blocklist_test_support.h"
#include "entry_test_support.h"
#include "servers/http/http_server.h"
#include "kid_fake_adapter.h"
#include "util/completer.h"
#include "task_wait.h"
#include "wait_until.h"

using namespace murvello;
using murvello::testing::waitUntil;
using murvello::testing::await;

namespace {

// Hands the cloud configuration over only once the test opens the gate, so a
// token sync cycle stays in flight for as long as the test wants.
class GatedAdapter : public kid_test::FakeKidAdapter {
public:
    std::shared_ptr<platform::Completer<void>> gate = platform::Completer<void>::create();
    bool waiting = false;

    QCoro::Task<void> configureCloudSync(QString url, QString key, QString token) override {
        waiting = true;
        co_await *gate;
        auto handing = FakeKidAdapter::configureCloudSync(url, key, token);
        co_await std::move(handing);
    }
};

// Answers the service's state only once the test opens the gate, from the
// moment the test arms it: a sync cycle stays in flight over the adapter.
class GatedStateAdapter : public kid_test::FakeKidAdapter {
public:
    std::shared_ptr<platform::Completer<void>> gate = platform::Completer<void>::create();
    bool armed = false;
    bool waiting = false;

    QCoro::Task<EnforcementState> state() override {
        if (armed) {
            waiting = true;
            co_await *gate;
        }
        auto asking = FakeKidAdapter::state();
        const EnforcementState answered = co_await std::move(asking);
        co_return answered;
    }
};

// Holds a request until the test answers it: a download stays on the wire for
// as long as the test wants, then ends as a good one.
class LateListServer {
public:
    bool listen() {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    head_ += socket->readAll();
                    if (head_.contains("\r\n\r\n")) waiting_ = socket;
                });
            }
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    bool holding() const { return !waiting_.isNull(); }
    void answer(const QByteArray& body) {
        waiting_->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
        waiting_->disconnectFromHost();
    }

private:
    QTcpServer server_;
    QByteArray head_;
    QPointer<QTcpSocket> waiting_;
};

std::unique_ptr<AppDatabase> pairedKidDatabase(const AppServicesEnvironment& environment) {
    auto database = AppDatabase::memory();
    auto settingsLoad = LocalSettingsStore::load(*database);
    auto settings = await(std::move(settingsLoad));
    await(settings->setDeviceRole(DeviceRole::kid));
    auto profileLoad = KidProfileStore::load(*database, environment.createSecretStore());
    auto profile = await(std::move(profileLoad));
    await(profile->savePairing(QStringLiteral("device-1"), QStringLiteral("token-1"), QStringLiteral("family-1"),
                               QStringLiteral("member-1"), QDateTime::currentDateTimeUtc()));
    return database;
}

}  // namespace

// The composition goes while the content refresh, the update check and a token
// sync cycle are still running: each keeps what it runs on until it ends, then
// lets it go. Under the sanitizers a missing keep is a use after free.
TEST(StartupTeardown, WorkInFlightOutlivesTheCompositionThenEnds) {
    QTemporaryDir dir;
    auto server = std::make_unique<local_backend::HttpServer>();
    ASSERT_TRUE(server->listen());
    const QString contentManifest = QStringLiteral("/content/manifest.json");
    const QString updateManifest = QStringLiteral("/updates/estavel/manifest.json");
    for (const QString& path : {contentManifest, updateManifest}) {
        server->route("GET", path, [](const local_backend::HttpRequest&) {
            return local_backend::HttpResponse::json(200, R"({"packages":[],"version_code":1})");
        });
        // Half the body, then nothing until the server goes.
        server->setFault("GET", path, local_backend::HttpFault::Stall);
    }

    AppServicesEnvironment environment = murvello::testing::sandbox(dir, QString());
    const QUrl contentUrl = server->url(contentManifest);
    const QUrl updateUrl = server->url(updateManifest);
    environment.contentSettings = [contentUrl] {
        ContentRepositorySettings settings;
        settings.manifestAddress = contentUrl;
        return settings;
    };
    environment.updateSettings = [updateUrl] {
        UpdateServiceSettings settings;
        settings.manifestAddress = updateUrl;
        settings.installedVersion = [] { return std::optional<qint64>(1); };
        return settings;
    };
    auto adapter = std::make_shared<GatedAdapter>();
    environment.createEnforcement = [adapter] { return std::static_pointer_cast<EnforcementAdapter>(adapter); };

    auto composing = AppServices::bootstrap(pairedKidDatabase(environment), environment);
    auto services = await(std::move(composing));
    // The block lists' first pass and checks run at the start too; they are
    // left to end, so that the lists are idle when the composition goes.
    ASSERT_TRUE(waitUntil(
        [&] {
            return server->requests("GET", contentManifest).size() == 1 &&
                   server->requests("GET", updateManifest).size() == 1 && adapter->waiting &&
                   !services->blocklists->background().busy();
        },
        "both manifests requested, the token sync waiting and the block lists idle"));
    // Work that ended lets its object go on the next loop turn.
    QCoreApplication::processEvents();
    ASSERT_TRUE(services->tokenSync->running());

    const std::weak_ptr<ContentRepository> content = services->content;
    const std::weak_ptr<UpdateService> updates = services->updates;
    const std::weak_ptr<TokenSyncService> tokenSync = services->tokenSync;
    const std::weak_ptr<AppDatabase> database = services->database;
    const std::weak_ptr<KidProfileStore> kidProfile = services->kidProfile;
    const std::weak_ptr<BlocklistService> blocklists = services->blocklists;
    services.reset();

    // Idle services go with the composition; busy ones and what they run on stay.
    EXPECT_TRUE(blocklists.expired());
    EXPECT_FALSE(content.expired());
    EXPECT_FALSE(updates.expired());
    EXPECT_FALSE(tokenSync.expired());
    EXPECT_FALSE(database.expired());
    EXPECT_FALSE(kidProfile.expired());

    // The cycle goes on to the database and the kid profile; the downloads fail
    // when their connections close.
    adapter->gate->complete();
    server.reset();
    EXPECT_TRUE(waitUntil(
        [&] {
            return content.expired() && updates.expired() && tokenSync.expired() && database.expired() &&
                   kidProfile.expired();
        }));
    // The cycle reached the adapter once the gate opened.
    ASSERT_EQ(adapter->cloudConfigs.size(), 1u);
    EXPECT_EQ(adapter->cloudConfigs.front().token, QStringLiteral("token-1"));
}

// The composition goes while a sync cycle waits on the enforcement service:
// the sync service holds itself and what it runs on (the database, the adapter)
// until the cycle ends, then lets them go. Under the sanitizers a missing
// hold is a use after free.
TEST(StartupTeardown, SyncCycleInFlightOutlivesTheCompositionThenEnds) {
    QTemporaryDir dir;
    AppServicesEnvironment environment = murvello::testing::sandbox(dir, QString());
    auto adapter = std::make_shared<GatedStateAdapter>();
    environment.createEnforcement = [adapter] { return std::static_pointer_cast<EnforcementAdapter>(adapter); };

    auto composing = AppServices::bootstrap(AppDatabase::memory(), environment);
    auto services = await(std::move(composing));
    adapter->armed = true;
    detached(services->sync->syncNow(QStringLiteral("teste")), "sync in flight");
    ASSERT_TRUE(waitUntil([&] { return adapter->waiting; }));
    ASSERT_TRUE(services->sync->background().busy());

    const std::weak_ptr<SyncService> sync = services->sync;
    const std::weak_ptr<AppDatabase> database = services->database;
    services.reset();

    EXPECT_FALSE(sync.expired());
    EXPECT_FALSE(database.expired());

    // The cycle goes on to the database once the service answers.
    adapter->gate->complete();
    EXPECT_TRUE(waitUntil([&] { return sync.expired() && database.expired(); }));
}

// The composition goes while a token sync cycle waits on the enforcement
// service, and the cycle then fails there: the token sync holds itself and
// what the cycle runs on (the database, the kid profile) until the failed
// cycle has unwound, then lets them go. Under the sanitizers a missing hold
// is a use after free.
TEST(StartupTeardown, TokenSyncCycleInFlightOutlivesTheCompositionThenEnds) {
    QTemporaryDir dir;
    AppServicesEnvironment environment = murvello::testing::sandbox(dir, QString());
    auto adapter = std::make_shared<GatedAdapter>();
    environment.createEnforcement = [adapter] { return std::static_pointer_cast<EnforcementAdapter>(adapter); };

    auto composing = AppServices::bootstrap(pairedKidDatabase(environment), environment);
    auto services = await(std::move(composing));
    ASSERT_TRUE(waitUntil([&] { return adapter->waiting; }));
    ASSERT_TRUE(services->tokenSync->background().busy());

    const std::weak_ptr<TokenSyncService> tokenSync = services->tokenSync;
    const std::weak_ptr<AppDatabase> database = services->database;
    const std::weak_ptr<KidProfileStore> kidProfile = services->kidProfile;
    services.reset();

    EXPECT_FALSE(tokenSync.expired());
    EXPECT_FALSE(database.expired());
    EXPECT_FALSE(kidProfile.expired());

    adapter->gate->fail(std::make_exception_ptr(std::runtime_error("serviço fora do ar")));
    EXPECT_TRUE(waitUntil([&] { return tokenSync.expired() && database.expired() && kidProfile.expired(); }));
    EXPECT_TRUE(adapter->cloudConfigs.empty());
}

// The composition goes while a category list is on its way from a server that
// answers late: the block-list service holds itself and what it runs on (the
// database, the adapter) until the download has ended, installs and delivers
// the list over them, then lets them go. Under the sanitizers a missing hold
// is a use after free.
TEST(StartupTeardown, ListDownloadInFlightOutlivesTheCompositionThenEnds) {
    QTemporaryDir dir;
    LateListServer lists;
    ASSERT_TRUE(lists.listen());
    local_backend::HttpServer catalog;
    ASSERT_TRUE(catalog.listen());
    const QByteArray list = blocklist_test::makeList(3);
    const QString listUrl = lists.url(QStringLiteral("/adult-v1.txt")).toString();
    const nlohmann::json manifest{{"categories",
                                   {{{"name", "adult"},
                                     {"version", "v1"},
                                     {"url", listUrl.toStdString()},
                                     {"sha256", blocklist_test::sha256Of(list).toStdString()},
                                     {"entry_count", 3}}}}};
    const QByteArray manifestBody = QByteArray::fromStdString(manifest.dump());
    catalog.route("GET", "/catalog/manifest.json", [manifestBody](const local_backend::HttpRequest&) {
        return local_backend::HttpResponse::json(200, manifestBody);
    });

    AppServicesEnvironment environment = murvello::testing::sandbox(dir, QString());
    const QUrl manifestUrl = catalog.url(QStringLiteral("/catalog/manifest.json"));
    const QString storage = dir.filePath(QStringLiteral("blocklists"));
    environment.blocklistSettings = [manifestUrl, storage] {
        BlocklistServiceSettings settings;
        settings.manifestAddress = manifestUrl;
        settings.storageDirectory = [storage] { return storage; };
        return settings;
    };
    auto adapter = std::make_shared<blocklist_test::RecordingAdapter>();
    adapter->categoriesInUse = QStringList{QStringLiteral("adult")};
    environment.createEnforcement = [adapter] { return std::static_pointer_cast<EnforcementAdapter>(adapter); };

    auto composing = AppServices::bootstrap(AppDatabase::memory(), environment);
    auto services = await(std::move(composing));
    ASSERT_TRUE(waitUntil([&] { return lists.holding(); }));
    ASSERT_TRUE(services->blocklists->background().busy());

    const std::weak_ptr<BlocklistService> blocklists = services->blocklists;
    const std::weak_ptr<AppDatabase> database = services->database;
    services.reset();

    EXPECT_FALSE(blocklists.expired());
    EXPECT_FALSE(database.expired());
    EXPECT_TRUE(adapter->deliveries.empty());

    lists.answer(list);
    EXPECT_TRUE(waitUntil([&] { return blocklists.expired() && database.expired(); }));
    ASSERT_EQ(adapter->deliveries.size(), 1u);
    EXPECT_EQ(adapter->deliveries.front().category, QStringLiteral("adult"));
    EXPECT_EQ(adapter->deliveries.front().version, QStringLiteral("v1"));
    EXPECT_EQ(adapter->deliveries.front().bytes, list);
}
