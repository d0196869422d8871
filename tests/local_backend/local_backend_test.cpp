#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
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

const QString kKey = QStringLiteral("local-test-key");

// One run of the program on a free loopback port; its console lines are kept.
class Backend {
public:
    explicit Backend(const QString& dataFile) {
        process_.setProgram(QString::fromUtf8(kLocalBackendProgram));
        process_.setArguments({QStringLiteral("--data"), dataFile, QStringLiteral("--port"), QStringLiteral("0"),
                               QStringLiteral("--key"), kKey});
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
    }
    ~Backend() {
        process_.terminate();
        process_.waitForFinished(5000);
    }

    // Waits until a console line matches; returns its first capture.
    QString waitFor(const QRegularExpression& pattern) {
        for (int i = 0; i < 100; ++i) {
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
            const auto match = pattern.match(output_);
            if (match.hasMatch()) return match.captured(1);
            if (process_.state() == QProcess::NotRunning) break;
            process_.waitForReadyRead(100);
        }
        ADD_FAILURE() << "no console line matched; output: " << output_.toStdString()
                      << " errors: " << process_.readAllStandardError().toStdString() << " exit: " << process_.exitCode()
                      << " " << process_.errorString().toStdString();
        return {};
    }

    QString url() { return waitFor(QRegularExpression(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"))); }

    void stop() {
        process_.terminate();
        ASSERT_TRUE(process_.waitForFinished(5000));
    }

private:
    QProcess process_;
    QString output_;
};

struct Answer {
    int status = 0;
    json body;
};

Answer post(const QString& url, const QString& path, const json& body, const std::string& session = {}) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url + path)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("apikey", kKey.toUtf8());
    if (!session.empty()) request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(session));
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  json::parse(reply->readAll().toStdString(), nullptr, false)};
    reply->deleteLater();
    return answer;
}

TEST(LocalBackend, KeepsAConfirmedAccountAcrossARestart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString data = folder.filePath(QStringLiteral("run/backend.sqlite"));
    const json credentials{{"email", "ana@example.com"}, {"password", "secret1"}};

    QString userId;
    {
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
        EXPECT_EQ(post(url, QStringLiteral("/auth/v1/token?grant_type=password"), credentials).status, 400);
        const Answer verified = post(url, QStringLiteral("/auth/v1/verify"),
                                     {{"type", "signup"}, {"email", "ana@example.com"}, {"token", code.toStdString()}});
        EXPECT_EQ(verified.status, 200);
        backend.stop();
    }

    Backend again(data);
    const QString url = again.url();
    ASSERT_FALSE(url.isEmpty());
    const Answer signIn = post(url, QStringLiteral("/auth/v1/token?grant_type=password"), credentials);
    ASSERT_EQ(signIn.status, 200);
    EXPECT_EQ(signIn.body["user"].value("id", ""), userId.toStdString());
    EXPECT_TRUE(signIn.body.value("access_token", "").size() > 0);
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

        const Answer family = post(url, QStringLiteral("/rest/v1/rpc/create_family"), {{"p_name", "Casa"}}, access);
        ASSERT_EQ(family.status, 200);
        const Answer invite = post(url, QStringLiteral("/rest/v1/rpc/create_invite"),
                                   {{"p_family_id", family.body}, {"p_display_name", "Bia"}, {"p_role", "dependent"}}, access);
        ASSERT_EQ(invite.status, 200);
        const Answer paired = post(url, QStringLiteral("/rest/v1/rpc/device_pair"),
                                   {{"p_code", invite.body}, {"p_device_token", token}, {"p_platform", "windows"},
                                    {"p_device_name", "PC"}, {"p_time_zone", "UTC"}});
        ASSERT_EQ(paired.status, 200);
        EXPECT_EQ(paired.body.value("family_id", json()), family.body);

        // The report e-mail is said on the console, not sent.
        EXPECT_EQ(post(url, QStringLiteral("/rest/v1/rpc/request_report_email"), json::object(), access).body, "queued");
        EXPECT_FALSE(backend.waitFor(QRegularExpression(QStringLiteral("(Weekly report e-mail)[^\\n]*no e-mail"))).isEmpty());
        backend.stop();
    }
    Backend again(data);
    const QString url = again.url();
    const Answer pulled = post(url, QStringLiteral("/rest/v1/rpc/device_rulesets_by_token"), {{"p_device_token", token}});
    EXPECT_EQ(pulled.status, 200);
    EXPECT_EQ(pulled.body, json::array());
    const Answer stranger = post(url, QStringLiteral("/rest/v1/rpc/device_rulesets_by_token"),
                                 {{"p_device_token", std::string(44, 'z')}});
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(stranger.body.value("code", ""), "28000");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
