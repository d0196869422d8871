/*
 * Checks CachedFamilyRepository from two sides. For reading, rows are put into the cache and the
 * settings table, and the watch streams must deliver the matching views. For changes, its methods
 * are called and the test looks at the cached rows, the queued mutations, the reasons given to the
 * sync, or what the server received. The "family.id" and "member.id" settings link the two, as
 * they choose the family to show and are needed before a rule set can be made. Stream values
 * arrive later, so they are polled for with eventually.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QUuid>

#include "core/auth/auth_failure.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/remote/cached_family_repository.h"
#include "core/store/family_cache.h"
#include "core/state/errors.h"
#include "features/onboarding/holder_onboarding_port.h"
#include "task_wait.h"
#include "remote_test_support.h"
#include "wait_until.h"

// The cached family repository: views of the cache, composed streams that
// follow the newest value of their source, changes through the outbox and
// the direct backend calls.

namespace murvello::testing {
namespace {

using local_backend::BackendServer;

// Turns seconds since the epoch into a UTC time: at(1000) is 00:16:40 on 1 January 1970. Small
// numbers are enough where only the order of events matters.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// The owner is a fixed text that matches no signed-in user, so a test must not expect to own this
// family.
CachedFamiliesCompanion family(const QString& id) {
    CachedFamiliesCompanion r;
    r.id = id;
    r.name = QStringLiteral("Família");
    r.ownerUserId = QStringLiteral("owner");
    return r;
}

// By default makes an active dependent without an account. Passing a userId is what makes the
// view's hasAccount true. The optional columns are set to an explicit empty value, not left
// unassigned.
CachedMembersCompanion member(const QString& id, const QString& familyId, const QString& name,
                              const QString& role = QStringLiteral("dependent"),
                              std::optional<QString> userId = std::nullopt) {
    CachedMembersCompanion r;
    r.id = id;
    r.familyId = familyId;
    r.userId = userId;
    r.role = role;
    r.status = QStringLiteral("active");
    r.displayName = name;
    r.birthYear = std::optional<std::int64_t>();
    r.inviteCode = std::optional<QString>();
    r.inviteExpiresAt = std::optional<QDateTime>();
    return r;
}

// Makes a device that is not revoked and is not this one. It is tied to a member and reaches its
// family only through that member, so the member must be in the same snapshot. The state is raw
// JSON text, which lets a test pass in the exact report it wants to see parsed.
CachedDevicesCompanion device(const QString& id, const QString& memberId, const QString& name,
                              const QString& state = QStringLiteral(R"({"state":"active"})")) {
    CachedDevicesCompanion r;
    r.id = id;
    r.familyMemberId = memberId;
    r.platform = QStringLiteral("windows");
    r.name = name;
    r.appVersion = std::optional<QString>();
    r.osVersion = std::optional<QString>();
    r.lastHeartbeatAt = std::optional<QDateTime>(at(1000));
    r.enforcementStateJson = state;
    r.activeRuleSetVersion = std::optional<std::int64_t>(3);
    r.isSelf = false;
    r.revokedAt = std::optional<QDateTime>();
    r.timeZone = std::optional<QString>();
    return r;
}

// Makes an event nobody has acknowledged yet. The time is in epoch seconds and decides the place
// in the list, where newer events come first.
CachedTamperEventsCompanion tamper(const QString& id, const QString& deviceId, qint64 when) {
    CachedTamperEventsCompanion r;
    r.id = id;
    r.deviceId = deviceId;
    r.kind = QStringLiteral("service_stopped");
    r.detailJson = QStringLiteral(R"({"by":"task manager"})");
    r.occurredAt = at(when);
    r.acknowledgedAt = std::optional<QDateTime>();
    return r;
}

// Builds the row in memory, so that the conversion to a view can be tested without a database.
CachedDevice row(const QString& state, const QString& platform = QStringLiteral("windows")) {
    CachedDevice d;
    d.id = QStringLiteral("d1");
    d.name = QStringLiteral("PC");
    d.platform = platform;
    d.enforcementStateJson = state;
    return d;
}

// Parses for comparison by content. The one check that depends on the order of the keys parses
// with Json instead.
json outboxValue(const PendingMutation& mutation) { return json::parse(mutation.valueJson.toStdString()); }

// Adds to the remote fixture a repository with a fixed clock and a rule set fetcher that records
// the ids it is asked for and answers false.
class RemoteFamily : public RemoteFixture {
protected:
    // The base set-up runs first, because the database and the services it prepares are used right
    // below.
    void SetUp() override {
        RemoteFixture::SetUp();
        // A fixed time lets a queued timestamp be compared as exact text. The 250 milliseconds
        // show that fractions of a second are kept.
        database->setClock([] { return QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0, 250), Qt::UTC); });
        fetched = std::make_shared<std::vector<QString>>();
        // The lambda shares ownership of the list through this copy, so it does not need the
        // fixture itself to record an id.
        auto log = fetched;
        repository = std::make_unique<CachedFamilyRepository>(
            *database, auth, runtime, sync, [log](QString id) -> QCoro::Task<bool> {
                log->push_back(id);
                // The lambda is no coroutine itself; it hands back the task of a static function.
                // A coroutine lambda would reach its captures through the lambda object, which
                // might be gone by the time it resumes.
                return answer(false);
            });
    }

    static QCoro::Task<bool> answer(bool value) { co_return value; }

    // Reads up to 100 waiting mutations without removing them, so a later call returns the earlier
    // rows again, followed by the new ones.
    std::vector<PendingMutation> outbox() { return await(database->queuedMutations(100)); }

    std::shared_ptr<std::vector<QString>> fetched;
    std::unique_ptr<CachedFamilyRepository> repository;
};

// A device's report may be broken, partial or of unknown form. Each part that cannot be read falls
// back on its own, and the view is still built.
TEST(RemoteFamilyViews, DeviceStateIsReadLeniently) {
    struct Case {
        const char* state;
        EnforcementStatus status;
        bool cleared;
        std::optional<AppliedParentalView> applied;
        std::optional<QStringList> grants;
    };
    // Text that is no JSON object gives an inactive device. "Cleared" needs both parental keys
    // present and null; a null id alone is not enough. A version of 3.5 is no whole number, so no
    // applied set is shown, though the state is still read. One grant that is not text discards
    // the whole list: ["a","b",3] gives none at all.
    const std::vector<Case> cases{
        {"{}", EnforcementStatus::inactive, false, std::nullopt, std::nullopt},
        {"not json", EnforcementStatus::inactive, false, std::nullopt, std::nullopt},
        {"[1]", EnforcementStatus::inactive, false, std::nullopt, std::nullopt},
        {R"({"state":"degraded","parental_rule_set_id":null,"parental_version":null})", EnforcementStatus::degraded,
         true, std::nullopt, std::nullopt},
        {R"({"state":"active","parental_rule_set_id":"rs","parental_version":3.5})", EnforcementStatus::active, false,
         std::nullopt, std::nullopt},
        {R"({"parental_rule_set_id":"rs","parental_version":4})", EnforcementStatus::inactive, false,
         AppliedParentalView{"rs", 4}, std::nullopt},
        {R"({"parental_rule_set_id":null})", EnforcementStatus::inactive, false, std::nullopt, std::nullopt},
        {R"({"active_grants":["a","b",3]})", EnforcementStatus::inactive, false, std::nullopt, std::nullopt},
        {R"({"active_grants":["a","b"]})", EnforcementStatus::inactive, false, std::nullopt, QStringList{"a", "b"}},
    };
    for (const auto& c : cases) {
        const DeviceView view = CachedFamilyRepository::toDeviceView(row(QString::fromUtf8(c.state)));
        EXPECT_EQ(view.enforcementStatus, c.status) << c.state;
        EXPECT_EQ(view.parentalCleared, c.cleared) << c.state;
        EXPECT_EQ(view.appliedParental, c.applied) << c.state;
        EXPECT_EQ(view.activeGrants, c.grants) << c.state;
    }
    // Reasons are treated more gently than grants: the number 2 becomes the text "2" and the list
    // survives. The "linux" platform shows as android, and a gate value the view does not know
    // becomes unknown.
    const DeviceView full = CachedFamilyRepository::toDeviceView(
        row(R"({"reasons":["sem permissão",2],"usage_access_granted":true,"telemetry_gate":"paused"})",
            QStringLiteral("linux")));
    EXPECT_EQ(full.platform, RulePlatform::android);
    EXPECT_EQ(full.reasons, (QStringList{"sem permissão", "2"}));
    EXPECT_EQ(full.usageAccessGranted, true);
    EXPECT_EQ(full.telemetryGate, TelemetryGateView::unknown);
}

// Fills the cache with two families and then changes only the "family.id" setting. The member list
// must switch with it, without a new subscription.
TEST_F(RemoteFamily, MembersFollowTheNewestFamilyId) {
    // The tablet is saved before the notebook, yet the notebook comes first in the view below, so
    // the order does not follow the order of saving.
    await(family_cache::saveFamilySnapshot(
        *database, {family("f1"), family("f2")},
        {member("m1", "f1", "Ana", "guardian", QStringLiteral("u1")), member("m2", "f1", "Bia"),
         member("m3", "f2", "Caio")},
        {device("d2", "m2", "Tablet"), device("d1", "m2", "Notebook")}));
    Collector<QList<FamilyMemberView>> members(repository->watchMembers());
    ASSERT_TRUE(eventually([&] { return !members.values.empty(); }));
    EXPECT_TRUE(members.last().isEmpty()) << "no family yet";

    await(database->putSetting("family.id", "f1"));
    ASSERT_TRUE(eventually([&] { return members.last().size() == 2; }));
    EXPECT_EQ(members.last()[0].displayName, "Ana");
    EXPECT_EQ(members.last()[0].role, MemberRole::guardian);
    EXPECT_TRUE(members.last()[0].hasAccount);
    ASSERT_EQ(members.last()[1].devices.size(), 2);
    EXPECT_EQ(members.last()[1].devices[0].name, "Notebook");

    // A later family id replaces the stream of the first one.
    await(database->putSetting("family.id", "f2"));
    // Size and name are checked together, since the first family's list may still be the last
    // value when polling begins.
    ASSERT_TRUE(eventually([&] { return members.last().size() == 1 && members.last()[0].displayName == "Caio"; }));
    await(database->putSetting("family.id", ""));
    ASSERT_TRUE(eventually([&] { return members.last().isEmpty(); }));

    Collector<std::optional<QString>> ids(repository->watchFamilyId());
    await(database->putSetting("family.id", "f1"));
    await(database->putSetting("member.id", "m1"));
    // Neither another setting nor the same family id written again may produce a value, so three
    // writes add just one entry to the list.
    await(database->putSetting("family.id", "f1"));
    settle(*database);
    ASSERT_TRUE(eventually([&] { return ids.values.size() == 2; }));
    // The two expected values are already here; settling once more gives a wrongly repeated one
    // the chance to arrive before the comparison.
    settle(*database);
    EXPECT_EQ(ids.values, (std::vector<std::optional<QString>>{std::nullopt, QStringLiteral("f1")}));
}

// The onboarding's Connect step waits for the first stored family id before
// it makes a family: a read that fails must end that wait with the failure.
TEST_F(RemoteFamily, AFamilyIdThatCannotBeReadEndsTheWaitForTheFirstValue) {
    // With the table gone, the read behind the family id stream has to fail.
    await(database->run([](Connection& c) { c.execute("DROP TABLE local_settings", {}); }));
    // The outer optional tells whether the wait ended with a value, the inner one whether that
    // value is a family id. "No family" would therefore fill the outer one, and the test could
    // tell it from a failure.
    std::optional<std::optional<QString>> id;
    std::exception_ptr error;
    // The task writes its outcome through the two pointers, so both variables are declared before
    // it and outlive it.
    auto waiting = captureTask<std::optional<QString>>(firstFamilyId(repository->watchFamilyId()), &id, &error);
    ASSERT_TRUE(waitUntil([&] { return id.has_value() || error != nullptr; }))
        << "the first family id (or its failure) never came";
    EXPECT_FALSE(id.has_value());
    EXPECT_NE(error, nullptr);
}

// Builds up one device's detail step by step from its row, its assigned rule sets and its tamper
// events. After each change the view must show the new part and keep the others.
TEST_F(RemoteFamily, DeviceDetailFollowsTheNewestDeviceAssignmentsAndEvents) {
    Collector<DeviceDetailView> detail(repository->watchDevice("d1"));
    ASSERT_TRUE(eventually([&] { return !detail.values.empty(); }));
    EXPECT_EQ(detail.last().device.name, "Aparelho");
    EXPECT_EQ(detail.last().device.reasons, QStringList{"Este aparelho ainda não sincronizou."});

    await(family_cache::saveFamilySnapshot(*database, {family("f1")}, {member("m2", "f1", "Bia")},
                                           {device("d1", "m2", "Notebook")}));
    ASSERT_TRUE(eventually([&] { return detail.last().device.name == "Notebook"; }));

    RuleSetDocument document;
    document.rulesetId = "rs1";
    document.rules = {};
    // No name is given, which is why the summary is listed as "Conjunto de regras".
    await(database->upsertRuleSet(document, RuleSetUpsertOptions{false, std::nullopt, std::nullopt,
                                                                 QStringLiteral("server"), std::nullopt}));
    await(family_cache::addAssignment(*database, "d1", "rs1"));
    // This assignment points to a set that is not stored. It is left out of the view, so the list
    // holds one entry and not two.
    await(family_cache::addAssignment(*database, "d1", "not-here"));
    ASSERT_TRUE(eventually([&] { return detail.last().ruleSets.size() == 1; }));
    EXPECT_EQ(detail.last().ruleSets[0].name, "Conjunto de regras");
    EXPECT_EQ(detail.last().device.name, "Notebook");

    await(family_cache::saveTamperEvents(*database, {tamper("t1", "d1", 100), tamper("t2", "d1", 200)}));
    ASSERT_TRUE(eventually([&] { return detail.last().tamperRecords.size() == 2; }));
    // The event at 200 comes before the one at 100: newest first.
    EXPECT_EQ(detail.last().tamperRecords[0].id, "t2");
    EXPECT_EQ(detail.last().tamperRecords[0].detail, (Json{{"by", "task manager"}}));

    // The device row changing again still reaches the view, with the rest kept.
    await(family_cache::saveFamilySnapshot(*database, {family("f1")}, {member("m2", "f1", "Bia")},
                                           {device("d1", "m2", "Notebook novo", R"({"state":"degraded"})")}));
    // All three parts are awaited in one condition, because a view with the new name but without
    // its events or rule sets would be wrong.
    ASSERT_TRUE(eventually([&] {
        return detail.last().device.name == "Notebook novo" && detail.last().tamperRecords.size() == 2 &&
               detail.last().ruleSets.size() == 1;
    }));
    EXPECT_EQ(detail.last().device.enforcementStatus, EnforcementStatus::degraded);

    // The assigned set that was missing is fetched on request.
    EXPECT_FALSE(await(repository->ensureRuleSetLocally("not-here")));
    // This set is already in the database, so the answer is true without the fetcher; its log
    // holds only the missing id.
    EXPECT_TRUE(await(repository->ensureRuleSetLocally("rs1")));
    EXPECT_EQ(*fetched, std::vector<QString>{"not-here"});

    // Once the missing set is stored, its summary joins the view.
    document.rulesetId = "not-here";
    // The assignment made earlier is still there, so storing the set is enough; nothing has to be
    // assigned again.
    await(database->upsertRuleSet(document, RuleSetUpsertOptions{false, std::nullopt, QStringLiteral("Escola"),
                                                                 QStringLiteral("server"), std::nullopt}));
    ASSERT_TRUE(eventually([&] { return detail.last().ruleSets.size() == 2; }));
}

// First checks that a missing family or member stops the work before anything is written, then
// follows a new set into the database, the outbox and the assignments.
TEST_F(RemoteFamily, ParentalRuleSetIsStoredQueuedAndAssigned) {
    EXPECT_EQ(failureAs<AuthFailure>(repository->createParentalRuleSet("$argon2id$h", "d1", "Regras de PC", "u1"))
                  .code(),
              QStringLiteral("no_family"));
    await(database->putSetting("family.id", "f1"));
    // The family id is there now but the member id is not, and the call still fails. Both are
    // needed, because the set is saved with its family and its owner.
    EXPECT_EQ(failureAs<AuthFailure>(repository->createParentalRuleSet("$argon2id$h", "d1", "Regras de PC", "u1"))
                  .message(),
              QStringLiteral("Crie a família antes de montar as regras de um aparelho."));
    EXPECT_TRUE(await(database->allRuleSets()).empty());
    EXPECT_TRUE(outbox().empty());

    await(database->putSetting("member.id", "m1"));
    const QString id = await(repository->createParentalRuleSet("$argon2id$h", "d1", "Regras de PC", "u1"));
    // The id is made on the device, so the set can be stored and queued without waiting for the
    // server.
    EXPECT_FALSE(QUuid::fromString(id).isNull());

    const auto stored = await(database->ruleSetRow(id));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->origin, "local");
    EXPECT_EQ(stored->mode, "parental");
    EXPECT_EQ(stored->version, 1);
    // The set is assigned to d1 through the assignments, yet this flag on the stored row stays
    // false.
    EXPECT_FALSE(stored->assignedToDevice);
    EXPECT_EQ(stored->name, QStringLiteral("Regras de PC"));
    const auto document = await(database->ruleSetById(id));
    ASSERT_TRUE(document && document->parentalPin);
    // The caller passes a finished hash, which is stored exactly as given.
    EXPECT_EQ(document->parentalPin->argon2Hash, QStringLiteral("$argon2id$h"));
    EXPECT_EQ(document->friction.type, FrictionType::pin);

    // The set comes first in the queue; the PIN and the assignment both refer to it by id and
    // follow it.
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].entityType, "rule_set");
    // The hash is not part of this value, where the friction says only "pin"; it travels in the
    // next row.
    EXPECT_EQ(outboxValue(rows[0])["value"].dump(),
              json::parse(R"({"id":")" + id.toStdString() +
                          R"(","family_id":"f1","owner_member_id":"m1","name":"Regras de PC","mode":"parental",)"
                          R"("schema_version":2,"friction":{"type":"pin"},"default_action":"allow"})")
                  .dump());
    EXPECT_EQ(Json::parse(rows[0].valueJson.toStdString())["value"].begin().key(), "id") << "keys keep their order";
    EXPECT_EQ(rows[1].entityType, "rule_set_pin");
    // The PIN is signed with the user id u1, whereas the set's owner is the member id m1. The two
    // are different ids and must not be swapped.
    EXPECT_EQ(outboxValue(rows[1])["value"],
              (json{{"rule_set_id", id.toStdString()}, {"argon2_hash", "$argon2id$h"}, {"set_by", "u1"}}));
    EXPECT_EQ(rows[2].entityType, "device_rule_assignment");
    // The entity id joins the device and the rule set, here "d1/" and the new id.
    EXPECT_EQ(rows[2].entityId, "d1/" + id);
    EXPECT_EQ(rows[2].op, "insert");
    EXPECT_EQ(outboxValue(rows[2])["value"], (json{{"device_id", "d1"}, {"rule_set_id", id.toStdString()}}));
    EXPECT_EQ(await(family_cache::watchAssignments(*database, "d1").get()).size(), 1);
    // Three queued rows lead to a single request to sync.
    EXPECT_EQ(sync->reasons, std::vector<QString>{"atribuição de conjunto"});
}

// Each change must be seen at once in the cache, wait in the outbox and ask for a sync, whatever
// becomes of that sync.
TEST_F(RemoteFamily, RevocationAndAcknowledgementAreMarkedQueuedAndSynced) {
    await(family_cache::saveFamilySnapshot(*database, {family("f1")}, {member("m2", "f1", "Bia")},
                                           {device("d1", "m2", "Notebook")}));
    await(family_cache::saveTamperEvents(*database, {tamper("t1", "d1", 100)}));
    sync->fail = true;  // a failed sync never fails the change

    await(repository->revokeDevice("d1"));
    EXPECT_TRUE(await(family_cache::deviceById(*database, "d1"))->revokedAt.has_value());

    await(repository->acknowledgeTamper("t1"));  // signed out: no "acknowledged_by"
    // Lets the work still under way finish before the queue is counted.
    settle(*database);
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].entityType, "device");
    EXPECT_EQ(rows[0].field, QStringLiteral("revoked_at"));
    // This is the fixture's fixed time written as text, down to the 250 milliseconds.
    EXPECT_EQ(outboxValue(rows[0])["value"], "2026-03-02T10:00:00.250Z");
    EXPECT_EQ(rows[1].entityType, "tamper_event");
    EXPECT_EQ(rows[1].field, QStringLiteral("acknowledged_at"));
    EXPECT_TRUE(await(family_cache::watchTamperEvents(*database, "d1").get())[0].acknowledgedAt.has_value());
    EXPECT_EQ(sync->reasons, (std::vector<QString>{"aparelho revogado", "tentativa de burla reconhecida"}));

    const QString user = signIn();
    await(family_cache::saveTamperEvents(*database, {tamper("t2", "d1", 200)}));
    await(repository->acknowledgeTamper("t2"));
    const auto more = outbox();
    // The two rows from before are still queued. Acknowledging while signed in adds two more, the
    // time and then the user, so the author is at index 3.
    ASSERT_EQ(more.size(), 4);
    EXPECT_EQ(more[3].field, QStringLiteral("acknowledged_by"));
    EXPECT_EQ(outboxValue(more[3])["value"], user.toStdString());
}

// Goes through what stops an invite, then a normal one, then one whose details cannot be looked
// up.
TEST_F(RemoteFamily, InvitesNeedAFamilyAndLookTheCodeUp) {
    EXPECT_EQ(failureAs<AuthFailure>(repository->createInvite("Bia", std::nullopt)).code(), QStringLiteral("no_family"));
    await(database->putSetting("family.id", ""));
    EXPECT_EQ(failureAs<AuthFailure>(repository->createInvite("Bia", QStringLiteral("m2"))).code(),
              QStringLiteral("no_family"));
    EXPECT_EQ(restRequests(), 0);

    await(database->putSetting("family.id", "f1"));
    // The family id is set at this point, so the failure can only come from local mode. The empty
    // fetcher is enough, as no rule set is fetched.
    CachedFamilyRepository local(*database, localAuth(), backend::BackendRuntime::local({}), sync, {});
    EXPECT_EQ(failureAs<AuthFailure>(local.createInvite("Bia", QStringLiteral("m2"))).message(),
              QStringLiteral("Conecte o app à nuvem para gerar um código."));

    signIn();
    server.setRpc("create_invite", [](const json&) { return BackendServer::rpcResult("K7Q2M9"); });
    // The create_invite call returns only the code. The expiry comes from this row, which carries
    // the same code.
    server.setTable("family_members",
                    json::array({{{"id", "m2"}, {"invite_code", "K7Q2M9"},
                                  {"invite_expires_at", "2026-03-03T10:00:00.123456+00:00"}}}));
    const FamilyInvite invite = await(repository->createInvite("  Bia  ", QStringLiteral("m2")));
    EXPECT_EQ(invite.code, "K7Q2M9");
    EXPECT_EQ(invite.memberId, "m2");
    // The server's .123456 seconds become 123 milliseconds; the finer digits are cut off.
    EXPECT_EQ(invite.expiresAt, QDateTime(QDate(2026, 3, 3), QTime(10, 0, 0, 123), Qt::UTC));
    // The spaces around the name are removed before it is sent.
    EXPECT_EQ(server.rpcCalls("create_invite").back(),
              (json{{"p_family_id", "f1"}, {"p_display_name", "Bia"}, {"p_member_id", "m2"}}));

    // A failed look-up keeps the code and what was known.
    server.http().setFault("GET", "/rest/v1/family_members", local_backend::HttpFault::ServerError);
    // The code is still created, since only the read of the members fails. The member id is the
    // one passed in, and the expiry stays unknown.
    const FamilyInvite bare = await(repository->createInvite("Caio", QStringLiteral("m3")));
    EXPECT_EQ(bare.code, "K7Q2M9");
    EXPECT_EQ(bare.memberId, "m3");
    EXPECT_FALSE(bare.expiresAt.has_value());
    EXPECT_EQ(sync->reasons, (std::vector<QString>{"convite criado", "convite criado"}));
}

// These calls go straight to the backend and not through the outbox, so they need a backend
// configured; answers and feedback need a signed-in user as well.
TEST_F(RemoteFamily, TimeAnswersExtraTimeAndFeedbackGoToTheBackend) {
    CachedFamilyRepository local(*database, localAuth(), backend::BackendRuntime::local({}), sync, {});
    EXPECT_EQ(failureAs<SupervisionUnavailable>(local.answerTimeRequest(true, "tr1")).reason(),
              SupervisionUnavailableReason::localMode);
    EXPECT_EQ(failureAs<SupervisionUnavailable>(repository->answerTimeRequest(true, "tr1")).reason(),
              SupervisionUnavailableReason::signedOut);
    // Extra time reports local mode with a StateError, not with SupervisionUnavailable as the
    // answer to a time request does.
    EXPECT_EQ(failureAs<StateError>(local.grantExtraTime("d1", 15, DomainTarget{"*.games.com"})).message(),
              QString::fromUtf8(backend::kLocalModeMessage));
    EXPECT_EQ(restRequests(), 0);

    // Signed out, the command still goes, without its author.
    server.setTable("device_commands");
    await(repository->grantExtraTime("d1", 15, DomainTarget{"*.games.com"}));
    EXPECT_EQ(failureAs<AuthFailure>(repository->sendFeedback("Ideia", "Texto")).code(), QStringLiteral("no_session"));

    const QString user = signIn();
    await(repository->grantExtraTime("d1", 30, AppTarget{RulePlatform::windows, "game.exe", std::nullopt}));
    const json commands = server.table("device_commands");
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0]["cmd"], "grant_time");
    EXPECT_EQ(commands[0]["params"], (json{{"minutes", 15}, {"target", {{"type", "domain"}, {"pattern", "*.games.com"}}}}));
    EXPECT_TRUE(commands[0]["created_by"].is_null());
    // The table shows null both for a key sent as null and for one not sent, so the request body
    // is checked to prove that the key was left out.
    EXPECT_FALSE(json::parse(server.http().requests("POST", "/rest/v1/device_commands")[0].body.toStdString())
                     .contains("created_by"));
    EXPECT_EQ(commands[1]["created_by"], user.toStdString());

    server.setRpc("answer_time_request", [](const json&) {
        return BackendServer::rpcResult({{"id", "tr1"}, {"status", "approved"}, {"error", "already_answered"}});
    });
    // The reply has a status as well as an error, and the error must still reach the caller.
    EXPECT_EQ(await(repository->answerTimeRequest(false, "tr1")).error, TimeRequestAnswerError::alreadyAnswered);
    EXPECT_EQ(server.rpcCalls("answer_time_request")[0], (json{{"p_request_id", "tr1"}, {"p_grant", false}}));
    server.setRpc("answer_time_request",
                  [](const json&) { return BackendServer::restError(400, "P0001", "pedido inexistente"); });
    const auto refused = failureAs<SupervisionUnavailable>(repository->answerTimeRequest(true, "tr9"));
    EXPECT_EQ(refused.reason(), SupervisionUnavailableReason::serverError);
    // The server's own error code is kept in the failure, next to the general reason.
    EXPECT_EQ(refused.code(), QStringLiteral("P0001"));

    server.setTable("feedback");
    // Title and body are trimmed at both ends, the line break included, while the spaces between
    // words stay.
    await(repository->sendFeedback("  Ideia ", "\n Mais temas escuros  "));
    json feedback = server.table("feedback")[0];
    feedback.erase("id");  // the backend's own id and stamp
    feedback.erase("created_at");
    EXPECT_EQ(feedback,
              (json{{"user_id", user.toStdString()}, {"title", "Ideia"}, {"body", "Mais temas escuros"}}));
}

}  // namespace
}  // namespace murvello::testing
