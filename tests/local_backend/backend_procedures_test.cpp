// The procedures over HTTP on the in-process server, as the app and the
// service call them: a guardian's family, a child's paired computer, and a
// second family that must reach none of the first one's rows.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "servers/procedures/backend_procedures.h"
#include "servers/backend_server.h"

namespace backend_procedures_test {

using json = nlohmann::json;
using murvello::local_backend::BackendServer;

// The tests never check a PIN against this value. makeFamily stores it in rule_set_pins, and the
// read through device_fetch_pin_hash must hand back the very same string.
const std::string kPinHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";

// One HTTP answer as the tests compare it. The body is null when no bytes came back and a
// discarded JSON value when the bytes did not parse, so a broken answer shows up as a failed
// comparison instead of a parse exception.
struct Answer {
    // Stays 0 when the request got no HTTP status, for instance when send gave up waiting, so it
    // can never be mistaken for a real answer.
    int status = 0;
    json body;

    // The error code of a refused call, such as "42501" or "28000". Arrays, strings and null
    // bodies have no such field, and the object check keeps value() from throwing on them; they
    // give an empty string.
    std::string code() const { return body.is_object() ? body.value("code", std::string()) : std::string(); }
};

// Pads a readable name to a fixed 44 characters: "ana" becomes "ana" followed by 41 x's. The same
// name always gives the same token, so a test can present one again, and a different short name
// gives a token not yet paired.
std::string tokenFor(const char* name) { return (std::string(name) + std::string(44, 'x')).substr(0, 44); }

// One guardian's family with one child's paired computer under a parental set.
struct Family {
    // The guardian's access token, sent as the bearer on guardian calls. The child's computer has
    // no session and identifies itself with the token field below, passed as a parameter.
    QString session;
    std::string familyId;
    std::string guardianMemberId;
    std::string childMemberId;
    std::string deviceId;
    std::string token;
    std::string ruleSetId;
};

// GoogleTest builds a new fixture for each test, so each one has its own server object. That is
// why the tests can reuse the same e-mail, rule set id and request ids without meeting each
// other's rows.
class Procedures : public ::testing::Test {
protected:
    // The procedures are installed before the server starts taking requests. A failed start is a
    // fatal failure here, and GoogleTest then skips the test body, so no test runs against a
    // server that is not listening.
    void SetUp() override {
        murvello::local_backend::installBackendProcedures(server_);
        ASSERT_TRUE(server_.start());
    }

    // Sends one request and blocks until its answer is in, so the tests read as straight-line
    // code. An empty session leaves out the Authorization header while the apikey is still sent;
    // that is how device calls and the anonymous calls are made.
    Answer send(const QByteArray& method, const QString& path, const json& body, const QString& session = {}) {
        QNetworkRequest request{QUrl(server_.url().toString() + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("apikey", server_.key().toUtf8());
        request.setRawHeader("Prefer", "return=representation");
        if (!session.isEmpty()) request.setRawHeader("Authorization", "Bearer " + session.toUtf8());
        QNetworkReply* reply = network_.sendCustomRequest(request, method, QByteArray::fromStdString(body.dump()));
        // A local event loop turns Qt's asynchronous reply into a blocking call. Whichever comes
        // first ends it, the finished signal or 60 seconds. The loop is also the timer's context
        // object, so a timer still running when this function returns is dropped and does not
        // touch a dead loop.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray bytes = reply->readAll();
        // After a timeout the status attribute is unset and toInt() gives 0. The false passed to
        // parse turns off exceptions, so text that is not JSON becomes a discarded value.
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      bytes.isEmpty() ? json() : json::parse(bytes.toStdString(), nullptr, false)};
        // deleteLater rather than delete, as Qt asks for replies: the object is freed once control
        // is back in an event loop. The bytes have been copied out by then.
        reply->deleteLater();
        return answer;
    }

    Answer rpc(const char* name, const json& params, const QString& session = {}) {
        return send("POST", QStringLiteral("/rest/v1/rpc/") + QLatin1String(name), params, session);
    }

    // Registers the account directly on the server and then signs in over HTTP, so the token
    // returned is one the server issued. The fixed password matters elsewhere: the account
    // deletion test presents "secret1" as its proof.
    QString signIn(const QString& email) {
        server_.addUser(email, QStringLiteral("secret1"));
        const Answer answer = send("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                   {{"email", email.toStdString()}, {"password", "secret1"}});
        return QString::fromStdString(answer.body.value("access_token", std::string()));
    }

    // Reads just the session and familyId of the family, so makeFamily can call it while the rest
    // of the struct is still empty. A failure is recorded and an empty code returned, since a
    // function with a return value cannot use the ASSERT macros.
    std::string invite(const Family& family) {
        const Answer code =
            rpc("create_invite", {{"p_family_id", family.familyId}, {"p_display_name", "Bia"}, {"p_role", "dependent"}},
                family.session);
        EXPECT_EQ(code.status, 200);
        return code.body.is_string() ? code.body.get<std::string>() : std::string();
    }

    // Sent without a session: the invite code and the token the device brings are all it has to
    // show. The time zone given here is the one the activity feed later reports.
    Answer pair(const std::string& code, const std::string& token) {
        return rpc("device_pair", {{"p_code", code},
                                   {"p_device_token", token},
                                   {"p_platform", "windows"},
                                   {"p_device_name", "PC da Bia"},
                                   {"p_time_zone", "America/Sao_Paulo"}});
    }

    // Returns void because ASSERT_EQ needs that. A failed insert ends this helper but not its
    // caller, so makeFamily carries on and later checks may fail as well; the first message, with
    // the table name and the server's answer, is the one to read.
    void insert(const char* table, const json& row, const QString& session) {
        const Answer answer = send("POST", QStringLiteral("/rest/v1/") + QLatin1String(table), row, session);
        ASSERT_EQ(answer.status, 201) << table << " " << answer.body.dump();
    }

    // Sign-up, family, invite, pairing and a parental set blocking a site and
    // an app, written the way the guardian's app writes them.
    Family makeFamily(const char* name) {
        // The steps depend on each other: the family needs a session, the invite needs the family,
        // pairing needs the invite, and the assignment at the end needs both the paired device's
        // id and the rule set.
        Family family;
        family.session = signIn(QString::fromLatin1(name) + QStringLiteral("@example.com"));
        const Answer created = rpc("create_family", {{"p_name", std::string("Família ") + name}}, family.session);
        EXPECT_EQ(created.status, 200);
        family.familyId = created.body.get<std::string>();
        // Must run before the invite below. At this point the family's one member is the guardian;
        // invites live in family_members too, so a later scan could end on the child's row and
        // make the child the owner of the rules.
        for (const auto& member : server_.table(QStringLiteral("family_members"))) {
            if (member.value("family_id", "") == family.familyId) family.guardianMemberId = member["id"];
        }
        family.token = tokenFor(name);
        const Answer paired = pair(invite(family), family.token);
        EXPECT_EQ(paired.status, 200) << paired.body.dump();
        family.deviceId = paired.body.value("device_id", "");
        family.childMemberId = paired.body.value("member_id", "");
        EXPECT_EQ(paired.body.value("family_id", ""), family.familyId);

        // The last digit is the name's first letter, so "ana" gets an id ending in a and "bia" one
        // ending in b. Names used here must start with a hexadecimal letter to keep the id a valid
        // UUID, and two families in one test need different first letters.
        family.ruleSetId = std::string("5e7c0000-0000-4000-8000-00000000000") + name[0];
        insert("rule_sets",
               {{"id", family.ruleSetId},
                {"family_id", family.familyId},
                {"owner_member_id", family.guardianMemberId},
                {"name", "Regras da Bia"},
                {"mode", "parental"},
                {"schema_version", 1},
                {"friction", {{"type", "pin"}}},
                {"default_action", "allow"}},
               family.session);
        // The verifier has its own table, apart from the rule set. The set_by written here is what
        // the child's document later shows under parental_pin.
        insert("rule_set_pins",
               {{"rule_set_id", family.ruleSetId}, {"argon2_hash", kPinHash}, {"set_by", family.guardianMemberId}},
               family.session);
        // This and the next rule share priority 10. The document test expects the site rule first,
        // so keep the two in this order.
        insert("rules",
               {{"rule_set_id", family.ruleSetId},
                {"external_id", "site"},
                {"action", "block"},
                {"priority", 10},
                {"target", {{"type", "domain"}, {"pattern", "*.example.com"}}},
                {"source", "guardian"}},
               family.session);
        insert("rules",
               {{"rule_set_id", family.ruleSetId},
                {"external_id", "game"},
                {"action", "block"},
                {"priority", 10},
                {"target", {{"type", "app"}, {"platform", "windows"}, {"identifier", "game.exe"}}},
                {"source", "guardian"}},
               family.session);
        // Ties the set to the paired computer. The device's token names no rule set, so this row
        // is what leads device_rulesets_by_token to the set.
        insert("device_rule_assignments", {{"device_id", family.deviceId}, {"rule_set_id", family.ruleSetId}},
               family.session);
        return family;
    }

    // Names the same app as the "game" rule plus a label that the rule does not have. A request
    // with it still counts as blocked by that rule, and the label is expected to travel unchanged
    // into the granted command.
    json gameTarget() const {
        return {{"type", "app"}, {"platform", "windows"}, {"identifier", "game.exe"}, {"label", "Game"}};
    }

    // Declared before the network manager so that it is destroyed after it: members go in reverse
    // order, and the client side is gone before the server shuts down.
    BackendServer server_;
    QNetworkAccessManager network_;
};

// makeFamily has already paired once, so the test starts from a consumed code and a stored device.
// Each later attempt changes one thing, the code or the token, so that the refusal can have just
// one cause.
TEST_F(Procedures, PairingTakesAFreshCodeOnceAndKeepsOnlyTheTokensHash) {
    const Family family = makeFamily("ana");
    ASSERT_FALSE(family.deviceId.empty());
    // Picks the paired device's row by id. The lambda is called on the spot so that the result can
    // be const.
    const json device = [&] {
        for (const auto& row : server_.table(QStringLiteral("devices")))
            if (row["id"] == family.deviceId) return row;
        return json();
    }();
    EXPECT_EQ(device.value("name", ""), "PC da Bia");
    EXPECT_EQ(device.value("time_zone", ""), "America/Sao_Paulo");
    // Searches the whole stored state as text, so the plain token would be found in whichever
    // table or field it had been kept.
    EXPECT_EQ(server_.snapshot().dump().find(family.token), std::string::npos);
    for (const auto& member : server_.table(QStringLiteral("family_members"))) {
        if (member["id"] == family.childMemberId) {
            EXPECT_EQ(member.value("status", ""), "active");
            EXPECT_TRUE(member["invite_code"].is_null());
        }
    }

    // The code just used, an unknown one, an expired one, a token already paired.
    const std::string used = server_.table(QStringLiteral("invite_code_uses"))[0]["code"];
    // The problems with a code come back as an error field in the body, while a token already
    // paired is refused with status 403 and code 28000, as checked below. Each attempt brings an
    // unused token to keep the two apart.
    EXPECT_EQ(pair(used, tokenFor("second")).body, json({{"error", "used"}}));
    EXPECT_EQ(pair("ZZZZZZ", tokenFor("third")).body, json({{"error", "not_found"}}));
    const std::string stale = invite(family);
    // Makes the invite expire without waiting: the table is copied, the matching row's date is
    // moved to 2020 and the whole table is written back. Rows whose invite_code is null or absent
    // never equal the code and stay as they were.
    json members = server_.table(QStringLiteral("family_members"));
    for (auto& member : members) {
        if (member.value("invite_code", json()) == stale) member["invite_expires_at"] = "2020-01-01T00:00:00Z";
    }
    server_.setTable(QStringLiteral("family_members"), members);
    EXPECT_EQ(pair(stale, tokenFor("fourth")).body, json({{"error", "expired"}}));
    // The invite is new and unexpired, so the token, which already belongs to the family's
    // computer, is the one reason left for the refusal.
    const Answer again = pair(invite(family), family.token);
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.code(), "28000");
    // A code typed in lower case finds the invite.
    std::string fresh = invite(family);
    // The lambda takes an unsigned char because tolower is undefined for negative char values.
    std::transform(fresh.begin(), fresh.end(), fresh.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(pair(fresh, tokenFor("fifth")).status, 200);
}

// As the hosted backend's trigger does: signing up makes the account's
// profile, which the app reads after sign-in; only its owner reads it.
TEST_F(Procedures, SigningUpMakesTheAccountsProfile) {
    // Switches on the per-row access rules before any request is made; the empty list expected for
    // the second account at the end depends on rows being filtered by owner.
    server_.setAccessRules(true);
    const Answer signedUp =
        send("POST", QStringLiteral("/auth/v1/signup"),
             {{"email", "Bia@Example.com"}, {"password", "secret1"}, {"data", {{"display_name", "Bia"}, {"locale", "en"}}}});
    ASSERT_EQ(signedUp.status, 200) << signedUp.body.dump();
    const QString session = QString::fromStdString(signedUp.body.value("access_token", std::string()));
    ASSERT_FALSE(session.isEmpty());
    const std::string id = signedUp.body["user"]["id"];
    const Answer profiles = send("GET", QStringLiteral("/rest/v1/profiles?select=id,email,display_name,locale"),
                                 json(), session);
    ASSERT_EQ(profiles.status, 200) << profiles.body.dump();
    EXPECT_EQ(profiles.body,
              json::array({{{"id", id}, {"email", "bia@example.com"}, {"display_name", "Bia"}, {"locale", "en"}}}));
    // This account is made by addUser, not through the signup endpoint. The list must be wholly
    // empty: it shows neither Bia's profile nor one of its own.
    const QString other = signIn(QStringLiteral("ana@example.com"));
    EXPECT_EQ(send("GET", QStringLiteral("/rest/v1/profiles?select=id"), json(), other).body, json::array());
}

// Follows one rule set through several pulls. The version numbers build on each other, from v to v
// + 1 to v + 2, so an extra edit placed between the pulls would shift the later expectations.
TEST_F(Procedures, AGuardiansSetReachesTheChildsTokenWithoutItsVerifier) {
    const Family family = makeFamily("ana");
    const Answer pulled = rpc("device_rulesets_by_token", {{"p_device_token", family.token}});
    ASSERT_EQ(pulled.status, 200);
    ASSERT_EQ(pulled.body.size(), 1u);
    const json& document = pulled.body[0];
    EXPECT_EQ(document["ruleset_id"], family.ruleSetId);
    EXPECT_EQ(document["mode"], "parental");
    EXPECT_EQ(document["defaults"], json({{"action", "allow"}}));
    // The comparison covers the whole object, so a hash slipping in beside these two fields would
    // fail it. The device has to ask for the hash separately, as it does below.
    EXPECT_EQ(document["parental_pin"], json({{"present", true}, {"set_by", family.guardianMemberId}}));
    ASSERT_EQ(document["rules"].size(), 2u);
    // Compares the entire rule, so any added or missing field counts as a difference. The rule's
    // external_id is what the document calls id.
    EXPECT_EQ(document["rules"][0], json({{"id", "site"},
                                          {"action", "block"},
                                          {"priority", 10},
                                          {"target", {{"type", "domain"}, {"pattern", "*.example.com"}}},
                                          {"source", "guardian"}}));
    const Answer hash =
        rpc("device_fetch_pin_hash", {{"p_device_token", family.token}, {"p_rule_set_id", family.ruleSetId}});
    EXPECT_EQ(hash.body, json(kPinHash));

    // Unchanged rows keep the version; a guardian's edit raises it.
    const auto version = document["version"].get<int>();
    EXPECT_EQ(rpc("device_rulesets_by_token", {{"p_device_token", family.token}}).body[0]["version"], version);
    insert("rule_set_modes",
           {{"rule_set_id", family.ruleSetId}, {"external_id", "school"}, {"name", "Escola"}, {"enabled", true}},
           family.session);
    const json edited = rpc("device_rulesets_by_token", {{"p_device_token", family.token}}).body[0];
    EXPECT_EQ(edited["version"], version + 1);
    // The stored row still says 1. The document reads 2 once the set has a mode.
    EXPECT_EQ(edited["schema_version"], 2);
    EXPECT_EQ(edited["modes"], json::array({{{"id", "school"}, {"name", "Escola"}, {"enabled", true}}}));
    // A rule deleted by the guardian's app, and one of a mode that is gone, are not part of it.
    EXPECT_EQ(send("PATCH", QStringLiteral("/rest/v1/rules?external_id=eq.game"),
                   {{"deleted_at", "2026-03-01T10:00:00Z"}}, family.session)
                  .status,
              200);
    // The set's one mode is "school", so "gone" points at nothing. The row is accepted on write
    // and is left out when the document is built.
    insert("rules",
           {{"rule_set_id", family.ruleSetId},
            {"external_id", "orphan"},
            {"action", "block"},
            {"priority", 10},
            {"target", {{"type", "domain"}, {"pattern", "old.example"}}},
            {"mode_external_id", "gone"}},
           family.session);
    const json trimmed = rpc("device_rulesets_by_token", {{"p_device_token", family.token}}).body[0];
    ASSERT_EQ(trimmed["rules"].size(), 1u);
    EXPECT_EQ(trimmed["rules"][0]["id"], "site");
    // Two rows were written since the last pull, yet the version is one step higher, not two.
    EXPECT_EQ(trimmed["version"], version + 2);
    // The guardian reads the same document for the child's set.
    EXPECT_EQ(rpc("build_ruleset_document", {{"p_rule_set_id", family.ruleSetId}}, family.session).body, trimmed);
}

// A rule of the wrong type is refused on write; one stored anyway (an older
// data file) is read around, never the end of the server.
TEST_F(Procedures, ARuleOfTheWrongTypeIsRefusedAndOneStoredAnywayBreaksNoRead) {
    const Family family = makeFamily("ana");
    const Answer refused = send("POST", QStringLiteral("/rest/v1/rules"),
                                {{"rule_set_id", family.ruleSetId}, {"external_id", "bad"}, {"action", 7},
                                 {"target", {{"type", "domain"}, {"pattern", "x.example"}}}},
                                family.session);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.code(), "22P02");
    // setTable puts the row straight into storage, past the check that has just refused it over
    // HTTP. Both action and priority have the wrong type, so readers of either field meet it.
    json rules = server_.table(QStringLiteral("rules"));
    rules.push_back({{"id", "0b0e0000-0000-4000-8000-0000000000aa"}, {"rule_set_id", family.ruleSetId}, {"external_id", "bad"},
                     {"action", 7}, {"priority", "high"}, {"target", {{"type", "domain"}, {"pattern", "x.example"}}}});
    server_.setTable(QStringLiteral("rules"), rules);
    const json ask{{"p_device_token", family.token},
                   {"p_request_id", "0b0e0000-0000-4000-8000-000000000002"},
                   {"p_target", gameTarget()}};
    // The same request id is sent twice and must succeed both times, so a repeated send is no
    // error. Finding out whether the game is blocked means looking through the rules, the
    // malformed one among them.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(rpc("device_request_time", ask).status, 200);
    EXPECT_EQ(rpc("device_rulesets_by_token", {{"p_device_token", family.token}}).status, 200);
}

// Takes one request through its whole life: pending, approved, delivered as a command,
// acknowledged and listed, then a second request that is denied. The steps share server state, so
// their order matters.
TEST_F(Procedures, ATimeRequestGrantedBecomesACommandTheChildAcknowledges) {
    const Family family = makeFamily("ana");
    const std::string requestId = "0b0e0000-0000-4000-8000-000000000001";
    const json ask{
        {"p_device_token", family.token}, {"p_request_id", requestId}, {"p_target", gameTarget()}, {"p_minutes", 15}};
    const Answer asked = rpc("device_request_time", ask);
    ASSERT_EQ(asked.status, 200) << asked.body.dump();
    EXPECT_EQ(asked.body["status"], "pending");
    EXPECT_EQ(asked.body["minutes"], 15);
    EXPECT_TRUE(asked.body["command"].is_null());

    // While it waits the same app cannot be asked for again; an app nothing blocks cannot be asked for.
    json again = ask;
    // A different id makes this a new request for the same app. Sending the first id again would
    // be a repeat of the first request instead.
    again["p_request_id"] = "0b0e0000-0000-4000-8000-000000000002";
    const Answer pending = rpc("device_request_time", again);
    EXPECT_EQ(pending.body["error"], "already_pending");
    EXPECT_EQ(pending.body["expires_at"], asked.body["expires_at"]);
    again["p_target"] = {{"type", "app"}, {"platform", "windows"}, {"identifier", "notepad.exe"}};
    // No rule names notepad.exe and the set's default action is allow. The pending request for the
    // game does not get in the way of this answer.
    EXPECT_EQ(rpc("device_request_time", again).body, json({{"error", "not_blocked"}}));

    const Answer granted = rpc("answer_time_request", {{"p_request_id", requestId}, {"p_grant", true}}, family.session);
    ASSERT_EQ(granted.status, 200) << granted.body.dump();
    EXPECT_EQ(granted.body["status"], "approved");
    EXPECT_TRUE(granted.body["error"].is_null());
    const std::string commandId = granted.body["command"]["id"];
    // The second answer is the opposite of the first, which shows that the first decision stands.
    EXPECT_EQ(
        rpc("answer_time_request", {{"p_request_id", requestId}, {"p_grant", false}}, family.session).body["error"],
        "already_answered");

    const Answer commands = rpc("device_pending_commands", {{"p_device_token", family.token}});
    ASSERT_EQ(commands.body.size(), 1u);
    // The command holds the 15 minutes and the full target of the request, label included, so the
    // device can act on it without looking the request up.
    EXPECT_EQ(
        commands.body[0],
        json({{"id", commandId}, {"cmd", "grant_time"}, {"params", {{"minutes", 15}, {"target", gameTarget()}}}}));
    // Until acknowledged it is handed out again; after, never.
    EXPECT_EQ(rpc("device_pending_commands", {{"p_device_token", family.token}}).body.size(), 1u);
    // Fetching a command does not use it up; this call does. A device that stops between the two
    // gets the command again on its next pull.
    EXPECT_EQ(rpc("device_ack_command", {{"p_device_token", family.token}, {"p_command_id", commandId}}).status, 200);
    EXPECT_EQ(rpc("device_pending_commands", {{"p_device_token", family.token}}).body, json::array());

    const json listed = rpc("device_time_requests", {{"p_device_token", family.token}}).body;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["status"], "approved");
    EXPECT_EQ(listed[0]["command"]["id"], commandId);
    // The acknowledgement shows on the request as well, through its command. ack_error is null
    // because the call above reported none.
    EXPECT_TRUE(listed[0]["command"]["acked_at"].is_string());
    EXPECT_TRUE(listed[0]["command"]["ack_error"].is_null());

    const json feed =
        rpc("device_activity", {{"p_device_id", family.deviceId}, {"p_period", "day"}}, family.session).body;
    EXPECT_EQ(feed["time_zone"], "America/Sao_Paulo");
    // The newest item comes first. makeFamily added two rules today, but the app rule gives no
    // item of its own, hence two items and not three.
    ASSERT_EQ(feed["items"].size(), 2u);  // the request, after the site added today
    EXPECT_EQ(feed["items"][0]["type"], "time_request");
    EXPECT_EQ(feed["items"][0]["status"], "approved");
    EXPECT_EQ(feed["items"][1]["type"], "domain_added");
    EXPECT_EQ(feed["items"][1]["pattern"], "*.example.com");

    // A denial keeps the same app from being asked for a while.
    json next = ask;
    next["p_request_id"] = "0b0e0000-0000-4000-8000-000000000003";
    ASSERT_EQ(rpc("device_request_time", next).body["status"], "pending");
    EXPECT_EQ(rpc("answer_time_request", {{"p_request_id", next["p_request_id"]}, {"p_grant", false}}, family.session)
                  .body["status"],
              "denied");
    next["p_request_id"] = "0b0e0000-0000-4000-8000-000000000004";
    const Answer cooling = rpc("device_request_time", next);
    EXPECT_EQ(cooling.body["error"], "cooldown");
    EXPECT_TRUE(cooling.body["retry_at"].is_string());
}

// A blocked site is asked for by the domain rule that blocks it; the grant
// names the same rule's target, which the child's grant rule lifts.
TEST_F(Procedures, ASiteIsAskedForByItsDomainRuleAndGrantedAsThatRule) {
    const Family family = makeFamily("ana");
    // The target repeats the rule's own pattern, wildcard included, and not the address of a page
    // the child tried to open.
    const json site{{"type", "domain"}, {"pattern", "*.example.com"}};
    const std::string requestId = "0b0e0000-0000-4000-8000-000000000011";
    json ask{{"p_device_token", family.token}, {"p_request_id", requestId}, {"p_target", site}, {"p_minutes", 15}};
    const Answer asked = rpc("device_request_time", ask);
    ASSERT_EQ(asked.status, 200) << asked.body.dump();
    EXPECT_EQ(asked.body["status"], "pending");
    EXPECT_EQ(asked.body["target"], site);

    json again = ask;
    again["p_request_id"] = "0b0e0000-0000-4000-8000-000000000012";
    // Patterns are matched without regard to case: "*.EXAMPLE.com" finds the request already
    // pending for "*.example.com".
    again["p_target"] = {{"type", "domain"}, {"pattern", "*.EXAMPLE.com"}};
    EXPECT_EQ(rpc("device_request_time", again).body["error"], "already_pending");
    // A site no rule names, and a target without a pattern, are not asked for.
    again["p_target"] = {{"type", "domain"}, {"pattern", "other.example"}};
    EXPECT_EQ(rpc("device_request_time", again).body, json({{"error", "not_blocked"}}));
    again["p_target"] = {{"type", "domain"}};
    // A malformed target is a bad request with status 400, unlike the site above, which is well
    // formed and gets an ordinary answer with an error field.
    EXPECT_EQ(rpc("device_request_time", again).status, 400);

    const json listed = rpc("device_time_requests", {{"p_device_token", family.token}}).body;
    // One row is left, so none of the three attempts turned away above was stored.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["target"], site);
    const Answer granted = rpc("answer_time_request", {{"p_request_id", requestId}, {"p_grant", true}}, family.session);
    ASSERT_EQ(granted.body["status"], "approved") << granted.body.dump();
    const Answer commands = rpc("device_pending_commands", {{"p_device_token", family.token}});
    ASSERT_EQ(commands.body.size(), 1u);
    EXPECT_EQ(commands.body[0]["params"], json({{"minutes", 15}, {"target", site}}));
}

// The guardian's "grant extra time" writes the command row itself, naming no
// expiry: the row gets the table's default and reaches the child.
TEST_F(Procedures, AGrantWrittenByTheGuardianWithoutAnExpiryReachesTheChild) {
    const Family family = makeFamily("ana");
    insert("device_commands",
           {{"device_id", family.deviceId},
            {"cmd", "grant_time"},
            {"params", {{"minutes", 15}, {"target", gameTarget()}}}},
           family.session);
    const json rows = server_.table(QStringLiteral("device_commands"));
    ASSERT_EQ(rows.size(), 1u);
    // The field is stored as ISO text. It is parsed so that it can be compared as a point in time,
    // and isValid catches a missing or malformed default.
    const QDateTime expires = QDateTime::fromString(QString::fromStdString(rows[0]["expires_at"]), Qt::ISODateWithMs);
    ASSERT_TRUE(expires.isValid()) << rows[0].dump();
    // A lower bound: the default must lie more than 23 hours, or 82800 seconds, ahead of now. No
    // exact time is compared, as the clock moves between the insert and this line.
    EXPECT_GT(expires, QDateTime::currentDateTimeUtc().addSecs(23 * 3600));
    const Answer commands = rpc("device_pending_commands", {{"p_device_token", family.token}});
    ASSERT_EQ(commands.body.size(), 1u) << commands.body.dump();
    EXPECT_EQ(commands.body[0]["cmd"], "grant_time");
}

// Reports go in with the device's token and are read back with the guardian's session, through
// both the weekly report and the activity feed.
TEST_F(Procedures, TheServicesReportsReachTheGuardiansReads) {
    const Family family = makeFamily("ana");
    const Answer beat =
        rpc("device_report_heartbeat", {{"p_device_token", family.token},
                                        {"p_active_ruleset_version", 3},
                                        {"p_enforcement_state", {{"state", "active"}, {"reasons", json::array()}}}});
    EXPECT_EQ(beat.status, 200);
    // The device chooses the id, which lets a repeated report be recognised. The time is the
    // current one so that the event falls inside the week read below.
    const json tamper{{"id", "7a3e0000-0000-4000-8000-000000000001"},
                      {"kind", "wfp_filters_removed"},
                      {"detail", {{"count", 2}}},
                      {"occurred_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()}};
    EXPECT_EQ(rpc("device_report_tamper_events", {{"p_device_token", family.token}, {"p_events", {tamper}}}).status,
              200);
    // The same event again is stored once; the single-event form makes its own id.
    rpc("device_report_tamper_events", {{"p_device_token", family.token}, {"p_events", {tamper}}});
    EXPECT_EQ(rpc("device_report_tamper", {{"p_device_token", family.token}, {"p_kind", "service_stopped"}}).status,
              200);
    // Three reports were sent and two rows are expected: one for the id sent twice and one for the
    // single-event form.
    EXPECT_EQ(server_.table(QStringLiteral("tamper_events")).size(), 2u);

    for (const auto& device : server_.table(QStringLiteral("devices"))) {
        if (device["id"] != family.deviceId) continue;
        EXPECT_TRUE(device["last_heartbeat_at"].is_string());
        EXPECT_EQ(device["active_ruleset_version"], 3);
        EXPECT_EQ(device["enforcement_state"]["state"], "active");
    }
    const json report = rpc("device_week_report", {{"p_device_id", family.deviceId}}, family.session).body;
    EXPECT_EQ(report["serious_alerts"]["total"], 2);
    EXPECT_TRUE(report["coverage_start"].is_string());
    const json feed =
        rpc("device_activity", {{"p_device_id", family.deviceId}, {"p_period", "week"}}, family.session).body;
    int tampered = 0;
    // The comparison adds 1 for a match and 0 otherwise. Items are counted by type because the
    // feed also holds other kinds, such as the site rule makeFamily added.
    for (const auto& item : feed["items"]) tampered += item["type"] == "tamper";
    EXPECT_EQ(tampered, 2);

    // Reads without data are empty but whole.
    const json usage =
        rpc("device_usage_summary", {{"p_device_id", family.deviceId}, {"p_period", "day"}}, family.session).body;
    // No usage was reported, yet the day's series still has its 24 entries and the totals are
    // zeros, so a reader needs no special case for an empty day.
    EXPECT_EQ(usage["series"].size(), 24u);
    EXPECT_EQ(usage["total_seconds"], 0);
    EXPECT_EQ(usage["others"], json({{"packages", 0}, {"seconds", 0}, {"opens", 0}}));
    const json apps = rpc("device_apps_today", {{"p_device_id", family.deviceId}}, family.session).body;
    EXPECT_EQ(apps["apps"], json::array());
    // "day" and "week" are accepted periods elsewhere in these tests; "month" is refused with an
    // error code instead of falling back to one of them.
    EXPECT_EQ(
        rpc("device_usage_summary", {{"p_device_id", family.deviceId}, {"p_period", "month"}}, family.session).code(),
        "22023");
}

// The batch mixes two good events with two bad ones. Each event is judged by itself, so the bad
// ones are named with a reason and the good ones are still stored.
TEST_F(Procedures, CoinRowsTravelBetweenTheChildsDevices) {
    const Family family = makeFamily("ana");
    // The id carries the kind first and the source last, split by bars: "lesson|frac-1" gives kind
    // lesson and source frac-1, and "game|2026-03-01|memory" gives source memory.
    const json events =
        json::array({{{"id", "lesson|frac-1"},
                      {"minutes", 5},
                      {"occurred_at", "2026-03-01T13:00:00Z"},
                      {"detail", {{"subject", "math"}, {"correct", 4}, {"total", 5}}}},
                     {{"id", "game|2026-03-01|memory"}, {"minutes", 3}, {"occurred_at", "2026-03-01T14:00:00Z"}},
                     {{"id", "trade|abc"}, {"minutes", 10}, {"occurred_at", "2026-03-01T15:00:00Z"}},
                     {{"id", "bonus|x"}, {"minutes", 99}, {"occurred_at", "2026-03-01T15:00:00Z"}}});
    const Answer reported = rpc("device_report_coin_events", {{"p_device_token", family.token}, {"p_events", events}});
    EXPECT_EQ(reported.body["accepted"], json::array({"lesson|frac-1", "game|2026-03-01|memory"}));
    EXPECT_EQ(reported.body["refused"], json::array({{{"id", "trade|abc"}, {"reason", "invalid_minutes"}},
                                                     {{"id", "bonus|x"}, {"reason", "invalid"}}}));

    // A null p_since reads from the beginning. The answer's cursor, passed back as p_since below,
    // continues after the last event received and so finds nothing new.
    const Answer pulled = rpc("device_member_coin_events", {{"p_device_token", family.token}, {"p_since", nullptr}});
    ASSERT_EQ(pulled.body["events"].size(), 2u);
    const json& lesson = pulled.body["events"][0];
    EXPECT_EQ(lesson["kind"], "lesson");
    // 13:00 UTC is 10:00 in São Paulo, so the local day is the same date as in UTC.
    EXPECT_EQ(lesson["day"], "2026-03-01");  // the child's local day
    EXPECT_EQ(lesson["source_id"], "frac-1");
    EXPECT_EQ(pulled.body["events"][1]["source_id"], "memory");
    EXPECT_EQ(pulled.body["has_more"], false);
    const Answer after =
        rpc("device_member_coin_events", {{"p_device_token", family.token}, {"p_since", pulled.body["cursor"]}});
    EXPECT_EQ(after.body["events"], json::array());
}

TEST_F(Procedures, AnAccountIsDeletedWithItsProofOnceNoChildIsSupervised) {
    const Family family = makeFamily("ana");
    // The child is still supervised at this point, yet the answer is about the proof: a wrong
    // password is reported before the supervision is.
    const Answer wrong = rpc("delete_account", {{"p_prova", "not-it"}}, family.session);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.code(), "22023");
    const Answer supervising = rpc("delete_account", {{"p_prova", "secret1"}}, family.session);
    EXPECT_EQ(supervising.code(), "55000");
    // The value is a string, not a number. The family has one child on one paired computer.
    EXPECT_EQ(supervising.body["details"], "1");

    json devices = server_.table(QStringLiteral("devices"));
    // With the only device revoked, no child is supervised any more and the same call with the
    // same proof goes through.
    for (auto& device : devices) device["revoked_at"] = "2026-01-01T00:00:00Z";
    server_.setTable(QStringLiteral("devices"), devices);
    EXPECT_EQ(rpc("delete_account", {{"p_prova", "secret1"}}, family.session).status, 200);
    EXPECT_EQ(server_.userId(QStringLiteral("ana@example.com")), QString());
    EXPECT_EQ(server_.table(QStringLiteral("families")), json::array());
    EXPECT_EQ(server_.table(QStringLiteral("rules")), json::array());
    // The session was valid until the deletion. With the account gone its token no longer
    // identifies anyone, hence 401 and not 403.
    EXPECT_EQ(rpc("create_family", {{"p_name", "Outra"}}, family.session).status, 401);
}

// Every read and write of the first family's rows, by the second family's
// guardian, its device token, an unknown token, a revoked one and nobody.
TEST_F(Procedures, ASecondFamilyReachesNoneOfTheFirstOnesRows) {
    const Family ana = makeFamily("ana");
    const Family bia = makeFamily("bia");
    const std::string requestId = "0b0e0000-0000-4000-8000-000000000009";
    // Gives the first family a request and a command for the second one to aim at. The grant below
    // leaves the command unacknowledged, and the last checks rely on that.
    ASSERT_EQ(rpc("device_request_time",
                  {{"p_device_token", ana.token}, {"p_request_id", requestId}, {"p_target", gameTarget()}})
                  .status,
              200);
    const std::string commandId =
        rpc("answer_time_request", {{"p_request_id", requestId}, {"p_grant", true}}, ana.session).body["command"]["id"];

    struct Case {
        const char* procedure;
        json params;
    };
    // Each entry is a call a guardian may make, aimed at the first family. The last one is the
    // subtle case: the family is the caller's own, but the member id belongs to the other.
    const std::vector<Case> guardianCalls{
        {"device_activity", {{"p_device_id", ana.deviceId}, {"p_period", "day"}}},
        {"device_usage_summary", {{"p_device_id", ana.deviceId}, {"p_period", "week"}}},
        {"device_apps_today", {{"p_device_id", ana.deviceId}}},
        {"device_week_report", {{"p_device_id", ana.deviceId}}},
        {"device_rulesets", {{"p_device_id", ana.deviceId}}},
        {"device_heartbeat", {{"p_device_id", ana.deviceId}}},
        {"build_ruleset_document", {{"p_rule_set_id", ana.ruleSetId}}},
        {"answer_time_request", {{"p_request_id", requestId}, {"p_grant", false}}},
        {"create_invite", {{"p_family_id", ana.familyId}, {"p_display_name", "Intrusa"}}},
        {"create_invite",
         {{"p_family_id", bia.familyId}, {"p_display_name", "Bia"}, {"p_member_id", ana.childMemberId}}},
    };
    for (const auto& call : guardianCalls) {
        const Answer foreign = rpc(call.procedure, call.params, bia.session);
        // The code is 42501 for both callers and the status tells them apart: 403 for a signed-in
        // guardian of another family, 401 for nobody signed in. The request was already approved,
        // so getting 42501 for it also keeps that state from the stranger.
        EXPECT_EQ(foreign.status, 403) << call.procedure << " " << foreign.body.dump();
        EXPECT_EQ(foreign.code(), "42501") << call.procedure;
        const Answer anonymous = rpc(call.procedure, call.params);
        EXPECT_EQ(anonymous.status, 401) << call.procedure;
        EXPECT_EQ(anonymous.code(), "42501") << call.procedure;
    }

    // The second family's device token names the first family's rows.
    const Answer pin = rpc("device_fetch_pin_hash", {{"p_device_token", bia.token}, {"p_rule_set_id", ana.ruleSetId}});
    EXPECT_EQ(pin.code(), "42501");
    // The command id is real and still open, so the refusal is due to whose token it is.
    EXPECT_EQ(rpc("device_ack_command", {{"p_device_token", bia.token}, {"p_command_id", commandId}}).code(), "42501");
    // Its own reads hold only its own rows.
    EXPECT_EQ(rpc("device_pending_commands", {{"p_device_token", bia.token}}).body, json::array());
    EXPECT_EQ(rpc("device_time_requests", {{"p_device_token", bia.token}}).body, json::array());
    // Both families have a set assigned. The first entry must be the caller's own.
    EXPECT_EQ(rpc("device_rulesets_by_token", {{"p_device_token", bia.token}}).body[0]["ruleset_id"], bia.ruleSetId);

    // An unknown token and a revoked device get nothing at all.
    json devices = server_.table(QStringLiteral("devices"));
    for (auto& device : devices) {
        if (device["id"] == bia.deviceId) device["revoked_at"] = "2026-01-01T00:00:00Z";
    }
    server_.setTable(QStringLiteral("devices"), devices);
    // Both tokens must get the same answer, so a revoked device cannot be told from one that never
    // existed. The heartbeat is sent without its version and state, and the refusal must still be
    // the token's.
    for (const std::string& token : {tokenFor("nobody"), bia.token}) {
        for (const char* procedure : {"device_rulesets_by_token", "device_pending_commands", "device_time_requests",
                                      "device_report_heartbeat"}) {
            const Answer refused = rpc(procedure, {{"p_device_token", token}});
            EXPECT_EQ(refused.status, 403) << procedure;
            EXPECT_EQ(refused.code(), "28000") << procedure;
        }
    }
    // Nothing of the first family changed.
    for (const auto& command : server_.table(QStringLiteral("device_commands")))
        EXPECT_TRUE(command["acked_at"].is_null());
    // The second family tried to deny this request and to acknowledge its command. The status
    // still being approved, and acked_at null above, show that the refused calls wrote nothing.
    for (const auto& request : server_.table(QStringLiteral("time_requests"))) EXPECT_EQ(request["status"], "approved");
}

}  // namespace backend_procedures_test
