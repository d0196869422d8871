// The table interface as a signed-in user of the local backend program meets
// it (access rules and live changes on): what a write may change of the keys,
// the bounds of a page and of a read's embeds, the single-object answer, the
// keys of the game tables, and the data file it keeps.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <functional>

#include "backend_test_support.h"
#include "local_backend_path.h"
#include "servers/backend_server.h"
#include "servers/http/request_limits.h"
#include "servers/procedures/backend_procedures.h"
#include "servers/schema/backend_schema.h"

namespace backend_tables_test {

using json = nlohmann::json;
using backend_test_support::Answer;
using backend_test_support::waitUntil;
using murvello::local_backend::BackendServer;

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Sends one request and returns once its reply has finished. A null body goes out as no bytes at
// all, and an empty session signs with the server's key in place of a user's token, which is how
// the tests act as a caller who has not signed in.
Answer send(QNetworkAccessManager& network, const QUrl& base, const QString& key, const QByteArray& method,
            const QString& path, const json& body = nullptr, const QString& session = {}, const Headers& headers = {}) {
    QNetworkRequest request{QUrl(base.toString() + path)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("apikey", key.toUtf8());
    request.setRawHeader("Prefer", "return=representation");
    request.setRawHeader("Authorization", "Bearer " + (session.isEmpty() ? key : session).toUtf8());
    // These come after the defaults on purpose: setRawHeader replaces a header of the same name,
    // so a caller's Prefer takes the place of return=representation and is not added to it.
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply =
        network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    // The network manager works asynchronously, so the status and the bytes are complete only
    // after the reply has finished.
    waitUntil([reply] { return reply->isFinished(); }, "an answer");
    Answer answer;
    // Without any HTTP answer, such as on a refused connection, the attribute is missing and toInt
    // gives 0, which matches none of the statuses the tests expect.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    // An empty answer becomes null. Parsing runs with exceptions off, so text that is not JSON
    // gives a discarded value and the raw bytes stay there for the failure message.
    answer.body = answer.raw.isEmpty() ? json() : json::parse(answer.raw.toStdString(), nullptr, false);
    // The manager leaves a finished reply to its caller, so it is freed here, once its bytes have
    // been copied out.
    reply->deleteLater();
    return answer;
}

// googletest builds a new fixture for each test, so every test here starts with its own server and
// no test sees the users or rows of another.
class Tables : public ::testing::Test {
protected:
    // Rules, live changes and procedures are in place before the server starts to listen. If the
    // start fails, the fatal assertion makes googletest skip the test body, so no test runs
    // against a dead address.
    void SetUp() override {
        server_.setAccessRules(true);
        server_.setLiveChanges(true);
        murvello::local_backend::installBackendProcedures(server_);
        ASSERT_TRUE(server_.start());
    }

    // The member hides the free function of the same name, hence the qualified call. It fills in
    // this fixture's address and key and leaves the session to the test.
    Answer send(const QByteArray& method, const QString& path, const json& body = nullptr, const QString& session = {},
                const Headers& headers = {}) {
        return backend_tables_test::send(network_, server_.url(), server_.key(), method, path, body, session, headers);
    }

    // Calls a procedure as the app would, over HTTP, so the answer passes through the same access
    // checks as a table request.
    Answer rpc(const char* name, const json& params, const QString& session) {
        return send("POST", QStringLiteral("/rest/v1/rpc/") + QLatin1String(name), params, session);
    }

    // The access token signs requests. The user id is what rows carry in user_id and what the
    // reach checks take.
    struct Session {
        QString access;
        QString userId;
    };

    // Adds the user directly to the server, then signs in over HTTP with the same password to get
    // a real token. If the answer lacks a token the session is empty, and send would then quietly
    // sign with the key alone.
    Session newUser(const QString& email) {
        server_.addUser(email, QStringLiteral("secret1"));
        const Answer answer = send("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                   {{"email", email.toStdString()}, {"password", "secret1"}});
        return {QString::fromStdString(answer.body.value("access_token", std::string())),
                QString::fromStdString(answer.body.value("user", json::object()).value("id", std::string()))};
    }

    // A function that returns a value cannot use the ASSERT macros, so a failure is recorded and
    // an empty id handed back; the test goes on and tends to fail again further down.
    std::string createFamily(const Session& guardian) {
        const Answer created = rpc("create_family", {{"p_name", "Casa"}}, guardian.access);
        EXPECT_EQ(created.status, 200) << created.raw.toStdString();
        return created.body.is_string() ? created.body.get<std::string>() : std::string();
    }

    // The procedure stores a member row that holds the new code, and answers with the code alone.
    // Use memberWithCode to get from the code to that row and its id.
    std::string invite(const std::string& familyId, const Session& guardian) {
        const Answer code = rpc("create_invite", {{"p_family_id", familyId}, {"p_display_name", "Bia"}}, guardian.access);
        EXPECT_EQ(code.status, 200) << code.raw.toStdString();
        return code.body.is_string() ? code.body.get<std::string>() : std::string();
    }

    // Looks in the server's stored rows and not through the interface, so it also finds members
    // the signed-in user may not read. Gives null when no row holds the code.
    json memberWithCode(const std::string& code) {
        for (const auto& row : server_.table(QStringLiteral("family_members")))
            if (row.value("invite_code", json()) == code) return row;
        return nullptr;
    }

    // Every stored table still holds each primary and unique key once.
    void expectKeysUnique() {
        // The keys come from the server's own schema, so a table or unique key added there is
        // checked here without a change to this test.
        for (const auto& schema : murvello::local_backend::backendTables()) {
            QList<QStringList> keys{schema.primaryKey};
            keys += schema.uniqueKeys;
            for (const auto& key : keys) {
                QSet<QString> seen;
                for (const auto& row : server_.table(schema.name)) {
                    json values = json::array();
                    // A row with a null or missing key column is left out, as SQL's unique keys
                    // let nulls repeat. Two members without an invite code are no duplicate.
                    bool complete = true;
                    for (const auto& column : key) {
                        const json value = row.value(column.toStdString(), json());
                        complete = complete && !value.is_null();
                        values.push_back(value);
                    }
                    if (!complete) continue;
                    // The dumped array keeps the parts and types apart: ["a","bc"] differs from
                    // ["ab","c"], and 1 differs from "1".
                    const QString text = QString::fromStdString(values.dump());
                    EXPECT_FALSE(seen.contains(text)) << schema.name.toStdString() << " holds " << text.toStdString() << " twice";
                    seen.insert(text);
                }
            }
        }
    }

    // Declared before the network manager and so destroyed after it: the client side is gone
    // before the server it talks to.
    BackendServer server_;
    QNetworkAccessManager network_;
};

// --- keys ------------------------------------------------------------------------

TEST_F(Tables, AnUpsertNeverMovesAKeyNorLeavesADuplicate) {
    // Two guardians with a family and an invited member each. Ana sends the writes below, and
    // Rui's ids and codes are what they try to take hold of.
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const Session rui = newUser(QStringLiteral("rui@example.com"));
    const std::string anas = createFamily(ana);
    const std::string ruis = createFamily(rui);
    const std::string anasCode = invite(anas, ana);
    const std::string ruisCode = invite(ruis, rui);
    const json anasMember = memberWithCode(anasCode);
    const json ruisMember = memberWithCode(ruisCode);
    ASSERT_TRUE(anasMember.is_object());
    ASSERT_TRUE(ruisMember.is_object());

    const json set = send("POST", QStringLiteral("/rest/v1/rule_sets"), {{"family_id", anas}, {"name", "Escola"}}, ana.access).body;
    ASSERT_TRUE(set.is_array() && set.size() == 1) << set.dump();
    const std::string setId = set[0].value("id", "");
    // Two rules in one set, with external ids x and y. The second is later merged onto x, which
    // the first already holds.
    const json rules = send("POST", QStringLiteral("/rest/v1/rules"),
                            json::array({{{"rule_set_id", setId}, {"external_id", "x"}, {"action", "block"}},
                                         {{"rule_set_id", setId}, {"external_id", "y"}, {"action", "block"}}}),
                            ana.access)
                           .body;
    ASSERT_TRUE(rules.is_array() && rules.size() == 2) << rules.dump();
    const std::string secondRule = rules[1].value("id", "");

    // The resolution part of Prefer decides what an upsert does on a conflict: write over the
    // stored row, or leave it and skip the new one.
    const QByteArray merge = "return=representation,resolution=merge-duplicates";
    const QByteArray ignore = "return=representation,resolution=ignore-duplicates";
    // A case may accept more than one status: a stolen id can be turned away by the access rules
    // (403) or by the key (409), and either will do as long as no key moves.
    struct Case {
        const char* what;
        QString path;
        json body;
        QByteArray prefer;
        QSet<int> statuses;
    };
    const std::string ruisMemberId = ruisMember.value("id", "");
    // In the first case the conflict column finds Ana's own row by her code, while the body names
    // Rui's member id. A plain merge would write that id into her row and leave two rows with one
    // primary key. The invite code case accepts 403 alone, since a conflict answer would tell that
    // the code is held. The last case changes a name under an unchanged id and must pass, so that
    // a server which refuses everything fails too.
    const Case cases[] = {
        {"another family's member id onto one's own invite code",
         QStringLiteral("/rest/v1/family_members?on_conflict=invite_code"),
         {{"family_id", anas}, {"invite_code", anasCode}, {"id", ruisMemberId}}, merge, {403, 409}},
        {"a new id onto one's own invite code", QStringLiteral("/rest/v1/family_members?on_conflict=invite_code"),
         {{"family_id", anas}, {"invite_code", anasCode}, {"id", "5e7c0000-0000-4000-8000-000000000009"}}, merge, {403, 409}},
        {"another family's member id as a new row of one's own family", QStringLiteral("/rest/v1/family_members"),
         {{"family_id", anas}, {"id", ruisMemberId}}, merge, {403, 409}},
        {"another family's invite code, ignoring duplicates", QStringLiteral("/rest/v1/family_members?on_conflict=id"),
         {{"family_id", anas}, {"invite_code", ruisCode}}, ignore, {403}},
        {"a rule merged onto the other rule's external id", QStringLiteral("/rest/v1/rules?on_conflict=id"),
         {{"id", secondRule}, {"rule_set_id", setId}, {"external_id", "x"}}, merge, {409}},
        {"the same key given back, a name changed", QStringLiteral("/rest/v1/family_members?on_conflict=id"),
         {{"family_id", anas}, {"id", anasMember.value("id", "")}, {"display_name", "Bia B"}}, merge, {201}},
    };
    for (const auto& c : cases) {
        const Answer answer = send("POST", c.path, c.body, ana.access, {{"Prefer", c.prefer}});
        EXPECT_TRUE(c.statuses.contains(answer.status)) << c.what << ": " << answer.status << " " << answer.raw.toStdString();
        // Checked after each case and not once at the end, because a later merge could cover up a
        // duplicate that an earlier one left behind.
        expectKeysUnique();
    }
    // Compares the whole row, so a change to a column that none of the cases names would show as
    // well.
    EXPECT_EQ(memberWithCode(ruisCode), ruisMember) << "the other family's member is untouched";
    EXPECT_EQ(memberWithCode(anasCode).value("id", json()), anasMember.value("id", json()));
    EXPECT_EQ(memberWithCode(anasCode).value("display_name", json()), "Bia B");
    // None of the writes may have made Ana a member of Rui's family by a side way.
    EXPECT_FALSE(server_.userCanReachFamily(ana.userId, QString::fromStdString(ruis)));
    // The other guardian still reads their child's member row.
    const Answer own = send("GET", QStringLiteral("/rest/v1/family_members?id=eq.") + QString::fromStdString(ruisMemberId),
                            nullptr, rui.access);
    EXPECT_EQ(own.body.size(), 1u) << own.raw.toStdString();
}

// An invite code pairs a computer into its family: only the server makes
// one, and no write a caller sends answers differently for a code another
// family holds than for a free one.
TEST_F(Tables, InviteCodesAreMadeByTheServerAndNoWriteTellsWhichAreHeld) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const Session rui = newUser(QStringLiteral("rui@example.com"));
    const std::string anas = createFamily(ana);
    const std::string ruis = createFamily(rui);
    const std::string anasCode = invite(anas, ana);
    const std::string ruisCode = invite(ruis, rui);
    // The server's codes have no 0 or 1: these are held by nobody.
    const std::string freeCode = "ZZZZ10";
    const json anasMember = memberWithCode(anasCode);
    ASSERT_TRUE(anasMember.is_object());
    const std::string anasInvited = anasMember.value("id", "");
    // Kept for two uses: to show that the refused writes changed nothing, and as the base of the
    // altered table that is put in place before the pairing calls.
    const json membersBefore = server_.table(QStringLiteral("family_members"));

    // Many guesses in one request, the held code among them.
    const auto guesses = [&](const std::string& code) {
        // Builds 40 rows coded QQ1000 to QQ1039, except that row 20 carries the code under test in
        // place of QQ1020. The two requests of a case then differ in that one code alone.
        json rows = json::array();
        for (int i = 0; i < 40; ++i)
            rows.push_back({{"family_id", anas}, {"invite_code", i == 20 ? code : "QQ" + std::to_string(1000 + i)}});
        return rows;
    };
    const QByteArray ignore = "resolution=ignore-duplicates,return=representation";
    const QByteArray merge = "resolution=merge-duplicates,return=representation";
    const QString own = QStringLiteral("/rest/v1/family_members?id=eq.") + QString::fromStdString(anasInvited);
    // The body is a function of the code, so one case can be sent twice with nothing else changed.
    // With signedIn off, the request goes out with the key alone.
    struct Case {
        const char* what;
        QByteArray method;
        QString path;
        std::function<json(const std::string& code)> body;
        QByteArray prefer;
        bool signedIn;
        int status;
    };
    // The cases cover insert, upsert on the code, upsert on the id, and update, since each could
    // give a held code away by itself. The last one filters on the code and is expected to
    // succeed: rows out of Ana's reach count as not there, so both codes get the same 200.
    const Case cases[] = {
        {"a plain insert", "POST", QStringLiteral("/rest/v1/family_members"),
         [&](const std::string& code) { return json{{"family_id", anas}, {"invite_code", code}}; }, "return=representation",
         true, 403},
        {"guesses upserted on the code, ignoring duplicates", "POST",
         QStringLiteral("/rest/v1/family_members?on_conflict=invite_code"), guesses, ignore, true, 403},
        {"guesses upserted on the code, merging", "POST", QStringLiteral("/rest/v1/family_members?on_conflict=invite_code"),
         guesses, merge, true, 403},
        {"guesses inserted on the id, ignoring duplicates", "POST", QStringLiteral("/rest/v1/family_members?on_conflict=id"),
         guesses, ignore, true, 403},
        {"one's own invite given the code", "PATCH", own,
         [](const std::string& code) { return json{{"invite_code", code}}; }, "return=representation", true, 403},
        {"a plain insert with the key alone", "POST", QStringLiteral("/rest/v1/family_members"),
         [&](const std::string& code) { return json{{"family_id", anas}, {"invite_code", code}}; }, "return=representation",
         false, 401},
        {"an update of the rows holding the code", "PATCH",
         QStringLiteral("/rest/v1/family_members?invite_code=eq.%1"),
         [](const std::string&) { return json{{"display_name", "Eva"}}; }, "return=representation", true, 200},
    };
    for (const auto& c : cases) {
        Answer answers[2];
        // Round 0 uses the code Rui's family holds, round 1 the free one.
        for (int i = 0; i < 2; ++i) {
            const std::string& code = i == 0 ? ruisCode : freeCode;
            // Only a path with a %1 marker gets the code put in. QString::arg on a string without
            // a marker changes nothing but prints a warning.
            const QString path = c.path.contains(QLatin1String("%1")) ? c.path.arg(QString::fromStdString(code)) : c.path;
            answers[i] = send(c.method, path, c.body(code), c.signedIn ? ana.access : QString(), {{"Prefer", c.prefer}});
        }
        const std::string held = answers[0].raw.left(300).toStdString();
        EXPECT_EQ(answers[0].status, c.status) << c.what << ": " << held;
        // The raw bytes are compared and not just the status, because a different message or row
        // count would tell the two codes apart just as well.
        EXPECT_TRUE(answers[0].status == answers[1].status && answers[0].raw == answers[1].raw)
            << c.what << ": the held code answers " << answers[0].status << " " << held << ", a free one "
            << answers[1].status << " " << answers[1].raw.left(300).toStdString();
        // 42501 is PostgreSQL's code for insufficient privilege. The refusal must be one of
        // access, not of a broken key.
        if (c.status >= 400) {
            EXPECT_EQ(answers[0].code(), "42501") << c.what << ": " << held;
        }
    }
    // Nor may a caller stretch a server-made code's life.
    EXPECT_EQ(send("PATCH", own, {{"invite_expires_at", "2099-01-01T00:00:00Z"}}, ana.access).status, 403);
    EXPECT_EQ(server_.table(QStringLiteral("family_members")), membersBefore) << "no write reached a member row";

    // Pairing takes a server-made code while it lasts, and nothing else.
    const auto pair = [&](const std::string& code, char token) {
        // Pairs without a session, as a computer has none before it is paired. The token is one
        // letter repeated 44 times, so each call with another letter stands for another device.
        return rpc("device_pair",
                   {{"p_code", code}, {"p_device_token", std::string(44, token)}, {"p_platform", "windows"},
                    {"p_device_name", "PC"}, {"p_time_zone", "UTC"}},
                   QString());
    };
    // The states needed next cannot be written through the interface, as the cases above show, so
    // the rows are changed in a copy and stored directly.
    json members = membersBefore;
    for (auto& member : members) {
        // As a data file of an earlier version may hold it: a code a caller
        // wrote, with no end.
        if (member.value("id", json()) == anasInvited) {
            member["invite_code"] = "ANA777";
            member["invite_expires_at"] = nullptr;
        }
        // An end in the past makes this code expired. It must be answered differently from an
        // unknown one, which the check for "expired" below relies on.
        if (member.value("invite_code", json()) == ruisCode) member["invite_expires_at"] = "2020-01-01T00:00:00Z";
    }
    server_.setTable(QStringLiteral("family_members"), members);
    EXPECT_EQ(pair(freeCode, 'a').body, json({{"error", "not_found"}}));
    EXPECT_EQ(pair("ANA777", 'b').body, json({{"error", "not_found"}})) << "a code without an end pairs nothing";
    EXPECT_EQ(pair(ruisCode, 'c').body, json({{"error", "expired"}}));
    // A fresh code is needed, since ruisCode has just been given an end in the past. It is also
    // the code looked for in the record of uses further down, after this pairing has spent it.
    const std::string spent = invite(ruis, rui);
    const Answer paired = pair(spent, 'd');
    EXPECT_EQ(paired.status, 200) << paired.raw.toStdString();
    EXPECT_EQ(paired.body.value("family_id", json()), ruis) << paired.raw.toStdString();
    EXPECT_FALSE(server_.userCanReachFamily(ana.userId, QString::fromStdString(ruis)));

    // The record of spent codes is the procedures' own: written alike whether
    // it holds the code or not.
    const Answer usedCode = send("POST", QStringLiteral("/rest/v1/invite_code_uses"), {{"code", spent}}, ana.access);
    const Answer unusedCode = send("POST", QStringLiteral("/rest/v1/invite_code_uses"), {{"code", freeCode}}, ana.access);
    EXPECT_EQ(usedCode.status, 403) << usedCode.raw.toStdString();
    EXPECT_TRUE(usedCode.raw == unusedCode.raw) << usedCode.raw.toStdString() << " / " << unusedCode.raw.toStdString();
}

// The conflict columns the app upserts on are keys of the tables, as the
// hosted schema has them.
TEST_F(Tables, TheConflictColumnsTheAppUsesAreKeys) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const std::string user = ana.userId.toStdString();
    const std::string family = createFamily(ana);
    // The set is made first because the rule_set_pins case below refers to its id.
    const json set = send("POST", QStringLiteral("/rest/v1/rule_sets"), {{"family_id", family}, {"name", "Casa"}}, ana.access).body;
    ASSERT_TRUE(set.is_array() && set.size() == 1) << set.dump();
    const std::string setId = set[0].value("id", "");
    const std::string when = "2026-03-01T10:00:00.000Z";
    // Names a table, the columns given as on_conflict, and a row that fills those columns, so that
    // sending it again meets the stored one.
    struct Case {
        const char* table;
        const char* conflict;
        json row;
        bool ignore;
    };
    // Three of the game tables are keyed by user and id together, so two users may each have a
    // task t1. Focus sessions are keyed by id alone, and the last two tables by their owner's id,
    // which allows one row per user or per rule set.
    const Case cases[] = {
        {"game_tasks", "user_id,id", {{"id", "t1"}, {"user_id", user}, {"name", "Ler"}, {"updated_at", when}}, false},
        {"game_events", "user_id,id", {{"id", "e1"}, {"user_id", user}, {"kind", "earn"}, {"updated_at", when}}, false},
        {"game_folego_lots", "user_id,id", {{"id", "l1"}, {"user_id", user}, {"minutes_granted", 5}, {"updated_at", when}}, false},
        {"game_focus_sessions", "id", {{"id", "f1"}, {"user_id", user}, {"planned_minutes", 25}, {"updated_at", when}}, false},
        {"guardian_alert_settings", "user_id", {{"user_id", user}, {"tamper", true}}, false},
        {"rule_set_pins", "rule_set_id", {{"rule_set_id", setId}, {"argon2_hash", "$argon2id$x"}}, false},
    };
    for (const auto& c : cases) {
        const QString path = QStringLiteral("/rest/v1/%1?on_conflict=%2").arg(QLatin1String(c.table), QLatin1String(c.conflict));
        const Headers prefer{{"Prefer", "return=representation,resolution=merge-duplicates"}};
        // The same row is sent twice. The first round inserts it and the second must merge into
        // it. Both answer 201, so it is the count of one row afterwards that proves the merge.
        for (int round = 0; round < 2; ++round) {
            const Answer answer = send("POST", path, c.row, ana.access, prefer);
            EXPECT_EQ(answer.status, 201) << c.table << " round " << round << ": " << answer.raw.toStdString();
        }
        EXPECT_EQ(server_.table(QString::fromLatin1(c.table)).size(), 1u) << c.table;
    }
}

// --- bounds ----------------------------------------------------------------------

TEST_F(Tables, PageBoundsAndVersionsOutsideTheirRangeAreRefused) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    // Three rows are enough to tell the cases apart: all of them, all but the first, or none.
    for (const char* title : {"a", "b", "c"})
        ASSERT_EQ(send("POST", QStringLiteral("/rest/v1/feedback"), {{"user_id", ana.userId.toStdString()}, {"title", title}}, ana.access).status, 201);
    struct Case {
        const char* query;
        QByteArray range;
        int status;
        int rows;  // -1: an error
    };
    // 2147483647 is the largest 32-bit signed number and the last one accepted. A limit of that
    // size with offset 1 adds up to more than 32 bits hold, and must still give the 2 rows after
    // the first. One more than the maximum is refused: with 416 in a Range header, with 400 in the
    // query.
    const Case cases[] = {
        {"", "0-2147483647", 200, 3},
        {"", "1-2147483647", 200, 2},
        {"", "2147483647-2147483647", 200, 0},
        {"", "0-2147483648", 416, -1},
        {"", "0-99999999999999999999", 416, -1},
        {"", "99999999999999999999-", 416, -1},
        {"&limit=2147483647&offset=1", "", 200, 2},
        {"&limit=2147483647&offset=2147483647", "", 200, 0},
        {"&limit=2147483648", "", 400, -1},
        {"&offset=9223372036854775808", "", 400, -1},
        {"&limit=-1", "", 400, -1},
    };
    for (const auto& c : cases) {
        Headers headers;
        // An empty range means no header is sent, so that the case tests the query alone.
        if (!c.range.isEmpty()) headers.append({"Range", c.range});
        const Answer answer = send("GET", QStringLiteral("/rest/v1/feedback?select=id") + QLatin1String(c.query), nullptr,
                                   ana.access, headers);
        EXPECT_EQ(answer.status, c.status) << c.query << " " << c.range.constData() << ": " << answer.raw.toStdString();
        // A refusal must also carry an error code in its body, so that the client can tell it from
        // a bare HTTP failure.
        if (c.rows >= 0) EXPECT_EQ(answer.body.size(), std::size_t(c.rows)) << c.query << " " << c.range.constData();
        else EXPECT_FALSE(answer.code().empty()) << answer.raw.toStdString();
    }

    // A rule set version that could not grow any more is refused as it is written.
    const std::string family = createFamily(ana);
    const json set = send("POST", QStringLiteral("/rest/v1/rule_sets"), {{"family_id", family}, {"name", "Casa"}}, ana.access).body;
    ASSERT_TRUE(set.is_array() && set.size() == 1) << set.dump();
    const QString setPath = QStringLiteral("/rest/v1/rule_sets?id=eq.") + QString::fromStdString(set[0].value("id", ""));
    // The largest signed 64-bit number, which cannot be raised by one, and the largest unsigned
    // one, which does not fit a signed number at all.
    const json tooLarge[] = {json(LLONG_MAX), json(18446744073709551615ULL)};
    for (const auto& version : tooLarge) {
        // The bound holds on both ways in, the insert here and the update after it.
        EXPECT_EQ(send("POST", QStringLiteral("/rest/v1/rule_sets"), {{"family_id", family}, {"name", "X"}, {"version", version}},
                       ana.access)
                      .status,
                  400)
            << version.dump();
        EXPECT_EQ(send("PATCH", setPath, {{"version", version}}, ana.access).status, 400) << version.dump();
    }
    // One below the largest still has room to grow once, so it is the highest version accepted.
    EXPECT_EQ(send("PATCH", setPath, {{"version", LLONG_MAX - 1}}, ana.access).status, 200);
}

TEST_F(Tables, AReadThatWouldMultiplyIsRefusedAtOnce) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const std::string family = createFamily(ana);
    // Five invited members, and one more row that comes with create_family, make the six expected
    // below.
    for (int i = 0; i < 5; ++i) invite(family, ana);
    const Answer plain = send("GET", QStringLiteral("/rest/v1/families?select=id,family_members(id,role)"), nullptr, ana.access);
    ASSERT_EQ(plain.status, 200) << plain.raw.toStdString();
    ASSERT_EQ(plain.body.size(), 1u);
    EXPECT_EQ(plain.body[0]["family_members"].size(), 6u);

    // Each turn wraps the text in another trip from family to members and back. With 6 members a
    // trip multiplies the rows by 6, so eight of them would reach 6 to the 8th, or 1,679,616 rows,
    // from a single family.
    QString nested = QStringLiteral("id");
    for (int level = 0; level < 8; ++level)
        nested = QStringLiteral("id,family_members(id,families(%1))").arg(nested);
    // The single round trip is refused as well, although it would be small here: what counts is
    // the shape of the select and not how many rows this family happens to have.
    for (const QString& select : {QStringLiteral("id,family_members(id,families(id))"), nested}) {
        const Answer answer = send("GET", QStringLiteral("/rest/v1/families?select=") + select, nullptr, ana.access);
        EXPECT_EQ(answer.status, 400) << answer.raw.toStdString().substr(0, 300);
        EXPECT_FALSE(answer.code().empty());
        EXPECT_NE(answer.body.value("message", "").find("family"), std::string::npos) << answer.raw.toStdString();
    }

    // However its rows are counted, a read produces at most so many.
    json many = json::array();
    // Counts up to and including the bound, which stores one row more than a read may produce.
    for (int i = 0; i <= BackendServer::kMaxReadRows; ++i)
        many.push_back({{"id", "m" + std::to_string(i)}, {"user_id", ana.userId.toStdString()}, {"title", "t"}});
    server_.setTable(QStringLiteral("feedback"), many);
    const Answer all = send("GET", QStringLiteral("/rest/v1/feedback?select=id"), nullptr, ana.access);
    EXPECT_EQ(all.status, 400);
    EXPECT_FALSE(all.code().empty()) << all.raw.toStdString().substr(0, 300);
    // The same table is readable page by page: the bound is on the rows a read gives out and not
    // on those stored.
    const Answer page = send("GET", QStringLiteral("/rest/v1/feedback?select=id&limit=10"), nullptr, ana.access);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.size(), 10u);
}

// An in list meets each row's cell as the column compares: timestamps as
// instants, numbers as numbers, anything else as exact text.
TEST_F(Tables, InListsMatchAsTheirColumnsCompare) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const std::string user = ana.userId.toStdString();
    // Stored directly, so that a timestamp column can hold text that is no time, and a null.
    server_.setTable(QStringLiteral("feedback"),
                     json::array({{{"id", "f1"}, {"user_id", user}, {"title", "a"}, {"created_at", "2026-01-01T10:00:00.000000+00:00"}},
                                  {{"id", "f2"}, {"user_id", user}, {"title", "b,c"}, {"created_at", "2026-01-02T12:00:00+02:00"}},
                                  {{"id", "f3"}, {"user_id", user}, {"title", "A"}, {"created_at", "not a time"}},
                                  {{"id", "f4"}, {"user_id", user}, {"title", "1"}, {"created_at", nullptr}}}));
    // The column n mixes numbers, a text and a null, to show which of them a list item can match.
    server_.setTable(QStringLiteral("numbers"), json::array({{{"id", "n1"}, {"n", 1}}, {{"id", "n2"}, {"n", 2.5}},
                                                              {{"id", "n3"}, {"n", "1"}}, {{"id", "n4"}, {"n", nullptr}}}));
    // In the first query f1 is written with microseconds and f2 as 12:00+02:00, yet they match as
    // the instants 10:00Z. Text that is no time matches as text. The title "1" is not matched by
    // 1.0, while the number 1 is. The text "1" in n3 matches the item 1 but not 1.0. Quotes (%22)
    // keep the comma of "b,c" inside one item, and an empty list finds nothing.
    const struct {
        const char* query;
        json ids;
    } cases[] = {
        {"feedback?select=id&created_at=in.(2026-01-01T10:00:00Z,%222026-01-02 10:00:00%2B00:00%22)", {"f1", "f2"}},
        {"feedback?select=id&created_at=in.(not a time,2026-01-01T11:00:00%2B01:00)", {"f1", "f3"}},
        {"feedback?select=id&title=in.(a,%22b,c%22,1.0)", {"f1", "f2"}},
        {"feedback?select=id&title=not.in.(a,%22b,c%22)", {"f3", "f4"}},
        {"numbers?select=id&n=in.(1.0,2.50)", {"n1", "n2"}},
        {"numbers?select=id&n=in.(1)", {"n1", "n3"}},
        {"numbers?select=id&n=in.()", json::array()},
    };
    for (const auto& one : cases) {
        const Answer answer = send("GET", QStringLiteral("/rest/v1/") + QLatin1String(one.query), nullptr, ana.access);
        ASSERT_EQ(answer.status, 200) << one.query << ": " << answer.raw.toStdString();
        json ids = json::array();
        // The ids are compared as a list, so the rows must also come in the order they were
        // stored.
        for (const auto& row : answer.body) ids.push_back(row["id"]);
        EXPECT_EQ(ids, one.ids) << one.query;
    }
}

// Each bound on what one read may cost is refused with the interface's error,
// and a read just within it is answered.
TEST_F(Tables, AReadPastABoundOnItsWorkIsRefused) {
    namespace limits = murvello::local_backend::limits;
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    const std::string family = createFamily(ana);
    // Builds an in list of the numbers 0 to count - 1. No family has such a name, so the accepted
    // read answers no rows and only the length of the list matters.
    const auto list = [](int count) {
        QString items;
        for (int i = 0; i < count; ++i) items += (i ? QStringLiteral(",") : QString()) + QString::number(i);
        return QStringLiteral("/rest/v1/families?select=id&name=in.(%1)").arg(items);
    };
    // Each embed gets its own alias, m0, m1 and so on, so the same table can be embedded many
    // times without two columns of one name.
    const auto embeds = [](int count) {
        QString select = QStringLiteral("id");
        for (int i = 0; i < count; ++i) select += QStringLiteral(",m%1:rule_sets(id)").arg(i);
        return QStringLiteral("/rest/v1/families?select=") + select;
    };
    // Rows that together answer more than the bound, read directly or embedded.
    server_.setMaxAnswerBytes(1024 * 1024);
    // 300 KiB a row against a bound of 1 MiB (1024 KiB): three rows make about 900 KiB and pass,
    // four make about 1200 KiB and do not.
    const std::string large(300 * 1024, 'x');
    json big = json::array();
    for (int i = 0; i < 4; ++i)
        big.push_back({{"id", "b" + std::to_string(i)}, {"user_id", ana.userId.toStdString()}, {"body", large}});
    server_.setTable(QStringLiteral("feedback"), big);
    const QString bigRead = QStringLiteral("/rest/v1/feedback?select=id,body");
    const QString bigRows = QStringLiteral("/rest/v1/feedback?select=id,body&limit=3");
    // The large members are added to the stored ones and do not replace them, since Ana's own row
    // is what lets her read the family.
    json members = server_.table(QStringLiteral("family_members"));
    for (int i = 0; i < 4; ++i)
        members.push_back({{"id", "m" + std::to_string(i)}, {"family_id", family}, {"display_name", large}});
    server_.setTable(QStringLiteral("family_members"), members);
    const QString bigEmbeds = QStringLiteral("/rest/v1/families?select=id,family_members(display_name)");

    // The bound is on what is answered, not on what is stored: id and user_id of the same four
    // large rows pass. Asking for body twice under two names counts it twice, so 2 rows of 2
    // copies come to 1200 KiB and are refused. 54000 and 54001 are PostgreSQL's codes for a
    // program limit exceeded and a statement too complex.
    const struct {
        QString path;
        int status;
        const char* code;
    } cases[] = {
        {list(limits::kMaxFilterListItems), 200, ""},
        {list(limits::kMaxFilterListItems + 1), 400, "54000"},
        {embeds(limits::kMaxSelectEmbeds), 200, ""},
        {embeds(limits::kMaxSelectEmbeds + 1), 400, "54001"},
        {bigRows, 200, ""},
        {bigRead, 400, "54000"},
        {QStringLiteral("/rest/v1/feedback?select=id,user_id"), 200, ""},
        {QStringLiteral("/rest/v1/feedback?select=id,b:body&order=id.desc&limit=3"), 200, ""},
        {QStringLiteral("/rest/v1/feedback?select=b:body,c:body&limit=2"), 400, "54000"},
        {bigEmbeds, 400, "54000"},
    };
    for (const auto& one : cases) {
        const Answer answer = send("GET", one.path, nullptr, ana.access);
        EXPECT_EQ(answer.status, one.status) << one.path.left(120).toStdString() << ": " << answer.raw.left(300).toStdString();
        // Successful answers have no error to look at, and after a wrong status more checks would
        // only repeat the failure.
        if (one.status == 200 || answer.status != one.status) continue;
        EXPECT_EQ(answer.code(), one.code);
        // Clients of this interface read these fields beside the code, so they must be there even
        // when they have nothing to say.
        for (const char* key : {"message", "details", "hint"}) EXPECT_TRUE(answer.body.contains(key)) << answer.raw.toStdString();
        EXPECT_FALSE(answer.body.value("message", "").empty());
    }
}

// Rows a write returns are bounded as a read's are; a write whose answer is
// refused is not made, and the same write made without that answer is.
TEST_F(Tables, AWriteWhoseReturnedRowsPassTheAnswerBoundIsRefusedAndUndone) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    server_.setMaxAnswerBytes(1024 * 1024);
    const std::string large(300 * 1024, 'x');
    // Four rows of 300 KiB again, which together pass the 1 MiB bound as soon as body is among the
    // returned columns.
    json rows = json::array();
    for (int i = 0; i < 4; ++i)
        rows.push_back({{"id", "b" + std::to_string(i)}, {"user_id", ana.userId.toStdString()}, {"title", "before"}, {"body", large}});
    server_.setTable(QStringLiteral("feedback"), rows);
    const QString mine = QStringLiteral("/rest/v1/feedback?user_id=eq.") + ana.userId;
    // Reads the titles from the server's store, so a refused write that was carried out all the
    // same cannot hide behind its error.
    const auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& row : server_.table(QStringLiteral("feedback"))) out.push_back(row.value("title", ""));
        return out;
    };
    const std::vector<std::string> untouched(4, "before");

    // send asks for return=representation by default, so both methods would have to answer with
    // all four large rows. The titles are checked after each, as a DELETE that went through would
    // leave none.
    for (const QByteArray& method : {QByteArray("PATCH"), QByteArray("DELETE")}) {
        const Answer refused = send(method, mine, method == "PATCH" ? json{{"title", "changed"}} : json(), ana.access);
        EXPECT_EQ(refused.status, 400) << method.toStdString() << ": " << refused.raw.left(200).toStdString();
        EXPECT_EQ(refused.code(), "54000") << method.toStdString();
        EXPECT_EQ(titles(), untouched) << method.toStdString() << " was made all the same";
    }

    // Narrowed, or not asked for, the answer leaves the write alone.
    const Answer narrowed = send("PATCH", mine + QStringLiteral("&select=id"), {{"title", "changed"}}, ana.access);
    EXPECT_EQ(narrowed.status, 200) << narrowed.raw.left(200).toStdString();
    EXPECT_EQ(narrowed.body.size(), 4u);
    EXPECT_EQ(titles(), std::vector<std::string>(4, "changed"));
    // The caller's Prefer replaces the default one, so nothing is returned, nothing is measured,
    // and the large rows can be deleted.
    const Answer minimal = send("DELETE", mine, nullptr, ana.access, {{"Prefer", "return=minimal"}});
    EXPECT_EQ(minimal.status, 204) << minimal.raw.left(200).toStdString();
    EXPECT_TRUE(titles().empty());
}

// --- one object --------------------------------------------------------------------

TEST_F(Tables, AnObjectIsAnsweredForExactlyOneRow) {
    const Session ana = newUser(QStringLiteral("ana@example.com"));
    // The media type by which PostgREST clients ask for a bare object in place of an array of
    // rows.
    const Headers object{{"Accept", "application/vnd.pgrst.object+json"}};
    const Answer created = send("POST", QStringLiteral("/rest/v1/feedback"), {{"user_id", ana.userId.toStdString()}, {"title", "a"}},
                                ana.access, object);
    EXPECT_EQ(created.status, 201);
    ASSERT_TRUE(created.body.is_object()) << created.raw.toStdString();
    const std::string id = created.body.value("id", "");
    // A second row, so that the read without a filter finds two. The first row's id still finds
    // exactly one.
    send("POST", QStringLiteral("/rest/v1/feedback"), {{"user_id", ana.userId.toStdString()}, {"title", "b"}}, ana.access);

    const Answer one = send("GET", QStringLiteral("/rest/v1/feedback?id=eq.") + QString::fromStdString(id), nullptr, ana.access, object);
    EXPECT_EQ(one.status, 200);
    EXPECT_TRUE(one.body.is_object()) << one.raw.toStdString();
    EXPECT_EQ(one.body.value("title", ""), "a");
    // The first query finds no row and the second finds two. Both are refused alike with PGRST116,
    // PostgREST's code for a result that is not a single row.
    for (const QString& query : {QStringLiteral("?title=eq.none"), QStringLiteral("?select=id")}) {
        const Answer refused = send("GET", QStringLiteral("/rest/v1/feedback") + query, nullptr, ana.access, object);
        EXPECT_EQ(refused.status, 406) << query.toStdString();
        EXPECT_EQ(refused.code(), "PGRST116") << refused.raw.toStdString();
    }
    // Without the object asked for, arrays as before.
    EXPECT_TRUE(send("GET", QStringLiteral("/rest/v1/feedback?title=eq.none"), nullptr, ana.access).body.is_array());
}

// --- the data file -----------------------------------------------------------------

TEST(BackendDataFile, RowsAreKeptAsRowsAndAnOldSnapshotIsReadOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backend.sqlite"));
    {
        // A file of the earlier layout: one JSON text of everything.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        const json state{{"format", 2},
                         {"tables", {{"feedback", json::array({{{"id", "old-1"}, {"user_id", "u1"}, {"title", "kept"}}})}}},
                         {"users", json::array()}};
        SQLite::Statement insert(db, "INSERT INTO state (key, value) VALUES ('backend', ?)");
        insert.bind(1, state.dump());
        insert.exec();
    }
    // Each step gets a new server on the same file, gone when the step ends, so what the next one
    // sees must have come from the file. A failed assertion in here leaves only this function and
    // not the test.
    const auto run = [&](const std::function<void(BackendServer&)>& step) {
        BackendServer server;
        QString error;
        ASSERT_TRUE(server.open(path, &error)) << error.toStdString();
        step(server);
    };
    // The old row is there straight after open, before the server listens. This server is not
    // given the fixture's access rules, so the key alone is enough to add a row.
    run([](BackendServer& server) {
        ASSERT_EQ(server.table(QStringLiteral("feedback")).size(), 1u);
        ASSERT_TRUE(server.start());
        QNetworkAccessManager network;
        const Answer added = send(network, server.url(), server.key(), "POST", QStringLiteral("/rest/v1/feedback"),
                                  {{"id", "new-1"}, {"user_id", "u1"}, {"title", "added"}});
        EXPECT_EQ(added.status, 201) << added.raw.toStdString();
    });
    {
        // Reads the file itself once the server is gone: one JSON text per row in doc, with seq
        // giving the order. The row from the snapshot must come before the one added later.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement rows(db, "SELECT doc FROM feedback ORDER BY seq");
        QStringList titles;
        while (rows.executeStep()) titles << QString::fromStdString(json::parse(rows.getColumn(0).getString()).value("title", ""));
        EXPECT_EQ(titles, (QStringList{QStringLiteral("kept"), QStringLiteral("added")}));
        // The snapshot's entry must be gone, or a later open could bring back rows that have been
        // changed or deleted since.
        SQLite::Statement old(db, "SELECT count(*) FROM state WHERE key = 'backend'");
        ASSERT_TRUE(old.executeStep());
        EXPECT_EQ(old.getColumn(0).getInt(), 0) << "the old snapshot is read once";
    }
    // Opening once more, now without a snapshot, must find the two rows in their table, neither
    // lost nor doubled.
    run([](BackendServer& server) { EXPECT_EQ(server.table(QStringLiteral("feedback")).size(), 2u); });
}

// A file whose tables hold only each row's text keeps every row, at its
// place, and rows are found by their short and long cells alike, also after
// writes that make a cell long or short.
TEST(BackendDataFile, TablesOfAnOlderLayoutKeepTheirRowsAndAreFoundByAnyCell) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backend.sqlite"));
    // Long enough to count as a long cell beside the one-letter bodies of the other rows, so both
    // kinds are searched for in one column.
    const std::string longText(2000, 'y');
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Only a place and the row's text, with an index on an expression over that text. The
        // server has to bring this layout up to its own when it opens the file.
        db.exec("CREATE TABLE feedback (seq INTEGER PRIMARY KEY, doc TEXT NOT NULL)");
        db.exec("CREATE INDEX feedback__by__user_id ON feedback (CAST(json_extract(doc, '$.user_id') AS TEXT))");
        SQLite::Statement insert(db, "INSERT INTO feedback (seq, doc) VALUES (?, ?)");
        // The places 5, 9 and 12 have gaps, so a conversion that numbered the rows anew as 1, 2, 3
        // would be noticed.
        const std::pair<int, json> rows[] = {
            {5, {{"id", "f1"}, {"user_id", "u1"}, {"title", "short"}, {"body", "b"}}},
            {9, {{"id", "f2"}, {"user_id", "u1"}, {"title", "long"}, {"body", longText}}},
            {12, {{"id", "f3"}, {"user_id", "u2"}, {"title", "long"}, {"body", "c"}}},
        };
        for (const auto& [seq, doc] : rows) {
            insert.bind(1, seq);
            insert.bind(2, doc.dump());
            insert.exec();
            // SQLite does not take new values for a statement that has been stepped, so it is
            // reset before the next row is bound.
            insert.reset();
        }
    }
    // Opens a connection of its own on each call, so it sees what is committed in the file even
    // while a server has it open.
    const auto places = [&] {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement read(db, "SELECT seq FROM feedback ORDER BY seq");
        std::vector<int> out;
        while (read.executeStep()) out.push_back(read.getColumn(0).getInt());
        return out;
    };
    // The filter carries the whole 2000 letters, so a match on a shortened form of the cell alone
    // would not do.
    const QString longQuery = QString::fromStdString("body=eq." + longText);
    {
        BackendServer server;
        QString error;
        ASSERT_TRUE(server.open(path, &error)) << error.toStdString();
        // Checked before any request, so it is the opening alone that is shown to keep each row at
        // its place.
        EXPECT_EQ(places(), (std::vector<int>{5, 9, 12}));
        ASSERT_TRUE(server.start());
        QNetworkAccessManager network;
        const auto call = [&](const QByteArray& method, const QString& query, const json& body = nullptr) {
            return send(network, server.url(), server.key(), method, QStringLiteral("/rest/v1/feedback?") + query, body);
        };
        // Returns the ids in the order answered, so the order clauses of the queries are tested
        // together with their filters.
        const auto ids = [&](const QString& query) {
            const Answer answer = call("GET", QStringLiteral("select=id&") + query);
            EXPECT_EQ(answer.status, 200) << query.left(80).toStdString() << ": " << answer.raw.toStdString();
            std::vector<std::string> out;
            for (const auto& row : answer.body) out.push_back(row.value("id", ""));
            return out;
        };
        // The cases run in order on one server and build on each other, so moving one changes what
        // the later ones find. A null write means the row data stays as the case before left it.
        const struct {
            const char* write;  // PATCH of this row, before the reads below
            json change;
            QString query;
            std::vector<std::string> found;
        } cases[] = {
            {nullptr, {}, QStringLiteral("title=eq.long"), {"f2", "f3"}},
            {nullptr, {}, QStringLiteral("user_id=eq.u1&order=title.desc"), {"f1", "f2"}},
            {nullptr, {}, longQuery, {"f2"}},
            {"f2", {{"title", "renamed"}}, QStringLiteral("title=in.(long,renamed)&order=title"),
             {"f3", "f2"}},
            {"f1", {{"body", longText}}, QStringLiteral("title=eq.short"), {"f1"}},
            {nullptr, {}, longQuery, {"f1", "f2"}},
            {"f2", {{"body", "z"}}, QStringLiteral("body=eq.z"), {"f2"}},
            {nullptr, {}, longQuery, {"f1"}},
        };
        // The long text is first in f2 alone. After f1 is given it too, the search finds f1 and
        // f2, and after f2's body shrinks to z it finds f1 only. A lookup that kept a cell's old
        // value would fail at one of these steps.
        for (const auto& one : cases) {
            if (one.write) {
                const Answer written = call("PATCH", QStringLiteral("id=eq.") + QLatin1String(one.write), one.change);
                EXPECT_EQ(written.status, 200) << written.raw.left(200).toStdString();
            }
            EXPECT_EQ(ids(one.query), one.found) << one.query.left(80).toStdString();
        }
        // An insert with a long cell, beside the updates above. Its row is the fourth one counted
        // after the file is opened again.
        const Answer added = call("POST", QString(), {{"id", "f4"}, {"user_id", "u2"}, {"title", "new"}, {"body", longText}});
        EXPECT_EQ(added.status, 201) << added.raw.left(200).toStdString();
    }
    // The first server went away with its block, so these rows are loaded from the file as now
    // laid out, and the second opening must neither drop nor repeat one.
    BackendServer again;
    QString error;
    ASSERT_TRUE(again.open(path, &error)) << error.toStdString();
    EXPECT_EQ(again.table(QStringLiteral("feedback")).size(), 4u);
    EXPECT_EQ(places().size(), 4u);
}

}  // namespace backend_tables_test
