/*
 * Checks how the pipe transport reads, writes, closes and reports errors, and how the opener
 * connects and vets its peer. The fixture tests put the transport on a fake handle and a manual
 * clock, so waits take no real time and each step is triggered by advance. The remaining tests
 * call the platform functions directly, some of them on real Unix sockets in a temporary folder.
 */
#include <gtest/gtest.h>

#include "enforcement/pipe_transport.h"
#include "enforcement_test_support.h"

namespace murvello {
namespace {

using namespace enforcement_test;
using namespace std::chrono_literals;

// The test shares log and timers with the transport to script and inspect both sides. They are
// declared before transport because its initializer uses them.
struct EnforcementTransportFixture : ::testing::Test {
    std::shared_ptr<FakePipeHandle::Log> log = std::make_shared<FakePipeHandle::Log>();
    std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
    FfiPipeTransport transport{std::make_unique<FakePipeHandle>(log), timers};
};

TEST_F(EnforcementTransportFixture, AnIdlePipeIsPolledWithDoublingWaitsUpTo200Ms) {
    auto read = start(transport.read());
    // Each pass advances by exactly the wait in progress. The first 15 ms was requested by start
    // itself, so six passes give seven requests: 15, 30, 60, 120, then 200 instead of 240, and 200
    // twice more. If polling stopped, at(0) would throw.
    for (int i = 0; i < 6; ++i) timers->advance(timers->pending().at(0));
    EXPECT_EQ(timers->requested, (std::vector<std::chrono::milliseconds>{15ms, 30ms, 60ms, 120ms, 200ms, 200ms, 200ms}));
    EXPECT_FALSE(read.state->done);

    // Data brings the wait back to 15 ms, and a read takes at most 64 KiB.
    log->peeks.push_back(100000u);
    timers->advance(200ms);
    ASSERT_TRUE(read.state->done);
    // Of the 100000 bytes announced, one read takes 65536.
    EXPECT_EQ(read.state->value->size(), 65536);
    EXPECT_EQ(log->reads, std::vector<std::uint32_t>{65536});
    EXPECT_EQ(transport.pollDelay(), 15ms);
}

TEST_F(EnforcementTransportFixture, AFailedPeekEndsTheStreamAndAClosedTransportReadsNothing) {
    log->peeks.push_back(std::nullopt);
    // A failed peek is reported as an empty result, the sign of the end of the stream, and not as
    // an exception.
    EXPECT_TRUE(wait(transport.read()).isEmpty());
    const int peeks = log->peekCalls;
    transport.close();
    transport.close();
    EXPECT_EQ(log->closeCalls, 1);
    EXPECT_TRUE(wait(transport.read()).isEmpty());
    // An unchanged count shows that the closed transport answered without touching the handle.
    EXPECT_EQ(log->peekCalls, peeks);
}

TEST_F(EnforcementTransportFixture, CloseWakesAWaitingRead) {
    auto read = start(transport.read());
    EXPECT_FALSE(read.state->done);
    // The clock is not advanced, so it is close itself that completes the read, not the pending
    // poll timer.
    transport.close();
    ASSERT_TRUE(read.state->done);
    EXPECT_TRUE(read.state->value->isEmpty());
}

TEST_F(EnforcementTransportFixture, WritesGoOutInSlicesWithAYieldBetweenThem) {
    auto write = startVoid(transport.write(QByteArray(70000, 'a')));
    // 70000 bytes make slices of 32768, 32768 and 4464. The first goes out before write suspends;
    // each later one waits for a 0 ms timer, hence two timers and none after the last slice.
    EXPECT_EQ(log->writes, std::vector<std::uint32_t>{32768});
    timers->advance(0ms);
    timers->advance(0ms);
    ASSERT_TRUE(write.state->done);
    EXPECT_FALSE(write.state->error);
    EXPECT_EQ(log->writes, (std::vector<std::uint32_t>{32768, 32768, 4464}));
    EXPECT_EQ(timers->requested, (std::vector<std::chrono::milliseconds>{0ms, 0ms}));
}

TEST_F(EnforcementTransportFixture, WriteFailuresCarryTheirWindowsCodes) {
    log->failWritesWith = 232;
    try {
        wait(transport.write("x"));
        // Reached only when write does not throw.
        FAIL();
    } catch (const PipeTransportException& e) {
        EXPECT_EQ(e.code(), 232u);
        EXPECT_EQ(e.message(), QStringLiteral("A conexão com o serviço de proteção caiu."));
    }
    // The handle would still fail with 232, so the 109 expected below shows that a closed
    // transport gives its own error.
    transport.close();
    try {
        wait(transport.write("x"));
        FAIL();
    } catch (const PipeTransportException& e) {
        EXPECT_EQ(e.toString(), QStringLiteral("PipeTransportException(109): A conexão com o serviço de proteção já foi fechada."));
    }
}

TEST(EnforcementTransport, WindowsErrorTexts) {
    EXPECT_EQ(platform::descreveErroDoPipe(2), QStringLiteral("O serviço de proteção do Murvello não está em execução."));
    EXPECT_EQ(platform::descreveErroDoPipe(3), platform::descreveErroDoPipe(2));
    EXPECT_EQ(platform::descreveErroDoPipe(5), QStringLiteral("O serviço de proteção recusou a conexão deste aplicativo."));
    EXPECT_EQ(platform::descreveErroDoPipe(233), QStringLiteral("A conexão com o serviço de proteção caiu."));
    EXPECT_EQ(platform::descreveErroDoPipe(231),
              QStringLiteral("O serviço de proteção está com todas as conexões ocupadas; tente de novo em instantes."));
    // A code without a text of its own falls back to a general sentence that includes the number.
    EXPECT_EQ(platform::descreveErroDoPipe(1450),
              QStringLiteral("Não foi possível falar com o serviço de proteção (erro 1450 do Windows)."));
}

TEST(EnforcementTransport, OpeningAMissingPipeFailsWithCode2) {
    QTemporaryDir dir;
    try {
        // The folder exists but holds no socket, so the opener has nothing to connect to.
        platform::systemPipeOpener({}, dir.filePath(QStringLiteral("murvello")))(QString());
        FAIL();
    } catch (const PipeTransportException& e) {
        EXPECT_EQ(e.code(), 2u);
        EXPECT_EQ(e.message(), QStringLiteral("O serviço de proteção do Murvello não está em execução."));
    }
}

TEST(EnforcementTransport, ThePipeRootComesFromThePlatformRoot) {
    // The variable belongs to the whole process, so its value is put back at the end. The checks
    // are EXPECT rather than ASSERT, which lets a failing test still reach that step.
    const QByteArray saved = qgetenv("MURVELLO_PLATFORM_ROOT");
    qputenv("MURVELLO_PLATFORM_ROOT", "/tmp/root-x");
    EXPECT_EQ(platform::servicePipePath(), QStringLiteral("/tmp/root-x/pipe/murvello"));
    qunsetenv("MURVELLO_PLATFORM_ROOT");
    EXPECT_EQ(platform::servicePipePath(), QStringLiteral("/var/lib/murvello-platform/pipe/murvello"));
    // A null array means the variable was not set before, and it then stays unset.
    if (!saved.isNull()) qputenv("MURVELLO_PLATFORM_ROOT", saved);
}

// Only the service may hear what the app sends: any other program on the
// socket is refused before a byte goes out.
TEST(EnforcementTransport, APeerThatIsNotTheServiceIsRefusedBeforeAnythingIsSent) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("murvello"));
    ScriptedPipeServer server(path);
    auto wrongName = platform::PipePeerRule{};  // murvello-service run by root
    auto wrongUser = thisProcessAsService();
    // The name still matches here, so this rule is refused for the user id alone.
    wrongUser.uid += 1;
    for (const auto& rule : {wrongName, wrongUser}) {
        try {
            platform::systemPipeOpener(rule, path)(QString());
            FAIL();
        } catch (const PipeTransportException& e) {
            EXPECT_EQ(e.code(), 5u);
            EXPECT_TRUE(e.message().contains(QStringLiteral("não é o serviço de proteção")));
        }
    }
    // The same server is accepted under the matching rule, so the refusals above came from the
    // rules and not from a failed connection.
    auto handle = platform::systemPipeOpener(thisProcessAsService(), path)(QString());
    EXPECT_TRUE(handle);
    EXPECT_TRUE(server.received().empty());
}

// Another program that fills the queue of pending connections makes the app's
// connect wait for the service to take one, not fail at once as busy.
TEST(EnforcementTransport, AFullConnectQueueIsWaitedOutBriefly) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("murvello")).toStdString();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The smallest backlog, so that a few connections fill the queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> flood;
    while (true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            // A non-blocking connect to a Unix socket reports a full queue with EAGAIN. The limit
            // of 64 below keeps the loop from running on if the queue does not fill.
            ASSERT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        flood.push_back(fd);
        ASSERT_LT(flood.size(), 64u);
    }
    // The service takes one queued client a moment later.
    std::thread service([&] {
        // The pause gives the opener time to meet the full queue before a place is freed.
        std::this_thread::sleep_for(50ms);
        // The main thread leaves flood alone until the join, so this needs no lock.
        flood.push_back(::accept(listener, nullptr, nullptr));
    });
    std::unique_ptr<platform::PipeHandle> handle;
    // The exception must not escape: a std::thread destroyed before its join ends the whole
    // process. The listener was created by this process, so the peer rule matches.
    EXPECT_NO_THROW(handle = platform::systemPipeOpener(thisProcessAsService(), QString::fromStdString(path))(QString()));
    EXPECT_TRUE(handle);
    service.join();
    handle.reset();
    for (int fd : flood) ::close(fd);
    ::close(listener);
}

}  // namespace
}  // namespace murvello
