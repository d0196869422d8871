/*
 * Checks how a child's request for more time goes to the backend and how the answers are read
 * back. The fixture gives the store a device token and points the service at the backend test
 * server, whose canned answers the tests set before they call. A request ends either in the
 * accepted row or in a refusal with its error and instants, while the list of recent requests is a
 * value or nothing. The calls recorded by the server show the exact parameters sent.
 */
#include <gtest/gtest.h>

#include "core/kid/kid_time_requests.h"
#include "kid_test_support.h"

namespace murvello {
namespace {

using namespace kid_test;

class KidTimeRequestsTest : public ::testing::Test, public KidFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        loadStore();
        // Requests carry the store's token, which exists here without a pairing having been saved.
        await(store->ensureDeviceToken());
    }
    // The id source is fixed so that the request id sent can be compared; repeated requests
    // therefore share one id.
    KidTimeRequestService service(bool withGateway = true) {
        return KidTimeRequestService(store, withGateway ? backend.gateway : nullptr, RulePlatform::windows,
                                     [] { return QStringLiteral("5b3f1c1e-0000-4000-8000-000000000001"); });
    }
    // An approved request whose command was delivered at 12:05 and which expires at 12:30. A key
    // in `extra` replaces the whole value and is not merged: a "command" holding just an id has no
    // delivered_at left.
    static json row(json extra = json::object()) {
        json r{{"id", "tr-1"},
               {"status", "approved"},
               {"minutes", 15},
               {"target", {{"type", "app"}, {"platform", "windows"}, {"identifier", "game.exe"}}},
               {"requested_at", "2026-03-02T12:00:00Z"},
               {"expires_at", "2026-03-02T12:30:00Z"},
               {"command", {{"id", "cmd-1"}, {"delivered_at", "2026-03-02T12:05:00Z"}}}};
        for (auto& [k, v] : extra.items()) r[k] = v;
        return r;
    }
    KidBackend backend;
};

TEST_F(KidTimeRequestsTest, ARequestSendsTheAppAndReadsTheAcceptedRow) {
    backend.answer("device_request_time", row());
    auto svc = service();
    const auto outcome = await(svc.request("game.exe", QStringLiteral("Jogo")));
    const auto& accepted = std::get<KidTimeRequested>(outcome).request;
    EXPECT_EQ(accepted.id(), "tr-1");
    // 12:10 lies after the delivery at 12:05 and before the expiry at 12:30, and the command has
    // no acknowledgement, so the state is received.
    EXPECT_EQ(accepted.stateAt(utc(2026, 3, 2, 12, 10)), TimeRequestState::received);
    EXPECT_EQ(std::get<AppTarget>(*accepted.request.target).identifier, "game.exe");

    const json sent = backend.calls("device_request_time").at(0);
    EXPECT_EQ(sent, json({{"p_device_token", store->deviceToken()->toStdString()},
                          {"p_request_id", "5b3f1c1e-0000-4000-8000-000000000001"},
                          {"p_target", {{"type", "app"}, {"platform", "windows"}, {"identifier", "game.exe"},
                                        {"label", "Jogo"}}},
                          {"p_minutes", 15}}));
    // Neither an empty nor a missing label is sent.
    await(svc.request("game.exe", QString()));
    await(svc.request("game.exe", std::nullopt));
    // Call 0 carried the label; calls 1 and 2 are the two just made.
    for (int i : {1, 2}) EXPECT_FALSE(backend.calls("device_request_time").at(i)["p_target"].contains("label"));
    // A site goes by the pattern of the rule that blocks it.
    await(svc.requestSite(QStringLiteral("*.video.example")));
    EXPECT_EQ(backend.calls("device_request_time").at(3)["p_target"],
              json({{"type", "domain"}, {"pattern", "*.video.example"}}));
}

TEST_F(KidTimeRequestsTest, RefusalsAndFailuresBecomeOutcomes) {
    struct Case {
        const char* name;
        std::function<void()> script;
        KidTimeRequestError error;
        std::optional<QDateTime> retryAt;
        std::optional<QDateTime> expiresAt;
    };
    // An instant is read with the refusal it belongs to: retry_at with cooldown, expires_at with
    // already_pending. An error text that is not known, an answer that is no object and a row with
    // its minutes as text end as unknown instead of passing for an accepted request. Of the codes
    // tried, 42501 and 28000 have errors of their own and 22023 does not.
    const std::vector<Case> cases{
        {"not blocked", [&] { backend.answer("device_request_time", {{"error", "not_blocked"}}); },
         KidTimeRequestError::notBlocked, {}, {}},
        {"pending", [&] { backend.answer("device_request_time", {{"error", "already_pending"}, {"expires_at", "2026-03-02T12:30:00Z"}}); },
         KidTimeRequestError::alreadyPending, {}, utc(2026, 3, 2, 12, 30)},
        {"cooldown", [&] { backend.answer("device_request_time", {{"error", "cooldown"}, {"retry_at", "2026-03-02T13:00:00Z"}}); },
         KidTimeRequestError::cooldown, utc(2026, 3, 2, 13), {}},
        {"cooldown without instant", [&] { backend.answer("device_request_time", {{"error", "cooldown"}}); },
         KidTimeRequestError::cooldown, {}, {}},
        {"other error text", [&] { backend.answer("device_request_time", {{"error", "nope"}}); },
         KidTimeRequestError::unknown, {}, {}},
        {"not an object", [&] { backend.answer("device_request_time", json::array()); },
         KidTimeRequestError::unknown, {}, {}},
        {"unreadable row", [&] { backend.answer("device_request_time", row({{"minutes", "15"}})); },
         KidTimeRequestError::unknown, {}, {}},
        {"forbidden", [&] { backend.refuse("device_request_time", "42501", 403); },
         KidTimeRequestError::notSupervised, {}, {}},
        {"token", [&] { backend.refuse("device_request_time", "28000", 401); },
         KidTimeRequestError::tokenRejected, {}, {}},
        {"other code", [&] { backend.refuse("device_request_time", "22023"); }, KidTimeRequestError::unknown, {}, {}},
    };
    auto svc = service();
    for (const auto& c : cases) {
        // The script replaces the procedure's answer, so it has to run before the request.
        c.script();
        const auto outcome = await(svc.request("game.exe", std::nullopt));
        const auto* refused = std::get_if<KidTimeRequestRefused>(&outcome);
        // Stops the test on an accepted outcome, as the lines below read through the pointer.
        ASSERT_NE(refused, nullptr) << c.name;
        EXPECT_EQ(refused->error, c.error) << c.name;
        EXPECT_EQ(refused->retryAt, c.retryAt) << c.name;
        EXPECT_EQ(refused->expiresAt, c.expiresAt) << c.name;
    }
    // A rejected token stays: only the pairing discards it.
    EXPECT_TRUE(store->deviceToken().has_value());
}

TEST_F(KidTimeRequestsTest, RecentSkipsUnreadableRowsAndReadsTargets) {
    // Eight entries, of which four are kept. Dropped are the bare 7, the numeric id, the expiry
    // that is no date and tr-4, whose command id is a number.
    backend.answer("device_time_requests",
                   json::array({row(), 7, row({{"id", 5}}), row({{"expires_at", "soon"}}),
                                row({{"id", "tr-2"}, {"target", {{"type", "app"}, {"platform", "beos"}, {"identifier", "x.exe"}}}}),
                                row({{"id", "tr-3"}, {"target", {{"type", "domain"}, {"pattern", "a.com"}}}, {"status", nullptr}}),
                                row({{"id", "tr-4"}, {"command", {{"id", 9}}}}),
                                row({{"id", "tr-5"}, {"command", {{"ack_error", "no_parental_set"}}}, {"retry_at", "2026-03-02T13:00:00Z"}})}));
    auto svc = service();
    const auto list = await(svc.recent());
    ASSERT_TRUE(list.has_value());
    QStringList ids;
    for (const auto& r : *list) ids << r.id();
    EXPECT_EQ(ids, QStringList({"tr-1", "tr-2", "tr-3", "tr-5"}));
    // beos is not a known platform, and the target reads as windows instead of the row being lost.
    EXPECT_EQ(std::get<AppTarget>(*list->at(1).request.target).platform, RulePlatform::windows);
    // A site's request reads with its domain rule's pattern.
    EXPECT_EQ(std::get<DomainTarget>(*list->at(2).request.target).pattern, "a.com");
    EXPECT_EQ(list->at(2).request.status, TimeRequestStatus::unknown);
    // This command has an error and no id at all, which is accepted, unlike an id of the wrong
    // type.
    EXPECT_EQ(list->at(3).request.ackError, AckError::noParentalSet);
    EXPECT_EQ(list->at(3).retryAt, utc(2026, 3, 2, 13));

    // An object where an array belongs gives no value, which is distinct from an empty list; a
    // refused call ends the same way.
    backend.answer("device_time_requests", json::object());
    EXPECT_FALSE(await(svc.recent()).has_value());
    backend.refuse("device_time_requests", "28000", 401);
    EXPECT_FALSE(await(svc.recent()).has_value());
}

TEST_F(KidTimeRequestsTest, WithoutGatewayNothingIsCalled) {
    auto svc = service(false);
    EXPECT_FALSE(await(svc.recent()).has_value());
    const auto outcome = await(svc.request("game.exe", std::nullopt));
    EXPECT_EQ(std::get<KidTimeRequestRefused>(outcome).error, KidTimeRequestError::notConfigured);
    // The server is running, so a call made by mistake would have been recorded.
    EXPECT_TRUE(backend.calls("device_request_time").isEmpty());
}

}  // namespace
}  // namespace murvello
