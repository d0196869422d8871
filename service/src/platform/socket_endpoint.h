#pragma once

// The parts of a socket address that the system's tables of sockets name,
// for the socket-owner look-ups of both systems.

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/net.h"

namespace murvello_service::platform {

struct SocketEndpoint {
    int family = AF_UNSPEC;                  // AF_UNSPEC for anything but IPv4 and IPv6
    std::array<std::uint8_t, 16> address{};  // as stored (network order); IPv4 in the first 4 bytes
    std::uint16_t port = 0;                  // as stored (network order)
};

inline SocketEndpoint socket_endpoint(const sockaddr* sa) {
    SocketEndpoint e;
    if (!sa) return e;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        e.family = AF_INET;
        std::memcpy(e.address.data(), &in->sin_addr, 4);
        e.port = in->sin_port;
    } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        e.family = AF_INET6;
        std::memcpy(e.address.data(), &in6->sin6_addr, 16);
        e.port = in6->sin6_port;
    }
    return e;
}

}  // namespace murvello_service::platform
