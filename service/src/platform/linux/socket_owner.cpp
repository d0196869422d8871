// Socket owners through the kernel's socket diagnostics (one exact look-up
// per socket), or /proc/net where those are not available.
#include "platform/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace murvello_service::platform {

namespace socket_owner_linux {

struct Endpoint {
    int family = AF_UNSPEC;
    std::array<std::uint32_t, 4> address{};  // as stored in the socket address (network order)
    std::uint16_t port = 0;                  // host order
};

Endpoint endpoint_of(const sockaddr* sa) {
    Endpoint e;
    if (!sa) return e;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        e.family = AF_INET;
        e.address[0] = in->sin_addr.s_addr;
        e.port = ntohs(in->sin_port);
    } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        e.family = AF_INET6;
        std::memcpy(e.address.data(), &in6->sin6_addr, 16);
        e.port = ntohs(in6->sin6_port);
    }
    return e;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

enum class Found { owner, none, unavailable };

// One exact request. The kernel names the two ends of a UDP look-up the other
// way round from a TCP one: for UDP "dst" is the socket's own end.
Found by_sock_diag(SocketTransport transport, const Endpoint& client, const Endpoint& server, std::uint32_t& uid) {
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return Found::unavailable;
    timeval tv{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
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
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return Found::unavailable;
    }
    alignas(nlmsghdr) std::uint8_t buffer[4096];
    ssize_t n;
    do {
        n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Found::unavailable;
    auto size = static_cast<unsigned int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, size); h = NLMSG_NEXT(h, size)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && err->error == -ENOENT) return Found::none;
            return Found::unavailable;
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
            return Found::owner;
        }
    }
    return Found::unavailable;
}

// "0100007F:0035" (the address's words as the kernel prints them, the port in
// host order).
bool parse_proc_endpoint(const std::string& text, int family, Endpoint& out) {
    const auto colon = text.find(':');
    const std::size_t words = family == AF_INET ? 1 : 4;
    if (colon != words * 8) return false;
    out.family = family;
    for (std::size_t i = 0; i < words; ++i) {
        unsigned int word = 0;
        if (std::sscanf(text.c_str() + i * 8, "%8X", &word) != 1) return false;
        out.address[i] = word;
    }
    unsigned int port = 0;
    if (std::sscanf(text.c_str() + colon + 1, "%4X", &port) != 1) return false;
    out.port = static_cast<std::uint16_t>(port);
    return true;
}

bool unspecified(const Endpoint& e) { return e.address == std::array<std::uint32_t, 4>{}; }

Found by_proc(SocketTransport transport, const Endpoint& client, const Endpoint& server, std::uint32_t& uid) {
    const bool udp = transport == SocketTransport::udp;
    const char* path = client.family == AF_INET ? (udp ? "/proc/net/udp" : "/proc/net/tcp")
                                                : (udp ? "/proc/net/udp6" : "/proc/net/tcp6");
    std::ifstream table(path);
    if (!table) return Found::unavailable;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_text, remote_text, state, queues, timer, retransmits;
        std::uint32_t owner = 0;
        if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> owner)) continue;
        Endpoint local, remote;
        if (!parse_proc_endpoint(local_text, client.family, local) ||
            !parse_proc_endpoint(remote_text, client.family, remote)) {
            continue;
        }
        if (local.port != client.port) continue;
        const bool matches = udp ? (local.address == client.address || unspecified(local))
                                 : (local.address == client.address && remote.address == server.address &&
                                    remote.port == server.port);
        if (matches) {
            uid = owner;
            return Found::owner;
        }
    }
    return Found::none;
}

}  // namespace socket_owner_linux

std::optional<std::string> socket_owner(SocketTransport transport, const sockaddr* client, const sockaddr* server) {
    using namespace socket_owner_linux;
    const Endpoint own = endpoint_of(client);
    const Endpoint other = endpoint_of(server);
    if (own.family == AF_UNSPEC || own.family != other.family) return std::nullopt;
    std::uint32_t uid = 0;
    Found found = by_sock_diag(transport, own, other, uid);
    if (found == Found::unavailable) found = by_proc(transport, own, other, uid);
    if (found != Found::owner) return std::nullopt;
    return "uid:" + std::to_string(uid);
}

}  // namespace murvello_service::platform
