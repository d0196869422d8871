/*
 * Follows the client's realtime channels through joining, failures and recovery. The fixture's
 * subscribe collects reported statuses in a log and incoming changes in a list, while sent looks
 * up what the server received, so both ends can be compared. A test usually waits for the
 * subscribed status, causes an event at the server and waits for its effect. The waits poll a
 * condition, because statuses and frames arrive only as the event loop runs.
 */
#include "backend_test_support.h"

// Realtime channels against the stand-in's socket: join, changes, the
// channel's status when the socket drops, reconnection and heartbeats.
namespace murvello::testing {
namespace {

using backend::RealtimeChange;
using backend::RealtimeStatus;

// Keeps statuses in the order they were reported, so a test can ask for the latest one and also
// whether one was reported more than once.
struct StatusLog {
    std::vector<std::pair<RealtimeStatus, std::optional<QString>>> entries;
    int count(RealtimeStatus status) const {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == status; }));
    }
    // Empty before the first report. Comparing that with a status is simply false, so tests can
    // poll this from the start.
    std::optional<RealtimeStatus> last() const {
        if (entries.empty()) return std::nullopt;
        return entries.back().first;
    }
};

// Adds the recording of statuses and changes to the backend fixture. Both records are shared by
// all channels of a test, so with two channels last() is the status of whichever reported last.
class BackendRealtimeTest : public BackendFixture {
protected:
    // Registers listeners for rule_sets and rules, then joins. It returns before the join is
    // answered, so callers wait for the subscribed status themselves.
    std::shared_ptr<backend::RealtimeChannel> subscribe(const QString& name) {
        auto channel = client->channel(name);
        for (const char* table : {"rule_sets", "rules"}) {
            channel->onPostgresChanges("*", "public", table,
                                       [this](const RealtimeChange& change) { changes.push_back(change); });
        }
        channel->subscribe([this](RealtimeStatus status, const std::optional<QString>& error) {
            log.entries.emplace_back(status, error);
        });
        return channel;
    }

    // Picks the frames of one event from all the server has recorded in this test. Earlier
    // connections count too, so a rejoin raises the number of joins to two.
    std::vector<json> sent(const QString& event) const {
        std::vector<json> out;
        for (const auto& message : server.realtimeMessages()) {
            if (message.value("event", "") == event.toStdString()) out.push_back(message);
        }
        return out;
    }

    StatusLog log;
    std::vector<RealtimeChange> changes;
};

TEST_F(BackendRealtimeTest, JoinsWithItsTableListenersAndDeliversChanges) {
    auto channel = subscribe("murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));
    EXPECT_TRUE(channel->isJoined());

    const auto joins = sent("phx_join");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["topic"], "realtime:murvello:fam-1");
    // The join opens its own sequence, so both references carry the same value.
    EXPECT_EQ(joins[0]["ref"], joins[0]["join_ref"]);
    EXPECT_EQ(joins[0]["payload"]["config"]["postgres_changes"],
              json::parse(R"([{"event":"*","schema":"public","table":"rule_sets"},{"event":"*","schema":"public","table":"rules"}])"));
    // Nobody has signed in here, so the key itself serves as the access token.
    EXPECT_EQ(joins[0]["payload"]["access_token"], server.key().toStdString());
    const auto socket = server.http().requests("GET", "/realtime/v1/websocket").value(0);
    EXPECT_EQ(socket.query.queryItemValue("apikey"), server.key());
    EXPECT_EQ(socket.query.queryItemValue("vsn"), "1.0.0");

    // Of these four changes two should arrive. devices has no listener, and the topic of fam-2 was
    // never joined.
    server.pushChange("realtime:murvello:fam-1", "public", "rules", "UPDATE", {{"id", "r1"}, {"priority", 5}});
    server.pushChange("realtime:murvello:fam-1", "public", "devices", "INSERT", {{"id", "d1"}});
    server.pushChange("realtime:murvello:fam-2", "public", "rules", "INSERT", {{"id", "r9"}});
    server.pushChange("realtime:murvello:fam-1", "public", "rule_sets", "DELETE", {{"id", "s1"}});
    ASSERT_TRUE(eventually([&] { return changes.size() >= 2; }));
    EXPECT_EQ(changes[0].table, "rules");
    EXPECT_EQ(changes[0].eventType, "UPDATE");
    EXPECT_EQ(changes[0].newRecord, json({{"id", "r1"}, {"priority", 5}}));
    EXPECT_EQ(changes[1].table, "rule_sets");
    // That something does not arrive cannot be waited for as a condition, so the test allows a
    // short time for a stray change before counting again.
    QTest::qWait(50);
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(BackendRealtimeTest, ADroppedSocketReportsAnErrorThenReconnectsAndJoinsAgain) {
    auto channel = subscribe("murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));

    // Reconnecting is blocked before the drop; otherwise the client could be back before the error
    // and the refused attempts are checked.
    server.setRealtimeAccepting(false);
    server.dropRealtimeConnections();
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::channelError; }));
    EXPECT_FALSE(channel->isJoined());
    EXPECT_TRUE(log.entries.back().second.has_value());
    // Refused reconnects do not repeat the report.
    ASSERT_TRUE(eventually([&] { return server.http().requests("GET", "/realtime/v1/websocket").size() >= 3; }));
    EXPECT_EQ(log.count(RealtimeStatus::channelError), 1);

    server.setRealtimeAccepting(true);
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));
    // The second join came from the client alone; the test did not subscribe again.
    EXPECT_EQ(sent("phx_join").size(), 2u);
    // Shows that the listeners outlive the lost socket and work on the new one.
    server.pushChange("realtime:murvello:fam-1", "public", "rules", "INSERT", {{"id", "r2"}});
    ASSERT_TRUE(eventually([&] { return changes.size() == 1; }));
}

TEST_F(BackendRealtimeTest, ARefusedJoinIsAChannelErrorWithTheReason) {
    // Must be set before subscribing, since the join is sent on the way.
    server.setJoinError("realtime:murvello:fam-1", "Unauthorized");
    subscribe("murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::channelError; }));
    EXPECT_EQ(log.entries.back().second, std::optional<QString>("Unauthorized"));
}

TEST_F(BackendRealtimeTest, AChannelTheServerClosesIsClosedWithAReasonAndNotJoinedAgain) {
    auto channel = subscribe("murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));
    server.closeChannel("realtime:murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::closed; }));
    EXPECT_FALSE(channel->isJoined());
    // A close by the server comes with a reason, so a listener has something to report.
    EXPECT_TRUE(log.entries.back().second.has_value());
    // The socket stays; the channel is not asked for again.
    server.pushChange("realtime:murvello:fam-1", "public", "rules", "INSERT", {{"id", "r3"}});
    // Another channel's join answer comes after the change on the one socket.
    auto other = subscribe("murvello:fam-2");
    // The last status was closed, so this wait ends only with a new subscription.
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));
    EXPECT_EQ(server.realtimeConnectionCount(), 1);
    // One join for each of the two channels. A third would mean that the closed channel had been
    // asked for again.
    EXPECT_EQ(sent("phx_join").size(), 2u);
    EXPECT_TRUE(changes.empty());
}

TEST_F(BackendRealtimeTest, RemovingTheChannelLeavesAndClosesIt) {
    auto channel = subscribe("murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));
    client->removeChannel(channel);
    // Checked without waiting: the closed status is reported within removeChannel itself.
    EXPECT_EQ(log.last(), RealtimeStatus::closed);
    // With its only channel gone the client gives up the socket too, but the leave message still
    // reaches the server first.
    ASSERT_TRUE(eventually([&] { return server.realtimeConnectionCount() == 0; }));
    EXPECT_EQ(sent("phx_leave").size(), 1u);
}

TEST_F(BackendRealtimeTest, TheTimerSendsHeartbeats) {
    auto config = configFor(server);
    config.realtimeHeartbeat = std::chrono::milliseconds(100);
    // The interval comes from the configuration, so the fixture's client is replaced by one built
    // with the short value before any channel exists.
    client = std::make_shared<backend::BackendClient>(config, secrets);
    auto channel = subscribe("murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return sent("heartbeat").size() >= 2; })) << "two heartbeats from the timer";
    // Heartbeats concern the socket as a whole and go to a topic of their own, not to the
    // channel's.
    EXPECT_EQ(sent("heartbeat")[0]["topic"], "phoenix");
}

// The test beats by hand, each beat once the last one's answer has arrived,
// and the timer is set past the test's end: how long an answer takes on a
// loaded machine cannot make an answered heartbeat look missing.
TEST_F(BackendRealtimeTest, UnansweredHeartbeatsResetTheSocket) {
    auto config = configFor(server);
    config.realtimeHeartbeat = std::chrono::hours(1);
    client = std::make_shared<backend::BackendClient>(config, secrets);
    auto channel = subscribe("murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));
    auto& realtime = client->realtime();
    for (int i = 0; i < 2; ++i) {
        realtime.heartbeat();
        // Each answer has to be in before the next beat, because a beat that finds the previous
        // one unanswered resets the socket, as the second half shows.
        ASSERT_TRUE(waitUntil([&] { return !realtime.awaitingHeartbeatReply(); }, "the heartbeat's answer"));
    }
    ASSERT_EQ(sent("heartbeat").size(), 2u);
    EXPECT_EQ(sent("heartbeat")[0]["topic"], "phoenix");
    EXPECT_EQ(log.count(RealtimeStatus::channelError), 0);

    server.setHeartbeatReplies(false);
    // One missing answer is not yet a failure: this beat only leaves a reply outstanding, and no
    // error may be reported.
    realtime.heartbeat();
    ASSERT_TRUE(waitUntil([&] { return sent("heartbeat").size() == 3; }, "the unanswered heartbeat at the server"));
    EXPECT_EQ(log.count(RealtimeStatus::channelError), 0);
    // This beat finds the earlier one still unanswered, which drops the socket and reports the
    // channel error.
    realtime.heartbeat();
    ASSERT_TRUE(eventually([&] { return log.count(RealtimeStatus::channelError) == 1; }));
    // Answers are turned on again so that the channel can recover and stay up once the client has
    // reconnected.
    server.setHeartbeatReplies(true);
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));
}

// The channel joins with the key first and the user signs in afterwards. The new token must then
// be sent over the open channel, in a frame of its own.
TEST_F(BackendRealtimeTest, ANewAccessTokenReachesTheJoinedChannel) {
    server.addUser("ana@example.com", "secret1");
    auto channel = subscribe("murvello:fam-1");
    ASSERT_TRUE(eventually([&] { return log.last() == RealtimeStatus::subscribed; }));
    auto response = await(client->auth().signInWithPassword("ana@example.com", "secret1"));
    ASSERT_TRUE(eventually([&] { return !sent("access_token").empty(); }));
    EXPECT_EQ(sent("access_token")[0]["payload"]["access_token"], response.session->accessToken.toStdString());
}

}  // namespace
}  // namespace murvello::testing
