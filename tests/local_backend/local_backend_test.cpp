/*
 * Runs the backend program as a child process and tests it from outside, through loopback HTTP
 * requests and the lines it prints. A test starts the program on a data file in a temporary
 * folder, reads the address from the console and sends requests there; confirmation codes also
 * come from the console. The restart tests stop the first run before starting another on the same
 * file, so whatever the second run knows must have been stored. The request helpers block on a
 * local event loop, which needs the application object created in main.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "local_backend_path.h"

namespace {

using json = nlohmann::json;

// Passed to the program at launch and sent by both request helpers, so the two sides agree on it.
const QString kKey = QStringLiteral("local-test-key");

// A loaded machine (or the sanitizer build) can take seconds to start or stop
// the program: every wait here is a generous limit, not an expected span.
constexpr int kPatienceMs = 60000;

// One run of the program on a free loopback port; its console lines are kept.
class Backend {
public:
    // Returns without waiting for the program to be ready, so callers go through url() before
    // sending anything. Port 0 lets the system pick a free port, which is why the address has to
    // be read from the console.
    explicit Backend(const QString& dataFile, const QStringList& more = {}) {
        process_.setProgram(QString::fromUtf8(kLocalBackendProgram));
        process_.setArguments(QStringList{QStringLiteral("--data"), dataFile, QStringLiteral("--port"), QStringLiteral("0"),
                                          QStringLiteral("--key"), kKey} +
                              more);
        // Keeps error text out of the output that waitFor() searches, and lets exitCode() return
        // it separately.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
    }
    // After stop() or a refused start the process has already ended and nothing is left to wait
    // for. Otherwise this gives the program time to shut down before QProcess's own destructor
    // would kill it.
    ~Backend() {
        process_.terminate();
        process_.waitForFinished(kPatienceMs);
    }

    // Waits until a console line matches; returns its first capture.
    QString waitFor(const QRegularExpression& pattern) {
        const QDeadlineTimer deadline(kPatienceMs);
        while (!deadline.hasExpired()) {
            // New output is added and the whole text searched again, so a line printed before this
            // call, or split between two reads, can still match. Reading comes before the state
            // check so that the last words of a program that has just ended are not lost.
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
            const auto match = pattern.match(output_);
            if (match.hasMatch()) return match.captured(1);
            if (process_.state() == QProcess::NotRunning) break;
            // Short waits let the loop notice the deadline or an early exit even when the program
            // prints nothing.
            process_.waitForReadyRead(100);
        }
        ADD_FAILURE() << "no console line matched " << pattern.pattern().toStdString() << " within a minute; output: " << output_.toStdString()
                      << " errors: " << process_.readAllStandardError().toStdString() << " exit: " << process_.exitCode()
                      << " " << process_.errorString().toStdString();
        // The failure recorded above doesn't stop the test, so callers check for this empty result
        // before relying on it.
        return {};
    }

    QString url() { return waitFor(QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"))); }

    // Called before a test inspects the data file or starts a second run on it. A failed assertion
    // here leaves only this method; the calling test goes on.
    void stop() {
        process_.terminate();
        ASSERT_TRUE(process_.waitForFinished(kPatienceMs));
    }

    // For a run that should refuse to start: its exit code and error output.
    int exitCode(QString* errors) {
        // Waiting for the end first means the error output is complete when it is read.
        EXPECT_TRUE(process_.waitForFinished(kPatienceMs)) << "the program to end within a minute";
        *errors = QString::fromUtf8(process_.readAllStandardError());
        return process_.exitCode();
    }

private:
    QProcess process_;
    // Everything read from standard output so far. It is never trimmed, so a pattern finds the
    // earliest matching line of the run.
    QString output_;
};

// The status stays 0 when no HTTP answer arrived, and the body is a discarded JSON value when the
// text doesn't parse. Neither case throws while the answer is built.
struct Answer {
    int status = 0;
    json body;
};

// Sends JSON and blocks until the reply finishes or the time limit passes. The key goes with each
// request, and the bearer header only when a session is given, so leaving it out tests a caller
// who isn't signed in.
Answer post(const QString& url, const QString& path, const json& body, const std::string& session = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url + path)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("apikey", kKey.toUtf8());
    if (!session.empty()) request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(session));
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so when the reply comes first and the loop is
    // destroyed, the pending timeout goes with it.
    QTimer::singleShot(kPatienceMs, &loop, &QEventLoop::quit);
    loop.exec();
    // After a timeout the status attribute is unset and converts to 0, which matches none of the
    // statuses the tests expect.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  json::parse(reply->readAll().toStdString(), nullptr, false)};
    reply->deleteLater();
    return answer;
}

// Follows one account through sign-up, a refused early sign-in, confirmation, a look at the stored
// bytes and a sign-in after the restart.
TEST(LocalBackend, KeepsAConfirmedAccountAcrossARestart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The "run" folder doesn't exist yet. The program has to create it, and its permissions are
    // checked below along with the file's.
    const QString data = folder.filePath(QStringLiteral("run/backend.sqlite"));
    const json credentials{{"email", "ana@example.com"}, {"password", "secret1"}};

    QString userId;
    {
        // The inner scope ends the first run before the second opens the same file.
        Backend backend(data);
        const QString url = backend.url();
        ASSERT_FALSE(url.isEmpty());
        const Answer signUp = post(url, QStringLiteral("/auth/v1/signup"), credentials);
        ASSERT_EQ(signUp.status, 200);
        userId = QString::fromStdString(signUp.body.value("id", ""));
        EXPECT_FALSE(userId.isEmpty());
        EXPECT_FALSE(signUp.body.contains("access_token"));  // the address is confirmed first

        // The code is printed, not e-mailed.
        const QString code = backend.waitFor(
            QRegularExpression(QStringLiteral("Confirmation e-mail for ana@example\\.com: code (\\d{6}), link http")));
        ASSERT_EQ(code.size(), 6);
        // The password is right, but the address isn't confirmed yet, so sign-in must be refused.
        EXPECT_EQ(post(url, QStringLiteral("/auth/v1/token?grant_type=password"), credentials).status, 400);
        const Answer verified = post(url, QStringLiteral("/auth/v1/verify"),
                                     {{"type", "signup"}, {"email", "ana@example.com"}, {"token", code.toStdString()}});
        EXPECT_EQ(verified.status, 200);
        backend.stop();

        // Only its owner reads the data, and it holds no secret that could be replayed.
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther;
        // The mask covers the group and other bits, so a single one of them makes the result
        // non-zero: owner read and write pass, while an added group read fails.
        EXPECT_EQ(QFile::permissions(data) & others, 0);
        EXPECT_EQ(QFile::permissions(QFileInfo(data).absolutePath()) & others, 0);
        QByteArray stored;
        // SQLite in write-ahead mode can hold recent changes in the "-wal" file, so both are
        // searched. A log that isn't there is skipped.
        for (const QString& path : {data, data + QStringLiteral("-wal")}) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) stored += file.readAll();
        }
        // Finding the address first proves that the search covers real account data. Without this,
        // an empty or unreadable file would make the token checks below pass.
        ASSERT_NE(stored.indexOf("ana@example.com"), -1);
        for (const char* key : {"access_token", "refresh_token"}) {
            const std::string secret = verified.body.value(key, "");
            // An absent token has to fail here, because searching for empty text would say nothing
            // about what is stored.
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(stored.indexOf(QByteArray::fromStdString(secret)), -1) << key;
        }
    }

    Backend again(data);
    const QString url = again.url();
    ASSERT_FALSE(url.isEmpty());
    const Answer signIn = post(url, QStringLiteral("/auth/v1/token?grant_type=password"), credentials);
    ASSERT_EQ(signIn.status, 200);
    // The same id as at sign-up shows that the account itself was kept, not created anew.
    EXPECT_EQ(signIn.body["user"].value("id", ""), userId.toStdString());
    EXPECT_TRUE(signIn.body.value("access_token", "").size() > 0);
    // The refusal shows that the password is still checked after the restart.
    const Answer wrong = post(url, QStringLiteral("/auth/v1/token?grant_type=password"),
                              {{"email", "ana@example.com"}, {"password", "wrong-one"}});
    EXPECT_EQ(wrong.status, 400);
}

// The family road's first steps through the program: a guardian's family and
// invite, a child's computer pairing with the code, and that computer's token
// still known after a restart.
TEST(LocalBackend, PairsAChildsComputerThatStaysPairedAcrossARestart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString data = folder.filePath(QStringLiteral("backend.sqlite"));
    // The computer's token is chosen by the caller, not issued by the backend. Pairing registers
    // it, and later requests present it as their only proof of identity.
    const std::string token(44, 'k');
    {
        Backend backend(data);
        const QString url = backend.url();
        ASSERT_FALSE(url.isEmpty());
        const json credentials{{"email", "rui@example.com"}, {"password", "secret1"}};
        ASSERT_EQ(post(url, QStringLiteral("/auth/v1/signup"), credentials).status, 200);
        const QString code =
            backend.waitFor(QRegularExpression(QStringLiteral("e-mail for rui@example\\.com: code (\\d{6})")));
        const Answer session = post(url, QStringLiteral("/auth/v1/verify"),
                                    {{"type", "signup"}, {"email", "rui@example.com"}, {"token", code.toStdString()}});
        const std::string access = session.body.value("access_token", "");
        ASSERT_FALSE(access.empty());

        // The answer's body is the family's id as a bare JSON value, so it can be passed on
        // unchanged as p_family_id. The invite code below is used in the same way.
        const Answer family = post(url, QStringLiteral("/rest/v1/rpc/create_family"), {{"p_name", "Casa"}}, access);
        ASSERT_EQ(family.status, 200);
        const Answer invite = post(url, QStringLiteral("/rest/v1/rpc/create_invite"),
                                   {{"p_family_id", family.body}, {"p_display_name", "Bia"}, {"p_role", "dependent"}}, access);
        ASSERT_EQ(invite.status, 200);
        // Sent without a session: the child's computer has no account, and the invite code alone
        // lets it join the family.
        const Answer paired = post(url, QStringLiteral("/rest/v1/rpc/device_pair"),
                                   {{"p_code", invite.body}, {"p_device_token", token}, {"p_platform", "windows"},
                                    {"p_device_name", "PC"}, {"p_time_zone", "UTC"}});
        ASSERT_EQ(paired.status, 200);
        EXPECT_EQ(paired.body.value("family_id", json()), family.body);

        // The report e-mail is said on the console, not sent.
        EXPECT_EQ(post(url, QStringLiteral("/rest/v1/rpc/request_report_email"), json::object(), access).body, "queued");
        // The capture group is fixed text, so a non-empty result just means that the line was
        // found. The [^\n]* part requires both phrases to be on the same line.
        EXPECT_FALSE(backend.waitFor(QRegularExpression(QStringLiteral("(Weekly report e-mail)[^\\n]*no e-mail"))).isEmpty());
        backend.stop();
    }
    Backend again(data);
    const QString url = again.url();
    const Answer pulled = post(url, QStringLiteral("/rest/v1/rpc/device_rulesets_by_token"), {{"p_device_token", token}});
    EXPECT_EQ(pulled.status, 200);
    // Being known and having rules are separate things: a paired computer with no rule sets gets
    // 200 and an empty list, while the unknown token below gets 403.
    EXPECT_EQ(pulled.body, json::array());
    // As long as the paired token and different only in its characters, so length can't be what
    // sets the two apart.
    const Answer stranger = post(url, QStringLiteral("/rest/v1/rpc/device_rulesets_by_token"),
                                 {{"p_device_token", std::string(44, 'z')}});
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(stranger.body.value("code", ""), "28000");
}

// --- access rules and the block-list catalog ----------------------------------

struct Fetched {
    int status = 0;
    QByteArray body;
};

// As the app sends a request signed in to no account: the key, also as the bearer.
Fetched fetch(const QString& url, bool withKey = true, const QByteArray& method = "GET", const json& body = nullptr) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    if (withKey) {
        request.setRawHeader("apikey", kKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + kKey.toUtf8());
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // A null body, the default, sends no payload at all instead of the text "null". The custom
    // request lets one helper serve both GET and POST.
    QNetworkReply* reply = network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kPatienceMs, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched fetched{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return fetched;
}

// Two kinds of access are set side by side: the catalog is served to requests without a key, while
// the tables give nothing to a request that carries only the key.
TEST(LocalBackendCatalogAndRules, ServesTheSampleCatalogAndKeepsTheKeyAloneOutOfTheTables) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Backend backend(folder.filePath(QStringLiteral("backend.sqlite")),
                    {QStringLiteral("--catalog"), QString::fromUtf8(kSampleCatalog)});
    const QString url = backend.url();
    ASSERT_FALSE(url.isEmpty());
    // The capture is the catalog address, which must share the address the program listens on. The
    // pattern also requires the count of four, matching the four names checked below.
    EXPECT_EQ(backend.waitFor(QRegularExpression(QStringLiteral("Block-list catalog: (http://\\S+/catalog) \\(4 categories\\)"))),
              url + QStringLiteral("/catalog"));

    const Fetched manifest = fetch(url + QStringLiteral("/catalog/manifest.json"), false);
    ASSERT_EQ(manifest.status, 200);
    const json categories = json::parse(manifest.body.toStdString())["categories"];
    QStringList names;
    for (const auto& entry : categories) {
        const QString name = QString::fromStdString(entry["name"].get<std::string>());
        names << name;
        SCOPED_TRACE(name.toStdString());
        // The manifest gives each list's address relative to the catalog folder, so the base is
        // put in front.
        const Fetched list = fetch(url + QStringLiteral("/catalog/") + QString::fromStdString(entry["url"].get<std::string>()), false);
        ASSERT_EQ(list.status, 200);
        // The manifest must describe the served bytes exactly. Counting newlines gives the number
        // of entries only if each one ends its own line: "a.test\nb.test\n" counts as 2, and
        // without the last newline it would be 1.
        EXPECT_EQ(QCryptographicHash::hash(list.body, QCryptographicHash::Sha256).toHex().toStdString(), entry["sha256"]);
        EXPECT_EQ(list.body.count('\n'), entry["entry_count"].get<int>());
        EXPECT_GT(entry["entry_count"].get<int>(), 0);
        EXPECT_TRUE(list.body.endsWith(".test\n"));
    }
    // The lists are compared in order, so the manifest's sequence matters as well as its names.
    EXPECT_EQ(names, (QStringList{"gambling", "games", "social", "video"}));
    // The same base serves no learning content and no updates: the app keeps what it ships.
    EXPECT_EQ(fetch(url + QStringLiteral("/catalog/content/manifest.json"), false).status, 404);
    EXPECT_EQ(fetch(url + QStringLiteral("/catalog/updates/estavel/manifest.json"), false).status, 404);

    // The access rules are on: the key alone reads no row and writes none.
    const Fetched written = fetch(url + QStringLiteral("/rest/v1/feedback"), true, "POST", {{"title", "oi"}, {"body", "x"}});
    EXPECT_EQ(written.status, 401);
    EXPECT_EQ(json::parse(written.body.toStdString(), nullptr, false).value("code", ""), "42501");
    // Reading isn't refused the way writing is: the request succeeds and the answer holds no rows.
    const Fetched families = fetch(url + QStringLiteral("/rest/v1/families?select=*"));
    EXPECT_EQ(families.status, 200);
    EXPECT_EQ(families.body, "[]");
}

// The named folder is never created. This test doesn't call url(), since the program should end
// with an error naming the option instead of printing an address.
TEST(LocalBackendCatalogAndRules, AFolderWithoutListsStopsTheStart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Backend backend(folder.filePath(QStringLiteral("backend.sqlite")),
                    {QStringLiteral("--catalog"), folder.filePath(QStringLiteral("nowhere"))});
    QString errors;
    EXPECT_EQ(backend.exitCode(&errors), 2);
    EXPECT_TRUE(errors.contains(QStringLiteral("--catalog"))) << errors.toStdString();
}

}  // namespace

// The application object must exist before the tests run, because the event loops, timers and
// network requests they use depend on it. GoogleTest then takes its own flags out of the
// arguments.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
