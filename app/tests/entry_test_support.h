#pragma once

// Start-up in a sandbox: a fixed zone, the database and the pipe in a
// temporary folder (nothing listens on the pipe: what start-up sends fails and is recorded).

#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "entry/app_services.h"
#include "core/store/database.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "entry/app_entry.h"
#include "platform/secret_store.h"
#include "wait_until.h"

namespace murvello::testing {

inline QCoro::Task<QString> fixedFolder(QString path) { co_return path; }


// An environment that touches nothing outside a temporary folder: a fixed
// zone, the database at `databasePath`, and an adapter whose pipe is there too
// (nothing listens: what start-up sends to it fails and is recorded).
inline AppServicesEnvironment sandbox(const QTemporaryDir& dir, QString databasePath) {
    AppServicesEnvironment environment;
    environment.resolveLocalZone = [] { return QStringLiteral("America/Sao_Paulo"); };
    environment.openDatabase = [databasePath] { return AppDatabase::openFile(databasePath); };
    const QString pipe = dir.filePath(QStringLiteral("pipe/murvello"));
    environment.createEnforcement = [pipe] {
        WindowsAdapterSetup setup;
        setup.pipeName = pipe;
        return std::static_pointer_cast<EnforcementAdapter>(std::make_shared<WindowsEnforcementAdapter>(setup));
    };
    // Local mode whatever the environment says: start-up must contact nothing.
    environment.bootstrapBackend = []() -> QCoro::Task<backend::BackendRuntime> {
        co_return backend::BackendRuntime::local({});
    };
    auto secrets = std::make_shared<platform::MemorySecretStore>();
    environment.createSecretStore = [secrets] { return std::static_pointer_cast<platform::SecretStore>(secrets); };
    // No catalog: nothing is downloaded; the lists' folder is in the sandbox.
    const QString lists = dir.filePath(QStringLiteral("blocklists"));
    environment.blocklistSettings = [lists] {
        BlocklistServiceSettings settings;
        settings.storageDirectory = [lists] { return lists; };
        return settings;
    };
    // No content or update catalog either; their folders are in the sandbox.
    environment.contentSettings = [] { return ContentRepositorySettings{}; };
    environment.updateSettings = [] {
        UpdateServiceSettings settings;
        settings.installedVersion = [] { return std::optional<qint64>(1); };
        return settings;
    };
    const QString content = dir.filePath(QStringLiteral("content"));
    environment.contentFolder = [content] { return fixedFolder(content); };
    const QString update = dir.filePath(QStringLiteral("update"));
    environment.updateFolder = [update] { return fixedFolder(update); };
    return environment;
}

// A database path that cannot be created: its parent is a file.
inline QString unwritablePath(const QTemporaryDir& dir) {
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    blocker.open(QIODevice::WriteOnly);
    return dir.filePath(QStringLiteral("blocker/data/murvello.sqlite"));
}

struct Started {
    std::unique_ptr<QQuickView> view = std::make_unique<QQuickView>();
    std::unique_ptr<AppEntry> entry;

    explicit Started(EntryOptions options) {
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(1280, 800);
        entry = std::make_unique<AppEntry>(*view, std::move(options));
        QSignalSpy ready(entry.get(), &AppEntry::ready);
        entry->start();
        EXPECT_TRUE(waitUntil([&] { return ready.count() >= 1; }, "the app to say it is ready"));
    }
    ~Started() {
        // Database answers already on their way resume their tasks before the
        // database goes; a dropped answer would leave its task suspended for good.
        QTest::qWait(200);
        entry.reset();
        view.reset();
    }

    QQuickItem* root() const { return view->rootObject(); }
    QObject* find(const char* name) const { return root()->findChild<QObject*>(QString::fromLatin1(name)); }
};

}  // namespace murvello::testing
