// The roads of a fresh install through the composed app: Child to the pairing
// wizard; Personal held on the permissions step until the service runs;
// Guardian's PIN kept by the real service with its verifier in the own set;
// the starting shield offering what the sites pane offers and leaving the
// service enforcing the ticked categories.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include "core/holders/app_holders.h"
#include "core/holders/enforcement_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "core/store/database.h"
#include "core/store/installed_blocklists.h"
#include "entry_test_support.h"
#include "features/blocking/blocking_services.h"
#include "features/blocking/blocking_sites.h"
#include "features/onboarding/onboarding_view_model.h"
#include "l10n/l10n.h"
#include "navigation/app_router.h"
#include "service_process_support.h"
#include "shell/app_context.h"
#include "sync_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello {
namespace {

using testing::await;
using murvello::testing::waitUntil;
using murvello::testing::windowExposed;
using testing::sandbox;
using testing::Started;
using service_process::rcodeOf;

// Each test starts the composed app on its own temporary directory and drives the view model found
// inside it. The service object exists from the start, but it runs only in tests that call
// start(), and the app reaches it only through the environment from withService().
class OnboardingRoads : public ::testing::Test {
protected:
    // The locale is shared by the whole process, and the footer notes and site counts below are
    // compared as English text.
    void SetUp() override { l10n::L10n::instance()->setLocale(QStringLiteral("en")); }

    // Builds the sandbox environment on the same database path the other tests use, but replaces
    // the enforcement factory so that the app talks to the fixture's real service.
    AppServicesEnvironment withService() {
        auto environment = sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite")));
        // The factory captures a plain pointer to the fixture's member. It stays valid because
        // Started is a local of the test body and is destroyed before the fixture.
        auto* real = &service;
        environment.createEnforcement = [real] {
            // release() gives up the adapter, and the new shared_ptr becomes its owner under the
            // interface type the factory must return.
            return std::shared_ptr<EnforcementAdapter>(real->makeAdapter().release());
        };
        return environment;
    }
    // Polls for the view model by object name, as the screen may not be there right after start. A
    // timeout records a failure and returns null. ASSERT macros need a void function, so the
    // callers check the result with ASSERT_NE themselves.
    static OnboardingViewModel* flowOf(Started& app) {
        OnboardingViewModel* vm = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            vm = app.root()->findChild<OnboardingViewModel*>(QStringLiteral("onboardingViewModel"));
            return vm != nullptr;
        }));
        return vm;
    }
    // Depth-first search that stops at a hidden item, so nothing below it can match. An item is
    // tested before its children, which makes the outermost match win. Null means not found yet,
    // which suits polling.
    static QQuickItem* visibleItem(QQuickItem* from, const QString& name) {
        if (!from || !from->isVisible()) return nullptr;
        if (from->objectName() == name) return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = visibleItem(child, name)) return found;
        }
        return nullptr;
    }
    // Without a router this gives an empty string, so a wait for a route simply goes on instead of
    // dereferencing null.
    static QString location(Started& app) {
        auto* router = AppContext::of(app.view->engine())->appRouter();
        return router ? router->location() : QString();
    }

    // Declared before the service because the service's path is built from it. Members are
    // destroyed in reverse order, so the service object goes before its directory is removed.
    QTemporaryDir dir;
    service_process::RealService service{dir.filePath(QStringLiteral("service"))};
};

TEST_F(OnboardingRoads, ChildStoresItsRoleAndOpensThePairingWizard) {
    Started app({sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}});
    auto* vm = flowOf(app);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(location(app), QStringLiteral("/onboarding"));
    vm->selectRole(QStringLiteral("kid"));
    vm->primary();
    // Child has only the mode step, so skipping the deck finishes the flow and the router leaves
    // /onboarding.
    vm->deckSkip();
    ASSERT_TRUE(waitUntil([&] { return location(app) == QStringLiteral("/crianca/parear"); }))
        << location(app).toStdString();
    // Read once, without polling, after the route has changed: the role and the done flag must not
    // lag behind the navigation.
    auto database = app.entry->scope().read(appDatabaseProvider);
    EXPECT_EQ(await(database->setting(QStringLiteral("ui.device_role"))), QStringLiteral("kid"));
    EXPECT_EQ(await(database->setting(QStringLiteral("ui.onboarding_done"))), QStringLiteral("true"));
}

// A tap on the deck's "Skip" hides the control that had the keyboard: the
// focus stays in the flow instead of landing on the window's title bar.
TEST_F(OnboardingRoads, ClosingTheDeckKeepsTheKeyboardInTheFlow) {
    Started app({sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}});
    auto* vm = flowOf(app);
    ASSERT_NE(vm, nullptr);
    // Mouse and focus events need a shown window, so the click waits until the window is exposed.
    app.view->show();
    ASSERT_TRUE(windowExposed(app.view.get()));
    vm->primary();
    QQuickItem* skip = nullptr;
    // Waits for a visible button, not just an existing one, since a click on a hidden control
    // would reach something else.
    ASSERT_TRUE(waitUntil([&] {
        skip = visibleItem(app.root(), QStringLiteral("deckSkip"));
        return skip != nullptr;
    }));
    // mouseClick() takes window coordinates, so the centre of the button is mapped from its own
    // coordinates to the scene.
    const QPoint center = skip->mapToScene(QPointF(skip->width() / 2, skip->height() / 2)).toPoint();
    QTest::mouseClick(app.view.get(), Qt::LeftButton, {}, center);
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::permissions; }));
    // Walks up from the focused item and accepts focus on any descendant of the onboarding screen.
    // With no focused item the loop does not run and the answer is false.
    const auto inFlow = [&] {
        for (QQuickItem* it = app.view->activeFocusItem(); it; it = it->parentItem()) {
            if (it->objectName() == QStringLiteral("onboardingScreen")) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(inFlow))
        << (app.view->activeFocusItem() ? app.view->activeFocusItem()->objectName().toStdString() : "none");
}

TEST_F(OnboardingRoads, PersonalSignedOutContinuesOnceTheServiceRuns) {
    // The service has not been started, so the app reads a stopped one.
    Started app({withService(), {}});
    auto* vm = flowOf(app);
    ASSERT_NE(vm, nullptr);
    vm->primary();
    vm->deckSkip();
    // One missing permission means a status was read and the service was found stopped. With no
    // status at all Personal counts 4, so this text also waits for the first reading.
    ASSERT_TRUE(waitUntil([&] { return vm->footerNote() == QStringLiteral("1 essential permission missing."); }))
        << vm->footerNote().toStdString();
    EXPECT_EQ(vm->currentStep(), OnboardingStep::permissions);
    // Signed out, Personal walks mode, permissions, shield and account, which makes permissions
    // the second of four.
    EXPECT_EQ(vm->progressLabel(), QStringLiteral("02/04"));
    EXPECT_FALSE(vm->footerEnabled());

    service.start();
    // The app back in the foreground reads the status again.
    await(app.entry->scope().read(permissionStatusProvider)->refresh());
    // No polling here: refresh() was awaited, so the footer must already reflect the running
    // service.
    EXPECT_TRUE(vm->footerEnabled());
    vm->primary();
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::shield; }));
    EXPECT_EQ(vm->progressLabel(), QStringLiteral("03/04"));
}

TEST_F(OnboardingRoads, GuardianPinIsKeptByTheServiceAndItsVerifierInTheOwnSet) {
    // Started before the app so that the status finds the service running, and the permissions
    // step later lets the guardian continue at once.
    service.start();
    Started app({withService(), {}});
    auto* vm = flowOf(app);
    ASSERT_NE(vm, nullptr);
    vm->selectRole(QStringLiteral("resp"));
    // Five steps are mode, account, permissions, pin and connect. Without the listed service
    // permission a signed-out guardian has four, so this wait lasts until the permissions step is
    // in the list.
    ASSERT_TRUE(waitUntil([&] { return vm->stepCount() == 5; })) << vm->stepCount();
    vm->primary();
    vm->deckSkip();
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::account; }));
    // The embedded account screens have their own tests: here the guardian goes on as if signed up.
    vm->accountDone();
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::permissions; }));
    // Permissions keeps its place after the account step: accountDone() moves on without
    // shortening the list, so the label reads 03 of 05.
    EXPECT_EQ(vm->progressLabel(), QStringLiteral("03/05"));
    EXPECT_TRUE(vm->footerEnabled());
    vm->primary();
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::pin; }));

    await(vm->submitPinAsync(QStringLiteral("246810")));
    // An empty error means success, and the flow must have moved to Connect by the time the submit
    // task ends.
    EXPECT_EQ(vm->pinError(), QString());
    EXPECT_EQ(vm->currentStep(), OnboardingStep::connect);
    auto own = app.entry->scope().read(ruleSetProvider, RuleSetTarget::personal());
    // Both optionals are asserted before the dereferences that follow, so a missing document or
    // PIN ends the test instead of reading an empty value.
    ASSERT_TRUE(own->document().has_value());
    ASSERT_TRUE(own->document()->parentalPin.has_value());
    // A missing hash becomes an empty string and fails the prefix check. The prefix marks an
    // encoded Argon2id hash, so what the rule set holds is a verifier and not the digits.
    EXPECT_TRUE(own->document()->parentalPin->argon2Hash.value_or(QString()).startsWith(QStringLiteral("$argon2id$")));
    auto adapter = app.entry->scope().read(enforcementAdapterProvider);
    // The service is asked with the right PIN and a wrong one: the second check would catch a
    // service that accepts any PIN.
    EXPECT_TRUE(await(adapter->verifyParentalPin(QStringLiteral("246810"))));
    EXPECT_FALSE(await(adapter->verifyParentalPin(QStringLiteral("135790"))));
}

// The service holds the lists of "adult" and "social" and this computer has
// them installed; the own set already blocks "games", which has no list.
TEST_F(OnboardingRoads, ShieldOffersThePanesCategoriesAndActivationEnforcesTheTickedOnes) {
    service.start();
    Started app({withService(), {}});
    auto* vm = flowOf(app);
    ASSERT_NE(vm, nullptr);
    // The adapter and database come from the app's own scope, so what is installed below is what
    // the shield step and the pane read.
    auto& scope = app.entry->scope();
    auto adapter = scope.read(enforcementAdapterProvider);
    auto database = scope.read(appDatabaseProvider);
    // One name per line, each line ended by a newline. Counting newlines therefore gives 3 for
    // adult and 1 for social, which return below as "3 sites" and "1 site".
    const struct {
        const char* category;
        QByteArray names;
    } lists[] = {{"adult", "dark.example\nnight.example\nmoon.example\n"}, {"social", "friends.example\n"}};
    for (const auto& list : lists) {
        const QString category = QString::fromLatin1(list.category);
        const QString path = dir.filePath(category + QStringLiteral(".txt"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list.names);
        // Closed before the service is given the path, so the full content is on disk and matches
        // the digest.
        file.close();
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(list.names, QCryptographicHash::Sha256).toHex());
        // Each list is installed on both sides: the service gets the file with its digest and
        // version, then the database records the same values as an applied download.
        await(adapter->updateBlocklist(category, path, sha, QStringLiteral("2026.1")));
        const BlocklistDownload download{category, list.names.count('\n'), path, sha, QStringLiteral("2026.1")};
        // The download is captured by value, so the job does not depend on the loop's locals. It
        // is saved first and then marked applied, as markApplied() gets only the category and the
        // time.
        await(database->run([download](Connection& c) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            installed_blocklists::save(c, download, now);
            installed_blocklists::markApplied(c, download.category, now);
        }));
    }
    auto own = scope.read(ruleSetProvider, RuleSetTarget::personal());
    // The rule set loads on its own time, and the category can be blocked only once its document
    // is there.
    ASSERT_TRUE(waitUntil([&] { return own->hasDocument(); }));
    await(own->setCategoryBlocked(true, QStringLiteral("games")));

    vm->primary();
    vm->deckSkip();
    // The running service leaves nothing essential missing, so the footer becomes enabled and the
    // next primary() leads to the shield.
    ASSERT_TRUE(waitUntil([&] { return vm->footerEnabled(); }));
    vm->primary();
    ASSERT_TRUE(waitUntil([&] { return vm->currentStep() == OnboardingStep::shield; }));

    // The blocking tab's sites pane over the same app.
    auto* blocking = AppContext::of(app.view->engine())->blocking();
    ASSERT_NE(blocking, nullptr);
    // A pane built by hand over the app's own blocking services and personal subject, so it and
    // the onboarding step draw on the same data and can be compared.
    BlockingSitesViewModel pane;
    pane.setServices(blocking);
    pane.setSubject(blocking->personalSubject());
    const auto paneKeys = [&] {
        QStringList keys;
        for (int row = 0; row < pane.categories()->rowCount(); ++row)
            keys << pane.categories()->data(pane.categories()->index(row), CategoryRowsModel::CategoryRole).toString();
        return keys;
    };
    // Joins key and count into one string per card, so a single comparison covers the order, the
    // keys and the counts.
    const auto stepCards = [&] {
        QStringList cards;
        const ValueRowsModel* model = vm->categoryCards();
        for (int row = 0; row < model->count(); ++row) {
            cards << model->value(row, QStringLiteral("key")).toString() + QLatin1Char('|') +
                         model->value(row, QStringLiteral("count")).toString();
        }
        return cards;
    };
    // Games appears because the own set blocks it. It has no list, so its count is empty and the
    // string ends at the bar.
    const QStringList expected{QStringLiteral("adult|3 sites"), QStringLiteral("social|1 site"), QStringLiteral("games|")};
    ASSERT_TRUE(waitUntil([&] { return stepCards() == expected; })) << stepCards().join(u' ').toStdString();
    // The pane fills separately from the step, so its three rows are awaited before the keys are
    // compared.
    ASSERT_TRUE(waitUntil([&] { return paneKeys().size() == 3; }));
    QStringList stepKeys;
    for (const QString& card : stepCards()) stepKeys << card.section(QLatin1Char('|'), 0, 0);
    EXPECT_EQ(stepKeys, paneKeys());

    // Adult, social, then social off again; games is already blocked.
    for (const char* key : {"adult", "social", "social", "games"}) vm->toggleCategory(QString::fromLatin1(key));
    // The two are adult and games: social was toggled twice and is out again.
    EXPECT_EQ(vm->footerNote(), QStringLiteral("2 groups selected"));
    await(vm->activateAndNext());
    EXPECT_EQ(vm->currentStep(), OnboardingStep::account);

    // Rules can have other kinds of target; get_if returns null for those and they are skipped.
    QStringList blockedCategories;
    for (const Rule& rule : own->document()->rules) {
        if (const auto* target = std::get_if<CategoryTarget>(&rule.target)) blockedCategories << target->category;
    }
    // Games comes first and once: ticking a category that is already blocked adds no second rule.
    // Adult follows it, and social is absent.
    EXPECT_EQ(blockedCategories, (QStringList{QStringLiteral("games"), QStringLiteral("adult")}));
    const EnforcementState state = await(adapter->state());
    EXPECT_EQ(state.status, EnforcementStatus::active);
    // Response code 3 is NXDOMAIN. A name from the ticked adult list must get it, while one from
    // the social list, installed but not ticked, must not.
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "night.example", 0x6101), 0x6101), 3);
    EXPECT_NE(rcodeOf(sync_test::resolve(service, "friends.example", 0x6102), 0x6102), 3);
}

}  // namespace
}  // namespace murvello
