#include "dns/socket.h"

#include "system/net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace murvello_service::dns_proxy {

namespace {

bool parse_port(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(const std::string& text) {
    SocketAddress out;
    std::uint16_t port = 0;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        if (!parse_port(text.substr(close + 2), port)) return std::nullopt;
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, text.substr(1, close - 1).c_str(), &sin6.sin6_addr) != 1) return std::nullopt;
        std::memcpy(&out.storage_, &sin6, sizeof sin6);
        out.len_ = sizeof sin6;
        return out;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || !parse_port(text.substr(colon + 1), port)) return std::nullopt;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &sin.sin_addr) != 1) return std::nullopt;
    std::memcpy(&out.storage_, &sin, sizeof sin);
    out.len_ = sizeof sin;
    return out;
}

SocketAddress SocketAddress::from_sockaddr(const sockaddr* sa, socklen_t len) {
    SocketAddress out;
    const auto n = std::min<socklen_t>(len, sizeof out.storage_);
    std::memcpy(&out.storage_, sa, n);
    out.len_ = n;
    return out;
}

SocketAddress SocketAddress::from_config(const config::SocketAddress& address) {
    SocketAddress out;
    out.len_ = address.to_sockaddr(out.storage_);
    return out;
}

SocketAddress SocketAddress::unspecified_like() const {
    SocketAddress out;
    if (family() == AF_INET6) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = in6addr_any;
        std::memcpy(&out.storage_, &sin6, sizeof sin6);
        out.len_ = sizeof sin6;
    } else {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
        std::memcpy(&out.storage_, &sin, sizeof sin);
        out.len_ = sizeof sin;
    }
    return out;
}

SocketAddress SocketAddress::with_port(std::uint16_t port) const {
    SocketAddress out = *this;
    if (family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&out.storage_)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&out.storage_)->sin_port = htons(port);
    }
    return out;
}

std::uint16_t SocketAddress::port() const {
    if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    return 0;
}

std::string SocketAddress::ip_text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, buf, sizeof buf);
    } else if (family() == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, buf, sizeof buf);
    }
    return buf;
}

std::string SocketAddress::to_string() const {
    std::string out;
    if (family() == AF_INET6) {
        out.append("[").append(ip_text()).append("]");
    } else {
        out.append(ip_text());
    }
    out.append(":").append(std::to_string(port()));
    return out;
}

}  // namespace murvello_service::dns_proxy
