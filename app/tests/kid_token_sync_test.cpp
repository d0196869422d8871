/*
 * Drives the kid's token sync cycle by cycle and looks at what reached the backend, the adapter,
 * the database and the store. A cycle pulls and applies the rule sets, carries out the guardian's
 * pending commands, and sends and fetches coin rows; a rejected token or a pause cuts out part of
 * that. The digest of the last accepted answer, the record of grants, the coin cursor and the
 * pause mark live in the settings, so one cycle steers the next. One fixture uses canned answers
 * with a clock and timers moved by hand; the other runs pairing and sync on the backend's own
 * procedures.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "core/kid/granted_commands.h"
#include "core/kid/kid_coin_dao.h"
#include "core/kid/kid_pairing_service.h"
#include "core/kid/token_sync_service.h"
#include "enforcement_test_support.h"
#include "kid_fake_adapter.h"
#include "kid_test_support.h"
#include "servers/procedures/backend_procedures.h"
#include "wait_until.h"

namespace murvello {
namespace {

using namespace kid_test;
using murvello::testing::waitUntil;

// The same text is served by the backend and hashed in the expectations, so the documents are
// dumped once here and not formatted again.
std::string compact(const std::vector<RuleSetDocument>& docs) {
    Json array = Json::array();
    for (const auto& d : docs) array.push_back(d.toJson());
    return array.dump();
}

QString sha256(const std::string& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex());
}

class KidTokenSyncTest : public ::testing::Test, public KidFixture {
protected:
    // Leaves a paired computer with nothing to do: no rule sets, no commands, no coin rows from
    // the backend. A test replaces the answers it cares about, and the rest of the cycle stays
    // quiet.
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        loadStore();
        await(store->savePairing("dev-1", "TOKEN", "fam-1", "mem-1", utc(2026, 3, 1)));
        backend.answer("device_rulesets_by_token", json::array());
        backend.answer("device_pending_commands", json::array());
        backend.answer("device_ack_command", nullptr);
        backend.answer("device_member_coin_events", {{"events", json::array()}, {"has_more", false}});
        // Accepts whatever ids are sent, so a push normally runs until no row is pending.
        backend.server.setRpc("device_report_coin_events", [](const json& params) {
            json accepted = json::array();
            for (const auto& e : params["p_events"]) accepted.push_back(e["id"]);
            return BackendServer::rpcResult({{"accepted", accepted}, {"refused", json::array()}});
        });
        service = makeService(backend.gateway);
    }
    // Services made here share the fixture's store, adapter and timer source, so the pending
    // timers of two services show up in one list. An empty platform makes a service that does not
    // sync; an empty period leaves the default one in force.
    std::unique_ptr<TokenSyncService> makeService(std::shared_ptr<KidCloudGateway> gateway,
                                                  std::optional<TokenSyncPlatform> platform = TokenSyncPlatform::windows,
                                                  std::optional<std::chrono::milliseconds> period = std::nullopt) {
        TokenSyncSetup setup;
        setup.period = period;
        // The fixture owns the database, so this pointer has an empty deleter and does not free
        // it.
        setup.database = std::shared_ptr<AppDatabase>(db.get(), [](AppDatabase*) {});
        setup.adapter = adapter;
        setup.store = store;
        setup.gateway = std::move(gateway);
        setup.platform = platform;
        setup.applyLocalDocuments = [this]() { return applyAssigned(db.get(), adapter.get()); };
        setup.refreshBlocklists = [this] { ++refreshes; };
        setup.backendUrl = "https://backend.example";
        setup.publishableKey = "pk";
        setup.clock = clock.clock();
        setup.timers = timers;
        return std::make_unique<TokenSyncService>(setup);
    }
    // Serves the text byte for byte, because the digest is taken over the rule sets as they
    // arrive.
    void serveRuleSets(const std::string& raw) {
        backend.server.setRpc("device_rulesets_by_token", [raw](const json&) {
            return HttpResponse::json(200, QByteArray::fromStdString(raw));
        });
    }
    void sync() { await(service->syncNow()); }
    // The count runs over the whole test: replacing a procedure's answer does not set it back to
    // zero.
    int calls(const char* procedure) { return backend.calls(procedure).size(); }
    // Ids count from 1000 so that they keep four digits and sort as text in the order of their
    // times, which are one second apart from 08:00:00. The first default id is lesson|l1000.
    void seedPending(int count, const QString& prefix = "lesson|l") {
        KidCoinDao dao(*db);
        for (int i = 0; i < count; ++i)
            await(dao.insertEvent(prefix + QString::number(1000 + i), KidCoinKind::lesson, "2026-03-01", 10, prefix + QString::number(i),
                                  utc(2026, 3, 1, 8).addSecs(i)));
    }

    KidBackend backend;
    std::shared_ptr<FakeKidAdapter> adapter = std::make_shared<FakeKidAdapter>();
    std::shared_ptr<enforcement_test::ManualTimerSource> timers = std::make_shared<enforcement_test::ManualTimerSource>();
    ManualClock clock;
    // Declared after the adapter, timers and clock it uses, so it is destroyed before them; the
    // database in the base class goes later still.
    std::unique_ptr<TokenSyncService> service;
    int refreshes = 0;
};

TEST_F(KidTokenSyncTest, RuleSetsAreAppliedOnceAndThenUnchangedByDigest) {
    const std::string raw = compact({parentalSet("ps-1", ParentalPin{"$argon2id$x", false, std::nullopt})});
    serveRuleSets(raw);
    sync();
    ASSERT_EQ(adapter->applied.size(), 1u);
    EXPECT_EQ(adapter->applied[0].rulesetId, "ps-1");
    EXPECT_EQ(refreshes, 1);
    // The digest covers the sets' raw text and the verifiers fetched for them. This set brings its
    // own verifier, so pin_hashes is empty and nothing is fetched.
    EXPECT_EQ(setting(*db, kid_keys::rulesetsSourceSha), sha256(R"({"rulesets":)" + raw + R"(,"pin_hashes":{}})"));
    EXPECT_EQ(calls("device_fetch_pin_hash"), 0);
    // The service learnt the backend and the token on the way.
    ASSERT_EQ(adapter->cloudConfigs.size(), 1u);
    EXPECT_EQ(adapter->cloudConfigs[0].token, "TOKEN");
    EXPECT_TRUE(store->link().profile->nativeLinked);

    // The same answer gives the same digest, so this cycle neither applies nor refreshes the
    // blocklists. The backend settings are not sent to the adapter a second time either.
    sync();
    EXPECT_EQ(adapter->applied.size(), 1u);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(adapter->cloudConfigs.size(), 1u);

    // A matching digest is not enough by itself: with the applied document gone, the same answer
    // has to be applied again.
    await(db->clearAppliedDocument());
    sync();
    EXPECT_EQ(adapter->applied.size(), 2u);
}

TEST_F(KidTokenSyncTest, AMissingPinVerifierIsFetchedOnceAndAnEmptyOneFailsThePull) {
    // The pin is marked present but comes without its verifier, which makes the sync ask for it by
    // the set's id.
    const std::string raw = compact({parentalSet("ps-1", ParentalPin{std::nullopt, true, QString("mem-g")})});
    serveRuleSets(raw);
    backend.answer("device_fetch_pin_hash", "$argon2id$fetched");
    sync();
    ASSERT_EQ(calls("device_fetch_pin_hash"), 1);
    EXPECT_EQ(backend.calls("device_fetch_pin_hash")[0], json({{"p_device_token", "TOKEN"}, {"p_rule_set_id", "ps-1"}}));
    const auto stored = await(db->assignedRuleSets());
    ASSERT_EQ(stored.size(), 1u);
    // The fetched verifier fills the gap, while the presence mark and the member who set the PIN
    // stay as they were pulled.
    EXPECT_EQ(stored[0].parentalPin->argon2Hash, "$argon2id$fetched");
    EXPECT_TRUE(stored[0].parentalPin->present);
    EXPECT_EQ(stored[0].parentalPin->setBy, "mem-g");
    // The fetched verifier is part of the digest, so a new PIN changes the digest even when the
    // sets' text stays the same.
    EXPECT_EQ(setting(*db, kid_keys::rulesetsSourceSha),
              sha256(R"({"rulesets":)" + raw + R"(,"pin_hashes":{"ps-1":"$argon2id$fetched"}})"));

    // With the digest and the applied document removed, the next cycle cannot take the answer as
    // unchanged and goes through the whole pull again.
    await(db->removeSetting(QString::fromLatin1(kid_keys::rulesetsSourceSha)));
    await(db->clearAppliedDocument());
    backend.answer("device_fetch_pin_hash", "");
    const auto before = adapter->applied.size();
    sync();
    // The pull fails as a whole: nothing is applied and no digest is written, so a later cycle
    // starts over.
    EXPECT_EQ(adapter->applied.size(), before);
    EXPECT_EQ(setting(*db, kid_keys::rulesetsSourceSha), std::nullopt);
}

TEST_F(KidTokenSyncTest, ARefusedDocumentKeepsTheOldDigestSoItIsPulledAgain) {
    serveRuleSets(compact({parentalSet("ps-1")}));
    sync();
    const auto first = setting(*db, kid_keys::rulesetsSourceSha);
    ASSERT_TRUE(first.has_value());
    RuleSetDocument changed = parentalSet("ps-1");
    changed.version = 4;
    serveRuleSets(compact({changed}));
    // The backend's answer is good here and the adapter turns it down, which has to leave the
    // digest as it was.
    adapter->applyError = QStringLiteral("invalid_document");
    sync();
    // If the new digest were stored now, the next cycle would find the answer unchanged and
    // version 4 would not reach the adapter.
    EXPECT_EQ(setting(*db, kid_keys::rulesetsSourceSha), first);
    adapter->applyError.reset();
    // The backend's answer has not changed since the refusal; the old digest alone makes this
    // cycle apply it.
    sync();
    EXPECT_NE(setting(*db, kid_keys::rulesetsSourceSha), first);
    EXPECT_EQ(adapter->applied.back().version, 4);
}

TEST_F(KidTokenSyncTest, GrantCommandsBecomeAllowRulesAndAreAcknowledged) {
    serveRuleSets(compact({parentalSet("ps-1")}));
    const json target{{"type", "app"}, {"platform", "windows"}, {"identifier", "game.exe"}};
    // Of the six entries, c1 can be carried out, and c0 and c61 have minutes out of range. The
    // unknown command, the numeric id and the bare string are passed over without an
    // acknowledgement, which leaves three acknowledgements.
    backend.answer("device_pending_commands",
                   json::array({{{"id", "c1"}, {"cmd", "grant_time"}, {"params", {{"minutes", 15}, {"target", target}}}},
                                {{"id", "c0"}, {"cmd", "grant_time"}, {"params", {{"minutes", 0}, {"target", target}}}},
                                {{"id", "c61"}, {"cmd", "grant_time"}, {"params", {{"minutes", 61}, {"target", target}}}},
                                {{"id", "x"}, {"cmd", "reboot"}},
                                {{"id", 5}, {"cmd", "grant_time"}},
                                "junk"}));
    sync();
    const auto sets = await(db->assignedRuleSets());
    const auto grant = sets.at(0).ruleById("grant-c1");
    ASSERT_TRUE(grant.has_value());
    EXPECT_EQ(grant->action, RuleAction::allow);
    EXPECT_EQ(grant->priority, 100);
    EXPECT_EQ(grant->source, "guardian");
    // The minutes run from the moment the command is carried out: at 12:00 by the test's clock, a
    // grant of 15 ends at 12:15.
    EXPECT_EQ(grant->expiresAt, clock.now->addSecs(15 * 60));
    // Adding the rule raises the set's version from 3 to 4, and the adapter gets the changed
    // document in the same cycle.
    EXPECT_EQ(sets.at(0).version, 4);
    EXPECT_TRUE(adapter->applied.back().ruleById("grant-c1").has_value());
    const auto acks = backend.calls("device_ack_command");
    ASSERT_EQ(acks.size(), 3);
    // A grant that worked is acknowledged without p_error; one that cannot be carried out names
    // its error there, so it is settled as well.
    EXPECT_EQ(acks[0], json({{"p_device_token", "TOKEN"}, {"p_command_id", "c1"}}));
    EXPECT_EQ(acks[1]["p_error"], "invalid_params");
    EXPECT_EQ(acks[2]["p_error"], "invalid_params");

    // Delivered again: acknowledged again, nothing added. The pull of the
    // same sets keeps the unexpired grant.
    sync();
    // Three more acknowledgements make six, while the version stays at 4 because the rule is there
    // already.
    EXPECT_EQ(backend.calls("device_ack_command").size(), 6);
    EXPECT_EQ(await(db->assignedRuleSets()).at(0).version, 4);

    // No parental set assigned at all.
    RuleSetDocument personal = parentalSet("own-1");
    // A grant is added to a parental set. With a personal one alone there is nowhere to put it,
    // and the command is answered with an error.
    personal.mode = RuleSetMode::personal;
    serveRuleSets(compact({personal}));
    backend.answer("device_pending_commands",
                   json::array({{{"id", "c2"}, {"cmd", "grant_time"}, {"params", {{"minutes", 10}, {"target", target}}}}}));
    sync();
    EXPECT_EQ(backend.calls("device_ack_command").last()["p_error"], "no_parental_set");
}

// Every acknowledgement is refused until the grant's minutes are over; the
// guardian's next edit is pulled, which drops the expired rule, and the
// command comes again: the child gets no second grant, and once the backend
// takes the acknowledgement the command is done.
TEST_F(KidTokenSyncTest, AGrantWhoseAcknowledgementIsLostIsNotGivenAgainOnceItsMinutesAreOver) {
    serveRuleSets(compact({parentalSet("ps-1")}));
    const json target{{"type", "app"}, {"platform", "windows"}, {"identifier", "game.exe"}};
    backend.answer("device_pending_commands",
                   json::array({{{"id", "c1"}, {"cmd", "grant_time"}, {"params", {{"minutes", 15}, {"target", target}}}}}));
    // The grant itself succeeds and just its acknowledgement fails, so the backend goes on
    // delivering the command.
    backend.refuse("device_ack_command", "XX000", 503);
    sync();
    ASSERT_TRUE(adapter->applied.back().ruleById("grant-c1").has_value());
    // The grant is made at 12:00 and ends at 12:15; any allow rule that ends later must come from
    // a second grant.
    const QDateTime end = clock.now->addSecs(15 * 60);

    // Counts allow rules that end after `instant`, in the documents handed to the adapter so far
    // as well as in the stored sets, so a second grant shows even if a later document replaced it.
    // The comparison is strict: the first grant ends exactly at `end` and is not counted.
    auto grantsAfter = [&](const QDateTime& instant) {
        int live = 0;
        for (const auto& document : adapter->applied)
            for (const auto& rule : document.rules)
                live += rule.action == RuleAction::allow && rule.expiresAt && *rule.expiresAt > instant ? 1 : 0;
        for (const auto& document : await(db->assignedRuleSets()))
            for (const auto& rule : document.rules)
                live += rule.action == RuleAction::allow && rule.expiresAt && *rule.expiresAt > instant ? 1 : 0;
        return live;
    };

    // At 12:20 the grant of 12:00 is over, so the pull of version 5 no longer carries its rule
    // over. The rule's absence can then not tell a new command from one already carried out; the
    // separate record does. A second grant would end at 12:35 and be counted.
    clock.advanceSeconds(20 * 60);
    RuleSetDocument edited = parentalSet("ps-1");
    edited.version = 5;
    serveRuleSets(compact({edited}));
    sync();
    sync();
    EXPECT_EQ(adapter->applied.back().version, 5);
    EXPECT_FALSE(adapter->applied.back().ruleById("grant-c1").has_value());
    EXPECT_EQ(grantsAfter(end), 0);
    // One attempt in each of the three cycles: the acknowledgement is tried again although the
    // grant is not.
    EXPECT_EQ(backend.calls("device_ack_command").size(), 3);

    // Accepted at last: acknowledged once more, nothing granted.
    backend.answer("device_ack_command", nullptr);
    sync();
    EXPECT_EQ(backend.calls("device_ack_command").size(), 4);
    // The late acknowledgement has no p_error, as the command was carried out when it first came.
    EXPECT_EQ(backend.calls("device_ack_command").last(), json({{"p_device_token", "TOKEN"}, {"p_command_id", "c1"}}));
    EXPECT_EQ(grantsAfter(end), 0);
    // Once accepted, the record of it is not kept.
    EXPECT_EQ(setting(*db, GrantedCommands::settingKey), std::nullopt);
}

// A carried-out grant is remembered until its acknowledgement is taken, or for
// a day at most: no command stays pending longer.
TEST_F(KidTokenSyncTest, ACarriedOutGrantIsRememberedForADayAtMost) {
    GrantedCommands granted(*db);
    const QDateTime at = *clock.now;
    await(granted.record("c1", at));
    await(granted.record("c2", at.addSecs(3600)));
    // The day is counted from the recorded instant and its end is open: one second before 24 hours
    // the record counts, at 24 hours it does not.
    EXPECT_TRUE(await(granted.contains("c1", at.addSecs(24 * 3600 - 1))));
    EXPECT_FALSE(await(granted.contains("c1", at.addSecs(24 * 3600))));
    // Forgetting c2 leaves c1 in place. c1 is still found at two hours, so asking about it at 24
    // hours did not remove it.
    await(granted.forget("c2", at.addSecs(2 * 3600)));
    EXPECT_FALSE(await(granted.contains("c2", at.addSecs(2 * 3600))));
    EXPECT_TRUE(await(granted.contains("c1", at.addSecs(2 * 3600))));
    // A record that does not read counts as none.
    putSetting(*db, GrantedCommands::settingKey, "{not json");
    EXPECT_FALSE(await(granted.contains("c1", at)));
}

TEST_F(KidTokenSyncTest, CoinRowsGoUpInBatchesOfAHundred) {
    // 150 rows make one full batch of 100 and a rest of 50.
    seedPending(150);
    KidCoinDao dao(*db);
    // This row is an hour older than the others and would lead the first batch if it were
    // reported. It is not: the first event sent is l1000, and the row keeps no sync stamp without
    // counting as pending.
    await(dao.insertEvent("lesson_done|x", KidCoinKind::lessonDone, "2026-03-01", 0, "l", utc(2026, 3, 1, 7)));
    sync();
    const auto reports = backend.calls("device_report_coin_events");
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0]["p_events"].size(), 100u);
    EXPECT_EQ(reports[1]["p_events"].size(), 50u);
    // An event goes up with its id, minutes and instant; the kind, day and source are not sent.
    EXPECT_EQ(reports[0]["p_events"][0], json({{"id", "lesson|l1000"}, {"minutes", 10}, {"occurred_at", "2026-03-01T08:00:00Z"}}));
    EXPECT_TRUE(await(dao.pendingUpload(1000)).isEmpty());
    EXPECT_FALSE(await(dao.eventById("lesson_done|x"))->syncedAt.has_value());
}

TEST_F(KidTokenSyncTest, APushStopsWhenTheAnswerLeavesRowsOutOrStampsNothing) {
    // 201 rows would fill two batches and leave one row over, so a single report shows that the
    // push stopped early.
    seedPending(201);
    // One id of the hundred is neither accepted nor refused: stop.
    backend.server.setRpc("device_report_coin_events", [](const json& params) {
        json accepted = json::array();
        json refused = json::array();
        // Starting at 1 leaves the first event out of the answer. The second is refused with a
        // number as its reason, and the other 98 are accepted.
        for (std::size_t i = 1; i < params["p_events"].size(); ++i) {
            if (i == 1) refused.push_back({{"id", params["p_events"][i]["id"]}, {"reason", 42}});
            else accepted.push_back(params["p_events"][i]["id"]);
        }
        return BackendServer::rpcResult({{"accepted", accepted}, {"refused", refused}});
    });
    sync();
    EXPECT_EQ(calls("device_report_coin_events"), 1);
    KidCoinDao dao(*db);
    // l1001 is the second row of the batch; its numeric reason is kept as text.
    EXPECT_EQ(await(dao.eventById("lesson|l1001"))->refusedReason, "42");

    // A hostile answer naming a hundred ids of no pending row would repeat the
    // same batch for ever: one batch, nothing stamped.
    backend.server.setRpc("device_report_coin_events", [](const json&) {
        // As many ids as were sent, so the count alone looks like a full answer; the push has to
        // see that none of its own rows was stamped.
        json accepted = json::array();
        for (int i = 0; i < 100; ++i) accepted.push_back("bogus-" + std::to_string(i));
        return BackendServer::rpcResult({{"accepted", accepted}, {"refused", json::array()}});
    });
    sync();
    EXPECT_EQ(calls("device_report_coin_events"), 2);
    // Of the 201 rows, the first cycle settled 98 accepted and 1 refused, which leaves 102. The
    // second cycle settled none.
    EXPECT_EQ(await(dao.pendingUpload(1000)).size(), 102);
}

TEST_F(KidTokenSyncTest, ThePullStoresRowsAndStopsAfterTwentyPages) {
    // Every answer claims that more follows, so nothing but the sync's own limit of 20 pages ends
    // the pull. The page number is kept in the lambda and makes the ids and cursors differ from
    // page to page.
    backend.server.setRpc("device_member_coin_events", [page = 0](const json&) mutable {
        ++page;
        // A page holds one readable event, one whose minutes are text and a bare number. The
        // unreadable two are skipped without failing the page, so 20 pages give 20 rows.
        json events = json::array({{{"id", "game|2026-03-01|g" + std::to_string(page)},
                                    {"kind", "game"},
                                    {"day", "2026-03-01"},
                                    {"minutes", 10.7},
                                    {"source_id", "g" + std::to_string(page)},
                                    {"occurred_at", "2026-03-01T09:00:00Z"},
                                    {"received_at", "2026-03-01T09:00:05Z"},
                                    {"detail", {{"correct", 4}}}},
                                   {{"id", "bad"}, {"kind", "game"}, {"day", "d"}, {"minutes", "ten"}, {"source_id", "g" + std::to_string(page)},
                                    {"occurred_at", "2026-03-01T09:00:00Z"}, {"received_at", "2026-03-01T09:00:05Z"}},
                                   3});
        return BackendServer::rpcResult({{"events", events}, {"cursor", "c" + std::to_string(page)}, {"has_more", true}});
    });
    sync();
    const auto pulls = backend.calls("device_member_coin_events");
    ASSERT_EQ(pulls.size(), 20);
    // The first pull has no cursor and sends null; the following ones send the cursor of the page
    // before.
    EXPECT_TRUE(pulls[0]["p_since"].is_null());
    EXPECT_EQ(pulls[1]["p_since"], "c1");
    // The cursor is stored although the pull was cut off, so the next cycle goes on from c20 and
    // does not begin again.
    EXPECT_EQ(setting(*db, kid_keys::coinCursor), "c20");
    KidCoinDao dao(*db);
    const auto rows = await(dao.allEvents());
    ASSERT_EQ(rows.size(), 20);
    // 10.7 minutes are cut to 10, not rounded to 11.
    EXPECT_EQ(rows[0].minutes, 10);
    // The sync stamp of a pulled row is the backend's received_at, 09:00:05, and not the time of
    // the pull.
    EXPECT_EQ(rows[0].syncedAt, utc(2026, 3, 1, 9, 0, 5));
    EXPECT_EQ(json::parse(rows[0].detailJson.toStdString()), json({{"correct", 4}}));

    sync();
    EXPECT_EQ(backend.calls("device_member_coin_events")[20]["p_since"], "c20");
}

TEST_F(KidTokenSyncTest, ARevokedTokenWaitsForThePinAndSkipsTheCoins) {
    seedPending(3);
    // The rule set pull is where the rejected token is noticed, and the rest of the cycle then
    // does not run, as the untouched coin and command procedures show.
    backend.refuse("device_rulesets_by_token", "28000", 401);
    sync();
    EXPECT_EQ(store->link().status, KidLinkStatus::leftAwaitingPin);
    EXPECT_EQ(store->deviceToken(), std::nullopt);
    EXPECT_EQ(calls("device_report_coin_events"), 0);
    EXPECT_EQ(calls("device_pending_commands"), 0);
    // The three rows remain in the database, unsent.
    EXPECT_EQ(await(KidCoinDao(*db).allEvents()).size(), 3);
    // Unpaired now: cycles do nothing but report.
    int reports = 0;
    auto subscription = service->reports().listen([&](const TokenSyncReport&) { ++reports; });
    sync();
    EXPECT_EQ(reports, 1);
    // Still the one call from the first cycle: without a pairing the second did not reach the
    // backend.
    EXPECT_EQ(calls("device_rulesets_by_token"), 1);
}

TEST_F(KidTokenSyncTest, APauseSkipsRuleSetsAndGrantsButStillPushesCoins) {
    seedPending(2);
    // The mark is the start of the pause, stored in the settings as a UTC instant; whether it is
    // active is worked out from the clock when asked.
    await(service->pauseMark().start());
    EXPECT_EQ(setting(*db, kid_keys::pausedAt), "2026-03-02T12:00:00.000Z");
    sync();
    EXPECT_EQ(calls("device_rulesets_by_token"), 0);
    EXPECT_EQ(calls("device_pending_commands"), 0);
    EXPECT_EQ(calls("device_report_coin_events"), 1);

    // A pause lasts one hour: it is active after 3599 seconds and over at 3600. Asking about an
    // expired mark also removes it, as the next lines show.
    clock.advanceSeconds(3599);
    EXPECT_TRUE(await(service->pauseMark().isActive()));
    clock.advanceSeconds(1);
    EXPECT_FALSE(await(service->pauseMark().isActive()));
    EXPECT_EQ(setting(*db, kid_keys::pausedAt), std::nullopt);
    // The clock is at 13:00 by now, so this start lies an hour ahead. It counts as no pause and is
    // removed, and the sync below pulls rule sets again.
    putSetting(*db, kid_keys::pausedAt, "2026-03-02T14:00:00.000Z");  // in the future
    EXPECT_FALSE(await(service->pauseMark().isActive()));
    EXPECT_EQ(setting(*db, kid_keys::pausedAt), std::nullopt);
    sync();
    EXPECT_EQ(calls("device_rulesets_by_token"), 1);
}

TEST_F(KidTokenSyncTest, LeavingWithThePinClearsAParentalSetOnly) {
    RuleSetDocument personal = parentalSet("own-1");
    personal.mode = RuleSetMode::personal;
    // The applied document is a personal set, so no guardian's PIN protects it: an arbitrary PIN
    // leaves, and the adapter is not asked to clear anything.
    await(db->saveAppliedDocument(personal, {"own-1"}));
    EXPECT_EQ(await(service->leaveWithPin("000000")), KidLeaveResult::left);
    EXPECT_EQ(adapter->clearCalls, 0);
    EXPECT_EQ(store->link().leftNotice, KidLeftNotice::computer);

    // The leave above ended the pairing, so the second half has to pair again before a parental
    // set can matter.
    await(store->savePairing("dev-1", "TOKEN", "fam-1", "mem-1", utc(2026, 3, 1)));
    await(db->saveAppliedDocument(parentalSet("ps-1"), {"ps-1"}));
    adapter->pin = QStringLiteral("123456");
    // A wrong PIN changes nothing: the computer stays paired, and the right PIN can still be given
    // afterwards.
    EXPECT_EQ(await(service->leaveWithPin("999999")), KidLeaveResult::wrongPin);
    EXPECT_EQ(store->link().status, KidLinkStatus::paired);
    EXPECT_EQ(await(service->leaveWithPin("123456")), KidLeaveResult::left);
    EXPECT_FALSE(await(db->appliedDocument()).has_value());
}

TEST_F(KidTokenSyncTest, TimersDriveCyclesThatNeverOverlap) {
    // Without a platform start() neither runs a cycle nor sets a timer.
    auto idle = makeService(backend.gateway, std::nullopt);
    await(idle->start());
    EXPECT_TRUE(timers->pending().empty());
    EXPECT_EQ(calls("device_rulesets_by_token"), 0);

    // start() runs the first cycle before it completes and then sets the timer for the next one.
    await(service->start());
    EXPECT_EQ(calls("device_rulesets_by_token"), 1);
    EXPECT_EQ(timers->pending(), std::vector<std::chrono::milliseconds>{TokenSyncService::kPeriod});

    // Two asks while a cycle runs share it.
    auto first = service->syncNow();
    auto second = service->syncNow();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(calls("device_rulesets_by_token"), 2);

    service->syncSoon();
    timers->advance(std::chrono::milliseconds(1500));
    // A new ask starts the short delay afresh. 3000 ms after the first ask nothing has run, as
    // just 1500 ms have passed since the second; at 2100 ms after the second the cycle runs, once
    // for both asks.
    service->syncSoon();
    timers->advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(calls("device_rulesets_by_token"), 2);
    timers->advance(std::chrono::milliseconds(600));
    // Advancing the timers merely starts the cycle, which then talks to the loopback server, so
    // the test waits for its end before it moves time again.
    ASSERT_TRUE(waitUntil([&] { return !service->running() && calls("device_rulesets_by_token") == 3; }));

    timers->advance(TokenSyncService::kPeriod);
    ASSERT_TRUE(waitUntil([&] { return !service->running() && calls("device_rulesets_by_token") == 4; }));
    // The timer is set again after a cycle and does not pile up: one remains pending after several
    // cycles.
    EXPECT_EQ(timers->pending().size(), 1u);

    // A road test's shorter period.
    auto quick = makeService(backend.gateway, TokenSyncPlatform::windows, std::chrono::seconds(5));
    await(quick->start());
    // The two pending timers belong to two services, `service` with the default period and `quick`
    // with five seconds, because both use the same timer source.
    ASSERT_EQ(timers->pending().size(), 2u);
    EXPECT_EQ(timers->pending().back(), std::chrono::milliseconds(5000));
}

// The kid's services against the backend's own procedures, not canned
// answers: what the backend answers is what the computer can read.
class KidOwnBackendTest : public ::testing::Test, public KidFixture {
protected:
    static constexpr const char* kFamily = "fa000000-0000-4000-8000-000000000001";
    static constexpr const char* kGuardian = "3e000000-0000-4000-8000-000000000001";
    static constexpr const char* kChild = "3e000000-0000-4000-8000-000000000002";
    static constexpr const char* kSet = "5e000000-0000-4000-8000-000000000001";
    static constexpr const char* kHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";

    void SetUp() override {
        murvello::local_backend::installBackendProcedures(backend.server);
        ASSERT_TRUE(backend.start());
        loadStore();
        // A guardian's family with an invite and a parental set blocking a game.
        auto& server = backend.server;
        server.setTable("families", json::array({{{"id", kFamily}, {"name", "Casa"}, {"owner_user_id", "u-1"}}}));
        // The child is a dependent without a user, still invited. The invite ends in 2099 so that
        // it stays valid whatever clock the procedures go by.
        server.setTable("family_members",
                        json::array({{{"id", kGuardian}, {"family_id", kFamily}, {"user_id", "u-1"}, {"role", "guardian"},
                                      {"status", "active"}},
                                     {{"id", kChild}, {"family_id", kFamily}, {"user_id", nullptr}, {"role", "dependent"},
                                      {"status", "invited"}, {"invite_code", "K7P2QX"},
                                      {"invite_expires_at", "2099-01-01T00:00:00Z"}}}));
        server.setTable("rule_sets", json::array({{{"id", kSet}, {"family_id", kFamily}, {"owner_member_id", kGuardian},
                                                   {"mode", "parental"}, {"schema_version", 2},
                                                   {"friction", {{"type", "pin"}}}, {"default_action", "allow"}}}));
        // The verifier is kept in a table apart from the set; the test expects to find it joined
        // to the set in the computer's database.
        server.setTable("rule_set_pins", json::array({{{"rule_set_id", kSet}, {"argon2_hash", kHash}, {"set_by", kGuardian}}}));
        server.setTable("rules", json::array({{{"id", "7e000000-0000-4000-8000-000000000001"},
                                               {"rule_set_id", kSet},
                                               {"external_id", "game"},
                                               {"action", "block"},
                                               {"priority", 10},
                                               {"target", gameTarget()},
                                               {"source", "guardian"},
                                               {"created_at", "2026-03-01T10:00:00Z"}}}));
        TokenSyncSetup setup;
        setup.database = std::shared_ptr<AppDatabase>(db.get(), [](AppDatabase*) {});
        setup.adapter = adapter;
        setup.store = store;
        setup.gateway = backend.gateway;
        setup.platform = TokenSyncPlatform::windows;
        setup.applyLocalDocuments = [this]() { return applyAssigned(db.get(), adapter.get()); };
        setup.backendUrl = backend.server.url().toString();
        setup.publishableKey = backend.server.key();
        setup.clock = clock.clock();
        // These timers are not moved, so the cycles in this fixture are the ones a test asks for
        // with syncNow().
        setup.timers = std::make_shared<enforcement_test::ManualTimerSource>();
        sync = std::make_unique<TokenSyncService>(setup);
    }
    static json gameTarget() { return {{"type", "app"}, {"platform", "windows"}, {"identifier", "game.exe"}}; }
    // Pairing shares the store and the adapter with the sync, so what it stores is what the next
    // cycle works with.
    KidPairingService pairing() {
        KidPairingSetup setup;
        setup.store = store;
        setup.adapter = adapter;
        setup.gateway = backend.gateway;
        setup.backendUrl = backend.server.url().toString();
        setup.publishableKey = backend.server.key();
        setup.timeZone = QStringLiteral("America/Sao_Paulo");
        setup.clock = clock.clock();
        setup.hostName = [] { return QStringLiteral("pc-da-bia"); };
        return KidPairingService(setup);
    }
    // Gives the first row whose `key` has this value, or null when there is none. A row without
    // the key compares as null and does not match.
    json row(const char* table, const char* key, const std::string& value) {
        for (const auto& row : backend.server.table(QString::fromLatin1(table)))
            if (row.value(key, json()) == value) return row;
        return nullptr;
    }

    KidBackend backend;
    std::shared_ptr<FakeKidAdapter> adapter = std::make_shared<FakeKidAdapter>();
    ManualClock clock;
    std::unique_ptr<TokenSyncService> sync;
};

TEST_F(KidOwnBackendTest, APairedComputerPullsTheGuardiansSetAndAppliesTheGrant) {
    auto service = pairing();
    EXPECT_EQ(std::get<KidPairingFailed>(await(service.pair("zzz-999"))).error, KidPairingError::notFound);
    // Lower case and the dash are accepted: k7p-2qx finds the invite K7P2QX. The same code typed
    // again is refused as used, so an invite pairs one computer.
    ASSERT_TRUE(std::holds_alternative<KidPaired>(await(service.pair("k7p-2qx"))));
    EXPECT_EQ(std::get<KidPairingFailed>(await(service.pair("K7P2QX"))).error, KidPairingError::used);
    const std::string deviceId = setting(*db, kid_keys::deviceId)->toStdString();
    EXPECT_EQ(row("devices", "id", deviceId).value("family_member_id", ""), kChild);
    EXPECT_EQ(setting(*db, kid_keys::familyId), QString::fromLatin1(kFamily));
    // The assignment needs the device's id, which exists once pairing has made the device, so it
    // cannot be part of SetUp.
    backend.server.setTable("device_rule_assignments",
                            json::array({{{"device_id", deviceId}, {"rule_set_id", kSet}, {"assigned_at", "2026-03-02T10:00:00Z"}}}));

    await(sync->syncNow());
    auto assigned = await(db->assignedRuleSets());
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned[0].rulesetId, QString::fromLatin1(kSet));
    EXPECT_EQ(assigned[0].parentalPin->argon2Hash, QString::fromLatin1(kHash));
    ASSERT_EQ(assigned[0].rules.size(), 1u);
    // Pairing by itself applied nothing; the one document comes from this cycle.
    EXPECT_EQ(adapter->applied.size(), 1u);
    EXPECT_TRUE(setting(*db, kid_keys::rulesetsSourceSha).has_value());

    // A guardian grants 15 minutes; the next cycle turns it into an allow rule and acknowledges it.
    const std::string commandId = "c0000000-0000-4000-8000-000000000001";
    backend.server.setTable("device_commands",
                            json::array({{{"id", commandId}, {"device_id", deviceId}, {"cmd", "grant_time"},
                                          {"params", {{"minutes", 15}, {"target", gameTarget()}}},
                                          {"created_at", "2026-03-02T11:00:00Z"}, {"expires_at", "2099-01-01T00:00:00Z"}}}));
    await(sync->syncNow());
    assigned = await(db->assignedRuleSets());
    // The guardian's block rule stays first and the grant is added behind it under an id made from
    // the command's.
    ASSERT_EQ(assigned[0].rules.size(), 2u);
    EXPECT_EQ(assigned[0].rules[1].id, QString::fromStdString("grant-" + commandId));
    const json command = row("device_commands", "id", commandId);
    // The acknowledgement is read from the backend's own table: a time is set and there is no
    // error, so the command counts as carried out there too.
    EXPECT_TRUE(command["acked_at"].is_string());
    EXPECT_TRUE(command.value("ack_error", json()).is_null()) << command.dump();
}

}  // namespace
}  // namespace murvello
