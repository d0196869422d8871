// Socket owners through the kernel's socket diagnostics (one exact look-up
// per socket, on a netlink socket each thread keeps), or /proc/net where
// those are not available.
#include "platform/socket_owner.h"
#include "platform/socket_endpoint.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace murvello_service::platform {

namespace socket_owner_linux {

struct Endpoint {
    int family = AF_UNSPEC;
    std::array<std::uint32_t, 4> address{};  // as stored in the socket address (network order)
    std::uint16_t port = 0;                  // host order
};

Endpoint endpoint_of(const sockaddr* sa) {
    const auto raw = socket_endpoint(sa);
    Endpoint e;
    e.family = raw.family;
    std::memcpy(e.address.data(), raw.address.data(), raw.address.size());
    e.port = ntohs(raw.port);
    return e;
}

// An IPv6 socket names an IPv4 peer ::ffff:a.b.c.d; the kernel looks such a
// peer's socket up among the IPv4 ones (which hold IPv6 sockets bound to such
// an address too).
Endpoint unmapped(const Endpoint& e) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (e.family != AF_INET6 || std::memcmp(e.address.data(), kMapped, sizeof kMapped) != 0) return e;
    Endpoint v4;
    v4.family = AF_INET;
    v4.address[0] = e.address[3];
    v4.port = e.port;
    return v4;
}

// One netlink socket per thread that looks owners up, kept open: a look-up
// is then one request and one reply, not a socket made and closed each time.
class DiagSocket {
public:
    DiagSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
        if (fd_ < 0) return;
        timeval tv{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~DiagSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    int fd() const { return fd_; }
    std::uint32_t next_sequence() { return ++sequence_; }
    // After a failure or a reply that did not come in time (a late one may
    // still arrive), the next look-up starts on a fresh socket.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    std::uint32_t sequence_ = 0;
};

DiagSocket& diag_socket() {
    thread_local std::optional<DiagSocket> socket;
    if (!socket || socket->fd() < 0) socket.emplace();
    return *socket;
}

enum class Found { owner, none, unavailable };

// One exact request naming the socket's four ends, so the kernel finds it
// itself rather than listing sockets to us. The kernel names the two ends of
// a UDP look-up the other way round from a TCP one: for UDP "dst" is the
// socket's own end.
Found by_sock_diag(SocketTransport transport, const Endpoint& client, const Endpoint& server, std::uint32_t& uid) {
    auto& diag = diag_socket();
    if (diag.fd() < 0) return Found::unavailable;
    const std::uint32_t sequence = diag.next_sequence();
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<std::uint8_t>(client.family);
    message.request.sdiag_protocol = transport == SocketTransport::udp ? IPPROTO_UDP : IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const Endpoint& own = client;
    const Endpoint& other = server;
    auto& id = message.request.id;
    if (transport == SocketTransport::udp) {
        std::memcpy(id.idiag_dst, own.address.data(), 16);
        id.idiag_dport = htons(own.port);
        std::memcpy(id.idiag_src, other.address.data(), 16);
        id.idiag_sport = htons(other.port);
    } else {
        std::memcpy(id.idiag_src, own.address.data(), 16);
        id.idiag_sport = htons(own.port);
        std::memcpy(id.idiag_dst, other.address.data(), 16);
        id.idiag_dport = htons(other.port);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        diag.reset();
        return Found::unavailable;
    }
    alignas(nlmsghdr) std::uint8_t buffer[4096];
    // A reply to an earlier request of this socket is passed over.
    for (int replies = 0; replies < 8; ++replies) {
        ssize_t n;
        do {
            n = ::recv(diag.fd(), buffer, sizeof buffer, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) break;
        auto size = static_cast<unsigned int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, size); h = NLMSG_NEXT(h, size)) {
            if (h->nlmsg_seq != sequence) continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && err->error == -ENOENT) return Found::none;
                return Found::unavailable;
            }
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // A socket its user has closed (a connection still ending, or
                // in time-wait) or one not yet accepted has no inode and
                // reads uid 0 whoever owned it: nobody's, not root's.
                if (found->idiag_inode == 0) return Found::none;
                uid = found->idiag_uid;
                return Found::owner;
            }
        }
    }
    diag.reset();
    return Found::unavailable;
}

// Exactly `text`'s hex digits, as the kernel prints them.
bool hex_value(std::string_view text, unsigned int& out) {
    out = 0;
    for (const char c : text) {
        unsigned int digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned int>(c - '0');
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned int>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned int>(c - 'a' + 10);
        else return false;
        out = (out << 4) | digit;
    }
    return !text.empty();
}

// "0100007F:0035" (the address's 32-bit words as the kernel prints them, the
// port in host order).
bool parse_proc_endpoint(std::string_view text, int family, Endpoint& out) {
    const std::size_t words = family == AF_INET ? 1 : 4;
    if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
    out.family = family;
    for (std::size_t i = 0; i < words; ++i) {
        unsigned int word = 0;
        if (!hex_value(text.substr(i * 8, 8), word)) return false;
        out.address[i] = word;
    }
    unsigned int port = 0;
    if (!hex_value(text.substr(words * 8 + 1), port)) return false;
    out.port = static_cast<std::uint16_t>(port);
    return true;
}

bool unspecified(const Endpoint& e) { return e.address == std::array<std::uint32_t, 4>{}; }

std::optional<std::uint32_t> in_table(std::istream& table, SocketTransport transport, const Endpoint& client,
                                      const Endpoint& server) {
    const bool udp = transport == SocketTransport::udp;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_text, remote_text, state, queues, timer, retransmits;
        std::uint32_t owner = 0;
        if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> owner)) continue;
        std::string timeout;
        std::uint64_t inode = 0;
        // A row without an inode is a socket its user has let go (see by_sock_diag).
        const bool owned = static_cast<bool>(fields >> timeout >> inode) && inode != 0;
        Endpoint local, remote;
        if (!parse_proc_endpoint(local_text, client.family, local) ||
            !parse_proc_endpoint(remote_text, client.family, remote)) {
            continue;
        }
        if (local.port != client.port) continue;
        if (!owned) continue;
        const bool matches = udp ? (local.address == client.address || unspecified(local))
                                 : (local.address == client.address && remote.address == server.address &&
                                    remote.port == server.port);
        if (matches) return owner;
    }
    return std::nullopt;
}

Found by_proc(SocketTransport transport, const Endpoint& client, const Endpoint& server, std::uint32_t& uid) {
    const bool udp = transport == SocketTransport::udp;
    const char* path = client.family == AF_INET ? (udp ? "/proc/net/udp" : "/proc/net/tcp")
                                                : (udp ? "/proc/net/udp6" : "/proc/net/tcp6");
    std::ifstream table(path);
    if (!table) return Found::unavailable;
    const auto owner = in_table(table, transport, client, server);
    if (!owner) return Found::none;
    uid = *owner;
    return Found::owner;
}

}  // namespace socket_owner_linux

bool ClosedUdpPorts::start() {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return false;
    // Room for the closes of a busy moment between two looks; past it the
    // system says so (ENOBUFS) and every kept answer goes.
    constexpr int kRoom = 1 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kRoom, sizeof kRoom) != 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kRoom, sizeof kRoom);
    }
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = (1u << (SKNLGRP_INET_UDP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_UDP_DESTROY - 1));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
        stop();
        return false;
    }
    buffer_.resize(64 * 1024);
    return true;
}

void ClosedUdpPorts::stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ClosedUdpPorts::take(std::vector<std::uint16_t>& ports) {
    if (fd_ < 0) return false;
    bool complete = true;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                complete = false;
                continue;
            }
            // Nothing more waiting (EAGAIN), or the socket failed: then
            // nothing further would be heard, so watching starts afresh.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                stop();
                return false;
            }
            return complete;
        }
        auto size = static_cast<unsigned int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer_.data()); NLMSG_OK(h, size); h = NLMSG_NEXT(h, size)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            ports.push_back(ntohs(static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->id.idiag_sport));
        }
    }
}

std::optional<std::uint32_t> owner_in_proc_table(std::istream& table, SocketTransport transport,
                                                 const sockaddr* client, const sockaddr* server) {
    using namespace socket_owner_linux;
    const Endpoint own = endpoint_of(client);
    const Endpoint other = endpoint_of(server);
    if (own.family == AF_UNSPEC || own.family != other.family) return std::nullopt;
    return in_table(table, transport, own, other);
}

std::optional<std::string> socket_owner(SocketTransport transport, const sockaddr* client, const sockaddr* server) {
    using namespace socket_owner_linux;
    const Endpoint own = endpoint_of(client);
    const Endpoint other = endpoint_of(server);
    if (own.family == AF_UNSPEC || other.family == AF_UNSPEC) return std::nullopt;
    // A dual-stack listener may name the peer the IPv6 way and the address
    // it sent to the IPv4 way.
    const Endpoint own_plain = unmapped(own);
    const Endpoint other_plain = unmapped(other);
    if (own_plain.family != other_plain.family) return std::nullopt;
    std::uint32_t uid = 0;
    Found found = by_sock_diag(transport, own_plain, other_plain, uid);
    if (found == Found::unavailable && own.family == other.family) found = by_proc(transport, own, other, uid);
    if (found != Found::owner) return std::nullopt;
    return "uid:" + std::to_string(uid);
}

}  // namespace murvello_service::platform
