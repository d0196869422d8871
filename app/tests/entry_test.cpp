/*
 * Starts the application inside a temporary folder and checks what start-up leaves behind: the
 * outcome, the services in their holders and the QML tree. Most tests build a Started, which
 * creates the view and AppEntry, starts it and waits for ready; they then read providers through
 * the scope and find QML objects by name. Failures are staged by replacing functions in the
 * sandbox environment before the start. Restarts use a second Started over the same folder, after
 * the first has been destroyed. The Design and L10n instances outlive each start, so a theme mode
 * or language set in one test would carry into the next unless put back.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QColor>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>
#include <QImage>
#include <QLocale>

#include "core/holders/app_holders.h"
#include "entry/app_services.h"
#include "core/auth/auth_service.h"
#include "core/contracts/account_repository.h"
#include "core/contracts/alert_contracts.h"
#include "core/contracts/family_repository.h"
#include "core/contracts/supervision_repository.h"
#include "core/remote/account_repository_impl.h"
#include "core/remote/cached_family_repository.h"
#include "core/remote/supervision_repository_impl.h"
#include "core/gamification/credit_service.h"
#include "core/gamification/gamification_service.h"
#include "core/gamification/sync/gamification_sync.h"
#include "core/sync/sync_service.h"
#include "core/kid/kid_profile_store.h"
#include "core/kid/token_sync_service.h"
#include "core/store/settings_store.h"
#include "core/contracts/settings_store.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/store/database.h"
#include "design/design.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "entry/app_entry.h"
#include "entry/shield_trigger.h"
#include "core/holders/enforcement_holders.h"
#include "l10n/l10n.h"
#include "entry_test_support.h"
#include "kid_fake_adapter.h"
#include "task_wait.h"
#include "wait_until.h"

using namespace murvello;
using murvello::testing::await;

using namespace murvello::testing;


TEST(Entry, ComposesTheServicesAndShowsTheRootScreen) {
    // Declared before the app, so it is destroyed after it: the database is closed by the time the
    // folder is removed.
    QTemporaryDir dir;
    Started app({sandbox(dir, dir.filePath(QStringLiteral("data/murvello.sqlite"))), {}});
    // An ASSERT, unlike an EXPECT, leaves the test at once. It is used where the lines below would
    // dereference something that does not exist.
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    EXPECT_TRUE(app.entry->firstError().isEmpty());
    ASSERT_NE(app.root(), nullptr);
    EXPECT_EQ(app.root()->objectName(), QStringLiteral("murvelloApp"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("data/murvello.sqlite"))));

    // The holders the composition fills are read through the scope, as screens do.
    state::Scope& scope = app.entry->scope();
    // The zone fixed by the sandbox, so this shows that the injected resolver fed the holder, not
    // the zone of the machine running the test.
    EXPECT_EQ(scope.read(localTimezoneProvider), QStringLiteral("America/Sao_Paulo"));
    EXPECT_NE(scope.read(enforcementAdapterProvider), nullptr);
    // Nothing was stored before this start, so this is the role a new database gives.
    EXPECT_EQ(scope.read(settingsStoreProvider)->deviceRole(), DeviceRole::own);
    EXPECT_FALSE(scope.read(storageEphemeralProvider));
    EXPECT_NE(app.entry->wakeObserver(), nullptr);
    // The app-wide layers are in place; no navigation stack yet, so no shield.
    ASSERT_NE(app.entry->shieldTrigger(), nullptr);
    EXPECT_NE(app.entry->launchActionListener(), nullptr);
    EXPECT_FALSE(app.entry->shieldTrigger()->shieldUp());

    // Without the storage notice the strip takes no space at all.
    auto* notice = qobject_cast<QQuickItem*>(app.find("storageEphemeralNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(notice->height(), 0);

    // Local mode: the runtime and the auth service are there and refuse the cloud.
    const auto runtime = scope.read(backendRuntimeProvider);
    ASSERT_NE(runtime, nullptr);
    EXPECT_FALSE(runtime->isCloud());
    ASSERT_NE(scope.read(authServiceProvider), nullptr);
    EXPECT_FALSE(scope.read(authServiceProvider)->isAvailable());
    const QStringList pendingSlots = app.entry->services()->pendingSlots();
    EXPECT_FALSE(pendingSlots.contains(QStringLiteral("backend")));
    EXPECT_FALSE(pendingSlots.contains(QStringLiteral("auth")));
    // The sync service itself, so that rule set edits reach the enforcement service.
    EXPECT_FALSE(pendingSlots.contains(QStringLiteral("sync")));
    // Both holders must share one object. The cast only views the sync service through its base,
    // so that the two pointers can be compared.
    EXPECT_EQ(scope.read(appSyncProvider), std::static_pointer_cast<RuleSetSyncService>(app.entry->services()->sync));
    EXPECT_EQ(scope.read(syncServiceProvider), app.entry->services()->sync);
    // The derived holders of the session, the account, the sync status and the theme.
    EXPECT_FALSE(scope.read(isCloudEnabledProvider));
    EXPECT_FALSE(scope.read(isSignedInProvider)->signedIn());
    EXPECT_EQ(scope.read(syncStatusProvider)->status().phase, SyncPhase::disabled);
    EXPECT_EQ(scope.read(themeModeProvider)->mode(), ThemeMode::system);
    // Starts with a value on purpose: the wait below can then end only when the listener delivers
    // an empty account. Starting empty, it would pass with nothing delivered.
    std::optional<AccountProfile> account = AccountProfile{};
    // The listener writes to a local by reference. The subscription is declared after that local
    // and so goes first, and it must be kept in a variable for as long as deliveries are expected.
    auto accountSubscription =
        scope.read(accountProvider).listen([&](const std::optional<AccountProfile>& a) { account = a; });
    EXPECT_TRUE(waitUntil([&] { return !account.has_value(); }));
    // The block lists: no catalog in the sandbox, so nothing is fetched.
    EXPECT_FALSE(pendingSlots.contains(QStringLiteral("blocklists")));
    ASSERT_EQ(scope.read(blocklistServiceProvider), app.entry->services()->blocklists);
    EXPECT_FALSE(scope.read(blocklistServiceProvider)->isConfigured());
    // Content and updates are composed and handed to their holders.
    EXPECT_FALSE(pendingSlots.contains(QStringLiteral("content")));
    EXPECT_FALSE(pendingSlots.contains(QStringLiteral("updates")));
    EXPECT_EQ(scope.read(contentRepositoryProvider), app.entry->services()->content);
    EXPECT_EQ(scope.read(updateServiceProvider), app.entry->services()->updates);
    // The kid services, in local mode without a gateway.
    for (const char* slot : {"kidProfile", "kidPairing", "tokenSync", "kidEconomy", "kidTimeRequests"}) {
        EXPECT_FALSE(pendingSlots.contains(QString::fromLatin1(slot))) << slot;
    }
    EXPECT_EQ(app.entry->services()->kidGateway, nullptr);
    // The family, account, supervision and alert helpers, handed to their holders.
    for (const char* slot : {"family", "account", "supervision", "alertReadState", "pushRegistrar",
                             "alertSettingsSync", "reportEmailRequester", "deliveryStatus"}) {
        EXPECT_FALSE(pendingSlots.contains(QString::fromLatin1(slot))) << slot;
    }
    // The slot holds the concrete repository and the holder its interface, so the concrete pointer
    // is converted to the interface before the addresses are compared.
    EXPECT_EQ(scope.read(familyRepositoryProvider).get(),
              static_cast<FamilyRepository*>(app.entry->services()->family.get()));
    EXPECT_EQ(scope.read(accountRepositoryProvider).get(),
              static_cast<AccountRepository*>(app.entry->services()->account.get()));
    EXPECT_EQ(scope.read(supervisionRepositoryProvider).get(),
              static_cast<SupervisionRepository*>(app.entry->services()->supervision.get()));
    EXPECT_EQ(scope.read(alertSettingsSyncProvider), app.entry->services()->alertSettingsSync);
    EXPECT_EQ(scope.read(deliveryStatusProvider), app.entry->services()->deliveryStatus);
    EXPECT_NE(app.entry->services()->gamificationSync, nullptr);

    const WakeActions wake = wakeActionsOf(app.entry->services());
    // The casts ask only whether each action is set; none of them is run here.
    EXPECT_TRUE(static_cast<bool>(wake.refreshDueBlocklists));
    EXPECT_TRUE(static_cast<bool>(wake.checkForUpdates));
    EXPECT_TRUE(static_cast<bool>(wake.recomputeGamificationDay));

    // Every service is composed: the record has no empty slot and nothing is
    // named as missing on screen.
    EXPECT_TRUE(pendingSlots.isEmpty()) << pendingSlots.join(", ").toStdString();
    EXPECT_EQ(scope.read(gamificationServiceProvider), app.entry->services()->gamification);
    EXPECT_EQ(scope.read(creditServiceProvider), app.entry->services()->credits);
    auto* pending = app.find("pendingServicesNotice");
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pending->property("visible").toBool());
}

TEST(Entry, UnusableStorageFallsBackToMemoryWithTheNoticeAndKeepsNothing) {
    QTemporaryDir dir;
    // The path runs through a plain file used as if it were a folder, so neither the folder nor
    // the database can be created, whatever rights the user running the test has.
    const QString path = unwritablePath(dir);
    {
        // The inner scope ends this start completely before the second one below begins.
        Started app({sandbox(dir, path), {}});
        ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::ephemeral);
        EXPECT_FALSE(app.entry->firstError().isEmpty());
        EXPECT_TRUE(app.entry->scope().read(storageEphemeralProvider));
        EXPECT_NE(app.entry->wakeObserver(), nullptr);
        auto* notice = qobject_cast<QQuickItem*>(app.find("storageEphemeralNotice"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_GT(notice->height(), 0);
        auto* text = app.find("storageEphemeralNoticeText");
        ASSERT_NE(text, nullptr);
        // Compared with the catalogue's current text, so the check holds in whatever language is
        // active.
        EXPECT_EQ(text->property("text").toString(), l10n::L10n::instance()->t("appStorageEphemeralNotice"));

        // The app works over memory: a change is accepted...
        auto controllers = app.entry->scope().read(settingsControllersProvider);
        // Awaited, so the write has finished before the value is read back.
        await(controllers->markOnboardingCompleted());
        EXPECT_TRUE(controllers->onboardingCompleted());
    }
    // ...and is gone at the next start.
    Started again({sandbox(dir, path), {}});
    ASSERT_EQ(again.entry->outcome(), AppEntry::Outcome::ephemeral);
    EXPECT_FALSE(again.entry->scope().read(settingsStoreProvider)->onboardingCompleted());
}

TEST(Entry, DamagedDataIsSetAsideAndSaidSoNotTakenForNoStorage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data/murvello.sqlite"));
    // Opening a file for writing does not create missing folders, so the folder has to be there
    // first.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
    {
        // The scope closes the file, which also flushes it, before the app opens it. The 8192
        // equal bytes do not begin with the SQLite header, so the file exists but cannot be read
        // as a database.
        QFile damaged(path);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, '\x5a'));
    }
    Started app({sandbox(dir, path), {}});
    // A fresh file on disk, not memory: what is set up now is kept.
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    EXPECT_FALSE(app.entry->scope().read(storageEphemeralProvider));
    // Tells this case from a plain first start, which also ends as composed but has no damaged
    // file to set aside.
    ASSERT_TRUE(app.entry->services()->database->damagedFileSetAside());
    auto* notice = qobject_cast<QQuickItem*>(app.find("storageEphemeralNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(app.find("storageEphemeralNoticeText")->property("text").toString(),
              l10n::L10n::instance()->t("appStorageDamagedNotice"));

    const auto en = l10n::lookupAppLocalizations(QStringLiteral("en"));
    const auto pt = l10n::lookupAppLocalizations(QStringLiteral("pt"));
    EXPECT_TRUE(en->text("appStorageDamagedNotice").startsWith(
        QStringLiteral("The data on this device was damaged and set aside")));
    EXPECT_TRUE(pt->text("appStorageDamagedNotice").startsWith(
        QStringLiteral("Os dados deste aparelho estavam danificados e foram postos de lado")));
}

// A data folder that can be read but not written: what was set up shows,
// and the notice says that changes will not be kept (not "no storage").
TEST(Entry, ReadOnlyDataShowsWhatItHoldsAndSaysChangesAreNotSaved) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString path = folder + QStringLiteral("/murvello.sqlite");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // Written through an ordinary, writable opening. The scope releases that database before
        // the app opens the same file.
        auto database = AppDatabase::openFile(path);
        await(database->putSetting(settings_keys::onboardingDone, QStringLiteral("true")));
    }
    EntryOptions options{sandbox(dir, path), {}};
    // The second argument of openFile answers whether a path can be written. Here it says no for
    // the data folder and for what lies in it, such as data/murvello.sqlite, so the read-only case
    // is staged without touching file permissions.
    options.environment.openDatabase = [path, folder] {
        return AppDatabase::openFile(path, [folder](const QString& at) { return !at.startsWith(folder); });
    };
    Started app(std::move(options));
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    // Read-only data is not a failed start: there is no first error and no fallback to memory, and
    // the stored onboarding flag below is read from the file.
    EXPECT_TRUE(app.entry->firstError().isEmpty());
    EXPECT_FALSE(app.entry->scope().read(storageEphemeralProvider));
    EXPECT_TRUE(app.entry->scope().read(settingsStoreProvider)->onboardingCompleted());
    auto* notice = qobject_cast<QQuickItem*>(app.find("storageEphemeralNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(app.find("storageEphemeralNoticeText")->property("text").toString(),
              l10n::L10n::instance()->t("appStorageReadOnlyNotice"));
    EXPECT_TRUE(l10n::lookupAppLocalizations(QStringLiteral("en"))
                    ->text("appStorageReadOnlyNotice")
                    .startsWith(QStringLiteral("This device's data can be read but not saved")));
    EXPECT_TRUE(l10n::lookupAppLocalizations(QStringLiteral("pt"))
                    ->text("appStorageReadOnlyNotice")
                    .startsWith(QStringLiteral("Os dados deste aparelho podem ser lidos, mas não gravados")));
}

TEST(Entry, FailureScreenShowsTheFirstError) {
    QTemporaryDir dir;
    EntryOptions options{sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}};
    // Declared before the app because the resolver counts through a reference to it.
    int attempts = 0;
    options.environment.resolveLocalZone = [&attempts]() -> QString {
        ++attempts;
        // Each call throws its own text: call 1 gives "primeira falha", call 2 "segunda falha".
        // The screen can thus be checked for which of the two it kept.
        throw std::runtime_error(attempts == 1 ? "primeira falha" : "segunda falha");
    };
    Started app(std::move(options));
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::failed);
    // Start-up tried once more after the first failure and then gave up. The error shown below
    // must still be that of attempt 1, since the later one would hide the original cause.
    EXPECT_EQ(attempts, 2);
    ASSERT_NE(app.root(), nullptr);
    EXPECT_EQ(app.root()->objectName(), QStringLiteral("startupFailureApp"));
    EXPECT_EQ(app.find("failureError")->property("text").toString(), QStringLiteral("primeira falha"));
    EXPECT_EQ(app.find("failureTitle")->property("text").toString(),
              QStringLiteral("Não foi possível abrir os dados do aplicativo"));
}

namespace entry_test {

// Composes like the real adapter, then fails as the root screen is built over it.
class FailingRootAdapter : public WindowsEnforcementAdapter {
public:
    using WindowsEnforcementAdapter::WindowsEnforcementAdapter;
    // Throws in the call itself rather than through the stream, so the exception reaches the code
    // that asks for launch actions while the root screen is being built.
    Stream<LaunchAction> launchActions() override { throw std::runtime_error("a fila de ações não abriu"); }
};

// At namespace scope because a Qt message handler is a plain function pointer and cannot capture a
// local list.
QStringList logged;
// Keeps the text of messages of every severity; the type and the source context are dropped.
void keep(QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; }

}  // namespace entry_test

// A throw while the root screen is built, after a composition that worked,
// ends in the failure screen and the log, not in an empty window.
TEST(Entry, ARootScreenThatCannotBeBuiltShowsTheFailureScreenAndIsLogged) {
    QTemporaryDir dir;
    EntryOptions options{sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}};
    const QString pipe = dir.filePath(QStringLiteral("pipe/murvello"));
    // Takes the place of the sandbox's own factory, so the pipe inside the temporary folder has to
    // be named again here.
    options.environment.createEnforcement = [pipe] {
        WindowsAdapterSetup setup;
        setup.pipeName = pipe;
        return std::static_pointer_cast<EnforcementAdapter>(std::make_shared<entry_test::FailingRootAdapter>(setup));
    };
    // The list lasts as long as the process, so lines kept from an earlier run are dropped first.
    entry_test::logged.clear();
    const auto previous = qInstallMessageHandler(entry_test::keep);
    {
        // The constructor starts the app and waits for ready, so the whole start-up happens while
        // the handler is installed.
        Started app(std::move(options));
        // Put back before the first ASSERT: one that fails leaves the test, and the recording
        // handler would otherwise stay installed for the tests that follow.
        qInstallMessageHandler(previous);
        ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::failed);
        ASSERT_NE(app.root(), nullptr);
        EXPECT_EQ(app.root()->objectName(), QStringLiteral("startupFailureApp"));
        EXPECT_EQ(app.find("failureError")->property("text").toString(), QStringLiteral("a fila de ações não abriu"));
    }
    // On a string list, contains matches a whole entry, so the logged line must be exactly this
    // text, with the prefix and the exception's message.
    EXPECT_TRUE(entry_test::logged.contains(QStringLiteral("A tela inicial não pôde ser montada: a fila de ações não abriu")))
        << entry_test::logged.join(QLatin1Char('\n')).toStdString();
}

// A stored theme mode holds from the first frame, and QML's Design and L10n are
// the instances C++ code sets: nothing copies language or theme across.
TEST(Entry, StartsInTheStoredThemeModeWithOneDesignAndOneCatalogue) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("murvello.sqlite"));
    {
        // Stores the mode directly in the database, so the start below has to find it there by
        // itself. The scope releases the file first.
        auto database = AppDatabase::openFile(path);
        await(database->putSetting(QStringLiteral("ui.theme_mode"), QStringLiteral("dark")));
    }
    // A destructor resets the theme mode even when an ASSERT leaves the test early. Declared
    // before the app, it runs after the app is gone.
    struct Restore {
        ~Restore() { design::Design::instance()->setThemeMode(design::Design::ThemeMode::system); }
    } restore;
    Started app({sandbox(dir, path), {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    ASSERT_NE(app.root(), nullptr);
    EXPECT_EQ(app.root()->property("color").value<QColor>(), design::MurvelloColors::dark().background);
    // qmlTypeId gives a negative number for a type that is not registered, hence the checks that
    // both ids are at least 0 before they are used.
    const int designType = qmlTypeId("Murvello", 1, 0, "Design");
    const int catalogueType = qmlTypeId("Murvello", 1, 0, "L10n");
    ASSERT_GE(designType, 0);
    ASSERT_GE(catalogueType, 0);
    // Compares addresses, not values: a second instance with equal settings would still miss later
    // changes made from C++.
    EXPECT_EQ(app.view->engine()->singletonInstance<design::Design*>(designType), design::Design::instance());
    EXPECT_EQ(app.view->engine()->singletonInstance<l10n::L10n*>(catalogueType), l10n::L10n::instance());
    // A language chosen in C++ is the screens' at once.
    const QString before = l10n::L10n::instance()->localeName();
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    // Repeater delegates are children of their row in the item tree only.
    std::function<QQuickItem*(QQuickItem*)> button = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QLatin1String("titleBarButton_maximize")) return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = button(child)) return found;
        }
        return nullptr;
    };
    QQuickItem* maximize = button(app.root());
    ASSERT_NE(maximize, nullptr);
    QObject* tip = maximize->findChild<QObject*>(QStringLiteral("titleBarToolTip_maximize"));
    ASSERT_NE(tip, nullptr);
    // The app was already running when the language changed, so this text can be right only if the
    // binding was evaluated again.
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("Maximizar ou restaurar"));
    l10n::L10n::instance()->setLocale(before);
}

TEST(Entry, StorageNoticeInBothLanguages) {
    // Both catalogues are asked for by language, apart from the one the running screens use. The
    // full sentences are compared, so a change of wording has to be made here as well.
    const auto en = l10n::lookupAppLocalizations(QStringLiteral("en"));
    const auto pt = l10n::lookupAppLocalizations(QStringLiteral("pt"));
    EXPECT_EQ(en->text("appStorageEphemeralNotice"),
              QStringLiteral("No storage on this device: nothing you set up now will be kept, and the app will ask "
                             "you to set it up again next time you open it."));
    EXPECT_EQ(pt->text("appStorageEphemeralNotice"),
              QStringLiteral("Sem memória neste aparelho: nada do que você configurar agora será guardado, e o "
                             "aplicativo vai pedir a configuração de novo na próxima abertura."));
    EXPECT_EQ(pt->text("appTitleBarMaximize"), QStringLiteral("Maximizar ou restaurar"));
}

// Renders the first screen in both languages (and its storage-notice,
// read-only and failure variants) into $SCREENS_RENDER_DIR; skipped without it. Run by
// scripts/render-screens.
TEST(EntryScreens, RenderFirstScreens) {
    const QString out = qEnvironmentVariable("SCREENS_RENDER_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "SCREENS_RENDER_DIR not set";
    // Software rendering needs no graphics hardware. It is chosen before this test creates its
    // views.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QTemporaryDir dir;
    // An ASSERT inside the lambda leaves only the lambda, so one picture that fails is reported
    // and the remaining ones are still rendered.
    auto render = [&](Started& app, const QString& name) {
        ASSERT_NE(app.root(), nullptr);
        app.view->show();
        ASSERT_TRUE(windowExposed(app.view.get()));
        // Leaves the event loop 200 ms after the window is exposed before the picture is taken.
        QTest::qWait(200);
        const QImage image = app.view->grabWindow();
        ASSERT_FALSE(image.isNull());
        // Saving does not create the output folder; a missing one makes save return false and
        // fails the check. For the name first-screen-en the file is first-screen-en.png.
        EXPECT_TRUE(image.save(QDir(out).filePath(name + QStringLiteral(".png"))));
    };
    // Three pictures for each of the two languages, plus the failure screen after the loop, make
    // seven files.
    for (const char* code : {"en", "pt"}) {
        const QString language = QString::fromLatin1(code);
        // Set before the starts below, so each screen is built in the language its file name
        // carries.
        l10n::L10n::instance()->setLocale(language);
        {
            // One database file per language, en.sqlite and pt.sqlite, so nothing stored by one
            // start shows in the other's picture.
            Started app({sandbox(dir, dir.filePath(language + QStringLiteral(".sqlite"))), {}});
            render(app, QStringLiteral("first-screen-") + language);
        }
        {
            Started app({sandbox(dir, unwritablePath(dir)), {}});
            render(app, QStringLiteral("storage-notice-") + language);
        }
        {
            const QString path = dir.filePath(QStringLiteral("read-only-") + language + QStringLiteral(".sqlite"));
            // The temporary database lives until the end of this statement, which includes the
            // await, so the value is written and the file released before the app opens it.
            await(AppDatabase::openFile(path)->putSetting(settings_keys::onboardingDone, QStringLiteral("true")));
            EntryOptions options{sandbox(dir, path), {}};
            options.environment.openDatabase = [path] {
                // Refuses only the database file itself, since it lies directly in the temporary
                // folder that the other starts also write to.
                return AppDatabase::openFile(path, [path](const QString& at) { return at != path; });
            };
            Started app(std::move(options));
            render(app, QStringLiteral("storage-read-only-") + language);
        }
    }
    // Comes after the loop, so "pt" is the language this test set last. The resolver throws on
    // every attempt, which leaves start-up no way to succeed.
    EntryOptions failing{sandbox(dir, dir.filePath(QStringLiteral("f.sqlite"))), {}};
    failing.environment.resolveLocalZone = []() -> QString {
        throw std::runtime_error("não foi possível criar a pasta do banco local: /exemplo");
    };
    Started app(std::move(failing));
    render(app, QStringLiteral("startup-failure"));
    // Goes back to the language that the system's own list of languages resolves to.
    l10n::L10n::instance()->setLocale(l10n::resolveLocale(QLocale::system().uiLanguages()));
}

namespace {

// A kid device's start-up: the token sync runs a first cycle only when paired.
int tokenSyncCyclesAtStart(bool paired) {
    QTemporaryDir dir;
    AppServicesEnvironment environment = sandbox(dir, QString());
    // Role and pairing must be in this database before bootstrap takes it over, because the
    // decision to run a cycle is made during start-up.
    auto database = AppDatabase::memory();
    auto settingsLoad = LocalSettingsStore::load(*database);
    auto settings = await(std::move(settingsLoad));
    // Set in both cases, so pairing is the only thing that differs between the two calls.
    await(settings->setDeviceRole(DeviceRole::kid));
    if (paired) {
        // The sandbox's factory hands out the same memory store on each call, so the token saved
        // here is also there for the services composed below. A separate store would lose it.
        auto profileLoad = KidProfileStore::load(*database, environment.createSecretStore());
        auto profile = await(std::move(profileLoad));
        await(profile->savePairing(QStringLiteral("device-1"), QStringLiteral("token-1"), QStringLiteral("family-1"),
                                   QStringLiteral("member-1"), QDateTime::currentDateTimeUtc()));
    }
    // A cycle's first step hands the device token to the enforcement service.
    auto adapter = std::make_shared<kid_test::FakeKidAdapter>();
    // The factory returns this same fake, and the local pointer keeps it within reach, so what
    // start-up sent can be counted afterwards.
    environment.createEnforcement = [adapter] { return std::static_pointer_cast<EnforcementAdapter>(adapter); };
    auto composing = AppServices::bootstrap(std::move(database), environment);
    auto services = await(std::move(composing));
    // The cycle ends (its cloud is off here) before the services go.
    EXPECT_TRUE(waitUntil([&] { return !services->tokenSync->running(); }));
    // Read only after the cycle has ended. Each configuration handed to the fake adds one entry,
    // and an empty list means that no cycle began.
    return static_cast<int>(adapter->cloudConfigs.size());
}

}  // namespace

TEST(Entry, OnlyAPairedKidDeviceStartsItsTokenSync) {
    // Unpaired must be exactly 0, while paired only needs one or more: a cycle may hand its
    // configuration over more than once without breaking the rule.
    EXPECT_EQ(tokenSyncCyclesAtStart(false), 0);
    EXPECT_GE(tokenSyncCyclesAtStart(true), 1);
}

TEST(Entry, ADarkThemeChosenOnceIsTheThemeOfTheNextStart) {
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("data/murvello.sqlite"));
    auto* design = design::Design::instance();
    // Fixes the system's side as light, so that the system mode gives a light theme even on a
    // machine set to dark.
    design->setSystemDark(false);
    {
        Started app({sandbox(dir, database), {}});
        ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
        EXPECT_FALSE(design->dark());
        // Awaited, so the choice is stored before this start is torn down.
        await(app.entry->scope().read(themeModeProvider)->select(ThemeMode::dark));
        EXPECT_TRUE(design->dark());
    }
    // The Design instance outlives the app and would still be dark. Without this reset the last
    // checks on it could pass even if the second start never read the stored mode.
    design->setThemeMode(design::Design::ThemeMode::system);
    ASSERT_FALSE(design->dark());

    Started again({sandbox(dir, database), {}});
    ASSERT_EQ(again.entry->outcome(), AppEntry::Outcome::composed);
    EXPECT_EQ(again.entry->scope().read(themeModeProvider)->mode(), ThemeMode::dark);
    EXPECT_TRUE(design->dark());
    // Leaves the shared instance following the system again for the tests that come after.
    design->setThemeMode(design::Design::ThemeMode::system);
}
