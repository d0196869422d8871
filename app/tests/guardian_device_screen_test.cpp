// The device detail screen offscreen, over the cached family repository on a
// real database, the stand-in backend (fetching a set stored elsewhere) and
// the real murvello-service (hashing the parental PIN): what the guardian
// sees and taps, what is queued for the backend and what page opens.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "backend_test_support.h"
#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/repositories/rule_set_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "core/remote/cached_family_repository.h"
#include "core/store/family_cache.h"
#include "core/sync/sync_service.h"
#include "db_test_support.h"
#include "entry_test_support.h"
#include "family_test_support.h"
#include "core/holders/enforcement_holders.h"
#include "features/guardian/guardian_port.h"
#include "features/guardian_device/device_detail_view_model.h"
#include "features/pin/holder_pin_port.h"
#include "entry/compose_settings.h"
#include "navigation/app_router.h"
#include "navigation/router_inputs.h"
#include "remote_test_support.h"
#include "screen_test_support.h"
#include "service_process_support.h"
#include "sync_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using guardian::DeviceDetailViewModel;
using local_backend::BackendServer;

const QString kRemoteSet = QStringLiteral("rs-remote");

// The id "f1" ties the fixture together: memberRow() points its familyId at it and SetUp() stores
// it under the "family.id" setting. Change it in all of these places or in none.
CachedFamiliesCompanion familyRow() {
    CachedFamiliesCompanion r;
    r.id = QStringLiteral("f1");
    r.name = QStringLiteral("Smiths");
    r.ownerUserId = QStringLiteral("owner");
    return r;
}

// A member with an account passes its user id; the dependent passes nullopt, as a member without
// one. The invite fields and the birth year are set to empty optionals, so the row is an active
// member with no open invite.
CachedMembersCompanion memberRow(const QString& id, const QString& name, const QString& role,
                                 std::optional<QString> userId) {
    CachedMembersCompanion r;
    r.id = id;
    r.familyId = QStringLiteral("f1");
    r.userId = userId;
    r.role = role;
    r.status = QStringLiteral("active");
    r.displayName = name;
    r.birthYear = std::optional<std::int64_t>();
    r.inviteCode = std::optional<QString>();
    r.inviteExpiresAt = std::optional<QDateTime>();
    return r;
}

// The default heartbeat is worked out at each call as now minus 300 seconds, which the screen
// reads as "5 minutes ago". Passing nullopt makes a device that never checked in. The row belongs
// to "m2", the dependent member, so a snapshot that holds it has to hold that member too.
CachedDevicesCompanion deviceRow(std::optional<QDateTime> heartbeat = QDateTime::currentDateTimeUtc().addSecs(-300)) {
    CachedDevicesCompanion r;
    r.id = QStringLiteral("d1");
    r.familyMemberId = QStringLiteral("m2");
    r.platform = QStringLiteral("windows");
    r.name = QStringLiteral("Ana's PC");
    r.appVersion = std::optional<QString>();
    r.osVersion = std::optional<QString>();
    r.lastHeartbeatAt = heartbeat;
    // This state is what the first test sees as "Partial protection", and the rule set version 3
    // set below as "Version 3". Tests that need another report copy the row and replace these
    // fields before saving the snapshot.
    r.enforcementStateJson = QStringLiteral(R"({"state":"degraded","reasons":["The service was stopped."]})");
    r.activeRuleSetVersion = std::optional<std::int64_t>(3);
    r.isSelf = false;
    r.revokedAt = std::optional<QDateTime>();
    r.timeZone = std::optional<QString>();
    return r;
}

// The time is counted back from now: 30 minutes ago is 1800 seconds before the call. The
// acknowledgement is left empty, so each event starts as not yet seen; a test that needs a seen
// one acknowledges it through the repository or the screen.
CachedTamperEventsCompanion tamperRow(const QString& id, const QString& kind, qint64 minutesAgo) {
    CachedTamperEventsCompanion r;
    r.id = id;
    r.deviceId = QStringLiteral("d1");
    r.kind = kind;
    r.detailJson = QStringLiteral("{}");
    r.occurredAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    r.acknowledgedAt = std::optional<QDateTime>();
    return r;
}

// SetUp() signs a guardian in, builds the repository over an in-memory database and fills the
// cache, but does not show the screen. That leaves each test free to store sets, replace rows or
// override providers first and then call open(), or host() when the load is meant to fail.
class DeviceDetailScreen : public ScreenHost {
protected:
    // The order matters: the sign-in comes before the account profile and the member rows because
    // both carry guardianId, and the snapshot is saved last, once the database and its settings
    // are in place.
    void SetUp() override {
        // Skipping here returns from SetUp() with most members still null, and GoogleTest runs
        // TearDown() all the same. This is why TearDown() checks the sync service and the database
        // before it uses them.
        if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
        ASSERT_TRUE(server.start());
        // A fatal assertion inside a helper returns only from that helper. The macro makes SetUp()
        // stop as well, so nothing below runs against a service that did not start.
        ASSERT_NO_FATAL_FAILURE(service.start());
        client = std::make_shared<backend::BackendClient>(configFor(server), std::make_shared<platform::MemorySecretStore>());
        runtime = backend::BackendRuntime::cloud(client);
        database = std::shared_ptr<AppDatabase>(AppDatabase::memory());
        auth = std::make_shared<AuthService>(runtime, *database);
        server.addUser(QStringLiteral("guardian@example.com"), QStringLiteral("secret123"));
        await(auth->signIn(QStringLiteral("guardian@example.com"), QStringLiteral("secret123")));
        guardianId = server.userId(QStringLiteral("guardian@example.com"));
        adapter = std::shared_ptr<EnforcementAdapter>(service.makeAdapter());

        // The sync service fetches a set stored elsewhere; the repository's own
        // sync requests are only recorded.
        SyncServiceSetup setup;
        setup.database = database.get();
        setup.adapter = adapter;
        setup.runtime = runtime;
        setup.auth = auth;
        syncService = std::make_shared<SyncService>(setup);
        // The weak pointer keeps the repository's callback from holding the sync service alive. If
        // the service is gone the callback answers false, as for a failed fetch; otherwise the
        // locked pointer sits in the coroutine's frame and keeps the service until the fetch it
        // started has finished.
        auto fetcher = std::weak_ptr<SyncService>(syncService);
        auto cached = std::make_shared<CachedFamilyRepository>(
            *database, auth, runtime, recorded, [fetcher](QString id) -> QCoro::Task<bool> {
                auto sync = fetcher.lock();
                if (!sync) co_return false;
                auto fetch = sync->fetchRuleSetDocument(id);
                co_return co_await std::move(fetch);
            });
        // The wrapper passes calls on to the cached repository until a test sets failReads or
        // failWrites, so failures can be switched on and off while the screen stays open.
        family = std::make_shared<FlakyFamily>(cached);

        const std::optional<AccountProfile> account = AccountProfile{guardianId, QStringLiteral("guardian@example.com"),
                                                                     QStringLiteral("Maria")};
        scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(family));
        scope.override(appDatabaseProvider, database);
        scope.override(enforcementAdapterProvider, adapter);
        // The flag is shared by pointer and read at each listen, not when the override is made. A
        // test can therefore set it before the screen opens, clear it later, and the next listen
        // gets the profile. The listener is called once, within the listen itself, with either the
        // error or the account.
        scope.override(accountProvider,
                       Stream<std::optional<AccountProfile>>([account, fails = accountFailures](auto listener) {
                           if (*fails) {
                               failureListenerOf<std::optional<AccountProfile>>(listener)(
                                   std::make_exception_ptr(std::runtime_error("perfil ilegível")));
                           } else {
                               listener(account);
                           }
                           return std::make_shared<int>(0);
                       }));

        // These two settings say which family and which member this computer is. "m1" is the
        // member row that carries guardianId, so the signed-in account and the local member agree.
        await(database->putSetting(QStringLiteral("family.id"), QStringLiteral("f1")));
        await(database->putSetting(QStringLiteral("member.id"), QStringLiteral("m1")));
        await(family_cache::saveFamilySnapshot(
            *database, {familyRow()},
            {memberRow("m1", "Maria", "guardian", guardianId), memberRow("m2", "Ana", "dependent", std::nullopt)},
            {deviceRow()}));
    }

    // The screen is taken down first, then the sync service is wound down, then the database is
    // drained, and the ports go last. The engine's context was given raw pointers to the ports, so
    // they must outlive the screen that uses them.
    void TearDown() override {
        ScreenHost::TearDown();
        if (syncService) sync_test::windDown(*syncService);
        if (database) {
            // One pass may not be enough, because a finished database task can resume a coroutine
            // that starts another. Each round settles the database and then runs the event loop
            // for 50 ms, so follow-up work gets its turn before the fixture's members go.
            for (int i = 0; i < 3; ++i) {
                murvello::testing::settle(*database);
                QTest::qWait(50);
            }
        }
        pinPort.reset();
        port.reset();
    }

    // Shows the screen and waits until its view model holds a value. With failing reads that value
    // never comes and the wait would run out, so the tests of a failed load call host() and wait
    // for the failure notice instead.
    void open(const QString& deviceId, int height = 1400) {
        ASSERT_NO_FATAL_FAILURE(host(deviceId, height));
        ASSERT_TRUE(waitUntil([&] { return vm()->hasValue(); }));
        settle();
    }
    // The ports are made and handed to the engine's context before the QML is created, so the
    // screen finds them from its first binding on. The fixture owns both; the context gets only
    // raw pointers.
    void host(const QString& deviceId, int height = 1400) {
        port = makeGuardianPort(scope);
        pinPort = makePinPort(scope);
        AppContext::of(view.engine())->setPinPort(pinPort.get());
        AppContext::of(view.engine())->setGuardianPort(port.get());
        // The id is pasted into QML source as a string literal, so it must hold no quote or
        // backslash. It reaches the screen through routePage.params.id.
        hostQml(QByteArray("DeviceDetailScreen { routePage: ({ params: { id: \"") + deviceId.toUtf8() + "\" } }) }",
                420, height);
        showHosted();
    }

    // The model is read from the root object at every call, so it must not be used once the view's
    // source has been cleared. A test that lets the screen go keeps a QPointer taken beforehand.
    DeviceDetailViewModel* vm() {
        return view.rootObject()->property("viewModel").value<DeviceDetailViewModel*>();
    }
    // An empty string means either that there is no messenger or that it has nothing to say, so
    // comparing with "" checks that the user was told nothing.
    QString snack() { return vm()->messenger() ? vm()->messenger()->text() : QString(); }
    QObject* pageHost() { return view.rootObject()->findChild<QObject*>(QStringLiteral("devicePageHost")); }
    QQuickItem* hostedPage() { return pageHost()->property("page").value<QQuickItem*>(); }
    // The host exists along with the screen, while its "page" property is null until a page is
    // opened in it. The tests take a non-null pinPage() as the sign that the PIN page is up.
    QObject* pinHost() { return view.rootObject()->findChild<QObject*>(QStringLiteral("devicePinHost")); }
    QQuickItem* pinPage() { return pinHost()->property("page").value<QQuickItem*>(); }
    // A missing item and a hidden one both give false. QQuickItem::isVisible() also takes the
    // parents into account, so an item inside a hidden section counts as not shown.
    bool shown(const QString& name) {
        QQuickItem* found = findItem(view.rootObject(), name);
        return found && found->isVisible();
    }
    // Reads at most 100 queued rows without removing them. Tests index the result, so the order in
    // which the repository queues its writes is part of what they check.
    std::vector<PendingMutation> outbox() { return await(database->queuedMutations(100)); }
    // The queued JSON wraps its payload under "value". For a change of one field that is a plain
    // value, such as the user id in "acknowledged_by"; for a whole entity it is an object with its
    // own keys.
    static json valueOf(const PendingMutation& row) { return json::parse(row.valueJson.toStdString())["value"]; }
    // Makes a set with as many blocking rules as asked for: 2 gives r0 for s0.example and r1 for
    // s1.example. It is written straight to the database with the origin "server" and queues
    // nothing, so the outbox of a test that calls it holds only what the screen did.
    void storeSet(const QString& id, const QString& name, RuleSetMode mode, qint64 version, int rules) {
        std::vector<Rule> list;
        for (int i = 0; i < rules; ++i)
            list.push_back(sync_test::blockDomain(QStringLiteral("r%1").arg(i),
                                                  QStringLiteral("s%1.example").arg(i).toUtf8().constData()));
        RuleSetUpsertOptions options;
        options.origin = QStringLiteral("server");
        options.name = name;
        await(database->upsertRuleSet(sync_test::document(id, mode, version, list), options));
    }
    // The PIN page is open: type a new PIN twice and save it.
    void savePin(const QString& pin) {
        ASSERT_TRUE(waitUntil([&] { return pinPage() != nullptr; }));
        QQuickItem* page = pinPage();
        ASSERT_EQ(page->objectName(), QStringLiteral("pinScreen"));
        findItem(page, QStringLiteral("newPin"))->setProperty("text", pin);
        findItem(page, QStringLiteral("repeatPin"))->setProperty("text", pin);
        // The fields are filled through their properties, not by key presses, so the page needs a
        // settled turn to react to both texts before the save button is tapped.
        settle();
        tap(findItem(page, QStringLiteral("pinSave")));
    }

    // Declaration order matters here. The service is built with this directory's path, so the
    // directory must come first, and since members are destroyed in reverse order the service also
    // goes before its directory is removed. In the same way the ports, declared after the scope
    // they were made from, go before it.
    QTemporaryDir serviceDir;
    service_process::RealService service{serviceDir.path()};
    BackendServer server;
    std::shared_ptr<backend::BackendClient> client;
    // The runtime needs some value until SetUp() has a client; it is replaced there by the cloud
    // runtime before anything uses it.
    backend::BackendRuntime runtime = backend::BackendRuntime::local({});
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<EnforcementAdapter> adapter;
    std::shared_ptr<SyncService> syncService;
    std::shared_ptr<RecordingSync> recorded = std::make_shared<RecordingSync>();
    std::shared_ptr<FlakyFamily> family;
    QString guardianId;
    state::Scope scope;
    std::unique_ptr<guardian::GuardianPort> port;
    std::unique_ptr<HolderPinPort> pinPort;
    // While set, every listen to the account's profile fails to read it.
    std::shared_ptr<bool> accountFailures = std::make_shared<bool>(false);
};

TEST_F(DeviceDetailScreen, ShowsTheDeviceItsSetsAndItsRecordsAndMarksOneSeen) {
    // The set is stored before the screen opens, so the assignment made next finds its document in
    // the database and the screen has nothing to fetch.
    storeSet(QStringLiteral("rs-school"), QStringLiteral("School"), RuleSetMode::personal, 3, 1);
    await(family_cache::addAssignment(*database, "d1", "rs-school"));
    await(family_cache::saveTamperEvents(*database, {tamperRow("t1", "service_stopped", 30)}));
    open(QStringLiteral("d1"));

    EXPECT_EQ(vm()->title(), "Ana's PC");
    EXPECT_EQ(text(item("statusTitle")), "Partial protection");
    EXPECT_EQ(text(item("statusListTitle")), "What happened");
    EXPECT_EQ(text(item("statusFootnote")), "Last check-in: 5 minutes ago");
    EXPECT_EQ(text(item("devicePlatform")), "Windows");
    EXPECT_EQ(text(item("deviceVersion")), "Version 3");
    EXPECT_EQ(text(findItem(item("deviceRuleSet_rs-school"), "ruleSetLine")), "1 rule, Version 3");
    // The only assigned set is a personal one. It is listed, but it does not count as the device's
    // parental set, so creating one is still offered.
    EXPECT_TRUE(shown("deviceCreateRules"));
    EXPECT_FALSE(shown("deviceNoSet"));
    EXPECT_FALSE(shown("deviceNoTamper"));
    EXPECT_TRUE(shown("deviceRevoke"));
    EXPECT_FALSE(shown("deviceRevokedNote"));

    QQuickItem* tile = item("deviceTamper_t1");
    // The button is looked up inside the tile of its own event, since its name does not tell one
    // event from another.
    QQuickItem* mark = findItem(tile, "tamperMarkSeen");
    tap(mark);
    ASSERT_TRUE(waitUntil([&] { return shown("tamperSeen"); }));
    EXPECT_TRUE(text(item("tamperSeen")).startsWith("Seen on "));
    // Marking one event seen queues two field changes, the time first and then who did it. The
    // label can change before both are stored, so the outbox is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return outbox().size() == 2; }));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].entityType, "tamper_event");
    EXPECT_EQ(rows[0].field, QStringLiteral("acknowledged_at"));
    EXPECT_EQ(rows[1].field, QStringLiteral("acknowledged_by"));
    EXPECT_EQ(valueOf(rows[1]), guardianId.toStdString());
}

TEST_F(DeviceDetailScreen, CreateRulesHashesThePinWithTheServiceQueuesTheSetAndOpensItsRules) {
    open(QStringLiteral("d1"));
    QSignalSpy pages(vm(), &DeviceDetailViewModel::pageRequested);
    tap(item("deviceCreateRules"));
    ASSERT_TRUE(waitUntil([&] { return pinPage() != nullptr; }));
    // This computer keeps no PIN yet, so no current one is asked for. With hashOnly the page only
    // has the service turn the new PIN into a verifier for the device's set.
    EXPECT_FALSE(pinPage()->property("requireCurrent").toBool());
    EXPECT_TRUE(pinPage()->property("hashOnly").toBool());
    // From the PIN page the focus goes straight to the rules page: nothing of
    // the screen beneath holds it on the way.
    const auto popupOf = [](QObject* host) {
        QQuickItem* content = host->property("contentItem").value<QQuickItem*>();
        return content ? content->parentItem() : nullptr;
    };
    QQuickItem* const pinPopup = popupOf(pinHost());
    QQuickItem* const pagePopup = popupOf(pageHost());
    QStringList beneath;
    // Each time the focus moves, the walk goes up from the focused item. If it meets either popup,
    // the focus is where it belongs; if it reaches the root, the item's class and name are noted.
    // A moment with no focused item at all is let pass, as nothing beneath holds the focus then.
    const auto watching = QObject::connect(&view, &QQuickWindow::activeFocusItemChanged, [&] {
        QQuickItem* at = view.activeFocusItem();
        for (QQuickItem* up = at; up; up = up->parentItem())
            if (up == pinPopup || up == pagePopup) return;
        if (at) beneath << QString::fromLatin1(at->metaObject()->className()) + " " + at->objectName();
    });
    savePin(QStringLiteral("482613"));

    ASSERT_TRUE(waitUntil([&] { return pages.count() == 1; }));
    const auto rows = outbox();
    // One creation queues three rows in a fixed order: the set, then its PIN, then its assignment
    // to the device. The set leads because the other two refer to it. They are read without a
    // further wait, so they must be queued before the page is requested.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].entityType, "rule_set");
    EXPECT_EQ(valueOf(rows[0])["name"], "Rules for Ana's PC");
    EXPECT_EQ(valueOf(rows[0])["mode"], "parental");
    EXPECT_EQ(rows[1].entityType, "rule_set_pin");
    const json pin = valueOf(rows[1]);
    EXPECT_EQ(pin["set_by"], guardianId.toStdString());
    const QString verifier = QString::fromStdString(pin["argon2_hash"].get<std::string>());
    // The prefix marks an encoded Argon2id verifier, which shows that the queue carries the hash
    // and not the six digits that were typed.
    EXPECT_TRUE(verifier.startsWith("$argon2id$")) << verifier.toStdString();
    EXPECT_EQ(rows[2].entityType, "device_rule_assignment");
    // The id is made up during the creation, so the test learns it from the queue and then expects
    // the same one in the page's inputs, in the list and in the later edit.
    const QString created = QString::fromStdString(valueOf(rows[0])["id"].get<std::string>());

    EXPECT_EQ(pages[0][0].toString(), QString::fromLatin1(guardian::kParentalRulesPage));
    const QVariantMap inputs = pages[0][1].toMap();
    EXPECT_EQ(inputs.value("ruleSetId").toString(), created);
    EXPECT_EQ(inputs.value("deviceName").toString(), "Ana's PC");
    EXPECT_EQ(inputs.value("devicePlatform").toString(), "windows");
    // Said once the page holds the focus, not as it opens.
    ASSERT_TRUE(waitUntil([&] { return snack() == "Rules created. Now choose what to block."; }));
    // Walks up from the focused item until it meets the hosted page. If the focus is elsewhere the
    // walk ends at null, and the comparison fails with the message below.
    QQuickItem* focused = view.activeFocusItem();
    while (focused && focused != hostedPage()) focused = focused->parentItem();
    EXPECT_EQ(focused, hostedPage()) << "the focus is not on the rules page";
    ASSERT_TRUE(waitUntil([&] { return !pinHost()->property("visible").toBool(); }, "the PIN page closed under it"));
    // Watching stops before the rules page is hidden, because the focus may rightly return to the
    // screen after that. The handler also captures locals by reference, so it must not outlast
    // this test.
    QObject::disconnect(watching);
    EXPECT_TRUE(beneath.isEmpty()) << beneath.join(", ").toStdString();

    // The new set is the device's parental set from now on.
    pageHost()->setProperty("visible", false);
    ASSERT_TRUE(waitUntil([&] { return shown("deviceEditRules"); }));
    EXPECT_FALSE(shown("deviceCreateRules"));
    // A created set starts empty at version 1, and the list shows it without the screen being
    // opened again.
    EXPECT_EQ(text(findItem(item(QStringLiteral("deviceRuleSet_") + created), "ruleSetLine")), "No rules, Version 1");

    // Editing opens the same page for it.
    tap(item("deviceEditRules"));
    ASSERT_TRUE(waitUntil([&] { return pages.count() == 2; }));
    EXPECT_EQ(pages[1][1].toMap().value("ruleSetId").toString(), created);
}

TEST_F(DeviceDetailScreen, WithAPinAlreadySetTheCurrentOneIsCheckedBeforeTheRulesAreCreated) {
    // This computer's PIN, kept by the service and carried by its own set.
    const QString verifier = await(adapter->setParentalPin(QStringLiteral("135790"), std::nullopt));
    RuleSetDocument own = sync_test::document(QStringLiteral("own"), RuleSetMode::personal, 1, {});
    own.parentalPin = ParentalPin{verifier, true, std::nullopt};
    await(database->upsertRuleSet(own, RuleSetUpsertOptions{}));
    await(database->putSetting(QStringLiteral("ruleset.editable_id"), QStringLiteral("own")));
    auto repository = std::make_shared<LocalRuleSetRepository>(*database, recorded);
    // The repositories are replaced with local ones over the same database, so the personal target
    // resolves to the set "own" that was just stored.
    scope.override(ruleSetRepositoriesProvider, std::shared_ptr<RuleSetRepositories>(
                                                    std::make_shared<LocalRuleSetRepositories>(*database, recorded, repository)));
    // The own set is loaded in advance and kept alive by this variable, so its PIN is already
    // known when the button is tapped. The next test covers the case where nobody has loaded it.
    auto ownSet = scope.read(ruleSetProvider, RuleSetTarget::personal());
    ASSERT_TRUE(waitUntil([&] { return ownSet->document().has_value(); }));

    open(QStringLiteral("d1"));
    QSignalSpy pages(vm(), &DeviceDetailViewModel::pageRequested);
    tap(item("deviceCreateRules"));
    ASSERT_TRUE(waitUntil([&] { return pinPage() != nullptr; }));
    QQuickItem* page = pinPage();
    // Only the PIN this computer keeps is asked for, under a title that says so.
    EXPECT_EQ(page->property("title").toString(), "Confirm your PIN");
    EXPECT_EQ(findItem(page, "pinSave")->property("label").toString(), "Confirm PIN");
    QQuickItem* current = findItem(page, "confirmPin");
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isVisible());
    // The fields for a new PIN exist on the page but stay hidden: the PIN that is confirmed also
    // becomes the one for the new set, so there is no second PIN to choose.
    EXPECT_FALSE(findItem(page, "newPin")->isVisible());
    EXPECT_FALSE(findItem(page, "repeatPin")->isVisible());
    // Both attempts go through the same field of the same page, so the page must stay open after a
    // refusal. The check of pinPage() against the kept pointer below confirms that it does.
    const auto confirm = [&](const QString& pin) {
        current->setProperty("text", pin);
        settle();
        tap(findItem(page, "pinSave"));
    };

    // A wrong PIN is refused and nothing is created.
    confirm(QStringLiteral("000000"));
    ASSERT_TRUE(waitUntil([&] {
        return current->property("errorText").toString() == "Wrong PIN. 2 attempts left.";
    }));
    EXPECT_EQ(pinPage(), page);
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(pages.count(), 0);

    // The right one: the set is made with that PIN, and this computer's PIN
    // stays as it was.
    confirm(QStringLiteral("135790"));
    ASSERT_TRUE(waitUntil([&] { return pages.count() == 1; }));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(valueOf(rows[0])["mode"], "parental");
    EXPECT_EQ(rows[1].entityType, "rule_set_pin");
    const QString made = QString::fromStdString(valueOf(rows[1])["argon2_hash"].get<std::string>());
    EXPECT_TRUE(made.startsWith("$argon2id$"));
    // Asking the service itself shows that its PIN still verifies after the set was made; the
    // queued verifier alone would not tell.
    EXPECT_TRUE(await(adapter->verifyParentalPin(QStringLiteral("135790"))));
    ASSERT_TRUE(waitUntil([&] { return snack() == "Rules created. Now choose what to block."; }));
}

// Nothing had loaded this computer's own set before the tap: its PIN is asked
// for all the same.
TEST_F(DeviceDetailScreen, TheCurrentPinIsAskedEvenWhenTheOwnSetWasNotLoadedYet) {
    const QString verifier = await(adapter->setParentalPin(QStringLiteral("135790"), std::nullopt));
    RuleSetDocument own = sync_test::document(QStringLiteral("own"), RuleSetMode::personal, 1, {});
    own.parentalPin = ParentalPin{verifier, true, std::nullopt};
    await(database->upsertRuleSet(own, RuleSetUpsertOptions{}));
    await(database->putSetting(QStringLiteral("ruleset.editable_id"), QStringLiteral("own")));
    auto repository = std::make_shared<LocalRuleSetRepository>(*database, recorded);
    scope.override(ruleSetRepositoriesProvider, std::shared_ptr<RuleSetRepositories>(
                                                    std::make_shared<LocalRuleSetRepositories>(*database, recorded, repository)));
    open(QStringLiteral("d1"));
    // Unlike in the test above, nothing has been waited for except the device's details, so the
    // tap is held back until the button can take it.
    tapWhenReady(item("deviceCreateRules"), "the create button to take a tap");
    ASSERT_TRUE(waitUntil([&] { return pinPage() != nullptr; }, "the PIN page"));
    // The page must already ask for the current PIN when it opens, which means the flow has to
    // load the own set before it decides how to open the page.
    EXPECT_TRUE(pinPage()->property("requireCurrent").toBool());
    QQuickItem* confirm = findItem(pinPage(), "confirmPin");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->isVisible());
}

TEST_F(DeviceDetailScreen, LeavingThePinPageCreatesNothing) {
    open(QStringLiteral("d1"));
    tap(item("deviceCreateRules"));
    ASSERT_TRUE(waitUntil([&] { return pinPage() != nullptr; }));
    tap(findItem(pinPage(), "appScaffoldBack"));
    // The page closes on its own time, so its host is waited for before the outbox is looked at.
    // An earlier look could find it empty simply because the flow had not ended yet.
    ASSERT_TRUE(waitUntil([&] { return !pinHost()->property("visible").toBool(); }));
    settle();
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(snack(), "");
    EXPECT_TRUE(shown("deviceCreateRules"));
    // The button being enabled again shows that the flow has finished and is not still waiting for
    // a PIN, so the user can start over.
    EXPECT_TRUE(item("deviceCreateRules")->isEnabled());
}

// The screen goes (the user navigates away) while its PIN page is open: the
// create flow ends there, touching nothing of the screen that is gone.
TEST_F(DeviceDetailScreen, LeavingTheScreenWhileItsPinPageIsOpenEndsTheCreateFlow) {
    open(QStringLiteral("d1"));
    tap(item("deviceCreateRules"));
    ASSERT_TRUE(waitUntil([&] { return pinPage() != nullptr; }));
    // The QPointer turns null when the model is destroyed. It is taken while the screen still
    // stands, because vm() has no root object to read afterwards.
    QPointer<QObject> model(vm());
    // An empty source destroys the root object, and with it the screen, its PIN page and the
    // model, while the create flow is still suspended waiting for a PIN.
    view.setSource(QUrl());
    ASSERT_TRUE(waitUntil([&] { return model.isNull(); }));
    settle();
    // Gives the suspended flow 100 ms of event loop to resume. Work done too late would then show
    // up as a row in the outbox or as a crash.
    QTest::qWait(100);
    EXPECT_TRUE(outbox().empty());
}

TEST_F(DeviceDetailScreen, AnAssignedSetStoredElsewhereIsFetchedBeforeAnythingIsOffered) {
    bool answer = false;
    // The handler captures the flag by reference, so the same backend first answers 503 and later
    // returns the document. A request for any set other than kRemoteSet is refused in both phases.
    server.setRpc("build_ruleset_document", [&](const json& params) {
        if (!answer || params.value("p_rule_set_id", std::string()) != kRemoteSet.toStdString())
            return BackendServer::restError(503, "XX000", "unavailable");
        return BackendServer::rpcResult(
            sync_test::document(kRemoteSet, RuleSetMode::parental, 4, {}).toJson());
    });
    // Only the assignment is cached, without a document for its set. This is what makes the screen
    // ask the repository, and through it the sync service, for the set.
    await(family_cache::addAssignment(*database, "d1", kRemoteSet));
    open(QStringLiteral("d1"));

    // It cannot be fetched: nothing is created beside it.
    ASSERT_TRUE(waitUntil([&] { return shown("deviceFetchFailed"); }));
    // Until the document arrives the screen cannot tell whether the assigned set is parental. It
    // therefore offers neither creation nor editing, since a creation could give the device a
    // second parental set.
    EXPECT_EQ(text(item("deviceFetchFailed")), "Couldn't fetch this device's rules. Get online and try again.");
    EXPECT_FALSE(shown("deviceCreateRules"));
    EXPECT_FALSE(shown("deviceEditRules"));

    // Once it can, it is stored, listed and edited.
    answer = true;
    tap(item("deviceFetchRetry"));
    // The fetched document is parental, so editing is offered and creation stays hidden. It had
    // version 4 and no rules.
    ASSERT_TRUE(waitUntil([&] { return shown("deviceEditRules"); }));
    EXPECT_FALSE(shown("deviceCreateRules"));
    EXPECT_TRUE(shown(QStringLiteral("deviceRuleSet_") + kRemoteSet));
    EXPECT_TRUE(await(database->ruleSetById(kRemoteSet)).has_value());
}

// The codes a device's service reports as reasons read as sentences in the
// page's language, and so does what the device's app says of a stopped
// service; a reason this app does not know is shown as it is.
TEST_F(DeviceDetailScreen, ReasonCodesFromTheServiceReadAsSentences) {
    CachedDevicesCompanion degraded = deviceRow();
    // The list mixes the three kinds: two codes, a text that is in no table and a full Portuguese
    // sentence. The two raw literals join into one JSON string.
    degraded.enforcementStateJson = QStringLiteral(
        R"({"state":"degraded","reasons":["wfp_filters_missing","dns_proxy_down","Something else.",)"
        R"("O serviço de proteção do Murvello não está em execução."]})");
    // Saving the snapshot again with the same ids replaces the device row stored by SetUp(). It
    // has to happen before open(), so that the screen loads the new row.
    await(family_cache::saveFamilySnapshot(
        *database, {familyRow()},
        {memberRow("m1", "Maria", "guardian", guardianId), memberRow("m2", "Ana", "dependent", std::nullopt)},
        {degraded}));
    open(QStringLiteral("d1"));
    setLocale("en");
    EXPECT_EQ(vm()->status().value("reasons").toStringList(),
              (QStringList{"The app and network filters are missing", "The site filter isn't running", "Something else.",
                           "Murvello's protection service is not running."}));
    // Only the language changes between the two readings. The device is not loaded again, so the
    // sentences must be made from the stored reasons when the status is read, not fixed at load
    // time.
    setLocale("pt");
    EXPECT_EQ(vm()->status().value("reasons").toStringList(),
              (QStringList{"Os filtros de aplicativos e de rede estão ausentes", "O filtro de sites não está em execução",
                           "Something else.", "O serviço de proteção do Murvello não está em execução."}));
}

// A paired device that never sent a heartbeat: nobody said protection paused.
TEST_F(DeviceDetailScreen, ADeviceThatNeverCheckedInShowsNoReportYet) {
    // All traces of a report are taken out together: no heartbeat, an empty state object and no
    // active version. With the state left as "degraded" the row would still carry a report.
    CachedDevicesCompanion quiet = deviceRow(std::nullopt);
    quiet.enforcementStateJson = QStringLiteral("{}");
    quiet.activeRuleSetVersion = std::optional<std::int64_t>();
    await(family_cache::saveFamilySnapshot(
        *database, {familyRow()},
        {memberRow("m1", "Maria", "guardian", guardianId), memberRow("m2", "Ana", "dependent", std::nullopt)},
        {quiet}));
    open(QStringLiteral("d1"));
    setLocale("en");
    EXPECT_EQ(text(item("statusTitle")), "No report yet");
    EXPECT_EQ(vm()->status().value("body").toString(),
              "The protection state shows here once the device checks in for the first time.");
    EXPECT_EQ(text(item("statusFootnote")), "Hasn't checked in yet");
    // The tone is neutral because the absence of a report is neither good nor bad news about the
    // protection.
    EXPECT_EQ(vm()->status().value("tone").toString(), "neutral");
    setLocale("pt");
    EXPECT_EQ(text(item("statusTitle")), "Ainda sem informação");
}

TEST_F(DeviceDetailScreen, ADeviceWithoutACachedRowOffersNeitherRevokeNorCreate) {
    // No cached row has this id, yet open() succeeds: an unknown device is a loaded value with
    // little in it, not a failed read.
    open(QStringLiteral("ghost"));
    setLocale("en");
    EXPECT_EQ(vm()->title(), "Aparelho");
    EXPECT_EQ(text(item("statusTitle")), "No report yet");
    EXPECT_EQ(text(item("statusFootnote")), "Hasn't checked in yet");
    EXPECT_EQ(vm()->status().value("reasons").toStringList(), QStringList{"This device hasn't synced yet."});
    EXPECT_EQ(vm()->status().value("tone").toString(), "neutral");
    EXPECT_TRUE(shown("deviceNoSet"));
    EXPECT_TRUE(shown("deviceNoTamper"));
    EXPECT_FALSE(shown("deviceRevoke"));
    EXPECT_FALSE(shown("deviceCreateRules"));
    EXPECT_FALSE(shown("deviceEditRules"));
    // The buttons are hidden, so the methods are called directly to show that the model itself
    // refuses both actions. It does so silently, with no queued row and no message.
    await(vm()->revokeAsync());
    await(vm()->createParentalRulesAsync());
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(snack(), "");
    setLocale("pt");
    EXPECT_EQ(vm()->title(), "Aparelho");
}

TEST_F(DeviceDetailScreen, ADeviceThatCannotBeReadShowsTheFailureAndTriesAgain) {
    *family->failReads = true;
    // The reads fail from the start, so the model never gets a value and open() would wait in
    // vain.
    host(QStringLiteral("d1"));
    ASSERT_TRUE(waitUntil([&] { return shown("deviceDetailFailed"); }));
    EXPECT_EQ(text(findItem(item("deviceDetailFailed"), "loadFailureTitle")), "Couldn't load this");
    EXPECT_FALSE(shown("deviceDetailLoading"));
    EXPECT_FALSE(shown("deviceStatusCard"));
    EXPECT_FALSE(shown("deviceCreateRules"));
    EXPECT_FALSE(shown("deviceRevoke"));
    // Unlike the other actions, which are hidden, the assign button is checked for being disabled,
    // as nothing can be assigned to a device that has not been read.
    EXPECT_FALSE(item("deviceAssign")->isEnabled());

    *family->failReads = false;
    // The flag is cleared before the tap, so the retry reads through to the cached repository and
    // the same model gets its value without the screen being opened again.
    tap(findItem(item("deviceDetailFailed"), "retryButton"));
    ASSERT_TRUE(waitUntil([&] { return vm()->hasValue(); }));
    settle();
    EXPECT_FALSE(shown("deviceDetailFailed"));
    EXPECT_EQ(vm()->title(), "Ana's PC");
    EXPECT_TRUE(shown("deviceRevoke"));
}


TEST_F(DeviceDetailScreen, RevokeQueuesTheRevocationSaysSoAndLeaves) {
    storeSet(QStringLiteral("rs-school"), QStringLiteral("School"), RuleSetMode::personal, 1, 0);
    await(family_cache::addAssignment(*database, "d1", "rs-school"));
    open(QStringLiteral("d1"));
    QSignalSpy closing(vm(), &DeviceDetailViewModel::closeRequested);
    tap(item("deviceRevoke"));
    // The dialog is a popup, so it is found through the object tree and its contents through
    // popupItem(), not by walking the screen's own items.
    QObject* dialog = view.rootObject()->findChild<QObject*>(QStringLiteral("deviceRevokeDialog"));
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(text(popupItem(dialog, "dialogTitle")), "Revoke Ana's PC?");
    tap(popupItem(dialog, "confirmButton"));

    // The model only asks to be closed. No router is attached here, so the screen stays up and its
    // state after the revocation can still be checked.
    ASSERT_TRUE(waitUntil([&] { return closing.count() == 1; }));
    EXPECT_EQ(snack(), "Device revoked");
    ASSERT_TRUE(waitUntil([&] { return shown("deviceRevokedNote"); }));
    EXPECT_EQ(text(item("deviceRevokedNote")), "removed from the family");
    EXPECT_FALSE(shown("deviceRevoke"));
    EXPECT_TRUE(shown("deviceNoSet")) << "revocation drops the cached assignments";
    const auto rows = outbox();
    // One row is queued although an assignment was dropped too: that part is a change of the local
    // cache and is not sent as a mutation of its own.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entityType, "device");
    EXPECT_EQ(rows[0].field, QStringLiteral("revoked_at"));
    EXPECT_EQ(recorded->reasons, std::vector<QString>{"aparelho revogado"});
}

TEST_F(DeviceDetailScreen, AssignmentFromTheSheetAndFailedWritesSayTheyCouldNotSave) {
    storeSet(QStringLiteral("rs-school"), QStringLiteral("School"), RuleSetMode::personal, 3, 2);
    open(QStringLiteral("d1"));
    tap(item("deviceAssign"));
    QObject* sheet = view.rootObject()->findChild<QObject*>(QStringLiteral("deviceAssignSheet"));
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    QQuickItem* row = popupItem(sheet, "assignRow_rs-school");
    EXPECT_EQ(text(findItem(row, "ruleSetLine")), "2 rules, Version 3");
    tap(row);
    ASSERT_TRUE(waitUntil([&] { return shown("deviceRuleSet_rs-school"); }));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entityType, "device_rule_assignment");
    // The queued assignment is just the pair of ids. Success is shown by the new row in the list,
    // and no message is given for it.
    EXPECT_EQ(valueOf(rows[0]), (json{{"device_id", "d1"}, {"rule_set_id", "rs-school"}}));
    EXPECT_EQ(snack(), "");

    family->failWrites = true;
    await(vm()->assignAsync(QStringLiteral("rs-school")));
    EXPECT_EQ(snack(), "Couldn't save right now. Try again.");
    // The message is cleared first, so the text checked after the revocation can only come from
    // that second failure and not be left over from the assignment.
    vm()->messenger()->show(QString());
    QSignalSpy closing(vm(), &DeviceDetailViewModel::closeRequested);
    await(vm()->revokeAsync());
    EXPECT_EQ(snack(), "Couldn't save right now. Try again.");
    // A failed revocation must keep the user on the screen with the button still there and the
    // model no longer busy, so that trying again is possible.
    EXPECT_EQ(closing.count(), 0);
    EXPECT_TRUE(shown("deviceRevoke"));
    EXPECT_FALSE(vm()->busy());
}

TEST(DeviceDetailTexts, RuleCountsAndSetLinesInBothLanguages) {
    struct Case {
        const char* locale;
        qint64 count;
        const char* text;
    };
    // The counts 0, 1 and 7 cover the three wordings of each language: none, singular and plural.
    for (const Case& c : {Case{"en", 0, "No rules"}, Case{"en", 1, "1 rule"}, Case{"en", 7, "7 rules"},
                          Case{"pt", 0, "Sem regras"}, Case{"pt", 1, "1 regra"}, Case{"pt", 7, "7 regras"}}) {
        l10n::L10n::instance()->setLocale(QString::fromLatin1(c.locale));
        EXPECT_EQ(guardian::ruleCountText(c.count), QString::fromUtf8(c.text)) << c.locale << " " << c.count;
    }
    // The locale lives in a process-wide instance, so it is put back to English for the tests that
    // run after this one in the same process.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

TEST(DeviceDetailParental, TheFirstParentalSummaryInTheDetailsOrder) {
    DeviceDetailView detail;
    auto summary = [](const char* id, const char* name, RuleSetMode mode) {
        RuleSetSummaryView s;
        s.id = QString::fromLatin1(id);
        s.name = QString::fromLatin1(name);
        s.mode = mode;
        return s;
    };
    // A detail without sets has no parental one; the result is an empty optional, which callers
    // must check before reading it.
    EXPECT_FALSE(guardian::parentalOf(detail).has_value());
    // The personal set in front is passed over, and "b" wins over "a" because it comes first in
    // the list. A choice by smallest id would give "a", so the test fails if the order stops being
    // respected.
    detail.ruleSets = {summary("z", "Alpha", RuleSetMode::personal), summary("b", "Beta", RuleSetMode::parental),
                       summary("a", "Gamma", RuleSetMode::parental)};
    EXPECT_EQ(guardian::parentalOf(detail)->id, "b");
}

// The composed app reaches the screen on its route, with its services.
TEST(DeviceDetailRoute, TheComposedAppOpensTheScreenOnItsRoute) {
    QTemporaryDir dir;
    Started app(EntryOptions{sandbox(dir, dir.filePath(QStringLiteral("murvello.sqlite"))), {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    FixedRedirectInputs inputs;
    // The three inputs describe a user who has finished onboarding, is signed in and acts as a
    // guardian, so the router lets the family route through and does not send the user elsewhere.
    inputs.setProperty("onboardingCompleted", true);
    inputs.setProperty("signedIn", true);
    inputs.setProperty("deviceRole", QStringLiteral("resp"));
    auto* router = app.entry->scope().read(routerProvider).get();
    router->setInputs(&inputs);
    app.view->show();
    router->push(QStringLiteral("/family/device/ghost"));
    QQuickItem* screen = nullptr;
    // The search goes depth first through the visual children and calls itself, which is why it is
    // held in a std::function and captured by reference.
    std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* from) -> QQuickItem* {
        if (from->objectName() == QStringLiteral("deviceDetailScreen")) return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = find(child)) return found;
        return nullptr;
    };
    // The tree is searched again at each try, since the screen appears only after the push.
    // Waiting for the title as well means its model has answered, not merely that the item exists.
    ASSERT_TRUE(waitUntil([&] {
        screen = find(app.root());
        return screen && screen->property("title").toString() == QStringLiteral("Aparelho");
    }));
    EXPECT_EQ(screen->property("deviceId").toString(), "ghost");
    // The router holds a plain pointer to an object on this stack. The inputs are declared after
    // the app and are destroyed before it, so the pointer has to be taken back here.
    router->setInputs(nullptr);
}

// The fixture adds nothing of its own. The second name puts the tests that render pictures in a
// separate suite, so a filter can run or leave them out as a group.
class DeviceDetailPictures : public DeviceDetailScreen {};

TEST_F(DeviceDetailPictures, DeviceUnknownDeviceAndRevoked) {
    storeSet(QStringLiteral("rs-school"), QStringLiteral("School"), RuleSetMode::personal, 3, 1);
    storeSet(QStringLiteral("rs-ana"), QStringLiteral("Rules for Ana's PC"), RuleSetMode::parental, 5, 4);
    await(family_cache::addAssignment(*database, "d1", "rs-school"));
    await(family_cache::addAssignment(*database, "d1", "rs-ana"));
    await(family_cache::saveTamperEvents(*database, {tamperRow("t1", "service_stopped", 30),
                                                     tamperRow("t2", "pin_bruteforce", 90)}));
    // One event is acknowledged before the screen opens, so the picture shows a seen entry next to
    // an unseen one.
    await(family->acknowledgeTamper(QStringLiteral("t2")));
    open(QStringLiteral("d1"), 1300);
    for (const char* language : {"en", "pt"}) {
        setLocale(QString::fromLatin1(language));
        settle();
        render(QStringLiteral("device-%1").arg(QString::fromLatin1(language)));
        tap(item("deviceRevoke"));
        settle();
        render(QStringLiteral("device-revoke-dialog-%1").arg(QString::fromLatin1(language)));
        QObject* dialog = view.rootObject()->findChild<QObject*>(QStringLiteral("deviceRevokeDialog"));
        // The dialog is closed before the next round, which draws the plain screen first; left
        // open, it would cover that picture and the button tapped after it.
        QMetaObject::invokeMethod(dialog, "close");
        settle();
    }
    // The revocation comes after all the pictures that need the revoke button, because the button
    // disappears with it and nothing in this test brings the device back.
    await(vm()->revokeAsync());
    settle();
    for (const char* language : {"en", "pt"}) {
        setLocale(QString::fromLatin1(language));
        render(QStringLiteral("device-revoked-%1").arg(QString::fromLatin1(language)));
    }
}

TEST_F(DeviceDetailPictures, UnknownDevice) {
    open(QStringLiteral("ghost"), 900);
    for (const char* language : {"en", "pt"}) {
        setLocale(QString::fromLatin1(language));
        render(QStringLiteral("device-unknown-%1").arg(QString::fromLatin1(language)));
    }
}

// A profile that cannot be read is said on the screen and on its PIN page,
// each with a retry; no PIN is saved without knowing who sets it.
TEST_F(DeviceDetailPictures, AnAccountThatCannotBeReadIsSaidWithARetryOnTheScreenAndItsPinPage) {
    *accountFailures = true;
    // The screen still gets its value, since the device's details load without the account; only
    // the notice about the profile tells that something is missing.
    open(QStringLiteral("d1"));
    ASSERT_TRUE(waitUntil([&] { return shown("deviceAccountFailed"); }));
    EXPECT_EQ(text(findItem(item("deviceAccountFailed"), "loadFailureTitle")), "Couldn't read this device's data");
    render(QStringLiteral("device-account-failed-en"));
    setLocale(QStringLiteral("pt"));
    render(QStringLiteral("device-account-failed-pt"));
    setLocale(QStringLiteral("en"));
    *accountFailures = false;
    tap(findItem(item("deviceAccountFailed"), "retryButton"));
    ASSERT_TRUE(waitUntil([&] { return !shown("deviceAccountFailed"); }));

    tap(item("deviceCreateRules"));
    ASSERT_TRUE(waitUntil([&] { return pinPage() != nullptr; }));
    QQuickItem* page = pinPage();
    // The retry on the screen does not clear the failure on the PIN page. The page shows its own
    // notice and keeps saving disabled until its own retry has read the profile.
    QQuickItem* pinFailure = findItem(page, QStringLiteral("pinAccountFailed"));
    ASSERT_NE(pinFailure, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pinFailure->isVisible(); }));
    EXPECT_FALSE(findItem(page, QStringLiteral("pinSave"))->isEnabled());
    renderBoth(QStringLiteral("pin-account-failed"));
    tap(findItem(pinFailure, QStringLiteral("retryButton")));
    ASSERT_TRUE(waitUntil([&] { return !pinFailure->isVisible(); }));
    savePin(QStringLiteral("482613"));
    ASSERT_TRUE(waitUntil([&] { return outbox().size() == 3u; }));
    // The PIN row is the second of the three. Its "set_by" shows that the profile read by the
    // retry is the one used for saving.
    EXPECT_EQ(valueOf(outbox()[1])["set_by"], guardianId.toStdString());
}

TEST_F(DeviceDetailPictures, ADeviceThatCannotBeRead) {
    *family->failReads = true;
    // As in the test of the same failure above, host() is used because no value will come; the
    // pictures are taken once the notice is visible.
    host(QStringLiteral("d1"), 900);
    ASSERT_TRUE(waitUntil([&] { return shown("deviceDetailFailed"); }));
    for (const char* language : {"en", "pt"}) {
        setLocale(QString::fromLatin1(language));
        render(QStringLiteral("device-failed-%1").arg(QString::fromLatin1(language)));
    }
}

}  // namespace
}  // namespace murvello::testing
