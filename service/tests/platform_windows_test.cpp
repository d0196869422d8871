// The Windows seams and platform calls, run under wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/named_pipe.h"
#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/socket_owner.h"
#include "dns/socket.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/zones.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace murvello_service;
using murvello_test::TempDir;

// Replacing a file that another handle holds open needs the POSIX rename of
// Windows 10, which wine lacks: here the target is closed first.
TEST(WindowsFiles, ReplaceTakesTheNameAndTheIdentityFollowsIt) {
    TempDir dir;
    murvello_test::write_file(dir / "target.json", "old");
    murvello_test::write_file(dir / "other.json", "x");
    murvello_test::write_file(dir / "target.tmp", "new");
    const int held = system::open_file(dir / "target.json", O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_TRUE(system::same_file(held, dir / "target.json"));
    EXPECT_FALSE(system::same_file(held, dir / "other.json"));
    ::close(held);
    ASSERT_EQ(system::replace_file(dir / "target.tmp", dir / "target.json"), 0);
    EXPECT_EQ(murvello_test::read_file(dir / "target.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "target.tmp"));
    const int fresh = system::open_file(dir / "target.json", O_RDONLY);
    char buffer[8] = {};
    EXPECT_EQ(system::read_at(fresh, buffer, sizeof buffer, 1), 2);
    EXPECT_EQ(std::string(buffer, 2), "ew");
    ::close(fresh);
    EXPECT_EQ(system::replace_file(dir / "missing.tmp", dir / "target.json"), ENOENT);
}

TEST(WindowsFiles, BinaryModeAppendAndLocks) {
    TempDir dir;
    const int fd = system::open_file(dir / "log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(system::lock_file(fd, LOCK_EX), 0);
    ASSERT_EQ(::write(fd, "a\nb\n", 4), 4);
    ASSERT_EQ(system::sync_file(fd), 0);
    ASSERT_EQ(system::lock_file(fd, LOCK_UN), 0);
    ::close(fd);
    EXPECT_EQ(murvello_test::read_file(dir / "log"), "a\nb\n");  // no CR added
    errno = 0;
    EXPECT_LT(system::open_file(dir / "missing", O_RDONLY), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST(WindowsCrypto, Sha256AndRandom) {
    const auto digest = system::sha256("abc");
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
    std::uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(system::fill_random(a, sizeof a));
    ASSERT_TRUE(system::fill_random(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(WindowsZones, OffsetsFromTheShippedFilesAndExactNames) {
    using namespace std::chrono;
    // 2024-01-15 12:00 UTC: New York on standard time, São Paulo without daylight saving since 2019.
    const sys_seconds winter{seconds(1705320000)};
    EXPECT_EQ(system::utc_offset("America/New_York", winter), hours(-5));
    EXPECT_EQ(system::utc_offset("America/New_York", winter + days(180)), hours(-4));
    EXPECT_EQ(system::utc_offset("America/Sao_Paulo", winter), hours(-3));
    EXPECT_EQ(system::utc_offset("UTC", winter), seconds(0));
    for (const char* name : {"america/new_york", "../zoneinfo/UTC", "/UTC", "Nowhere/Else", ""}) {
        EXPECT_FALSE(system::known_zone(name)) << name;
    }
    const auto tm = system::utc_calendar(-1);
    EXPECT_EQ(tm.tm_year, 69);
    EXPECT_EQ(tm.tm_hour, 23);
}

namespace platform_windows_test {
std::string own_sid();
}

TEST(WindowsPipe, ARequestAndItsReplyOverTheNamedPipeWithThePeersProcess) {
    platform::PipeListener listener(platform::pipe_path());
    // The listener makes its instance on its first wait: before it, the
    // client would find no pipe at all.
    ASSERT_FALSE(listener.accept(std::chrono::milliseconds(0)));
    std::thread client([] {
        auto c = platform::connect_pipe(platform::pipe_path());
        c->write_all("ping\n");
        char buffer[16] = {};
        const auto n = c->read(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n), "pong\n");
    });
    std::unique_ptr<platform::PipeConnection> server;
    for (int i = 0; i < 20 && !server; ++i) server = listener.accept(std::chrono::milliseconds(500));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->peer().pid, GetCurrentProcessId());
    EXPECT_EQ(platform::process_image_path(server->peer().pid), platform::own_image_path());
    // The peer's user is its account: the last part of its SID.
    const std::string sid = platform_windows_test::own_sid();
    EXPECT_EQ(std::to_string(server->peer().uid), sid.substr(sid.rfind('-') + 1)) << sid;
    char buffer[16] = {};
    const auto n = server->read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "ping\n");
    server->write_all("pong\n");
    client.join();
    // Nothing more comes: a bounded read gives up.
    EXPECT_FALSE(server->read_until(buffer, sizeof buffer,
                                    std::chrono::steady_clock::now() + std::chrono::milliseconds(100)) > 0u);
}

// The instance waiting for a client outlives a wait that timed out, so a
// client that comes between two waits is taken by the next. Once every
// instance the pipe allows is connected (sixteen places and one listening),
// making another fails as PipeInstanceError, on which the accept loop pauses.
TEST(WindowsPipe, TheWaitingInstanceOutlivesATimeOutAndAFullPipeSaysSo) {
    using namespace std::chrono_literals;
    const fs::path path(L"\\\\.\\pipe\\murvello-test-" + std::to_wstring(GetCurrentProcessId()));
    platform::PipeListener listener(path);
    std::vector<std::unique_ptr<platform::PipeConnection>> clients;
    std::vector<std::unique_ptr<platform::PipeConnection>> served;
    for (int i = 0; i < 17; ++i) {
        ASSERT_FALSE(listener.accept(0ms)) << i;
        clients.push_back(platform::connect_pipe(path));
        served.push_back(listener.accept(5000ms));
        ASSERT_TRUE(served.back()) << i;
    }
    EXPECT_THROW(listener.accept(0ms), platform::PipeInstanceError);
    served.pop_back();
    EXPECT_FALSE(listener.accept(0ms)) << "an instance was given back";
}

TEST(WindowsProcesses, ChildOutputIsCapturedAndOnlyBareNamesRun) {
    const auto& runner = platform::default_process_runner();
    const auto result = runner.run("cmd.exe", {"/c", "echo captured"});
    ASSERT_TRUE(result.exit_code);
    EXPECT_EQ(*result.exit_code, 0);
    EXPECT_NE(result.standard_output.find("captured"), std::string::npos);
    EXPECT_THROW(runner.run("..\\cmd.exe", {}), ServiceError);
    EXPECT_THROW(runner.run("C:\\windows\\system32\\cmd.exe", {}), ServiceError);
    bool found_self = false;
    for (const auto& p : platform::list_processes()) found_self |= p.pid == GetCurrentProcessId();
    EXPECT_TRUE(found_self);
}

namespace platform_windows_test {

std::string own_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::vector<std::uint8_t> buffer(512);
    DWORD size = 0;
    std::string out;
    LPWSTR text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        for (const wchar_t* c = text; *c; ++c) out.push_back(static_cast<char>(*c));
        LocalFree(text);
    }
    CloseHandle(token);
    return out;
}

}  // namespace platform_windows_test

// A loopback sender's socket is found in IP Helper's tables with its owning
// process, whose user is the sender: a UDP socket by its own address, a TCP
// connection by both ends. Wine lists the sockets but names no process for
// them (PID 0): there the sender is not known and the proxy falls back.
TEST(WindowsSocketOwner, LoopbackSocketsNameTheirProcessesUser) {
    using murvello_service::dns_proxy::Socket;
    using murvello_service::dns_proxy::SocketAddress;
    using murvello_service::platform::socket_owner;
    using murvello_service::platform::socket_owning_pid;
    using murvello_service::platform::SocketTransport;
    murvello_service::system::start_sockets();
    const std::string sid = platform_windows_test::own_sid();
    ASSERT_FALSE(sid.empty());
    const auto server = *SocketAddress::parse("127.0.0.1:53");
    const auto expect_owner = [&](SocketTransport transport, const SocketAddress& client, const SocketAddress& peer) {
        const auto pid = socket_owning_pid(transport, client.sa(), peer.sa());
        ASSERT_TRUE(pid) << "the socket is in the table";
        if (*pid == GetCurrentProcessId()) {
            EXPECT_EQ(socket_owner(transport, client.sa(), peer.sa()), "sid:" + sid);
        } else {
            EXPECT_EQ(*pid, 0u) << "only wine names no process";
            EXPECT_EQ(socket_owner(transport, client.sa(), peer.sa()), std::nullopt);
        }
    };

    auto udp = Socket::udp(AF_INET);
    ASSERT_TRUE(udp.bind(*SocketAddress::parse("127.0.0.1:0")));
    const auto udp_at = *udp.local_address();
    expect_owner(SocketTransport::udp, udp_at, server);

    auto listener = Socket::tcp(AF_INET);
    ASSERT_TRUE(listener.bind(*SocketAddress::parse("127.0.0.1:0")));
    ASSERT_TRUE(listener.listen(4));
    const auto listening = *listener.local_address();
    auto client = Socket::tcp(AF_INET);
    ASSERT_TRUE(client.connect(listening));
    auto accepted = listener.accept();
    ASSERT_TRUE(accepted);
    const auto client_at = *client.local_address();
    expect_owner(SocketTransport::tcp, client_at, listening);

    EXPECT_EQ(socket_owning_pid(SocketTransport::tcp, client_at.sa(), server.sa()), std::nullopt) << "another peer";
}
