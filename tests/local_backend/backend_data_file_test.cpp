// The data file as the local backend keeps it while others touch it: a
// write that meets another program's lock, a second server on the same file,
// a write-ahead log left over from a file that went, and the accounts' rows.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "backend_test_support.h"
#include "local_backend_path.h"
#include "servers/backend_server.h"
#include "servers/procedures/backend_procedures.h"

namespace backend_data_file_test {

using json = nlohmann::json;
using backend_test_support::Answer;
using backend_test_support::waitUntil;
using murvello::local_backend::BackendServer;

// Every Served signs with this one key, so a token issued before a restart is judged by the
// reopened server under the key it was made with.
const QByteArray kSigningKey = "data-file-test-signing-key-0123456789";

// Another program's write lock on the data file, as `sqlite3` takes it.
class ForeignLock {
public:
    // Opens without OPEN_CREATE, so the file must already exist: build the lock after a server has
    // opened the path, or the constructor throws.
    explicit ForeignLock(const QString& path) : db_(path.toStdString(), SQLite::OPEN_READWRITE) {}
    void take() {
        // IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the first
        // write, and the server would meet nothing. If the lock can't be had, exec throws and
        // held_ stays false.
        db_.exec("BEGIN IMMEDIATE");
        held_ = true;
    }
    void release() {
        // Harmless to repeat. The hook may run for several wait messages and the destructor calls
        // this again, while a ROLLBACK with no open transaction would throw.
        if (held_) db_.exec("ROLLBACK");
        held_ = false;
    }
    ~ForeignLock() { release(); }

private:
    SQLite::Database db_;
    bool held_ = false;
};

// The server says on its console when a write waits for another program's
// lock; `onWait` runs then, inside the wait.
class WaitCue {
public:
    // Qt's message handler is process-wide and a plain function pointer. That is why the hook and
    // the count are static, and why the handler found here is put back at the end.
    WaitCue() { previous_ = qInstallMessageHandler(&WaitCue::handle); }
    ~WaitCue() {
        qInstallMessageHandler(previous_);
        // The hook may hold references to a test's locals, so it must not outlive the test.
        onWait() = nullptr;
    }
    static std::function<void()>& onWait() {
        static std::function<void()> hook;
        return hook;
    }
    static int& waits() {
        static int count = 0;
        return count;
    }

private:
    // Recognises a wait by the wording of the server's message, so a change to that phrase must be
    // made here too. Other messages are dropped while a cue is installed, not passed on to
    // previous_.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (!message.contains(QLatin1String("is locked by another program"))) return;
        ++waits();
        // Runs on the thread that logged the message, before the logging call returns. With no
        // hook set, the wait is counted and the lock stays where it is.
        if (onWait()) onWait()();
    }
    QtMessageHandler previous_ = nullptr;
};

// One server on the data file, as the program runs it, with a member's
// realtime socket joined to their family's changes of rule sets.
class Served {
public:
    // Rules, live changes, key and procedures are all in place before the file is opened and
    // requests are taken. The checks are EXPECT because gtest's ASSERT returns from the function,
    // which a constructor doesn't allow.
    explicit Served(const QString& path) {
        server_.setAccessRules(true);
        server_.setLiveChanges(true);
        server_.setSigningKey(kSigningKey);
        murvello::local_backend::installBackendProcedures(server_);
        QString error;
        EXPECT_TRUE(server_.open(path, &error)) << error.toStdString();
        EXPECT_TRUE(server_.start());
    }

    // Sends one request and blocks until its reply is finished. A null body goes out as no bytes
    // at all, and an empty session falls back to the server's own key as bearer, as signIn relies
    // on.
    Answer send(const QByteArray& method, const QString& path, const json& body = nullptr, const QString& session = {}) {
        QNetworkRequest request{QUrl(server_.url().toString() + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("apikey", server_.key().toUtf8());
        request.setRawHeader("Prefer", "return=representation");
        request.setRawHeader("Authorization", "Bearer " + (session.isEmpty() ? server_.key() : session).toUtf8());
        QNetworkReply* reply =
            network_.sendCustomRequest(request, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        waitUntil([reply] { return reply->isFinished(); }, "an answer");
        Answer answer;
        // Without any HTTP response the attribute is missing and this gives 0, which matches none
        // of the expected statuses.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.raw = reply->readAll();
        // Parsing has exceptions turned off: text that isn't JSON becomes a discarded value
        // instead of ending the test, and raw still holds it for the failure message.
        answer.body = answer.raw.isEmpty() ? json() : json::parse(answer.raw.toStdString(), nullptr, false);
        reply->deleteLater();
        return answer;
    }

    Answer signIn(const char* email) {
        return send("POST", QStringLiteral("/auth/v1/token?grant_type=password"), {{"email", email}, {"password", "secret1"}});
    }

    Answer addRuleSet(const QString& access, const std::string& family, const std::string& name) {
        return send("POST", QStringLiteral("/rest/v1/rule_sets"), {{"family_id", family}, {"name", name}}, access);
    }

    // Connects the handler before opening the socket so that no message is missed, then waits for
    // the connection, sends the join and waits for its reply. Meant to be called once per Served,
    // since joined_ is never cleared.
    void listen(const QString& access, const std::string& family) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const json message = json::parse(text.toStdString(), nullptr, false);
            if (message.is_object() && message.value("event", "") == "postgres_changes")
                changed_.push_back(message["payload"]["data"]["record"].value("name", ""));
            // The reply is matched by the ref sent with the join below. The default is a json
            // value, not a string, so a message whose ref is null compares unequal instead of
            // throwing.
            if (message.is_object() && message.value("ref", json()) == "join") joined_ = message["payload"].value("status", "");
        });
        socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2").arg(server_.url().port()).arg(server_.key())));
        waitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, "the websocket");
        const json payload{{"config", {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "rule_sets"}}})}}},
                           {"access_token", access.toStdString()}};
        socket_.sendTextMessage(QString::fromStdString(
            json{{"topic", "realtime:murvello:" + family}, {"event", "phx_join"}, {"payload", payload}, {"ref", "join"}}.dump()));
        waitUntil([&] { return !joined_.empty(); }, "the join's reply");
        EXPECT_EQ(joined_, "ok");
    }

    // The names of the rule sets whose changes reached the socket.
    const std::vector<std::string>& changed() const { return changed_; }
    // Direct access for what the tests do without HTTP: adding users, setting the clock, reading
    // tables and checking tokens.
    BackendServer& server() { return server_; }

private:
    // Declared first, so it is destroyed last, after the network manager and the socket that talk
    // to it.
    BackendServer server_;
    QNetworkAccessManager network_;
    QWebSocket socket_;
    // Empty until the join is answered, then the reply's status; listen() waits on that change.
    std::string joined_;
    // In order of arrival, which the tests compare with the order of the inserts.
    std::vector<std::string> changed_;
};

// What a reader of the file sees, through a connection of its own.
std::vector<std::string> ruleSetsOnDisk(const QString& path) {
    // A separate read-only connection sees committed rows only, so this shows what is in the file
    // and not what the server holds in memory.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT doc FROM rule_sets ORDER BY seq");
    std::vector<std::string> names;
    while (rows.executeStep()) names.push_back(json::parse(rows.getColumn(0).getString()).value("name", ""));
    return names;
}

// A signed-in user's access token and the id of the family they created. The id is empty when the
// creation failed, so callers assert on it before going on.
struct Member {
    QString access;
    std::string family;
};

// Adds the user directly, then signs in and creates the family over HTTP. The procedure answers
// with a bare JSON string, the id; any other body gives an empty family.
Member setUp(Served& served) {
    served.server().addUser(QStringLiteral("ana@example.com"), QStringLiteral("secret1"));
    const Answer signedIn = served.signIn("ana@example.com");
    const QString access = QString::fromStdString(signedIn.body.value("access_token", ""));
    const Answer family = served.send("POST", QStringLiteral("/rest/v1/rpc/create_family"), {{"p_name", "Casa"}}, access);
    EXPECT_EQ(family.status, 200) << family.raw.toStdString();
    return {access, family.body.is_string() ? family.body.get<std::string>() : std::string()};
}

TEST(BackendDataFile, AWriteThatMeetsAnotherWritersLockWaitsAndEveryLaterWriteIsKept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backend.sqlite"));
    WaitCue cue;
    // Kept outside the block so that the token can be shown to the restarted server.
    QString during;
    {
        Served served(path);
        const Member ana = setUp(served);
        ASSERT_FALSE(ana.family.empty());
        served.listen(ana.access, ana.family);

        // The lock is let go while the insert, and then a sign-in, wait for it.
        ForeignLock lock(path);
        // Letting go inside the wait lets the pending write go through. Without the hook the lock
        // would outlast the wait and the answer would be a 503, as in the next test.
        cue.onWait() = [&lock] { lock.release(); };
        lock.take();
        const Answer first = served.addRuleSet(ana.access, ana.family, "during");
        EXPECT_EQ(first.status, 201) << first.raw.toStdString();
        // The hook gave up the lock during the insert, so it is taken afresh for the sign-in,
        // which writes to the file too.
        lock.take();
        const Answer signedIn = served.signIn("ana@example.com");
        EXPECT_EQ(signedIn.status, 200) << signedIn.raw.toStdString();
        during = QString::fromStdString(signedIn.body.value("access_token", ""));
        // Shows that the lock really was in the way; otherwise the test would pass even if neither
        // write had met it. At least two, as one wait may be reported more than once.
        EXPECT_GE(WaitCue::waits(), 2) << "both met the lock";
        cue.onWait() = nullptr;

        // These inserts use the token issued during the lock, so that session has to work at once
        // and not just after a restart.
        for (const char* name : {"after-1", "after-2", "after-3"})
            EXPECT_EQ(served.addRuleSet(during, ana.family, name).status, 201) << name;
        const std::vector<std::string> all{"during", "after-1", "after-2", "after-3"};
        EXPECT_EQ(ruleSetsOnDisk(path), all) << "acknowledged is on disk";
        // Changes reach the socket separately from the HTTP answers, hence the wait. The exact
        // comparison after it also catches a wrong order or a change sent twice by then.
        waitUntil([&] { return served.changed().size() >= all.size(); }, "every insert's change on the socket");
        EXPECT_EQ(served.changed(), all);
    }
    // The block above has closed the first server, so what this one knows of the rows and the
    // sign-in comes from the file.
    Served restarted(path);
    EXPECT_EQ(restarted.server().table(QStringLiteral("rule_sets")).size(), 4u);
    EXPECT_TRUE(restarted.server().userForToken("Bearer " + during.toUtf8())) << "the sign-in during the lock is kept";
}

TEST(BackendDataFile, AWriteWhoseLockOutlastsTheWaitIsAnsweredAsFailedAndTheNextOnesAreKept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backend.sqlite"));
    // No hook is set here, so nothing releases the lock while the server waits.
    WaitCue cue;
    QString after;
    {
        Served served(path);
        const Member ana = setUp(served);
        ASSERT_FALSE(ana.family.empty());
        served.listen(ana.access, ana.family);

        ForeignLock lock(path);
        lock.take();
        const Answer refused = served.addRuleSet(ana.access, ana.family, "refused");
        EXPECT_EQ(refused.status, 503) << refused.raw.toStdString();
        // 55P03 is PostgreSQL's code for a lock that is not available; a duplicate key would be
        // 23505.
        EXPECT_EQ(refused.code(), "55P03") << "not a duplicate key: " << refused.raw.toStdString();
        EXPECT_NE(refused.body.value("message", "").find("locked"), std::string::npos) << refused.raw.toStdString();
        const Answer signIn = served.signIn("ana@example.com");
        EXPECT_EQ(signIn.status, 503) << signIn.raw.toStdString();
        // A token must not be handed out when the sign-in could not be stored.
        EXPECT_FALSE(signIn.body.contains("access_token"));
        lock.release();

        for (const char* name : {"kept-1", "kept-2"})
            EXPECT_EQ(served.addRuleSet(ana.access, ana.family, name).status, 201) << name;
        const Answer signedIn = served.signIn("ana@example.com");
        EXPECT_EQ(signedIn.status, 200) << signedIn.raw.toStdString();
        after = QString::fromStdString(signedIn.body.value("access_token", ""));
        // The refused row must be missing here and on the socket alike: a failed write is neither
        // kept for later nor announced.
        EXPECT_EQ(ruleSetsOnDisk(path), (std::vector<std::string>{"kept-1", "kept-2"}));
        waitUntil([&] { return served.changed().size() >= 2; }, "the kept inserts' changes on the socket");
        EXPECT_EQ(served.changed(), (std::vector<std::string>{"kept-1", "kept-2"}));
    }
    Served restarted(path);
    EXPECT_EQ(restarted.server().table(QStringLiteral("rule_sets")).size(), 2u);
    EXPECT_TRUE(restarted.server().userForToken("Bearer " + after.toUtf8()));
}

// Access tokens past their hour leave the file; the sessions stay.
TEST(BackendDataFile, ExpiredAccessTokensAreRemoved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backend.sqlite"));
    // The server's clock reads this variable by reference, so the test moves time by changing it.
    // It is declared before the server and so outlives it.
    qint64 now = QDateTime::currentSecsSinceEpoch();
    Served served(path);
    served.server().setClock([&now] { return now; });
    served.server().addUser(QStringLiteral("ana@example.com"), QStringLiteral("secret1"));
    QString refresh;
    // Three sign-ins leave three access and three refresh tokens; only the last refresh token is
    // kept for use below.
    for (int i = 0; i < 3; ++i) refresh = QString::fromStdString(served.signIn("ana@example.com").body.value("refresh_token", ""));
    // Opens a new connection for each count, so every call reads the file as it stands at that
    // moment.
    const auto stored = [&](const char* kind) {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement count(db, "SELECT count(*) FROM accounts WHERE kind = ?");
        count.bind(1, kind);
        return count.executeStep() ? count.getColumn(0).getInt() : -1;
    };
    EXPECT_EQ(stored("access_tokens"), 3);
    // 3661 seconds on, all three access tokens are past their hour.
    now += 3600 + 61;
    const Answer refreshed = served.send("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                                         {{"refresh_token", refresh.toStdString()}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.raw.toStdString();
    // The three expired tokens are gone and the refresh has stored one: 3 - 3 + 1 = 1.
    EXPECT_EQ(stored("access_tokens"), 1) << "only the new one";
    EXPECT_EQ(stored("refresh_tokens"), 3) << "every sign-in still holds its session";
}

// --- the program ------------------------------------------------------------------

constexpr int kPatienceMs = 60000;

// The program on a data file: its console (both channels) and how it ended.
class Program {
public:
    explicit Program(const QString& data) {
        process_.setProgram(QString::fromUtf8(kLocalBackendProgram));
        // Port 0 lets the system choose a free port, so two programs never clash over the port and
        // a refusal can only come from the data file.
        process_.setArguments({QStringLiteral("--data"), data, QStringLiteral("--port"), QStringLiteral("0")});
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
    }
    // A test that stops early must not leave the program running and holding its file.
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kPatienceMs);
        }
    }
    // Whether it came to listen (false: it ended first).
    bool listening() {
        const QDeadlineTimer deadline(kPatienceMs);
        while (!deadline.hasExpired()) {
            // Output is gathered, since the phrase may arrive in pieces, and read before the state
            // is checked, so a program that has printed it and ended still counts as having
            // listened.
            output_ += QString::fromUtf8(process_.readAll());
            if (output_.contains(QLatin1String(" listening on "))) return true;
            if (process_.state() == QProcess::NotRunning) return false;
            // Waits for output for at most 100 ms, then looks again at the state and the deadline.
            process_.waitForReadyRead(100);
        }
        ADD_FAILURE() << "the program neither listened nor ended within a minute: " << output_.toStdString();
        return false;
    }
    // For a run that ends by itself: its exit code, and its console in `out`.
    int ended(QString* out) {
        // The exit code means something only once the process has finished. The console handed
        // back includes whatever listening() had already read.
        EXPECT_TRUE(process_.waitForFinished(kPatienceMs)) << "the program to end within a minute";
        output_ += QString::fromUtf8(process_.readAll());
        *out = output_;
        return process_.exitCode();
    }
    void killHard() {
        ::kill(pid_t(process_.processId()), SIGKILL);
        // Waits until the process is really gone, so the next program doesn't start while the
        // killed one still holds the file.
        process_.waitForFinished(kPatienceMs);
    }

private:
    QProcess process_;
    QString output_;
};

TEST(BackendProgram, ASecondServerOnADataFileInUseIsRefusedUntilTheFirstEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("backend.sqlite"));
    auto first = std::make_unique<Program>(data);
    ASSERT_TRUE(first->listening());
    {
        Program second(data);
        QString console;
        // The refusal has to be an orderly exit with code 1 that names the file, not a crash or a
        // hang.
        EXPECT_EQ(second.ended(&console), 1);
        EXPECT_TRUE(console.contains(data)) << console.toStdString();
        EXPECT_TRUE(console.contains(QLatin1String("in use"))) << console.toStdString();
    }
    // However the first ended, a kill -9 included, the file is free again.
    first->killHard();
    first.reset();
    Program next(data);
    EXPECT_TRUE(next.listening());
}

TEST(BackendProgram, ALogLeftFromADataFileThatWentIsNamedNotLost) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("backend.sqlite"));
    {
        // A write-ahead log with a write in it, as a data file leaves it while open.
        const QString other = dir.filePath(QStringLiteral("other.sqlite"));
        // The log is copied while this connection is open, because SQLite folds the log into the
        // database and deletes it when the last connection closes.
        SQLite::Database db(other.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode=WAL");
        db.exec("CREATE TABLE t (x)");
        db.exec("INSERT INTO t VALUES (1)");
        ASSERT_TRUE(QFile::copy(other + QStringLiteral("-wal"), data + QStringLiteral("-wal")));
    }
    // Two ways for a data file to be gone: no file at all, then one of zero length. The log must
    // stop the program in both.
    for (const bool emptyDataFile : {false, true}) {
        if (emptyDataFile) {
            // Opening for writing creates the file with nothing in it, and leaving this block
            // closes it before the program starts.
            QFile empty(data);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        }
        Program program(data);
        QString console;
        EXPECT_EQ(program.ended(&console), 1);
        EXPECT_TRUE(console.contains(data + QStringLiteral("-wal"))) << console.toStdString();
        EXPECT_TRUE(console.contains(QLatin1String("last writes"))) << console.toStdString();
        // The refused start must leave the log's contents in place; the second pass and the rename
        // below need it too.
        EXPECT_GT(QFileInfo(data + QStringLiteral("-wal")).size(), 0) << "the log is kept";
    }
    // Moved away, as the message says: the program starts on an empty file.
    ASSERT_TRUE(QFile::rename(data + QStringLiteral("-wal"), dir.filePath(QStringLiteral("kept-wal"))));
    // The empty data file from the second pass is still there, so this also shows that it was the
    // log, not the empty file, that stopped the program.
    Program program(data);
    EXPECT_TRUE(program.listening());
}

}  // namespace backend_data_file_test
