#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/app/app_holders.h"
#include "core/app/app_services.h"
#include "core/contracts/settings_store.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/store/database.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "entry/app_entry.h"
#include "features/enforcement/enforcement_holders.h"
#include "task_wait.h"

using namespace murvello;
using murvello::testing::await;

namespace {

// An environment that touches nothing outside a temporary folder: a fixed
// zone, the database at `databasePath`, and an adapter whose pipe is there too
// (nothing listens, and nothing is asked of it during start-up).
AppServicesEnvironment sandbox(const QTemporaryDir& dir, QString databasePath) {
    AppServicesEnvironment environment;
    environment.resolveLocalZone = [] { return QStringLiteral("America/Sao_Paulo"); };
    environment.openDatabase = [databasePath] { return AppDatabase::openFile(databasePath); };
    const QString pipe = dir.filePath(QStringLiteral("pipe/murvello"));
    environment.createEnforcement = [pipe] {
        WindowsAdapterSetup setup;
        setup.pipeName = pipe;
        return std::static_pointer_cast<EnforcementAdapter>(std::make_shared<WindowsEnforcementAdapter>(setup));
    };
    return environment;
}

// A database path that cannot be created: its parent is a file.
QString unwritablePath(const QTemporaryDir& dir) {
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
        EXPECT_TRUE(ready.count() == 1 || ready.wait(30000));
    }
    ~Started() {
        entry.reset();
        view.reset();
    }

    QQuickItem* root() const { return view->rootObject(); }
    QObject* find(const char* name) const { return root()->findChild<QObject*>(QString::fromLatin1(name)); }
};

}  // namespace

TEST(Entry, ComposesTheServicesAndShowsTheRootScreen) {
    QTemporaryDir dir;
    Started app({sandbox(dir, dir.filePath(QStringLiteral("data/murvello.sqlite"))), {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    EXPECT_TRUE(app.entry->firstError().isEmpty());
    ASSERT_NE(app.root(), nullptr);
    EXPECT_EQ(app.root()->objectName(), QStringLiteral("murvelloApp"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("data/murvello.sqlite"))));

    // The holders the composition fills are read through the scope, as screens do.
    state::Scope& scope = app.entry->scope();
    EXPECT_EQ(scope.read(localTimezoneProvider), QStringLiteral("America/Sao_Paulo"));
    EXPECT_NE(scope.read(enforcementAdapterProvider), nullptr);
    EXPECT_EQ(scope.read(settingsStoreProvider)->deviceRole(), DeviceRole::own);
    EXPECT_FALSE(scope.read(storageEphemeralProvider));

    // Without the storage notice the strip takes no space at all.
    auto* notice = qobject_cast<QQuickItem*>(app.find("storageEphemeralNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(notice->height(), 0);

    // Services still missing are named on screen and in the record.
    EXPECT_TRUE(app.entry->services()->pendingSlots().contains(QStringLiteral("backend")));
    auto* pending = app.find("pendingServicesNotice");
    ASSERT_NE(pending, nullptr);
    EXPECT_TRUE(pending->property("text").toString().contains(QStringLiteral("backend")));
}

TEST(Entry, UnusableStorageFallsBackToMemoryWithTheNoticeAndKeepsNothing) {
    QTemporaryDir dir;
    const QString path = unwritablePath(dir);
    {
        Started app({sandbox(dir, path), {}});
        ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::ephemeral);
        EXPECT_FALSE(app.entry->firstError().isEmpty());
        EXPECT_TRUE(app.entry->scope().read(storageEphemeralProvider));
        auto* notice = qobject_cast<QQuickItem*>(app.find("storageEphemeralNotice"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_GT(notice->height(), 0);
        auto* text = app.find("storageEphemeralNoticeText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("text").toString(), app.entry->shell()->storageNotice());

        // The app works over memory: a change is accepted...
        auto controllers = app.entry->scope().read(settingsControllersProvider);
        await(controllers->markOnboardingCompleted());
        EXPECT_TRUE(controllers->onboardingCompleted());
    }
    // ...and is gone at the next start.
    Started again({sandbox(dir, path), {}});
    ASSERT_EQ(again.entry->outcome(), AppEntry::Outcome::ephemeral);
    EXPECT_FALSE(again.entry->scope().read(settingsStoreProvider)->onboardingCompleted());
}

TEST(Entry, FailureScreenShowsTheFirstError) {
    QTemporaryDir dir;
    EntryOptions options{sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}};
    int attempts = 0;
    options.environment.resolveLocalZone = [&attempts]() -> QString {
        ++attempts;
        throw std::runtime_error(attempts == 1 ? "primeira falha" : "segunda falha");
    };
    Started app(std::move(options));
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::failed);
    EXPECT_EQ(attempts, 2);
    ASSERT_NE(app.root(), nullptr);
    EXPECT_EQ(app.root()->objectName(), QStringLiteral("startupFailureApp"));
    EXPECT_EQ(app.find("failureError")->property("text").toString(), QStringLiteral("primeira falha"));
    EXPECT_EQ(app.find("failureTitle")->property("text").toString(),
              QStringLiteral("Não foi possível abrir os dados do aplicativo"));
}

TEST(Entry, StorageNoticeInBothLanguages) {
    const AppShell en(QStringLiteral("en"), true, {}, {});
    const AppShell pt(QStringLiteral("pt"), true, {}, {});
    EXPECT_EQ(en.storageNotice(), QStringLiteral("No storage on this device: nothing you set up now will be kept, and "
                                                 "the app will ask you to set it up again next time you open it."));
    EXPECT_EQ(pt.storageNotice(),
              QStringLiteral("Sem memória neste aparelho: nada do que você configurar agora será guardado, e o "
                             "aplicativo vai pedir a configuração de novo na próxima abertura."));
    EXPECT_TRUE(en.pendingNotice().isEmpty());
}
