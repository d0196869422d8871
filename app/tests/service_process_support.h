#pragma once

// The real murvello-service of this build, run in console mode on a temporary
// data folder and platform root, with its DNS proxy on a free loopback port
// and its upstreams on a loopback port where nothing answers. Suites that
// drive the app against the service share it.

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "enforcement/windows_enforcement_adapter.h"
#include "platform/pipe_handle.h"

namespace murvello::service_test {

inline QString serviceBinary() {
    // Both programs land in the same bin folder of the build.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/murvello-service");
}

inline bool serviceBuilt() { return QFileInfo(serviceBinary()).isExecutable(); }

inline quint16 freeLoopbackPort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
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

class ServiceProcess {
public:
    ServiceProcess() : dnsPort_(freeLoopbackPort()), upstreamPort_(freeLoopbackPort()) {}
    ~ServiceProcess() { stop(); }

    // False when the process did not come up with its pipe.
    bool start() {
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"SUPABASE_URL", "SUPABASE_ANON_KEY", "DEVICE_TOKEN"}) env.remove(name);
        env.insert("MURVELLO_DATA_DIR", dataDir());
        env.insert("MURVELLO_PLATFORM_ROOT", dir_.filePath("platform"));
        env.insert("MURVELLO_DNS_LISTEN", QStringLiteral("127.0.0.1:%1").arg(dnsPort_));
        env.insert("MURVELLO_DNS_UPSTREAM_PRIMARY", QStringLiteral("127.0.0.1:%1").arg(upstreamPort_));
        env.insert("MURVELLO_DNS_UPSTREAM_SECONDARY", QStringLiteral("127.0.0.1:%1").arg(upstreamPort_));
        env.insert("MURVELLO_MANAGE_SYSTEM_DNS", "false");
        env.insert("MURVELLO_ALLOWED_CLIENTS", QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
        process_->setProcessEnvironment(env);
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setStandardOutputFile(QProcess::nullDevice());
        // A test binary that dies must not leave its service behind.
        process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_->start(serviceBinary(), {QStringLiteral("--console")});
        if (!process_->waitForStarted(5000)) return false;
        const QString pipe = pipePath();
        (void)QTest::qWaitFor([&] { return QFileInfo(pipe).exists() || process_->state() == QProcess::NotRunning; }, 10000);
        return process_->state() == QProcess::Running && QFileInfo(pipe).exists();
    }

    void stop() {
        if (!process_ || process_->state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
        if (!process_->waitForFinished(10000)) process_->kill();
        process_->waitForFinished(2000);
    }

    // An adapter over this service's pipe.
    WindowsAdapterSetup adapterSetup() const {
        platform::PipePeerRule rule;
        rule.uid = static_cast<std::uint32_t>(::geteuid());
        WindowsAdapterSetup setup;
        setup.opener = platform::systemPipeOpener(rule, pipePath());
        return setup;
    }

    // Sends a query for `name` to the DNS proxy and waits for the answer.
    std::optional<QByteArray> resolve(const QByteArray& name, quint16 id) const {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, 0);
        socket.writeDatagram(dnsQuery(name, id), QHostAddress::LocalHost, dnsPort_);
        if (!QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, 10000)) return std::nullopt;
        QByteArray answer(static_cast<int>(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(answer.data(), answer.size());
        return answer;
    }

    QString dataDir() const { return dir_.filePath("data"); }
    QString pipePath() const { return dir_.filePath(QStringLiteral("platform/pipe/murvello")); }
    quint16 dnsPort() const { return dnsPort_; }

private:
    QTemporaryDir dir_;
    quint16 dnsPort_;
    quint16 upstreamPort_;
    std::unique_ptr<QProcess> process_;
};

}  // namespace murvello::service_test
