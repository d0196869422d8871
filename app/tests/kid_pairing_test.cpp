/*
 * Tests pairing from the typed code to its outcome. The code is normalised and sent with a device
 * token to device_pair; the answer is then either stored, handed to the adapter and followed by a
 * token sync, or turned into a KidPairingError. The fixture shares one store, adapter, clock and
 * local backend with the services it builds, so a test scripts an answer, calls pair and reads
 * those same objects back. The script has to be in place before the call.
 */
#include <gtest/gtest.h>

#include <QTcpServer>

#include "core/kid/kid_pairing_service.h"
#include "kid_fake_adapter.h"
#include "kid_test_support.h"

namespace murvello {
namespace {

using namespace kid_test;

// gtest builds a new object for each test, so tokens, recorded calls and syncStarts do not carry
// over between tests.
class KidPairingTest : public ::testing::Test, public KidFixture {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp at once, and gtest then skips the test body.
        ASSERT_TRUE(backend.start());
        loadStore();
    }
    // Copies the store pointer as it is now, so loadStore() must have run. The sync callback
    // captures this, so the returned service must not be used after the fixture is gone.
    KidPairingService service(bool withGateway = true, QString host = QStringLiteral("sala-pc")) {
        KidPairingSetup setup;
        setup.store = store;
        setup.adapter = adapter;
        setup.gateway = withGateway ? backend.gateway : nullptr;
        setup.backendUrl = QStringLiteral("https://backend.example");
        setup.publishableKey = QStringLiteral("pk");
        setup.timeZone = QStringLiteral("America/Sao_Paulo");
        setup.clock = clock.clock();
        // Captures host by value, because the callback outlives the parameter.
        setup.hostName = [host] { return host; };
        setup.startTokenSync = [this]() -> QCoro::Task<void> {
            // Counts the starts instead of syncing; the co_return below is what makes this lambda
            // a coroutine that yields a task.
            ++syncStarts;
            co_return;
        };
        return KidPairingService(setup);
    }
    void answerPaired() {
        // The extra field is there on purpose: an answer with a field the pairing does not use
        // must still pair.
        backend.answer("device_pair", {{"device_id", "dev-7"}, {"member_id", "mem-7"}, {"family_id", "fam-7"}, {"extra", 1}});
    }

    KidBackend backend;
    std::shared_ptr<FakeKidAdapter> adapter = std::make_shared<FakeKidAdapter>();
    ManualClock clock;
    int syncStarts = 0;
};

TEST_F(KidPairingTest, CodesAreNormalisedBeforeAnythingIsSent) {
    // Blanks and the hyphen are dropped and letters raised, leaving the six characters AB3X9K.
    EXPECT_EQ(KidPairingService::normalizeCode(" ab3-x 9k "), "AB3X9K");
    // Accented letters are dropped, not reduced to their base letter: of "ábç12é" only b, 1 and 2
    // remain.
    EXPECT_EQ(KidPairingService::normalizeCode(QString::fromUtf8("ábç12é")), "B12");
    auto svc = service();
    backend.answer("device_pair", {{"error", "not_found"}});
    const auto result = await(svc.pair("ab3-x 9k"));
    EXPECT_EQ(std::get<KidPairingFailed>(result).error, KidPairingError::notFound);
    EXPECT_EQ(backend.calls("device_pair").at(0)["p_code"], "AB3X9K");

    // "ab3-x" normalises to AB3X, four characters, and is refused before anything is sent, so the
    // backend still counts one call.
    const auto shortCode = await(svc.pair("ab3-x"));
    EXPECT_EQ(std::get<KidPairingFailed>(shortCode).error, KidPairingError::codeLength);
    EXPECT_EQ(backend.calls("device_pair").size(), 1);
    // Without a gateway even a code of the right length fails as notConfigured.
    KidPairingService bare = service(false);
    EXPECT_FALSE(bare.isConfigured());
    EXPECT_EQ(std::get<KidPairingFailed>(await(bare.pair("ABC123"))).error, KidPairingError::notConfigured);
}

TEST_F(KidPairingTest, APairingIsStoredHandedToTheServiceAndStartsTheSync) {
    answerPaired();
    auto svc = service();
    const auto result = await(svc.pair("abc 123"));
    ASSERT_TRUE(std::holds_alternative<KidPaired>(result));
    EXPECT_EQ(std::get<KidPaired>(result).nativeError, std::nullopt);

    const json sent = backend.calls("device_pair").at(0);
    const QString token = *store->deviceToken();
    // 32 random bytes in padded base64 take 11 groups of 4 characters, which is 44.
    EXPECT_EQ(token.size(), 44);
    // Comparing the whole object also fails if a further parameter is ever sent with the code.
    EXPECT_EQ(sent, json({{"p_code", "ABC123"},
                          {"p_device_token", token.toStdString()},
                          {"p_platform", "windows"},
                          {"p_device_name", "sala-pc"},
                          {"p_time_zone", "America/Sao_Paulo"}}));
    EXPECT_EQ(store->link().status, KidLinkStatus::paired);
    EXPECT_EQ(setting(*db, kid_keys::familyId), "fam-7");
    EXPECT_EQ(setting(*db, kid_keys::pairedAt), "2026-03-02T12:00:00.000Z");
    ASSERT_EQ(adapter->cloudConfigs.size(), 1u);
    EXPECT_EQ(adapter->cloudConfigs[0].token, token);
    EXPECT_EQ(adapter->cloudConfigs[0].url, "https://backend.example");
    // markKidPaired answers "unsupported" here, so the cloud configuration alone links.
    EXPECT_TRUE(store->link().profile->nativeLinked);
    // The sync starts once per successful pairing.
    EXPECT_EQ(syncStarts, 1);
    EXPECT_EQ(adapter->deviceInfoCalls, 1);
}

// A refused hand-off does not undo the pairing: the result is still KidPaired, with the adapter's
// error beside it, and the token sync starts all the same.
TEST_F(KidPairingTest, AServiceThatRefusesTheHandOffLeavesThePairingStored) {
    answerPaired();
    adapter->cloudConfigError = QStringLiteral("unsupported");
    auto svc = service();
    const auto result = await(svc.pair("ABC123"));
    EXPECT_EQ(std::get<KidPaired>(result).nativeError, "unsupported");
    EXPECT_EQ(store->link().status, KidLinkStatus::paired);
    EXPECT_FALSE(store->link().profile->nativeLinked);
    // The mark stays absent after a refusal; no "false" is written.
    EXPECT_EQ(setting(*db, kid_keys::nativeLinked), std::nullopt);
    EXPECT_EQ(syncStarts, 1);

    adapter->cloudConfigError.reset();
    // Unlike "unsupported" from markKidPaired, which the test above sees tolerated, "internal" is
    // passed on as the result of the hand-off.
    adapter->markPairedError = QStringLiteral("internal");
    const auto again = await(KidPairingService::handOff(adapter, store, "u", "k", "t"));
    EXPECT_EQ(again, "internal");
}

TEST_F(KidPairingTest, RefusalsAndFailuresStoreNothing) {
    struct Case {
        const char* name;
        // Runs just before its own attempt; scripting while the table is built would leave only
        // the last answer for a procedure in force.
        std::function<void()> script;
        KidPairingError error;
    };
    // Refusals come in two forms: an answer with an "error" member, or a REST error code. Values
    // of the wrong type, such as error 3 or family_id 1, give unknown and are not converted. So
    // does 42501, which has a gateway kind of its own but no pairing error.
    const std::vector<Case> cases{
        {"not found", [&] { backend.answer("device_pair", {{"error", "not_found"}}); }, KidPairingError::notFound},
        {"expired", [&] { backend.answer("device_pair", {{"error", "expired"}}); }, KidPairingError::expired},
        {"used", [&] { backend.answer("device_pair", {{"error", "used"}}); }, KidPairingError::used},
        {"numeric error", [&] { backend.answer("device_pair", {{"error", 3}}); }, KidPairingError::unknown},
        {"numeric family", [&] { backend.answer("device_pair", {{"device_id", "d"}, {"member_id", "m"}, {"family_id", 1}}); },
         KidPairingError::unknown},
        {"array", [&] { backend.answer("device_pair", json::array()); }, KidPairingError::unknown},
        {"invalid", [&] { backend.refuse("device_pair", "22023"); }, KidPairingError::invalidRequest},
        {"rate", [&] { backend.refuse("device_pair", "53400", 429); }, KidPairingError::rateLimited},
        {"forbidden", [&] { backend.refuse("device_pair", "42501", 403); }, KidPairingError::unknown},
        {"other", [&] { backend.refuse("device_pair", "XX000", 500); }, KidPairingError::unknown},
    };
    // One service runs all the rows, so a token changed by any failed attempt would show up in the
    // next comparison.
    auto svc = service();
    QString firstToken;
    for (const auto& c : cases) {
        c.script();
        const auto result = await(svc.pair("ABC123"));
        ASSERT_TRUE(std::holds_alternative<KidPairingFailed>(result)) << c.name;
        EXPECT_EQ(std::get<KidPairingFailed>(result).error, c.error) << c.name;
        EXPECT_EQ(store->link().status, KidLinkStatus::unpaired) << c.name;
        // The same token goes with every attempt until the backend rejects it.
        if (firstToken.isEmpty()) firstToken = *store->deviceToken();
        EXPECT_EQ(store->deviceToken(), firstToken) << c.name;
    }
    // The link already reads as unpaired; this checks that no half-written pairing row stays
    // behind either.
    EXPECT_EQ(setting(*db, kid_keys::deviceId), std::nullopt);

    // Nothing listens at the backend's address: offline, and the token stays.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    backend::BackendConfig config;
    config.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    config.publishableKey = QStringLiteral("k");
    probe.close();
    KidPairingSetup setup;
    // Shares the store with svc, so the token check after the failed call concerns the same token.
    setup.store = store;
    setup.adapter = adapter;
    setup.gateway = std::make_shared<SupabaseKidCloudGateway>(config);
    KidPairingService unreachable(setup);
    EXPECT_EQ(std::get<KidPairingFailed>(await(unreachable.pair("ABC123"))).error, KidPairingError::offline);
    EXPECT_EQ(store->deviceToken(), firstToken);

    // 28000 is the refusal that costs the device its token. It must vanish from both the loaded
    // store and the secret store, or a restart would bring the rejected token back.
    backend.refuse("device_pair", "28000", 401);
    EXPECT_EQ(std::get<KidPairingFailed>(await(svc.pair("ABC123"))).error, KidPairingError::tokenRejected);
    EXPECT_EQ(store->deviceToken(), std::nullopt);
    EXPECT_EQ(secrets->read("kid.device_token"), std::nullopt);
    answerPaired();
    EXPECT_TRUE(std::holds_alternative<KidPaired>(await(svc.pair("ABC123"))));
    // The pairing after a rejection draws a new token, and the same service object can go on to
    // use it.
    EXPECT_NE(*store->deviceToken(), firstToken);
}

// An empty host name is replaced before sending, so the family never gets a device without a name.
TEST_F(KidPairingTest, AnUnreadableHostNameFallsBackToAFixedName) {
    backend.answer("device_pair", {{"error", "used"}});
    auto svc = service(true, QString());
    await(svc.pair("ABC123"));
    EXPECT_EQ(backend.calls("device_pair").at(0)["p_device_name"], "Este computador");
}

}  // namespace
}  // namespace murvello
