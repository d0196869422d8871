#pragma once

// The real murvello-service for app tests: started in console mode on a
// temporary data folder and platform root, with its DNS proxy on a free
// loopback port and its upstreams on a loopback port where nothing answers,
// so no query ever leaves this machine.
//
//   RealService service(dir.path());
//   service.start();                       // ASSERTs that it runs and its pipe exists
//   auto adapter = service.makeAdapter();  // a WindowsEnforcementAdapter on its pipe
//   service.status();                      // its status reply, as its `status` command prints it
//   service.stop();                        // SIGTERM, then kill

#include <gtest/gtest.h>

#include "loopback_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/prctl.h>
#include <unistd.h>

#include "enforcement/windows_enforcement_adapter.h"
#include "platform/timer_source.h"
#include "wait_until.h"

namespace murvello::service_process {

using murvello::testing::waitUntil;
using murvello::testing::kPatience;

inline QString serviceBinary() {
    // Both programs land in the same bin folder of the build.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/murvello-service");
}

inline bool serviceBuilt() { return QFileInfo(serviceBinary()).isExecutable(); }

using murvello::testing::freeLoopbackPort;

// The adapter's request time-outs stretched to the tests' own patience: a
// machine loaded by other builds can keep a sound service from answering
// within the app's 15 s, and a test that studies something else then fails on
// "did not answer in time". Shorter delays (the event link's back-off, the
// transports' polls) and the longer time-outs pass through unchanged.
class PatientTimerSource : public platform::TimerSource {
public:
    std::shared_ptr<void> schedule(std::chrono::milliseconds delay, std::function<void()> fire) override {
        if (delay >= WindowsEnforcementAdapter::kDefaultTimeout) delay = std::max(delay, kPatience);
        return system_->schedule(delay, std::move(fire));
    }

private:
    std::shared_ptr<platform::TimerSource> system_ = platform::systemTimerSource();
};

// A setup for an adapter on a test's real service at `pipe`.
inline WindowsAdapterSetup patientSetup(const QString& pipe) {
    platform::PipePeerRule rule;
    rule.uid = static_cast<std::uint32_t>(::geteuid());
    WindowsAdapterSetup setup;
    setup.opener = platform::systemPipeOpener(rule, pipe);
    setup.timers = std::make_shared<PatientTimerSource>();
    return setup;
}

// The rcode of a DNS answer whose id matches; -1 otherwise.
inline int rcodeOf(const std::optional<QByteArray>& answer, quint16 id) {
    if (!answer || answer->size() < 12) return -1;
    if (((quint8(answer->at(0)) << 8) | quint8(answer->at(1))) != id) return -1;
    return quint8(answer->at(3)) & 0x0F;
}

// A DNS query for an A record of `name`.
inline QByteArray dnsQuery(const QByteArray& name, quint16 id) {
    QByteArray q;
    q.append(char(id >> 8)).append(char(id & 0xff));
    q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    for (const QByteArray& label : name.split('.')) q.append(char(label.size())).append(label);
    q.append('\0');
    q.append("\x00\x01\x00\x01", 4);
    return q;
}

class RealService {
public:
    explicit RealService(QString root)
        : root_(std::move(root)) {
        pickPorts();
    }
    ~RealService() { stop(); }

    QString pipePath() const { return QDir(root_).filePath(QStringLiteral("platform/pipe/murvello")); }
    QString dataDir() const { return QDir(root_).filePath(QStringLiteral("data")); }

    // A port found free can be taken by another test's socket before the
    // service binds it; the service then runs without its proxy. Such a start
    // is retried on fresh ports until the proxy answers.
    void start() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            startOnce();
            if (::testing::Test::HasFatalFailure()) return;
            if (proxyAnswers()) return;
            stop();
            pickPorts();
        }
        FAIL() << "the service's DNS proxy never answered on loopback";
    }

    // What the service reports it holds and enforces (its `status` command
    // over the pipe): the applied set, the blocked applications, the counters.
    QJsonObject status() const {
        QProcess query;
        query.setProcessEnvironment(environment());
        query.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        query.start(serviceBinary(), {QStringLiteral("status")});
        if (!query.waitForFinished(static_cast<int>(kPatience.count())) || query.exitCode() != 0) return {};
        return QJsonDocument::fromJson(query.readAllStandardOutput()).object();
    }

    void startOnce() {
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        // A test that crashes must not leave the service running: it would hold
        // the test's error output open, and the test runner would wait on it.
        process->setChildProcessModifier([] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        process->start(serviceBinary(), {QStringLiteral("--console")});
        ASSERT_TRUE(process->waitForStarted(static_cast<int>(kPatience.count()))) << "the service never started";
        const QString pipe = pipePath();
        ASSERT_TRUE(waitUntil(
            [&] { return QFileInfo(pipe).exists() || process->state() == QProcess::NotRunning; }));
        ASSERT_EQ(process->state(), QProcess::Running);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"SUPABASE_URL", "SUPABASE_ANON_KEY", "DEVICE_TOKEN"}) env.remove(name);
        env.insert("MURVELLO_DATA_DIR", dataDir());
        env.insert("MURVELLO_PLATFORM_ROOT", QDir(root_).filePath(QStringLiteral("platform")));
        env.insert("MURVELLO_DNS_LISTEN", QStringLiteral("127.0.0.1:%1").arg(dnsPort));
        env.insert("MURVELLO_DNS_UPSTREAM_PRIMARY", QStringLiteral("127.0.0.1:%1").arg(upstreamPort));
        env.insert("MURVELLO_DNS_UPSTREAM_SECONDARY", QStringLiteral("127.0.0.1:%1").arg(upstreamPort));
        env.insert("MURVELLO_MANAGE_SYSTEM_DNS", "false");
        env.insert("MURVELLO_ALLOWED_CLIENTS", QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
        // Argon2's cheapest cost, which only a test build of the service honours:
        // at its full cost (64 MiB, three passes) the PINs these services hash were
        // about an eighth of the app tests' processor time. The service's own
        // tests study the hash at full cost.
        env.insert("MURVELLO_TEST_CHEAP_PIN_HASH", QStringLiteral("1"));
        return env;
    }

    void stop() {
        if (!process || process->state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        if (!process->waitForFinished(10000)) process->kill();
        process->waitForFinished(2000);
    }

    std::unique_ptr<WindowsEnforcementAdapter> makeAdapter() const {
        return std::make_unique<WindowsEnforcementAdapter>(patientSetup(pipePath()));
    }

    std::unique_ptr<QProcess> process;

private:
    QString root_;

    void pickPorts() {
        dnsPort = freeLoopbackPort();
        do upstreamPort = freeLoopbackPort();
        while (upstreamPort == dnsPort);
    }

    // A bare header is malformed, so the proxy answers it at once without
    // asking an upstream.
    bool proxyAnswers() const {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, 0);
        const QByteArray header("\x7e\x57\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
        // A query sent before the proxy bound its port is lost: it is sent
        // again every half second, for as long as a slow start may take.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kPatience.count()) {
            socket.writeDatagram(header, QHostAddress::LocalHost, dnsPort);
            if (QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, 500)) return true;
        }
        return false;
    }

public:
    quint16 dnsPort = 0;
    quint16 upstreamPort = 0;
};

}  // namespace murvello::service_process
