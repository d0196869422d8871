#include <gtest/gtest.h>

#ifndef _WIN32

#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

#include "dns/socket.h"
#include "platform/socket_owner.h"

namespace socket_owner_test {

using murvello_service::dns_proxy::SocketAddress;
using murvello_service::platform::owner_in_proc_table;
using murvello_service::platform::SocketTransport;

constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One row as the kernel prints it; the owner is the eighth field, the inode
// the tenth (0 for what is left of a socket its user has closed).
std::string row(const std::string& local, const std::string& remote, const std::string& uid,
                const std::string& inode = "4242") {
    return "   0: " + local + " " + remote + " 07 00000000:00000000 00:00000000 00000000 " + uid + " 0 " + inode + " 2\n";
}

std::optional<std::uint32_t> owner(const std::string& table, SocketTransport transport, const char* client,
                                   const char* server) {
    std::istringstream in(table);
    const auto c = SocketAddress::parse(client);
    const auto s = SocketAddress::parse(server);
    if (!c || !s) ADD_FAILURE() << "bad address in the test: " << client << " " << server;
    return owner_in_proc_table(in, transport, c->sa(), s->sa());
}

// The rows that cannot be read, each aimed at 127.0.0.1:5002 (or [::1]:5003)
// and owned by 7 (or 9): a lax reader of the hex would take them for it.
const std::string kIpv4Table = std::string(kHeading) +
                               row("0100007F:1388", "0100007F:0035", "1000") +  // 127.0.0.1:5000 -> :53
                               row("0100007F:1388", "0100007F:0036", "1003") +  // 127.0.0.1:5000 -> :54
                               row("00000000:1389", "00000000:0000", "1001") +  // 0.0.0.0:5001
                               row("0200007F:138C", "00000000:0000", "1002") +  // 127.0.0.2:5004
                               row("0100007F:138D", "0100007F:0035", "0", "0") +  // 127.0.0.1:5005, closed
                               "garbage\n" +
                               "   1: 0100007F:138A\n" +
                               row("+100007F:138A", "0100007F:0035", "7") +
                               row("0100007F:138Ax", "0100007F:0035", "7") +
                               row("0100007F:38A", "0100007F:0035", "7") +
                               row("0100007F-138A", "0100007F:0035", "7") +
                               row("0100007F:138A", "0100007F:0035", "seven");

const std::string kIpv6Table = std::string(kHeading) +
                               row("00000000000000000000000001000000:1388", "00000000000000000000000000000000:0000",
                                   "2000") +  // [::1]:5000
                               row("0000000000000000FFFF00000100007F:1389", "00000000000000000000000000000000:0000",
                                   "2001") +  // [::ffff:127.0.0.1]:5001
                               row("00000000000000000000000000000000:138A", "00000000000000000000000000000000:0000",
                                   "2002") +  // [::]:5002
                               row("000000000000000000000000+1000000:138B", "00000000000000000000000000000000:0000",
                                   "9") +
                               row("0100007F:138B", "00000000:0000", "9");

TEST(ProcNetSocketOwner, FindsTheRowOfTheSocketAndPassesOverRowsItCannotRead) {
    const struct {
        const std::string* table;
        SocketTransport transport;
        const char* client;
        const char* server;
        std::optional<std::uint32_t> uid;
    } cases[] = {
        {&kIpv4Table, SocketTransport::udp, "127.0.0.1:5000", "127.0.0.1:53", 1000},
        {&kIpv4Table, SocketTransport::udp, "127.0.0.3:5001", "127.0.0.1:53", 1001},  // bound to every address
        {&kIpv4Table, SocketTransport::udp, "127.0.0.2:5004", "127.0.0.1:53", 1002},
        {&kIpv4Table, SocketTransport::udp, "127.0.0.1:5004", "127.0.0.1:53", std::nullopt},  // another address
        {&kIpv4Table, SocketTransport::udp, "127.0.0.1:5002", "127.0.0.1:53", std::nullopt},  // unreadable rows only
        {&kIpv4Table, SocketTransport::tcp, "127.0.0.1:5000", "127.0.0.1:53", 1000},
        {&kIpv4Table, SocketTransport::tcp, "127.0.0.1:5000", "127.0.0.1:54", 1003},  // the connection, not the port
        {&kIpv4Table, SocketTransport::tcp, "127.0.0.1:5000", "127.0.0.2:53", std::nullopt},
        {&kIpv4Table, SocketTransport::tcp, "127.0.0.1:5001", "127.0.0.1:53", std::nullopt},  // no wildcard for TCP
        {&kIpv4Table, SocketTransport::tcp, "127.0.0.1:5002", "127.0.0.1:53", std::nullopt},
        {&kIpv4Table, SocketTransport::tcp, "127.0.0.1:5005", "127.0.0.1:53", std::nullopt},  // nobody's, not root's
        {&kIpv4Table, SocketTransport::udp, "127.0.0.1:5000", "[::1]:53", std::nullopt},  // families differ
        {&kIpv6Table, SocketTransport::udp, "[::1]:5000", "[::1]:53", 2000},
        {&kIpv6Table, SocketTransport::udp, "[::ffff:127.0.0.1]:5001", "[::1]:53", 2001},
        {&kIpv6Table, SocketTransport::udp, "[::1]:5001", "[::1]:53", std::nullopt},  // not the mapped address
        {&kIpv6Table, SocketTransport::udp, "[::1]:5002", "[::1]:53", 2002},
        {&kIpv6Table, SocketTransport::udp, "[::1]:5003", "[::1]:53", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transport == SocketTransport::udp ? "udp " : "tcp ") + c.client + " -> " + c.server);
        EXPECT_EQ(owner(*c.table, c.transport, c.client, c.server), c.uid);
    }
    EXPECT_EQ(owner(kHeading, SocketTransport::udp, "127.0.0.1:5000", "127.0.0.1:53"), std::nullopt);
    EXPECT_EQ(owner("", SocketTransport::udp, "127.0.0.1:5000", "127.0.0.1:53"), std::nullopt);
}

// The system's own answer (socket diagnostics): a socket is found by the two
// ends of what it sent, and an IPv4 socket also by the name an IPv6 listener
// gives it (::ffff:127.0.0.1), which the system keeps among the IPv4 ones.
TEST(SystemSocketOwner, FindsAConnectedSocketByItsTwoEndsAndAnIpv4OneByItsMappedName) {
    using murvello_service::dns_proxy::Socket;
    using murvello_service::platform::socket_owner;
    auto listener = Socket::udp(AF_INET);
    ASSERT_TRUE(listener.bind(*SocketAddress::parse("127.0.0.1:0")));
    const auto server = *listener.local_address();
    auto sender = Socket::udp(AF_INET);
    ASSERT_TRUE(sender.bind(*SocketAddress::parse("127.0.0.1:0")));
    ASSERT_TRUE(sender.connect(server));
    const auto client = *sender.local_address();
    const auto me = "uid:" + std::to_string(::geteuid());

    EXPECT_EQ(socket_owner(SocketTransport::udp, client.sa(), server.sa()), me);
    const auto mapped_client = *SocketAddress::parse("[::ffff:127.0.0.1]:" + std::to_string(client.port()));
    const auto mapped_server = *SocketAddress::parse("[::ffff:127.0.0.1]:" + std::to_string(server.port()));
    EXPECT_EQ(socket_owner(SocketTransport::udp, mapped_client.sa(), server.sa()), me);
    EXPECT_EQ(socket_owner(SocketTransport::udp, mapped_client.sa(), mapped_server.sa()), me);
    // Connected elsewhere: the listener's wildcard is not what it sent to.
    const auto wildcard = *SocketAddress::parse("0.0.0.0:" + std::to_string(server.port()));
    EXPECT_EQ(socket_owner(SocketTransport::udp, client.sa(), wildcard.sa()), std::nullopt);
    sender.close();
    EXPECT_EQ(socket_owner(SocketTransport::udp, client.sa(), server.sa()), std::nullopt) << "closed";
}

}  // namespace socket_owner_test

#endif
